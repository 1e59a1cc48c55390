#pragma once
// Key search over the indexes of a physical table, as datasets use it: the
// compare of two record images in an index's order, the compare of a key with
// the record at a position of the index's sorted array, and the searches that
// answer the first or last record equal to a key or the place where it would
// go. FindKey, ranges, the visible-record list, record-id positions and the
// filter's index path all stand on these.
//
// The order is the table's own (TVizuDataManager::CompareIndexKeys): nulls
// first in an ascending field and last in a descending one, record ids as
// unsigned numbers and always ascending, strings in the engine's collation.
// Only the sign is the other way round: here -1 means that the first image
// comes before the second.
//
// A key is a record image of the table's layout (a dataset's record buffer
// starts with one): the key fields hold the values at their offsets, the null
// bitmap marks null key values and the record-id slot holds a record-id key.
// A key of n fields (n below the index's field count) compares only the first
// n fields, so it matches every record that begins with it.
//
// Stale indexes: the searches and CompareInIndex bring the index up to date
// first (a current index costs nothing), so positions always refer to the
// array as it is sorted for the table's present records.
//
// Locks: every call holds the table's section for its run; callers hold
// their session (FCSect) as for any dataset operation. Records are compared
// in place in the record cache; a key must not itself be a record of the
// cache unless its page is pinned (fetching a probe may replace any page).

#include <cstdint>
#include <vector>

#include "dbengine/table/DataManager.h"

namespace dbengine {

// What a key compare asks beyond the index's own rules.
struct TKeySearchOptions {
  // Every string and wide-string field compares without regard to case.
  bool CaseInsensitive = false;
  // String and wide-string fields compare only as many characters as the
  // key (the first image) holds: a record whose value begins with the key's
  // value is equal. Only filter conditions ask for it.
  bool Partial = false;
};

// The key compare of one index, its index number and field count checked
// once, for the many compares of a search. The caller holds the table's
// section for the object's lifetime (the compare uses the table's scratch
// buffers and makes no cache call). Raises like CompareRecordBuffersWithIndex.
class TIndexKeyCompare {
 public:
  TIndexKeyCompare(TVizuDataManager& table, int32_t index, int32_t fieldCount,
                   const TKeySearchOptions& options = {});
  // -1, 0 or 1 as key comes before, together with or after record (the key
  // is the first image, as in CompareRecordBuffersWithIndex).
  int operator()(const uint8_t* key, const uint8_t* record) const {
    const int c = FTable.CompareIndexKeys(FIndex, record, key, FOptions);
    return c > 0 ? 1 : (c < 0 ? -1 : 0);
  }

 private:
  TVizuDataManager& FTable;
  int32_t FIndex;
  TKeyCompareOptions FOptions;
};

// -1, 0 or 1 as buffer1 comes before, together with or after buffer2 in the
// order of index `index`, over its first fieldCount fields (1 .. the index's
// field count). With options.Partial, buffer1 is the key.
// Raises platform::Exception for an index number or field count out of range.
int CompareRecordBuffersWithIndex(TVizuDataManager& table, const uint8_t* buffer1,
                                  const uint8_t* buffer2, int32_t index, int32_t fieldCount,
                                  const TKeySearchOptions& options = {});

// The compare of key (as buffer 1) with the physical record at `position` of
// the index's sorted array (as buffer 2). Raises for a position outside the
// array.
int CompareInIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t position,
                   int32_t fieldCount, const TKeySearchOptions& options = {});

// A position in the index's sorted array of N records, or -1:
//  - some record equals the key on its first fieldCount fields: the first of
//    them, or the last with findLast;
//  - none does: -1 with exact; otherwise the first record that sorts after
//    the key, 0 when the key sorts before every record and N - 1 (not N) when
//    it sorts after every record;
//  - an empty table: -1 in both modes.
int32_t FindInIndex(TVizuDataManager& table, const uint8_t* key, int32_t index, int32_t fieldCount,
                    bool findLast, bool exact, const TKeySearchOptions& options = {});

