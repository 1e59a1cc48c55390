// TVizuDataset: searches by value without a key buffer - Locate, Lookup and
// the condition search behind them.
//
// Every path answers the same record: the first entry of the visible-record
// list that meets all conditions and that the OnFilterRecord handler
// accepts. The index path gets there through one condition's candidates and
// the list positions of those that pass; the scan path walks the list. Which
// path runs is a matter of cost only.

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/dataset/FormatSettings.h"
#include "dbengine/dataset/LocateDriving.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/FieldTypes.h"
#include "platform/StringList.h"

namespace dbengine {

namespace {

// Below this many candidates the first one in the view is found by their
// list positions (a binary search each); from it on by one pass over the
// list with the candidates marked.
constexpr size_t kMarkedPassCandidates = 10;

// The shortest text that reads back as exactly the same double: a value
// rounded to fewer digits would miss the stored one.
platform::AnsiString FloatKeyText(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  if (error != std::errc()) return FloatToStr(value);
  return platform::AnsiString(text, end);
}

// Date-times keep their milliseconds, as the stored values do.
platform::AnsiString DateKeyText(platform::TDateTime value) {
  static const TFormatSettings settings = [] {
    TFormatSettings s = DefaultFormatSettings();
    s.LongTimeFormat = "hh:nn:ss.zzz";
    return s;
  }();
  return DateTimeToStr(value, settings);
}

// The value text of one key value; false for Null.
bool KeyValueText(const TVariant& value, platform::AnsiString& text) {
  switch (value.BasicType()) {
    case varNull:
      return false;
    case varSmallint:
    case varInteger:
    case varByte:
    case varWord:
      text = IntToStr(value.AsInt64());
      return true;
    case varSingle:
    case varDouble:
    case varCurrency:
      text = FloatKeyText(value.AsFloat());
      return true;
    case varDate:
      text = DateKeyText(value.AsDateTime());
      return true;
    case varOleStr:
    case varString:
    case varInt64:
      text = value.AsString();
      return true;
    case varBoolean:
      text = value.AsBoolean() ? "true" : "false";
      return true;
    default:
      throw platform::Exception("TVizuDataset.PrepareAndLocate - Unsupported variant type " +
                                std::to_string(value.BasicType()));
  }
}

TFilterOptions FilterOptionsOf(TLocateOptions options) {
  TFilterOptions result = 0;
  if (options & loCaseInsensitive) result |= foCaseInsensitive;
  if (!(options & loPartialKey)) result |= foNoPartialCompare;
  return result;
}

}  // namespace

TVizuFilterConditions& TVizuDataset::FilterSource() {
  if (!FFilterSource) FFilterSource = std::make_unique<TVizuFilterConditions>(*FTable);
  return *FFilterSource;
}

bool TVizuDataset::AcceptedByRecordEvent(const uint8_t* record) {
  if (!Filtered() || !OnFilterRecord) return true;
  // The handler reads the fields of a private copy: the record cache may
  // move the page while it runs.
  std::vector<uint8_t> copy(FRecordBufferSize, 0);
  std::memcpy(copy.data(), record, static_cast<size_t>(PhysRecordSize()));
  return FilterRecord(copy.data());
}

bool TVizuDataset::Locate(const platform::AnsiString& keyFields, const TVariant& keyValues,
                          TLocateOptions options) {
  TVizuDatasetLock lock(*this);
  // A pending edit is posted or cancelled first: moving the window under it
  // would drop its values.
  if (Active()) CheckBrowseMode();
  RequireTable("Error in TVizuDataSet.Locate - no table was opened.");
  int32_t position = -1;
  const int32_t phys = PrepareAndLocate(keyFields, keyValues, TSearchOperator::soEQ,
                                        FilterOptionsOf(options), &position);
  if (phys < 0) return false;
  DoBeforeScroll();
  const int32_t saved = FCurPos;
  try {
    MoveToFoundRecord(phys, position);
    if (Active()) Resync(rmExact | rmCenter);
  } catch (...) {
    // The window still shows the record it showed.
    FCurPos = saved;
    throw;
  }
  DoAfterScroll();
  return true;
}

TVariant TVizuDataset::Lookup(const platform::AnsiString& keyFields, const TVariant& keyValues,
                              const platform::AnsiString& resultFields) {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  RequireTable("Error in TVizuDataSet.Lookup - no table was opened.");
  // Result names are checked before the cursor moves.
  platform::TStringList names;
  GetStringParams(resultFields, names);
  std::vector<TField*> fields;
  if (names.Count() == 0) {
    fields.push_back(FieldByName(resultFields));
  } else {
    for (int i = 0; i < names.Count(); ++i) fields.push_back(FieldByName(names[i]));
  }
  int32_t position = -1;
  const int32_t phys =
      PrepareAndLocate(keyFields, keyValues, TSearchOperator::soEQ, foNoPartialCompare, &position);
  if (phys < 0) return TVariant::Null();

  const int32_t saved = FCurPos;
  const auto restore = [this, saved] {
    FCurPos = saved < 0 ? 0 : saved;
    Resync(rmExact | rmCenter);
  };
  TVariant result;
  try {
    MoveToFoundRecord(phys, position);
    Resync(rmExact | rmCenter);
    if (fields.size() < 2) {
      result = fields[0]->AsVariant();
    } else {
      std::vector<TVariant> values;
      values.reserve(fields.size());
      for (TField* field : fields) values.push_back(field->AsVariant());
      result = TVariant::ArrayOf(std::move(values));
    }
  } catch (...) {
    try {
      restore();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  restore();
  return result;
}

int32_t TVizuDataset::PrepareAndLocate(const platform::AnsiString& keyFields,
                                       const TVariant& keyValues, TSearchOperator op,
                                       TFilterOptions options, int32_t* position) {
  TVizuDatasetLock lock(*this);
  if (position != nullptr) *position = -1;
  RequireTable("Error in TVizuDataSet.PrepareAndLocate - no table was opened.");
  platform::TStringList names;
  GetStringParams(keyFields, names);
  if (names.Count() == 0)
    throw platform::Exception("TVizuDataset.PrepareAndLocate - no key fields given.");
  TVizuFilterConditions& source = FilterSource();
  std::vector<TSearchOperation> conditions(static_cast<size_t>(names.Count()));
  bool lastIsNull = false;
  for (int i = 0; i < names.Count(); ++i) {
    TSearchOperation& c = conditions[static_cast<size_t>(i)];
    c.FieldName = names[i];
    c.FieldNo = FTable->InternalGetFieldNo(names[i], true);
    c.Operator = op;
    c.Partial = (options & foNoPartialCompare) ? 0 : 1;
    const TVariant& value =
        keyValues.IsArray() ? keyValues[keyValues.ArrayLowBound() + i] : keyValues;
    platform::AnsiString text;
    if (KeyValueText(value, text)) {
      c.PreparedValue = source.PrepareValueBuffer(c.FieldNo, c.Operator, text);
    } else {
      // Left unprepared: InternalLocate compares it with the null value.
      lastIsNull = i == names.Count() - 1;
    }
  }
  if (lastIsNull) return -1;
  return InternalLocate(conditions, options, position);
}

int32_t TVizuDataset::InternalLocate(std::vector<TSearchOperation>& conditions,
                                     TFilterOptions options, int32_t* position) {
  TVizuDatasetLock lock(*this);
  if (position != nullptr) *position = -1;
  RequireTable("Error in TVizuDataSet.InternalLocate - no table was opened.");
  CheckTableState();
  if (VisibleCount() == 0 || conditions.empty()) return -1;
  TVizuFilterConditions& source = FilterSource();
  // A key value of Null: every bit of the null bitmap set, so the field
  // compares as null (= matches exactly the null fields) instead of reading
  // a value that is not there.
  for (TSearchOperation& c : conditions)
    if (c.PreparedValue.empty())
      c.PreparedValue = source.PrepareValueBuffer(c.FieldNo, TSearchOperator::soIsNull, "");

  const auto count = static_cast<int32_t>(conditions.size());
  int32_t driving = -1;
  if (count == 1) {
    if (source.ConditionIndex(conditions[0], options) >= 0) driving = 0;
  } else {
    driving = vzChooseDrivingCondition(count, FTable->Header().RecordCount, [&](int32_t i) {
      const TSearchOperation& c = conditions[static_cast<size_t>(i)];
      if (source.ConditionIndex(c, options) < 0) return -1;
      std::vector<int32_t> unused;
      int32_t n = 0;
      source.GetMatchedRecordsArray(c, options, vzgmrReturnCountOnly, unused, n);
      return n;
    });
  }
  if (driving < 0) return LocateByScan(conditions, options, position);

  std::vector<int32_t> records;
  int32_t candidates = 0;
  source.GetMatchedRecordsArray(conditions[static_cast<size_t>(driving)], options, vzgmrReturnArray,
                                records, candidates);
  std::vector<int32_t> passed;
  {
    TEngineGuard tableLock(FTable->Section());
    TvzRecordsArray& cache = *FTable->RecordCache();
    std::vector<uint8_t> copy;
    for (int32_t k = 0; k < candidates; ++k) {
      const int32_t r = records[static_cast<size_t>(k)];
      bool meets = true;
      {
        TRecordPin pin(cache, r);
        for (int32_t i = 0; i < count && meets; ++i)
          if (i != driving)
            meets = source.IsRecordMatches(conditions[static_cast<size_t>(i)], options, pin.Data());
        meets = meets && IsRecordVisible(pin.Data(), false);
        if (meets) copy.assign(pin.Data(), pin.Data() + PhysRecordSize());
      }
      if (meets && AcceptedByRecordEvent(copy.data())) passed.push_back(r);
    }
  }
  if (passed.empty()) return -1;

  // The answer is the candidate that stands first in the list. Only list
  // entries can become the current record: a candidate the list leaves out
  // (a row window) is no answer.
  int32_t first = -1;
  if (passed.size() >= kMarkedPassCandidates) {
    // One bit per record: the marks of a million records take 128 KiB and
    // stay in the processor's cache while the list is walked.
    const auto records = static_cast<uint32_t>(FTable->Header().RecordCount);
    std::vector<uint64_t> marks((records + 63) / 64, 0);
    for (int32_t r : passed) marks[static_cast<uint32_t>(r) / 64] |= uint64_t{1} << (r % 64);
    first = FVisible.FindFirst([&](int32_t r) {
      const auto u = static_cast<uint32_t>(r);
      return u < records && ((marks[u / 64] >> (u % 64)) & 1u) != 0;
    });
  } else {
    for (int32_t r : passed) {
      const int32_t p = GetTablePositionByPhysRecNo(r);
      if (p >= 0 && (first < 0 || p < first)) first = p;
    }
  }
  if (first < 0) return -1;
  if (position != nullptr) *position = first;
  return FVisible[first];
}

void TVizuDataset::MoveToFoundRecord(int32_t phys, int32_t position) {
  // The search's place in the list is taken while it still names the record
  // (an event handler run since may have changed the list); otherwise the
  // record is looked up in the list again.
  CheckTableState();
  if (position >= 0 && position < VisibleCount() && FVisible[position] == phys) {
    FCurPos = position;
  } else {
    SetTablePositionByPhysRecNo(phys);
  }
}

int32_t TVizuDataset::LocateByScan(const std::vector<TSearchOperation>& conditions,
                                   TFilterOptions options, int32_t* position) {
  TVizuFilterConditions& source = FilterSource();
  TEngineGuard tableLock(FTable->Section());
  TvzRecordsArray& cache = *FTable->RecordCache();
  std::vector<uint8_t> copy;
  // The count is read on every step: a record event may change the view.
  for (int32_t p = 0; p < VisibleCount(); ++p) {
    const int32_t r = FVisible[p];
    bool meets = true;
    {
      TRecordPin pin(cache, r);
      for (const TSearchOperation& c : conditions) {
        meets = source.IsRecordMatches(c, options, pin.Data());
        if (!meets) break;
      }
      if (meets) copy.assign(pin.Data(), pin.Data() + PhysRecordSize());
    }
    if (meets && AcceptedByRecordEvent(copy.data())) {
      if (position != nullptr) *position = p;
      return r;
    }
  }
  return -1;
}

}  // namespace dbengine
