#pragma once
// Source code to rich text: comments, keywords, numbers and strings get the
// colours and styles of a language's section in PLconfig.ini.
//
// TPLConversion converts; TPLMessage is one language's style as the options
// dialog edits it. The ini holds code page 936 texts; the converter reads
// source text as Unicode and writes characters outside code page 936 as
// \uN, so nothing of the source is lost.
//
// Not thread-safe; one object per use.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace editcore {

using platform::AnsiString;

enum TTokenState { tsComment, tsKeyword, tsNumber, tsString, tsUnknown };

// The default keyword and separator lists of the two built-in languages.
AnsiString GetCPPKeys();
AnsiString GetCPPSymbols();
AnsiString GetPascalKeys();
AnsiString GetPascalSymbols();

// Bytes below 0x20 or from 0x80 up as \'hh, then the whole text lower-cased.
AnsiString StringToHex(const AnsiString& text);
// Bytes from 0x80 up as \'hh (lower-case digits).
AnsiString getRtfWord(const AnsiString& text);

// Writes the default PLconfig.ini ("pascal", "c\c++" and the "link" section).
bool SaveDefaultPLMsgs(const AnsiString& iniPath);

class TPLConversion {
 public:
  TPLConversion();

  void SetPLFileName(const AnsiString& path) { iniPath_ = path; }
  const AnsiString& GetPLFileName() const { return iniPath_; }

  // Loads a language. When the ini does not exist yet the default file is
  // written first and read straight away, so the first conversion works.
  // A section that does not exist loads the defaults. False only when the
  // file can neither be found nor written.
  bool SetPLName(const AnsiString& name);
  const AnsiString& GetPLName() const { return name_; }
  bool IsPLNameOk() const { return !name_.empty(); }

  // The RTF of the source text (its lines each end with CR LF in the
  // result); false, with `rtf` untouched, when no language is loaded.
  bool ReretRtf(const std::u16string& source, std::string& rtf) const;

  // Forgets the language, the lists, the string symbol and the symbol flags.
  void Reset();
  void SetTokenStateColor(TTokenState state, std::uint32_t colour);
  void SetKeyList(const AnsiString& keys);
  void SetCommentList(const AnsiString& comments);
  void SetSymbolList(const AnsiString& symbols);

 private:
  struct Comment {
    std::u16string start, end;  // end empty: to the end of the line
  };
  bool IsSymbol(char16_t c) const { return c >= 0x80 || symbols_[c]; }
  void BuildPrefixes();
  void Write(std::string& out, TTokenState state, const std::u16string& text, size_t from,
             size_t to) const;

  AnsiString iniPath_;
  AnsiString name_;
  std::set<std::u16string> keys_;
  std::vector<Comment> comments_;
  bool symbols_[128] = {};
  char16_t stringSymbol_ = u'"';
  bool caseSensitive_ = false;
  bool keyBold_ = true, commentItalic_ = true;
  AnsiString fontName_;
  int fontSize_ = 20;
  std::uint32_t colours_[4] = {0, 0, 0, 0};
  std::string prefix_[4], suffix_[4];
};

class TPLMessage {
 public:
  TPLMessage(AnsiString iniPath, const AnsiString& name);

  void SetPLname(const AnsiString& name);  // blanks, CR and LF removed
  const AnsiString& PLname() const { return name_; }
  void setKeys(const AnsiString& keys);    // line breaks become blanks
  std::uint32_t getTokenColor(TTokenState state) const;
  void SetTokenColor(TTokenState state, std::uint32_t colour);
  void Clear();
  // Keywords, comment marks, string symbol and symbols all set.
  bool IsOk() const;

  // False when the ini does not exist or the name is empty.
  bool LoadFromPLIniFile();
  // False when the path or name is empty or the file cannot be written.
  bool SaveToPLIniFile() const;
  // The ini's languages (sections other than PLName and link); false when
  // the file is missing.
  bool LoadPLname(std::vector<AnsiString>& names) const;

  bool isUpLow = false;
  AnsiString Keys;
  bool KeyIsBold = true;
  bool commentIsItalic = true;
  AnsiString comments;
  AnsiString stringSymbol;
  AnsiString Symbols;
  AnsiString FontName;
  int FontSize = 20;
  AnsiString LinkTypes;  // blank-separated extensions, each followed by a blank

 private:
  AnsiString iniPath_;
  AnsiString name_;
  std::uint32_t colours_[4];
};

}  // namespace editcore
