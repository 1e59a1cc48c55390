/*
 * Parses newline-separated text into user and department entries, with colon-separated fields on
 * each line. Lines that are empty or hold only spaces are skipped. A missing field comes back
 * empty, and a user type that is not a plain decimal becomes 2.
 */
#include "foundation/AccountLists.h"

#include <charconv>

namespace foundation {

namespace {

// Splits on '\n' only, so a '\r' before it stays at the end of the line. Tabs count as content,
// and a trailing newline adds no empty line.
std::vector<AnsiString> ListLines(const AnsiString& text) {
  std::vector<AnsiString> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == AnsiString::npos) end = text.size();
    AnsiString line = text.substr(start, end - start);
    if (line.find_first_not_of(' ') != AnsiString::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

// index is 1-based and the last field runs to the end of the line: for "u1:3:D:Ann", field 3 is
// "D", and field 5 is empty because there is no fourth colon.
AnsiString Field(const AnsiString& line, int index) {
  std::size_t start = 0;
  for (int i = 1; i < index; ++i) {
    const std::size_t colon = line.find(':', start);
    if (colon == AnsiString::npos) return {};
    start = colon + 1;
  }
  const std::size_t end = line.find(':', start);
  return line.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
}

// from_chars does not accept '+', so one is skipped first. "+" alone, "12x", leading spaces or an
// out-of-range value all give fallback, while "-3" is accepted.
int DecimalOr(const AnsiString& text, int fallback) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  int value = 0;
  const auto r = std::from_chars(b, e, value);
  return (r.ec == std::errc() && r.ptr == e && b != e) ? value : fallback;
}

}  // namespace

std::vector<TUserListEntry> ParseUserList(const AnsiString& text) {
  std::vector<TUserListEntry> users;
  for (const auto& line : ListLines(text)) {
    TUserListEntry u;
    u.UserID = Field(line, 1);
    u.Info.UserType = DecimalOr(Field(line, 2), 2);
    u.Info.DeptID = Field(line, 3);
    u.Info.UserName = Field(line, 4);
    users.push_back(std::move(u));
  }
  return users;
}

std::vector<TDepartmentListEntry> ParseDepartmentList(const AnsiString& text) {
  std::vector<TDepartmentListEntry> depts;
  // Each department entry takes the first two fields, and any further fields are ignored.
  for (const auto& line : ListLines(text)) depts.push_back({Field(line, 1), Field(line, 2)});
  return depts;
}

}  // namespace foundation
