/*
 * Moves field values between a dataset's record buffers and typed accessors. TField reads through
 * the dataset's GetFieldData and writes through SetFieldData. For date, time, BCD and wide-string
 * fields it passes the value through the dataset's DataConvert unless the caller asks for the
 * native format. Each As… getter and SetAs… setter switches on FDataType: it decodes or encodes
 * the native bytes, checks the range, or hands off to another accessor. While Validate runs,
 * GetData answers the pending value rather than the stored one. TBlobField leaves the record
 * buffer aside and does all its reading and writing through blob streams the dataset opens.
 */
#include "dbengine/dataset/Field.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/FormatSettings.h"
#include "platform/CodePage.h"

namespace dbengine {

using platform::AnsiString;
using platform::TDateTime;

namespace {

// Milliseconds in one day, the unit of the ms part in the day-and-ms form.
constexpr int64_t kMsPerDay = 86400000;
// Day number of 30 December 1899, day 0 of TDateTime.
constexpr int32_t kDateDelta = 693594;
// A BCD value is held as a 64-bit integer scaled by this factor, so 12.5 is stored as 125000 (four
// fixed decimals).
constexpr int64_t kBcdScale = 10000;

// Integer division rounded toward negative infinity, where C++ truncates toward zero: FloorDiv(-1,
// 86400000) gives -1, not 0, so the ms part always stays in 0 .. kMsPerDay - 1.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Reads through memcpy so the record bytes need no particular alignment for T.
template <typename T>
T Load(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <typename T>
void Store(uint8_t* p, T value) {
  std::memcpy(p, &value, sizeof value);
}

bool IsIntegerType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint;
}

bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency; }

bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

// The four-decimal fixed form of a BCD value, trailing zeros dropped.
AnsiString ScaledToStr(int64_t scaled) {
  // Negates in unsigned arithmetic, so the most negative int64 still has a magnitude. For example,
  // -125000 gives 12 and fraction 5000, then "5000" is trimmed to "5", answering "-12.5" with the
  // format's decimal separator.
  const bool negative = scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : scaled;
  AnsiString text = std::to_string(magnitude / kBcdScale);
  uint64_t fraction = magnitude % kBcdScale;
  if (fraction != 0) {
    AnsiString digits = std::to_string(fraction);
    // Left-pads the fraction to four digits: fraction 5 becomes "0005", that is .0005.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += DefaultFormatSettings().DecimalSeparator;
    text += digits;
  }
  return negative ? "-" + text : text;
}

// Marked noreturn, so the switch arms that call it need no value after it.
[[noreturn]] void RangeError(const TField& field, const AnsiString& value) {
  DatabaseError(value + " is not a valid value for field '" + field.DisplayName() + "'");
}

}  // namespace

// Inverse of the linear split: day 693595 with ms 43200000 gives 1 + 0.5 = 1.5.
TDateTime DayAndMsToDateTime(int32_t day, int32_t ms) {
  return static_cast<double>(int64_t{day} - kDateDelta) + static_cast<double>(ms) / kMsPerDay;
}

void DateTimeToDayAndMsLinear(TDateTime value, int32_t& day, int32_t& ms) {
  // Day numbers are 32-bit: a value beyond them has no stored form.
  constexpr double kMaxDays = 2.0e9;
  // Written as a negated comparison so that NaN fails it too and raises.
  if (!(value > -kMaxDays && value < kMaxDays))
    throw platform::EConvertError("Date-time value out of range");
  // Rounds to whole milliseconds first, so both parts come from one integer. For example, -0.25
  // gives total -21600000, FloorDiv gives -1 day, day becomes 693593 and ms 64800000.
  const int64_t total = std::llround(value * static_cast<double>(kMsPerDay));
  const int64_t days = FloorDiv(total, kMsPerDay);
  day = static_cast<int32_t>(days + kDateDelta);
  ms = static_cast<int32_t>(total - days * kMsPerDay);
}

// The display name of a field type; any type not listed gives "Unknown".
const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString: return "String";
    case ftSmallint: return "SmallInt";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFmtMemo: return "FmtMemo";
    case ftWideString: return "WideString";
    case ftLargeint: return "LargeInt";
    default: return "Unknown";
  }
}

