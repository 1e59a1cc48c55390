#pragma once
// TVizuDataset: the engine's table dataset. It binds one physical table
// (TVizuDataManager) through the database its session opens for it, and
// shows the table's records through a cursor over its own visible-record
// list: the physical record numbers, in the order of the current index,
// that pass the filter and the key range.
//
// Record buffer (one per framework buffer; also the record of a key buffer):
//   [record image: RecordSize bytes, exactly as the table keeps it]
//   [bookmark: int32 record id][bookmark flag: 1 byte][3 unused bytes]
//   [calculated-field area: CalcFieldsSize bytes]
// A bookmark is 8 bytes, the first four the record id; it names the record,
// not a position, so it survives index changes and record moves.
//
// Positions: the visible-record list holds physical record numbers, which
// the table reuses (a delete moves the last record into the freed number).
// The dataset therefore always finds its record again by record id: after a
// rebuild caused by another dataset's change, before a post of an edit and
// before a delete. A record that another session deleted meanwhile makes
// the post or delete fail instead of touching whatever record now holds the
// number.
//
// Locks: every operation that touches the table holds the session's lock
// (TVizuSessionLock) for its whole run; nested calls re-enter it. Event
// callbacks (OnFilterRecord, scroll events...) run with the engine lock
// held: a callback that waits for another thread using the engine
// deadlocks. A dataset must not be used by two threads at once.
//
// Periphery: FindFirst/FindNext (FindRecord), the distinct view, direct
// inserts and projections are here. This system has no query layer: the SQL
// filter object does not exist (the value accessors it would use,
// GetFieldValue and SetFieldValue, do), and the temporary-table creation hooks
// (InternalCreateTable and its kin) still refuse with "not supported"; the
// SQL row window is settable state the list build honours.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/MasterDataLink.h"
#include "dbengine/dataset/ProgressProcess.h"
#include "dbengine/dataset/TblDataValue.h"
#include "dbengine/dataset/VisibleList.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/FilterParser.h"
#include "dbengine/table/IndexKeys.h"
#include "platform/Streams.h"
#include "platform/StringList.h"

namespace dbengine {

class TVizuSession;
class TVizuDatabase;
class TVizuDatabaseManager;
class TVizuBlobStream;
class TVizuFilterConditions;
class TVizuDatasetLock;

enum TKeyIndex { kiLookup = 0, kiRangeStart = 1, kiRangeEnd = 2, kiSave = 3 };

// A key buffer: flags and field count, then a record buffer of the
// dataset's layout holding the key values.
struct TKeyBuffer {
  bool Modified = false;
  bool Exclusive = false;
  int32_t FieldCount = 0;
  std::vector<uint8_t> Record;
};

// DB flags: why the dataset holds its database.
enum : int { dbfCursor = 0, dbfProbe = 3, dbfDelete = 12 };

class TVizuDataset : public TDataSet, public TVizuDatasetLink {
 public:
  explicit TVizuDataset(TComponent* owner = nullptr);
  ~TVizuDataset() override;

  // ---- where the table is ---------------------------------------------------
  const platform::AnsiString& SessionName() const { return FSessionName; }
  void SetSessionName(const platform::AnsiString& name);
  const platform::AnsiString& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const platform::AnsiString& name);
  const platform::AnsiString& DatabaseFileName() const { return FDatabaseFileName; }
  void SetDatabaseFileName(const platform::AnsiString& name);
  const platform::AnsiString& TableName() const { return FTableName; }
  void SetTableName(const platform::AnsiString& name);
  platform::AnsiString Password() const override { return FPassword; }
  void SetPassword(const platform::AnsiString& password);
  bool ReadOnly() const override { return FReadOnly; }
  // Closes an open dataset first.
  void SetReadOnly(bool value) override;
  bool Exclusive() const { return FExclusive; }
  // Needs the dataset closed; stored only (a table is never opened for
  // exclusive use).
  void SetExclusive(bool value);
  bool Encrypted() const { return FEncrypted; }
  void SetEncrypted(bool value) { FEncrypted = value; }
  bool InMemory() const override { return FInMemory; }
  // On an open dataset the table moves between memory and the database's
  // store and the dataset opens again (switching off writes the records
  // back first). On clears Temporary.
  void SetInMemory(bool value);
  bool Temporary() const override { return FTemporary; }
  // On clears InMemory; an open dataset opens again on the other store.
  void SetTemporary(bool value);
  bool CacheEnabled() const override { return !FCacheDisabled; }
  void SetCacheEnabled(bool value) { FCacheDisabled = !value; }
  // Set by a table repair on the dataset it reads the damaged table with
  // (TVizuDatasetLink::SalvageIndexes).
  bool SalvageIndexes() const override { return FSalvageIndexes; }
  void SetSalvageIndexes(bool value) { FSalvageIndexes = value; }
  // The same for a table whose BLOB header log is refused
  // (TVizuDatasetLink::SalvageBLOBHeaderLog).
  bool SalvageBLOBHeaderLog() const override { return FSalvageBLOBHeaderLog; }
  void SetSalvageBLOBHeaderLog(bool value) { FSalvageBLOBHeaderLog = value; }
  // Why the table did not open, when the last open was refused as a table
  // that "does not exist or some files of table are missed or locked": the
  // error the engine met, naming the file. Empty after any other open.
  const std::string& OpenRefusal() const { return FOpenRefusal; }
  void OpenRefused(const std::string& why) override { FOpenRefusal = why; }
  // With a table connected, the table's own values; otherwise the settings a
  // new table is created with. The setters are ignored while a table is
  // connected.
  int32_t BLOBBlockSize() const override;
  void SetBLOBBlockSize(int32_t size);
  uint8_t BLOBCompression() const;  // a TCompressionLevel
  void SetBLOBCompression(uint8_t level);
  bool BDELikeFilter() const { return FBDELikeFilter; }
  void SetBDELikeFilter(bool value) { FBDELikeFilter = value; }
  bool GetEncrypted() const override;

