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

  bool FStoreDefs = false;
};

}  // namespace dbengine
