#pragma once
// TVizuDataManager: the one object per physical table and database in the
// process. Every dataset that opens a table connects to the same manager,
// which owns the table's four files (<table>.dat, .idx, .bif, .bdf), its
// header images, the record page cache, the write-behind log, the BLOB
// storage, the encryption state and a section of its own.
//
// Durability: a change lives in memory and in the write-behind log until a
// flush. A flush is atomic: it is carried out against overlays of the files,
// its changes to every file go into a journal beside the table
// (<table>.jnl, FlushJournal.h) that reaches the medium first, then into the
// files. The journal stays until the next flush (or the close), whose first
// sync makes those changes durable together with that flush's new blocks;
// only then is it deleted, so a flush costs two syncs of a container, not
// one per file. Applying a journal again is harmless: it holds whole extents.
// Only the blocks of new BLOB values go to the .bdf directly, synced ahead of
// the journal: they lie where no value of the files on the medium does. The BLOB headers go
// mostly to the header log (BLOBHeaderLog.h), the .bif whole at close. After a crash at
// any point the table reads as before the flush or as after it: the next
// open applies a whole journal again or drops an incomplete one. When
// FlushBuffers returns, every logged change is on the medium. A BLOB read
// writes only the logged BLOB blocks to the files (they lie where no
// committed value does), without a sync, since a sync per read would cost
// more than the read. Memory and temporary tables, which no crash leaves
// behind, are written in place without a journal. Opening never cuts or
// deletes what it finds beyond the counted records, and writes only to
// finish an interrupted flush.
//
// Locks: the manager's section (level Table) covers every operation below
// that touches the table; the registry's section (DataManagerListSection)
// is taken before it where both are needed. Callers hold FCSect.
//
// Lifetime: managers live in the registry (vzConnectDataset /
// vzDisconnectDataset); the last disconnection closes the table and frees
// the manager. A manager whose close could not write its changes stays
// registered, open and holding them, so the next connection or the engine's
// shut-down can write them.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/files/FileStoreMode.h"
#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/FieldTypes.h"
#include "dbengine/table/FlushJournal.h"
#include "dbengine/table/IndexKeys.h"
#include "dbengine/table/IndexOrder.h"
#include "dbengine/table/IntArrays.h"
#include "dbengine/table/RecordCache.h"
#include "dbengine/table/TableCrypt.h"
#include "dbengine/table/TableHeader.h"
#include "dbengine/table/TableStore.h"

namespace dbengine {

class TAbstractFile;
class TvzBufferLogArray;
class TvzBLOBStorage;
class TVizuDataManager;

// What the manager asks of a dataset that connects to it.
class TVizuDatasetLink {
 public:
  virtual ~TVizuDatasetLink() = default;
  virtual bool InMemory() const = 0;
  virtual bool Temporary() const = 0;
  virtual platform::AnsiString Password() const = 0;
  // The dataset's own Encrypted setting (it has no open table yet).
  virtual bool GetEncrypted() const = 0;
  virtual bool ReadOnly() const = 0;
  virtual void SetReadOnly(bool value) = 0;
  virtual bool CacheEnabled() const = 0;
  virtual int32_t RecordCacheSetting() const { return 1000; }
  virtual int32_t BLOBBlockSize() const { return 512; }
  // A repair reads a table whose index file is missing or damaged: its
  // open takes the index definitions that read back soundly (the automatic
  // ones when none do) in memory and never writes the index file. Any
  // other open refuses such a table (otCannotOpen), files untouched.
  virtual bool SalvageIndexes() const { return false; }
  // A repair reads a table whose BLOB header log the open refuses: its open
  // takes the BLOB headers that can still be read (TvzBLOBStorage::
  // SetSalvageHeaderLog) and the table is then only read, its files kept as
  // found. Any other open refuses such a table.
  virtual bool SalvageBLOBHeaderLog() const { return false; }
  // The table did not open (otCannotOpen) for why: the error the engine
  // met (which file, what of it), which the open's own refusal does not say.
  virtual void OpenRefused(const std::string& why) { (void)why; }
  // A rebuild of all the table's indexes has done percent of its work;
  // start comes with the first report (0), finish with the last (100).
  virtual void DoOnBuildIndexesProgress(double percent, bool start, bool finish) {
    (void)percent;
    (void)start;
    (void)finish;
  }
};

// Index definitions as a table is created from them.
struct TIndexDef {
  platform::AnsiString Name;
  platform::AnsiString Fields;
  uint8_t Options = 0;
  platform::AnsiString DescFields;
  platform::AnsiString CaseInsFields;
};
using TIndexDefs = std::vector<TIndexDef>;

// Asked when an encrypted table does not open with the password at hand:
// answers true with a new password to try, false to give up (the open then
// answers -2). The server installs none, so such an open answers -3.
using TTablePasswordPrompt =
    std::function<bool(TVizuDataManager& manager, const platform::AnsiString& tableName,
                       platform::AnsiString& password)>;
void SetTablePasswordPrompt(TTablePasswordPrompt prompt);

// Where the engine reports what it cannot raise to anyone (a close whose
// flush failed). The default writes to standard error.
using TEngineLogSink = std::function<void(const std::string& message)>;
void SetEngineLogSink(TEngineLogSink sink);
void EngineLog(const std::string& message);

// Results of OpenTable.
enum : int {
  otOpened = 0,
  otNoDataFile = -1,
  otPasswordCancelled = -2,
  otWrongPassword = -3,
  otCannotOpen = -4,
};

class TVizuDataManager : private TRecordSource {
 public:
  TVizuDataManager(const platform::AnsiString& tableName, TTableStore& store);
  ~TVizuDataManager() override;
  TVizuDataManager(const TVizuDataManager&) = delete;
  TVizuDataManager& operator=(const TVizuDataManager&) = delete;

