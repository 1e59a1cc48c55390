// The foundation's binding over the real Dravik.so from the program folder:
// the mark patterns on sample pages, the document.write rewrite, pinyin, the
// sized exports called directly, and the resources.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "foundation/GetDravikHinstace.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Resources.h"
#include "platform/UiHooks.h"

using namespace foundation;

namespace {

struct Dravik : ::testing::Test {
  platform::ModuleHandle lib = nullptr;
  void SetUp() override {
    SetUtilityLibraryPath(QUILL_DRAVIK);
    lib = platform::LoadModule(QUILL_DRAVIK);
    ASSERT_NE(lib, nullptr) << platform::LastModuleError();
  }
  void TearDown() override {
    platform::FreeModule(lib);
    SetUtilityLibraryPath("");
  }
  template <typename T>
  T Proc(const char* name) {
    return reinterpret_cast<T>(platform::GetProcAddress(lib, name));
  }
};

// A page as the browser saved it, with two marks in the form the editor
// writes (quoted attributes) and one in the older unquoted form.
const std::string kPage =
    "<html><body><?XML:NAMESPACE PREFIX = TAVREL />\r\n"
    "<p>one <TAVREL:TAVRELMARK><A NAME=\"first%20no\" ></A><FONT style=\"BACKGROUND-COLOR: "
    "#ffff00\" title =\"a > b\">marked</FONT></TAVREL:TAVRELMARK> two</p>\r\n"
    "<p><tavrel:tavrelmark><a name=\"second\"></a><font style=\"background-color: red\" "
    "title=\"x\">more</font></tavrel:tavrelmark></p>\r\n"
    "<p><TAVREL:TAVRELMARK><A name=old></A><FONT style=\"BACKGROUND-COLOR: yellow\" "
    "title=p>third</FONT></TAVREL:TAVRELMARK></p></body></html>";

}  // namespace

TEST_F(Dravik, MarkPatternsOnASamplePage) {
  EXPECT_EQ(GetMarkList(kPage), "\"first%20no\"\r\n\"second\"\r\n\"old\"\r\n");
  EXPECT_EQ(RemoveMarkTags(kPage),
            "<html><body><?XML:NAMESPACE PREFIX = TAVREL />\r\n"
            "<p>one marked</FONT></TAVREL:TAVRELMARK> two</p>\r\n"
            "<p>more</font></tavrel:tavrelmark></p>\r\n"
            "<p>third</FONT></TAVREL:TAVRELMARK></p></body></html>");
  EXPECT_EQ(RemoveMarkTags("<p>plain</p>"), "<p>plain</p>");
  EXPECT_EQ(GetMarkList("<p>plain</p>"), "");
}

TEST_F(Dravik, CommentOutDocumentWriteTakesOnlyTheCall) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"document.write(a);", "/*remove by tavrel*/void 0/*document.write(a)*/;"},
      {"if(x){document.write(\"<p>(\")}else{y()}",
       "if(x){/*remove by tavrel*/void 0/*document.write(\"<p>(\")*/}else{y()}"},
      // Minified: the rest of the line keeps working.
      {"a&&document.writeln(f(1),'x)');b();",
       "a&&/*remove by tavrel*/void 0/*document.writeln(f(1),'x)')*/;b();"},
      {"x;Document.Write (b)", "x;/*remove by tavrel*/void 0/*Document.Write (b)*/"},
      {"document.write(a);document.writeln(b)",
       "/*remove by tavrel*/void 0/*document.write(a)*/;/*remove by tavrel*/void 0/*document.writeln(b)*/"},
      // Already commented out, in either form: unchanged.
      {"/*remove by tavrel*/void 0/*document.write(a)*/;", "/*remove by tavrel*/void 0/*document.write(a)*/;"},
      {"/*remove by tavrel*/ //document.write(a);", "/*remove by tavrel*/ //document.write(a);"},
      // A call holding a comment end cannot go into a comment: left alone.
      {"document.write('*/');", "document.write('*/');"},
      {"document.write(unbalanced;", "document.write(unbalanced;"},
      {"documentXwrite(a)", "documentXwrite(a)"},
      {"var s = 1;", "var s = 1;"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommentOutDocumentWrite(c.in), c.out) << c.in;
  // Many calls grow the text far beyond any fixed slack.
  std::string big, expect;
  for (int i = 0; i < 2000; ++i) {
    big += "document.write(1);\n";
    expect += "/*remove by tavrel*/void 0/*document.write(1)*/;\n";
  }
  EXPECT_EQ(CommentOutDocumentWrite(big), expect);
  EXPECT_EQ(CommentOutDocumentWrite(expect), expect);
}

TEST_F(Dravik, PinyinThroughTheBinding) {
  EXPECT_EQ(GetPinyin(platform::Utf8ToAnsi("中国abc")), "zhongguoABC");
  EXPECT_EQ(GetPinyin(std::string(1021, 'a')), "");
  // 170 characters of six letters: beyond the old fixed 1023 bytes, whole.
  std::string many;
  for (int i = 0; i < 170; ++i) many += platform::Utf8ToAnsi("装");
  EXPECT_EQ(GetPinyin(many).size(), 170u * 6);
}

