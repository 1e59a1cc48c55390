// Variant values: type codes, conversions, arrays and equality.

#include "dbengine/dataset/Variant.h"

#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace dbengine {
namespace {

// The VarType numbers are compared as plain integers; an array reports the array bit combined with
// its element type, and BasicType strips that bit. OfType refuses varString with EVariantError.
TEST(VariantTest, TypeCodesAreTheFrameworksNumbers) {
  EXPECT_EQ(TVariant().VarType(), 0);
  EXPECT_EQ(TVariant::Null().VarType(), 1);
  EXPECT_EQ(TVariant(int32_t{1}).VarType(), 3);
  EXPECT_EQ(TVariant(1.5).VarType(), 5);
  EXPECT_EQ(TVariant::OfType(varCurrency, 1).VarType(), 6);
  EXPECT_EQ(TVariant::Date(1).VarType(), 7);
  EXPECT_EQ(TVariant(u"w").VarType(), 8);
  EXPECT_EQ(TVariant(true).VarType(), 11);
  EXPECT_EQ(TVariant(int64_t{1}).VarType(), 20);
  EXPECT_EQ(TVariant("s").VarType(), 0x100);
  const TVariant array = VarArrayOf({1, "a"});
  EXPECT_EQ(array.VarType(), varArray | varVariant);
  EXPECT_EQ(array.BasicType(), varVariant);
  EXPECT_THROW(TVariant::OfType(varString, 1), EVariantError);
}

// Each case pins both the text and the float form of one value: booleans give "True"/"False" and
// -1/0, text keeps its spaces but is parsed as a number without them, and a date prints as date
// and time.
TEST(VariantTest, ConversionsBetweenTextsNumbersAndDates) {
  struct Case {
    TVariant value;
    const char* text;
    double number;
  };
  const Case cases[] = {
      {TVariant(int32_t{-7}), "-7", -7},
      {TVariant(int64_t{1} << 40), "1099511627776", 1099511627776.0},
      {TVariant(0.25), "0.25", 0.25},
      {TVariant::OfType(varCurrency, 12.5), "12.5", 12.5},
      {TVariant::OfType(varWord, 65535), "65535", 65535},
      {TVariant::OfType(varSmallint, -3), "-3", -3},
      {TVariant("42"), "42", 42},
      {TVariant(" 1.5 "), " 1.5 ", 1.5},
      {TVariant(u"8"), "8", 8},
      {TVariant(true), "True", -1},
      {TVariant(false), "False", 0},
      {TVariant::Date(platform::EncodeDate(2020, 5, 6) + 0.5), "2020-05-06 12:00:00",
       platform::EncodeDate(2020, 5, 6) + 0.5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.AsString(), c.text);
    EXPECT_DOUBLE_EQ(c.value.AsFloat(), c.number) << c.text;
  }
  EXPECT_EQ(TVariant(2.5).AsInteger(), 2);  // half to even
  EXPECT_EQ(TVariant(3.5).AsInteger(), 4);
  // Text goes through the same rounding: "2.5" read as Int64 gives 2.
  EXPECT_EQ(TVariant("2.5").AsInt64(), 2);
  // Boolean text matches without regard to case, "0" reads as false, and a nonzero number reads as
  // true.
  EXPECT_TRUE(TVariant("TRUE").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  EXPECT_TRUE(TVariant(int32_t{3}).AsBoolean());
  EXPECT_DOUBLE_EQ(TVariant("2021-01-02").AsDateTime(), platform::EncodeDate(2021, 1, 2));
  EXPECT_EQ(TVariant("abc").AsWideString(), u"abc");
  // Null and Empty both print as an empty string, although the number conversions raise for them
  // in the next test.
  EXPECT_EQ(TVariant::Null().AsString(), "");
  EXPECT_EQ(TVariant().AsString(), "");
}

// The loop calls the conversion picked by what and expects EVariantError with text naming the
// source and target types exactly; reaching ADD_FAILURE means nothing was raised.
TEST(VariantTest, ImpossibleConversionsRaiseNamingBothTypes) {
  struct Case {
    TVariant value;
    int what;  // 0 integer, 1 float, 2 boolean, 3 date
    const char* message;
  };
  const Case cases[] = {
      {TVariant::Null(), 0, "Could not convert variant of type (Null) into type (Int64)"},
      {TVariant(), 1, "Could not convert variant of type (Empty) into type (Double)"},
      {TVariant("x"), 0, "Could not convert variant of type (String) into type (Int64)"},
      {TVariant("x"), 2, "Could not convert variant of type (String) into type (Boolean)"},
      {TVariant(true), 3, "Could not convert variant of type (Boolean) into type (Date)"},
      {TVariant(int64_t{1} << 40), 0 + 10,
       "Could not convert variant of type (Int64) into type (Integer)"},
      {VarArrayOf({1}), 1, "Could not convert variant of type (Array) into type (Double)"},
  };
  for (const Case& c : cases) {
    try {
      switch (c.what) {
        case 0: c.value.AsInt64(); break;
        // Case 10 picks AsInteger: 2 to the 40th fits Int64 but not the 32-bit Integer, so it
        // raises.
        case 10: c.value.AsInteger(); break;
        case 1: c.value.AsFloat(); break;
        case 2: c.value.AsBoolean(); break;
        // The default branch serves what 3, the date conversion.
        default: c.value.AsDateTime(); break;
      }
      ADD_FAILURE() << c.message;
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Bounds start at 0, so three elements give high bound 2. Writing b[0] after copying leaves a[0]
// at 1, and equality compares elements, so restoring b[0] makes the two equal again.
TEST(VariantTest, ArraysHaveBoundsFromZeroAndCopiesDoNotShareChanges) {
  TVariant a = VarArrayOf({1, "two", TVariant::Null()});
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.ArrayLowBound(), 0);
  EXPECT_EQ(a.ArrayHighBound(), 2);
  EXPECT_EQ(a[1].AsString(), "two");
  EXPECT_TRUE(a[2].IsNull());
  TVariant b = a;
  b[0] = TVariant(9);
  EXPECT_EQ(a[0].AsInteger(), 1);
  EXPECT_EQ(b[0].AsInteger(), 9);
  EXPECT_NE(a, b);
  b[0] = TVariant(1);
  EXPECT_EQ(a, b);
  // Indexing outside 0..2, or asking bounds of a value that is not an array, raises.
  EXPECT_THROW(a[3], EVariantError);
  EXPECT_THROW(a[-1], EVariantError);
  EXPECT_THROW(TVariant(1).ArrayHighBound(), EVariantError);
}

TEST(VariantTest, EqualityNeedsTheSameTypeAndValue) {
  EXPECT_EQ(TVariant(1), TVariant(1));
  // Equality needs the same type code too: int32 1 differs from int64 1, and Null differs from
  // Empty even though IsClear holds for both.
  EXPECT_NE(TVariant(1), TVariant(int64_t{1}));
  EXPECT_NE(TVariant(1), TVariant(2));
  EXPECT_EQ(TVariant::Null(), TVariant::Null());
  EXPECT_NE(TVariant::Null(), TVariant());
  EXPECT_EQ(TVariant("a"), TVariant("a"));
  // String comparison is case-sensitive.
  EXPECT_NE(TVariant("a"), TVariant("A"));
  EXPECT_TRUE(TVariant::Null().IsClear());
  EXPECT_TRUE(TVariant().IsClear());
  EXPECT_TRUE(TVariant(1.0).IsNumeric());
  EXPECT_FALSE(TVariant("1").IsNumeric());
}

}  // namespace
}  // namespace dbengine