  int GetDatasetCount() const { return static_cast<int>(FDatasets.size()); }
  bool HasDataset(const TVizuDatasetLink* dataset) const;
  void LockSection();
  void UnlockSection();
  TETblCriticalSection& Section() { return FSection; }

  // Attaches a dataset; the first one opens the table. Answers 0 or the
  // (negative) result of OpenTable; raises for a dataset that may not join.
  int ConnectDataset(TVizuDatasetLink& dataset);
  // Detaches the dataset; answers true when none is left. Does nothing for
  // a dataset that is not connected.
  bool RemoveDataset(const TVizuDatasetLink& dataset);
  TvzFileStoreMode DetectFileStoreMode() const;
  void SetFileStoreMode(TvzFileStoreMode mode) { FStoreMode = mode; }

  void InitTable();
  bool OpenFiles(bool create);
  void CloseFiles();
  int OpenTable();
  // Writes pending changes (when due) and releases everything. When the
  // writing fails, the table stays open with its changes and the failure is
  // logged and raised.
  void CloseTable();
  void FlushBuffers();
  void CheckBuffersOverflow();
  void DisableFlushes() { FFlushesEnabled = false; }
  void EnableFlushes(bool check);

  int InternalGetFieldNo(const platform::AnsiString& name, bool raise) const;
  int InternalGetIndexNo(const platform::AnsiString& name) const { return GetIndexNo(name); }
  uint8_t InternalGetFieldType(int fieldNo) const;
  // value: the next record id to hand out (the stored value is the one
  // before it; an unsigned 2^31 makes it the highest, leaving none).
  void SetAutoIncValue(int32_t value) {
    FHeader.AutoIncValue = static_cast<int32_t>(static_cast<uint32_t>(value) - 1u);
  }

  // ---- encryption --------------------------------------------------------
  bool TryToOpenEncryptedTable();
  bool IsTableEncrypted();
  // mode 1 enciphers the record's field data (after writing its check text),
  // otherwise deciphers and checks it.
  void ChangeBufferEncryption(uint8_t* record, int mode);

  // ---- creation and file operations ---------------------------------------
  void CreateTable(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs, bool createAutoIndexes,
                   int32_t recordCacheSetting);
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const platform::AnsiString& newName);
  void CopyTable(const platform::AnsiString& newName, const platform::AnsiString& destination);
  void SaveTable();
  // Brings a table of a format below 2.199 to the current one (called by
  // OpenTable). The records move into a new data file beside the old one,
  // which replaces it only when complete.
  void ConvertToCurrentFormat();

