#include "dbengine/dataset/EngineRegistry.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseDatasets.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/table/TblException.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace dbengine {

TVizuSession* Session = nullptr;

namespace {

int gStartCount = 0;
std::vector<TVizuDatabaseManager*> gManagers;
TVizuSessionManager* gCurrentSessionManager = nullptr;
// The default session's list, kept apart from the current slot so that
// freeing it never depends on which list happens to be current.
TVizuSessionManager* gDefaultManager = nullptr;

// Joins a physical table left open by a close that could not write its
// changes, so that leaving it again tries the writing once more.
class TRetryLink : public TVizuDatasetLink {
 public:
  explicit TRetryLink(TVizuDataManager& table) : FTable(table) {}
  bool InMemory() const override { return FTable.StoreMode() == fsmInMemory; }
  bool Temporary() const override { return FTable.StoreMode() == fsmTemporary; }
  platform::AnsiString Password() const override { return FTable.Password(); }
  bool GetEncrypted() const override { return FTable.Header().Encrypted != 0; }
  bool ReadOnly() const override { return FTable.IsReadOnly(); }
  void SetReadOnly(bool) override {}
  bool CacheEnabled() const override { return true; }

 private:
  TVizuDataManager& FTable;
};

void RetryTableCloses(TVizuDatabaseManager& manager) {
  for (TVizuDataManager* table : manager.RegisteredTables()) {
    TRetryLink link(*table);
    const platform::AnsiString name = table->TableName();
    try {
      TVizuDataManager* joined = nullptr;
      if (vzConnectDataset(manager, name, link, joined) == 0 && joined)
        vzDisconnectDataset(*joined, link);
    } catch (const std::exception& e) {
      EngineLog("Engine shut-down: table \"" + name + "\" of \"" + manager.Name() +
                "\" could not be written back: " + e.what());
    }
  }
}

bool IsRegistered(TVizuDatabaseManager* manager) {
  TEngineGuard guard(DatabaseManagerListSection());
  return std::find(gManagers.begin(), gManagers.end(), manager) != gManagers.end();
}

}  // namespace

// ---- start-up and shut-down ---------------------------------------------------

void vzEngineStartup() {
  if (gStartCount++ > 0) return;
  CreatePFSManager();
  Session = new TVizuSession(nullptr);
  Session->SetSessionName("Default");
}

void vzEngineShutdown() {
  if (gStartCount == 0 || --gStartCount > 0) return;
  // Sessions first: each stop frees its temporary databases and closes the
  // others, whose datasets let go of their tables (writing them back).
  Sessions.CloseAll();
  Session = nullptr;
  // Databases owned by something other than a session (a program's own
  // components) may still hold managers; their datasets are closed first,
  // so the physical tables go before the stores they live in. Closing or
  // dropping a manager's last dataset may free the manager itself.
  for (;;) {
    TVizuDatabaseManager* manager = nullptr;
    {
      TEngineGuard guard(DatabaseManagerListSection());
      if (gManagers.empty()) break;
      manager = gManagers.front();
    }
    if (manager->DatasetCount() > 0) {
      TDataSet* dataset = manager->Dataset(manager->DatasetCount() - 1);
      if (datasetops::Active(dataset)) datasetops::Close(dataset);
      if (IsRegistered(manager) && manager->HasDataset(dataset)) manager->DisconnectDataset(dataset);
      continue;
    }
    RetryTableCloses(*manager);
    delete manager;
  }
  FreeDefaultSessionManager();
  gCurrentSessionManager = nullptr;
  FreePFSManager();
}

bool vzEngineStarted() {
  return gStartCount > 0;
}

TVizuSession* GetDefaultSession() {
  return Session;
}

// ---- the engine lock for one thread --------------------------------------------

const void* EngineThreadToken() {
  // Distinct addresses that no thread ever gets again: the counter's values
  // stand for them, so a token of an ended thread names nobody else.
  static std::atomic<std::uintptr_t> next{1};
  thread_local const void* token = reinterpret_cast<const void*>(next.fetch_add(1) * 8);
  return token;
}

// ---- database managers -----------------------------------------------------------

TETblCriticalSection& DatabaseManagerListSection() {
  static TETblCriticalSection section(TLockLevel::DatabaseManagerList);
  return section;
}

platform::AnsiString vzDatabaseKey(const platform::AnsiString& name) {
  if (name.empty()) return name;
  return StoreKey(name, fsmDisk);
}

