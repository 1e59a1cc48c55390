// TVizuDataset: construction, binding the database, connecting the physical
// table, opening and closing the cursor, field definitions, record buffers.

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/TableSwapSettle.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

TVizuDataset::TVizuDataset(TComponent* owner) : TDataSet(owner) {}

TVizuDataset::~TVizuDataset() {
  // The dataset is marked as destroying before anything closes; then it goes inactive, disconnects
  // its table and releases every database flag, and the direct-insert buffer is freed last in all
  // cases.
  SetDestroying();
  try {
    SetActive(false);
    if (FTable != nullptr) CloseTable();
    // Clears the lowest set bit on each pass: with FDBFlags 0b0110, bit 1 is cleared and then bit
    // 2, and only the clearing that leaves no bit set unregisters the dataset and closes its
    // database.
    while (FDBFlags != 0) {
      int flag = 0;
      while ((FDBFlags & (1u << flag)) == 0) ++flag;
      SetDBFlag(flag, false);
    }
  } catch (const std::exception& e) {
    // A std::exception from closing is logged rather than raised out of the destructor, so the
    // buffer below is still freed.
    EngineLog(std::string("TVizuDataSet: closing on destruction failed: ") + e.what());
  }
  FreeRecordBuffer(FDirectBuffer);
}

// ---- settings -------------------------------------------------------------------------

void TVizuDataset::SetSessionName(const platform::AnsiString& name) {
  CheckInactive();
  FSessionName = name;
  // Storing 0 makes the generation check in GetDBSession fail (unless the session list's
  // generation is itself 0), so the session is looked up again under the new name.
  FSessionCacheGeneration.store(0, std::memory_order_release);
  DataEvent(dePropertyChange, 0);
}

// The two places a database can be named exclude each other: naming one
// forgets the other; clearing one leaves the other.
void TVizuDataset::SetDatabaseName(const platform::AnsiString& name) {
  SetActive(false);
  // The nested call gets an empty name, so it does not clear this one in turn; the recursion ends
  // there.
  if (!name.empty()) SetDatabaseFileName({});
  FDatabaseName = name;
}

void TVizuDataset::SetDatabaseFileName(const platform::AnsiString& name) {
  SetActive(false);
  if (!name.empty()) SetDatabaseName({});
  FDatabaseFileName = name;
}

void TVizuDataset::SetTableName(const platform::AnsiString& name) {
  // An unchanged name returns before CheckInactive, so assigning the current name to an open
  // dataset neither fails nor sends a property-change event.
  if (name == FTableName) return;
  CheckInactive();
  FTableName = name;
  DataEvent(dePropertyChange, 0);
}

void TVizuDataset::SetPassword(const platform::AnsiString& password) {
  FPassword = password;
}

void TVizuDataset::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  // The table reports read-only files through this setter while it connects.
  if (!Active() || FTable == nullptr || !FTableOpen) {
    FReadOnly = value;
    return;
  }
  // An open dataset is closed and stays closed; the new mode applies from the next Open.
  Close();
  FReadOnly = value;
}

// Stored only: a table is never opened for exclusive use.
void TVizuDataset::SetExclusive(bool value) {
  CheckInactive();
  FExclusive = value;
}

void TVizuDataset::SetInMemory(bool value) {
  TVizuDatasetLock lock(*this);
  if (value == FInMemory) return;
  const bool wasActive = Active();
  // The records go back to the database's own store before the memory
  // copy is dropped.
  const bool dropMemoryCopy = wasActive && !value;
  if (dropMemoryCopy) InternalSaveTable();
  Close();
  if (FTable != nullptr) CloseTable();
  // Runs only after the table is disconnected, so this dataset holds no connection to it any more.
  if (dropMemoryCopy) InternalDeleteTable();
  FInMemory = value;
  // In-memory and temporary exclude each other: turning one on turns the other off.
  if (value) FTemporary = false;
  if (wasActive) Open();
}