  // ---- indexes ---------------------------------------------------------------
  // Every index is an array of record numbers in key order, kept whole in
  // memory and stored with the definitions in <table>.idx. Index 0 is the
  // record-id index. A stale index (not up to date) is rebuilt before it is
  // used or saved. Every operation takes the section; CompareIndexKeys does
  // not, and its callers hold it (it uses the manager's scratch buffers); it
  // makes no cache call, so two record pointers fetched one after the other
  // need a pin (or a copy) only for the first.
  int32_t IndexCount() const { return static_cast<int32_t>(FIndexes.size()); }
  const IndexHeaderType& IndexHeader(int32_t i) const;
  // Record numbers in key order; valid while the index exists. An order
  // read from the index file is checked first (see LoadIndexesFromDisk).
  TvzIndexOrder& IndexArray(int32_t i);
  // False for a stale index and for one whose stored order is not checked yet.
  bool IndexUpToDate(int32_t i) const;
  // A number that changes (to one never used before in the process) whenever
  // any index order of the table may change: a record change, a build, an
  // index added or deleted. A copy of an order stays equal to it while the
  // number stays.
  uint64_t IndexGeneration() const { return FIndexGeneration; }
  void SetIndexUpToDate(int32_t i, bool value);
  // Case-insensitive; -1 when missing.
  int32_t GetIndexNo(const platform::AnsiString& name) const;
  // The table's one key order: +1 when record A belongs before B, -1 after,
  // 0 for equal keys (a and b are whole record images). NaN sorts after
  // every number. Allocates nothing.
  int CompareIndexKeys(int32_t index, const uint8_t* a, const uint8_t* b,
                       const TKeyCompareOptions& options = {});
  // The same order over one field alone, ascending (kRecordIdFieldNo: the
  // record id), as a one-field index on it would sort; options.KeyFieldCount
  // is not used. Filter conditions on fields that no index leads with
  // compare through it.
  int CompareFieldKeys(int32_t fieldNo, const uint8_t* a, const uint8_t* b,
                       const TKeyCompareOptions& options = {});
  // The key prefix of `key` (a record image) in index i's order, for a
  // search that compares it with the prefixes beside the index's entries
  // (TIndexKeyProbe, IndexProbe.h) before it compares records: 0 when the
  // entries hold no current prefixes or the options do not keep their order
  // (a partial text compare). exact: equal prefixes mean equal keys.
  uint64_t SearchKeyPrefix(int32_t i, const uint8_t* key, const TKeyCompareOptions& options,
                           bool& exact);
  // Adds and builds an index; writes the index file unless dontSave.
  void AddIndex(const platform::AnsiString& name, const platform::AnsiString& fields,
                TIndexOptions options, const platform::AnsiString& descFields,
                const platform::AnsiString& caseInsFields, bool dontSave);
  // orders: "down" or "up" per field; cases: "yes" or "no" per field.
  void InternalAddIndex(const platform::AnsiString& name,
                        const std::vector<platform::AnsiString>& fields,
                        const std::vector<platform::AnsiString>& orders,
                        const std::vector<platform::AnsiString>& cases, TIndexOptions options,
                        bool caseInsensitiveAll, bool descendingAll);
  // A temporary index (kept in memory only); answers its name.
  platform::AnsiString CreateTemporaryIndex(const platform::AnsiString& fields,
                                            const platform::AnsiString& descFields,
                                            const platform::AnsiString& caseInsFields);
  // Removes an index and answers its former position. Index 0 (the record
  // id) cannot be removed.
  int32_t DeleteIndex(const platform::AnsiString& name, bool dontSave);
  // Removes every index but index 0 and writes the index file.
  void DeleteAllIndexes();
  // The record-id index and, with allFields, the automatic field indexes.
  void CreateAutoIndexes(bool allFields);
  void BuildIndex(int32_t i);
  // Rebuilds every index, telling the datasets the progress.
  void BuildAllIndexes();
  // Rebuilds the stale indexes.
  void UpdateAllIndexes();
  // -1 when index i is in order, else the first position out of order.
  int32_t CheckIndex(int32_t i);
  // Raises on the first index out of order.
  void CheckAllIndexes();
  // ---- record rewrites, for the datasets' visible-record lists --------------
  // Another dataset's rewrite of a record (a saved BLOB, a field no view
  // depends on) leaves most views as they are; rebuilding each view after it
  // costs a pass over the index. vzUpdateRecord therefore notes every rewrite
  // that kept every index maintained: the record, the fields whose bytes or
  // null bit changed, and the change counter and index generation around it.
  struct TRecordRewrite {
    int32_t Counter = 0;  // the change counter the rewrite made
    uint64_t GenerationBefore = 0;
    uint64_t GenerationAfter = 0;  // 0: no rewrite noted here
    int32_t RecNo = -1;
    std::vector<uint64_t> ChangedFields;  // bit f: field f changed
    bool FieldChanged(int32_t f) const {
      return f >= 0 && static_cast<size_t>(f / 64) < ChangedFields.size() &&
             (ChangedFields[static_cast<size_t>(f / 64)] >> (f % 64) & 1) != 0;
    }
  };
  // The rewrites since a dataset saw the table at change counter `seen` and
  // index generation `generation`, oldest first: true when every change of
  // the counter since is a noted rewrite and no index order changed in
  // between (the generations chain from `generation` to the current one);
  // false otherwise (too many changes, an insert, a delete, an index build
  // or a rewrite that left an index stale), and `out` is then not complete.
  // The caller holds the section; the entries stay valid until the next
  // record change.
  bool RewritesSince(int32_t seen, uint64_t generation,
                     std::vector<const TRecordRewrite*>& out) const;
  static constexpr int32_t kRewriteNotes = 128;