  TVizuSession* GetDBSession() const;
  platform::AnsiString GetDBName() const;
  TVizuDataManager* DataManager() const { return FTable; }
  TVizuDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
  TVizuDatabase* Database() const { return FDatabase; }
  virtual void Disconnect();
  // The DatabaseName of every database of the dataset's session.
  void GetDatabaseNameList(platform::TStringList& list) const;
  virtual void SetDBFlag(int flag, bool value);
  bool IsTableEncrypted();
  bool GetExists();

  // ---- positions (the cursor over the visible-record list) -----------------
  int32_t CurrentPosition() const { return FCurPos; }
  int32_t VisibleCount() const { return FVisible.Count(); }
  // A copy of the list.
  std::vector<int32_t> VisibleRecords() const { return FVisible.ToVector(); }
  void SetTablePosition(int32_t position);
  int32_t GetCurrentID();
  const uint8_t* GetCurrentRecordBuffer();
  int32_t GetTablePositionByPhysRecNo(int32_t physRecNo);
  void SetTablePositionByPhysRecNo(int32_t physRecNo);
  // Plain form: the visible position of the record with that id, -1 when it
  // is not visible. indexPosition: the record's position in the record-id
  // index, -1 when no record has that id.
  int32_t GetTablePositionByID(int32_t recordId, bool throughIdIndex = false,
                               bool indexPosition = false);
  void SetActiveBuffer();
  void FreezeVisibleRecords() { ++FFreezeCount; }
  // Ends one freeze without making the list (a failed step's clean-up).
  void ThawVisibleRecords();
  void UnfreezeVisibleRecords(bool all);
  bool VisibleRecordsFreezed() const { return FFreezeCount > 0; }
  int32_t GetVisRecValue(int32_t i);
  void AssignVisibleRecordsList(const std::vector<int32_t>& list);
  uint8_t* GetActiveRecordBuffer();
  bool FilterRecord(uint8_t* buffer);
  // Rebuilds the visible-record list when another dataset changed the table.
  void CheckTableState();
  void CreateVisibleRecordsList();
  // How many times the list was made from the table (each open, refresh,
  // view change, and another dataset's change that moved records in it).
  int64_t VisibleListBuilds() const { return FVisibleListBuilds; }
  // Whether key searches search the current index itself, the list being
  // its whole order as it stands.
  bool ListIsIndexOrder();
  bool IsRecordVisible(const uint8_t* buffer, bool withRecordEvent);
  bool IsFiltered() const;
  bool IsMasterDetail() const;
  bool IsViewConstrained() const;

  // ---- index search ------------------------------------------------------
  int CompareRecordBuffersWithIndex(const uint8_t* b1, const uint8_t* b2, int32_t index,
                                    int32_t fieldCount, bool caseInsensitive = false,
                                    bool partial = false);
  int32_t FindInVisibleRecords(const uint8_t* key, int32_t fieldCount, bool findLast, bool exact);
  int32_t FindInIndex(const uint8_t* key, int32_t index, int32_t fieldCount, bool findLast,
                      bool exact);
  void OpenIndex(const platform::AnsiString& name, int32_t number);
  void CloseIndex();
  void BuildIndex(int32_t index);
  void BuildAllIndexes();
  void UpdateAllIndexes();
  int32_t CheckIndex(int32_t index);
  void CheckAllIndexes();

