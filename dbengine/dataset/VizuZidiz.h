#pragma once
// TVizuZidiz: the published table dataset of the engine - TVizuDataset with
// the operations that act on a whole table: create, delete, empty, rename,
// copy, save an in-memory table, add and drop indexes, and the questions
// about supported field types. The library server creates one per opened
// library (owner null) and uses only the dataset side.
//
// Maintenance operations run in one frame: the session's lock, the database
// bound for the call (a DB flag), a table object made for the one operation
// (refused with "<operation> - Table is busy, table <name>" while any
// dataset of the process has the table open), and everything given back on
// every path.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/dataset/VizuDataset.h"
#include "platform/StringList.h"

namespace dbengine {

// One row of the supported field types: the type code and its name.
struct TSupportedFieldTypeRow {
  uint8_t Code = 0;
  platform::AnsiString Name;
};

enum TAddRecordsMode : uint8_t { arAppend, arUpdate, arAppendUpdate, arReplace };

// What the last RepairTable of a dataset did.
struct TTableRepairReport {
  int64_t RecordsKept = 0;   // records the rebuilt table holds
  int64_t RecordsLost = 0;   // records that could not be read or stored
  int64_t FieldsEmptied = 0; // values that could not be read and were emptied
  // The name the damaged original is kept under; empty when it was deleted.
  platform::AnsiString BackupName;
};

// Test seam of restructure and repair: called with the step's name before
// every step that writes (each record, the flush, the close of the new
// table, each file rename and deletion of the swap). A hook that raises
// makes that step fail as a failing write would. Not thread-safe: install
// it only while no table is being rebuilt.
using TTableRebuildFaultHook = std::function<void(const platform::AnsiString& step)>;
void SetTableRebuildFaultHook(TTableRebuildFaultHook hook);

class TVizuZidiz : public TVizuDataset {
 public:
  explicit TVizuZidiz(TComponent* owner = nullptr);
  ~TVizuZidiz() override;

  // Creates the table from FieldDefs and IndexDefs (an existing table of
  // the name is deleted first); the container is created when missing.
  void CreateTable();
  // The table name is the file name without its extension ("Books.dat").
  void CreateTable(const platform::AnsiString& name);
  void DeleteTable();
  // An open dataset stays open, positioned on the empty table.
  void EmptyTable();
  void RenameTable(const platform::AnsiString& newName);
  void CopyTable(const platform::AnsiString& newTableName, const platform::AnsiString& destination);
  void SaveTable();

  // Open the table for the call when it is closed, and close it again.
  void AddIndex(const platform::AnsiString& name, const platform::AnsiString& fields,
                TIndexOptions options, const platform::AnsiString& descFields = {},
                const platform::AnsiString& caseInsFields = {});
  void DeleteIndex(const platform::AnsiString& name);
  void DeleteAllIndexes();

  // Writes the table's buffered changes to its files.
  void FlushBuffers() { InternalFlushBuffers(); }

  static void GetSupportedFieldTypes(std::vector<TSupportedFieldTypeRow>& list);
  void GetTableNameList(platform::TStringList& list);

  // ---- record-copying operations ---------------------------------------------
  // Each reports progress (OnProgress) and collects per-record failures in
  // log, one CR LF-ended entry each, instead of stopping; the result is true
  // when every record came through (the log is then empty).

  // Appends or updates records from source; the table must be open. The
  // update modes match records by the AutoInc field.
  bool AddRecords(TDataSet* source, TAddRecordsMode mode, platform::AnsiString& log);
  // Creates the (closed) table from the source dataset's structure and
  // fills it; the table is left open.
  bool ImportTable(TDataSource* source, TIndexDefs* indexDefs, platform::AnsiString& log);
  // Gives target this table's structure, calls createTable to make it and
  // fills it with this table's records.
  bool ExportTable(TDataSource* target, TIndexDefs* indexDefs,
                   const std::function<void()>& createTable, platform::AnsiString& log,
                   bool fieldNamedIndexes = false);
  // Rebuilds the (closed) table with new encryption and BLOB settings. The
  // new table is written beside the old one, which it replaces only when
  // complete: a failure leaves the old table as it was.
  void RestructureTable();
  void RestructureTable(bool encrypted, const platform::AnsiString& password,
                        int32_t blobBlockSize, uint8_t blobCompression);
  // Rebuilds a damaged (closed) table from what can be read of it, beside
  // it; every record and value that could not be kept is named in log, and
  // then the original stays under a backup name (see LastRepairReport). A
  // BLOB header log the open refuses is read up to its damage (its .bif and
  // whole segments, TvzBLOBStorage::SetSalvageHeaderLog): the log then says
  // so and whether header changes of the last flushes are lost, and the
  // original is kept as it was found.
  bool RepairTable(platform::AnsiString& log);
  const TTableRepairReport& LastRepairReport() const { return FRepairReport; }

