#include "dbengine/dataset/FilterConditions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "dbengine/dataset/FormatSettings.h"
#include "dbengine/table/StrCompare.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace dbengine {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An optional sign and at least one digit, nothing else; the value must lie
// in [low, high].
int64_t ParseInteger(const std::string& text, int64_t low, int64_t high) {
  const auto invalid = [&text]() -> int64_t {
    throw platform::EConvertError("'" + text + "' is not a valid integer value");
  };
  std::string_view digits(text);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return invalid();
  for (char c : digits)
    if (!IsDigit(c)) return invalid();
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return invalid();
  // The magnitude of the lowest int64 is one above the highest.
  constexpr uint64_t kMaxMagnitude = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return invalid();
  const int64_t value =
      negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  if (value < low || value > high) return invalid();
  return value;
}

// An optional sign, digits with at most one ".", at least one digit, and an
// optional exponent ("e" or "E", a sign, digits); a finite result.
double ParseFloat(const std::string& text) {
  const auto invalid = [&text]() -> double {
    throw platform::EConvertError("'" + text + "' is not a valid floating point value");
  };
  std::string_view number(text);
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  size_t i = 0;
  size_t mantissaDigits = 0;
  while (i < number.size() && IsDigit(number[i])) ++i, ++mantissaDigits;
  if (i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && IsDigit(number[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return invalid();
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    const size_t exponentStart = i;
    while (i < number.size() && IsDigit(number[i])) ++i;
    if (i == exponentStart) return invalid();
  }
  if (i != number.size()) return invalid();
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
    return invalid();
  return negative ? -value : value;
}

// The stored form of a date-time read from text. The process's date-times
// are linear (the time of day counts forward from the day's start, also
// before 30 December 1899), while DateTimeToNative reads a negative value's
// fraction as counting the other way; the value is handed over in that form.
void StoreDateTime(uint8_t type, const std::string& text, uint8_t* slot) {
  const platform::TDateTime value = StrToDateTime(text);
  const double day = std::floor(value);
  const double time = value - day;
  DateTimeToNative(type, day < 0 ? day - time : value, slot);
}

// Copies at most maxBytes of an ANSI text without splitting a two-byte character.
size_t AnsiCutLength(const std::string& text, size_t maxBytes) {
  size_t n = 0;
  while (n < text.size()) {
    const size_t step =
        platform::IsLeadByte(static_cast<unsigned char>(text[n])) && n + 1 < text.size() ? 2 : 1;
    if (n + step > maxBytes) break;
    n += step;
  }
  return n;
}

bool IsTextType(uint8_t type) {
  return type == ftString || type == ftWideString;
}

// soIsNull and soIsNotNull compare as = and <> against their null value.
TSearchOperator CompareOperator(TSearchOperator op) {
  if (op == TSearchOperator::soIsNull) return TSearchOperator::soEQ;
  if (op == TSearchOperator::soIsNotNull) return TSearchOperator::soNEQ;
  return op;
}

bool IsLike(TSearchOperator op) {
  return op == TSearchOperator::soLike || op == TSearchOperator::soNotLike;
}

// Whether the order of a record's value against the condition's (+1 when the
// record's sorts first, as CompareFieldKeys answers) satisfies the operator.
bool Satisfies(TSearchOperator op, int order) {
  switch (op) {
    case TSearchOperator::soEQ:
      return order == 0;
    case TSearchOperator::soNEQ:
      return order != 0;
    case TSearchOperator::soLTE:
      return order >= 0;
    case TSearchOperator::soGTE:
      return order <= 0;
    case TSearchOperator::soLT:
      return order > 0;
    default:  // soGT
      return order < 0;
  }
}

// Calls visit(r, record) for the records 0 .. n-1 in order until it answers
// false. A cache page holds consecutive records one after the other, so each
// page is fetched once and its records are walked by address: fetching every
// record costs a page lookup and a division of its own, about as much as the
// compare of a number. A page whose records are not laid out so (the two ends
// fetched do not agree) is walked record by record. visit must not call the
// cache: the page's pointer lives only until the next cache call.
template <class Visit>
void ForEachRecord(TvzRecordsArray& cache, int32_t n, size_t recordSize, Visit visit) {
  const int64_t perPage = std::max(cache.RecordsPerPage(), 1);
  for (int32_t r = 0; r < n;) {
    const auto end = static_cast<int32_t>(std::min<int64_t>(n, (r / perPage + 1) * perPage));
    if (end - r > 1) {
      // The same page for both ends: fetching the second leaves the first in place.
      const auto last = reinterpret_cast<uintptr_t>(cache.GetRecordDataPtr(end - 1));
      const uint8_t* record = cache.GetRecordDataPtr(r);
      if (reinterpret_cast<uintptr_t>(record) + static_cast<size_t>(end - 1 - r) * recordSize ==
          last) {
        for (; r < end; ++r, record += recordSize)
          if (!visit(r, record)) return;
        continue;
      }
    }
    for (; r < end; ++r)
      if (!visit(r, cache.GetRecordDataPtr(r))) return;
  }
}

// Satisfies(op, order) for each order as a bit: bit order + 1.
unsigned SatisfiedOrders(TSearchOperator op) {
  unsigned mask = 0;
  for (int order = -1; order <= 1; ++order)
    if (Satisfies(op, order)) mask |= 1u << (order + 1);
  return mask;
}

// A scan over a field compared as a number: each record's value is read in
// place and compared as its type, in the order CompareFieldKeys gives (a null
// sorts before every value), without compiling the field's key part and
// walking the generic comparator for every record.
template <class T, class Load>
void ScanNumbers(TvzRecordsArray& cache, int32_t n, const TRecordGeometry& geometry,
                 int32_t fieldNo, TSearchOperator op, const uint8_t* value, Load load,
                 TvzGMRMode mode, std::vector<int32_t>& found, int32_t& matched) {
  const auto offset = static_cast<size_t>(geometry.FieldOffsets[static_cast<size_t>(fieldNo)]);
  const auto nullByte = static_cast<size_t>(geometry.BitmapOffset + fieldNo / 8);
  const auto nullMask = static_cast<uint8_t>(1u << (fieldNo % 8));
  const bool valueNull = (value[nullByte] & nullMask) != 0;
  const T wanted = load(value + offset);
  const unsigned satisfied = SatisfiedOrders(op);
  ForEachRecord(cache, n, static_cast<size_t>(geometry.RecordSize),
                [&](int32_t r, const uint8_t* record) {
                  const bool recordNull = (record[nullByte] & nullMask) != 0;
                  int order;
                  if (recordNull || valueNull) {
                    order = recordNull && valueNull ? 0 : (recordNull ? 1 : -1);
                  } else {
                    const T x = load(record + offset);
                    order = (x < wanted) - (wanted < x);
                  }
                  if (!((satisfied >> (order + 1)) & 1u)) return true;
                  ++matched;
                  if (mode != vzgmrReturnCountOnly) found.push_back(r);
                  return mode != vzgmrReturnOneRecordOnly;
                });
}

template <class T>
T LoadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::u16string WideFieldText(const uint8_t* field, int32_t width) {
  std::u16string text;
  for (int32_t i = 0; i + 1 < width; i += 2) {
    char16_t unit;
    std::memcpy(&unit, field + i, 2);
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::string_view AnsiFieldText(const uint8_t* field, int32_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  return std::string_view(text, strnlen(text, static_cast<size_t>(width)));
}

}  // namespace

TVizuFilterConditions::TVizuFilterConditions(TVizuDataManager& table) : FTable(table) {}

int32_t TVizuFilterConditions::InternalGetFieldNo(const std::string& name) {
  return FTable.InternalGetFieldNo(name, true);
}

int32_t TVizuFilterConditions::RecordCount() {
  return FTable.Header().RecordCount;
}

std::vector<uint8_t> TVizuFilterConditions::PrepareValueBuffer(int32_t fieldNo, TSearchOperator op,
                                                               const std::string& text) {
  const TRecordGeometry& geometry = FTable.Geometry();
  const auto& fields = FTable.FieldHeaders();
  if (fieldNo < -1 || fieldNo >= static_cast<int32_t>(fields.size()))
    Fail("Error in TVizuDataSet.PrepareValueBuffer - invalid field number " +
         std::to_string(fieldNo) + ".");
  std::vector<uint8_t> buffer(static_cast<size_t>(geometry.RecordSize), 0);
  if (fieldNo >= 0 && IsLike(op) && !IsTextType(fields[static_cast<size_t>(fieldNo)].Type))
    Fail(
        "Error in TVizuDataSet.PrepareValueBuffer - 'like / not like' operation call with not "
        "string field!");
  if (fieldNo == -1 && !text.empty()) {
    const auto id = static_cast<int32_t>(ParseInteger(text, std::numeric_limits<int32_t>::min(),
                                                      std::numeric_limits<int32_t>::max()));
    std::memcpy(buffer.data() + geometry.IdOffset, &id, 4);
  }
  const bool nullValue =
      op == TSearchOperator::soIsNull || op == TSearchOperator::soIsNotNull ||
      ((op == TSearchOperator::soEQ || op == TSearchOperator::soNEQ) && text.empty());
  std::memset(buffer.data() + geometry.BitmapOffset, nullValue ? 0xFF : 0,
              static_cast<size_t>(geometry.BitmapSize));
  if (fieldNo < 0 || text.empty()) return buffer;

  const TFieldHeader& field = fields[static_cast<size_t>(fieldNo)];
  if (IsLike(op)) {
    // A pattern may be longer than the values it matches ("%abc%" on a field
    // of two characters); cut to the field it would mean something else, so
    // the whole pattern follows the image.
    if (field.Type == ftWideString) {
      for (char16_t unit : platform::AnsiToWide(text)) {
        buffer.push_back(static_cast<uint8_t>(unit & 0xFF));
        buffer.push_back(static_cast<uint8_t>(unit >> 8));
      }
      buffer.insert(buffer.end(), 2, 0);
    } else {
      buffer.insert(buffer.end(), text.begin(), text.end());
      buffer.push_back(0);
    }
  }
  uint8_t* slot = buffer.data() + geometry.FieldOffsets[static_cast<size_t>(fieldNo)];
  switch (field.Type) {
    case ftString: {
      const size_t n = AnsiCutLength(text, static_cast<size_t>(std::max(field.Width - 1, 0)));
      std::memcpy(slot, text.data(), n);  // the terminator is already there
      break;
    }
    case ftWideString: {
      std::u16string wide = platform::AnsiToWide(text);
      size_t n = std::min(wide.size(), static_cast<size_t>(std::max(field.Width - 2, 0) / 2));
      // A surrogate pair stays whole.
      if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
      for (size_t i = 0; i < n; ++i) std::memcpy(slot + 2 * i, &wide[i], 2);
      break;
    }
    case ftSmallint: {
      const auto v = static_cast<int16_t>(ParseInteger(text, INT16_MIN, INT16_MAX));
      std::memcpy(slot, &v, 2);
      break;
    }
    case ftInteger: {
      const auto v = static_cast<int32_t>(ParseInteger(text, INT32_MIN, INT32_MAX));
      std::memcpy(slot, &v, 4);
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(ParseInteger(text, 0, UINT16_MAX));
      std::memcpy(slot, &v, 2);
      break;
    }
    case ftLargeint: {
      const int64_t v = ParseInteger(text, INT64_MIN, INT64_MAX);
      std::memcpy(slot, &v, 8);
      break;
    }
    case ftBoolean:
      slot[0] = platform::SameText(text, "true") ? 1 : 0;
      break;
    case ftFloat:
    case ftCurrency: {
      const double v = ParseFloat(text);
      std::memcpy(slot, &v, 8);
      break;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
      StoreDateTime(field.Type, text, slot);
      break;
    default:
      Fail("Error in TVizuDataSet.PrepareValueBuffer - unsupported field type!");
  }
  return buffer;
}

bool TVizuFilterConditions::MatchesPattern(const TSearchOperation& condition,
                                           TFilterOptions options, const uint8_t* record) const {
  const TRecordGeometry& geometry = FTable.Geometry();
  const int32_t fieldNo = condition.FieldNo;
  if (fieldNo < 0 || fieldNo >= static_cast<int32_t>(FTable.FieldHeaders().size()))
    Fail("TVizuDataSet.IsRecordMatches - 'like / not like' needs a string field.");
  const uint8_t nullBits = record[geometry.BitmapOffset + fieldNo / 8];
  if (nullBits & (1u << (fieldNo % 8))) return false;
  const TFieldHeader& field = FTable.FieldHeaders()[static_cast<size_t>(fieldNo)];
  const int32_t offset = geometry.FieldOffsets[static_cast<size_t>(fieldNo)];
  // The whole pattern follows the image when it was prepared for "like";
  // otherwise the value in the field's slot is the pattern.
  const std::vector<uint8_t>& value = condition.PreparedValue;
  const auto recordSize = static_cast<size_t>(geometry.RecordSize);
  const bool whole = value.size() > recordSize;
  if (!whole && value.size() < static_cast<size_t>(offset + field.Width))
    Fail("TVizuDataSet.IsRecordMatches - the condition's value is not prepared.");
  const uint8_t* pattern = whole ? value.data() + recordSize : value.data() + offset;
  const auto patternWidth =
      static_cast<int32_t>(whole ? value.size() - recordSize : static_cast<size_t>(field.Width));
  const bool ignoreCase = (options & foCaseInsensitive) != 0;
  bool matches;
  if (field.Type == ftWideString) {
    matches = IsWideStrMatchPattern(WideFieldText(record + offset, field.Width),
                                    WideFieldText(pattern, patternWidth), ignoreCase);
  } else {
    matches = IsAnsiStrMatchPattern(AnsiFieldText(record + offset, field.Width),
                                    AnsiFieldText(pattern, patternWidth), ignoreCase);
  }
  return condition.Operator == TSearchOperator::soLike ? matches : !matches;
}

bool TVizuFilterConditions::IsRecordMatches(const TSearchOperation& condition,
                                            TFilterOptions options, const void* recordBuffer) {
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  if (condition.FieldNo < -1 ||
      condition.FieldNo >= static_cast<int32_t>(FTable.FieldHeaders().size()))
    Fail("TVizuDataSet.IsRecordMatches - invalid field number " +
         std::to_string(condition.FieldNo) + ".");
  if (IsLike(condition.Operator)) return MatchesPattern(condition, options, record);
  const TSearchOperator op = CompareOperator(condition.Operator);
  if (op > TSearchOperator::soGT)
    Fail(
        "TVizuDataSet.IsRecordMatches - Unsupported search operation in "
        "TVizuDataSet.IsRecordMatches");
  if (condition.PreparedValue.size() < static_cast<size_t>(FTable.Geometry().RecordSize))
    Fail("TVizuDataSet.IsRecordMatches - the condition's value is not prepared.");
  TKeyCompareOptions compare;
  compare.CaseInsensitive = (options & foCaseInsensitive) != 0;
  compare.Partial = condition.Partial != 0;
  // +1 when the record's value sorts before the condition's (the value is
  // the key, so a partial compare takes its length).
  const int order =
      FTable.CompareFieldKeys(condition.FieldNo, record, condition.PreparedValue.data(), compare);
  return Satisfies(op, order);
}

void TVizuFilterConditions::GetMatchedRecords(const TSearchOperation& condition,
                                              TFilterOptions options, TBitsArray& bits) {
  if (RecordCount() <= 0) return;
  std::vector<int32_t> records;
  int32_t count = 0;
  GetMatchedRecordsArray(condition, options, vzgmrReturnArray, records, count);
  for (int32_t i = 0; i < count; ++i) bits.SetBit(records[static_cast<size_t>(i)], true);
}

void TVizuFilterConditions::GetMatchedRecordsArray(const TSearchOperation& condition,
                                                   TFilterOptions options, TvzGMRMode mode,
                                                   std::vector<int32_t>& records, int32_t& count) {
  TEngineGuard guard(FTable.Section());
  const int32_t index = ConditionIndex(condition, options);
  if (index < 0) {
    ScanRecords(condition, options, mode, records, count);
  } else {
    SearchIndex(index, condition, options, mode, records, count);
  }
}

int32_t TVizuFilterConditions::ConditionIndex(const TSearchOperation& condition,
                                              TFilterOptions options) const {
  // "like" has no order an index could bound.
  if (IsLike(condition.Operator)) return -1;
  const uint8_t type = FTable.InternalGetFieldType(condition.FieldNo);
  const bool text = IsTextType(type);
  // Records that begin with a text do not form one run of a collation's
  // order ("ab" < "aB" < "abc" when case counts), so a partial text value is
  // tested record by record.
  if (text && condition.Partial) return -1;
  const bool caseInsensitive = (options & foCaseInsensitive) != 0;
  for (int32_t i = 0; i < FTable.IndexCount(); ++i) {
    const IndexHeaderType& header = FTable.IndexHeader(i);
    if (header.FieldCount() < 1 || header.FieldNumbers[0] != condition.FieldNo) continue;
    // No descending field anywhere in the index (the record id always ascends).
    bool descending = false;
    for (int32_t k = 0; k < header.FieldCount(); ++k)
      if (header.FieldNumbers[static_cast<size_t>(k)] != kRecordIdFieldNo &&
          (header.DescendingAll || !header.Ascending(k)))
        descending = true;
    if (descending) continue;
    // The array must be ordered under the case rule the request compares
    // with, or the search would run over an order it does not share.
    if (text && (header.CaseInsensitiveAll || header.CaseInsensitive(0)) != caseInsensitive)
      continue;
    return i;
  }
  return -1;
}

void TVizuFilterConditions::ScanRecords(const TSearchOperation& condition, TFilterOptions options,
                                        TvzGMRMode mode, std::vector<int32_t>& records,
                                        int32_t& count) {
  TvzRecordsArray& cache = *FTable.RecordCache();
  const int32_t n = RecordCount();
  std::vector<int32_t> found;
  int32_t matched = 0;
  const TRecordGeometry& geometry = FTable.Geometry();
  const TSearchOperator op = CompareOperator(condition.Operator);
  const int32_t f = condition.FieldNo;
  // Fields compared as numbers are read in place; every other condition (and
  // one IsRecordMatches would refuse) takes the general path below.
  const bool inPlace = !IsLike(condition.Operator) && op <= TSearchOperator::soGT && f >= 0 &&
                       f < static_cast<int32_t>(FTable.FieldHeaders().size()) &&
                       condition.PreparedValue.size() >= static_cast<size_t>(geometry.RecordSize);
  if (inPlace) {
    const uint8_t* value = condition.PreparedValue.data();
    bool done = true;
    switch (FTable.FieldHeaders()[static_cast<size_t>(f)].Type) {
      case ftSmallint:
        ScanNumbers<int16_t>(cache, n, geometry, f, op, value, LoadAs<int16_t>, mode, found, matched);
        break;
      case ftInteger:
      case ftDate:
      case ftTime:
        ScanNumbers<int32_t>(cache, n, geometry, f, op, value, LoadAs<int32_t>, mode, found, matched);
        break;
      case ftLargeint:
        ScanNumbers<int64_t>(cache, n, geometry, f, op, value, LoadAs<int64_t>, mode, found, matched);
        break;
      case ftWord:
        ScanNumbers<uint16_t>(cache, n, geometry, f, op, value, LoadAs<uint16_t>, mode, found,
                              matched);
        break;
      case ftBoolean:
        // Any non-zero byte is true.
        ScanNumbers<bool>(cache, n, geometry, f, op, value, [](const uint8_t* p) { return p[0] != 0; },
                          mode, found, matched);
        break;
      default:
        done = false;
    }
    if (done) {
      if (mode == vzgmrReturnCountOnly) found.resize(static_cast<size_t>(matched));
      records = std::move(found);
      count = matched;
      return;
    }
  }
  ForEachRecord(cache, n, static_cast<size_t>(geometry.RecordSize),
                [&](int32_t r, const uint8_t* record) {
                  if (!IsRecordMatches(condition, options, record)) return true;
                  ++matched;
                  if (mode != vzgmrReturnCountOnly) found.push_back(r);
                  return mode != vzgmrReturnOneRecordOnly;
                });
  if (mode == vzgmrReturnCountOnly) found.resize(static_cast<size_t>(matched));
  records = std::move(found);
  count = matched;
}

void TVizuFilterConditions::SearchIndex(int32_t index, const TSearchOperation& condition,
                                        TFilterOptions options, TvzGMRMode mode,
                                        std::vector<int32_t>& records, int32_t& count) {
  if (condition.PreparedValue.size() < static_cast<size_t>(FTable.Geometry().RecordSize))
    Fail("TVizuDataSet.GetMatchedRecordsArray - the condition's value is not prepared.");
  TKeySearchOptions search;
  search.CaseInsensitive = (options & foCaseInsensitive) != 0;
  const uint8_t* value = condition.PreparedValue.data();
  // The records equal to the value are the positions [lower, upper); a value
  // above every record gives lower = upper = N, so > and >= take nothing.
  const int32_t lower = IndexLowerBound(FTable, value, index, 1, search);
  const int32_t upper = IndexUpperBound(FTable, value, index, 1, search);
  const int32_t n = FTable.IndexArray(index).Count();
  // Up to two runs of positions in index order.
  int32_t runs[2][2] = {{0, 0}, {0, 0}};
  switch (CompareOperator(condition.Operator)) {
    case TSearchOperator::soEQ:
      runs[0][0] = lower, runs[0][1] = upper;
      break;
    case TSearchOperator::soLT:
      runs[0][1] = lower;
      break;
    case TSearchOperator::soLTE:
      runs[0][1] = upper;
      break;
    case TSearchOperator::soGT:
      runs[0][0] = upper, runs[0][1] = n;
      break;
    case TSearchOperator::soGTE:
      runs[0][0] = lower, runs[0][1] = n;
      break;
    case TSearchOperator::soNEQ:
      runs[0][1] = lower;
      runs[1][0] = upper, runs[1][1] = n;
      break;
    default:
      Fail("TVizuDataSet.GetMatchedRecordsArray - Unsupported search operation.");
  }
  int32_t total = (runs[0][1] - runs[0][0]) + (runs[1][1] - runs[1][0]);
  if (mode == vzgmrReturnOneRecordOnly && total > 1) {
    // The first position of the first non-empty run.
    if (runs[0][1] == runs[0][0]) runs[0][0] = runs[1][0];
    runs[0][1] = runs[0][0] + 1;
    runs[1][0] = runs[1][1] = 0;
    total = 1;
  }
  records.assign(static_cast<size_t>(total), 0);
  count = total;
  if (mode == vzgmrReturnCountOnly) return;
  const TvzIndexOrder& positions = FTable.IndexArray(index);
  int32_t* out = records.data();
  for (const auto& run : runs) {
    const int32_t length = run[1] - run[0];
    if (length <= 0) continue;
    positions.CopyTo(out, run[0], length);
    out += length;
  }
}

}  // namespace dbengine
