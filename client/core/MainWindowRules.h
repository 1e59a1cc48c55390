#pragma once
// Small rules of the main window's tool bar, date menu and status bar that
// need no widget: what the date and time menu lists, how the font size box
// corrects what was typed, and which status-bar panel lies under a point.
// Texts are code page 936. Pure functions, safe from any thread.

#include <optional>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// CFGROOT/TimeFormat when config.cfg has none: sixteen patterns separated by
// "|", "-" standing for a separator line.
AnsiString DefaultTimeFormat();

struct TDateTimeMenuItem {
  bool Separator = false;
  AnsiString Text;  // what choosing the item inserts (also its caption)
};

// The date and time menu for the moment now: one item per "|"-separated
// pattern of timeFormat (an empty timeFormat means the default), then the
// lunar date of now (left out outside the lunar table's years).
std::vector<TDateTimeMenuItem> BuildDateTimeMenu(const AnsiString& timeFormat,
                                                 platform::TDateTime now);

// FormatDateTime with the weekday names of the users' language ("星期一").
AnsiString FormatMenuDateTime(const AnsiString& pattern, platform::TDateTime dt);

// The font size box after the user typed text: nothing to do for "0" or
// text that is no number; otherwise the size to apply, with the text the box
// must show instead when it was out of 1..1638.
struct TFontSizeInput {
  int Size = 0;
  std::optional<AnsiString> Corrected;
};
std::optional<TFontSizeInput> ReadFontSizeInput(const AnsiString& text);

// The panel under x: the first whose right edge, summing the widths from the
// left, lies beyond x; -1 beyond the last panel.
int StatusPanelAt(const std::vector<int>& widths, int x);

}  // namespace client
