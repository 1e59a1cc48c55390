/*
 * Checks TPLConversion, which turns UTF-16 source text into RTF by highlighting keywords, numbers,
 * strings and comments in the styles of a named language. It also checks TPLMessage and TIniFile,
 * which read and write those styles in an INI file. A conversion needs SetPLFileName and then a
 * SetPLName that succeeds before ReretRtf can run. The first SetPLName on a missing file writes
 * the default pascal, c\c++ and link sections. Outputs are compared as strings after the header,
 * and once more after reading them back through richedit::ReadRtf.
 */
#include "client/editcore/PLToRtf.h"

#include <gtest/gtest.h>

#include "client/editcore/IniFile.h"
#include "foundation/AnsiText.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RtfReader.h"

using namespace editcore;
using platform::testing::ReadFile;
using platform::testing::TempDir;
using platform::testing::WriteFile;

namespace {

// Turns UTF-8 literals into the UTF-16 text the converter takes.
std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}

// The body of the RTF after the header (everything after "\fsN ").
std::string Body(const std::string& rtf) {
  // Takes the first \fs, the font size that closes the header, and skips to the blank after its
  // number. Were there no \fs, both finds would give npos, npos + 1 would wrap to zero, and the
  // whole string would be returned.
  const size_t at = rtf.find("\\fs");
  return rtf.substr(rtf.find(' ', at) + 1);
}

class PLToRtfTest : public testing::Test {
 protected:
  TempDir dir_;
  // dir_ is declared first, so it already exists when ini_ is built from it. The INI file itself
  // appears only when a conversion or a save writes it.
  AnsiString ini_ = platform::FromSysPath(dir_ / "PLconfig.ini");

  // Each call builds a fresh converter on the same INI file, so styles a test saved earlier are
  // picked up. EXPECT rather than ASSERT lets a failed step still return whatever rtf holds.
  std::string Convert(const char* language, const char* source) {
    TPLConversion c;
    c.SetPLFileName(ini_);
    EXPECT_TRUE(c.SetPLName(language));
    std::string rtf;
    EXPECT_TRUE(c.ReretRtf(W(source), rtf));
    return rtf;
  }
};

// Collects the text and the colour of each run the reader finds.
struct RunSink : richedit::RtfSink {
  std::u16string text;
  std::vector<std::pair<std::u16string, bool>> runs;  // text, italic
  // Records one run per Text call together with its italic flag, so a test can find which run held
  // a given piece of text.
  void Text(const std::u16string& t, const richedit::RtfCharFormat& f) override {
    text += t;
    runs.emplace_back(t, f.italic);
  }
  // Paragraph ends become \n, so the collected text can be compared with source text that uses \n.
  void ParagraphEnd(const richedit::RtfParaFormat&) override { text += u"\n"; }
  void CellEnd(const richedit::RtfParaFormat&) override {}
  void RowEnd(const std::vector<int>&) override {}
  void Picture(const richedit::RtfPicture&, const richedit::RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const richedit::RtfPicture&,
              const richedit::RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string&,
                   const richedit::RtfCharFormat&) override {}
};

}  // namespace

TEST_F(PLToRtfTest, FirstConversionWritesTheDefaultFileAndSucceeds) {
  ASSERT_FALSE(platform::FileExists(ini_));
  TPLConversion c;
  c.SetPLFileName(ini_);
  ASSERT_TRUE(c.SetPLName("c\\c++"));
  EXPECT_TRUE(c.IsPLNameOk());
  std::string rtf;
  EXPECT_TRUE(c.ReretRtf(u"int x;", rtf));
  // A keyword switches to colour 2, bold and font 1, and the run resets all three afterwards.
  EXPECT_NE(std::string::npos, rtf.find("\\cf2\\b\\f1 int\\cf0\\b0\\f0 "));
  // The default file as it is written.
  TIniFile ini(ini_);
  EXPECT_EQ((std::vector<AnsiString>{"pascal", "c\\c++", "link"}), ini.Sections());
  EXPECT_EQ("{ } // NULL (* *)", ini.ReadString("pascal", "comments", ""));
  // Section and key lookups ignore case.
  EXPECT_EQ("/* */ // NULL", ini.ReadString("C\\C++", "COMMENTS", ""));
  EXPECT_EQ("'", ini.ReadString("pascal", "stringsymbol", ""));
  EXPECT_EQ("536870912", ini.ReadString("pascal", "keycolor", ""));
  EXPECT_EQ("32768", ini.ReadString("c\\c++", "keycolor", ""));
  EXPECT_EQ(GetPascalKeys(), ini.ReadString("pascal", "keys", ""));
  EXPECT_EQ("c\\c++", ini.ReadString("link", ".cpp", ""));
  EXPECT_EQ("pascal", ini.ReadString("link", ".pas", ""));
  const auto pascal = ini.SectionValues("pascal");
  // The pascal section holds exactly nine keys, in a fixed order.
  ASSERT_EQ(9u, pascal.size());
  EXPECT_EQ("isUpLow", pascal[0].first);
  EXPECT_EQ("numbercolor", pascal[8].first);
}

