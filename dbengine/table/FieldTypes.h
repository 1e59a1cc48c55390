#pragma once
// Field types of the table engine and the small helpers on them and on field
// lists. Type codes are those of the framework's data-access field types and
// are stored as one byte in every field header.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/StringList.h"

namespace platform {
class TStream;
}

namespace dbengine {

enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftWideString = 24,
  ftLargeint = 25,
};

struct TSupportedFieldType {
  TFieldType Code;
  const char* Name;
};
// The 19 types the engine stores, in the engine's order.
extern const TSupportedFieldType SUPPORTED_FIELD_TYPES[19];

bool IsSupportedFieldType(uint8_t type);
// Codes 15 to 18: values kept in the BLOB files.
bool IsBLOBFieldType(uint8_t type);
// Codes 1 to 11, 24 and 25.
bool IsFieldTypeCanCompriseIndex(uint8_t type);

// The stored width in a record of a field of this type and declared size.
// Answers -1 for a size the type cannot take (string below 0, wide string
// below 0, bytes below 1) and -2 for a type the engine does not store as a
// record field (unknown codes and ftAutoInc, which is the record id).
int32_t FieldStoredWidth(uint8_t type, int32_t declaredSize);

// A field as a table is created from it.
struct TFieldDef {
  platform::AnsiString Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
};
using TFieldDefs = std::vector<TFieldDef>;

// True when a definition of that name exists (ASCII letters fold, two-byte
// characters stay whole).
bool FindFieldInSourceTable(const TFieldDefs& defs, const platform::AnsiString& name);

// Splits a list of names separated by "," or ";" (a run of separators is
// one), trims each name of blanks, adds them to list and answers how many.
int GetStringParams(const platform::AnsiString& text, platform::TStringList& list);

// Splits a date-time into the engine's day number (1 January of year 1 is
// day 1) and milliseconds since midnight.
void DateTimeToDayAndMs(platform::TDateTime value, int32_t& day, int32_t& ms);
// Writes a date-time in the stored form of the type: ftDate the day number
// (int32), ftTime the milliseconds (int32), other types the double
// day x 86400000 + ms. destination must hold 8 bytes (4 for date and time).
void DateTimeToNative(uint8_t type, platform::TDateTime value, void* destination);

// True when the stream starts with the 10-byte picture prefix of a graphic
// value (01 00 00 01, four bytes, "BM"); the stream is left rewound.
bool isStreamGraphic(platform::TStream& stream);

}  // namespace dbengine