  static platform::AnsiString StripFileName(const platform::AnsiString& name);
  bool FieldDefsStored() const {
    return FStoreDefs && !const_cast<TVizuZidiz*>(this)->FieldDefs().empty();
  }
  bool IndexDefsStored() const {
    return FStoreDefs && !const_cast<TVizuZidiz*>(this)->IndexDefs().empty();
  }
  bool StoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  // The engine's version as the component shows it.
  static platform::AnsiString CurrentVersion() { return "5.30 "; }

 protected:
  // A new record of a detail takes the master's values into its index fields.
  void DoOnNewRecord() override;

  // ---- record-copying operations (DatasetImportExport.cpp, DatasetRestructure.cpp)
  bool InternalAddRecords(TDataSet* source, TAddRecordsMode mode, platform::AnsiString& log);
  bool InternalImportTable(TDataSource* source, TIndexDefs* indexDefs, platform::AnsiString& log);
  bool InternalExportTable(TDataSource* target, TIndexDefs* indexDefs,
                           const std::function<void()>& createTable, platform::AnsiString& log,
                           bool fieldNamedIndexes);
  void InternalRestructureTable();
  void InternalRestructureTable(bool encrypted, const platform::AnsiString& password,
                                int32_t blobBlockSize, uint8_t blobCompression);
  bool InternalRepairTable(platform::AnsiString& log);

 private:
  // The maintenance frame around op (see above).
  void RunTableOperation(int flag, const char* busyPrefix, bool applySettings,
                         const std::function<void(TVizuDataManager&)>& op);
  // Raises the busy message while a dataset of the process has the table open.
  void CheckNotBusy(const char* busyPrefix);
  void InternalCreateTable() override;
  void InternalDeleteTable() override;
  void InternalSaveTable() override { SaveTable(); }
  void InternalEmptyTable();

  // ---- helpers of the record-copying operations ----------------------------------
  // A dataset on the same session and database, on another table.
  std::unique_ptr<TVizuZidiz> MakeSibling(const platform::AnsiString& tableName) const;
  // The store mode of this dataset's table files.
  TvzFileStoreMode TableFileMode() const;
  // Whether any file of the table exists (the database is bound).
  bool AnyTableFileExists(const platform::AnsiString& tableName);
  // base, else base0, base1, ...: the first name no table file uses.
  platform::AnsiString FreeTableName(const platform::AnsiString& base);
  // Renames every file of a table; on failure renames back what moved.
  void RenameTableFiles(const platform::AnsiString& from, const platform::AnsiString& to,
                        bool faultPoints);
  void DeleteTableFiles(const platform::AnsiString& tableName, bool faultPoints);
  // Deletes what a failed rebuild left of the new table, then its journal;
  // a journal whose swap could not put the old table back keeps both for
  // the next open to complete. Never raises.
  void DiscardTableFiles(const platform::AnsiString& tableName);
  // Whether this dataset's rebuilds keep a journal (TableSwapJournal.h):
  // not for memory and temporary tables, which a stop does not leave.
  bool RebuildJournaled() const;
  // Settles what stopped rebuilds left in the database (TableSwapSettle.h).
  void SettleStoppedRebuilds();
  // Writes the journal that marks `rebuilt` as this rebuild's own before
  // anything of it is made; raises when it cannot.
  void BeginRebuildJournal(const platform::AnsiString& rebuilt);
  // Copies every record of source into the open, empty target (the same
  // structure), record images whole; repair verifies each value and keeps
  // going past what cannot be read, restructure stops at the first failure.
  bool CopyRecordsInto(TVizuZidiz& source, TVizuZidiz& target, bool repair,
                       platform::AnsiString& log);
  // Fills rebuilt (CopyRecordsInto) and writes and closes it, closing source
  // too; on failure deletes the unfinished table and passes the failure on.
  // rebuilt is freed on every path.
  bool FillRebuiltTable(TVizuZidiz& source, std::unique_ptr<TVizuZidiz>& rebuilt, bool repair,
                        platform::AnsiString& log);
  // Puts the complete table `rebuilt` in the place of this table: the old
  // one goes to a backup name first; the backup is deleted unless keepBackup.
  // Answers the backup name (empty when deleted). The journal names both
  // file sets before the first move, so that a stop anywhere in the swap
  // ends, at the next open, with the new table in place; a failure that
  // puts the old table back whole leaves the new one to DiscardTableFiles.
  platform::AnsiString SwapInRebuiltTable(const platform::AnsiString& rebuilt, bool keepBackup);
  // Sets the record-id counter of an open table (64-bit safe).
  static void SetIdCounter(TVizuZidiz& table, int64_t lastId);

  bool FStoreDefs = false;
  TTableRepairReport FRepairReport;
};

}  // namespace dbengine
