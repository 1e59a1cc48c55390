/*
 * Reads and writes the settings text laid out in SettingsFile.h. FormatSettings writes the header,
 * both counters, every department and then every user, and closes with an end line holding the
 * CRC-32 of all the bytes before it. ParseSettings checks that end line and its sum first.
 * ParseLines then checks each record into a fresh TSettings, which replaces the caller's only when
 * every rule holds. The Find members and AdministratorCount are linear scans of the same vectors.
 */
#include "quillapi/SettingsFile.h"

#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <set>

#include "quillapi/NameRules.h"
#include "quillapi/PasswordHash.h"
#include "quillapi/QuillAPI.h"

namespace quillapi {
namespace {

constexpr std::string_view kHeader = "QuillAPI settings 1";

std::uint32_t Crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Splits off the next blank-separated word of line.
std::string_view Word(std::string_view& line) {
  // With no blank left, the whole rest is the word and line becomes empty: "5 Sales Team" gives
  // "5" and leaves "Sales Team". Two blanks in a row give an empty word, which Number refuses.
  const std::size_t end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
  return word;
}

bool Number(std::string_view word, std::int32_t& value) {
  // Each number has one spelling: empty text and leading zeros are refused ("07" fails, "0"
  // passes), and the end check below refuses trailing bytes such as "12x". A minus sign is
  // accepted, so callers check the range.
  if (word.empty() || (word.size() > 1 && word[0] == '0')) return false;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  return ec == std::errc() && end == word.data() + word.size();
}

bool ParseLines(std::string_view body, TSettings& s) {
  bool haveUserId = false, haveDeptId = false;
  std::int32_t lastDept = 0, lastUser = 0;
  std::set<std::string> userNames, deptNames;
  std::size_t pos = 0;
  bool first = true;
  while (pos < body.size()) {
    const std::size_t eol = body.find('\n', pos);
    // A last line without its LF makes the whole file invalid.
    if (eol == std::string_view::npos) return false;
    std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    const std::string_view key = Word(line);
    if (key == "next-user-id" || key == "next-department-id") {
      std::int32_t n;
      // The rest of the line must be the number alone. A repeated counter line is accepted, and
      // the later value wins.
      if (!Number(line, n) || n < 1) return false;
      (key == "next-user-id" ? haveUserId : haveDeptId) = true;
      (key == "next-user-id" ? s.nextUserId : s.nextDeptId) = n;
    } else if (key == "department") {
      TDepartment d;
      // Ids must rise strictly from 1, which keeps them unique and the vector in id order.
      if (!Number(Word(line), d.id) || d.id <= lastDept) return false;
      d.name = std::string(line);
      // Department names must be unique exactly as written, as FindDepartment(name) compares them.
      if (CheckName(d.name) != kOk || !deptNames.insert(d.name).second) return false;
      lastDept = d.id;
      s.departments.push_back(std::move(d));
    } else if (key == "user") {
      TUserAccount u;
      if (!Number(Word(line), u.id) || u.id <= lastUser) return false;
      if (!Number(Word(line), u.type) || u.type < 0 || u.type > 2) return false;
      if (!Number(Word(line), u.deptId) || u.deptId < 0) return false;
      // The hash is a single word and the name is the rest of the line, so a name may hold blanks
      // but a hash may not.
      u.passwordHash = std::string(Word(line));
      // Below, user names are compared after FoldName, as FindUser compares them, so two names
      // that differ only in letter case cannot both be present.
      u.name = std::string(line);
      // A hash that is not of the library's kind damages only its own
      // account (refused at its login, IsPasswordHash); it is kept as it
      // stands, so that saving the file loses nothing.
      if (u.passwordHash.empty() || CheckName(u.name) != kOk ||
          !userNames.insert(FoldName(u.name)).second)
        return false;
      lastUser = u.id;
      s.users.push_back(std::move(u));
    } else {
      return false;
    }
  }
  // If first is still true, the body had no header line. Both counter lines must have appeared.
  if (first || !haveUserId || !haveDeptId) return false;
  // Each counter must exceed every id in use, so the next id handed out is new: a last user id of
  // 4 with next-user-id 4 is refused.
  if (lastUser >= s.nextUserId || lastDept >= s.nextDeptId) return false;
  // This runs after all lines are read, so a user line may come before its department's line.
  for (const TUserAccount& u : s.users)
    if (u.deptId != 0 && !s.FindDepartment(u.deptId)) return false;
  return true;
}

}  // namespace

TUserAccount* TSettings::FindUser(std::string_view name) {
  const std::string folded = FoldName(name);
  for (TUserAccount& u : users)
    if (FoldName(u.name) == folded) return &u;
  return nullptr;
}

TDepartment* TSettings::FindDepartment(std::int32_t id) {
  for (TDepartment& d : departments)
    if (d.id == id) return &d;
  return nullptr;
}

TDepartment* TSettings::FindDepartment(std::string_view name) {
  for (TDepartment& d : departments)
    if (d.name == name) return &d;
  return nullptr;
}

int TSettings::AdministratorCount() const {
  int n = 0;
  for (const TUserAccount& u : users) n += u.type == 0;
  return n;
}

std::string FormatSettings(const TSettings& s) {
  std::string out(kHeader);
  out += "\nnext-user-id " + std::to_string(s.nextUserId) + "\n";
  out += "next-department-id " + std::to_string(s.nextDeptId) + "\n";
  for (const TDepartment& d : s.departments)
    out += "department " + std::to_string(d.id) + " " + d.name + "\n";
  for (const TUserAccount& u : s.users)
    out += "user " + std::to_string(u.id) + " " + std::to_string(u.type) + " " +
           std::to_string(u.deptId) + " " + u.passwordHash + " " + u.name + "\n";
  char end[16];
  // %08x gives exactly 8 lower-case digits. "end ", those digits, the LF and the NUL need 14 of
  // end's 16 bytes.
  std::snprintf(end, sizeof end, "end %08x\n", Crc(out));
  return out + end;
}

bool ParseSettings(std::string_view text, TSettings& settings) {
  // The end line is the last line; it covers everything before it.
  if (text.size() < 14 || text.back() != '\n') return false;
  // Searching from size-2 skips the final LF and finds the LF that ends the last body line.
  const std::size_t start = text.rfind('\n', text.size() - 2);
  if (start == std::string_view::npos) return false;
  const std::string_view body = text.substr(0, start + 1);
  std::string_view endLine = text.substr(start + 1, text.size() - start - 2);
  if (Word(endLine) != "end" || endLine.size() != 8) return false;
  std::uint32_t crc = 0;
  // The parse is in base 16. Together with the length check above, this demands exactly 8 hex
  // digits.
  auto [p, ec] = std::from_chars(endLine.data(), endLine.data() + 8, crc, 16);
  if (ec != std::errc() || p != endLine.data() + 8 || crc != Crc(body)) return false;
  // Parsing into a fresh object leaves the caller's settings untouched on any failure.
  TSettings parsed;
  if (!ParseLines(body, parsed)) return false;
  settings = std::move(parsed);
  return true;
}

}  // namespace quillapi