TEST_F(PLToRtfTest, NothingLoadedLeavesTheOutputAlone) {
  TPLConversion c;
  c.SetPLFileName(ini_);
  std::string rtf = "unchanged";
  // Without a successful SetPLName nothing is loaded, so ReretRtf fails and leaves rtf as it was.
  EXPECT_FALSE(c.ReretRtf(u"int x;", rtf));
  EXPECT_EQ("unchanged", rtf);
}

// The header is fixed apart from the colour table. After an empty first entry, comments get \cf1,
// keywords \cf2, numbers \cf3 and strings \cf4, as the cases below use.
TEST_F(PLToRtfTest, HeaderAndColourTable) {
  const std::string rtf = Convert("c\\c++", "x");
  EXPECT_EQ(0u, rtf.find("{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang1033\\deflangfe2052{\\fonttbl"
                         "{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}{\\f1\\fmodern\\fprq1"
                         "\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}\r\n"
                         "{\\colortbl ;\\red0\\green0\\blue128;\\red0\\green128\\blue0;"
                         "\\red255\\green0\\blue255;\\red255\\green0\\blue255;}\r\n"
                         "\\viewkind4\\uc1\\pard\\lang2052\\f0\\fs40 "));
  // Plain text passes through unchanged, and every output ends with a paragraph mark and the
  // closing brace.
  EXPECT_EQ("x\r\n\\par }\r\n", Body(rtf));
}

