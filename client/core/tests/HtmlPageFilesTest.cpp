// The page and script files of the HTML read view: confinement of script
// paths, rewriting of scripts, and whole-file page saves that a failed helper
// cannot empty.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/core/HtmlPageFiles.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/AtomicFile.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder from mkdtemp, with a page folder (page_, ending in '/') and a js
// folder inside it. TearDown removes the whole tree, links included.
class HtmlPageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    foundation::SetUtilityLibraryPath(QUILL_DRAVIK);
    char pattern[] = "/tmp/quill_htmlpage_XXXXXX";
    // An ASSERT in SetUp ends the test before any file is written when no temporary folder can be
    // made.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    page_ = root_ + "/page/";
    fs::create_directories(page_ + "js");
  }
  void TearDown() override {
    foundation::SetUtilityLibraryPath("");
    fs::remove_all(root_);
  }
  static void WithoutLibrary() { foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so"); }
  // Binary mode, so the bytes land without any line-ending translation; an existing file is
  // overwritten.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The result of ReadWholeFile is not checked. Callers compare only the bytes that come back.
  static std::string Read(const std::string& path) {
    std::string bytes;
    platform::ReadWholeFile(path, bytes);
    return bytes;
  }

  std::string root_;
  std::string page_;
};

// Two links are set up: link.js points at a file outside the page folder, and "up" points at the
// folder above it.
TEST_F(HtmlPageFilesTest, ScriptPathsAreConfinedToThePageFolder) {
  Write(page_ + "a.js", "x");
  Write(page_ + "js/b.js", "x");
  Write(root_ + "/outside.js", "x");
  fs::create_symlink(root_ + "/outside.js", page_ + "link.js");
  fs::create_directory_symlink(root_, page_ + "up");
  // A script path resolves to the file's real spelling inside the folder. Letter case does not
  // matter and '\' works as a separator. Any "..", absolute, network, scheme, drive or query form
  // is refused, as are links leading out, missing files, folders and empty text.
  const struct {
    const char* src;
    std::string path;
  } cases[] = {
      {"a.js", page_ + "a.js"},
      {"A.JS", page_ + "a.js"},  // letter case does not matter
      {"./a.js", page_ + "a.js"},
      {"js/b.js", page_ + "js/b.js"},
      {"JS\\B.JS", page_ + "js/b.js"},
      {"../outside.js", ""},
      {"js/../../outside.js", ""},
      {"js/../a.js", ""},  // no ".." at all
      {"link.js", ""},     // a link that leaves the folder
      {"up/outside.js", ""},
      {"/etc/passwd", ""},
      {"\\etc\\passwd", ""},
      {"//host/a.js", ""},
      {"http://example.com/a.js", ""},
      {"file:///etc/passwd", ""},
      {"C:\\a.js", ""},
      {"missing.js", ""},
      {"js", ""},  // a folder
      {"a.js?v=1", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolvePageScript(page_, c.src), c.path) << c.src;
  // Without a page folder, nothing resolves.
  EXPECT_EQ(ResolvePageScript("", "a.js"), "");
}

// Unlike script paths, a path to load is judged by where it really ends up. ".." is allowed if it
// stays inside, and a link from outside pointing in is allowed. The folder is compared by whole
// path parts, so "page2" is not inside "page".
TEST_F(HtmlPageFilesTest, APageLoadsOnlyTheLocalFilesOfItsOwnFolder) {
  const std::string page = page_ + "HtmlTemp.htm";
  Write(page, "x");
  Write(page_ + "pic.png", "x");
  Write(page_ + "js/b.js", "x");
  Write(root_ + "/secret", "x");
  fs::create_directories(root_ + "/page2");
  Write(root_ + "/page2/x", "x");
  fs::create_symlink(root_ + "/secret", page_ + "link");
  fs::create_directory_symlink(root_, page_ + "up");
  fs::create_symlink(page_ + "pic.png", root_ + "/in-link");
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {page, true},
      {page_ + "pic.png", true},
      {page_ + "js/b.js", true},
      {page_ + "js/../pic.png", true},
      {page_ + "js", true},  // a folder of its own (its listing)
      {page_, true},
      {root_ + "/in-link", true},  // a link from outside to a file inside
      {root_ + "/secret", false},
      {page_ + "../secret", false},
      {page_ + "js/../../secret", false},
      {page_ + "link", false},  // a link inside that points out
      {page_ + "up/secret", false},
      {root_ + "/page2/x", false},  // a folder whose name begins with the page folder's
      {root_, false},
      {"/etc/passwd", false},
      {page_ + "missing.png", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PageMayLoadLocalFile(page, c.path), c.allowed) << c.path;
  // The page must be a full path. An empty or bare file name gives no folder to allow.
  EXPECT_FALSE(PageMayLoadLocalFile("", page_ + "pic.png"));
  EXPECT_FALSE(PageMayLoadLocalFile("HtmlTemp.htm", page_ + "pic.png"));
}

TEST(HtmlPageNavigation, APageNeverMovesTheViewByItself) {
  using A = TNavigationAnswer;
  struct Case {
    const char* what;
    TPageNavigation n;
    A answer;
  };
  // nav builds a navigation with only its scheme set. with sets one flag, chosen by pointer to
  // member, on a copy, so the flags can be stacked as in the redirect rows.
  auto nav = [](const char* scheme) {
    TPageNavigation n;
    n.Scheme = scheme;
    return n;
  };
  auto with = [](TPageNavigation n, bool TPageNavigation::*flag) {
    n.*flag = true;
    return n;
  };
  // The only row with MainFrame cleared; everything else about it is a plain file navigation.
  TPageNavigation frame = nav("file");
  frame.MainFrame = false;
  // The viewer's own loads and frames load. Clicked http, https and mailto links go to the
  // browser, and other clicked schemes are refused. A navigation with no flag, as a script makes,
  // is refused unless it stays in the same document. A redirect loads only while the viewer is
  // loading, and never to a local file.
  const Case cases[] = {
      {"the view's own load", with(nav("file"), &TPageNavigation::ByViewer), A::kLoad},
      {"a typed web address", with(nav("https"), &TPageNavigation::ByViewer), A::kLoad},
      {"a frame", frame, A::kLoad},
      {"a clicked web link", with(nav("https"), &TPageNavigation::UserClicked), A::kOpenInBrowser},
      {"a clicked plain web link", with(nav("http"), &TPageNavigation::UserClicked),
       A::kOpenInBrowser},
      {"a clicked mail link", with(nav("mailto"), &TPageNavigation::UserClicked),
       A::kOpenInBrowser},
      {"a clicked local file", with(nav("file"), &TPageNavigation::UserClicked), A::kRefuse},
      {"a clicked other scheme", with(nav("ftp"), &TPageNavigation::UserClicked), A::kRefuse},
      {"a script to a local file", nav("file"), A::kRefuse},
      {"a script to the web", nav("https"), A::kRefuse},
      {"a script reloading the page", with(nav("file"), &TPageNavigation::SameDocument),
       A::kLoad},
      {"a web server's redirect of the viewer's load",
       with(with(nav("https"), &TPageNavigation::Redirect), &TPageNavigation::ViewerLoading),
       A::kLoad},
      {"a page's own redirect to the web (a script while it loads, a refresh)",
       with(nav("https"), &TPageNavigation::Redirect), A::kRefuse},
      {"a redirect to a local file",
       with(with(nav("file"), &TPageNavigation::Redirect), &TPageNavigation::ViewerLoading),
       A::kRefuse},
  };
  for (const Case& c : cases) EXPECT_EQ(NavigationAnswer(c.n), c.answer) << c.what;
}

// The mark line and CRLF line ends are added, and document.write lines are commented out, so the
// original line no longer appears intact. A second pass adds no second mark but still comments out
// the new writeln.
TEST_F(HtmlPageFilesTest, ScriptTextGetsTheMarkOnceAndItsWritesCommentedOut) {
  const std::optional<std::string> once = PatchScriptText("document.write('x');\nvar a = 1;");
  ASSERT_TRUE(once);
  EXPECT_EQ(once->rfind("/*modified by tavrel*/\r\n", 0), 0u) << *once;
  EXPECT_EQ(once->find("document.write('x');\r\nvar"), std::string::npos) << *once;
  EXPECT_NE(once->find("var a = 1;\r\n"), std::string::npos);
  // A script already marked gets no second mark line, but its new writes go.
  const std::optional<std::string> twice = PatchScriptText(*once + "document.writeln(1);\r\n");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->find(kScriptPatchMark), 0u);
  EXPECT_EQ(twice->find(kScriptPatchMark, 1), std::string::npos);
  EXPECT_EQ(twice->rfind("document.writeln(1);\r\n"), std::string::npos) << *twice;
  // Empty text comes back empty, not as a failure, and gets no mark.
  EXPECT_EQ(PatchScriptText(""), std::optional<std::string>(""));
}

