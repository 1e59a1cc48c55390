/*
 * Implements the framework's TDateTime arithmetic on a double counting days from 1899-12-30, with
 * the time of day as the fraction. Dates pass through a day number counted from 0001-01-01 and
 * shifted by kDelphiEpoch. Splitting a value into date and time goes through a whole count of
 * milliseconds, so every split rounds to the millisecond first. Now reads the system clock through
 * local time, and FormatDateTime builds its text from DecodeDate, DecodeTime and DayOfWeek.
 */
#include "platform/DateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

constexpr std::int64_t kDayMs = 86400000;
// A double, so divisions by it keep the fraction of a day.
constexpr double kMsPerDay = kDayMs;
// Days from 0001-01-01 (proleptic Gregorian) to 1899-12-30.
constexpr std::int64_t kDelphiEpoch = 693594;

// Treats January and February as the last months of the previous year so the leap day falls at the
// end of the counted year; DaysFromCivil(1899, 12, 30) yields kDelphiEpoch, so that date encodes
// as 0.
std::int64_t DaysFromCivil(int y, int m, int d) {
  // Day number with 0001-01-01 = 1, from Howard Hinnant's civil algorithms.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 719163;  // shift from 1970-01-01 base
}

// Inverse of DaysFromCivil: takes the same day number and writes back year, month and day.
void CivilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z -= 719163;  // to days since 1970-01-01
  z += 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Milliseconds since 1899-12-30 00:00 of a TDateTime, rounded to the millisecond.
std::int64_t ToMs(TDateTime dt) {
  // Rounds rather than truncates, so a product falling a hair short of a whole millisecond still
  // counts it.
  return static_cast<std::int64_t>(std::llround(dt * kMsPerDay));
}

// Rounds towards minus infinity: -7 / 2 gives -4, where plain division gives -3.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Whole days since 1899-12-30; the time of day is what lies beyond.
std::int64_t DayNumber(TDateTime dt) {
  // Floor division keeps a negative value's time of day positive: -0.25 is -21600000 ms, which
  // lands in day -1.
  return FloorDiv(ToMs(dt), kDayMs);
}

// Indexed by month minus one.
const char* const kShortMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonth[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
// Indexed by DayOfWeek minus one, Sunday first.
const char* const kShortDay[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDay[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                "Thursday", "Friday", "Saturday"};

// Splits the seconds in local time and adds msec, which must lie in 0..999 or EncodeTime raises.
TDateTime FromTimeT(std::time_t t, int msec) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         EncodeTime(tm.tm_hour, tm.tm_min, tm.tm_sec, msec);
}

}  // namespace

