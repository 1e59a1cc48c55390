/*
 * Holds one framework variant as a type code plus separate slots: FInt for integer types and
 * booleans, FFloat for floating, currency and date values, FText and FWide for the two text types,
 * and FItems for arrays. Factories and constructors set FType and at most one slot. Each reader
 * switches on FType and raises through CannotConvert for a type it does not take. Array copies
 * share their item vector until the mutable operator[] is used.
 */
#include "dbengine/dataset/Variant.h"

#include <cmath>
#include <limits>

#include "dbengine/dataset/FormatSettings.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace dbengine {

using platform::AnsiString;

TVariant TVariant::Null() {
  TVariant v;
  v.FType = varNull;
  return v;
}

// Integer types round half away from zero (2.5 to 3, -2.5 to -3), and a boolean is 1 for any
// nonzero value; every other type, Null and texts included, raises.
TVariant TVariant::OfType(TVarType type, double value) {
  TVariant v;
  v.FType = type;
  switch (type) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      v.FInt = static_cast<int64_t>(std::llround(value));
      break;
    case varBoolean:
      v.FInt = value != 0 ? 1 : 0;
      break;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      v.FFloat = value;
      break;
    default:
      throw EVariantError("Invalid variant type");
  }
  return v;
}

TVariant TVariant::ArrayOf(std::initializer_list<TVariant> items) {
  return ArrayOf(std::vector<TVariant>(items));
}

TVariant TVariant::ArrayOf(std::vector<TVariant> items) {
  TVariant v;
  v.FType = varArray | varVariant;
  v.FItems = std::make_shared<std::vector<TVariant>>(std::move(items));
  return v;
}

// Booleans and dates are not numeric, so each conversion below handles them before its default
// branch.
bool TVariant::IsNumeric() const {
  switch (FType) {
    case varSmallint:
    case varInteger:
    case varSingle:
    case varDouble:
    case varCurrency:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return true;
    default:
      return false;
  }
}

int TVariant::ArrayLowBound() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return 0;
}

// An empty array answers -1, and a non-array raises through ArrayCount.
int TVariant::ArrayHighBound() const { return ArrayCount() - 1; }

int TVariant::ArrayCount() const {
  if (!IsArray()) throw EVariantError("Variant is not an array");
  return static_cast<int>(FItems->size());
}

const TVariant& TVariant::operator[](int index) const {
  if (index < 0 || index >= ArrayCount()) throw EVariantError("Variant array index out of bounds");
  return (*FItems)[static_cast<size_t>(index)];
}

// The const operator[] never unshares; this one copies the items when another variant still holds
// them, and a bad index raises before any copy is made.
TVariant& TVariant::operator[](int index) {
  if (index < 0 || index >= ArrayCount()) throw EVariantError("Variant array index out of bounds");
  // Copies share the items until one of them changes.
  if (FItems.use_count() > 1) FItems = std::make_shared<std::vector<TVariant>>(*FItems);
  return (*FItems)[static_cast<size_t>(index)];
}

const char* TVariant::TypeName(TVarType type) {
  // The array bit is tested first, so any array is named Array whatever its element type.
  if (type & varArray) return "Array";
  switch (type & varTypeMask) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
  }
}

void TVariant::CannotConvert(TVarType to) const {
  throw EVariantError(std::string("Could not convert variant of type (") + TypeName(FType) +
                      ") into type (" + TypeName(to) + ")");
}

// Integer types reach the default branch and print as integers; varVariant and arrays raise.
AnsiString TVariant::AsString() const {
  switch (FType) {
    case varEmpty:
    case varNull:
      return AnsiString();
    case varBoolean:
      return FInt ? "True" : "False";
    case varSingle:
    case varDouble:
    case varCurrency:
      return FloatToStr(FFloat);
    case varDate:
      return DateTimeToStr(FFloat);
    case varString:
      return FText;
    case varOleStr:
      return platform::WideToAnsi(FWide);
    default:
      if (IsNumeric()) return IntToStr(FInt);
      CannotConvert(varString);
  }
}