// BLOB types get a TBlobField with size 0 whatever size is passed; all others get a plain TField.
std::unique_ptr<TField> CreateField(const AnsiString& fieldName, TFieldType dataType,
                                    int32_t size, TFieldKind kind) {
  if (IsBLOBFieldType(dataType)) return std::make_unique<TBlobField>(fieldName, dataType, kind);
  return std::make_unique<TField>(fieldName, dataType, size, kind);
}

// ---- TField ------------------------------------------------------------------

TField::TField(const AnsiString& fieldName, TFieldType dataType, int32_t size, TFieldKind kind)
    : FFieldName(fieldName), FDataType(dataType), FSize(size), FFieldKind(kind) {}

TField::~TField() = default;

// The label when one is set, else the field name; error messages use it.
const AnsiString& TField::DisplayName() const {
  return FDisplayLabel.empty() ? FFieldName : FDisplayLabel;
}

// Bytes a value takes in the record buffer. ftString is FSize characters plus one terminating
// byte, so AsString stops at the first zero. ftWideString adds two bytes to FSize. Types not
// listed, BLOBs among them, take 0.
int32_t TField::DataSize() const {
  switch (FDataType) {
    case ftString: return FSize + 1;
    case ftWideString: return FSize + 2;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftDate:
    case ftTime: return 4;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDateTime:
    case ftLargeint: return 8;
    case ftBytes: return FSize;
    default: return 0;
  }
}

// Linear search of the dataset's field list; -1 when the field has no dataset or is not in its
// list.
int TField::Index() const {
  if (!FDataSet) return -1;
  for (int i = 0; i < FDataSet->FieldCount(); ++i) {
    if (FDataSet->Fields(i) == this) return i;
  }
  return -1;
}

// A field whose FFieldNo is 0 or less is never reported as an index field.
bool TField::IsIndexField() const {
  return FDataSet && FFieldNo > 0 && FDataSet->GetIsIndexField(const_cast<TField*>(this));
}

// A null buffer only asks whether a value is present, so it is never converted. Conversion applies
// only to date and time types, BCD and wide strings when nativeFormat is false.
bool TField::GetData(void* buffer, bool nativeFormat) const {
  const bool convert = !nativeFormat && (IsDateType(FDataType) || FDataType == ftBCD ||
                                         FDataType == ftWideString);
  if (FValidatingSet) {
    // OnValidate reads the value about to be written.
    if (!FValidating) return false;
    if (buffer) {
      if (convert) {
        FDataSet->DataConvert(const_cast<TField*>(this), FValidating, buffer, false);
      } else {
        std::memcpy(buffer, FValidating, static_cast<size_t>(DataSize()));
      }
    }
    return true;
  }
  // With no dataset there is no value, which IsNull reports as null.
  if (!FDataSet) return false;
  TField* self = const_cast<TField*>(this);
  if (!convert || !buffer) return FDataSet->GetFieldData(self, buffer);
  // At least 10 bytes, so an 8-byte native form fits even when DataSize is smaller.
  TNativeBuffer native(static_cast<size_t>(std::max(DataSize(), 8) + 2));
  if (!FDataSet->GetFieldData(self, native.data())) return false;
  FDataSet->DataConvert(self, native.data(), buffer, false);
  return true;
}

// A null buffer goes to SetFieldData unconverted; Clear uses this to store null.
void TField::SetData(const void* buffer, bool nativeFormat) {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  const bool convert = !nativeFormat && (IsDateType(FDataType) || FDataType == ftBCD ||
                                         FDataType == ftWideString);
  if (!convert || !buffer) {
    FDataSet->SetFieldData(this, buffer);
    return;
  }
  TNativeBuffer native(static_cast<size_t>(std::max(DataSize(), 8) + 2));
  FDataSet->DataConvert(this, buffer, native.data(), true);
  FDataSet->SetFieldData(this, native.data());
}

// Sizes up to kInPlace use the inline storage and drop any heap block held from a larger use.
// Either way the first size bytes start zeroed.
void TField::TNativeBuffer::Resize(size_t size) {
  if (size <= kInPlace) {
    if (!FHeap.empty()) std::vector<uint8_t>().swap(FHeap);
    std::memset(FInPlace, 0, size);
    FData = FInPlace;
  } else {
    FHeap.assign(size, 0);
    FData = FHeap.data();
  }
}