// An empty script is reported as kEmpty and left untouched. A script with a write is rewritten and
// starts with the mark, and a missing file is kFailed.
TEST_F(HtmlPageFilesTest, ScriptFiles) {
  Write(page_ + "empty.js", "");
  EXPECT_EQ(PatchScriptFile(page_ + "empty.js"), TScriptPatch::kEmpty);
  EXPECT_EQ(Read(page_ + "empty.js"), "");

  Write(page_ + "w.js", "document.write(1);\n");
  EXPECT_EQ(PatchScriptFile(page_ + "w.js"), TScriptPatch::kPatched);
  EXPECT_EQ(Read(page_ + "w.js").rfind(kScriptPatchMark, 0), 0u);

  EXPECT_EQ(PatchScriptFile(page_ + "missing.js"), TScriptPatch::kFailed);
}

// With the library gone, the text call fails and the file is reported kFailed, with its bytes
// exactly as written.
TEST_F(HtmlPageFilesTest, AFailedLibraryLeavesScriptsAndPagesAsTheyAre) {
  Write(page_ + "w.js", "document.write(1);\n");
  WithoutLibrary();
  EXPECT_FALSE(PatchScriptText("document.write(1);"));
  EXPECT_EQ(PatchScriptFile(page_ + "w.js"), TScriptPatch::kFailed);
  EXPECT_EQ(Read(page_ + "w.js"), "document.write(1);\n");
  EXPECT_FALSE(PreparePageText("<html><body>x</body></html>"));
}

