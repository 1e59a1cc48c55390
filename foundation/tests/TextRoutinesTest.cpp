/*
 * Checks the text helpers: field splitting, character counting in the program's code page, byte
 * cutting that keeps two-byte characters whole, file-name cleaning, HTML escaping, tag searches in
 * a memory stream, file time and size, and the folder-browser and external-editor hooks. Strings
 * with two-byte characters are built with Ansi, so expected byte counts follow the program's code
 * page. Tests that set a hook or the config file name clear it at the end, so later tests start
 * with none.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "TestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/TextRoutines.h"

using namespace foundation;
using testsupport::TempDir;
using testsupport::WriteFile;

// The count is the number of delimiters plus one, so "a,b," and "," count a trailing empty field.
// Only the empty text counts 0.
TEST(TextRoutines, GetFieldCount) {
  struct Case {
    const char* text;
    char delim;
    int count;
  } cases[] = {{"", ',', 0}, {"a", ',', 1}, {"a,b,", ',', 3}, {",", ',', 2}, {"a:b:c", ':', 3}};
  for (const auto& c : cases) EXPECT_EQ(GetFieldCount(c.text, c.delim), c.count) << c.text;
}

// Fields are numbered from 1. An index past the last field gives an empty field and length 0, and
// the return value is the field's length.
TEST(TextRoutines, GetField) {
  struct Case {
    const char* text;
    int index;
    const char* field;
    int length;
  } cases[] = {
      {"a,b,c", 1, "a", 1}, {"a,b,c", 2, "b", 1},
      {"a,b,c", 3, "c", 1}, {"a,b,c", 4, "", 0},
      {"a,b,c", 9, "", 0},  {"a,b,", 3, "", 0},
      {",x", 1, "", 0},     {",x", 2, "x", 1},
      {"one", 1, "one", 3}, {"1:2:dept:Sales", 4, "Sales", 5},
  };
  for (const auto& c : cases) {
    std::string field = "untouched";
    // The delimiter is taken from the text: a colon when one is present, otherwise a comma, so one
    // table covers both kinds of row.
    char delim = std::string(c.text).find(':') != std::string::npos ? ':' : ',';
    EXPECT_EQ(GetField(c.text, field, c.index, delim), c.length) << c.text << " " << c.index;
    EXPECT_EQ(field, c.field) << c.text << " " << c.index;
  }
  // Index 0 or an empty text leave the field as it was.
  std::string field = "kept";
  // Both calls answer 0 and leave the out parameter untouched, unlike an index past the end, which
  // clears it.
  EXPECT_EQ(GetField("a,b", field, 0, ','), 0);
  EXPECT_EQ(GetField("", field, 1, ','), 0);
  EXPECT_EQ(field, "kept");
}

TEST(TextRoutines, GetFieldNeverPumpsEvents) {
  int pumped = 0;
  // The test thread is marked as the main thread, so a call that pumped events would reach the
  // hook and raise the count.
  platform::SetMainThread();
  platform::SetProcessMessagesHook([&] { ++pumped; });
  std::string field;
  GetField("a,b,c,d,e,f", field, 6, ',');
  platform::SetProcessMessagesHook(nullptr);
  EXPECT_EQ(pumped, 0);
  EXPECT_EQ(field, "f");
}

TEST(TextRoutines, GetCharCount) {
  const std::string han = Ansi("中");
  // The character must take two bytes in the program's code page, since every expected count below
  // relies on it.
  ASSERT_EQ(han.size(), 2u);
  struct Case {
    std::string text;
    int count;
  } cases[] = {{"", 0}, {"ab", 2}, {"ab" + han, 3}, {han + han, 2}, {"a" + han + "b", 3}};
  // Characters are counted, not bytes: "a" + han + "b" is four bytes but three characters.
  for (const auto& c : cases) EXPECT_EQ(GetCharCount(c.text), c.count);
}

// When the byte limit falls right after a lead byte, that byte is dropped: "a" + han with max 2
// gives "a". A lone lead byte at the end goes at max 3, but comes back whole at max 4.
TEST(AnsiText, CutAnsiBytesKeepsCharactersWhole) {
  const std::string han = Ansi("中");
  struct Case {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a" + han, 2, "a"},
      {"a" + han, 3, "a" + han},
      {han + han, 3, han},
      {"ab\xB0", 3, "ab"},
      {"ab\xB0", 4, "ab\xB0"},
      {"", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CutAnsiBytes(c.text, c.max), c.cut) << c.max;
}

// Outer blanks are trimmed and each listed forbidden character becomes '_'. Only bytes that stand
// alone are replaced.
TEST(TextRoutines, MakeValidFileName) {
  // 0xC8 0x7C and 0xB1 0x5C are two-byte characters whose second byte is
  // '|' and '\'; they must come through whole.
  const std::string pipeTrail = "\xC8\x7C", slashTrail = "\xB1\x5C";
  struct Case {
    std::string in, out;
  } cases[] = {
      {" a:b?c ", "a_b_c"},
      {"a\nb\"c#d$e*f,g/h<i>j\\k|l", "a_b_c_d_e_f_g_h_i_j_k_l"},
      {"  ", ""},
      {pipeTrail + "|" + slashTrail, pipeTrail + "_" + slashTrail},
      {Ansi("文档:一"), Ansi("文档_一")},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeValidFileName(c.in), c.out);
  // A long name is cut to 259 bytes, never inside a character.
  std::string longName = "a";
  // The name is 1 + 200 × 2 = 401 bytes. Cutting at 259 keeps "a" and 129 whole characters (1 +
  // 258 bytes), so the last two bytes form one character.
  for (int i = 0; i < 200; ++i) longName += Ansi("中");
  std::string cut = MakeValidFileName(longName);
  EXPECT_EQ(cut.size(), 259u);
  EXPECT_EQ(cut.substr(cut.size() - 2), Ansi("中"));
}

// Each line gets a leading "&nbsp;" and ends with "<br>\r\n", and "\r\n", "\n" and "\r" each end a
// line. Existing entities are escaped again, and two blanks in a row become one "&nbsp;".
TEST(TextRoutines, TextToHtml) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b", "&nbsp;a&lt;b<br>\r\n"},
      {"x&y", "&nbsp;x&amp;y<br>\r\n"},
      {"&lt;", "&nbsp;&amp;lt;<br>\r\n"},
      {"a  b\"c>", "&nbsp;a&nbsp;b&quot;c&gt;<br>\r\n"},
      {"1\r\n2\n3\r4", "&nbsp;1<br>\r\n&nbsp;2<br>\r\n&nbsp;3<br>\r\n&nbsp;4<br>\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToHtml(c.in), c.out) << c.in;
}

TEST(TextRoutines, ReplaceAllAndDigits) {
  // Replacing runs left to right without overlap ("aaa" gives "ba"), matches case exactly, and
  // leaves the text as it is when the pattern is empty.
  EXPECT_EQ(ReplaceAll("aXbXc", "X", "--"), "a--b--c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("abc", "x", "y"), "abc");
  EXPECT_EQ(ReplaceAll("abc", "", "y"), "abc");
  EXPECT_EQ(ReplaceAll("Abc", "a", "y"), "Abc");
  struct Case {
    const char* text;
    bool digits;
  } cases[] = {{"", false}, {"0123", true}, {"12a", false}, {" 1", false}, {"-1", false}};
  // Only a nonempty text of digits passes: a sign or a blank fails it.
  for (const auto& c : cases) EXPECT_EQ(IsAllDigits(c.text), c.digits) << c.text;
}

// Tag matching ignores case both ways. The search starts at from, and a negative start still finds
// "<B>". When either tag is missing the answer is "".
TEST(TextRoutines, GetTextBetweenAndCData) {
  platform::TMemoryStream s;
  const std::string text = "<A>one</a><B>two</B><X><![CDATA[cdata text]]></X>";
  s.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
  struct Case {
    const char* start;
    const char* end;
    int from;
    const char* expect;
  } cases[] = {
      {"<a>", "</A>", 0, "one"}, {"<b>", "</b>", 1, "two"}, {"<a>", "</a>", 5, ""},
      {"<q>", "</q>", 0, ""},    {"<a>", "</zz>", 0, ""},   {"<B>", "</B>", -3, "two"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetTextBetween(s, c.start, c.end, c.from), c.expect) << c.start << c.from;
  // The CDATA wrapper inside the tag is stripped, giving only its content.
  EXPECT_EQ(GetCDataText(s, "<x>", 0), "cdata text");
  EXPECT_EQ(GetCDataText(s, "<none>", 0), "");
}

TEST(TextRoutines, FileTimeAndSize) {
  TempDir dir;
  const std::string f = dir / "f.txt";
  WriteFile(f, "12345");
  // Access and modification times are set to the same instant, so modes 2 and 3 give the same text
  // whichever time they read. With tm_isdst -1, mktime reads the fields as local time, which
  // matches the expected text.
  struct utimbuf times {};
  std::tm tm{};
  tm.tm_year = 2010 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 4;
  tm.tm_hour = 5;
  tm.tm_min = 6;
  tm.tm_sec = 7;
  tm.tm_isdst = -1;
  times.modtime = times.actime = std::mktime(&tm);
  ASSERT_EQ(utime(f.c_str(), &times), 0);
  EXPECT_EQ(GetFileTimeText(f, 2), "2010-03-04 05:06:07");
  EXPECT_EQ(GetFileTimeText(f, 3), "2010-03-04 05:06:07");
  EXPECT_EQ(GetFileTimeText(dir / "missing", 2), "");
  // An unaccepted mode, or a missing file, gives "". A missing file's size is -1.
  EXPECT_EQ(GetFileTimeText(f, 7), "");
  EXPECT_EQ(GetFileSizeByName(f), 5);
  EXPECT_EQ(GetFileSizeByName(dir / "missing"), -1);
}

TEST(TextRoutines, OuterHtmlOfThePage) {
  struct Page : THtmlPage {
    std::vector<std::pair<AnsiString, AnsiString>> AllElements() const override {
      return {
          {"!", "<!doctype>"}, {"html", "<html><body>x</body></html>"}, {"body", "<body>x</body>"}};
    }
  } page;
  // The element named "html" is picked, not the first one listed. A null page gives "".
  EXPECT_EQ(GetOuterHtml(&page), "<html><body>x</body></html>");
  EXPECT_EQ(GetOuterHtml(nullptr), "");
}

TEST(TextRoutines, BrowseForFolderThroughTheHook) {
  AnsiString path = "/old";
  // With no hook set, the call answers false.
  EXPECT_FALSE(BrowseForFolder(0, path, "t"));
  SetBrowseForFolderHook([](platform::HWND, AnsiString& p, const AnsiString&) {
    p = "/chosen";
    return true;
  });
  EXPECT_TRUE(BrowseForFolder(0, path, "t"));
  // The chosen folder comes back with a trailing slash added.
  EXPECT_EQ(path, "/chosen/");
  SetBrowseForFolderHook(nullptr);
}

TEST(TextRoutines, ExternalEditorSavedOrNot) {
  TempDir dir;
  SetConfigFileName(dir / "config.cfg");
  // Fake editors: one appends to the file, one only reads it. The file name
  // holds a blank and a quote: it must arrive as one argument.
  WriteFile(dir / "saving.sh", "#!/bin/sh\nprintf x >> \"$1\"\n");
  WriteFile(dir / "reading.sh", "#!/bin/sh\ncat \"$1\" > /dev/null\n");
  // Both scripts are made executable so they can run as the configured editor.
  chmod((dir / "saving.sh").c_str(), 0755);
  chmod((dir / "reading.sh").c_str(), 0755);
  const std::string doc = dir / "my \"page\".htm";
  struct Case {
    std::string editor;
    bool changed;
    std::string content;
  } cases[] = {{dir / "reading.sh", false, "page"}, {dir / "saving.sh", true, "pagex"}};
  for (const auto& c : cases) {
    WriteFile(doc, "page");
    // The editor is read from the config file for each call, so each row writes its own editor
    // first.
    ASSERT_TRUE(WriteConfig("CFGFORMSETING", "ExternalEditor", c.editor));
    // A changed file makes the call answer true: the saving script appends "x", while the reading
    // script leaves "page" alone.
    EXPECT_EQ(EditInExternalEditor(doc), c.changed) << c.editor;
    EXPECT_EQ(testsupport::ReadFile(doc), c.content);
  }
  // The config file name is cleared so later tests do not read this temporary file.
  SetConfigFileName("");
}