// Sizes the buffer like GetData's own scratch buffer, so 8-byte reads fit, and answers whether a
// value is present.
bool TField::ReadNative(TNativeBuffer& buffer) const {
  buffer.Resize(static_cast<size_t>(std::max(DataSize(), 8) + 2));
  return GetData(buffer.data());
}

void TField::WriteNative(const void* buffer) { SetData(buffer); }

// Null means GetData found no value, which includes having no dataset.
bool TField::IsNull() const { return !GetData(nullptr); }

void TField::Clear() { SetData(nullptr); }

void TField::AccessError(const char* typeName) const {
  DatabaseError("Cannot access field '" + DisplayName() + "' as type " + typeName);
}

// Points GetData at the pending buffer for the length of OnValidate. Both the normal path and the
// throwing path reset the slot, so later reads go back to the dataset.
void TField::Validate(const void* buffer) {
  if (!OnValidate) return;
  FValidating = buffer;
  FValidatingSet = true;
  try {
    OnValidate(*this);
  } catch (...) {
    FValidatingSet = false;
    FValidating = nullptr;
    throw;
  }
  FValidatingSet = false;
  FValidating = nullptr;
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// ---- reading -------------------------------------------------------------------

AnsiString TField::AsString() const {
  // A null field reads as the empty string for every type.
  TNativeBuffer b;
  if (!ReadNative(b)) return AnsiString();
  const uint8_t* p = b.data();
  switch (FDataType) {
    // Stops at the first zero byte, or after DataSize bytes when there is none.
    case ftString: {
      const size_t n = static_cast<size_t>(DataSize());
      const void* end = std::memchr(p, 0, n);
      return AnsiString(reinterpret_cast<const char*>(p),
                        end ? static_cast<const uint8_t*>(end) - p : n);
    }
    case ftWideString:
      return platform::WideToAnsi(AsWideString());
    case ftBoolean:
      // Any nonzero first byte counts as true.
      return p[0] != 0 ? "True" : "False";
    case ftFloat:
    case ftCurrency:
      return FloatToStr(Load<double>(p));
    case ftBCD:
      return ScaledToStr(Load<int64_t>(p));
    case ftDate:
      return DateToStr(AsDateTime());
    case ftTime:
      return TimeToStr(AsDateTime());
    case ftDateTime:
      return DateTimeToStr(AsDateTime());
    // All FSize bytes, embedded zeros included.
    case ftBytes:
      return AnsiString(reinterpret_cast<const char*>(p), static_cast<size_t>(FSize));
    default:
      if (IsIntegerType(FDataType)) return IntToStr(AsLargeInt());
      AccessError("String");
  }
}

// Non-wide types go through AsString. For ftWideString, DataConvert fills the std::u16string
// passed as the buffer.
std::u16string TField::AsWideString() const {
  if (FDataType != ftWideString) return platform::AnsiToWide(AsString());
  std::u16string text;
  if (!GetData(&text, false)) return std::u16string();
  return text;
}

// Null numeric fields read as 0. Float, currency and BCD are rounded in the current rounding mode
// (ties to even by default, so 2.5 gives 2). Results outside the int64 range raise a range error.
int64_t TField::AsLargeInt() const {
  TNativeBuffer b;
  const bool has = ReadNative(b);
  const uint8_t* p = b.data();
  switch (FDataType) {
    case ftSmallint: return has ? Load<int16_t>(p) : 0;
    case ftWord: return has ? Load<uint16_t>(p) : 0;
    case ftInteger:
    case ftAutoInc: return has ? Load<int32_t>(p) : 0;
    case ftLargeint: return has ? Load<int64_t>(p) : 0;
    case ftBoolean: return has && p[0] != 0 ? 1 : 0;
    case ftFloat:
    case ftCurrency:
    case ftBCD: {
      if (!has) return 0;
      const double r = std::nearbyint(AsFloat());
      // The upper bound is 2^63 itself, excluded because it does not fit; the negated test also
      // rejects NaN.
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
        RangeError(*this, FloatToStr(r));
      }
      return static_cast<int64_t>(r);
    }
    case ftString:
    case ftWideString:
      return has ? StrToInt64(AsString()) : 0;
    default:
      AccessError("LargeInt");
  }
}

