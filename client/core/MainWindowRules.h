#pragma once
// Small rules of the main window's tool bar, date menu and status bar that
// need no widget: what the date and time menu lists, how the font size box
// corrects what was typed, which status-bar panel lies under a point, and
// which command groups a shown node offers.
// Texts are code page 936. Pure functions, safe from any thread.

#include <optional>
#include <vector>

#include "client/core/ClientInterfaces.h"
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

// The command groups of a shown node, by the user's rights level on it (1
// read, 2 read-write) and how much of its body the editor read. Only the
// body of a node not read whole is protected (saving what the editor holds
// of it would replace the stored one): the tree's commands and the node's
// attachments stay as for any node (closing the library is on whatever
// node shows).
struct TNodeCommands {
  // 操作(O) (add, rename, delete, cut, rights, tag, icon, order), the
  // library's properties, the attachment group, bookmarks and reading mode.
  bool Tree = false;
  // What writes into the body: the edit group, numbering, font and colour.
  bool Body = false;
};
TNodeCommands NodeCommandsFor(int level, TBodyRead body);

// Status panel 0 while a body not read whole is shown ("" for a whole one):
// it stays there as long as the node is shown.
AnsiString UnreadBodyNote(TBodyRead body);

}  // namespace client
