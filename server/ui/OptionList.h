#pragma once
// The option list's rules, without any widget: what the language file says
// (groups, items, events, the console's home items, window texts), the
// commands of an event, and the layout arithmetic of the groups and of the
// home list.
//
// The language file is UTF-8 XML; texts come back as UTF-8. Element names
// are matched without regard to ASCII case. Every call reads the file anew
// (the administrator may edit it while the server runs); a file that cannot
// be read gives empty answers.
//
// Pure functions; thread-safe.

#include <optional>
#include <string>
#include <vector>

namespace server {

// A command of an event: an attribute value, upper-cased; characters 1 to 4
// are the verb, the fifth is not read, the rest is a decimal number.
struct TOptionCommand {
  enum class TVerb { Show, DoEvent, Other } Verb = TVerb::Other;
  int Number = 0;
  bool operator==(const TOptionCommand&) const = default;
};
// Nothing for a value whose number does not parse (or an empty value): the
// command is skipped and the event's other commands still run.
std::optional<TOptionCommand> ParseOptionCommand(const std::string& value);

struct TOptionItemDef {
  std::string Name;
  int ImageIndex = 0;
  int Data = 0;
  std::string OnClick;  // the event's name, whole (never cut)
};

struct TOptionGroupDef {
  int Number = 0;  // n of OptionListView<n>
  std::string Name;
  bool Visible = false;
  std::vector<TOptionItemDef> Items;
};

// OptionList/OptionListView<n> for n = 1 .. the number of OptionList's
// child elements; missing numbers are skipped.
std::vector<TOptionGroupDef> ReadOptionGroups(const std::string& languageFile);
// The attribute values of OptionList/Events/<name>, in order; nothing when
// the event does not exist.
std::optional<std::vector<std::string>> ReadOptionEvent(const std::string& languageFile,
                                                        const std::string& name);
// The console's home items: the children of OptionListView1 from the second on.
std::vector<TOptionItemDef> ReadHomeItems(const std::string& languageFile);
// LANGUAGE, then the first element named like form (depth first), then the
// first element named like key inside it; "" when any is missing.
std::string GetLanguageText(const std::string& languageFile, const std::string& form,
                            const std::string& key);

// The home item's event name for a click on item index (0 to 6):
// "Event_01" .. "Event_07"; nothing for other indexes.
std::optional<std::string> HomeItemEvent(int index);

// Components are walked in the order of their names compared as bytes, so
// "OptionPanel10" comes before "OptionPanel2".
bool OptionComponentLess(const std::string& a, const std::string& b);

// Height of a group's list and the place of its item i, for items of
// height h: the top 35 pixels lie under the header.
inline int OptionListHeight(int h, int count) { return (h + 10) * count + 35; }
inline int OptionItemTop(int h, int i) { return (h + 10) * i + 35; }
inline constexpr int kOptionItemLeft = 15;
inline constexpr int kOptionHeaderHeight = 25;

// One group as the layout sees it, in component order of the headers.
struct TOptionGroupBox {
  int Number = 0;
  int State = 1;  // 0 hidden, 1 expanded, 2 collapsed
  int ListHeight = 0;
  // Out: where the header and the list go, and whether the list shows.
  int Top = 0;
  int Width = 0;
  bool ListVisible = false;
};
// Places the visible groups (state 1 or 2) one below the other from y 12
// with 12 pixels between them, each formWidth - scrollBarWidth - 24 wide;
// answers the total height (the scroll range).
int LayoutOptionGroups(std::vector<TOptionGroupBox>& groups, int formWidth, int scrollBarWidth);

// The console's home list: two items per row at x 20 and half + 20, rows
// itemHeight + 20 apart.
struct TPoint {
  int X = 0;
  int Y = 0;
  bool operator==(const TPoint&) const = default;
};
TPoint HomeItemPosition(int index, int itemHeight, int listWidth);

}  // namespace server