// Narrows AsLargeInt: 3000000000 raises a range error rather than wrapping.
int32_t TField::AsInteger() const {
  const int64_t v = AsLargeInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    RangeError(*this, IntToStr(v));
  }
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  TNativeBuffer b;
  const bool has = ReadNative(b);
  const uint8_t* p = b.data();
  // Null answers 0 except for bytes, BLOB and boolean fields, which go on to AccessError like any
  // non-null value of those types.
  if (!has && FDataType != ftBytes && !IsBlob() && FDataType != ftBoolean) return 0;
  switch (FDataType) {
    case ftFloat:
    case ftCurrency: return Load<double>(p);
    // BCD is read in converted form straight into a double rather than from the scaled integer.
    case ftBCD: {
      double value = 0;
      GetData(&value, false);
      return value;
    }
    case ftDate:
    case ftTime:
    case ftDateTime: return AsDateTime();
    case ftString:
    case ftWideString: return StrToFloat(AsString());
    default:
      if (IsIntegerType(FDataType)) return static_cast<double>(AsLargeInt());
      AccessError("Float");
  }
}

double TField::AsCurrency() const { return AsFloat(); }

// A string is true when its first character is T, t, Y or y, so "yes" is true and "1" is false.
bool TField::AsBoolean() const {
  TNativeBuffer b;
  const bool has = ReadNative(b);
  // A null boolean reads as false.
  if (FDataType == ftBoolean) return has && b.data()[0] != 0;
  if (IsIntegerType(FDataType)) return AsLargeInt() != 0;
  if (IsFloatType(FDataType) || FDataType == ftBCD) return AsFloat() != 0;
  if (FDataType == ftString || FDataType == ftWideString) {
    const AnsiString s = AsString();
    return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
  }
  AccessError("Boolean");
}

// A null date or an empty string reads as 0.
TDateTime TField::AsDateTime() const {
  if (IsDateType(FDataType)) {
    TDateTime value = 0;
    return GetData(&value, false) ? value : 0;
  }
  if (FDataType == ftString || FDataType == ftWideString) {
    return IsNull() ? 0 : StrToDateTime(AsString());
  }
  AccessError("DateTime");
}

// Small and word integers become variants of their own type. Currency and BCD become varCurrency;
// a null field becomes a Null variant.
TVariant TField::AsVariant() const {
  if (IsNull()) return TVariant::Null();
  switch (FDataType) {
    case ftString:
    case ftBytes: return TVariant(AsString());
    case ftWideString: return TVariant(AsWideString());
    case ftSmallint: return TVariant::OfType(varSmallint, static_cast<double>(AsLargeInt()));
    case ftWord: return TVariant::OfType(varWord, static_cast<double>(AsLargeInt()));
    case ftInteger:
    case ftAutoInc: return TVariant(AsInteger());
    case ftLargeint: return TVariant(AsLargeInt());
    case ftBoolean: return TVariant(AsBoolean());
    case ftFloat: return TVariant(AsFloat());
    case ftCurrency:
    case ftBCD: return TVariant::OfType(varCurrency, AsFloat());
    case ftDate:
    case ftTime:
    case ftDateTime: return TVariant::Date(AsDateTime());
    default:
      if (IsBlob()) return TVariant(AsString());
      AccessError("Variant");
  }
}

// ---- writing -------------------------------------------------------------------