// Any type other than UTF-16 text goes through AsString's formatting and is then widened, so Null
// gives an empty text.
std::u16string TVariant::AsWideString() const {
  if (FType == varOleStr) return FWide;
  return platform::AnsiToWide(AsString());
}

int64_t TVariant::AsInt64() const {
  switch (FType) {
    case varBoolean:
      // The framework's true is -1.
      return FInt ? -1 : 0;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate: {
      // nearbyint follows the current rounding mode, by default half to even (2.5 to 2), unlike
      // OfType's rounding. The bound is 2 to the 63rd, and the negated test also raises for NaN.
      const double r = std::nearbyint(FFloat);
      if (!(r >= -9.2233720368547758e18 && r < 9.2233720368547758e18)) CannotConvert(varInt64);
      return static_cast<int64_t>(r);
    }
    case varString:
    case varOleStr: {
      const AnsiString text = AsString();
      int64_t value;
      // Text is tried as a whole integer first, then as a float rounded the same way as a float
      // value.
      if (TryStrToInt64(text, value)) return value;
      double f;
      if (TryStrToFloat(text, f)) return TVariant(f).AsInt64();
      CannotConvert(varInt64);
    }
    default:
      if (IsNumeric()) return FInt;
      CannotConvert(varInt64);
  }
}

int32_t TVariant::AsInteger() const {
  const int64_t v = AsInt64();
  // A value such as 3000000000 passes AsInt64 but raises here.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    CannotConvert(varInteger);
  }
  return static_cast<int32_t>(v);
}

double TVariant::AsFloat() const {
  switch (FType) {
    case varBoolean:
      // True is -1 here as in AsInt64, though AsString prints it as True.
      return FInt ? -1 : 0;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return FFloat;
    case varString:
    case varOleStr: {
      double f;
      if (TryStrToFloat(AsString(), f)) return f;
      CannotConvert(varDouble);
    }
    default:
      if (IsNumeric()) return static_cast<double>(FInt);
      CannotConvert(varDouble);
  }
}

bool TVariant::AsBoolean() const {
  switch (FType) {
    case varBoolean:
      return FInt != 0;
    case varString:
    case varOleStr: {
      const AnsiString text = AsString();
      // Text matches true or false in any letter case, or is otherwise read as a number, nonzero
      // being true; any other text raises.
      if (platform::SameText(text, "true")) return true;
      if (platform::SameText(text, "false")) return false;
      double f;
      if (TryStrToFloat(text, f)) return f != 0;
      CannotConvert(varBoolean);
    }
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return FFloat != 0;
    default:
      if (IsNumeric()) return FInt != 0;
      CannotConvert(varBoolean);
  }
}

platform::TDateTime TVariant::AsDateTime() const {
  switch (FType) {
    case varString:
    case varOleStr: {
      platform::TDateTime value;
      if (TryStrToDateTime(AsString(), value)) return value;
      CannotConvert(varDate);
    }
    // Booleans, like Null, raise; numbers and dates are taken through AsFloat.
    case varBoolean:
      CannotConvert(varDate);
    default:
      if (IsNumeric() || FType == varDate) return AsFloat();
      CannotConvert(varDate);
  }
}

bool TVariant::operator==(const TVariant& other) const {
  // Types must match exactly: Integer 1 differs from Int64 1, and ANSI "a" differs from UTF-16
  // "a". Booleans and integer types compare FInt, floats compare with ==, so NaN never equals
  // itself.
  if (FType != other.FType) return false;
  if (IsArray()) return *FItems == *other.FItems;
  switch (FType) {
    case varEmpty:
    case varNull:
      return true;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return FFloat == other.FFloat;
    case varString:
      return FText == other.FText;
    case varOleStr:
      return FWide == other.FWide;
    default:
      return FInt == other.FInt;
  }
}

}  // namespace dbengine