  // ---- index selection -------------------------------------------------------
  const platform::AnsiString& IndexName() const { return FIndexName; }
  void SetIndexName(const platform::AnsiString& name);
  const platform::AnsiString& IndexFieldNames() const { return FIndexFieldNames; }
  void SetIndexFieldNames(const platform::AnsiString& fields);
  int32_t CurrentIndex() const { return FCurrentIndex; }
  int32_t GetIndexFieldCount() const;
  int32_t GetIndexNoByFields(const platform::AnsiString& fields,
                             const platform::AnsiString& descFields, bool caseSensitive);
  TField* GetIndexField(int32_t i);
  void SetIndexField(int32_t i, TField* field);
  void GetIndexNames(std::vector<platform::AnsiString>& list);
  void CreateIndexDefinitions();
  void SetIndexDefs(const TIndexDefs& definitions) { IndexDefs() = definitions; }
  // Position of the IndexDefs entry of that name (any case), or -1.
  int32_t FindIndexDef(const platform::AnsiString& name);
  const TIndexDefs& StoredIndexDefs() const { return FStoredIndexDefs; }
  const TFieldDefs& StoredFieldDefs() const { return FStoredFieldDefs; }
  bool GetAutoIndexes() const;
  void SetAutoIndexes(bool value) { FAutoIndexes = value; }
  platform::AnsiString CreateTemporaryIndex(const platform::AnsiString& fields,
                                            const platform::AnsiString& caseInsFields,
                                            const platform::AnsiString& descFields);

  // ---- keys and ranges -------------------------------------------------------
  void SetKey();
  void EditKey();
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  int32_t GetKeyFieldCount();
  void SetKeyFieldCount(int32_t count);
  bool GetKeyExclusive();
  void SetKeyExclusive(bool value);
  void SetKeyFields(TKeyIndex keyIndex, const std::vector<TVariant>& values);
  bool FindKey(const std::vector<TVariant>& values);
  // The same for a list written out in the call, without a vector.
  bool FindKey(std::initializer_list<TVariant> values);
  void FindNearest(const std::vector<TVariant>& values);
  bool GotoKey();
  void GotoNearest();
  void SetRange(const std::vector<TVariant>& startValues, const std::vector<TVariant>& endValues);
  void ApplyRange();
  void CancelRange();
  bool RangeActive() const { return FRangeActive; }
  const TKeyBuffer* KeyBuffer(TKeyIndex i) const { return FKeyBuffers[i].get(); }

  // ---- editing -------------------------------------------------------------
  uint32_t GetLastAutoIncValue() const;
  void SetAutoIncValue(uint32_t value);
  void Post() override;
  void InternalFlushBuffers();

  // ---- BLOB fields ---------------------------------------------------------
  std::unique_ptr<platform::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;
  // The dataset's slot stream of the field for the current record, or null
  // without an active record buffer (used by TVizuBlobStream).
  platform::TStream* InternalCreateBlobStream(TField* field, TBlobStreamMode mode);
  void CloseBlob(TField* field) override;
  // Marks the field's slot as changed: only changed slots are written at post.
  void BlobSlotModified(TField* field);
  // The stored value of a BLOB field of the record shown, known without
  // reading it: its stamp (TvzBLOBStorage::ValueStamp: the same stamp means
  // the same bytes) and the size a read of it gives. Empty while the dataset
  // edits or inserts, and when it shows no stored record.
  struct TStoredBlob {
    uint64_t Stamp = 0;
    int64_t Size = 0;
  };
  std::optional<TStoredBlob> StoredBlob(TField* field);
  // The stored value of a BLOB field of the record shown, copied as it lies
  // in the files for TvzBLOBStorage::DecodeStoredBLOBValue to make plain
  // outside the engine's lock; raises as a read of it does. False, with
  // nothing copied, while the dataset edits or inserts and when it shows no
  // stored record: a read through a stream then finds the value.
  bool CopyStoredBlob(TField* field, TvzBLOBStorage::TStoredValue& value);
  // How the table stores the field's values now (for
  // TvzBLOBStorage::EncodeBLOBValue); empty without an open table.
  std::optional<TvzBLOBStorage::TValueSettings> BlobSettings(TField* field);
  // The value just written to the field in this edit, encoded apart from the
  // table: the post stores it as it is when the table's settings are still
  // the ones it was made for, and encodes the slot's bytes itself otherwise.
  // The caller vouches that it was made of the bytes the slot holds; any
  // stream opened on the field afterwards drops it.
  void SetEncodedBlob(TField* field, std::shared_ptr<TvzBLOBStorage::TEncodedValue> value);
  void vzReadBLOBValue(int32_t physFieldNo);
  void vzWriteBLOBValue(int32_t physFieldNo);
  void vzSaveBLOBData();
  void vzDeleteBLOBRecord();
  void ClearBLOBStreams();

  // ---- ordered record changes ------------------------------------------------
  void vzAddRecord(const uint8_t* buffer);

