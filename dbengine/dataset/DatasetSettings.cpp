// TVizuDataset: filter switching and the seams of the query layer,
// master/detail and value searches, which this build does not support.

#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"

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
  if (!fields.empty()) NotSupported("SetDistinct");
  FDistinctFields.clear();
}

void TVizuDataset::SetSQLTopRowCount(int32_t firstRow, int32_t rowLimit) {
  FSQLFirstRow = firstRow;
  FSQLRowLimit = rowLimit;
}

bool TVizuDataset::FindRecord(bool /*restart*/, bool /*goForward*/) {
  NotSupported("FindRecord");
}

}  // namespace dbengine