void TVizuDataset::SetTemporary(bool value) {
  TVizuDatasetLock lock(*this);
  if (value == FTemporary) return;
  // With no table connected only the flags change; nothing opens.
  if (FTable == nullptr) {
    FTemporary = value;
    if (value) FInMemory = false;
    return;
  }
  // An open dataset opens again as a whole: its index, fields and list
  // belong to the table object of the other store.
  const bool wasActive = Active();
  if (wasActive) Close();
  if (FTable != nullptr) CloseTable();
  FTemporary = value;
  if (value) FInMemory = false;
  if (wasActive) {
    Open();
  } else {
    // An inactive but connected dataset is connected again, now to the table object of the other
    // store.
    OpenTable();
  }
}

int32_t TVizuDataset::BLOBBlockSize() const {
  // An open table's BLOB store answers; with no table or no store, the stored setting does.
  if (FTable != nullptr)
    if (TvzBLOBStorage* blobs = FTable->BLOBStorage()) return blobs->BlockSize();
  return FBLOBBlockSize;
}

uint8_t TVizuDataset::BLOBCompression() const {
  return FTable != nullptr ? FTable->Header().BLOBCompression : FBLOBCompression;
}

// Both take effect when the dataset creates a table; an open table keeps
// what it was created with.
void TVizuDataset::SetBLOBBlockSize(int32_t size) {
  if (FTable == nullptr) FBLOBBlockSize = size;
}

void TVizuDataset::SetBLOBCompression(uint8_t level) {
  if (FTable == nullptr) FBLOBCompression = level;
}

bool TVizuDataset::GetEncrypted() const {
  // A connected table answers from its header; otherwise the stored setting does.
  return FTable != nullptr ? FTable->Header().Encrypted != 0 : FEncrypted;
}

// ---- session and database ------------------------------------------------------

TVizuSession* TVizuDataset::GetDBSession() const {
  // The session last found, while the session list has not changed since:
  // the generation read again after the session shows that no other thread
  // stored a pair of another generation in between.
  const uint64_t generation = Sessions.Generation();
  if (FSessionCacheGeneration.load(std::memory_order_acquire) == generation) {
    TVizuSession* cached = FSessionCache.load(std::memory_order_acquire);
    if (FSessionCacheGeneration.load(std::memory_order_acquire) == generation) return cached;
  }
  // A name no session has falls back to the default session, and that answer is not cached.
  TVizuSession* session = Sessions.FindSession(FSessionName);
  if (session == nullptr) return GetDefaultSession();
  uint64_t seen = FSessionCacheGeneration.load(std::memory_order_relaxed);
  // Only the thread that swaps the generation for kSessionCacheWriting stores the pair; a thread
  // that finds the marker or loses the swap returns its answer without caching it. While the
  // marker is stored, readers fail their generation check and search for themselves.
  if (seen != kSessionCacheWriting &&
      FSessionCacheGeneration.compare_exchange_strong(seen, kSessionCacheWriting,
                                                      std::memory_order_acq_rel)) {
    FSessionCache.store(session, std::memory_order_release);
    FSessionCacheGeneration.store(generation, std::memory_order_release);
  }
  return session;
}

platform::AnsiString TVizuDataset::GetDBName() const {
  return !FDatabaseFileName.empty() ? FDatabaseFileName : FDatabaseName;
}

TVizuDatabase* TVizuDataset::OpenDatabase() {
  return Sessions.GetSessionByName(FSessionName)
      ->DoOpenDatabase(FDatabaseName, FDatabaseFileName, Owner());
}

void TVizuDataset::CheckDBSessionName() {
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  // Only when the named session exists but has no database of that name, and the default session
  // has one, is that database asked to check its session name.
  TVizuSession* named = Sessions.FindSession(FSessionName);
  if (named == nullptr || named->FindDatabase(FDatabaseName) != nullptr) return;
  if (TVizuDatabase* database = GetDefaultSession()->FindDatabase(FDatabaseName))
    database->CheckSessionName(true);
}

void TVizuDataset::GetDatabaseNameList(platform::TStringList& list) const {
  list.Clear();
  TVizuSession* session = GetDBSession();
  for (int i = 0; i < session->GetDatabaseCount(); ++i)
    list.Add(session->GetDatabase(i)->DatabaseName());
}

