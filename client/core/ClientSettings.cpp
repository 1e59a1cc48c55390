/*
 * Reads and writes the client's settings through the config file: the window section
 * (CFGFORMSETING) and the login section (CFGLOGININFO). Numbers and flags in the window section
 * pass through ParseInt, ReadInt and ReadFlag, which fall back to the struct's defaults whenever a
 * value is missing, malformed or out of range. The history and address lists are stored as one
 * comma text each and split or joined with TStringList. The list helpers work on copies and leave
 * writing to the caller, so a caller reads, adds, then writes.
 */
#include "client/core/ClientSettings.h"

#include <charconv>

#include "client/core/ClientTexts.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/StringList.h"

namespace client {

namespace {

using foundation::CFGFORMSETING;
using foundation::CFGLOGININFO;

// Succeeds only when the whole text, after trimming spaces at both ends, is one decimal number.
// For example, " +42 " gives 42, while "4x", "", "+" or a value beyond long long gives false.
bool ParseInt(const AnsiString& text, long long& out) {
  const char* b = text.data();
  const char* e = b + text.size();
  while (b < e && *b == ' ') ++b;
  while (e > b && e[-1] == ' ') --e;
  // from_chars accepts a leading '-' but not '+', so a single '+' is skipped here.
  if (b < e && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, e, out);
  return b < e && ec == std::errc() && end == e;
}

// The range check runs on the long long before narrowing, so the cast below always fits an int.
// For example, RequestPort "70000" is above 65535 and gives the default 5764.
int ReadInt(const char* key, int fallback, long long lo = INT32_MIN, long long hi = INT32_MAX) {
  long long v = 0;
  if (!ParseInt(foundation::ReadConfig(CFGFORMSETING, key, ""), v) || v < lo || v > hi)
    return fallback;
  return static_cast<int>(v);
}

// Only the exact text "1" is on: "true", "yes" or "01" all read as off, while an empty value keeps
// the fallback.
bool ReadFlag(const char* key, bool fallback) {
  const AnsiString v = foundation::ReadConfig(CFGFORMSETING, key, "");
  return v.empty() ? fallback : v == "1";
}

}  // namespace

// This string is only the default for ImportFileType when the key is read. LoadFormSettings
// upper-cases whatever comes back, the default included.
const char kDefaultImportFileType[] =
    "*.TXT;*.RTF;*.HTM;*.HTML;*.MHT;*.INF;*.INI;*.CPP;*.HPP;*.H;*.C;*.PAS;*.RTF;*.INC;*.DPR;*.DPK;"
    "*.ASP;*.BPR;*.DFM;*.SQL;*.VBS;*.XFM;*.CSS;*.CGI;*.PHP;*.PHP3;*.PHTML;*.XML;*.XSD;*.XSL;*.JS";

TServerPorts LoadServerPorts() {
  TServerPorts p;
  p.Request = ReadInt("RequestPort", p.Request, 1, 65535);
  p.Heartbeat = ReadInt("HeartbeatPort", p.Heartbeat, 1, 65535);
  return p;
}

int LoadReplyDeadlineSeconds() {
  return ReadInt(kReplyDeadlineKey, kDefaultReplyDeadlineSeconds, 0, 86400);
}

TFormSettings LoadFormSettings() {
  TFormSettings s;
  s.FormX = ReadInt("Form_X", s.FormX);
  s.FormY = ReadInt("Form_Y", s.FormY);
  // A width or height must be at least 1 and has no upper bound. Zero or a negative value keeps
  // the default.
  s.FormWidth = ReadInt("Form_Width", s.FormWidth, 1);
  s.FormHeight = ReadInt("Form_Height", s.FormHeight, 1);
  s.TabCount = ReadInt("TabCount", s.TabCount, 0, 64);
  s.ComfirmMultiTitle = ReadFlag("ComfirmMultiTitle", s.ComfirmMultiTitle);
  s.DragDropNodebyShift = ReadFlag("DragDropNodebyShift", s.DragDropNodebyShift);
  s.JumpByCtrl = ReadFlag("JumpByCtrl", s.JumpByCtrl);
  s.AutoLocked = ReadFlag("AutoLocked", s.AutoLocked);
  s.ShowFJPanel = ReadFlag("ShowFJPanel", s.ShowFJPanel);
  s.ShowTree = ReadFlag("ShowTree", s.ShowTree);
  s.ShowToolBar = ReadFlag("ShowToolBar", s.ShowToolBar);
  s.WordWrap = ReadFlag("WordWrap", s.WordWrap);
  s.EditColor = ReadInt("EditColor", s.EditColor);
  s.TreeColor = ReadInt("TreeColor", s.TreeColor);
  s.EditTxtColor = ReadInt("EditTxtColor", s.EditTxtColor);
  s.TreeTxtColor = ReadInt("TreeTxtColor", s.TreeTxtColor);
  s.JumpColor = ReadInt("JumpColor", s.JumpColor);
  s.FlexColor = ReadInt("FlexColor", s.FlexColor);
  s.JumpTxtColor = ReadInt("JumpTxtColor", s.JumpTxtColor);
  s.FlexTxtColor = ReadInt("FlexTxtColor", s.FlexTxtColor);
  s.ShowHideHotKey = ReadInt("ShowHideHotKey", s.ShowHideHotKey, 0, 0xFFFF);
  s.ImportFileType =
      platform::UpperCase(foundation::ReadConfig(CFGFORMSETING, "ImportFileType", kDefaultImportFileType));
  return s;
}

// The writes are combined with &= rather than &&, so all six keys are attempted even after one
// fails. The result is false if any one of them failed.
bool SaveFormSettings(const TFormSettings& s) {
  bool ok = true;
  ok &= foundation::WriteConfig(CFGFORMSETING, "Form_X", std::to_string(s.FormX));
  ok &= foundation::WriteConfig(CFGFORMSETING, "Form_Y", std::to_string(s.FormY));
  ok &= foundation::WriteConfig(CFGFORMSETING, "Form_Width", std::to_string(s.FormWidth));
  ok &= foundation::WriteConfig(CFGFORMSETING, "Form_Height", std::to_string(s.FormHeight));
  ok &= foundation::WriteConfig(CFGFORMSETING, "AutoLocked", s.AutoLocked ? "1" : "0");
  ok &= foundation::WriteConfig(CFGFORMSETING, "WordWrap", s.WordWrap ? "1" : "0");
  return ok;
}

AnsiString UserTypeText(const AnsiString& userType) {
  if (userType == "1") return A("高级用户");
  if (userType == "2") return A("普通用户");
  return A("未定义用户类型");
}

std::vector<AnsiString> SplitCommaText(const AnsiString& text) {
  platform::TStringList l;
  l.SetCommaText(text);
  return l.Items();
}

AnsiString JoinCommaText(const std::vector<AnsiString>& items) {
  platform::TStringList l;
  for (const auto& i : items) l.Add(i);
  return l.CommaText();
}

AnsiString ReadLoginUserName() {
  return foundation::ReadConfig(CFGLOGININFO, "UserName", "");
}

bool WriteLoginUserName(const AnsiString& name) {
  return foundation::WriteConfig(CFGLOGININFO, "UserName", name);
}

std::vector<AnsiString> ReadHistoryList() {
  return SplitCommaText(foundation::ReadConfig(CFGLOGININFO, "HistoryList", ""));
}

// The list is taken by value and returned, so the caller's copy is untouched until it stores the
// result. The search is an exact, case-sensitive comparison: "Lib" and "lib" count as two entries.
std::vector<AnsiString> AddToHistory(std::vector<AnsiString> list, const AnsiString& name) {
  if (name.empty()) return list;
  for (const auto& n : list)
    if (n == name) return list;
  list.insert(list.begin(), name);
  return list;
}

bool WriteHistoryList(const std::vector<AnsiString>& list) {
  return foundation::WriteConfig(CFGLOGININFO, "HistoryList", JoinCommaText(list));
}

// The stored list is already newest first, so the menu order is the list itself.
std::vector<AnsiString> HistoryMenuItems(const std::vector<AnsiString>& list) { return list; }

std::vector<AnsiString> ReadAddressList() {
  return SplitCommaText(foundation::ReadConfig(CFGLOGININFO, "SVRAddressList", ""));
}

// Addresses follow the same rules as the history: an empty address changes nothing, and a
// duplicate keeps its place.
std::vector<AnsiString> AddAddress(std::vector<AnsiString> list, const AnsiString& address) {
  return AddToHistory(std::move(list), address);
}

bool WriteAddressList(const std::vector<AnsiString>& list) {
  return foundation::WriteConfig(CFGLOGININFO, "SVRAddressList", JoinCommaText(list));
}

// `name` is assigned only on success, so on refusal it keeps whatever it held. For example, "
// notes " becomes "notes.QLRY", and "a.QLRY.bak" stays as it is because it already contains
// ".QLRY".
bool NormalizeNewLibraryName(const AnsiString& typed, AnsiString& name) {
  AnsiString n = typed;
  while (!n.empty() && n.front() == ' ') n.erase(n.begin());
  while (!n.empty() && n.back() == ' ') n.pop_back();
  // ".." is refused anywhere in the name, even inside a longer run such as "a...b".
  if (n.empty() || n.find("..") != AnsiString::npos) return false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(n[i]);
    // A trail byte of a two-byte character may be '\\' (0x5C): skip the pair.
    if (c >= 0x81 && c <= 0xFE && i + 1 < n.size()) {
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  // The test is case-sensitive, so "x.qlry" still gets ".QLRY" appended.
  if (n.find(".QLRY") == AnsiString::npos) n += ".QLRY";
  name = n;
  return true;
}

}  // namespace client
