// Index definitions, builds, checks and the update policy (operations of
// TVizuDataManager).
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {
[[noreturn]] void NotYet(const char* what) {
  throw platform::Exception(std::string("TVizuDataManager.") + what + " - not yet available.");
}
}  // namespace

TVizuDataManager::TTableIndex& TVizuDataManager::Index(int32_t i) {
  return *FIndexes.at(static_cast<size_t>(i));
}
const TVizuDataManager::TTableIndex& TVizuDataManager::Index(int32_t i) const {
  return *FIndexes.at(static_cast<size_t>(i));
}
const IndexHeaderType& TVizuDataManager::IndexHeader(int32_t i) const {
  return Index(i).Header;
}
TvzIntArray& TVizuDataManager::IndexArray(int32_t i) {
  return Index(i).Array;
}
bool TVizuDataManager::IndexUpToDate(int32_t i) const {
  return Index(i).UpToDate;
}
void TVizuDataManager::SetIndexUpToDate(int32_t i, bool value) {
  Index(i).UpToDate = value;
}
int32_t TVizuDataManager::GetIndexNo(const platform::AnsiString&) const {
  return -1;
}
int TVizuDataManager::CompareIndexKeys(int32_t, const uint8_t*, const uint8_t*,
                                       const TKeyCompareOptions&) {
  NotYet("CompareIndexKeys");
}
void TVizuDataManager::AddIndex(const platform::AnsiString&, const platform::AnsiString&,
                                TIndexOptions, const platform::AnsiString&,
                                const platform::AnsiString&, bool) {
  NotYet("AddIndex");
}
void TVizuDataManager::InternalAddIndex(const platform::AnsiString&,
                                        const std::vector<platform::AnsiString>&,
                                        const std::vector<platform::AnsiString>&,
                                        const std::vector<platform::AnsiString>&, TIndexOptions,
                                        bool, bool) {
  NotYet("InternalAddIndex");
}
platform::AnsiString TVizuDataManager::CreateTemporaryIndex(const platform::AnsiString&,
                                                            const platform::AnsiString&,
                                                            const platform::AnsiString&) {
  NotYet("CreateTemporaryIndex");
}
int32_t TVizuDataManager::DeleteIndex(const platform::AnsiString&, bool) {
  NotYet("DeleteIndex");
}
void TVizuDataManager::DeleteAllIndexes() {
  NotYet("DeleteAllIndexes");
}
void TVizuDataManager::CreateAutoIndexes(bool) {
  NotYet("CreateAutoIndexes");
}
void TVizuDataManager::BuildIndex(int32_t) {
  NotYet("BuildIndex");
}
void TVizuDataManager::BuildAllIndexes() {
  NotYet("BuildAllIndexes");
}
void TVizuDataManager::UpdateAllIndexes() {}
int32_t TVizuDataManager::CheckIndex(int32_t) {
  NotYet("CheckIndex");
}
void TVizuDataManager::CheckAllIndexes() {
  NotYet("CheckAllIndexes");
}
bool TVizuDataManager::IsUpdateIndexesNowRecommended() {
  return true;
}
void TVizuDataManager::LoadIndexesFromDisk() {}
void TVizuDataManager::SaveIndexesToDisk() {}
void TVizuDataManager::FlushIndexesToDisk() {}
int32_t TVizuDataManager::vzAddRecord(const uint8_t*, int32_t) {
  NotYet("vzAddRecord");
}
int32_t TVizuDataManager::vzUpdateRecord(const uint8_t*, int32_t, int32_t) {
  NotYet("vzUpdateRecord");
}
int32_t TVizuDataManager::vzDeleteRecord(int32_t, int32_t) {
  NotYet("vzDeleteRecord");
}
int32_t TVizuDataManager::vzFindIndexValue(int32_t, int32_t, int32_t) {
  NotYet("vzFindIndexValue");
}
int32_t TVizuDataManager::FindIndexValueForDelete(const int32_t*, int32_t, int32_t, bool) const {
  NotYet("FindIndexValueForDelete");
}

}  // namespace dbengine