  // Whether a record change must keep every index current (the burst policy
  // of small tables; time from platform::SystemSeam()).
  bool IsUpdateIndexesNowRecommended();
  // Reads the index file (at open): definitions always; arrays only when
  // they match the table and each holds every record once, else the indexes
  // are rebuilt (when they do not match the table) or left stale. Records are
  // not read: the order of a stored array is checked when the index is first
  // used (BuildIndex), and one found out of order is sorted again then.
  void LoadIndexesFromDisk();
  // Writes the index file as a new image that replaces the old one only
  // when complete, so a crash leaves the old or the new image.
  void SaveIndexesToDisk();
  // Writes the index file when it is behind the table.
  void FlushIndexesToDisk();

  // ---- record changes ---------------------------------------------------------
  // Each keeps the maintained indexes in order, updates the cache and logs
  // the write; the record buffer (record size bytes) is the caller's.
  // Appends the record as number record count; answers its position in the
  // current index (0 when that index is not maintained by the call).
  int32_t vzAddRecord(const uint8_t* record, int32_t currentIndex);
  // Rewrites record recNo; answers its new position in the current index.
  int32_t vzUpdateRecord(const uint8_t* record, int32_t currentIndex, int32_t recNo);
  // Deletes record recNo (the last record takes its number); answers the
  // position the moved last record's entry had in the current index.
  int32_t vzDeleteRecord(int32_t currentIndex, int32_t recNo);
  // Position of record recNo among the first count entries of the index
  // (-1: all), or -1.
  int32_t vzFindIndexValue(int32_t index, int32_t recNo, int32_t count = -1);
  // Binary search of a number in a sorted list (ascending or descending);
  // count < 0 means the record count.
  int32_t FindIndexValueForDelete(const int32_t* values, int32_t number, int32_t count,
                                  bool raise) const;

  // ---- state ---------------------------------------------------------------
  const platform::AnsiString& TableName() const { return FTableName; }
  const TTableHeader& Header() const { return FHeader; }
  TTableHeader& MutableHeader() { return FHeader; }
  const std::vector<TFieldHeader>& FieldHeaders() const { return FFields; }
  const TRecordGeometry& Geometry() const { return FGeometry; }
  bool Opened() const { return FOpened; }
  bool OpenCompleted() const { return FOpenCompleted; }
  bool HasBLOBFields() const { return FHasBLOBFields; }
  bool IsReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool FilesReadOnly() const { return FFilesReadOnly; }
  TvzFileStoreMode StoreMode() const { return FStoreMode; }
  const platform::AnsiString& Password() const { return FPassword; }
  void SetPassword(const platform::AnsiString& password);
  void SetEncryptionSetting(bool value) { FEncryptionSetting = value; }
  void SetBLOBCompressionSetting(uint8_t level) { FBLOBCompressionSetting = level; }
  void SetBLOBBlockSizeSetting(int32_t size) { FBLOBBlockSize = size; }
  int32_t RecordCacheSetting() const { return FRecordCacheSetting; }
  void SetRecordCacheSetting(int32_t value) { FRecordCacheSetting = value; }
  TvzRecordsArray* RecordCache() { return FCache.get(); }
  TvzBufferLogArray* BufferLog() { return FLog.get(); }
  TvzBLOBStorage* BLOBStorage() { return FBLOB.get(); }
  TAbstractFile* DataFile() { return FDataFile; }
  TAbstractFile* IndexFile() { return FIndexFile; }
  // The open salvaged the indexes of a damaged or missing index file
  // (TVizuDatasetLink::SalvageIndexes).
  bool IndexFileSalvaged() const { return FIndexFileSalvaged; }
  TAbstractFile* BLOBHeaderFile() { return FBLOBHeaderFile; }
  TAbstractFile* BLOBDataFile() { return FBLOBDataFile; }
  TTableStore& Store() { return FStore; }