// 1900 is not a leap year, 2000 is.
bool IsLeapYear(int year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1..12 answers 0, so EncodeDate's day check then rejects every day.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

TDateTime EncodeDate(int year, int month, int day) {
  // Only years 1 to 9999 and days that exist in their month pass; 2023-02-29 raises EConvertError.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(DaysFromCivil(year, month, day) - kDelphiEpoch);
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
    throw EConvertError("Invalid argument to time encode");
  // 12:00:00.000 gives 43200000 / 86400000 = 0.5.
  return ((hour * 3600000.0) + min * 60000.0 + sec * 1000.0 + msec) / kMsPerDay;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  CivilFromDays(DayNumber(dt) + kDelphiEpoch, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& min, int& sec, int& msec) {
  // Subtracts the whole days in milliseconds, leaving 0..86399999; for -0.25 that is 64800000,
  // read as 18:00.
  const std::int64_t ms = ToMs(dt) - DayNumber(dt) * kDayMs;
  hour = static_cast<int>(ms / 3600000);
  min = static_cast<int>(ms / 60000 % 60);
  sec = static_cast<int>(ms / 1000 % 60);
  msec = static_cast<int>(ms % 1000);
}

// Day 0 is a Saturday: (0 + 6) % 7 + 1 = 7; the extra + 7 keeps day -1 at 6 (Friday) instead of a
// negative remainder.
int DayOfWeek(TDateTime dt) {
  // 1899-12-30 was a Saturday.
  return static_cast<int>(((DayNumber(dt) + 6) % 7 + 7) % 7) + 1;
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Splits the clock into whole seconds for the local-time conversion and the remaining
  // milliseconds.
  return FromTimeT(static_cast<std::time_t>(FloorDiv(ms, 1000)), static_cast<int>(ms % 1000));
}

TDateTime Date() {
  // Drops the time of day, leaving local midnight.
  return std::floor(Now());
}

TDateTime Time() {
  TDateTime n = Now();
  return n - std::floor(n);
}

// Walks the format left to right, taking a quoted run, an am/pm marker or a run of one specifier
// letter at a time; any other character is copied as it is.
AnsiString FormatDateTime(const AnsiString& format, TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  AnsiString out;
  auto num = [&](int v, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    out += buf;
  };
  // Counts how often the lowercase letter c repeats from i in either case, since OR with 0x20
  // folds ASCII capitals to lowercase.
  auto run = [&](size_t i, char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  // An am/pm marker anywhere in the format turns every hour into 12-hour form.
  const bool twelveHour =
      format.find("am/pm") != AnsiString::npos || format.find("AM/PM") != AnsiString::npos;
  // True while the last specifier was an hour; literal characters leave it unchanged, so in hh:mm
  // the mm reads as minutes.
  bool afterHour = false;
  size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    char lc = static_cast<char>(c | 0x20);
    // Quoted text is copied without its quotes; an unclosed quote takes the rest of the format.
    if (c == '"' || c == '\'') {
      size_t end = format.find(c, i + 1);
      if (end == AnsiString::npos) end = format.size();
      out.append(format, i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (lc == 'a' && (format.compare(i, 5, "am/pm") == 0 || format.compare(i, 5, "AM/PM") == 0)) {
      const bool upper = c == 'A';
      out += h < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 5;
      continue;
    }
    // Zero for a character that starts no specifier, which the switch then sends to default.
    size_t n =
        (lc == 'y' || lc == 'm' || lc == 'd' || lc == 'h' || lc == 'n' || lc == 's' || lc == 'z')
            ? run(i, lc)
            : 0;
    switch (n ? lc : 0) {
      case 'y':
        // y and yy give two digits (2024 as 24); three or more give four.
        if (n <= 2)
          num(y % 100, 2);
        else
          num(y, 4);
        break;
      case 'm':
        if (afterHour && n <= 2) {
          num(mi, n == 1 ? 1 : 2);
        } else if (n == 1 || n == 2) {
          num(mo, static_cast<int>(n));
        } else {
          // mmm gives Jan, four or more m give January.
          out += n == 3 ? kShortMonth[mo - 1] : kLongMonth[mo - 1];
        }
        break;
      case 'd':
        if (n <= 2)
          num(d, static_cast<int>(n));
        else
          out += n == 3 ? kShortDay[DayOfWeek(dt) - 1] : kLongDay[DayOfWeek(dt) - 1];
        break;
      case 'h':
        // In 12-hour form hour 0 shows as 12 and hour 13 as 1.
        num(twelveHour ? (h % 12 == 0 ? 12 : h % 12) : h, n == 1 ? 1 : 2);
        break;
      case 'n':
        num(mi, n == 1 ? 1 : 2);
        break;
      case 's':
        num(s, n == 1 ? 1 : 2);
        break;
      case 'z':
        // The width is a minimum, so z on 45 ms prints 45 and zzz prints 045.
        num(ms, n >= 3 ? 3 : 1);
        break;
      default:
        out += c;
        i += 1;
        continue;
    }
    afterHour = lc == 'h';
    i += n;
  }
  return out;
}

AnsiString DateToStr(TDateTime dt) {
  return FormatDateTime("yyyy-mm-dd", dt);
}
AnsiString TimeToStr(TDateTime dt) {
  return FormatDateTime("hh:nn:ss", dt);
}
AnsiString DateTimeToStr(TDateTime dt) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss", dt);
}

std::int64_t MinutesBetween(TDateTime a, TDateTime b) {
  std::int64_t d = ToMs(a) - ToMs(b);
  // The absolute difference in milliseconds, truncated: 90 seconds apart gives 1 minute.
  return (d < 0 ? -d : d) / 60000;
}

std::int64_t SecondsBetween(TDateTime a, TDateTime b) {
  std::int64_t d = ToMs(a) - ToMs(b);
  return (d < 0 ? -d : d) / 1000;
}

TDateTime IncMinute(TDateTime dt, std::int64_t minutes) {
  // Goes through milliseconds, so the result is rounded to the millisecond.
  return static_cast<double>(ToMs(dt) + minutes * 60000) / kMsPerDay;
}

TDateTime UnixToDateTime(std::int64_t unixSeconds) {
  return FromTimeT(static_cast<std::time_t>(unixSeconds), 0);
}

std::int64_t DateTimeToUnix(TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // Lets mktime decide whether daylight saving applies; milliseconds are dropped, and a time
  // mktime cannot represent gives -1.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

std::uint64_t GetTickCount64() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

std::uint32_t GetTickCount() {
  // Keeps the low 32 bits, so the count wraps to 0 after 4294967295.
  return static_cast<std::uint32_t>(GetTickCount64());
}

}  // namespace platform
