/*
 * Reads the option list and window texts from the XML language file with pugixml, and holds the
 * layout arithmetic that the option panel and the home list use. Each public reader loads the
 * whole file again through Load and walks it with Child, FindDeep and Attr. These match element
 * and attribute names through SameName, so a name with different case still matches. Numbers in
 * attributes go through IntOr, so a bad value falls back to 0 and the read goes on. Nothing is
 * cached between calls and no state is shared.
 */
#include "server/ui/OptionList.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

namespace server {

namespace {

// Equal only when both names have the same length and every character matches after std::tolower.
// "Name" and "NAME" match; "Name" and "Names" do not, because the loop stops at the shorter one
// and the last test checks that both ended.
bool SameName(const char* a, const std::string& b) {
  std::size_t i = 0;
  for (; a[i] && i < b.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return !a[i] && i == b.size();
}

// Returns the first direct element child whose name matches. It gives a null node when none
// matches or when parent is itself null, so calls can be chained without checks.
pugi::xml_node Child(pugi::xml_node parent, const std::string& name) {
  for (pugi::xml_node c : parent.children())
    if (c.type() == pugi::node_element && SameName(c.name(), name)) return c;
  return {};
}

// Searches depth first, each child before its own descendants and those before the next sibling,
// so a match deep inside the first child is returned before a matching later sibling.
pugi::xml_node FindDeep(pugi::xml_node parent, const std::string& name) {
  for (pugi::xml_node c : parent.children()) {
    if (c.type() != pugi::node_element) continue;
    if (SameName(c.name(), name)) return c;
    if (pugi::xml_node inner = FindDeep(c, name)) return inner;
  }
  return {};
}

std::string Attr(pugi::xml_node n, const std::string& name) {
  for (pugi::xml_attribute a : n.attributes())
    if (SameName(a.name(), name)) return a.value();
  return {};
}

// The whole text must be a decimal int. "12" gives 12, while "", "12a", " 12", "+12" and values
// out of range give fallback.
int IntOr(const std::string& text, int fallback) {
  int v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  const auto r = std::from_chars(b, e, v);
  return (r.ec == std::errc() && r.ptr == e && b != e) ? v : fallback;
}

bool Load(const std::string& file, pugi::xml_document& doc) {
  return doc.load_file(file.c_str());
}

pugi::xml_node OptionListNode(const pugi::xml_document& doc) {
  return Child(doc.document_element(), "OptionList");
}

// Only element children count, in document order, and text or comments are ignored. The first skip
// elements are passed over, which is how ReadHomeItems drops the first child of OptionListView1.
std::vector<TOptionItemDef> Items(pugi::xml_node group, std::size_t skip) {
  std::vector<TOptionItemDef> items;
  std::size_t i = 0;
  for (pugi::xml_node c : group.children()) {
    if (c.type() != pugi::node_element) continue;
    if (i++ < skip) continue;
    items.push_back({Attr(c, "Name"), IntOr(Attr(c, "ImageIndex"), 0), IntOr(Attr(c, "Data"), 0),
                     Attr(c, "OnClick")});
  }
  return items;
}

}  // namespace

std::optional<TOptionCommand> ParseOptionCommand(const std::string& value) {
  // The shortest accepted value is four verb characters, one separator and one digit, e.g. "SHOW
  // 3".
  if (value.size() < 6) return std::nullopt;
  std::string verb = value.substr(0, 4);
  for (char& c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string digits = value.substr(5);
  int n = 0;
  const char* b = digits.data();
  const char* e = b + digits.size();
  // from_chars takes no plus sign, so one is skipped here: "DOEV_+12" gives 12.
  if (b != e && *b == '+') ++b;
  const auto r = std::from_chars(b, e, n);
  if (r.ec != std::errc() || r.ptr != e || b == e) return std::nullopt;
  TOptionCommand cmd;
  cmd.Number = n;
  // Unknown verbs are still returned, as Other, and the caller skips them.
  cmd.Verb = verb == "SHOW"   ? TOptionCommand::TVerb::Show
             : verb == "DOEV" ? TOptionCommand::TVerb::DoEvent
                              : TOptionCommand::TVerb::Other;
  return cmd;
}

std::vector<TOptionGroupDef> ReadOptionGroups(const std::string& languageFile) {
  std::vector<TOptionGroupDef> groups;
  pugi::xml_document doc;
  if (!Load(languageFile, doc)) return groups;
  pugi::xml_node list = OptionListNode(doc);
  // The count of element children limits the numbers tried. With Events and three groups under
  // OptionList, OptionListView1 to OptionListView4 are looked for, and a group numbered past the
  // count is never read.
  int count = 0;
  for (pugi::xml_node c : list.children())
    if (c.type() == pugi::node_element) ++count;
  for (int n = 1; n <= count; ++n) {
    pugi::xml_node g = Child(list, "OptionListView" + std::to_string(n));
    if (!g) continue;
    groups.push_back({n, Attr(g, "Name"), Attr(g, "Visible") == "1", Items(g, 0)});
  }
  return groups;
}

std::optional<std::vector<std::string>> ReadOptionEvent(const std::string& languageFile,
                                                        const std::string& name) {
  pugi::xml_document doc;
  // An empty name is refused before any lookup. A missing OptionList or Events gives a null node,
  // which Child passes on to the final check.
  if (!Load(languageFile, doc) || name.empty()) return std::nullopt;
  pugi::xml_node event = Child(Child(OptionListNode(doc), "Events"), name);
  if (!event) return std::nullopt;
  std::vector<std::string> commands;
  // Every attribute counts as a command, whatever its name, in document order.
  for (pugi::xml_attribute a : event.attributes()) commands.push_back(a.value());
  return commands;
}

std::vector<TOptionItemDef> ReadHomeItems(const std::string& languageFile) {
  pugi::xml_document doc;
  if (!Load(languageFile, doc)) return {};
  return Items(Child(OptionListNode(doc), "OptionListView1"), 1);
}

std::string GetLanguageText(const std::string& languageFile, const std::string& form,
                            const std::string& key) {
  pugi::xml_document doc;
  if (!Load(languageFile, doc)) return {};
  pugi::xml_node lang = Child(doc.document_element(), "LANGUAGE");
  if (!lang) return {};
  pugi::xml_node f = FindDeep(lang, form);
  if (!f) return {};
  pugi::xml_node k = FindDeep(f, key);
  // child_value gives the element's first text child, so an element that holds only other elements
  // yields "".
  return k ? k.child_value() : std::string();
}

std::optional<std::string> HomeItemEvent(int index) {
  if (index < 0 || index > 6) return std::nullopt;
  // Index 0 gives "Event_01" and index 6 gives "Event_07". The zero is fixed, so the range keeps
  // the number to one digit.
  return "Event_0" + std::to_string(index + 1);
}

bool OptionComponentLess(const std::string& a, const std::string& b) {
  return a < b;
}

int LayoutOptionGroups(std::vector<TOptionGroupBox>& groups, int formWidth, int scrollBarWidth) {
  int y = 0;
  int total = 0;
  bool first = true;
  for (auto& g : groups) {
    if (g.State == 0) continue;
    // Example: an expanded group with ListHeight 100, then a collapsed one. Their Tops are 12 and
    // 124, total is 112 + 37 = 149, and the answer is 161. Hidden groups neither move y nor add
    // height, and they keep their old Top and Width.
    y = first ? 12 : y + 12;
    first = false;
    g.Top = y;
    g.Width = formWidth - scrollBarWidth - 24;
    g.ListVisible = g.State != 2;
    const int h = g.ListVisible ? g.ListHeight : kOptionHeaderHeight;
    y += h;
    total += h + 12;
  }
  return total + 12;
}

TPoint HomeItemPosition(int index, int itemHeight, int listWidth) {
  const int step = itemHeight + 20;
  const int half = listWidth / 2;
  // Even indexes go left and odd ones right. Index 3 with itemHeight 30 and listWidth 200 gives x
  // 120, y 50.
  return {index % 2 == 0 ? 20 : half + 20, (index / 2) * step};
}

}  // namespace server