void TField::SetAsString(const AnsiString& value) {
  // An empty text stores null, not an empty string, for every type but ftBytes.
  if (value.empty() && FDataType != ftBytes) {
    Clear();
    return;
  }
  switch (FDataType) {
    case ftString: {
      // Zero-filled DataSize bytes, copied up to FSize, so the terminator survives: with FSize 5,
      // "abcdefg" is stored as "abcde".
      TNativeBuffer b(static_cast<size_t>(DataSize()));
      std::memcpy(b.data(), value.data(), std::min(value.size(), static_cast<size_t>(FSize)));
      WriteNative(b.data());
      return;
    }
    case ftWideString:
      SetAsWideString(platform::AnsiToWide(value));
      return;
    case ftBytes: {
      // At least one byte, zero-padded or cut to FSize.
      std::vector<uint8_t> b(static_cast<size_t>(std::max(FSize, 1)), 0);
      std::memcpy(b.data(), value.data(), std::min(value.size(), b.size()));
      WriteNative(b.data());
      return;
    }
    case ftBoolean: {
      const AnsiString s = value;
      // Matched without regard to case; any other text raises EConvertError.
      static const char* const kTrue[] = {"true", "t", "yes", "y", "1"};
      static const char* const kFalse[] = {"false", "f", "no", "n", "0"};
      for (const char* t : kTrue) {
        if (platform::SameText(s, t)) return SetAsBoolean(true);
      }
      for (const char* f : kFalse) {
        if (platform::SameText(s, f)) return SetAsBoolean(false);
      }
      throw platform::EConvertError("'" + value + "' is not a valid boolean value");
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      SetAsFloat(StrToFloat(value));
      return;
    case ftDate:
      SetAsDateTime(StrToDate(value));
      return;
    case ftTime:
      SetAsDateTime(StrToTime(value));
      return;
    case ftDateTime:
      SetAsDateTime(StrToDateTime(value));
      return;
    default:
      if (IsIntegerType(FDataType)) {
        SetAsLargeInt(StrToInt64(value));
        return;
      }
      AccessError("String");
  }
}

void TField::SetAsWideString(const std::u16string& value) {
  if (FDataType != ftWideString) {
    SetAsString(platform::WideToAnsi(value));
    return;
  }
  if (value.empty()) {
    Clear();
    return;
  }
  SetData(&value, false);
}

// Checks the range for the target width, then writes an 8-byte scratch buffer of which only the
// first DataSize bytes are used.
void TField::SetAsLargeInt(int64_t value) {
  uint8_t b[8] = {};
  switch (FDataType) {
    case ftSmallint:
      if (value < -32768 || value > 32767) RangeError(*this, IntToStr(value));
      Store<int16_t>(b, static_cast<int16_t>(value));
      break;
    case ftWord:
      if (value < 0 || value > 65535) RangeError(*this, IntToStr(value));
      Store<uint16_t>(b, static_cast<uint16_t>(value));
      break;
    case ftInteger:
    case ftAutoInc:
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        RangeError(*this, IntToStr(value));
      }
      Store<int32_t>(b, static_cast<int32_t>(value));
      break;
    case ftLargeint:
      Store<int64_t>(b, value);
      break;
    case ftBoolean:
      SetAsBoolean(value != 0);
      return;
    case ftFloat:
    case ftCurrency:
      SetAsFloat(static_cast<double>(value));
      return;
    // Limited to int64 max / 10000 so the multiply cannot overflow; 5 is stored as 50000.
    case ftBCD:
      if (value > std::numeric_limits<int64_t>::max() / kBcdScale ||
          value < std::numeric_limits<int64_t>::min() / kBcdScale) {
        RangeError(*this, IntToStr(value));
      }
      Store<int64_t>(b, value * kBcdScale);
      break;
    case ftString:
    case ftWideString:
      SetAsString(IntToStr(value));
      return;
    default:
      AccessError("LargeInt");
  }
  WriteNative(b);
}

void TField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

// Infinities and NaN are refused for every type before dispatch.
void TField::SetAsFloat(double value) {
  if (!std::isfinite(value)) RangeError(*this, FloatToStr(value));
  uint8_t b[8] = {};
  switch (FDataType) {
    case ftFloat:
    case ftCurrency:
      Store<double>(b, value);
      break;
    case ftBCD: {
      // The bound is checked on the scaled value (12.34567 becomes 123457), but the unscaled
      // double goes to SetData so that DataConvert builds the stored form.
      const double scaled = std::nearbyint(value * kBcdScale);
      if (!(scaled >= -9.2233720368547758e18 && scaled < 9.2233720368547758e18)) {
        RangeError(*this, FloatToStr(value));
      }
      SetData(&value, false);
      return;
    }
    case ftDate:
    case ftTime:
    case ftDateTime:
      SetAsDateTime(value);
      return;
    case ftString:
    case ftWideString:
      SetAsString(FloatToStr(value));
      return;
    default: {
      // Integer types round to the nearest whole number here, and SetAsLargeInt then applies the
      // narrower range of the field's own width.
      if (!IsIntegerType(FDataType)) AccessError("Float");
      const double r = std::nearbyint(value);
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) {
        RangeError(*this, FloatToStr(value));
      }
      SetAsLargeInt(static_cast<int64_t>(r));
      return;
    }
  }
  WriteNative(b);
}

void TField::SetAsCurrency(double value) { SetAsFloat(value); }

