// Number and date texts under the dataset layer's format settings.

#include "dbengine/dataset/FormatSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace dbengine {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;

TEST(FormatSettingsTest, FloatToStrUsesFifteenDigitsAndTheFrameworksForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"},
      {1, "1"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
      {1e20, "1E20"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.0000099, "9.9E-6"},
      {-2.5e-7, "-2.5E-7"},
      {100, "100"},
      {1234.5678, "1234.5678"},
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
  // Only DecimalSeparator is changed here, and the comma replaces the point in the exponent form
  // as well.
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.25, comma), "-1,25");
  EXPECT_EQ(FloatToStr(1.5e-9, comma), "1,5E-9");
}

TEST(FormatSettingsTest, FloatTextsRoundTripWithinFifteenDigits) {
  // Values spread over the whole range; the text must read back to a value
  // equal in its first fifteen significant digits.
  for (int i = -300; i <= 300; i += 7) {
    // For any odd i, including negative ones where i % 2 is -1, the value is negated, so both
    // signs are covered across exponents -300 to 300.
    const double value = 1.2345678901234567 * std::pow(10.0, i) * (i % 2 ? -1 : 1);
    const double back = StrToFloat(FloatToStr(value));
    // A relative tolerance is used because the values span about 600 decades; 1e-14 leaves room
    // for rounding to fifteen significant digits.
    EXPECT_NEAR(back / value, 1.0, 1e-14) << FloatToStr(value);
  }
}

TEST(FormatSettingsTest, StrToFloatReadsTheSettingsSeparatorOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Surrounding spaces, a trailing point and leading zeros ("007" reads as 7) are accepted.
  // Overflow ("1e400") fails, while underflow ("1e-400") reads as 0.
  const Case cases[] = {
      {"1.5", true, 1.5},   {" -2 ", true, -2},   {"+3.", true, 3},      {".5", true, 0.5},
      {"1e3", true, 1000},  {"1E-2", true, 0.01}, {"1,5", false, 0},     {"", false, 0},
      {"abc", false, 0},    {"1.5x", false, 0},   {"1e", false, 0},      {"1.2.3", false, 0},
      {"1e400", false, 0},  {"1e-400", true, 0},  {"007", true, 7},
  };
  for (const Case& c : cases) {
    // -99 marks the output, but it is compared only on success, so the test leaves open what a
    // failed parse writes.
    double value = -99;
    EXPECT_EQ(TryStrToFloat(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
  }
  TFormatSettings comma;
  comma.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", comma), 1.5);
  // Under the comma settings the point is refused, so only the settings' separator is read.
  EXPECT_THROW(StrToFloat("1.5", comma), platform::EConvertError);
  try {
    StrToFloat("x");
    FAIL();
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid floating point value");
  }
}

TEST(FormatSettingsTest, IntegerTexts) {
  struct Case {
    const char* text;
    bool ok32, ok64;
    int64_t value;
  };
  // Both "$1F" and "0x10" read as hexadecimal. The int64 minimum and maximum fit only the 64-bit
  // parse, and one past the maximum fails both parses.
  const Case cases[] = {
      {"0", true, true, 0},
      {"-2147483648", true, true, -2147483648LL},
      {"2147483648", false, true, 2147483648LL},
      {"9223372036854775807", false, true, 9223372036854775807LL},
      {"9223372036854775808", false, false, 0},
      {"-9223372036854775808", false, true, std::numeric_limits<int64_t>::min()},
      {" 12 ", true, true, 12},
      {"$1F", true, true, 31},
      {"0x10", true, true, 16},
      {"1.0", false, false, 0},
      {"", false, false, 0},
      {"-", false, false, 0},
  };
  for (const Case& c : cases) {
    int32_t v32 = 0;
    int64_t v64 = 0;
    EXPECT_EQ(TryStrToInt(c.text, v32), c.ok32) << c.text;
    EXPECT_EQ(TryStrToInt64(c.text, v64), c.ok64) << c.text;
    // The 32-bit output is not compared; only its success flag is checked.
    if (c.ok64) {
      EXPECT_EQ(v64, c.value) << c.text;
    }
  }
  EXPECT_EQ(IntToStr(-5), "-5");
  try {
    StrToInt("12a");
    FAIL();
  } catch (const platform::EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

TEST(FormatSettingsTest, DateAndTimeTextsBothWays) {
  // The 10 ms part is dropped by TimeToStr. A whole-day value, as on the last line, prints without
  // a time part.
  const double stamp = EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 9, 10);
  EXPECT_EQ(DateToStr(stamp), "2024-02-29");
  EXPECT_EQ(TimeToStr(stamp), "07:08:09");
  EXPECT_EQ(DateTimeToStr(stamp), "2024-02-29 07:08:09");
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 2, 29)), "2024-02-29");

  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // A slash date is read under the default settings even though DateToStr writes '-'. Two spaces
  // may separate date and time. 2023-02-29 is refused because 2023 is not a leap year, and 24:00
  // and minute 60 are out of range.
  const Case cases[] = {
      {"2024-02-29", true, EncodeDate(2024, 2, 29)},
      {"2024/2/9", true, EncodeDate(2024, 2, 9)},
      {"2024-02-29 07:08:09", true, EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 9, 0)},
      {"2024-02-29  07:08", true, EncodeDate(2024, 2, 29) + EncodeTime(7, 8, 0, 0)},
      {"07:08:09.010", true, EncodeTime(7, 8, 9, 10)},
      {"23:59", true, EncodeTime(23, 59, 0, 0)},
      {"2023-02-29", false, 0},
      {"2024-13-01", false, 0},
      {"24:00", false, 0},
      {"10:60", false, 0},
      {"2024-02", false, 0},
      {"2024-02-29 x", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    double value = 0;
    EXPECT_EQ(TryStrToDateTime(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(value, c.value, 1e-9) << c.text;
    }
  }
  // The date order follows the date format.
  TFormatSettings dmy;
  // The date format and the separator are set together; the day-month-year order comes from the
  // format.
  dmy.ShortDateFormat = "dd.mm.yyyy";
  dmy.DateSeparator = '.';
  EXPECT_EQ(StrToDate("31.12.1999", dmy), EncodeDate(1999, 12, 31));
  EXPECT_EQ(DateToStr(EncodeDate(1999, 12, 31), dmy), "31.12.1999");
  // StrToDate refuses a text holding only a time, and StrToTime refuses one holding only a date.
  EXPECT_THROW(StrToDate("12:00"), platform::EConvertError);
  EXPECT_THROW(StrToTime("2020-01-01"), platform::EConvertError);
}

}  // namespace
}  // namespace dbengine
