/*
 * Carries out whole-table maintenance on top of TVizuDataset: create, delete, empty, rename, copy,
 * save, and index add and drop. Most table operations go through RunTableOperation, which takes
 * the dataset lock, binds the database for the call, refuses when another dataset has the table
 * open, and hands the operation a table manager set up with the store mode and, on request, the
 * BLOB, encryption and password settings. Create, delete, rename and copy need a closed dataset.
 * Empty closes an open dataset and reopens it afterwards. The index methods open a closed dataset
 * for the call and close it again, also when the call throws.
 */
#include "dbengine/dataset/VizuZidiz.h"

#include <string>

#include "dbengine/dataset/DBFlagScope.h"
#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/Session.h"
#include "platform/AnsiCase.h"

namespace dbengine {

TVizuZidiz::TVizuZidiz(TComponent* owner) : TVizuDataset(owner) {}

TVizuZidiz::~TVizuZidiz() = default;

// Cuts at the last dot: "Books.dat" gives "Books", "a.b.c" gives "a.b", and a name without a dot
// comes back unchanged.
platform::AnsiString TVizuZidiz::StripFileName(const platform::AnsiString& name) {
  const auto dot = name.rfind('.');
  return dot == platform::AnsiString::npos ? name : name.substr(0, dot);
}

void TVizuZidiz::CheckNotBusy(const char* busyPrefix) {
  // The table counts as busy only when a manager for the table name already exists and has
  // datasets attached to it.
  if (TVizuDataManager* existing = vzFindDataManager(*FDatabaseManager, FTableName))
    if (existing->GetDatasetCount() > 0)
      throw platform::Exception(std::string(busyPrefix) + " - Table is busy, table " + FTableName);
}

void TVizuZidiz::RunTableOperation(int flag, const char* busyPrefix, bool applySettings,
                                   const std::function<void(TVizuDataManager&)>& op) {
  // The lock and the flag scope are locals, so both are released on every exit, including the busy
  // exception and an op that throws.
  TVizuDatasetLock lock(*this);
  TDBFlagScope bound(*this, flag);
  CheckNotBusy(busyPrefix);
  vzWithTableManager(*FDatabaseManager, FTableName, [&](TVizuDataManager& table) {
    // Temporary wins over in-memory when both are set; with neither set, the default store mode is
    // used.
    table.SetFileStoreMode(FTemporary ? fsmTemporary : (FInMemory ? fsmInMemory : fsmDefault));
    if (applySettings) {
      table.SetBLOBCompressionSetting(FBLOBCompression);
      table.SetBLOBBlockSizeSetting(FBLOBBlockSize);
      table.SetEncryptionSetting(FEncrypted);
      // The table manager receives at most the first 255 characters of the password.
      table.SetPassword(FPassword.substr(0, 255));
    }
    op(table);
  });
}

void TVizuZidiz::InternalCreateTable() {
  if (Active())
    throw platform::Exception(
        "TVizuDataSet.InternalCreateTable - Cannot perform this operation on an open DataSet.");
  // An in-memory table with neither a database name nor a file gets "MEMORY" as its database name.
  if (FInMemory && FDatabaseName.empty() && FDatabaseFileName.empty()) FDatabaseName = "MEMORY";
  if (FBLOBBlockSize < 1)
    throw platform::Exception("TVizuDataSet.InternalCreateTable - BlobBlockSize must be > 0");
  {
    // This block has its own scope so its lock and flag are released before the delete below,
    // which takes them again through RunTableOperation.
    TVizuDatasetLock lock(*this);
    TDBFlagScope bound(*this, dbfProbe);
    if (!FDatabaseFileName.empty() && !FDatabaseManager->GetExists())
      FDatabaseManager->CreateDatabase();
    CheckNotBusy("TVizuDataSet.InternalCreateTable");
  }
  // An existing table of the same name is deleted first, so creating a table replaces it.
  if (GetExists()) InternalDeleteTable();
  // Persistent data fields without a definition of their own.
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields(i);
    if (field->FieldKind() != fkData) continue;
    bool defined = false;
    for (const TFieldDef& def : FieldDefs())
      if (platform::SameText(def.Name, field->FieldName())) defined = true;
    if (!defined)
      FieldDefs().push_back(
          {field->FieldName(), field->DataType(), field->Size(), field->Required()});
  }
  RunTableOperation(
      dbfProbe, "TVizuDataSet.InternalCreateTable", true, [&](TVizuDataManager& table) {
        // applySettings is true, so the BLOB, encryption and password settings reach the manager
        // before CreateTable.
        table.CreateTable(FieldDefs(), IndexDefs(), FAutoIndexes, RecordCacheSetting());
      });
}

void TVizuZidiz::CreateTable() {
  InternalCreateTable();
}