void TVizuDataset::CloseDatabase(TVizuDatabase* database) {
  if (database == nullptr) return;
  database->Session()->CloseDatabase(database);
}

// Each bit is one reason to stay bound to the database: the first bit set opens and joins the
// database, and the last one cleared leaves and closes it. With dbfProbe set, setting dbfCursor
// only adds its bit.
void TVizuDataset::SetDBFlag(int flag, bool value) {
  const uint16_t bit = static_cast<uint16_t>(1u << flag);
  if (value) {
    if ((FDBFlags & bit) != 0) return;
    if (FDBFlags == 0) {
      // Nulled first so a failed open leaves no manager behind; the bit is added only after
      // registration succeeds.
      FDatabaseManager = nullptr;
      CheckDBSessionName();
      TVizuDatabase* database = OpenDatabase();
      try {
        database->AddDataSet(this);
      } catch (...) {
        // A database that refuses the dataset is closed again and the bit stays unset, so no flag
        // claims a binding that does not exist.
        CloseDatabase(database);
        throw;
      }
      FDatabase = database;
      FDatabaseManager = database->Handle();
    }
    FDBFlags = static_cast<uint16_t>(FDBFlags | bit);
    return;
  }
  if ((FDBFlags & bit) == 0) return;
  FDBFlags = static_cast<uint16_t>(FDBFlags & ~bit);
  if (FDBFlags != 0) return;
  TVizuDatabase* database = FDatabase;
  // The fields are cleared before the database is told, so the dataset never points at a database
  // it has left.
  FDatabase = nullptr;
  FDatabaseManager = nullptr;
  if (database != nullptr) {
    database->RemoveDataSet(this);
    CloseDatabase(database);
  }
}

void TVizuDataset::Disconnect() {
  if (Active()) {
    // Close ends the cursor and so releases its flag; an inactive dataset is only unregistered,
    // and its flags stay as they are.
    Close();
  } else if (FDatabase != nullptr) {
    FDatabase->RemoveDataSet(this);
  }
}

void TVizuDataset::OpenCursor(bool infoQuery) {
  // Said of this open only, whatever it fails at.
  FOpenRefusal.clear();
  // The cursor bit holds the database for the whole open; each failure path below gives it back.
  SetDBFlag(dbfCursor, true);
  try {
    TDataSet::OpenCursor(infoQuery);
  } catch (...) {
    // A failed open leaves nothing bound: the table is disconnected by the
    // base's InternalClose, the database here.
    try {
      if (FTable != nullptr) CloseTable();
    } catch (const std::exception& e) {
      // A failure of the cleanup is only logged, so the open's own exception is the one raised.
      EngineLog(std::string("TVizuDataSet.OpenCursor: ") + e.what());
    }
    SetDBFlag(dbfCursor, false);
    throw;
  }
}

void TVizuDataset::CloseCursor() {
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    // The cursor bit is given back whether or not the base close succeeds.
    SetDBFlag(dbfCursor, false);
    throw;
  }
  SetDBFlag(dbfCursor, false);
}

// ---- the physical table ------------------------------------------------------------

