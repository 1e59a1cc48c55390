#include "dbengine/dataset/IndexSearch.h"

#include <string>

namespace dbengine {
namespace {

void CheckIndexNo(TVizuDataManager& table, int32_t index, const char* operation) {
  if (index < 0 || index >= table.IndexCount()) {
    throw platform::Exception(std::string("Error in TVizuDataSet.") + operation +
                              " - index number \"" + std::to_string(index) + "\" not found!");
  }
}

void CheckFieldCount(TVizuDataManager& table, int32_t index, int32_t fieldCount,
                     const char* operation) {
  if (fieldCount < 1 || fieldCount > table.IndexHeader(index).FieldCount()) {
    throw platform::Exception(std::string("Error in TVizuDataSet.") + operation +
                              " - invalid key field count " + std::to_string(fieldCount) + ".");
  }
}

TKeyCompareOptions CompareOptions(const TKeySearchOptions& options, int32_t fieldCount) {
  TKeyCompareOptions result;
  result.CaseInsensitive = options.CaseInsensitive;
  result.Partial = options.Partial;
  result.KeyFieldCount = fieldCount;
  return result;
}

// The table's compare answers +1 when its first image belongs first and takes
// the partial length from its second image; with the images swapped both fit
// the dataset's convention (key first, -1 when it comes first).
int KeyCompare(TVizuDataManager& table, const uint8_t* key, const uint8_t* record, int32_t index,
               const TKeyCompareOptions& options) {
  const int c = table.CompareIndexKeys(index, record, key, options);
  return c > 0 ? 1 : (c < 0 ? -1 : 0);
}

// Runs search(compare) over the index's current array, with compare(p) the
// compare of the key with the record at position p, pinned while it is read.
template <class Search>
int32_t SearchIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t fieldCount,
                    const TKeySearchOptions& options, const char* operation, Search&& search) {
  TEngineGuard guard(table.Section());
  CheckIndexNo(table, index, operation);
  CheckFieldCount(table, index, fieldCount, operation);
  table.BuildIndex(index);
  const TvzIntArray& positions = table.IndexArray(index);
  TvzRecordsArray& cache = *table.RecordCache();
  const TKeyCompareOptions compareOptions = CompareOptions(options, fieldCount);
  return search(positions.Count(), [&](int32_t p) {
    TRecordPin pin(cache, positions[p]);
    return KeyCompare(table, key, pin.Data(), index, compareOptions);
  });
}

}  // namespace

int CompareRecordBuffersWithIndex(TVizuDataManager& table, const uint8_t* buffer1,
                                  const uint8_t* buffer2, int32_t index, int32_t fieldCount,
                                  const TKeySearchOptions& options) {
  TEngineGuard guard(table.Section());
  CheckIndexNo(table, index, "CompareRecordBuffersWithIndex");
  CheckFieldCount(table, index, fieldCount, "CompareRecordBuffersWithIndex");
  return KeyCompare(table, buffer1, buffer2, index, CompareOptions(options, fieldCount));
}

int CompareInIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t position,
                   int32_t fieldCount, const TKeySearchOptions& options) {
  return SearchIndex(
      table, key, index, fieldCount, options, "CompareInIndex",
      [position](int32_t count, auto&& compare) {
        if (position < 0 || position >= count) {
          throw platform::Exception("Error in TVizuDataSet.CompareInIndex - position " +
                                    std::to_string(position) +
                                    " out of range, count = " + std::to_string(count) + ".");
        }
        return compare(position);
      });
}

int32_t FindInIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t fieldCount,
                    bool findLast, bool exact, const TKeySearchOptions& options) {
  return SearchIndex(table, key, index, fieldCount, options, "FindInIndex",
                     [=](int32_t count, auto&& compare) {
                       return vzFindKeyPosition(count, compare, findLast, exact);
                     });
}

int32_t IndexLowerBound(TVizuDataManager& table, const uint8_t* key, int32_t index,
                        int32_t fieldCount, const TKeySearchOptions& options) {
  return SearchIndex(table, key, index, fieldCount, options, "IndexLowerBound",
                     [](int32_t count, auto&& compare) { return vzKeyLowerBound(count, compare); });
}

int32_t IndexUpperBound(TVizuDataManager& table, const uint8_t* key, int32_t index,
                        int32_t fieldCount, const TKeySearchOptions& options) {
  return SearchIndex(table, key, index, fieldCount, options, "IndexUpperBound",
                     [](int32_t count, auto&& compare) { return vzKeyUpperBound(count, compare); });
}

}  // namespace dbengine