 private:
  // TRecordSource
  int32_t RecordCount() const override { return FHeader.RecordCount; }
  int32_t RecordSize() const override { return FGeometry.RecordSize; }
  int32_t CacheSetting() const override { return FRecordCacheSetting; }
  void ReadRecords(int32_t first, int32_t n, uint8_t* destination) override;
  TRecordSource& Source() { return *this; }

  platform::AnsiString FileName(const char* extension) const { return FTableName + extension; }
  TAbstractFile* OpenTableFile(const char* extension, bool create);
  void LoadHeaders();
  void SetUpBLOBStorage(bool create);
  void ReleaseTable();
  bool CheckPasswordAgainstFile();
  // Raises TDamagedTableFile when the encrypted flag contradicts record 0.
  void CheckEncryptionFlag();
  // Raises the auto-increment value in memory to the highest record id.
  void CorrectAutoIncValue();
  // The length the data file must have: every counted record, and for an
  // encrypted table at least one record slot, whose bytes let the password
  // be checked while the table is empty.
  int64_t DataFileLength() const;
  // Writes what the log and the BLOB storage hold, then the headers, in the
  // order that keeps the files consistent at every step. wholeBLOBHeaders:
  // the .bif is written whole and the BLOB header log emptied (at close);
  // otherwise the BLOB storage decides (WholeSaveDue). emptied: the table
  // was made empty, and the data file is cut to its header in the same
  // journal.
  void WriteBack(bool wholeBLOBHeaders = false, bool emptied = false);
  // FlushBuffers; closing: the BLOB headers end whole in the .bif.
  void Flush(bool closing);
  // The same without a journal (memory and temporary tables), writing the
  // files in place in an order that keeps every committed record.
  void WriteBackInPlace();
  bool UsesFlushJournal() const;
  // Applies a whole journal left by an interrupted flush (FlushJournal.h)
  // and deletes it; an incomplete one is only deleted. openFiles: the table
  // files are opened for it (at open), else the open ones are used. Answers
  // whether there was a journal.
  bool ApplyFlushJournal(bool openFiles);
  // Whether the load would refuse the header log once the journal is
  // applied (TvzBLOBStorage::HeaderLogRefusal, over the files as the
  // journal makes them); nothing is written.
  bool JournalCompletesARefusedHeaderLog(const std::vector<TJournalEntry>& journal);
  TAbstractFile* JournalTarget(uint8_t kind);
  // Syncs the open table files, once for files that share a medium (the
  // files of one container), and then deletes a pending journal.
  void SettleJournal();
  // The journal's bytes; false when there is none.
  bool ReadJournal(std::vector<uint8_t>& bytes);
  // Whether the journal changes a file of the table that is not there.
  bool JournalNamesMissingFile(const std::vector<TJournalEntry>& journal);
  // A read-only open's file as the whole journal makes it: an overlay of
  // the file with the journal's changes of that kind, or the file itself.
  TAbstractFile* JournalView(TAbstractFile* file, uint8_t kind,
                             const std::vector<TJournalEntry>& journal);
  // Hands the log's entries to the files, so that a read through them sees
  // every change, and nothing more: no sync, no header. This is the first
  // step of WriteBack, so a crash after it leaves what a crash during a
  // flush leaves; the flush it owes (FWriteBackOwed) writes and syncs the
  // rest.
  void WriteLogForRead();
  void WritePasswordProbe();
  int32_t ReadFileChangeCounter();
  // ---- index internals ----
  struct TTableIndex;
  TTableIndex& Index(int32_t i);
  const TTableIndex& Index(int32_t i) const;
  void CompileIndexKeys(TTableIndex& index) const;
  // The head and index definitions at the start of an index file's image
  // (IndexFile.cpp). Usable: every announced definition is sound and whole;
  // otherwise Indexes is empty (salvage: it keeps the sound ones read before
  // the fault) and AutoNames counts the automatic names read before the
  // fault. Further: definitions found sound after the announced ones (the
  // head's count was lowered); salvage keeps them in Indexes too.
  struct TIndexFileHead {
    bool Usable = false;
    int32_t Counter = 0;
    int32_t Count = 0;
    double Version = 0;  // the layout the definitions were read in
    int32_t AutoNames = 0;
    int32_t Further = 0;
    std::vector<std::unique_ptr<TTableIndex>> Indexes;
    size_t End = 0;  // where the announced definitions end in the image
  };
  TIndexFileHead ReadIndexDefinitions(const uint8_t* image, size_t size, bool salvage) const;
  // The key part of one field (kRecordIdFieldNo: the record id).
  TIndexKeyPart FieldKeyPart(int32_t fieldNo, bool ascending, bool caseInsensitive) const;
  // The key order over the first n of the given parts.
  int CompareKeyParts(const TIndexKeyPart* parts, size_t n, const uint8_t* a, const uint8_t* b,
                      const TKeyCompareOptions& options);
  // byRecord: the key prefix of every record (RecordPrefixes).
  void QuickSortIndex(int32_t index, int32_t l, int32_t r, const uint64_t* byRecord);
  // ---- key prefixes (IndexPrefix.cpp) ----
  static TKeyPrefixRule PrefixRule(const std::vector<TIndexKeyPart>& parts);
  uint64_t KeyPrefix(const TTableIndex& index, const uint8_t* record);
  // The prefix of every record by record number, read in file order.
  void RecordPrefixes(const TTableIndex& index, int32_t n, std::vector<uint64_t>& byRecord);
  // Puts the records' prefixes beside the entries of the index's array.
  void SetEntryPrefixes(TTableIndex& index, const std::vector<uint64_t>& byRecord);
  // The first position of index i out of order, -1 when in order; byPrefixes:
  // the entries' prefixes, just taken from their records, are compared first.
  // Does not build the index.
  int32_t FindOutOfOrder(int32_t i, bool byPrefixes);
  void ClearIndexes();
  // The upkeep decision of a record change: which indexes it maintains.
  void DecideIndexUpkeep(int32_t currentIndex, std::vector<uint8_t>& maintained);
  int32_t ProbeIndex(int32_t index, int32_t count, const uint8_t* key);
  void LogRecord(int32_t number, const uint8_t* record);
  void RecoverIndexFile();
  void WriteIndexImage(const std::vector<uint8_t>& image);