TVizuDatabaseManager* vzGetDatabaseManager(TVizuDatabase* database) {
  // The session's handle first: it may start the session, which takes FCSect,
  // and FCSect is never entered under the registry's section.
  TVizuSessionManager* sessionManager =
      database->Session() ? database->Session()->GetHandle() : nullptr;
  TEngineGuard guard(DatabaseManagerListSection());
  const platform::AnsiString& key =
      !database->Directory().empty() ? database->Directory() : database->DatabaseFileName();
  if (!key.empty()) {
    const platform::AnsiString pathKey = vzDatabaseKey(key);
    for (auto it = gManagers.rbegin(); it != gManagers.rend(); ++it)
      if ((*it)->HasDatabaseName(key, pathKey)) return *it;
  }
  auto* manager = new TVizuDatabaseManager(database);
  manager->SetSessionManager(sessionManager);
  return manager;
}

int vzDatabaseManagerCount() {
  TEngineGuard guard(DatabaseManagerListSection());
  return static_cast<int>(gManagers.size());
}

TVizuDatabaseManager* vzDatabaseManagerAt(int index) {
  TEngineGuard guard(DatabaseManagerListSection());
  if (index < 0 || index >= static_cast<int>(gManagers.size())) return nullptr;
  return gManagers[static_cast<size_t>(index)];
}

void vzRegisterDatabaseManager(TVizuDatabaseManager* manager) {
  TEngineGuard guard(DatabaseManagerListSection());
  gManagers.push_back(manager);
}

bool vzUnregisterDatabaseManager(TVizuDatabaseManager* manager) {
  TEngineGuard guard(DatabaseManagerListSection());
  auto it = std::find(gManagers.begin(), gManagers.end(), manager);
  if (it == gManagers.end()) return false;
  gManagers.erase(it);
  return true;
}

// ---- names -----------------------------------------------------------------------------

bool IsDirectoryName(const platform::AnsiString& name) {
  if (name.empty()) return true;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (platform::IsLeadByte(c)) {
      ++i;  // its trail byte may be any byte, '\' included
      continue;
    }
    if (c == ':' || c == '\\' || c == '/') return true;
  }
  return false;
}

int vzFindIndexByFields(const TIndexDefs& indexDefs, const platform::AnsiString& fields,
                        const platform::AnsiString& descFields,
                        const platform::AnsiString& caseInsFields) {
  const platform::AnsiString f = platform::UpperCase(fields);
  const platform::AnsiString d = platform::UpperCase(descFields);
  const platform::AnsiString c = platform::UpperCase(caseInsFields);
  for (size_t i = 0; i < indexDefs.size(); ++i) {
    const TIndexDef& def = indexDefs[i];
    if (platform::UpperCase(def.Fields) == f && platform::UpperCase(def.DescFields) == d &&
        platform::UpperCase(def.CaseInsFields) == c)
      return static_cast<int>(i);
  }
  return -1;
}

// ---- lists of memory blocks ---------------------------------------------------------

void* TvzList::AddBlock(size_t size) {
  void* block = std::calloc(1, size == 0 ? 1 : size);
  if (!block) throw std::bad_alloc();
  try {
    FItems.push_back(block);
  } catch (...) {
    std::free(block);
    throw;
  }
  return block;
}

void* TvzList::Items(int index) const {
  if (index < 0 || index >= Count())
    throw platform::Exception("List index out of bounds (" + std::to_string(index) + ")");
  return FItems[static_cast<size_t>(index)];
}

void TvzList::Clear() {
  for (void* block : FItems) std::free(block);
  FItems.clear();
}

// ---- password lists of the sessions ---------------------------------------------

TVizuSessionManager* CurrentSessionManager() {
  return gCurrentSessionManager;
}

void SetCurrentSessionManager(TVizuSessionManager* manager) {
  gCurrentSessionManager = manager;
}

void EnsureDefaultSessionManager() {
  if (gDefaultManager) return;
  gDefaultManager = new TVizuSessionManager();
  gCurrentSessionManager = gDefaultManager;
}

TVizuSessionManager* GetDefaultSessionManager() {
  if (!gDefaultManager) RaiseTblError(1077);
  return gDefaultManager;
}

void FreeDefaultSessionManager() {
  if (!gDefaultManager) return;
  delete gDefaultManager;
  gDefaultManager = nullptr;
  gCurrentSessionManager = nullptr;
}

TVizuSessionManager* CreateSessionManager() {
  return new TVizuSessionManager();
}

void FreeSessionManager(TVizuSessionManager* manager) {
  delete manager;
}

}  // namespace dbengine
