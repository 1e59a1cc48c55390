#pragma once
// The framework's TDateTime: days since 1899-12-30 00:00 in local time, the
// fraction being the time of day; and the millisecond tick count.
// Thread-safety: pure functions; Now/Date/Time read the system clock.

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace platform {

using TDateTime = double;

// Raised for a date or time that does not exist.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

TDateTime Now();
TDateTime Date();
TDateTime Time();

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec);
// 1 = Sunday ... 7 = Saturday, as the framework numbers them.
int DayOfWeek(TDateTime dt);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Formats with the framework's specifiers: yyyy yy m mm mmm mmmm d dd ddd dddd
// h hh n nn s ss z zzz am/pm, "..." or '...' literal text; m/mm right after
// h/hh mean minutes. Month and day names are English.
AnsiString FormatDateTime(const AnsiString& format, TDateTime dt);
// Fixed forms "yyyy-mm-dd", "hh:nn:ss" and both joined by a blank.
AnsiString DateToStr(TDateTime dt);
AnsiString TimeToStr(TDateTime dt);
AnsiString DateTimeToStr(TDateTime dt);

// Whole units between two moments, the part unit dropped, never negative.
std::int64_t MinutesBetween(TDateTime a, TDateTime b);
std::int64_t SecondsBetween(TDateTime a, TDateTime b);
TDateTime IncMinute(TDateTime dt, std::int64_t minutes);

// Conversion to and from seconds since 1970-01-01 UTC, through local time.
TDateTime UnixToDateTime(std::int64_t unixSeconds);
std::int64_t DateTimeToUnix(TDateTime dt);

// Milliseconds of a monotonic clock, wrapping at 2^32 as the system's count does.
std::uint32_t GetTickCount();
std::uint64_t GetTickCount64();

}  // namespace platform