  TETblCriticalSection FSection{TLockLevel::Table};
  platform::AnsiString FTableName;
  TTableStore& FStore;
  std::vector<TVizuDatasetLink*> FDatasets;

  TTableHeader FHeader;
  std::vector<TFieldHeader> FFields;
  TRecordGeometry FGeometry;
  bool FOpened = false;
  bool FOpenCompleted = false;
  bool FHasBLOBFields = false;
  bool FReadOnly = false;
  // The table can only be read: its files opened read-only, or its BLOB
  // header log salvaged for a repair (the files stay as they were found).
  bool FFilesReadOnly = false;
  TvzFileStoreMode FStoreMode = fsmDefault;
  platform::AnsiString FPassword;
  TTableCipher FCipher;
  bool FEncryptionSetting = false;
  uint8_t FBLOBCompressionSetting = 0;
  int32_t FBLOBBlockSize = 512;
  bool FFlushesEnabled = true;
  // The log was written to the files for a read without a flush after it:
  // the headers and the syncs are still owed, though the log is empty and
  // the change counter may match the file's.
  bool FWriteBackOwed = false;
  // The last flush's journal is still beside the table: its changes are in
  // the files but maybe not yet on the medium. The next flush's first sync
  // (or the close's) makes them durable and deletes the journal
  // (SettleJournal). Guarded by FSection.
  bool FJournalPending = false;
  // The overlays a read-only open reads its files through (JournalView);
  // each stands for the file its Base() is. Guarded by FSection.
  std::vector<std::unique_ptr<TFlushOverlay>> FJournalViews;
  bool FCacheDisabled = false;
  int32_t FRecordCacheSetting = 1000;

