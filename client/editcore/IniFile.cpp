/*
 * Parses a settings file into lines grouped by section. Reads, writes and deletes work on these
 * lines in memory, and Save rebuilds the whole text from them. Every access finds its section by
 * case-blind name through Find. Lines that are no key keep their raw text. Key lines and section
 * headers are written back trimmed, as "key=value" and "[name]", and every line ends in CR LF.
 */
#include "client/editcore/IniFile.h"

#include <cstdlib>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace editcore {
namespace {

AnsiString Trim(const AnsiString& s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
  return s.substr(a, b - a);
}

char Lower(char c) {
  // Only ASCII letters are folded; bytes of code page 936 characters pass through unchanged.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

}  // namespace

bool SameName(const AnsiString& a, const AnsiString& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

TIniFile::TIniFile(AnsiString path) : path_(std::move(path)) {
  std::string bytes;
  if (path_.empty() || !platform::ReadWholeFile(platform::ToSysPath(path_), bytes)) return;
  found_ = true;
  // Re-pointed after each push_back, because adding a section can move the sections before it.
  std::vector<Line>* lines = &head_;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    if (end == std::string::npos) end = bytes.size();
    AnsiString raw = bytes.substr(pos, end - pos);
    // A final newline ends the loop without adding an empty line, so "a=1\n" yields one line.
    pos = end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    const AnsiString t = Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      sections_.push_back({Trim(t.substr(1, t.size() - 2)), {}});
      lines = &sections_.back().lines;
      continue;
    }
    const size_t eq = t.find('=');
    // A leading '=' or ';' makes the whole line raw text, so "=x" and ";a=b" are not keys.
    if (eq != AnsiString::npos && eq > 0 && t[0] != ';')
      lines->push_back({Trim(t.substr(0, eq)), Trim(t.substr(eq + 1))});
    else
      lines->push_back({AnsiString(), raw});
  }
}

TIniFile::Section* TIniFile::Find(const AnsiString& name) {
  for (auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

const TIniFile::Section* TIniFile::Find(const AnsiString& name) const {
  for (const auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& key,
                                const AnsiString& def) const {
  // With duplicate sections or keys, the first in file order answers. WriteString likewise changes
  // only that first key, while DeleteKey removes all matching keys.
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (!l.key.empty() && SameName(l.key, key)) return l.value;
  return def;
}

int TIniFile::ReadInteger(const AnsiString& section, const AnsiString& key, int def) const {
  const AnsiString v = ReadString(section, key, AnsiString());
  if (v.empty()) return def;
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  // Trailing text such as "12px" gives def, while "+5" and "-5" are accepted. The range test keeps
  // the result within int where long is wider.
  if (*end != '\0' || n < -2147483647L - 1 || n > 2147483647L) return def;
  return static_cast<int>(n);
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& key,
                           const AnsiString& value) {
  // Values are one line each.
  AnsiString v;
  // Turning CR and LF into blanks stops a value from splitting into extra lines that would be read
  // back as other keys or sections.
  for (char c : value) v.push_back(c == '\r' || c == '\n' ? ' ' : c);
  Section* s = Find(section);
  if (!s) {
    // A missing section is appended at the end of the file, under the name as given.
    sections_.push_back({section, {}});
    s = &sections_.back();
  }
  for (Line& l : s->lines)
    if (!l.key.empty() && SameName(l.key, key)) {
      l.value = v;
      return;
    }
  // After the section's last key, before blank lines that end it.
  size_t at = s->lines.size();
  while (at > 0 && s->lines[at - 1].key.empty() && Trim(s->lines[at - 1].value).empty()) --at;
  // Example: with lines "a=1", blank, blank, the new key goes in at index 1, right after "a=1". A
  // trailing comment line stops the backward scan, so the key goes after that comment.
  s->lines.insert(s->lines.begin() + static_cast<long>(at), Line{key, v});
}

void TIniFile::DeleteKey(const AnsiString& section, const AnsiString& key) {
  if (Section* s = Find(section))
    std::erase_if(s->lines, [&](const Line& l) { return !l.key.empty() && SameName(l.key, key); });
}

std::vector<AnsiString> TIniFile::Sections() const {
  std::vector<AnsiString> names;
  for (const auto& s : sections_) names.push_back(s.name);
  return names;
}

std::vector<std::pair<AnsiString, AnsiString>> TIniFile::SectionValues(
    const AnsiString& section) const {
  std::vector<std::pair<AnsiString, AnsiString>> values;
  if (const Section* s = Find(section))
    for (const Line& l : s->lines)
      if (!l.key.empty()) values.emplace_back(l.key, l.value);
  return values;
}

bool TIniFile::Save() const {
  std::string out;
  auto put = [&out](const std::vector<Line>& lines) {
    for (const Line& l : lines) out += (l.key.empty() ? l.value : l.key + "=" + l.value) + "\r\n";
  };
  // Order matters: lines before any section come first, then each section as its header followed
  // by its lines.
  put(head_);
  for (const auto& s : sections_) {
    out += "[" + s.name + "]\r\n";
    put(s.lines);
  }
  platform::TSaveOptions options;
  options.mode = 0644;
  options.keepMode = true;
  return platform::SaveFileAtomically(platform::ToSysPath(path_), out, options);
}

}  // namespace editcore
