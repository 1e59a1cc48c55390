/*
 * Converts numbers, dates and times between values and texts under a TFormatSettings, using
 * hand-written parsers instead of locale-dependent library reads. Each read first drops blanks at
 * both ends (Trimmed). A parser then walks the text by index and answers false on the first
 * character it cannot place. The Str* forms turn that false into an EConvertError through
 * NotValid, and the Try* forms return it. Dates read their three numbers in the order OrderOf
 * finds in ShortDateFormat, and writing goes to platform::FormatDateTime with the settings'
 * formats.
 */
#include "dbengine/dataset/FormatSettings.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/AnsiCase.h"

namespace dbengine {

using platform::AnsiString;
using platform::EConvertError;
using platform::TDateTime;

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The view points into text, so it lives only as long as text does; every caller here parses it
// within the same call.
std::string_view Trimmed(const AnsiString& text) {
  std::string_view s(text);
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Answers false on an empty text, a bare sign or prefix, any other character or overflow, leaving
// value untouched in each of those cases.
bool ParseInt64(std::string_view s, int64_t& value) {
  if (s.empty()) return false;
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  // The framework also reads "$1F" as hexadecimal.
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return false;
  // A negative value may reach 2^63 in magnitude, one more than a positive one, so
  // "-9223372036854775808" reads while "9223372036854775808" fails.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t acc = 0;
  const unsigned base = hex ? 16 : 10;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    // Checks before multiplying that acc*base+digit stays within limit, so acc never wraps; for a
    // positive decimal text, the step from 922337203685477580 fails on any digit above 7.
    if (acc > (limit - digit) / base) return false;
    acc = acc * base + digit;
  }
  // Negation is done in unsigned arithmetic, where a magnitude of 2^63 does not overflow.
  value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
  return true;
}

[[noreturn]] void NotValid(const AnsiString& text, const char* what) {
  throw EConvertError("'" + text + "' is not a valid " + what);
}

// Day, month and year from three numbers in the order the date format
// names them.
struct DateOrder {
  // Positions of year, month and day among the three numbers of a date text, defaulting to year,
  // month, day.
  int year = 0, month = 1, day = 2;
};

// The first y, m and d (any case) each take the next position: "yyyy-mm-dd" gives year 0, month 1,
// day 2, and "dd/mm/yyyy" gives day 0, month 1, year 2. A format lacking any of the three falls
// back to the defaults.
DateOrder OrderOf(const AnsiString& format) {
  DateOrder order;
  int next = 0;
  bool seenY = false, seenM = false, seenD = false;
  for (char c : format) {
    const char l = platform::AsciiLower(c);
    if (l == 'y' && !seenY) {
      order.year = next++;
      seenY = true;
    } else if (l == 'm' && !seenM) {
      order.month = next++;
      seenM = true;
    } else if (l == 'd' && !seenD) {
      order.day = next++;
      seenD = true;
    }
  }
  if (!(seenY && seenM && seenD)) order = DateOrder{};
  return order;
}

// Advances i past at most maxDigits digits and answers false when none is there; nine digits keep
// acc within int range, and any further digits are left for the caller to reject.
bool ReadNumber(std::string_view s, size_t& i, int& value, int maxDigits = 9) {
  const size_t start = i;
  int64_t acc = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < maxDigits) {
    acc = acc * 10 + (s[i] - '0');
    ++i;
  }
  if (i == start) return false;
  value = static_cast<int>(acc);
  return true;
}

// Expects exactly three numbers split by DateSeparator or "/", with nothing left over. The day is
// then checked against the month's length, so day 30 of month 2 fails in any year.
bool ParseDate(std::string_view s, const TFormatSettings& settings, TDateTime& value) {
  int parts[3];
  size_t i = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= s.size() || (s[i] != settings.DateSeparator && s[i] != '/')) return false;
      ++i;
    }
    if (!ReadNumber(s, i, parts[k])) return false;
  }
  if (i != s.size()) return false;
  const DateOrder order = OrderOf(settings.ShortDateFormat);
  const int year = parts[order.year], month = parts[order.month], day = parts[order.day];
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > platform::DaysInMonth(year, month)) {
    return false;
  }
  value = platform::EncodeDate(year, month, day);
  return true;
}