  // ---- direct insert ---------------------------------------------------------
  // Adds a record without the framework's record buffers: DirectInsert puts
  // the dataset in insert state over a buffer of its own (every field null,
  // the next record id), which the field writes then fill; DirectPost adds it
  // (key checks as any post, no required-field test) and returns to browse,
  // on the new record. A failed DirectPost stays in the direct insert; Cancel
  // ends it without adding anything. DirectInsert during a direct insert
  // drops the record begun; during an edit it posts the edit first.
  void DirectInsert();
  void DirectPost();
  bool DirectInsertRunning() const { return FDirectInsert && FDirectBuffer != nullptr; }
  void vzUpdateRecord(const uint8_t* buffer);
  void vzDeleteRecord();
  static bool IsFieldTypeSupported(uint8_t type);
  static platform::AnsiString GetTableFileExtension() { return ".dat"; }

  // ---- projection, distinct and row window ---------------------------------
  // Shows only the named fields (any case; the record-id field among them),
  // in that order, under the aliases at the same index (an empty or missing
  // alias keeps the name); a name given twice gets name + "_1", "_2"... The
  // lists are stored; unless storeOnly, the dataset is (re)opened with the
  // projection. Raises ETblException 13 for a name that is no field,
  // leaving the dataset as it was. Closing the dataset ends the projection;
  // SetProjection() applies the stored lists again.
  void SetProjection(const std::vector<platform::AnsiString>& names,
                     const std::vector<platform::AnsiString>& aliases, bool storeOnly);
  void SetProjection();
  bool ProjectionActive() const { return FProjectionActive; }
  // Shows only the first record (in the order of an index over these fields)
  // of each set of records with equal values of the fields; names separated
  // by ";". Empty switches it off. An active dataset is refreshed.
  void SetDistinct(const platform::AnsiString& fields);
  const platform::AnsiString& DistinctFields() const { return FDistinctFields; }
  void SetSQLTopRowCount(int32_t firstRow, int32_t rowLimit);

  // ---- value accessors by physical field number (DatasetFieldValue.cpp) ----
  // -1 (or the table's field count) is the record-id field. GetFieldValue
  // reads the active record (the direct-insert record during a direct
  // insert): copy makes the value own its bytes, else it borrows them from
  // the record image (valid until the record changes); a BLOB value is
  // always a copy of the stored value. Raises ETblException 7 without an
  // open table, 8 without a record, 9 for a number outside the table.
  // SetFieldValue writes the value into the active record as SetFieldData
  // would (null and empty values set the null bit, longer values are cut to
  // the field, BLOB values go through a write-mode TVizuBlobStream) and
  // raises the field-change event; raises 7, 18 without a record, 19 for a
  // non-null value without bytes. Both take the session lock.
  void GetFieldValue(TETblDataValue& value, int32_t physFieldNo, bool copy);
  void SetFieldValue(const TETblDataValue& value, int32_t physFieldNo);

  // ---- locate and lookup (DatasetLocate.cpp) ---------------------------------
  // Searches by value without a key buffer. Key fields are names separated
  // by "," or ";" (the record-id field included); key values are one
  // variant per field (a variant array) or one variant for all of them.
  // A Null key value means the field's null value: with = it matches exactly
  // the records whose field is null. A Null value for the last key field
  // finds nothing. Every search answers the matching record that comes first
  // in the view (the visible-record list, in the current index's order) and
  // that the OnFilterRecord handler accepts.
  //
  // Locate: ends an edit first (CheckBrowseMode) and makes the found record
  // the current one (scroll events, Resync); false and the cursor where it
  // was when nothing matches or anything fails. Options: loCaseInsensitive,
  // loPartialKey (a text key matches every value that begins with it).
  bool Locate(const platform::AnsiString& keyFields, const TVariant& keyValues,
              TLocateOptions options) override;
  // Lookup: exact and case-sensitive; the value of the one result field, or
  // a variant array of the values of several (names separated by "," or
  // ";"); Null when nothing matches. The cursor ends where it was.
  TVariant Lookup(const platform::AnsiString& keyFields, const TVariant& keyValues,
                  const platform::AnsiString& resultFields) override;
  // The physical record number of the first match, or -1. Raises for an
  // unknown field name, a variant type that is not a number, text, date,
  // boolean or Null ("TVizuDataset.PrepareAndLocate - Unsupported variant
  // type N") and a value that does not suit its field; nothing is searched
  // then.
  int32_t PrepareAndLocate(const platform::AnsiString& keyFields, const TVariant& keyValues,
                           TSearchOperator op, TFilterOptions options,
                           int32_t* position = nullptr);
  // The physical record number of the first visible record that meets every
  // condition, or -1. A condition without a prepared value compares with the
  // field's null value. position, when given, receives the record's place in
  // the visible-record list as the search left it (-1 with no answer).
  int32_t InternalLocate(std::vector<TSearchOperation>& conditions, TFilterOptions options,
                         int32_t* position = nullptr);

  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  void SetRecNo(int value) override;
  // Switches the filter: the list is made again and the cursor goes first.
  // A Filter or FilterOptions changed while the filter is on takes effect
  // when the list is next made (switching Filtered on again, Refresh).
  void SetFiltered(bool value) override;

