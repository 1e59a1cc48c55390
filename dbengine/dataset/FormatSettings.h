#pragma once
// The one set of format settings of the dataset layer: how numbers, dates and
// times become texts and back (field texts, filter and locate values, key
// values given as texts). The settings never change while the process runs:
// nothing switches a process-wide separator around a call, so threads that
// format at the same time always agree. Code that needs another form passes
// its own TFormatSettings explicitly.
//
// Conversions from text raise platform::EConvertError with the framework's
// wording ("'x' is not a valid integer value"); the Try forms answer false.
// Thread-safety: pure functions over immutable settings.

#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace dbengine {

struct TFormatSettings {
  char DecimalSeparator = '.';
  char DateSeparator = '-';
  char TimeSeparator = ':';
  // Order of the date parts when a date text is read, and the form of a
  // date written: "yyyy-mm-dd". Times are written as "hh:nn:ss".
  platform::AnsiString ShortDateFormat = "yyyy-mm-dd";
  platform::AnsiString LongTimeFormat = "hh:nn:ss";
};

// The settings every conversion uses unless it is given others.
const TFormatSettings& DefaultFormatSettings();

platform::AnsiString IntToStr(int64_t value);
int32_t StrToInt(const platform::AnsiString& text);
int64_t StrToInt64(const platform::AnsiString& text);
bool TryStrToInt(const platform::AnsiString& text, int32_t& value);
bool TryStrToInt64(const platform::AnsiString& text, int64_t& value);

// Up to 15 significant digits, trailing zeros dropped; the scientific form
// ("1.5E20", "9.9E-6") for values of 10^15 and above or below 0.00001.
platform::AnsiString FloatToStr(double value,
                                const TFormatSettings& settings = DefaultFormatSettings());
// Reads a decimal number with the settings' separator, an optional sign and
// an optional exponent; blanks around it are allowed.
double StrToFloat(const platform::AnsiString& text,
                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToFloat(const platform::AnsiString& text, double& value,
                   const TFormatSettings& settings = DefaultFormatSettings());

// Date and time texts in the settings' forms. A date-time with no time part
// is written as the date alone, as the framework does.
platform::AnsiString DateToStr(platform::TDateTime value,
                               const TFormatSettings& settings = DefaultFormatSettings());
platform::AnsiString TimeToStr(platform::TDateTime value,
                               const TFormatSettings& settings = DefaultFormatSettings());
platform::AnsiString DateTimeToStr(platform::TDateTime value,
                                   const TFormatSettings& settings = DefaultFormatSettings());
// Reads "date", "time" or "date time"; a date is year, month and day in the
// order of ShortDateFormat, separated by DateSeparator (or "/"); a time is
// hours and minutes with optional seconds and milliseconds ("hh:nn[:ss[.zzz]]").
platform::TDateTime StrToDate(const platform::AnsiString& text,
                              const TFormatSettings& settings = DefaultFormatSettings());
platform::TDateTime StrToTime(const platform::AnsiString& text,
                              const TFormatSettings& settings = DefaultFormatSettings());
platform::TDateTime StrToDateTime(const platform::AnsiString& text,
                                  const TFormatSettings& settings = DefaultFormatSettings());
bool TryStrToDateTime(const platform::AnsiString& text, platform::TDateTime& value,
                      const TFormatSettings& settings = DefaultFormatSettings());

}  // namespace dbengine
