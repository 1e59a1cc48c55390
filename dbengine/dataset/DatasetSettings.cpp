// TVizuDataset: filter switching, temporary tables, progress events and the
// seams of the query layer and value searches, which this build does not
// support.

#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/EngineLocks.h"

namespace dbengine {

namespace {

[[noreturn]] void NotSupported(const char* operation) {
  throw platform::Exception(std::string("TVizuDataSet.") + operation + " - not supported.");
}

}  // namespace

void TVizuDataset::SetFiltered(bool value) {
  TVizuSessionLock lock(*GetDBSession());
  TDataSet::SetFiltered(value);
  if (!Active() || FTable == nullptr) return;
  if (value) PrepareFilterParser();
  CreateVisibleRecordsList();
  First();
}

void TVizuDataset::SetProjection(const std::vector<platform::AnsiString>& /*names*/,
                                 const std::vector<platform::AnsiString>& /*aliases*/,
                                 bool /*storeOnly*/) {
  NotSupported("SetProjection");
}

void TVizuDataset::SetDistinct(const platform::AnsiString& fields) {
  TVizuSessionLock lock(*GetDBSession());
  FDistinctFields = fields;
  FDistinctIndex = -1;
  if (Active()) Refresh();
}

void TVizuDataset::SetSQLTopRowCount(int32_t firstRow, int32_t rowLimit) {
  FSQLFirstRow = firstRow;
  FSQLRowLimit = rowLimit;
}

// ---- temporary tables ------------------------------------------------------------------

void TVizuDataset::InternalCreateTable() {
  NotSupported("InternalCreateTable");
}

void TVizuDataset::InternalDeleteTable() {
  NotSupported("InternalDeleteTable");
}

void TVizuDataset::InternalSaveTable() {
  NotSupported("InternalSaveTable");
}

void TVizuDataset::CreateTemporaryTable(int32_t cacheSetting) {
  TVizuSessionLock lock(*GetDBSession());
  Close();
  FRecordCacheSetting = cacheSetting;
  SetInMemory(true);
  FAutoIndexes = false;
  FDatabaseName.clear();
  // Creating a table replaces one of the same name: the name drawn must be
  // free in the memory store the table goes to.
  if (FDatabaseFileName.empty()) FDatabaseName = "MEMORY";
  FTableName = GetTemporaryName("@TABLE", [this](const std::string& name) {
    FTableName = name;
    return GetExists();
  });
  InternalCreateTable();
}

// ---- progress events ----------------------------------------------------------------

void TVizuDataset::DoOnProgress(double percent) {
  if (OnProgress) OnProgress(this, percent, FProgressProcess);
}

void TVizuDataset::DoOnBuildIndexesProgress(double percent, bool start, bool finish) {
  if (OnBuildIndexesProgress) OnBuildIndexesProgress(this, percent, start, finish);
}

}  // namespace dbengine
