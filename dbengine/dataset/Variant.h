#pragma once
// TVariant: the framework's variant value as datasets hand it around (field
// values, Locate and Lookup keys, lists of key values). It holds one value of
// a basic type, Null, Empty, or an array of variants with bounds 0 .. n - 1.
//
// Type codes are the framework's numbers, because they reach messages such
// as "Unsupported variant type %d". Conversions between texts and numbers or
// dates go through the one set of format settings (FormatSettings.h) and
// raise platform::EConvertError for a text that is not a number or a date.
//
// A TVariant is a plain value: copies are deep (an array copy shares nothing
// that can change). Not thread-safe; one thread uses a value at a time.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace dbengine {

using TVarType = uint16_t;
constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;  // a UTF-16 text
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varString = 0x0100;  // an ANSI text
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

// Raised for a conversion a variant's type does not allow (an array read as
// a number, a Null read as a number, ...).
class EVariantError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

class TVariant {
 public:
  TVariant() = default;  // Empty
  TVariant(int32_t value) : FType(varInteger) { FInt = value; }
  TVariant(int64_t value) : FType(varInt64) { FInt = value; }
  TVariant(double value) : FType(varDouble) { FFloat = value; }
  TVariant(bool value) : FType(varBoolean) { FInt = value ? 1 : 0; }
  TVariant(const char* value) : FType(varString), FText(value) {}
  TVariant(const platform::AnsiString& value) : FType(varString), FText(value) {}
  TVariant(platform::AnsiString&& value) : FType(varString), FText(std::move(value)) {}
  TVariant(const std::u16string& value) : FType(varOleStr), FWide(value) {}
  // Without these a literal text would take the bool constructor.
  TVariant(const char16_t* value) : FType(varOleStr), FWide(value) {}
  template <typename T>
  TVariant(T*) = delete;

  static TVariant Null();
  // A number of an explicit variant type (small integer, byte, word, long
  // word, short integer, single, currency, date). Currency values are kept as
  // the double they stand for.
  static TVariant OfType(TVarType type, double value);
  static TVariant Date(platform::TDateTime value) { return OfType(varDate, value); }
  // An array of variants with bounds 0 .. n - 1.
  static TVariant ArrayOf(std::initializer_list<TVariant> items);
  static TVariant ArrayOf(std::vector<TVariant> items);

  TVarType VarType() const { return FType; }
  TVarType BasicType() const { return FType & varTypeMask; }
  bool IsNull() const { return FType == varNull; }
  bool IsEmpty() const { return FType == varEmpty; }
  // Null or Empty.
  bool IsClear() const { return FType == varNull || FType == varEmpty; }
  bool IsArray() const { return (FType & varArray) != 0; }
  bool IsNumeric() const;
  bool IsText() const { return FType == varString || FType == varOleStr; }

  // Array access; raise EVariantError on a value that is no array or an
  // index outside the bounds.
  int ArrayLowBound() const;
  int ArrayHighBound() const;
  int ArrayCount() const;
  const TVariant& operator[](int index) const;
  TVariant& operator[](int index);

  // The text of an ANSI-text value without a copy; null for any other type.
  const platform::AnsiString* IfAnsiText() const { return FType == varString ? &FText : nullptr; }

  // Conversions. Null and Empty read as 0, false and the empty text in
  // AsString only; a number read from Null raises EVariantError ("Could not
  // convert variant of type (Null) into type ..."), as the framework does.
  platform::AnsiString AsString() const;
  std::u16string AsWideString() const;
  int32_t AsInteger() const;
  int64_t AsInt64() const;
  double AsFloat() const;
  bool AsBoolean() const;
  platform::TDateTime AsDateTime() const;

  // Same type and equal value (arrays element by element); texts compare
  // exactly. Empty equals Empty, Null equals Null.
  bool operator==(const TVariant& other) const;
  bool operator!=(const TVariant& other) const { return !(*this == other); }

  // The framework's name of a basic type ("Integer", "String", "Null", ...).
  static const char* TypeName(TVarType type);

 private:
  [[noreturn]] void CannotConvert(TVarType to) const;

  TVarType FType = varEmpty;
  int64_t FInt = 0;
  double FFloat = 0;
  platform::AnsiString FText;
  std::u16string FWide;
  std::shared_ptr<std::vector<TVariant>> FItems;  // copied on write through operator[]
};

inline TVariant Null() { return TVariant::Null(); }
inline TVariant VarArrayOf(std::initializer_list<TVariant> items) {
  return TVariant::ArrayOf(items);
}

}  // namespace dbengine
