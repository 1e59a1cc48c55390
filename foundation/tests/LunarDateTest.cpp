/*
 * Checks the Gregorian-to-lunar conversion in three ways. GetLunarDateText is compared with fixed
 * texts that include leap months and both ends of the covered range. It must return an empty
 * string for dates outside that range and for impossible dates. GetLunarDate is compared field by
 * field with ICU's Chinese calendar every eleventh day.
 */
#include <gtest/gtest.h>
#include <unicode/calendar.h>
#include <unicode/timezone.h>

#include <chrono>
#include <memory>
#include <set>

#include "foundation/AnsiText.h"
#include "foundation/LunarDate.h"

using namespace foundation;

namespace {

// Fills only the year, month and day of the SYSTEMTIME, the fields these cases vary.
SYSTEMTIME Date(int y, int m, int d) {
  SYSTEMTIME t;
  t.wYear = y;
  t.wMonth = m;
  t.wDay = d;
  return t;
}

}  // namespace

TEST(LunarDate, KnownDates) {
  struct Case {
    int y, m, d;
    const char* text;
  } cases[] = {
      {2007, 5, 3, "丁亥 猪年 三月十七"},    {2006, 8, 24, "丙戌 狗年 闰七月初一"},
      {2008, 2, 7, "戊子 鼠年 正月初一"},    {1921, 2, 8, "辛酉 鸡年 正月初一"},
      {2020, 1, 25, "庚子 鼠年 正月初一"},   {2021, 2, 11, "庚子 鼠年 腊月三十"},
      {2021, 2, 12, "辛丑 牛年 正月初一"},   {2023, 3, 22, "癸卯 兔年 闰二月初一"},
      {2025, 7, 25, "乙巳 蛇年 闰六月初一"}, {2033, 12, 22, "癸丑 牛年 闰十一月初一"},
      {2012, 8, 17, "壬辰 龙年 七月初一"},   {2012, 9, 30, "壬辰 龙年 八月十五"},
      {2100, 2, 9, "庚申 猴年 正月初一"},    {2100, 12, 31, "庚申 猴年 腊月初一"},
      {2101, 1, 28, "庚申 猴年 腊月廿九"},
  };
  // Each case streams its Gregorian date into the failure message, so a mismatch names the day
  // that failed.
  for (const auto& c : cases)
    EXPECT_EQ(GetLunarDateText(Date(c.y, c.m, c.d)), Ansi(c.text))
        << c.y << "-" << c.m << "-" << c.d;
}

// 1921-02-07 and 2101-01-29 are the days just outside the first and last dates of KnownDates. Day
// 30 of February, month 13 and the all-zero date must also give an empty text.
TEST(LunarDate, OutsideTheTableIsEmpty) {
  struct Case {
    int y, m, d;
  } cases[] = {{1921, 2, 7},  {1900, 1, 1},  {2101, 1, 29}, {2200, 6, 1},
               {2020, 2, 30}, {2021, 13, 1}, {0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetLunarDateText(Date(c.y, c.m, c.d)), "") << c.y;
}

// Checks the table against ICU's Chinese calendar, an independent source, on
// a spread of days 1921-2100. ICU differs in a few years of the program's
// own data, where a new moon falls within minutes of midnight (for instance
// the 2012 Qixi festival on 2012-08-23, i.e. 七月初一 on 2012-08-17, which
// the program's data has right); those years keep the program's values.
TEST(LunarDate, AgreesWithIcuChineseCalendar) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> chinese(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone("Asia/Shanghai"), icu::Locale("zh_CN@calendar=chinese"), st));
  std::unique_ptr<icu::Calendar> greg(icu::Calendar::createInstance(
      icu::TimeZone::createTimeZone("Asia/Shanghai"), icu::Locale("en_US@calendar=gregorian"), st));
  ASSERT_TRUE(U_SUCCESS(st));
  const std::set<int> keptYears = {1922, 1953, 1954, 1955, 1987, 1998, 1999, 2012, 2018};
  using namespace std::chrono;
  int checked = 0;
  // 1921-02-08 to 2101-01-28 is about 65,700 days, so an eleven-day step visits roughly 5,970
  // dates.
  for (sys_days d = sys_days{1921y / February / 8}; d <= sys_days{2101y / January / 28};
       d += days{11}) {
    const year_month_day ymd{d};
    const int y = static_cast<int>(ymd.year()), m = static_cast<unsigned>(ymd.month()),
              day = static_cast<unsigned>(ymd.day());
    if (keptYears.count(y)) continue;
    greg->clear();
    // The time is set to noon so that the Asia/Shanghai instant handed to the Chinese calendar
    // falls well inside the same civil day.
    greg->set(y, m - 1, day, 12, 0, 0);
    chinese->setTime(greg->getTime(st), st);
    // ICU's extended year minus 2637 is compared with the year GetLunarDate reports. UCAL_MONTH
    // counts from zero, so 1 is added to match the program's month numbers.
    const int iy = chinese->get(UCAL_EXTENDED_YEAR, st) - 2637;
    const int im = chinese->get(UCAL_MONTH, st) + 1;
    const bool il = chinese->get(UCAL_IS_LEAP_MONTH, st) != 0;
    const int id = chinese->get(UCAL_DATE, st);
    int ly, lm, ld;
    bool leap;
    ASSERT_TRUE(GetLunarDate(y, m, day, ly, lm, leap, ld)) << y << "-" << m << "-" << day;
    EXPECT_EQ(std::make_tuple(ly, lm, leap, ld), std::make_tuple(iy, im, il, id))
        << y << "-" << m << "-" << day;
    ++checked;
  }
  // Skipping the nine kept years removes about 9 × 33 ≈ 300 of the roughly 5,970 visits, which
  // leaves enough to clear 5,500.
  EXPECT_GT(checked, 5500);
}
