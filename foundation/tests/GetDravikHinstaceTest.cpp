/*
 * Checks TGetDravikHinstace and the routines built on the utility library. With
 * SetUtilityLibraryPath pointing at QUILL_FAKE_DRAVIK they go through that library's exports. With
 * a path that does not exist, or with the library turned off, they fall back to the system's
 * behaviour or to empty results. The fixture loads the library itself and keeps the handle, so
 * state the library records, such as the last message box, lasts across the loads made by the code
 * under test. TearDown clears the path and the message box hook and then frees the handle.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/Module.h"
#include "platform/UiHooks.h"

using namespace foundation;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

using LastBoxProc = int (*)(const char**, const char**, unsigned*);

// Runs each case once with the stand-in library and once without any.
struct Binding : ::testing::Test {
  platform::ModuleHandle keep = nullptr;  // keeps the stand-in's state alive between loads
  void SetUp() override {
    SetUtilityLibraryPath(QUILL_FAKE_DRAVIK);
    keep = platform::LoadModule(QUILL_FAKE_DRAVIK);
    // LastModuleError says why the load failed.
    ASSERT_NE(keep, nullptr) << platform::LastModuleError();
  }
  void TearDown() override {
    SetUtilityLibraryPath("");
    platform::SetMessageBoxHook(nullptr);
    platform::FreeModule(keep);
  }
  // A path where no file exists, so every later load of the library fails.
  void WithoutLibrary() { SetUtilityLibraryPath("/nonexistent/Dravik.so"); }
};

}  // namespace

TEST_F(Binding, LoadsByAbsolutePathOnly) {
  {
    // In its own scope, so lib lets go of its handle before the checks below.
    TGetDravikHinstace lib;
    EXPECT_NE(lib.GetHinstace(), nullptr);
  }
  // A bare file name does not load; the library is reached only through its absolute path.
  EXPECT_EQ(platform::LoadModule("Dravik.so"), nullptr);
  WithoutLibrary();
  TGetDravikHinstace none;
  EXPECT_EQ(none.GetHinstace(), nullptr);
  SetUtilityLibraryPath(QUILL_FAKE_DRAVIK);
  // Turned off, the library gives no handle even though the path is valid; it is turned back on at
  // the end.
  SetUtilityLibraryEnabled(false);
  TGetDravikHinstace off;
  EXPECT_EQ(off.GetHinstace(), nullptr);
  SetUtilityLibraryEnabled(true);
}

TEST_F(Binding, MessageBoxFromTheLibraryOrTheSystem) {
  // Boxes that reach the system are recorded and answered with IDYES.
  testsupport::BoxRecorder systemBoxes(platform::IDYES);
  // The stand-in answers No for Yes/No boxes.
  EXPECT_EQ(ShowMessageBox(0, "body", "title", platform::MB_YESNO | platform::MB_ICONQUESTION),
            platform::IDNO);
  // The library's FakeDravikLastBox export reports the last box it showed: here it answers 1 and
  // fills in text, caption and type.
  auto last = reinterpret_cast<LastBoxProc>(platform::GetProcAddress(keep, "FakeDravikLastBox"));
  const char *text, *caption;
  unsigned type;
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last(&text, &caption, &type), 1);
  EXPECT_STREQ(text, "body");
  EXPECT_STREQ(caption, "title");
  // No box reached the system while the library was there.
  EXPECT_EQ(systemBoxes.Count(), 0u);
  WithoutLibrary();
  EXPECT_EQ(ShowMessageBox(0, "body", "title", platform::MB_YESNO | platform::MB_ICONQUESTION),
            platform::IDYES);
  ASSERT_EQ(systemBoxes.Count(), 1u);
  EXPECT_EQ(systemBoxes.Boxes()[0].text, "body");
  EXPECT_EQ(systemBoxes.Boxes()[0].caption, "title");
  EXPECT_EQ(systemBoxes.Boxes()[0].type, platform::MB_YESNO | platform::MB_ICONQUESTION);
}

// The stand-in has no text exports: every routine that needs one answers
// its empty result, as it does without the library. (The routines over the
// real library are tested in utility/tests.)
TEST_F(Binding, TextRoutinesWithoutTheirExports) {
  // Pass 0 has the library without its text exports; pass 1 has no library at all.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) WithoutLibrary();
    EXPECT_EQ(RemoveMarkTags("<p>plain</p>"), "") << pass;
    EXPECT_EQ(GetMarkList("<TAVREL:TAVRELMARK><A NAME=m1></A>"), "") << pass;
    // Only the export missing: the script stays as it is; no library: "".
    EXPECT_EQ(CommentOutDocumentWrite("document.write(a);"), pass == 0 ? "document.write(a);" : "")
        << pass;
    EXPECT_EQ(GetPinyin("abc"), "") << pass;
    AnsiString path = "unchanged";
    // The dialog answers false and leaves path as it was.
    EXPECT_FALSE(OpenTextFileDialog(0, path)) << pass;
    EXPECT_EQ(path, "unchanged") << pass;
  }
}

TEST_F(Binding, SaveHtmlResourceWritesCrLfLines) {
  TempDir dir;
  SaveHtmlResource(dir / "ReadTemp.htm", "HTML_READERDLG");
  EXPECT_EQ(ReadFile(dir / "ReadTemp.htm"),
            "<html>\r\n<head><title>reader</title></head>\r\n<body>\r\n");
  // An unknown resource name throws platform::Exception.
  EXPECT_THROW(SaveHtmlResource(dir / "x.htm", "NO_SUCH_PAGE"), platform::Exception);
  WithoutLibrary();
  EXPECT_NO_THROW(SaveHtmlResource(dir / "y.htm", "HTML_READERDLG"));
  // Without the library the call neither throws nor writes a file.
  EXPECT_FALSE(std::filesystem::exists(dir / "y.htm"));
}

TEST_F(Binding, PicturePage) {
  TempDir dir;
  testsupport::WriteFile(dir / "pics/a.JPG", "j");
  testsupport::WriteFile(dir / "pics/b\"<x>.png", "p");
  testsupport::WriteFile(dir / "pics/.c.gif", "hidden");
  testsupport::WriteFile(dir / "pics/d.txt", "t");
  // Answers the path of index.htm in that folder and copies the lightbox stylesheet and script
  // beside it.
  const std::string index = BuildPicturePage(dir / "pics/");
  EXPECT_EQ(index, dir / "pics/index.htm");
  EXPECT_TRUE(std::filesystem::exists(dir / "pics/css/lightbox.css"));
  EXPECT_TRUE(std::filesystem::exists(dir / "pics/js/lightbox.js"));
  const std::string page = ReadFile(index);
  // A .JPG extension is taken, so extensions match without regard to case.
  EXPECT_NE(
      page.find("<a href=\"a.JPG\" rel=\"lightbox[roadtrip]\"><img src=\"a.JPG\" width=\"150\" "
                "height=\"93\"/></a>\r\n"),
      std::string::npos);
  // The quote and the angle brackets in the file name are written as HTML entities.
  EXPECT_NE(page.find("href=\"b&quot;&lt;x&gt;.png\""), std::string::npos);  // escaped
  // A file whose name starts with a dot is left out, and so is a file that is not a picture.
  EXPECT_EQ(page.find(".c.gif"), std::string::npos);
  EXPECT_EQ(page.find("d.txt"), std::string::npos);
  EXPECT_EQ(GetPictureLinks("abc"), "");
  WithoutLibrary();
  // Without the library the path is still answered, but nothing is written.
  EXPECT_EQ(BuildPicturePage(dir / "other/"), dir / "other/index.htm");
  EXPECT_FALSE(std::filesystem::exists(dir / "other/index.htm"));
}

TEST_F(Binding, FullScreenDialogThroughTheHook) {
  std::string shown;
  // With no hook set the call does nothing.
  ShowFullScreenHtmlDialog("/x.htm");  // no hook: nothing happens
  SetFullScreenHtmlDialog([&](const std::string& f) { shown = f; });
  ShowFullScreenHtmlDialog("/y.htm");
  EXPECT_EQ(shown, "/y.htm");
  // Clears the hook, whose lambda refers to a local that goes out of scope when the test ends.
  SetFullScreenHtmlDialog(nullptr);
}