// The edge cases of the converter, on the default styles.
TEST_F(PLToRtfTest, Conversions) {
  // Int is no keyword in c\c++, braces inside a comment are escaped, and a string stops at the
  // line break. A number takes in the letters glued to it, and a character outside ASCII splits
  // keywords and is written as code page bytes.
  struct Case {
    const char* language;
    const char* source;
    const char* body;
  } cases[] = {
      {"c\\c++", "int x = 10; // note",
       "\\cf2\\b\\f1 int\\cf0\\b0\\f0  x = \\cf3 10\\cf0 ; \\cf1\\i\\f1 // note\r\n\\cf0\\i0\\f0 "
       "\\par }\r\n"},
      {"pascal", "begin", "\\cf2\\b\\f1 begin\\cf0\\b0\\f0 \r\n\\par }\r\n"},
      {"c\\c++", "Int", "Int\r\n\\par }\r\n"},
      {"pascal", "a {x} b",
       "a \\cf1\\i\\f1 \\{x\\}\\cf0\\i0\\f0  b\r\n\\par }\r\n"},
      {"c\\c++", "s = \"abc\ny", "s = \\cf4 \"abc\r\n\\cf0 \\par y\r\n\\par }\r\n"},
      {"c\\c++", "12abc", "\\cf3 12abc\\cf0 \r\n\\par }\r\n"},
      {"c\\c++", "int中int", "\\cf2\\b\\f1 int\\cf0\\b0\\f0 \\'d6\\'d0\\cf2\\b\\f1 int\\cf0\\b0\\f0 "
                             "\r\n\\par }\r\n"},
      // An end mark is looked for after the start mark: "/*/" opens a comment.
      {"c\\c++", "/*/ x */ y", "\\cf1\\i\\f1 /*/ x */\\cf0\\i0\\f0  y\r\n\\par }\r\n"},
      // An unclosed comment runs to the end.
      {"c\\c++", "a /* b", "a \\cf1\\i\\f1 /* b\r\n\\par \\cf0\\i0\\f0 }\r\n"},
      // Outside code page 936: kept as \uN.
      {"c\\c++", "x\xF0\x9F\x98\x80", "x\\u-10179?\\u-8704?\r\n\\par }\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(c.body, Body(Convert(c.language, c.source)));
  }
}

// The comment list is read as start and end marks in pairs. With three marks, the last start mark
// has no partner, and reading its end mark must not index beyond the list.
TEST_F(PLToRtfTest, OddNumberOfCommentMarksNeverReadsPastTheList) {
  TPLMessage m(ini_, "odd");
  m.Keys = "if";
  m.comments = "# -- [[";  // "#" ends at "--"; "[[" has no end mark: to the line's end
  m.Symbols = "#-[ ";
  m.stringSymbol = "'";
  ASSERT_TRUE(m.SaveToPLIniFile());
  // The [[ comment stops at the line break, so if on the next line is still highlighted as a
  // keyword.
  EXPECT_EQ("a \\cf1\\i\\f1 [[ b\r\n\\cf0\\i0\\f0 \\par \\cf2\\b\\f1 if\\cf0\\b0\\f0 \r\n\\par }\r\n",
            Body(Convert("odd", "a [[ b\nif")));
  // The # comment runs up to and including its end mark, --.
  EXPECT_EQ("\\cf1\\i\\f1 # x --\\cf0\\i0\\f0  y\r\n\\par }\r\n", Body(Convert("odd", "# x -- y")));
}

TEST_F(PLToRtfTest, OutputReadsBackWithOurReader) {
  const std::string rtf = Convert("c\\c++", "int 中文 = 1; /* {c} */\nreturn \"s\\\\\";");
  RunSink sink;
  ASSERT_TRUE(richedit::ReadRtf(rtf, sink).ok);
  // The reader gets back the exact source text, CJK characters included, plus a final line break
  // from the closing \par.
  EXPECT_EQ(u"int 中文 = 1; /* {c} */\nreturn \"s\\\\\";\n", sink.text);
  bool italicComment = false;
  // The run holding {c} is the comment, so it must be italic. Its braces were escaped; otherwise
  // an RTF reader would take them as groups.
  for (const auto& [t, italic] : sink.runs)
    if (t.find(u"{c}") != std::u16string::npos) italicComment = italic;
  EXPECT_TRUE(italicComment);
}

TEST_F(PLToRtfTest, StyleRoundTripAndLinks) {
  ASSERT_TRUE(SaveDefaultPLMsgs(ini_));
  // The name loses its blanks and line breaks, inner ones too. A message with no keys or comment
  // marks set is not OK.
  TPLMessage m(ini_, " my lang\r\n");
  EXPECT_EQ("mylang", m.PLname());
  EXPECT_FALSE(m.IsOk());
  // setKeys turns each line break into a single space.
  m.setKeys("a\r\nb\nc");
  EXPECT_EQ("a b c", m.Keys);
  m.comments = "# NULL";
  m.Symbols = "#;";
  m.stringSymbol = "'";
  m.isUpLow = true;
  m.KeyIsBold = false;
  m.FontName = foundation::Ansi("黑体");
  m.FontSize = 12;
  m.SetTokenColor(tsString, 255);
  // tsUnknown is not stored; it reads back as 0 below.
  m.SetTokenColor(tsUnknown, 7);
  m.LinkTypes = ".ml .mli .pas";  // .pas moves over from pascal
  EXPECT_TRUE(m.IsOk());
  ASSERT_TRUE(m.SaveToPLIniFile());

  TPLMessage back(ini_, "mylang");
  ASSERT_TRUE(back.LoadFromPLIniFile());
  EXPECT_EQ("a b c", back.Keys);
  EXPECT_EQ("# NULL", back.comments);
  EXPECT_TRUE(back.isUpLow);
  EXPECT_FALSE(back.KeyIsBold);
  // commentIsItalic was never set here, yet it reads back true.
  EXPECT_TRUE(back.commentIsItalic);
  EXPECT_EQ(foundation::Ansi("黑体"), back.FontName);
  EXPECT_EQ(12, back.FontSize);
  EXPECT_EQ(255u, back.getTokenColor(tsString));
  EXPECT_EQ(8388608u, back.getTokenColor(tsComment));
  EXPECT_EQ(0u, back.getTokenColor(tsUnknown));
  EXPECT_EQ(".pas .ml .mli ", back.LinkTypes);  // in the file's order
  TPLMessage pascal(ini_, "pascal");
  ASSERT_TRUE(pascal.LoadFromPLIniFile());
  // Claiming .pas for mylang removed it from the pascal section's list.
  EXPECT_EQ("", pascal.LinkTypes);

  std::vector<AnsiString> names;
  ASSERT_TRUE(back.LoadPLname(names));
  // Language names come from the INI sections in file order, without link.
  EXPECT_EQ((std::vector<AnsiString>{"pascal", "c\\c++", "mylang"}), names);
  TPLMessage none(platform::FromSysPath(dir_ / "missing.ini"), "x");
  EXPECT_FALSE(none.LoadFromPLIniFile());
  EXPECT_FALSE(none.LoadPLname(names));
  // A blank name cannot be saved.
  EXPECT_FALSE(TPLMessage(ini_, " ").SaveToPLIniFile());
}

// TIniFile edits in place. It keeps comment and blank lines and the spelling of existing sections
// and keys, matches both without regard to case, and trims blanks around keys and values.
TEST(IniFile, KeepsWhatItDoesNotChange) {
  TempDir dir;
  const std::string path = dir / "a.ini";
  WriteFile(path, "; comment\r\n[One]\r\nKey = v 1 \r\nother=2\r\n\r\n[two]\nx=1\n");
  TIniFile ini(platform::FromSysPath(path));
  ASSERT_TRUE(ini.FileFound());
  EXPECT_EQ("v 1", ini.ReadString("one", "KEY", "d"));
  EXPECT_EQ("d", ini.ReadString("one", "missing", "d"));
  EXPECT_EQ(2, ini.ReadInteger("ONE", "other", 0));
  // key holds text that is not an integer, so the default 9 comes back.
  EXPECT_EQ(9, ini.ReadInteger("one", "key", 9));
  ini.WriteString("one", "new", "n");
  ini.WriteString("two", "X", "3");
  ini.WriteString("three", "k", "line\r\nbreak");
  ini.DeleteKey("one", "other");
  ASSERT_TRUE(ini.Save());
  // On save, LF endings become CRLF and the spaces around = are dropped. The new key lands after
  // the last key of its section, an unknown section is appended, and each character of a line
  // break inside a value becomes a space.
  EXPECT_EQ("; comment\r\n[One]\r\nKey=v 1\r\nnew=n\r\n\r\n[two]\r\nx=3\r\n[three]\r\nk=line  break\r\n",
            ReadFile(path));
}
