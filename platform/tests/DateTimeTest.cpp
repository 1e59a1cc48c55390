/*
 * Tests the date helpers against the framework's serials: the integer part counts days from
 * 1899-12-30 and the fraction is the time of day. Also covers formatting, whole-unit differences,
 * Unix time and the tick counter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/DateTime.h"

namespace platform {
namespace {

TEST(DateTime, DaySerialNumbers) {
  struct Case {
    int y, m, d;
    double serial;
  };
  // Serial numbers of the framework's date type (days since 1899-12-30).
  const Case cases[] = {{1899, 12, 30, 0},    {1900, 1, 1, 2},       {1970, 1, 1, 25569},
                        {2000, 2, 29, 36585}, {2026, 12, 12, 46368}, {1, 1, 1, -693593}};
  // 1900-01-01 is 2 because 1899-12-31 is 1, and dates before the epoch, such as year 1, are
  // negative.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y, m, d;
    // Adding 0.75 (18:00) checks that the time of day does not move the decoded date.
    DecodeDate(c.serial + 0.75, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
  }
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
  TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(23, 59, 59, 999);
  int h, n, s, ms;
  DecodeTime(t, h, n, s, ms);
  // Packing hour, minute, second and millisecond into one number compares all four at once.
  // 23:59:59.999 must not round up into the next day.
  EXPECT_EQ(h * 10000000 + n * 100000 + s * 1000 + ms, 235959999);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 3, 5)), 3);  // a Tuesday
}

TEST(DateTime, FormatDateTime) {
  TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45);
  struct Case {
    const char* format;
    const char* text;
  };
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss", "2024-03-05 14:07:09"},
      {"yy/m/d h:n:s.zzz", "24/3/5 14:7:9.045"},
      {"hh:mm", "14:07"},  // mm after hh means minutes
      {"mmm mmmm ddd dddd", "Mar March Tue Tuesday"},
      {"h am/pm", "2 pm"},
      {"hh AM/PM", "02 PM"},
      {"\"at\" hh'h'", "at 14h"},
      {"yyyy\xC4\xEA", "2024\xC4\xEA"},  // ANSI text passes through
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDateTime(c.format, t), c.text) << c.format;
  EXPECT_EQ(DateTimeToStr(t), "2024-03-05 14:07:09");
}

TEST(DateTime, WholeUnitsBetweenDropThePart) {
  TDateTime a = EncodeDate(2024, 1, 1) + EncodeTime(10, 0, 0, 0);
  // 3 minutes 59.999 seconds counts as 3 whole minutes, and swapping the arguments gives the same
  // positive count.
  EXPECT_EQ(MinutesBetween(a, a + EncodeTime(0, 3, 59, 999)), 3);
  EXPECT_EQ(MinutesBetween(a + EncodeTime(0, 4, 0, 0), a), 4);
  EXPECT_EQ(SecondsBetween(a, IncMinute(a, -2)), 120);
}

TEST(DateTime, NowAndUnixTime) {
  TDateTime now = Now();
  EXPECT_NEAR(static_cast<double>(DateTimeToUnix(now)), static_cast<double>(time(nullptr)), 2.0);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(Date(), std::floor(Date()));
  std::uint64_t t0 = GetTickCount64();
  EXPECT_GE(GetTickCount64(), t0);
}

}  // namespace
}  // namespace platform