void TVizuZidiz::CreateTable(const platform::AnsiString& name) {
  FTableName = StripFileName(name);
  InternalCreateTable();
}

void TVizuZidiz::InternalDeleteTable() {
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalDeleteTable - table is opened.");
  // Deleting needs only the store mode; the BLOB and encryption settings are not applied.
  RunTableOperation(dbfDelete, "TVizuDataSet.InternalDeleteTable", false,
                    [](TVizuDataManager& table) { table.DeleteTable(); });
}

void TVizuZidiz::DeleteTable() {
  InternalDeleteTable();
}

void TVizuZidiz::InternalEmptyTable() {
  const bool wasActive = Active();
  // The dataset is closed first because CheckNotBusy would otherwise count this dataset's own open
  // table as busy.
  if (wasActive) Close();
  RunTableOperation(dbfProbe, "TVizuDataSet.InternalEmptyTable", true,
                    [](TVizuDataManager& table) { table.EmptyTable(); });
  if (wasActive) Open();
}

void TVizuZidiz::EmptyTable() {
  InternalEmptyTable();
}

void TVizuZidiz::RenameTable(const platform::AnsiString& newName) {
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalRenameTable - table is opened.");
  RunTableOperation(dbfProbe, "TVizuDataSet.InternalRenameTable", false,
                    [&](TVizuDataManager& table) { table.RenameTable(newName); });
  // The stored name changes only after the manager's rename has returned without throwing.
  FTableName = newName;
}

void TVizuZidiz::CopyTable(const platform::AnsiString& newTableName,
                           const platform::AnsiString& destination) {
  // The same table name in the same database, ignoring case, returns at once, before the open
  // check, so even an open dataset returns silently.
  if (platform::LowerCase(newTableName) == platform::LowerCase(FTableName) &&
      platform::LowerCase(destination) == platform::LowerCase(GetDBName()))
    return;
  if (Active())
    throw platform::Exception("Error in TVizuDataset.InternalCopyTable - table is opened.");
  RunTableOperation(
      dbfProbe, "TVizuDataSet.InternalCopyTable", false,
      [&](TVizuDataManager& table) { table.CopyTable(StripFileName(newTableName), destination); });
}

void TVizuZidiz::SaveTable() {
  if (!Active()) throw platform::Exception("TVizuDataset.InternalSaveTable - table is not opened.");
  if (!FInMemory)
    throw platform::Exception("TVizuDataset.InternalSaveTable - table is not in in-memory mode.");
  TVizuDatasetLock lock(*this);
  // The open dataset's own table object saves the data, without the busy check or a new manager.
  FTable->SaveTable();
}

void TVizuZidiz::AddIndex(const platform::AnsiString& name, const platform::AnsiString& fields,
                          TIndexOptions options, const platform::AnsiString& descFields,
                          const platform::AnsiString& caseInsFields) {
  const bool wasActive = Active();
  // A dataset that was closed is opened only for the call, and is closed on both the normal path
  // and the exception path.
  if (!wasActive) Open();
  try {
    InternalAddIndex(name, fields, options, descFields, caseInsFields);
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

void TVizuZidiz::DeleteIndex(const platform::AnsiString& name) {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    InternalDeleteIndex(name);
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

void TVizuZidiz::DeleteAllIndexes() {
  const bool wasActive = Active();
  if (!wasActive) Open();
  try {
    InternalDeleteAllIndexes();
  } catch (...) {
    if (!wasActive) Close();
    throw;
  }
  if (!wasActive) Close();
}

void TVizuZidiz::GetSupportedFieldTypes(std::vector<TSupportedFieldTypeRow>& list) {
  list.clear();
  for (const TSupportedFieldType& row : SUPPORTED_FIELD_TYPES)
    list.push_back({static_cast<uint8_t>(row.Code), row.Name});
}

void TVizuZidiz::GetTableNameList(platform::TStringList& list) {
  list.Clear();
  if (FDatabaseManager != nullptr) {
    FDatabaseManager->GetNonTempTablesList(list);
    return;
  }
  // When no database manager is set, the list is read inside a dbfProbe flag scope.
  TDBFlagScope bound(*this, dbfProbe);
  FDatabaseManager->GetNonTempTablesList(list);
}

void TVizuZidiz::DoOnNewRecord() {
  if (MasterLink().Active()) {
    const std::vector<TField*>& master = MasterLink().Fields();
    // Master field i goes to index field i, before the base handler runs, so the record already
    // holds the master's values when that handler runs.
    for (size_t i = 0; i < master.size(); ++i) SetIndexField(static_cast<int32_t>(i), master[i]);
  }
  TDataSet::DoOnNewRecord();
}

}  // namespace dbengine
