/*
 * Tests the standalone helpers behind title checks, external editing, file insertion and selection
 * limits. Each helper is called directly with fixed inputs, and callbacks stand in for the title
 * lookup and for the question to the user.
 */
#include "client/editcore/TextTools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "platform/CodePage.h"
#include "platform/Paths.h"

using namespace editcore;

namespace {
std::u16string W(const char* utf8) {
  return platform::Utf8ToWide(utf8);
}
}  // namespace

TEST(TextTools, OnlyDuplicatesGetANumber) {
  // 新标题1 already exists, so numbering a duplicate 新标题 goes on to 2, while A, which has no numbered
  // copy, gets 1.
  std::set<std::u16string> titles{u"新标题", u"新标题1", u"A"};
  auto exists = [&](const std::u16string& t) { return titles.count(t) > 0; };
  struct Case {
    const char* title;
    bool ask, confirm;
    int askAnswer;
    int result;
    const char* after;
  } cases[] = {
      {"新标题", false, true, 0, 6, "新标题2"},  // duplicate, no question: numbered
      {"新题", false, true, 0, 6, "新题"},       // no duplicate: unchanged
      {"B", true, true, 7, 6, "B"},              // no duplicate: no question either
      {"A", true, true, 7, 7, "A"},              // duplicate, asked: the answer
      {"A", true, false, 7, 6, "A1"},            // asking switched off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::u16string title = W(c.title);
    bool asked = false;
    EXPECT_EQ(c.result, CheckDuplicateTitle(title, false, c.ask, c.confirm, exists, [&] {
                asked = true;
                return c.askAnswer;
              }));
    EXPECT_EQ(W(c.after), title);
    // The question is asked only when asking is requested, confirmation is on and the title is a
    // duplicate.
    EXPECT_EQ(c.ask && c.confirm && exists(W(c.title)), asked);
  }
  std::u16string t = u"x";
  // With the second flag set, the call returns 2 without calling the callback, which is null here.
  EXPECT_EQ(2, CheckDuplicateTitle(t, true, true, true, exists, nullptr));
}

TEST(TextTools, ExternalEditFileIsPrivateAndUnique) {
  const AnsiString a = CreateExternalEditFile();
  const AnsiString b = CreateExternalEditFile();
  // Two calls must give two different files.
  EXPECT_NE(a, b);
  EXPECT_EQ(platform::UserTempFolder(), platform::ExtractFilePath(a));
  EXPECT_EQ(".rtf", platform::ExtractFileExt(a));
  struct stat st {};
  ASSERT_EQ(0, ::stat(platform::ToSysPath(a).c_str(), &st));
  // Mode 0600: only the owner can read or write the file.
  EXPECT_EQ(0600u, st.st_mode & 0777);
  platform::DeleteFile(a);
  platform::DeleteFile(b);
}

TEST(TextTools, EditFileIsKeptWhileTheProgramMayStillHaveIt) {
  // A closed window may leave the program running and still holding the file, so only a finished
  // process or a failed start lets the file be deleted.
  EXPECT_FALSE(MayDeleteEditFile(TWaitEnd::WindowClosed));
  EXPECT_TRUE(MayDeleteEditFile(TWaitEnd::ProcessEnded));
  EXPECT_TRUE(MayDeleteEditFile(TWaitEnd::StartFailed));
  // Reload is offered only when the process ended and the file changed, and not when the third
  // flag is set.
  EXPECT_TRUE(AskToReload(TWaitEnd::ProcessEnded, true, false));
  EXPECT_FALSE(AskToReload(TWaitEnd::ProcessEnded, false, false));  // untouched: no question
  EXPECT_FALSE(AskToReload(TWaitEnd::WindowClosed, true, false));
  EXPECT_FALSE(AskToReload(TWaitEnd::ProcessEnded, true, true));
}

TEST(TextTools, InsertFileDecoding) {
  struct Case {
    std::string bytes;
    bool big5;
    bool isRtf;
    const char* text;
  } cases[] = {
      {"{\\rtf1 hello}", false, true, ""},
      {"\r\n  {\\rtf1 x}", false, true, ""},
      {"plain\nlines\n", false, false, "plain\r\nlines"},
      {"a\r\nb\rc", false, false, "a\r\nb\r\nc"},
      {"中文 utf-8", false, false, "中文 utf-8"},
      {"\xEF\xBB\xBF" "bom", false, false, "bom"},
      {platform::Utf8ToAnsi("中文 gbk"), false, false, "中文 gbk"},
      {platform::Utf8ToBig5("繁體"), true, false, "繁體"},
      {std::string("\xFF\xFE\x2D\x4E", 4), false, false, "中"},
  };
  // RTF is recognised even after leading white space and is returned as raw bytes. Other text has
  // its line ends made CRLF, a final line break dropped and a UTF-8 BOM removed; the big5 flag
  // selects that code page.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const TInsertFileText r = DecodeInsertFile(c.bytes, c.big5);
    EXPECT_EQ(c.isRtf, r.isRtf);
    if (c.isRtf)
      EXPECT_EQ(c.bytes, r.rtf);
    else
      EXPECT_EQ(W(c.text), r.text);
  }
}

TEST(TextTools, SelectionLimits) {
  EXPECT_TRUE(SelectionFitsTitle(u"标题"));
  EXPECT_TRUE(SelectionFitsTitle(std::u16string(99, u'a')));
  // A title fits when it has 1 to 99 characters and is not made of blanks only.
  EXPECT_FALSE(SelectionFitsTitle(std::u16string(100, u'a')));
  EXPECT_FALSE(SelectionFitsTitle(u""));
  EXPECT_FALSE(SelectionFitsTitle(u"  \r\n"));
  EXPECT_EQ(u"sel", FindTextFromSelection(u"sel", u"last"));
  EXPECT_EQ(u"last", FindTextFromSelection(u"", u"last"));
  // An empty or too-long selection falls back to the last find text.
  EXPECT_EQ(u"last", FindTextFromSelection(std::u16string(100, u'a'), u"last"));
  // These cases fit a step of twice the given width, clamped at zero: 0 + 8 = 8, 10 - 8 = 2, and 5
  // - 8 gives 0.
  EXPECT_EQ(8, ShiftedFirstIndent(0, 4, true));
  EXPECT_EQ(0, ShiftedFirstIndent(5, 4, false));
  EXPECT_EQ(2, ShiftedFirstIndent(10, 4, false));
}
