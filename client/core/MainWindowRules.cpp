/*
 * Works out, without widgets, what the main window's date menu, font size box, status bar and node
 * commands should do. Patterns for the date menu are split on "|" and formatted, with weekday
 * names substituted in, and the lunar date is added last. The other functions map a typed size, a
 * mouse x or a rights level and body state to their results.
 */
#include "client/core/MainWindowRules.h"

#include <charconv>

#include "client/core/ClientTexts.h"
#include "foundation/LunarDate.h"
#include "foundation/TextRoutines.h"

namespace client {
namespace {

// 星期日 .. 星期六 in code page 936, numbered as DayOfWeek numbers them.
constexpr const char* kWeekdays[] = {
    "\xD0\xC7\xC6\xDA\xC8\xD5", "\xD0\xC7\xC6\xDA\xD2\xBB", "\xD0\xC7\xC6\xDA\xB6\xFE",
    "\xD0\xC7\xC6\xDA\xC8\xFD", "\xD0\xC7\xC6\xDA\xCB\xC4", "\xD0\xC7\xC6\xDA\xCE\xE5",
    "\xD0\xC7\xC6\xDA\xC1\xF9"};

}  // namespace

AnsiString DefaultTimeFormat() {
  // 年 月 日 时 分 秒 in code page 936.
  const AnsiString y = "\"\xC4\xEA\"", mo = "\"\xD4\xC2\"", d = "\"\xC8\xD5\"", h = "\"\xCA\xB1\"",
                   mi = "\"\xB7\xD6\"", s = "\"\xC3\xEB\"";
  // The unit characters are quoted, so FormatDateTime copies them literally instead of reading
  // them as format letters.
  const AnsiString date = "yyyy" + y + "mm" + mo + "dd" + d;
  const AnsiString hm = "hh" + h + "nn" + mi;
  const AnsiString hms = hm + "ss" + s;
  return date + "|yyyy-mm-dd|yyyy-m-d|yyyy-m-d hh:nn:ss|" + date + " " + hm + "|" + date + " " +
         hms + "|" + date + " dddd|" + date + " dddd " + hm + "|" + date + " dddd " + hms +
         "|-|hh:nn|hh:nn:ss|" + hm + "|" + hms + "|h:n:s AM/PM|-";
}

AnsiString FormatMenuDateTime(const AnsiString& pattern, platform::TDateTime dt) {
  // "dddd" outside quoted text becomes the quoted weekday name.
  AnsiString p;
  char quote = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Inside quotes nothing is replaced, so a pattern such as `yyyy "dddd"` keeps its literal
    // dddd.
    if (quote) {
      if (c == quote) quote = 0;
      p += c;
    } else if (c == '"' || c == '\'') {
      quote = c;
      p += c;
    } else if ((c == 'd' || c == 'D') && pattern.compare(i, 4, "dddd") == 0) {
      p += "\"";
      // DayOfWeek counts from 1, which is why the array index is one less.
      p += kWeekdays[platform::DayOfWeek(dt) - 1];
      p += "\"";
      // Together with the loop's increment this skips all four letters; in "ddddd" the fifth d is
      // then passed on as the day number.
      i += 3;
    } else {
      p += c;
    }
  }
  return platform::FormatDateTime(p, dt);
}

std::vector<TDateTimeMenuItem> BuildDateTimeMenu(const AnsiString& timeFormat,
                                                 platform::TDateTime now) {
  const AnsiString list = timeFormat.empty() ? DefaultTimeFormat() : timeFormat;
  std::vector<TDateTimeMenuItem> items;
  const int count = foundation::GetFieldCount(list, '|');
  // Fields are numbered from 1 for GetField, up to and including count.
  for (int i = 1; i <= count; ++i) {
    AnsiString field;
    foundation::GetField(list, field, i, '|');
    // Empty fields, for example from "||" or a trailing "|", add no item at all.
    if (field.empty()) continue;
    if (field == "-")
      items.push_back({true, {}});
    else
      items.push_back({false, FormatMenuDateTime(field, now)});
  }
  foundation::SYSTEMTIME st;
  platform::DecodeDate(now, st.wYear, st.wMonth, st.wDay);
  // SYSTEMTIME counts the weekday from 0, whereas DayOfWeek counts from 1.
  st.wDayOfWeek = platform::DayOfWeek(now) - 1;
  const AnsiString lunar = foundation::GetLunarDateText(st);
  if (!lunar.empty()) items.push_back({false, lunar});
  return items;
}

std::optional<TFontSizeInput> ReadFontSizeInput(const AnsiString& text) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Too many digits are mapped to just outside the range, so they are clamped below: a huge
  // positive becomes 1638, a huge negative becomes 1.
  if (ec == std::errc::result_out_of_range) n = text.starts_with('-') ? -1 : 1639;
  else if (ec != std::errc() || end != text.data() + text.size()) n = 0;
  if (n == 0) return std::nullopt;
  TFontSizeInput in;
  // Example: "-3" gives Size 1 with Corrected "1"; "2000" gives 1638 with "1638"; "12" gives 12
  // and no correction.
  if (n < 1) {
    in.Size = 1;
    in.Corrected = "1";
  } else if (n > 1638) {
    in.Size = 1638;
    in.Corrected = "1638";
  } else {
    in.Size = static_cast<int>(n);
  }
  return in;
}

int StatusPanelAt(const std::vector<int>& widths, int x) {
  // Example: widths {50,100}. An x of 49 is in panel 0; x 50 is in panel 1 because an edge belongs
  // to the panel on its right; x 150 gives -1.
  int right = 0;
  for (std::size_t i = 0; i < widths.size(); ++i) {
    right += widths[i];
    if (right > x) return static_cast<int>(i);
  }
  return -1;
}

TNodeCommands NodeCommandsFor(int level, TBodyRead body) {
  TNodeCommands c;
  // Level 1, and any level other than 2, leaves both groups off.
  c.Tree = level == 2;
  c.Body = level == 2 && body == TBodyRead::Whole;
  return c;
}

AnsiString UnreadBodyNote(TBodyRead body) {
  switch (body) {
    case TBodyRead::Whole:
      return AnsiString();
    case TBodyRead::Partial:
      return A("正文只读出了一部分，只能查看。");
    case TBodyRead::Unreadable:
      return A("正文无法读取，只能查看。");
    case TBodyRead::TooTall:
      return A("表格单元格太高，正文只能查看。");
  }
  // Reached only by a value outside the enumerators.
  return AnsiString();
}

}  // namespace client
