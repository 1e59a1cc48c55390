#pragma once
// Filter conditions evaluated on a physical table: the search source that a
// dataset binds its filter parsers (TSearchParser) to. It turns a condition's
// literal value into the field's stored form (PrepareValueBuffer) and answers
// which records meet one condition, over the whole table (GetMatchedRecords,
// GetMatchedRecordsArray) or for one record image (IsRecordMatches).
//
// Meaning of a condition "field operator value":
//  - values compare in the field's index order (IndexSearch.h): a null field
//    sorts before every value, so it meets <, <= and <> against a value and
//    fails =, >, >=; "is null" and "is not null" are = and <> against a null
//    value; "like" and "not like" never match a null field;
//  - foCaseInsensitive makes string compares ignore case; a condition's
//    partial flag (a quoted text, unless foNoPartialCompare) makes a string
//    value match every record value that begins with it.
//
// Whole-table evaluation takes an index of the table when one leads with the
// condition's field in ascending order and orders it under the same case rule
// as the request: one binary search and a copy of the run, no record read.
// Otherwise, and for "like", "not like" and partial text values (which an
// index's order cannot bound), every record is tested. Both paths give the
// same records.
//
// Value texts: integers and floating point numbers are read strictly (an
// optional sign, digits, for floats one "." and an exponent; nothing else, and
// an integer must fit its field); dates and times in the dataset layer's
// fixed forms (FormatSettings.h: "yyyy-mm-dd", "hh:nn[:ss[.zzz]]" and both
// joined by a blank), never in a locale's form; booleans "true" (any case) or
// anything else for false.
// Failures raise platform::EConvertError naming the text.
//
// Record images here are of the table's record layout; a dataset's record
// buffer starts with one. Prepared values are such images.
//
// Locks: the caller holds its session (FCSect); whole-table calls take the
// table's section for their run. One object serves one dataset; not
// thread-safe.

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/FilterParser.h"

namespace dbengine {

// What GetMatchedRecordsArray returns.
enum TvzGMRMode : uint8_t {
  vzgmrReturnArray = 0,          // the matching record numbers
  vzgmrReturnCountOnly = 1,      // their number (the array is sized, not filled)
  vzgmrReturnOneRecordOnly = 2,  // at most one record
};

class TVizuFilterConditions : public ISearchSource {
 public:
  // table must outlive this object and stay open while it is used.
  explicit TVizuFilterConditions(TVizuDataManager& table);

  TVizuDataManager& Table() const { return FTable; }

  // ---- ISearchSource ----
  // The physical field number (-1 for the record id); raises for an unknown name.
  int32_t InternalGetFieldNo(const std::string& name) override;
  // A record image holding the value text in the field's stored form (the
  // record-id slot for field -1) with the null bitmap all set for "is null",
  // "is not null" and = or <> with an empty text, all clear otherwise.
  // Raises for "like" on a field that is not a string or wide string, for a
  // field type that takes no value text, and for a text that does not suit
  // the field.
  std::vector<uint8_t> PrepareValueBuffer(int32_t fieldNo, TSearchOperator op,
                                          const std::string& text) override;
  int32_t RecordCount() override;
  // Sets the flag of every physical record that meets the condition; bits
  // are cleared and sized to the record count by the caller.
  void GetMatchedRecords(const TSearchOperation& condition, TFilterOptions options,
                         TBitsArray& bits) override;
  // Whether the record image meets the condition.
  bool IsRecordMatches(const TSearchOperation& condition, TFilterOptions options,
                       const void* recordBuffer) override;

  // The physical record numbers that meet the condition (in index order on
  // the index path, physical order otherwise) and their number. With
  // vzgmrReturnCountOnly records gets count entries of no meaning; with
  // vzgmrReturnOneRecordOnly at most the first match.
  void GetMatchedRecordsArray(const TSearchOperation& condition, TFilterOptions options,
                              TvzGMRMode mode, std::vector<int32_t>& records, int32_t& count);

  // The index whole-table evaluation of the condition would search, or -1 when
  // it tests every record.
  int32_t ConditionIndex(const TSearchOperation& condition, TFilterOptions options) const;

 private:
  void ScanRecords(const TSearchOperation& condition, TFilterOptions options, TvzGMRMode mode,
                   std::vector<int32_t>& records, int32_t& count);
  void SearchIndex(int32_t index, const TSearchOperation& condition, TFilterOptions options,
                   TvzGMRMode mode, std::vector<int32_t>& records, int32_t& count);
  bool MatchesPattern(const TSearchOperation& condition, TFilterOptions options,
                      const uint8_t* record) const;

  TVizuDataManager& FTable;
};

}  // namespace dbengine