// Only upper bounds are checked, since ReadNumber reads no sign.
bool ParseTime(std::string_view s, const TFormatSettings& settings, TDateTime& value) {
  int h = 0, n = 0, sec = 0, ms = 0;
  size_t i = 0;
  if (!ReadNumber(s, i, h)) return false;
  if (i >= s.size() || s[i] != settings.TimeSeparator) return false;
  ++i;
  if (!ReadNumber(s, i, n)) return false;
  if (i < s.size() && s[i] == settings.TimeSeparator) {
    ++i;
    if (!ReadNumber(s, i, sec)) return false;
    if (i < s.size() && (s[i] == '.' || s[i] == settings.DecimalSeparator)) {
      ++i;
      const size_t start = i;
      if (!ReadNumber(s, i, ms, 3)) return false;
      // Scales the fraction by its digit count: ".5" reads 5 from one digit and becomes 500 ms,
      // ".05" becomes 50.
      for (size_t d = i - start; d < 3; ++d) ms *= 10;
      // Digits beyond milliseconds are dropped.
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
  }
  if (i != s.size()) return false;
  if (h > 23 || n > 59 || sec > 59) return false;
  value = platform::EncodeTime(h, n, sec, ms);
  return true;
}

}  // namespace

const TFormatSettings& DefaultFormatSettings() {
  // A function-local static is built once on first use, and C++ makes that first initialization
  // thread-safe; nothing changes it afterwards.
  static const TFormatSettings settings;
  return settings;
}

AnsiString IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt64(const AnsiString& text, int64_t& value) {
  return ParseInt64(Trimmed(text), value);
}

// Reads through the 64-bit parser, then rejects values outside int32, so "3000000000" fails here
// but reads with TryStrToInt64.
bool TryStrToInt(const AnsiString& text, int32_t& value) {
  int64_t wide;
  if (!TryStrToInt64(text, wide) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

int32_t StrToInt(const AnsiString& text) {
  int32_t value;
  if (!TryStrToInt(text, value)) NotValid(text, "integer value");
  return value;
}

int64_t StrToInt64(const AnsiString& text) {
  int64_t value;
  if (!TryStrToInt64(text, value)) NotValid(text, "integer value");
  return value;
}

AnsiString FloatToStr(double value, const TFormatSettings& settings) {
  // NaN, infinities and zero are answered first, since the exponent read below has no meaning for
  // them.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // 15 significant digits; the exponent decides between the plain and the
  // scientific form.
  char buf[64];
  // One leading digit plus 14 more gives 15 rounded significant digits; 1234.5 becomes mantissa
  // 1.23450000000000 and exponent 3, and its digits reduce to "12345" once trailing zeros are
  // dropped.
  std::snprintf(buf, sizeof buf, "%.14e", value);
  std::string s(buf);
  const size_t e = s.find('e');
  const int exponent = std::atoi(s.c_str() + e + 1);
  std::string mantissa = s.substr(0, e);
  bool negative = false;
  if (mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out;
  // Exponents below -5 or from 15 up take the scientific form: 1e20 has digits "1" and becomes
  // "1E20".
  if (exponent < -5 || exponent >= 15) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) {
      out += settings.DecimalSeparator;
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    // A small value gets -exponent-1 zeros after the separator: 0.00012 has exponent -4, so three
    // zeros and then "12" give "0.00012".
    out = "0";
    out += settings.DecimalSeparator;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    // exponent+1 digits go before the separator: for 1234.5 that is 4, giving "1234.5"; 1500 has
    // digits "15" and is padded to "1500".
    const size_t intDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= intDigits) {
      out = digits + std::string(intDigits - digits.size(), '0');
    } else {
      out = digits.substr(0, intDigits) + settings.DecimalSeparator + digits.substr(intDigits);
    }
  }
  return negative ? "-" + out : out;
}

// Builds the C form strtod reads: a sign, digits with at most one settings separator turned into
// ".", and an optional exponent that must have digits. ".5" and "1." read; ".", "e5" and "1,5"
// under "." do not.
bool TryStrToFloat(const AnsiString& text, double& value, const TFormatSettings& settings) {
  const std::string_view s = Trimmed(text);
  if (s.empty()) return false;
  // Only the settings' separator stands for the decimal point; strtod
  // reads the C locale's ".", which nothing in this process changes.
  std::string c;
  c.reserve(s.size());
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') c += s[i++];
  bool digitsSeen = false, separatorSeen = false;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    if (ch >= '0' && ch <= '9') {
      c += ch;
      digitsSeen = true;
    } else if (ch == settings.DecimalSeparator && !separatorSeen) {
      c += '.';
      separatorSeen = true;
    } else {
      break;
    }
  }
  if (!digitsSeen) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    c += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c += s[i++];
    bool expDigits = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      c += s[i];
      expDigits = true;
    }
    if (!expDigits) return false;
  }
  if (i != s.size()) return false;
  errno = 0;
  char* end = nullptr;
  const double result = std::strtod(c.c_str(), &end);
  // An ERANGE overflow fails, while an underflow to 0 reads as 0.
  if (end != c.c_str() + c.size() || errno == ERANGE) {
    if (!(errno == ERANGE && result == 0)) return false;  // underflow reads as 0
  }
  value = result;
  return true;
}