void TVizuDataset::OpenTable() {
  TVizuDatasetLock lock(*this);
  // Called with no database bound (for reading field definitions while inactive), the cursor bit
  // is borrowed for this call only and given back on success and on failure alike.
  const bool bindHere = FDatabaseManager == nullptr;
  if (bindHere) SetDBFlag(dbfCursor, true);
  try {
    TVizuDatabaseManager& manager = *FDatabaseManager;
    manager.ConnectDataset(this);
    // A process stopped inside a table rebuild may have left this very
    // table under other names: put right before the first table opens.
    if (!manager.TableSwapsSettled() && !manager.ReadOnly() && !manager.InMemory()) {
      // Marked before the settling runs, so it is tried once per manager even if it raises.
      manager.SetTableSwapsSettled();
      SettleTableSwaps(manager);
    }
    TVizuDataManager* table = nullptr;
    int code;
    FOpenRefusal.clear();
    try {
      code = vzConnectDataset(manager, FTableName, *this, table);
    } catch (...) {
      // The table refused this dataset (a wrong password for a table other
      // datasets hold open, mixed modes): it is registered nowhere.
      manager.DisconnectDataset(this);
      throw;
    }
    if (code != 0) {
      // Every nonzero code unregisters the dataset and leaves no table pointer before the matching
      // message is raised.
      manager.DisconnectDataset(this);
      FTable = nullptr;
      FTableOpen = false;
      const std::string quoted = "\"" + FTableName + "\"";
      switch (code) {
        case otNoDataFile:
          throw platform::Exception("TVizuDataset.OpenTable - table " + quoted +
                                    " does not exist.");
        case otPasswordCancelled:
          throw platform::Exception("TVizuDataset.OpenTable - no password specified.");
        case otWrongPassword:
          throw platform::Exception("TVizuDataset.OpenTable - invalid password.");
        case otCannotOpen:
          throw platform::Exception("TVizuDataset.OpenTable - table " + quoted +
                                    " does not exist or some files of table are missed or "
                                    "locked.");
        default:
          throw platform::Exception("TVizuDataset.OpenTable - error.");
      }
    }
    FTable = table;
    FTableOpen = true;
    SetBookmarkSize(8);
    // Everything derived from an earlier connection is reset: the visible list is rebuilt on
    // demand, -1 positions mean none found or fetched yet, and parsed conditions are dropped.
    FVisibleBuilt = false;
    FVisible.Clear();
    FFoundPosition = -1;
    FFetchedPosition = -1;
    DropParsedConditions();
    try {
      CreateIndexDefinitions();
    } catch (...) {
      // Failing index definitions disconnect the table again; the outer handler then gives back a
      // borrowed database bit.
      CloseTable();
      throw;
    }
    FCurPos = -1;
    FCurrentIndex = 0;
    FInsertPending = false;
    FBlobSlots.clear();
    // One BLOB slot per stored field, and none at all when the table has no BLOB fields.
    if (FTable->HasBLOBFields()) FBlobSlots.resize(FTable->FieldHeaders().size());
    FReReadingActiveBuffer = false;
  } catch (...) {
    if (bindHere) SetDBFlag(dbfCursor, false);
    throw;
  }
  if (bindHere) SetDBFlag(dbfCursor, false);
}

// The parsed filter, master and find conditions belong to one connection of
// the table: the next one parses them again.
void TVizuDataset::DropParsedConditions() {
  FMasterParser.reset();
  FFindParser.reset();
  FFindMatches.clear();
  FFindMatchesMade = false;
  FFindMatchIndex = -1;
  FFilterParser.reset();
  FFilterSource.reset();
  FFilterParsed = false;
}

