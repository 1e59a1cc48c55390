#include "dbengine/storage/files/PFSManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/MemoryPlainFileSystem.h"
#include "dbengine/storage/files/TemporaryPlainFileSystem.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "platform/Paths.h"

namespace dbengine {

TPFSManager* PFSManager = nullptr;

void CreatePFSManager() {
  if (!PFSManager) PFSManager = new TPFSManager();
}

void FreePFSManager() {
  delete PFSManager;
  PFSManager = nullptr;
}

namespace {

bool IsPathStore(TvzFileStoreMode mode) {
  return mode == fsmDisk || mode == fsmVSFS || mode == fsmTemporary;
}

// The Windows read-only attribute has no owner: it holds for everybody. A
// file nobody may write, or one on a read-only mount, is its equivalent
// here; access() alone would let a privileged process write such a file.
bool IsReadOnlyFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return true;
  if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return true;
  struct statvfs vfs;
  return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
}

// The name as a path of the system, as StoreKey reads it.
std::string SystemPath(const platform::AnsiString& name) {
  std::string path = platform::ToSysPath(platform::ToForwardSlashes(name));
  return path.empty() ? std::string(".") : path;
}

bool FileIdentity(const std::string& path, uint64_t& device, uint64_t& inode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

}  // namespace

platform::AnsiString StoreKey(const platform::AnsiString& name, TvzFileStoreMode mode) {
  if (!IsPathStore(mode)) return FileNameKey(name);
  namespace fs = std::filesystem;
  const std::string given = SystemPath(name);
  std::error_code ec;
  fs::path path = fs::absolute(given, ec);
  if (ec) path = given;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) resolved = path.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

TPFSManager::TPFSManager() = default;

TPFSManager::~TPFSManager() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  while (!FList.empty()) {
    Entry doomed = std::move(FList.back());
    FList.pop_back();
  }
}

int TPFSManager::Count() {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  return static_cast<int>(FList.size());
}

TPFSManager::Entry* TPFSManager::Find(const platform::AnsiString& key, TvzFileStoreMode mode) {
  for (auto it = FList.rbegin(); it != FList.rend(); ++it)
    if (it->Store->StoreMode() == mode && it->Key == key) return &*it;
  return nullptr;
}

TPFSManager::Entry* TPFSManager::FindByName(const platform::AnsiString& name,
                                            TvzFileStoreMode mode) {
  if (IsPathStore(mode)) {
    // A spelling still naming the file it named when its entry was found
    // resolves to that entry's key as it did then; a spelling whose file
    // changed or went away is resolved anew below.
    for (auto it = FList.rbegin(); it != FList.rend(); ++it) {
      if (it->Store->StoreMode() != mode) continue;
      for (const Spelling& known : it->Spellings) {
        if (known.Name != name) continue;
        uint64_t device = 0, inode = 0;
        if (FileIdentity(known.Path, device, inode) && device == known.Device &&
            inode == known.Inode)
          return &*it;
      }
    }
  }
  Entry* entry = Find(StoreKey(name, mode), mode);
  if (entry && IsPathStore(mode)) Remember(*entry, name);
  return entry;
}

void TPFSManager::Remember(Entry& entry, const platform::AnsiString& name) {
  Spelling known{name, SystemPath(name)};
  if (!FileIdentity(known.Path, known.Device, known.Inode)) return;
  const TvzFileStoreMode mode = entry.Store->StoreMode();
  for (Entry& other : FList)
    if (other.Store && other.Store->StoreMode() == mode)
      std::erase_if(other.Spellings, [&](const Spelling& s) { return s.Name == name; });
  if (entry.Spellings.size() >= kSpellings) entry.Spellings.erase(entry.Spellings.begin());
  entry.Spellings.push_back(std::move(known));
}

TAbstractPlainFileSystem* TPFSManager::FindPFS(const platform::AnsiString& name,
                                               TvzFileStoreMode mode, bool /*inMemory*/) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  Entry* entry = FindByName(name, mode);
  return entry ? entry->Store.get() : nullptr;
}

TAbstractPlainFileSystem* TPFSManager::Register(std::unique_ptr<TAbstractPlainFileSystem> store,
                                                const platform::AnsiString& name) {
  // The key is taken now: a relative name must keep meaning the folder it
  // meant when the store was opened.
  const TvzFileStoreMode mode = store->StoreMode();
  platform::AnsiString key = StoreKey(store->Name(), mode);
  const bool sameKey = IsPathStore(mode) && StoreKey(name, mode) == key;
  FList.push_back(Entry{std::move(key), std::move(store), {}});
  if (sameKey) Remember(FList.back(), name);
  return FList.back().Store.get();
}