  // Record buffer geometry of this dataset.
  size_t RecordBufferSize() const { return FRecordBufferSize; }
  int32_t PhysRecordSize() const;

  // ---- settings and events ---------------------------------------------------
  // Progress of the running maintenance operation (set by the operation
  // through SetProgressProcess before its first report).
  TvzProgressEvent OnProgress;
  // The physical table's rebuild of all its indexes.
  TBuildIndexesProgressEvent OnBuildIndexesProgress;
  void DoOnProgress(double percent);
  void DoOnBuildIndexesProgress(double percent, bool start, bool finish) override;
  TvzProgressProcess ProgressProcess() const { return FProgressProcess; }
  void SetProgressProcess(TvzProgressProcess process) { FProgressProcess = process; }
  // Records the physical table keeps cached (passed on by the first dataset
  // that connects it).
  int32_t RecordCacheSetting() const override { return FRecordCacheSetting; }
  void SetRecordCacheSetting(int32_t value) { FRecordCacheSetting = value; }
  // An empty table in memory, under a new name "@TABLE<n>", from FieldDefs
  // and IndexDefs (closes an open dataset first; leaves it closed).
  void CreateTemporaryTable(int32_t cacheSetting);

  // ---- master/detail ---------------------------------------------------------
  // The dataset follows the current record of the dataset behind
  // MasterSource: it shows only the records whose current-index fields equal
  // the master's MasterFields, the i-th master field pairing with the i-th
  // index field. The condition takes part in the visible-record list while
  // the index is the one named by IndexName (not one chosen by field names).
  const platform::AnsiString& MasterFields() const { return FMasterLink->FieldNames(); }
  void SetMasterFields(const platform::AnsiString& names) { FMasterLink->SetFieldNames(names); }
  TDataSource* MasterSource() { return GetDataSource(); }
  void SetMasterSource(TDataSource* source) { SetDataSource(source); }
  // Refuses a source that follows this dataset (a circle).
  void SetDataSource(TDataSource* source);
  TVizuMasterDataLink& MasterLink() const { return *FMasterLink; }
  void MasterChanged(TVizuMasterDataLink& sender);
  void MasterDisabled(TVizuMasterDataLink& sender);
  // Takes the master's values again (the master is refreshed first).
  void CheckMasterRange();
  // Makes the condition text from the master fields and parses it; without
  // index fields the previous condition stays.
  void ChangeMasterCondition(const std::vector<TField*>& fields);
  // The last condition made, e.g. "([ParentID] = 7) and ([Title] = 'x')".
  const platform::AnsiString& MasterCondition() const { return FMasterCondition; }

 protected:
  friend class TVizuBlobStream;
  friend class TVizuDatasetLock;
  struct TBlobSlot {
    std::unique_ptr<platform::TMemoryStream> Stream;
    TBlobStreamMode Mode = bmRead;
    bool Modified = false;  // written in this edit (only such values are saved)
    // The stream of a released value, kept for the next one: reading a BLOB
    // on each record then allocates nothing, and a caller's TVizuBlobStream
    // left over from the old record reads an empty value instead of freed
    // memory.
    std::unique_ptr<platform::TMemoryStream> Spare;
    // The stream's bytes encoded before the post (SetEncodedBlob); dropped
    // by every new stream on the slot, and by the post that stores it.
    std::shared_ptr<TvzBLOBStorage::TEncodedValue> Encoded;
  };

