#pragma once
// A settings file in the ini format: "[section]" lines and "key=value"
// lines, names compared without regard to ASCII case, texts kept as the file
// holds them (code page 936 bytes; a backslash in a section name such as
// "c\c++" is an ordinary character). Lines that are neither, and the order of
// sections and keys, are kept when the file is written back.
//
// Changes stay in memory until Save, which replaces the file in one step.
// Not thread-safe; one object per use.

#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace editcore {

using platform::AnsiString;

class TIniFile {
 public:
  // Reads the file when it exists (path in the program's code page).
  explicit TIniFile(AnsiString path);

  const AnsiString& Path() const { return path_; }
  bool FileFound() const { return found_; }

  // The value (blanks around it trimmed); `def` when the section or key is missing.
  AnsiString ReadString(const AnsiString& section, const AnsiString& key,
                        const AnsiString& def) const;
  int ReadInteger(const AnsiString& section, const AnsiString& key, int def) const;
  void WriteString(const AnsiString& section, const AnsiString& key, const AnsiString& value);
  void DeleteKey(const AnsiString& section, const AnsiString& key);
  std::vector<AnsiString> Sections() const;
  // The section's keys and values in file order.
  std::vector<std::pair<AnsiString, AnsiString>> SectionValues(const AnsiString& section) const;

  // Writes the file (lines ended by CR LF); false when it cannot be written.
  bool Save() const;

 private:
  struct Line {
    AnsiString key;    // empty for a line that is no key
    AnsiString value;  // key lines; else the whole raw line
  };
  struct Section {
    AnsiString name;
    std::vector<Line> lines;
  };
  Section* Find(const AnsiString& name);
  const Section* Find(const AnsiString& name) const;

  AnsiString path_;
  bool found_ = false;
  std::vector<Line> head_;  // lines before the first section
  std::vector<Section> sections_;
};

// True when both names are equal without regard to ASCII case.
bool SameName(const AnsiString& a, const AnsiString& b);

}  // namespace editcore