// The onerror script disappears and the inline write is no longer intact. Unlike PatchScriptText,
// an empty page is a failure.
TEST_F(HtmlPageFilesTest, PreparedPageHasItsWritesCommentedOutAndNoErrorScript) {
  const std::optional<std::string> text = PreparePageText(
      "<html>&nbsp;\r\n<SCRIPT event=onerror for=window>var noOp = null;</SCRIPT>"
      "<body><script>document.write('a')</script></body></html>");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("noOp"), std::string::npos);
  EXPECT_EQ(text->find("<script>document.write('a')"), std::string::npos) << *text;
  EXPECT_FALSE(PreparePageText(""));
}

// LF and CRLF both become CRLF, and a last CRLF is added, giving three CRLF-ended lines here.
TEST_F(HtmlPageFilesTest, PageIsSavedWholeAsCrLfLines) {
  const std::string page = page_ + "HtmlTemp.htm";
  Write(page, "old");
  ASSERT_TRUE(SavePageText(page, "<html>\n<body>x</body>\r\n</html>"));
  EXPECT_EQ(Read(page), "<html>\r\n<body>x</body>\r\n</html>\r\n");
  // Nothing to write never empties the page; nor does a failed write.
  EXPECT_FALSE(SavePageText(page, ""));
  EXPECT_EQ(Read(page), "<html>\r\n<body>x</body>\r\n</html>\r\n");
  // A folder that does not exist makes the save fail.
  EXPECT_FALSE(SavePageText(page_ + "no/such/folder/p.htm", "x"));
  // No temporary file stays behind.
  int files = 0;
  for (const auto& e : fs::directory_iterator(page_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

// The input is UTF-8. A character the target set lacks becomes a decimal reference: U+1F600 is
// 128512 and U+4E2D is 20013. GB18030 covers everything, so nothing is replaced. Set names match
// in any letter case, and an unknown set leaves the UTF-8 as it is.
TEST_F(HtmlPageFilesTest, PageTextInItsCharacterSet) {
  using foundation::Ansi;
  const std::string zhong = "\xE4\xB8\xAD";      // U+4E2D in UTF-8
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600
  EXPECT_EQ(EncodePageText("a" + zhong, "UTF-8"), "a" + zhong);
  EXPECT_EQ(EncodePageText("a" + zhong, "GBK"), "a" + Ansi("中"));
  EXPECT_EQ(EncodePageText(smile + zhong, "gb2312"), "&#128512;" + Ansi("中"));
  // python3: '\U0001F600'.encode('gb18030') == b'\x94\x39\xfc\x36'
  EXPECT_EQ(EncodePageText(smile, "GB18030"), "\x94\x39\xFC\x36");
  EXPECT_EQ(EncodePageText("a" + zhong + "\xC3\xA9", "windows-1252"), "a&#20013;\xE9");
  EXPECT_EQ(EncodePageText("a" + zhong, "no-such-set"), "a" + zhong);
}

}  // namespace
}  // namespace client