  // ---- framework hooks -----------------------------------------------------
  void ClearCalcFields(TRecordBuffer buffer) override;
  void CloseCursor() override;
  void DataConvert(TField* field, const void* source, void* dest, bool toNative) override;
  bool FindRecord(bool restart, bool goForward) override;
  bool GetCanModify() override;
  bool GetIsIndexField(TField* field) override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void InternalCancel() override;
  void InternalInsert() override;
  void InternalRefresh() override;
  void OpenCursor(bool infoQuery) override;
  void UpdateIndexDefs() override;
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  int32_t GetRecordSize() override;
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalDelete() override;
  void InternalFirst() override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  void InternalLast() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) override;
  bool GetFieldData(TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override;
  void InternalClose() override;
  void InternalHandleException() override;
  void InternalInitFieldDefs() override;
  void InternalOpen() override;
  bool IsCursorOpen() override;
  void PostKeyBuffer(bool commit) override;

  // ---- own protected operations ----------------------------------------------
  TVizuDatabase* OpenDatabase();
  void CheckDBSessionName();
  void CloseDatabase(TVizuDatabase* database);
  void OpenTable();
  void CloseTable();
  void DropParsedConditions();
  void AllocKeyBuffers();
  void FreeKeyBuffers();
  TKeyBuffer& InitKeyBuffer(TKeyBuffer& buffer);
  void SetKeyBuffer(TKeyIndex keyIndex, bool clear);
  void CheckSetKeyMode();
  bool SetCursorRange();
  bool ResetCursorRange();
  void InternalAddIndex(const platform::AnsiString& name, const platform::AnsiString& fields,
                        uint8_t options, const platform::AnsiString& descFields,
                        const platform::AnsiString& caseInsFields);
  void InternalDeleteIndex(const platform::AnsiString& name);
  void InternalDeleteAllIndexes();

  // The physical field number of a framework field (the table's field count
  // for the AUTOINC field), or -1 for calculated and lookup fields.
  int32_t PhysFieldNo(const TField* field) const;
  void RequireTable(const char* where) const;
  bool NullBit(const uint8_t* record, int32_t physFieldNo) const;
  void SetNullBit(uint8_t* record, int32_t physFieldNo, bool isNull) const;
  static int32_t RecordIdOf(const uint8_t* record, int32_t idOffset);
  int32_t IdOffset() const;
  // Finds the active record again by its id and makes its position current;
  // raises when another dataset deleted it.
  int32_t ResyncByActiveId(const char* where);
  // Whether the list is the current index's whole order at the table's
  // present index generation (key searches then search the index); the
  // caller holds the dataset's lock.
  bool ListIsIndexOrderHeld() const;
  // Whether the one change since (counterBefore, generationBefore) is this
  // dataset's rewrite of record phys that changed no field of the current
  // index, so that the index's order is what it was. Under the table's
  // section.
  bool OwnRewriteKeptOrder(int32_t counterBefore, uint64_t generationBefore, int32_t phys);
  const uint8_t* PhysRecord(int32_t phys);
  int32_t PhysRecordId(int32_t phys);
  // The physical number of the record with that id (-1 when none), found
  // through the record-id index; indexPosition receives its position there.
  int32_t FindPhysById(int32_t recordId, int32_t* indexPosition);
  // The physical number of the record with that id: the record on the
  // cursor's position when it is the one (one record read), else by search.
  int32_t PhysOfRecordId(int32_t recordId);
  // The active buffer when it shows a stored record (browse or edit).
  const uint8_t* ActiveRecordOrNull();
  int32_t RememberCurrentRecordId(bool& found);
  void PrepareFilterParser();
  int32_t ClampKeyFields(int32_t n) const;
  // Where a record belongs in the list by the current index's order.
  int32_t ListPlaceOf(const uint8_t* record);
  void CheckUniqueKeys(uint8_t* record, bool insert, bool renumber, const char* who);

  // ---- key searches and positions for callers that hold the session lock ----
  // FindKey and record fetches run several of these steps; taking the lock
  // again for each step costs more than the step itself.
  // CheckTableState without taking the lock.
  void CheckTableStateHeld();
  // After other datasets changed the table: keeps the list as it is when
  // every change since it was last in step is a rewrite that leaves every
  // record's place in this view as it was (no field of the current index
  // changed; each rewritten record is in the list exactly when it passes
  // the view's conditions) and the view's settings are those of the list's
  // build; the position then follows the shown record as a rebuild would
  // set it. False (nothing changed) when the list must be made again.
  bool KeepVisibleRecords();
  // Takes down the settings a build of the list reads (FBuiltView).
  void NoteBuiltView();
  bool SameBuiltView() const;
  // GetTablePositionByPhysRecNo without the lock and the table check.
  int32_t PositionOfPhysHeld(int32_t physRecNo);
  // FindInVisibleRecords without taking the lock. *found (when given)
  // receives the record at the position found when the search read it on
  // the way (the list is the index's order); found->Record is -1 otherwise.
  int32_t SearchVisibleRecords(const uint8_t* key, int32_t fieldCount, bool findLast, bool exact,
                               TFoundRecord* found = nullptr);
  // Moves to position p of the list, found by a key search that read its
  // record into FFound (FFound.Record -1: not read), and fetches the record
  // there.
  void ShowFoundPosition(int32_t p, TResyncMode mode);
  // SetKeyFields, GotoKey and GotoNearest without taking the lock.
  void FillKeyFields(TKeyIndex keyIndex, std::span<const TVariant> values);
  // FindKey's work for either form of the list (takes the lock).
  bool FindKeyValues(std::span<const TVariant> values);
  // Writes a key value into the key record itself where the field's own
  // write (AssignValue) would store exactly these bytes and do nothing else:
  // a data field of the current index without OnValidate or OnChange, an
  // integer value into an integer field of its range, a text into a text
  // field. False (nothing written) for everything else. index is the current
  // index's header, indexFieldNo the field number it names for this value.
  bool WriteKeyValue(TField& field, const TVariant& value, uint8_t* record,
                     const IndexHeaderType& index, int32_t indexFieldNo);
  bool GotoLookupKey();
  void GotoNearestLookupKey();
  // GetTablePositionByID, GetRecNo and vzReadBLOBValue without taking the lock.
  int32_t PositionOfRecordId(int32_t recordId, bool throughIdIndex, bool indexPosition);
  int RecNoHeld();
  // physRecNo: the record the active buffer shows when the caller found it
  // already, else -1.
  void ReadBLOBValueHeld(int32_t physFieldNo, int32_t physRecNo = -1);
  // The physical record the active buffer shows, as a read of its values
  // finds it (by the buffer's record id); -1 for none.
  int32_t ShownPhysRecord();
  // For the storage's damage check: the field's name when record phys's
  // stored null flag says a value must be there, nullptr otherwise. Under
  // the table's section.
  const char* RequiredValueName(int32_t phys, int32_t physFieldNo);
  // The slot's stream for a new value: its spare or a new one, empty.
  static void RenewSlotStream(TBlobSlot& slot);
  TBlobSlot* SlotOf(const TField* field);
  // The physical record a BLOB value of the active record goes to.
  int32_t BlobTargetRecord();

  // ---- locate (DatasetLocate.cpp) ----
  // The first record of the visible-record list that meets every condition
  // and the record event, or -1.
  int32_t LocateByScan(const std::vector<TSearchOperation>& conditions, TFilterOptions options,
                       int32_t* position);
  // Makes the found record phys current: at position in the list when that
  // still holds it, else where the list holds it (raises when it does not).
  void MoveToFoundRecord(int32_t phys, int32_t position);
  // The condition evaluator of the dataset's table (shared with the filter).
  TVizuFilterConditions& FilterSource();
  // Whether the OnFilterRecord handler (when filtering and assigned) accepts
  // the record image.
  bool AcceptedByRecordEvent(const uint8_t* record);

  // The session GetDBSession found and the session list's generation then
  // (0: none yet; kSessionCacheWriting while a thread stores a new pair).
  static constexpr uint64_t kSessionCacheWriting = ~uint64_t{0};
  mutable std::atomic<uint64_t> FSessionCacheGeneration{0};
  mutable std::atomic<TVizuSession*> FSessionCache{nullptr};
  // TVizuDatasetLock's mark: the thread that holds the session's lock for
  // the dataset's running operation, and that session.
  mutable std::atomic<const void*> FLockHolder{nullptr};
  mutable std::atomic<TVizuSession*> FLockSession{nullptr};

  // state of the physical table binding
  TVizuDataManager* FTable = nullptr;
  TVizuDatabaseManager* FDatabaseManager = nullptr;
  TVizuDatabase* FDatabase = nullptr;
  uint16_t FDBFlags = 0;
  bool FTableOpen = false;
  bool FReopening = false;
  size_t FRecordBufferSize = 0;
  int32_t FChangeCounterSeen = 0;

  // the cursor
  TVizuVisibleList FVisible;
  int32_t FCurPos = -1;
  int32_t FFreezeCount = 0;
  bool FVisibleBuilt = false;
  // The list is the whole order of the current index (no range, filter,
  // master or row limit) as it was at that index generation of the table
  // (TVizuDataManager::IndexGeneration): key searches then search the index
  // itself, whose entries carry key prefixes.
  bool FVisibleWholeIndex = false;
  int32_t FVisibleIndex = -1;
  uint64_t FVisibleGeneration = 0;
  bool FReReadingActiveBuffer = false;
  // The record at list position FFoundPosition as the key search that moved
  // there read it, for the record fetch that follows at once
  // (ShowFoundPosition; -1: none). Any fetch or rebuild of the list drops it.
  int32_t FFoundPosition = -1;
  TFoundRecord FFound;
  // The last record fetch: list position FFetchedPosition held physical
  // record FFetchedRecord with id FFetchedId while the table's change counter
  // was FFetchedCounter (-1: none). Every record change counts, so while the
  // counter and that list entry are unchanged the record still has that id,
  // and the position of the shown record is known without reading it again.
  int32_t FFetchedPosition = -1;
  int32_t FFetchedRecord = -1;
  int32_t FFetchedId = 0;
  int32_t FFetchedCounter = 0;
  // The table's index generation when FChangeCounterSeen was last set by a
  // build of the list or by this dataset's own change kept in it (0: unknown).
  uint64_t FSyncGeneration = 0;
  int64_t FVisibleListBuilds = 0;
  // What the last build of the list read besides the records, for keeping
  // the list over other datasets' rewrites (KeepVisibleRecords): valid only
  // for views without master condition and distinct fields.
  struct TBuiltView {
    bool Valid = false;
    bool Filtered = false;
    platform::AnsiString Filter;
    TFilterOptions FilterOptions = 0;
    bool Range = false;
    std::vector<uint8_t> RangeStart, RangeEnd;
    int32_t RangeStartFields = 0, RangeEndFields = 0;
    bool RangeStartExclusive = false, RangeEndExclusive = false;
    int32_t FirstRow = -1, RowLimit = -1;
  };
  TBuiltView FBuiltView;
  std::vector<const TVizuDataManager::TRecordRewrite*> FRewriteScratch;
  std::vector<int32_t> FRewrittenRecords;
  // FindRecord's matches: physical record numbers in visible order, the
  // index of the current one, and the table's change counter when they were
  // made (another dataset's change may reuse a physical number).
  bool FFindMatchesStale = false;
  bool FFindMatchesMade = false;
  std::vector<int32_t> FFindMatches;
  int32_t FFindMatchIndex = -1;
  int32_t FFindChangeCounter = 0;

  // index
  int32_t FCurrentIndex = 0;
  bool FIndexSelected = false;
  platform::AnsiString FIndexName;
  platform::AnsiString FIndexFieldNames;
  TIndexDefs FStoredIndexDefs;
  TFieldDefs FStoredFieldDefs;

  // keys
  std::array<std::unique_ptr<TKeyBuffer>, 4> FKeyBuffers;
  TKeyBuffer* FCurrentKeyBuffer = nullptr;
  bool FRangeActive = false;

  // filter
  std::unique_ptr<TVizuFilterConditions> FFilterSource;
  std::unique_ptr<TSearchParser> FFilterParser;
  platform::AnsiString FParsedFilterText;
  bool FFilterParsed = false;
  TFilterOptions FParsedFilterOptions = 0;
  const uint8_t* FFilteredRecord = nullptr;

  // editing
  bool FInsertPending = false;
  bool FRecordIdWrite = false;
  // A direct insert (DirectInsert) writes into FDirectBuffer; table
  // restructuring sets FDirectInsert alone to post framework inserts
  // without the required-field test.
  bool FDirectInsert = false;
  TRecordBuffer FDirectBuffer = nullptr;

  // BLOBs
  std::vector<TBlobSlot> FBlobSlots;

  // settings
  platform::AnsiString FSessionName;
  platform::AnsiString FDatabaseName;
  platform::AnsiString FDatabaseFileName;
  platform::AnsiString FTableName;
  platform::AnsiString FPassword;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FEncrypted = false;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FCacheDisabled = false;
  bool FSalvageIndexes = false;
  bool FSalvageBLOBHeaderLog = false;
  std::string FOpenRefusal;
  bool FBDELikeFilter = false;
  bool FAutoIndexes = false;
  int32_t FBLOBBlockSize = 512;
  uint8_t FBLOBCompression = 0;
  bool FProjectionActive = false;
  std::vector<platform::AnsiString> FProjectionNames;
  std::vector<platform::AnsiString> FProjectionAliases;
  // Per projected field, its physical field number; -1 for the record id.
  std::vector<int32_t> FProjectionMap;
  platform::AnsiString FDistinctFields;
  int32_t FDistinctIndex = -1;
  int32_t FSQLRowLimit = -1;
  int32_t FSQLFirstRow = -1;

  // settings and events
  TvzProgressProcess FProgressProcess = vzppImport;
  int32_t FRecordCacheSetting = 1000;

  // Table maintenance of the published class (TVizuZidiz), which the
  // in-memory switch and temporary tables use. Here they refuse.
  virtual void InternalCreateTable();
  virtual void InternalDeleteTable();
  virtual void InternalSaveTable();

  // master/detail
  TDataSource* GetDataSource() override;
  // The master condition takes part in a build of the visible-record list
  // (and so in the single-record test, which must agree with the build).
  bool MasterConditionApplies() const;
  // FindRecord: parses the Filter text for a restart and collects the
  // visible records that meet it.
  void MakeFindMatches(bool reparse);
  // The distinct view: the index over exactly the distinct fields (ascending,
  // case-sensitive), made as a temporary index when the table has none;
  // native error 32 when it cannot be made.
  int32_t ChooseDistinctIndex();
  // Clears the flag of every record whose distinct key equals that of the
  // record before it in the distinct index's order.
  void DropDuplicateRecords(int32_t distinctIndex, TBitsArray& flags);
  // The records meeting the master condition, one flag per physical record.
  TBitsArray MasterConditionFlags();
  bool MasterConditionMatches(const uint8_t* buffer);
  TSearchParser& MasterParser();
  std::unique_ptr<TVizuMasterDataLink> MakeMasterLink();
  std::unique_ptr<TVizuMasterDataLink> FMasterLink{MakeMasterLink()};
  std::unique_ptr<TSearchParser> FMasterParser;  // over FFilterSource, freed before it
  std::unique_ptr<TSearchParser> FFindParser;    // likewise
  platform::AnsiString FMasterCondition;
  bool FMasterParsed = false;
};

}  // namespace dbengine
