/*
 * Locates and compares keys in a table's indexes for the dataset layer. Each search entry checks
 * the index number and key field count and holds the table's section for the whole call. It builds
 * the index unless the caller wants the array as it stands, and wraps the key in a TIndexKeyProbe
 * that compares the record at a position with the key. The entries differ only in the callback run
 * over the index's count and that probe, and errors raise platform::Exception naming the
 * operation.
 */
#include "dbengine/dataset/IndexSearch.h"

#include <cstring>
#include <string>

#include "dbengine/table/IndexProbe.h"

namespace dbengine {
namespace {

void CheckIndexNo(TVizuDataManager& table, int32_t index, const char* operation) {
  // Valid numbers run from 0 to IndexCount()-1; any other number raises with the number in the
  // message.
  if (index < 0 || index >= table.IndexCount()) {
    throw platform::Exception(std::string("Error in TVizuDataSet.") + operation +
                              " - index number \"" + std::to_string(index) + "\" not found!");
  }
}

void CheckFieldCount(TVizuDataManager& table, int32_t index, int32_t fieldCount,
                     const char* operation) {
  // A key may cover one field up to the index's own field count, so 0, or 3 on a two-field index,
  // raises.
  if (fieldCount < 1 || fieldCount > table.IndexHeader(index).FieldCount()) {
    throw platform::Exception(std::string("Error in TVizuDataSet.") + operation +
                              " - invalid key field count " + std::to_string(fieldCount) + ".");
  }
}

// Runs search(compare) over the index's current array, with compare(p) the
// compare of the key with the record at position p, read in place.
template <class Search>
int32_t SearchIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t fieldCount,
                    const TKeySearchOptions& options, const char* operation, Search&& search,
                    bool build = true) {
  // The section is taken before the checks, so the index count, header and array stay the same for
  // the whole call.
  TEngineGuard guard(table.Section());
  CheckIndexNo(table, index, operation);
  CheckFieldCount(table, index, fieldCount, operation);
  // The FindInCurrentIndex forms pass false and search the array as it stands, with no build
  // first.
  if (build) table.BuildIndex(index);
  TKeyCompareOptions compareOptions;
  compareOptions.CaseInsensitive = options.CaseInsensitive;
  compareOptions.Partial = options.Partial;
  compareOptions.KeyFieldCount = fieldCount;
  // The key is never a cached record: the probe's record needs no pin, as
  // the compare makes no cache call. The probe answers CompareIndexKeys of
  // the record and the key, the sign the searches take.
  const TIndexKeyProbe probe(table, index, key, compareOptions);
  // The callback gets the array's current entry count and the probe, and its return is the call's
  // result.
  return search(table.IndexArray(index).Count(), probe);
}

}  // namespace

TIndexKeyCompare::TIndexKeyCompare(TVizuDataManager& table, int32_t index, int32_t fieldCount,
                                   const TKeySearchOptions& options)
    : FTable(table), FIndex(index) {
  // The checks run once here, and the compare options are fixed from then on.
  CheckIndexNo(table, index, "CompareRecordBuffersWithIndex");
  CheckFieldCount(table, index, fieldCount, "CompareRecordBuffersWithIndex");
  FOptions.CaseInsensitive = options.CaseInsensitive;
  FOptions.Partial = options.Partial;
  FOptions.KeyFieldCount = fieldCount;
}

int CompareRecordBuffersWithIndex(TVizuDataManager& table, const uint8_t* buffer1,
                                  const uint8_t* buffer2, int32_t index, int32_t fieldCount,
                                  const TKeySearchOptions& options) {
  // Holds the section across both the construction and the single compare.
  TEngineGuard guard(table.Section());
  return TIndexKeyCompare(table, index, fieldCount, options)(buffer1, buffer2);
}

int CompareInIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t position,
                   int32_t fieldCount, const TKeySearchOptions& options) {
  return SearchIndex(
      table, key, index, fieldCount, options, "CompareInIndex",
      [position](int32_t count, auto&& compare) {
        // The position is checked inside the search, under the section and after the build,
        // against the count the array has at that moment.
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

int32_t FindInCurrentIndex(TVizuDataManager& table, const uint8_t* key, int32_t index,
                           int32_t fieldCount, bool findLast, bool exact,
                           const TKeySearchOptions& options) {
  return SearchIndex(
      table, key, index, fieldCount, options, "FindInIndex",
      [=](int32_t count, auto&& compare) {
        return vzFindKeyPosition(count, compare, findLast, exact);
      },
      false);
}

int32_t FindInCurrentIndex(TVizuDataManager& table, const uint8_t* key, int32_t index,
                           int32_t fieldCount, bool findLast, bool exact,
                           const TKeySearchOptions& options, TFoundRecord& found) {
  // Set before the search, so Record stays -1 when no entry is found or a check raises.
  found.Record = -1;
  return SearchIndex(
      table, key, index, fieldCount, options, "FindInIndex",
      [&](int32_t count, auto&& compare) {
        const int32_t p = vzFindKeyPosition(count, compare, findLast, exact);
        if (p >= 0) {
          // The search brought the entries around p, and often the record,
          // into the processor's cache: read them now, in the same hold of
          // the section, instead of looking them up again for the fetch.
          found.Record = table.IndexArray(index)[p];
          const auto size = static_cast<size_t>(table.Geometry().RecordSize);
          found.Image.resize(size);
          std::memcpy(found.Image.data(), table.RecordCache()->GetRecordDataPtr(found.Record),
                      size);
          // The change counter is read in the same hold as the image, so both describe the same
          // state of the table.
          found.ChangeCounter = table.Header().ChangeCounter;
        }
        return p;
      },
      false);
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