// FindInIndex over an index the caller knows to be current: it brought the
// index up to date itself and the table's index generation has not changed
// since (TVizuDataManager::IndexGeneration), so no build is asked for.
int32_t FindInCurrentIndex(TVizuDataManager& table, const uint8_t* key, int32_t index,
                           int32_t fieldCount, bool findLast, bool exact,
                           const TKeySearchOptions& options = {});

// What a search read of the record at the position it found, under the same
// hold of the table's section: its physical number, its image and the
// table's change counter then.
struct TFoundRecord {
  int32_t Record = -1;
  int32_t ChangeCounter = 0;
  std::vector<uint8_t> Image;
};

// FindInCurrentIndex that also fills *found when it finds a position
// (found->Record stays -1 otherwise).
int32_t FindInCurrentIndex(TVizuDataManager& table, const uint8_t* key, int32_t index,
                           int32_t fieldCount, bool findLast, bool exact,
                           const TKeySearchOptions& options, TFoundRecord& found);

// The plain bounds over the index's sorted array (N = record count): the
// first position whose record does not sort before the key, and the first
// whose record sorts after it; N when there is none. The records equal to the
// key are the positions [lower, upper).
int32_t IndexLowerBound(TVizuDataManager& table, const uint8_t* key, int32_t index,
                        int32_t fieldCount, const TKeySearchOptions& options = {});
int32_t IndexUpperBound(TVizuDataManager& table, const uint8_t* key, int32_t index,
                        int32_t fieldCount, const TKeySearchOptions& options = {});

// The searches over any sequence of `count` entries in key order, for lists
// that hold part of an index (a dataset's visible records). compare(p) is the
// compare of the key with the entry at p: < 0 when the key comes before it,
// 0 when equal, > 0 when after. Each costs about log2(count) compares.

// The first position p for which before(compare(p)) is false (the entries
// for which it holds lead the sequence); count when it holds everywhere.
// The answer, when below count, is always a probed position, and the entry
// before it (when there is one) too: *atAnswer and *beforeAnswer receive
// their compares, so that callers need not compare them again.
template <class Compare, class Before>
int32_t vzKeyPartitionPoint(int32_t count, Compare&& compare, Before before,
                            int* atAnswer = nullptr, int* beforeAnswer = nullptr) {
  int32_t first = 0;
  while (count > 0) {
    const int32_t half = count / 2;
    const int c = compare(first + half);
    if (before(c)) {
      first += half + 1;
      count -= half + 1;
      if (beforeAnswer != nullptr) *beforeAnswer = c;
    } else {
      count = half;
      if (atAnswer != nullptr) *atAnswer = c;
    }
  }
  return first;
}

// The first entry that does not sort before the key, and the first that
// sorts after it.
template <class Compare>
int32_t vzKeyLowerBound(int32_t count, Compare&& compare, int* atAnswer = nullptr) {
  return vzKeyPartitionPoint(
      count, compare, [](int c) { return c > 0; }, atAnswer);
}

template <class Compare>
int32_t vzKeyUpperBound(int32_t count, Compare&& compare, int* beforeAnswer = nullptr) {
  return vzKeyPartitionPoint(
      count, compare, [](int c) { return c >= 0; }, nullptr, beforeAnswer);
}

// FindInIndex's answer over such a sequence (see there), in one pass of
// about log2(count) compares.
template <class Compare>
int32_t vzFindKeyPosition(int32_t count, Compare&& compare, bool findLast, bool exact) {
  if (count <= 0) return -1;
  if (findLast) {
    int last = 1;
    const int32_t upper = vzKeyUpperBound(count, compare, &last);
    if (upper > 0 && last == 0) return upper - 1;
    if (exact) return -1;
    return upper < count ? upper : count - 1;
  }
  int at = 1;
  const int32_t lower = vzKeyLowerBound(count, compare, &at);
  if (lower < count && at == 0) return lower;
  if (exact) return -1;
  return lower < count ? lower : count - 1;
}

}  // namespace dbengine