void TVizuDataset::CloseTable() {
  TVizuDatasetLock lock(*this);
  ClearBLOBStreams();
  FBlobSlots.clear();
  DropParsedConditions();
  TVizuDataManager* table = FTable;
  // The dataset's state is cleared before the table is told, so a raising disconnect still leaves
  // no pointer to it.
  FTable = nullptr;
  FIndexSelected = false;
  FTableOpen = false;
  FVisible.Clear();
  FFoundPosition = -1;
  FFetchedPosition = -1;
  FCurPos = -1;
  FRecordBufferSize = 0;
  // Unregister everywhere even when the table's close raises (its changes
  // stay with the registered table object for the next user).
  std::exception_ptr failure;
  if (table != nullptr) {
    try {
      vzDisconnectDataset(*table, *this);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // The manager is always told, and the first failure is raised only afterwards.
  if (FDatabaseManager != nullptr) FDatabaseManager->DisconnectDataset(this);
  if (failure) std::rethrow_exception(failure);
}

namespace {

// Holds the visible-record list frozen for a scope; the list is made once
// when the last freeze ends normally, and never left frozen by a failure.
class TFreezeScope {
 public:
  explicit TFreezeScope(TVizuDataset& dataset) : FDataset(dataset) {
    FDataset.FreezeVisibleRecords();
  }
  ~TFreezeScope() {
    // Leaving without Release only lowers the freeze count and never builds the list.
    if (!FDone) FDataset.ThawVisibleRecords();
  }
  void Release() {
    FDone = true;
    FDataset.UnfreezeVisibleRecords(false);
  }

 private:
  TVizuDataset& FDataset;
  bool FDone = false;
};

}  // namespace

void TVizuDataset::InternalOpen() {
  TVizuDatasetLock lock(*this);
  TFreezeScope freeze(*this);
  // While reopening, the connected table is reused and the change counter seen at the first open
  // is kept.
  if (!FReopening) {
    OpenTable();
    FChangeCounterSeen = FTable->Header().ChangeCounter;
  }
  FTableOpen = true;
  InternalInitFieldDefs();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Per dataset and never narrowed: the table's record size, the bookmark
  // block and this dataset's calculated-field area.
  FRecordBufferSize = static_cast<size_t>(FTable->Geometry().RecordSize) + kDatasetBufferExtra +
                      static_cast<size_t>(std::max<int32_t>(0, CalcFieldsSize()));

  FIndexSelected = true;
  if (!FIndexName.empty()) {
    const int32_t i = FindIndexDef(FIndexName);
    // An unknown index name raises here, and the freeze scope thaws the list without building it.
    if (i < 0)
      throw platform::Exception("TVizuDataSet.InternalOpen - Invalid index name '" + FIndexName +
                                "'");
    const platform::AnsiString name = IndexDefs()[size_t(i)].Name;
    FIndexName.clear();
    SetIndexName(name);
  } else if (!FIndexFieldNames.empty()) {
    int32_t found = -1;
    for (size_t i = 0; i < IndexDefs().size(); ++i)
      if (platform::SameText(IndexDefs()[i].Fields, FIndexFieldNames)) {
        found = static_cast<int32_t>(i);
        break;
      }
    if (found < 0)
      throw platform::Exception("TVizuDataSet.InternalOpen - Invalid index field names '" +
                                FIndexFieldNames + "'");
    SetIndexFieldNames(IndexDefs()[size_t(found)].Fields);
  } else {
    FCurrentIndex = 0;
  }
  AllocKeyBuffers();
  // The visible list is built only after the index and key buffers are in place.
  freeze.Release();
}

void TVizuDataset::ThawVisibleRecords() {
  // The count never goes below zero.
  if (FFreezeCount > 0) --FFreezeCount;
}

void TVizuDataset::InternalClose() {
  TVizuDatasetLock lock(*this);
  FreeKeyBuffers();
  if (FDirectBuffer != nullptr) {
    // Closing during a direct insert drops the record begun.
    FreeRecordBuffer(FDirectBuffer);
    FDirectInsert = false;
    FInsertPending = false;
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // While reopening the table stays connected for InternalOpen to reuse.
  if (FTable != nullptr && !FReopening) CloseTable();
  FProjectionActive = false;
}

void TVizuDataset::InternalInitFieldDefs() {
  // With a projection active, the field definitions are left as they are, before any lock or
  // connection is taken.
  if (FProjectionActive) return;
  TVizuDatasetLock lock(*this);
  FieldDefs().clear();
  FStoredFieldDefs.clear();
  const bool connectHere = FTable == nullptr;
  // With no table connected, one is connected only for reading its headers and disconnected again
  // on every path.
  if (connectHere) OpenTable();
  try {
    for (const TFieldHeader& h : FTable->FieldHeaders()) {
      TFieldDef def;
      def.Name = h.Name;
      def.DataType = static_cast<TFieldType>(h.Type);
      def.Required = h.Required;
      switch (h.Type) {
        case ftString:
          // A string field of width 21 gives Size 20, a wide string of width 22 gives 20, bytes
          // keep their width, and other types have size 0.
          def.Size = h.Width - 1;
          break;
        case ftWideString:
          def.Size = h.Width - 2;
          break;
        case ftBytes:
          def.Size = h.Width;
          break;
        default:
          def.Size = 0;
      }
      FieldDefs().push_back(def);
      FStoredFieldDefs.push_back(def);
    }
    // An exposed record id is added after the stored fields as an AUTOINC field named by the table
    // header.
    if (FTable->Header().IdFlag == kRecordIdExposed) {
      TFieldDef def;
      def.Name = FTable->Header().IdFieldName;
      def.DataType = ftAutoInc;
      FieldDefs().push_back(def);
      FStoredFieldDefs.push_back(def);
    }
  } catch (...) {
    if (connectHere) CloseTable();
    throw;
  }
  if (connectHere) CloseTable();
}

bool TVizuDataset::IsCursorOpen() {
  return FTableOpen;
}

TRecordBuffer TVizuDataset::AllocRecordBuffer() {
  // Before InternalOpen has set the size, GetRecordSize decides it; calloc hands back a zeroed
  // buffer.
  const size_t size = FRecordBufferSize != 0 ? FRecordBufferSize : size_t(GetRecordSize());
  auto* buffer = static_cast<uint8_t*>(std::calloc(size, 1));
  if (buffer == nullptr)
    throw platform::Exception(
        "Error in TVizuDataSet.AllocRecordBuffer - AllocMem returns 0 pointer.");
  return buffer;
}

void TVizuDataset::FreeRecordBuffer(TRecordBuffer& buffer) {
  std::free(buffer);
  // The pointer is nulled, so freeing the same buffer again, as the destructor may, does nothing.
  buffer = nullptr;
}

int32_t TVizuDataset::GetRecordSize() {
  if (FTable == nullptr)
    throw platform::Exception("Error in TVizuDataSet.GetRecordSize - no table was opened.");
  // Until InternalOpen sets the size, the table's record size plus the bookmark block is used,
  // with no calculated-field area.
  return static_cast<int32_t>(FRecordBufferSize != 0
                                  ? FRecordBufferSize
                                  : size_t(FTable->Geometry().RecordSize) + kDatasetBufferExtra);
}

int32_t TVizuDataset::PhysRecordSize() const {
  return FTable->Geometry().RecordSize;
}

int32_t TVizuDataset::IdOffset() const {
  return FTable->Geometry().IdOffset;
}

int32_t TVizuDataset::RecordIdOf(const uint8_t* record, int32_t idOffset) {
  int32_t id;
  // Copies the 4 bytes so that a record id at any offset is read without an aligned access.
  std::memcpy(&id, record + idOffset, 4);
  return id;
}

void TVizuDataset::RequireTable(const char* where) const {
  if (FTable == nullptr || !FTableOpen) throw platform::Exception(where);
}

void TVizuDataset::InternalHandleException() {
  TDataSet::InternalHandleException();
}

// ---- questions about a closed table --------------------------------------------------

bool TVizuDataset::IsTableEncrypted() {
  // An open dataset asks its own table; otherwise a probe binding is used, and any failure to bind
  // or ask answers true.
  if (Active() && FTable != nullptr) return FTable->IsTableEncrypted();
  bool answer = true;
  try {
    SetDBFlag(dbfProbe, true);
  } catch (...) {
    return true;
  }
  try {
    TVizuDatasetLock lock(*this);
    // A table object already registered for this name answers; otherwise vzWithTableManager
    // supplies one for the question.
    if (TVizuDataManager* table = vzFindDataManager(*FDatabaseManager, FTableName)) {
      answer = table->IsTableEncrypted();
    } else {
      vzWithTableManager(*FDatabaseManager, FTableName,
                         [&](TVizuDataManager& m) { answer = m.IsTableEncrypted(); });
    }
  } catch (...) {
    answer = true;
  }
  SetDBFlag(dbfProbe, false);
  return answer;
}

bool TVizuDataset::GetExists() {
  if (Active()) return true;
  bool exists = false;
  try {
    SetDBFlag(dbfProbe, true);
  } catch (...) {
    return false;
  }
  try {
    TVizuDatasetLock lock(*this);
    // The in-memory store is searched only for an in-memory dataset that names no database file.
    const TvzFileStoreMode mode = FInMemory && FDatabaseFileName.empty() ? fsmInMemory : fsmDefault;
    exists = FDatabaseManager != nullptr &&
             FDatabaseManager->vzFileExists(FTableName + GetTableFileExtension(), mode);
  } catch (...) {
    // A failing check gives back the probe bit before the exception goes on.
    SetDBFlag(dbfProbe, false);
    throw;
  }
  SetDBFlag(dbfProbe, false);
  return exists;
}

}  // namespace dbengine