void TField::SetAsBoolean(bool value) {
  switch (FDataType) {
    case ftBoolean: {
      // As the framework's word-sized boolean stores it: -1 for true.
      const uint8_t b[2] = {static_cast<uint8_t>(value ? 0xFF : 0),
                            static_cast<uint8_t>(value ? 0xFF : 0)};
      WriteNative(b);
      return;
    }
    case ftString:
    case ftWideString:
      SetAsString(value ? "True" : "False");
      return;
    default:
      if (IsIntegerType(FDataType)) {
        SetAsLargeInt(value ? 1 : 0);
        return;
      }
      AccessError("Boolean");
  }
}

// Date and time types take the value in converted form through SetData; strings store its
// formatted text.
void TField::SetAsDateTime(TDateTime value) {
  if (!std::isfinite(value)) RangeError(*this, FloatToStr(value));
  if (IsDateType(FDataType)) {
    SetData(&value, false);
    return;
  }
  if (FDataType == ftString || FDataType == ftWideString) {
    SetAsString(DateTimeToStr(value));
    return;
  }
  AccessError("DateTime");
}

// An unassigned variant stores null and arrays are refused. Any var type not listed, integers
// among them, goes through AsInt64.
void TField::SetAsVariant(const TVariant& value) {
  if (value.IsClear()) {
    Clear();
    return;
  }
  if (value.IsArray()) AccessError("Array");
  switch (value.VarType()) {
    case varString:
      SetAsString(value.AsString());
      return;
    case varOleStr:
      SetAsWideString(value.AsWideString());
      return;
    case varBoolean:
      SetAsBoolean(value.AsBoolean());
      return;
    case varDate:
      SetAsDateTime(value.AsDateTime());
      return;
    case varSingle:
    case varDouble:
    case varCurrency:
      SetAsFloat(value.AsFloat());
      return;
    default:
      SetAsLargeInt(value.AsInt64());
      return;
  }
}

// A null source clears this field. A non-BLOB field of the same type and size copies the native
// bytes. Any other pair converts through a variant.
void TField::Assign(const TField& source) {
  if (source.IsNull()) {
    Clear();
    return;
  }
  if (source.FDataType == FDataType && source.DataSize() == DataSize() && !IsBlob()) {
    TNativeBuffer b;
    source.ReadNative(b);
    WriteNative(b.data());
    return;
  }
  SetAsVariant(source.AsVariant());
}

void TField::AssignValue(const TVariant& value) { SetAsVariant(value); }

// ---- TBlobField -------------------------------------------------------------------

TBlobField::TBlobField(const AnsiString& fieldName, TFieldType dataType, TFieldKind kind)
    : TField(fieldName, dataType, 0, kind) {}

// Reads the whole stream from its start; the text is cut to the bytes actually read in case Read
// gives fewer than Size.
AnsiString TBlobField::AsString() const {
  if (!FDataSet) return AnsiString();
  auto stream = FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  AnsiString text(static_cast<size_t>(stream->Size()), '\0');
  stream->Seek(0, platform::soBeginning);
  text.resize(static_cast<size_t>(stream->Read(text.data(), static_cast<int64_t>(text.size()))));
  return text;
}

// Every call opens a write stream; an empty value writes no bytes through it, which is how Clear
// empties the BLOB.
void TBlobField::SetAsString(const AnsiString& value) {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  auto stream = FDataSet->CreateBlobStream(this, bmWrite);
  if (!value.empty()) stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
}

void TBlobField::Clear() { SetAsString(AnsiString()); }

void TBlobField::LoadFromStream(platform::TStream& source) {
  if (!FDataSet) DatabaseError("Field '" + DisplayName() + "' has no dataset");
  auto stream = FDataSet->CreateBlobStream(this, bmWrite);
  stream->CopyFrom(source, 0);
}

// Nothing is copied when there is no dataset or the BLOB is empty.
void TBlobField::SaveToStream(platform::TStream& destination) const {
  if (!FDataSet) return;
  auto stream = FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead);
  if (stream->Size() > 0) destination.CopyFrom(*stream, 0);
}

// Opens a fresh read stream on each call just to ask its size; 0 without a dataset.
int64_t TBlobField::BlobSize() const {
  if (!FDataSet) return 0;
  return FDataSet->CreateBlobStream(const_cast<TBlobField*>(this), bmRead)->Size();
}

}  // namespace dbengine