TAbstractPlainFileSystem* TPFSManager::GetPFSHandle(const platform::AnsiString& name,
                                                    const platform::AnsiString& password,
                                                    TvzFileStoreMode mode, bool& readOnly,
                                                    bool inMemory, TDatabaseFileMode fileMode) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  try {
    if (TAbstractPlainFileSystem* found = FindPFS(name, mode, inMemory)) {
      if (mode != fsmVSFS) return found;
      auto* container = static_cast<TVSFSPlainFileSystem*>(found);
      // A registered container is as closed as a new one to a wrong password.
      if (!container->IsPasswordValid(password)) return nullptr;
      readOnly = container->ReadOnly();
      return found;
    }
    switch (mode) {
      case fsmDisk:
        return Register(std::make_unique<TDiskPlainFileSystem>(name), name);
      case fsmVSFS:
        return OpenContainer(name, password, readOnly, inMemory, fileMode);
      case fsmInMemory:
        return Register(std::make_unique<TMemoryPlainFileSystem>(name), name);
      case fsmTemporary:
        return Register(std::make_unique<TTemporaryPlainFileSystem>(name), name);
      default:
        return nullptr;
    }
  } catch (...) {
    // Every failure is a store that cannot be opened; the caller reports it.
    return nullptr;
  }
}

TAbstractPlainFileSystem* TPFSManager::OpenContainer(const platform::AnsiString& name,
                                                     const platform::AnsiString& password,
                                                     bool& readOnly, bool inMemory,
                                                     TDatabaseFileMode fileMode) {
  const std::string path = platform::ToSysPath(name);
  TVSFSEnv* env = TVSFSEnv::Default();
  if (!env->FileExists(path)) return nullptr;
  if (!readOnly) {
    // The trial takes the locks the container's read-write open (0x22)
    // takes, so a file another writer holds is opened for reading instead.
    if (!env->Open(path, false, false, false)) readOnly = true;
  }
  if (!readOnly && IsReadOnlyFile(path)) readOnly = true;
  return Register(std::make_unique<TVSFSPlainFileSystem>(name, password, fsmVSFS, fileMode,
                                                         readOnly, inMemory, false),
                  name);
}

bool TPFSManager::CreatePhysVSFS(const platform::AnsiString& name,
                                 const platform::AnsiString& password, bool inMemory,
                                 TDatabaseFileMode fileMode) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  try {
    ClosePhysVSFS(name, inMemory);
    Register(std::make_unique<TVSFSPlainFileSystem>(name, password, fsmVSFS, fileMode, false,
                                                    inMemory, true),
             name);
    if (!inMemory) ClosePhysVSFS(name, inMemory);
    return true;
  } catch (...) {
    return false;
  }
}

void TPFSManager::ClosePhysVSFS(const platform::AnsiString& name, bool /*inMemory*/) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  Entry* entry = FindByName(name, fsmVSFS);
  if (!entry) return;
  // Out of the list before it closes, so the list never names a dying store.
  std::unique_ptr<TAbstractPlainFileSystem> doomed = std::move(entry->Store);
  FList.erase(FList.begin() + (entry - FList.data()));
}

bool TPFSManager::DeletePhysVSFS(const platform::AnsiString& name, bool inMemory) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  ClosePhysVSFS(name, inMemory);
  if (inMemory) return true;
  return DeleteVSFS(platform::ToSysPath(name));
}

bool TPFSManager::RenamePhysVSFS(const platform::AnsiString& name, bool inMemory,
                                 const platform::AnsiString& newName) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  if (inMemory)
    throw platform::Exception("TPFSManager.RenamePhysVSFS - Cannot rename in-memory database.");
  ClosePhysVSFS(name, inMemory);
  return RenameVSFS(platform::ToSysPath(name), platform::ToSysPath(newName));
}

bool TPFSManager::CopyPhysVSFS(const platform::AnsiString& name, bool /*inMemory*/,
                               const platform::AnsiString& newName) {
  std::lock_guard<std::recursive_mutex> lock(FSection);
  Entry* entry = FindByName(name, fsmVSFS);
  if (!entry) return false;
  // Saving creates the target empty first: onto the file of an open
  // container that would destroy the very pages being copied.
  if (Entry* target = FindByName(newName, fsmVSFS))
    if (!static_cast<TVSFSPlainFileSystem*>(target->Store.get())->InMemory()) return false;
  try {
    static_cast<TVSFSPlainFileSystem*>(entry->Store.get())
        ->Container()
        .SaveToFile(platform::ToSysPath(newName));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace dbengine