  std::unique_ptr<TvzRecordsArray> FCache;
  std::unique_ptr<TvzBufferLogArray> FLog;
  std::unique_ptr<TvzBLOBStorage> FBLOB;
  TAbstractFile* FDataFile = nullptr;
  TAbstractFile* FIndexFile = nullptr;
  TAbstractFile* FBLOBHeaderFile = nullptr;
  TAbstractFile* FBLOBDataFile = nullptr;
  // The BLOB header log (BLOBHeaderLog.h), open while it exists.
  TAbstractFile* FBLOBHeaderLogFile = nullptr;

  std::vector<std::unique_ptr<TTableIndex>> FIndexes;
  // The index file's head as last read or written.
  int32_t FIndexFileCounter = 0;
  // Definitions or arrays differ from the stored image whatever the counters
  // say (an index added or deleted without saving, arrays rebuilt at load).
  bool FIndexesDirty = false;
  // Taken from the first dataset (TVizuDatasetLink::SalvageIndexes).
  bool FSalvageIndexes = false;
  // Taken from the first dataset (TVizuDatasetLink::SalvageBLOBHeaderLog).
  bool FSalvageBLOBHeaderLog = false;
  // Why the last OpenTable answered otCannotOpen (TVizuDatasetLink::OpenRefused);
  // guarded by FSection.
  std::string FOpenProblem;
  // The indexes were salvaged from a damaged or missing index file: the
  // file is left as it is (never written while the table stays open).
  bool FIndexFileSalvaged = false;
  // The auto-increment value still has to be checked against an index 0
  // that is known to be in order (CorrectAutoIncValue).
  bool FAutoIncCheckOwed = false;
  uint64_t FIndexGeneration = 0;
  void IndexesChanged();
  // Burst policy of small tables.
  uint32_t FUpdatePrevTick = 0;
  int32_t FUpdateBurstCount = 0;
  // Aligned copies of wide-string keys for the compare.
  std::u16string FWideA, FWideB;
  std::vector<uint8_t> FScratchRecord;
  std::vector<uint8_t> FCipherScratch;
  std::vector<uint8_t> FMaintained;
  std::vector<int32_t> FDeletePositions;
  // The noted rewrites (TRecordRewrite), slot = change counter modulo
  // kRewriteNotes; guarded by FSection.
  std::vector<TRecordRewrite> FRewrites;
  // Fills the slot of the change counter `counter` with the fields that
  // differ between the record images `before` and `after`; false (nothing
  // noted) when the record id differs.
  bool NoteRewrite(int32_t counter, int32_t recNo, const uint8_t* before, const uint8_t* after);
};

// ---- the registry: one manager per table and store in the process ----------

// The registry's section (level DataManagerList).
TETblCriticalSection& DataManagerListSection();
// The registered manager of that table in that store, or null.
TVizuDataManager* vzFindDataManager(TTableStore& store, const platform::AnsiString& tableName);
// Finds or makes the manager of the table and connects the dataset to it.
// Answers the connection's result; on a negative result or an exception a
// manager made for this call is freed again. manager receives the manager
// on success (result 0), null otherwise.
int vzConnectDataset(TTableStore& store, const platform::AnsiString& tableName,
                     TVizuDatasetLink& dataset, TVizuDataManager*& manager);
// Detaches the dataset from its manager; the last one closes the table and
// frees the manager. A close that fails keeps the manager (open, with its
// changes) and raises.
void vzDisconnectDataset(TVizuDataManager& manager, TVizuDatasetLink& dataset);
// Runs fn on a manager made for one operation on a closed table (creation,
// deletion, renaming...), freed afterwards; a registered manager of that
// table is refused while datasets use it.
void vzWithTableManager(TTableStore& store, const platform::AnsiString& tableName,
                        const std::function<void(TVizuDataManager&)>& fn);
int vzDataManagerCount();

}  // namespace dbengine
