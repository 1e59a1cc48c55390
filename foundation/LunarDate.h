#pragma once
// The Chinese lunar date of a Gregorian date, written with the year's
// stem-branch name and animal ("丁亥 猪年 三月十七"), in code page 936.
//
// The year table covers the lunar years 1921 to 2100, i.e. the days from
// 1921-02-08 to 2101-01-28; outside it the answer is "". Pure, thread-safe.

#include "platform/Exception.h"

namespace foundation {

struct SYSTEMTIME {
  int wYear = 0;
  int wMonth = 0;
  int wDayOfWeek = 0;
  int wDay = 0;
  int wHour = 0;
  int wMinute = 0;
  int wSecond = 0;
  int wMilliseconds = 0;
};

platform::AnsiString GetLunarDateText(const SYSTEMTIME& date);

// The lunar date as numbers, for checks: false outside the table.
bool GetLunarDate(int year, int month, int day, int& lunarYear, int& lunarMonth, bool& leapMonth,
                  int& lunarDay);

}  // namespace foundation