double StrToFloat(const AnsiString& text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToFloat(text, value, settings)) NotValid(text, "floating point value");
  return value;
}

AnsiString DateToStr(TDateTime value, const TFormatSettings& settings) {
  return platform::FormatDateTime(settings.ShortDateFormat, value);
}

AnsiString TimeToStr(TDateTime value, const TFormatSettings& settings) {
  return platform::FormatDateTime(settings.LongTimeFormat, value);
}

AnsiString DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  int h, n, s, ms;
  platform::DecodeTime(value, h, n, s, ms);
  // A value exactly at midnight is written as the date alone.
  if (h == 0 && n == 0 && s == 0 && ms == 0) return DateToStr(value, settings);
  return DateToStr(value, settings) + " " + TimeToStr(value, settings);
}

// With no blank, the text is tried as a date and then as a time. With a blank, the part before the
// first one must be a date and the rest, after any further spaces, a time.
bool TryStrToDateTime(const AnsiString& text, TDateTime& value, const TFormatSettings& settings) {
  const std::string_view s = Trimmed(text);
  if (s.empty()) return false;
  const size_t blank = s.find(' ');
  TDateTime date = 0, time = 0;
  if (blank == std::string_view::npos) {
    if (ParseDate(s, settings, date)) {
      value = date;
      return true;
    }
    if (ParseTime(s, settings, time)) {
      value = time;
      return true;
    }
    return false;
  }
  std::string_view rest = s.substr(blank + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (!ParseDate(s.substr(0, blank), settings, date) || !ParseTime(rest, settings, time)) {
    return false;
  }
  // The process's date-times are linear (platform/DateTime.h): the time of
  // day always counts forward from the day's start.
  value = date + time;
  return true;
}

TDateTime StrToDateTime(const AnsiString& text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings)) NotValid(text, "date and time");
  return value;
}

TDateTime StrToDate(const AnsiString& text, const TFormatSettings& settings) {
  TDateTime value;
  // The date parser is called directly, so a text that also carries a time fails here; StrToTime
  // below behaves the same way for a leading date.
  if (!ParseDate(Trimmed(text), settings, value)) NotValid(text, "date");
  return value;
}

TDateTime StrToTime(const AnsiString& text, const TFormatSettings& settings) {
  TDateTime value;
  if (!ParseTime(Trimmed(text), settings, value)) NotValid(text, "time");
  return value;
}

}  // namespace dbengine