TEST_F(Dravik, ReplaceExportRefusesWhatDoesNotFit) {
  auto replace = Proc<ReplaceByRegexprProc>("ReplaceByRegexpr");
  ASSERT_NE(replace, nullptr);
  char buf[8];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(replace("a-b", buf, 5, "==", "-"), 4);  // "a==b" and its zero fit
  EXPECT_STREQ(buf, "a==b");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(replace("a-b-c", buf, 5, "==", "-"), 7);  // refused, not cut
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(buf[1], '#');
  EXPECT_EQ(replace("a-b-c", nullptr, 0, "==", "-"), 7);  // size first
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(replace("abc", buf, sizeof buf, "x", "(unclosed"), -1);  // bad pattern
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(replace("abc", buf, sizeof buf, "x", "z"), 3);  // no match
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(replace(nullptr, buf, sizeof buf, "x", "z"), -1);
}

TEST_F(Dravik, ListAndPinyinExports) {
  auto list = Proc<GetSubStrListByRegexprProc>("GetSubStrListByRegexpr");
  auto py = Proc<GetPyProc>("GetPy");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(py, nullptr);
  char buf[64] = {};
  EXPECT_EQ(list("<p>none</p>", buf, sizeof buf, kMarkListPattern), 0);
  for (char c : buf) ASSERT_EQ(c, 0);  // no match: untouched
  const char* two = "<TAVREL:TAVRELMARK><A NAME=a1></A><TAVREL:TAVRELMARK><A NAME=b2></A>";
  EXPECT_EQ(list(two, buf, sizeof buf, kMarkListPattern), 12);
  EXPECT_STREQ(buf, "\"a1\"\r\n\"b2\"\r\n");
  // Short matches make lines longer than the input: refused, never overrun.
  char small[16];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(list("abab", small, 5, "a"), 8);  // two lines of ""
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(small[5], '#');
  std::memset(buf, '#', sizeof buf);
  const std::string zhong = platform::Utf8ToAnsi("中");
  EXPECT_EQ(py(zhong.c_str(), buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "zhong");
  EXPECT_EQ(py(zhong.c_str(), buf, 5), 5);  // no room for the zero
  EXPECT_STREQ(buf, "");
  const std::string long1021(1021, 'a');
  EXPECT_EQ(py(long1021.c_str(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST_F(Dravik, MessageBoxFallsBackWithoutAGuiThread) {
  // This test program runs no Qt application: the library cannot show its
  // box and the binding shows the plain one instead.
  int plainBoxes = 0;
  platform::SetMessageBoxHook([&](platform::HWND, const std::string& text, const std::string&,
                                  unsigned) {
    ++plainBoxes;
    EXPECT_EQ(text, "body");
    return platform::IDNO;
  });
  EXPECT_EQ(ShowMessageBox(0, "body", "title", platform::MB_YESNO), platform::IDNO);
  EXPECT_EQ(plainBoxes, 1);
  platform::SetMessageBoxHook(nullptr);
  AnsiString path = "unchanged";
  EXPECT_FALSE(OpenTextFileDialog(0, path));
  EXPECT_EQ(path, "unchanged");
}

TEST_F(Dravik, Resources) {
  for (const char* name : {"MSGBTN_LEAVE", "MSGBTN_ON", "MSGCLOSE", "MSGTYPE"}) {
    platform::ResourceData r = platform::FindResourceData(lib, name, "RCDATA");
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(r.view().substr(0, 6), "GIF89a") << name;
  }
  platform::ResourceData base = platform::FindResourceData(lib, "MESSAGEBASE", "RCDATA");
  ASSERT_TRUE(base);
  EXPECT_EQ(base.view().substr(0, 2), "PK");
  platform::ResourceData page = platform::FindResourceData(lib, "HTML_READERDLG", "RT_HTML");
  ASSERT_TRUE(page);
  EXPECT_NE(page.view().find(platform::Utf8ToAnsi("<title>阅读模式</title>")), std::string::npos);
  EXPECT_NE(page.view().find("qpnColor"), std::string::npos);
  EXPECT_EQ(page.view().find("</body>"), std::string::npos);  // the client closes the page
  EXPECT_TRUE(platform::FindResourceData(lib, "SHOWPICZIP", "DATA"));
}

TEST_F(Dravik, PicturePageFromTheKit) {
  const std::string dir = ::testing::TempDir() + "dravik_pics_" + std::to_string(::getpid()) + "/";
  const std::string index = BuildPicturePage(dir);
  EXPECT_EQ(index, dir + "index.htm");
  for (const char* f : {"css/lightbox.css", "js/prototype.js", "js/scriptaculous.js",
                        "js/lightbox.js", "js/images/next.gif"})
    EXPECT_TRUE(std::filesystem::exists(dir + f)) << f;
  std::filesystem::remove_all(dir);
}
