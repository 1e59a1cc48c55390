/*
 * Helpers over the one-byte field type codes: a table of the 19 stored types with their names,
 * range tests on the codes, the stored record width for each type, and a name lookup over field
 * definitions. The file also splits separated name lists, converts date-times to the engine's day
 * and millisecond form, and tests a stream for the graphic prefix.
 */
#include "dbengine/table/FieldTypes.h"

#include <cmath>
#include <cstring>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "platform/Streams.h"

namespace dbengine {

// ftUnknown is absent, so IsSupportedFieldType(0) is false; ftAutoInc is present, although
// FieldStoredWidth answers -2 for it.
const TSupportedFieldType SUPPORTED_FIELD_TYPES[19] = {
    {ftAutoInc, "AUTOINC"},   {ftInteger, "INTEGER"},
    {ftString, "STRING"},     {ftWideString, "WIDESTRING"},
    {ftDate, "DATE"},         {ftTime, "TIME"},
    {ftDateTime, "DATETIME"}, {ftCurrency, "CURRENCY"},
    {ftBoolean, "LOGICAL"},   {ftMemo, "MEMO"},
    {ftFmtMemo, "FMTMEMO"},   {ftGraphic, "GRAPHIC"},
    {ftBlob, "BLOB"},         {ftSmallint, "SMALLINT"},
    {ftWord, "WORD"},         {ftFloat, "FLOAT"},
    {ftBCD, "BCD"},           {ftBytes, "BYTES"},
    {ftLargeint, "LARGEINT"},
};

bool IsSupportedFieldType(uint8_t type) {
  for (const auto& t : SUPPORTED_FIELD_TYPES)
    if (t.Code == type) return true;
  return false;
}

bool IsBLOBFieldType(uint8_t type) {
  // This relies on ftBlob to ftFmtMemo being the consecutive codes 15 to 18.
  return type >= ftBlob && type <= ftFmtMemo;
}

bool IsFieldTypeCanCompriseIndex(uint8_t type) {
  return (type >= ftString && type <= ftDateTime) || type == ftWideString || type == ftLargeint;
}

int32_t FieldStoredWidth(uint8_t type, int32_t declaredSize) {
  switch (type) {
    case ftString:
      // Example: a string of declared size 20 takes 21 bytes. Sizes from 65535 up answer -1, and
      // for wide strings the limit is 65534.
      return declaredSize < 0 || declaredSize >= 65535 ? -1 : declaredSize + 1;
    case ftWideString:
      return declaredSize < 0 || declaredSize >= 65534 ? -1 : declaredSize + 2;
    case ftBytes:
      return declaredSize < 1 || declaredSize > 65535 ? -1 : declaredSize;
    case ftInteger:
      return 4;
    case ftBoolean:
    case ftSmallint:
    case ftWord:
      return 2;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftCurrency:
    case ftFloat:
    case ftBCD:
    case ftLargeint:
      return 8;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 0;
    default:
      return -2;
  }
}

bool FindFieldInSourceTable(const TFieldDefs& defs, const platform::AnsiString& name) {
  for (const auto& d : defs)
    if (FileNameKey(d.Name) == FileNameKey(name)) return true;
  return false;
}

namespace {
platform::AnsiString TrimBlanks(const platform::AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}
bool IsSeparator(char c) {
  return c == ',' || c == ';';
}
}  // namespace

int GetStringParams(const platform::AnsiString& text, platform::TStringList& list) {
  if (text.empty()) return 0;
  int added = 0;
  size_t start = 0;
  bool inRun = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsSeparator(text[i])) {
      if (!inRun) {
        // Only the first separator of a run adds a name, and the later ones add nothing. Example:
        // "a,;b" adds "a" and then "b" and answers 2; a trailing run of separators adds no empty
        // name.
        list.Add(TrimBlanks(text.substr(start, i - start)));
        ++added;
        inRun = true;
      }
    } else if (inRun) {
      inRun = false;
      start = i;
    }
  }
  if (!inRun) {
    list.Add(TrimBlanks(text.substr(start)));
    ++added;
  }
  if (added == 0) {
    list.Clear();
    list.Add(text);
    added = 1;
  }
  return added;
}

void DateTimeToDayAndMs(platform::TDateTime value, int32_t& day, int32_t& ms) {
  // Days of the framework's date-time count from 30 December 1899, which is
  // day 693594 of the engine's numbering.
  constexpr int32_t kDateDelta = 693594;
  constexpr double kMsPerDay = 86400000.0;
  const double whole = std::trunc(value);
  day = static_cast<int32_t>(whole) + kDateDelta;
  // fabs keeps the time part positive for values below zero. Example: 1.5 gives day 693595 and
  // 43200000 ms, and -1.25 gives day 693593 and 21600000 ms.
  ms = static_cast<int32_t>(std::llround(std::fabs(value - whole) * kMsPerDay));
  // Rounding a fraction just under one can reach a full day, so the result is held to the day's
  // last millisecond.
  if (ms >= 86400000) ms = 86399999;
}

void DateTimeToNative(uint8_t type, platform::TDateTime value, void* destination) {
  int32_t day, ms;
  DateTimeToDayAndMs(value, day, ms);
  if (type == ftDate) {
    std::memcpy(destination, &day, 4);
  } else if (type == ftTime) {
    std::memcpy(destination, &ms, 4);
  } else {
    // Example: day 693595 with 43200000 ms is stored as 693595 x 86400000 + 43200000.
    const double stored = static_cast<double>(day) * 86400000.0 + ms;
    std::memcpy(destination, &stored, 8);
  }
}

bool isStreamGraphic(platform::TStream& stream) {
  // The stream is rewound before reading so the test always sees its start, whatever the caller's
  // position was.
  stream.Seek(0, platform::soBeginning);
  bool result = false;
  if (stream.Size() >= 10) {
    uint8_t head[10];
    result = stream.Read(head, 10) == 10 && head[0] == 1 && head[1] == 0 && head[2] == 0 &&
             head[3] == 1 && head[8] == 'B' && head[9] == 'M';
  }
  stream.Seek(0, platform::soBeginning);
  return result;
}

}  // namespace dbengine
