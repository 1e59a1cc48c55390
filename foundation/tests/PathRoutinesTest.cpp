/*
 * Tests the temporary-folder and path routines, each test with TMPDIR pointed at a fresh directory
 * by TempFixture. GetSystemTempDir lies inside that directory, and GetTempDir(kind) adds a
 * per-program subfolder, falling back to the system folder when the subfolder cannot be used. The
 * tests cover unique file names, recursive creation, guarded deletion, registry install paths,
 * desktop-entry shortcuts, and code-page names stored as UTF-8 on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "TestSupport.h"
#include "foundation/PathRoutines.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

using namespace foundation;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

// Each test gets its own root and sets TMPDIR to it. TearDown restores the saved value so later
// tests see the earlier setting.
struct TempFixture : ::testing::Test {
  TempDir root;
  std::string saved;
  void SetUp() override {
    saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", root.path().c_str(), 1);
  }
  void TearDown() override { ::setenv("TMPDIR", saved.c_str(), 1); }
};

}  // namespace

TEST_F(TempFixture, ProgramFoldersArePrivate) {
  struct Case {
    int kind;
    const char* sub;
  } cases[] = {{kProgramClient, "Quillary/"}, {kProgramServer, "QuillSVR/"}, {7, ""}};
  const std::string sys = GetSystemTempDir();
  EXPECT_EQ(sys.rfind(root.path(), 0), 0u);
  for (const auto& c : cases) {
    const std::string dir = GetTempDir(c.kind);
    EXPECT_EQ(dir, sys + c.sub);
    struct stat st;
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Masking with 0077 leaves the group and other permission bits. They must all be clear for the
    // system folder and for each program folder.
    EXPECT_EQ(st.st_mode & 0077, 0u) << dir;
  }
}

TEST_F(TempFixture, FallsBackWhenTheSubfolderCannotBeMade) {
  const std::string sys = GetSystemTempDir();
  // A regular file holding the subfolder's name makes GetTempDir fall back to the system folder
  // instead of failing.
  WriteFile(sys + "Quillary", "a file in the way");
  EXPECT_EQ(GetTempDir(kProgramClient), sys);
  // A link planted in the folder's place is not used either.
  fs::create_directory(root / "elsewhere");
  // lstat in the first test and this fallback show that a symbolic link named like the folder is
  // not accepted as the folder.
  fs::create_directory_symlink(root / "elsewhere", sys + "QuillSVR");
  EXPECT_EQ(GetTempDir(kProgramServer), sys);
}

TEST_F(TempFixture, UniqueTempFileNames) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string n = GetUniqueTempFileName(kProgramClient, "doc.rtf");
    EXPECT_TRUE(names.insert(n).second) << n;
    EXPECT_EQ(n.rfind(GetTempDir(kProgramClient) + "doc", 0), 0u);
    EXPECT_EQ(n.substr(n.size() - 4), ".rtf");
    // "doc.rtf" yields the folder plus 11 characters: "doc", four unique characters, then ".rtf".
    // "Tree" yields 4 + 4 = 8, so no extension is added.
    EXPECT_EQ(n.size(), GetTempDir(kProgramClient).size() + 11);
  }
  const std::string bare = GetUniqueTempFileName(kProgramClient, "Tree");
  EXPECT_EQ(bare.size(), GetTempDir(kProgramClient).size() + 8);
}

TEST_F(TempFixture, CreateDirectoryTree) {
  EXPECT_EQ(CreateDirectoryTree(root / "a/b/c"), 0);
  EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
  // A second call on an existing tree returns kErrorAlreadyExists. The next call shows that
  // backslashes and a trailing separator are taken as path separators.
  EXPECT_EQ(CreateDirectoryTree(root / "a/b/c"), kErrorAlreadyExists);
  EXPECT_EQ(CreateDirectoryTree(root / "x\\y\\"), 0);
  EXPECT_TRUE(fs::is_directory(root / "x/y"));
  WriteFile(root / "file", "x");
  // An existing file, or a path beneath one, cannot become a directory, and both calls return
  // nonzero.
  EXPECT_NE(CreateDirectoryTree(root / "file"), 0);
  EXPECT_NE(CreateDirectoryTree(root / "file/sub"), 0);
}

TEST_F(TempFixture, DeleteFolderRemovesEverythingInsideTheTemporaryFolder) {
  const std::string top = GetTempDir(kProgramClient) + "work";
  WriteFile(top + "/a.txt", "a");
  WriteFile(top + "/.hidden", "h");
  WriteFile(top + "/.dir/inner", "i");
  WriteFile(top + "/sub/ro.txt", "r");
  // A read-only file inside a read-only folder, plus hidden entries, must still all be removed.
  chmod((top + "/sub/ro.txt").c_str(), 0444);
  chmod((top + "/sub").c_str(), 0555);
  // A link to a folder outside: removed, its target untouched.
  fs::create_directory(root / "outside");
  WriteFile(root / "outside/keep.txt", "keep");
  fs::create_directory_symlink(root / "outside", top + "/link");
  // The trailing slash is accepted, and the link is removed without following it, so keep.txt
  // survives.
  EXPECT_TRUE(DeleteFolder(top + "/"));
  EXPECT_FALSE(fs::exists(top));
  EXPECT_TRUE(fs::exists(root / "outside/keep.txt"));
  // The program's own folder may go too (the client deletes it when it closes).
  EXPECT_TRUE(DeleteFolder(GetTempDir(kProgramClient)));
}

TEST_F(TempFixture, DeleteFolderRefuses) {
  fs::create_directory(root / "notemp");
  WriteFile(root / "notemp/f", "x");
  const std::string sys = GetSystemTempDir();
  fs::create_directory_symlink(root / "notemp", sys + "escape");
  // Refused inputs are empty, root-like or relative paths, a folder outside the temporary folder,
  // and the system temporary folder itself or its ".". Also refused are a link leading outside,
  // with or without a trailing slash, a ".." path that climbs out, and a folder that does not
  // exist.
  const std::string cases[] = {"",
                               "C:\\",
                               "/",
                               "/tmp",
                               "abc",
                               root / "notemp",
                               sys,
                               sys + ".",
                               sys + "escape",
                               sys + "escape/",
                               sys + "Quillary/../..",
                               sys + "missing"};
  for (const auto& p : cases) EXPECT_FALSE(DeleteFolder(p)) << p;
  EXPECT_TRUE(fs::exists(root / "notemp/f"));
}

TEST_F(TempFixture, InstallPathAndRegisteredUser) {
  // Each program writes InstallPath under its own registry key, and both values are the program
  // folder.
  WriteInstallPath(kProgramServer);
  WriteInstallPath(kProgramClient);
  platform::TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\3qux\\QuillSvr", false));
  EXPECT_EQ(reg.ReadString("InstallPath"), platform::ProgramFolder());
  ASSERT_TRUE(reg.OpenKey("Software\\3qux\\Quillary", false));
  EXPECT_EQ(reg.ReadString("InstallPath"), platform::ProgramFolder());
  // Owner and company read as empty until DefName is written under the setup key.
  EXPECT_EQ(GetRegisteredOwner(), "");
  EXPECT_EQ(GetRegisteredCompany(), "");
  ASSERT_TRUE(reg.OpenKey("Software\\Microsoft\\MS Setup (ACME)\\User Info", true));
  reg.WriteString("DefName", "Owner");
  EXPECT_EQ(GetRegisteredOwner(), "Owner");
}

TEST_F(TempFixture, ShortcutIsADesktopEntry) {
  // The shortcut becomes <name>.desktop in the desktop folder, with Exec quoted and Path left
  // bare.
  CreateShortcut("/opt/q/Quillary", "/opt/q", "Quillary", "The client", CSIDL_DESKTOP);
  const std::string text =
      testsupport::ReadFile(GetSpecialFolder(CSIDL_DESKTOP) + "Quillary.desktop");
  EXPECT_NE(text.find("Exec=\"/opt/q/Quillary\"\n"), std::string::npos);
  EXPECT_NE(text.find("Path=/opt/q\n"), std::string::npos);
  // Values are written in UTF-8 and escaped there: the trail byte 0x5C of a
  // Chinese character is no backslash. Inside the quoted Exec argument '"',
  // '`', '$' and '\' take a backslash, which the file writes doubled like
  // every backslash of a value, and '%' is doubled.
  const std::string han = "\xB1\x5C";  // U+76F6, E7 9B B6 in UTF-8
  // The target contains '%', '"', '\', '`' and '$' so that every escaping rule applies at once.
  CreateShortcut("/opt/" + han + "/100%/a\"b\\c`d$e", "/opt/" + han + "\\w", "Q" + han,
                 "one\ntwo", CSIDL_DESKTOP);
  const std::string escaped =
      testsupport::ReadFile(platform::ToSysPath(GetSpecialFolder(CSIDL_DESKTOP) + "Q" + han + ".desktop"));
  EXPECT_NE(escaped.find("Name=Q\xE7\x9B\xB6\n"), std::string::npos) << escaped;
  // A newline in the description becomes a space, because each value stays on one line.
  EXPECT_NE(escaped.find("Comment=one two\n"), std::string::npos) << escaped;
  // Traced through the rules, a"b\c`d$e becomes a\"b\\c\`d\$e inside the quotes, then
  // a\\"b\\\\c\\`d\\$e once each backslash is doubled. The segment 100% becomes 100%%.
  EXPECT_NE(escaped.find("Exec=\"/opt/\xE7\x9B\xB6/100%%/a\\\\\"b\\\\\\\\c\\\\`d\\\\$e\"\n"),
            std::string::npos)
      << escaped;
  // Path is not quoted, so its backslash is only doubled, once: \w becomes \\w.
  EXPECT_NE(escaped.find("Path=/opt/\xE7\x9B\xB6\\\\w\n"), std::string::npos) << escaped;
  CreateShortcut("/x", "/", "../evil", "", CSIDL_DESKTOP);
  // A name containing "../" must not put the file outside the desktop folder.
  EXPECT_FALSE(fs::exists(GetSpecialFolder(CSIDL_DESKTOP) + "../evil.desktop"));
  // An unknown folder id gives an empty path.
  EXPECT_EQ(GetSpecialFolder(12345), "");
}

TEST_F(TempFixture, SharedTemporaryFolderAllowsOnlyTheProgramFolders) {
  // Something else holds the name of the private folder: the programs fall
  // back to the shared folder, where only their own folders may be deleted.
  const std::string sysBefore = GetSystemTempDir();
  // Removing the private system folder and putting a file at its name, without the trailing slash,
  // makes GetSystemTempDir fall back to the TMPDIR root itself.
  fs::remove_all(sysBefore);
  WriteFile(sysBefore.substr(0, sysBefore.size() - 1), "squatter");
  const std::string sys = GetSystemTempDir();
  EXPECT_EQ(sys, root.path() + "/");
  fs::create_directory(root / "someone-elses");
  // In that shared root, a folder not belonging to a program is refused and kept, while the
  // program folder and anything under it may be deleted.
  EXPECT_FALSE(DeleteFolder(root / "someone-elses"));
  EXPECT_TRUE(fs::exists(root / "someone-elses"));
  const std::string mine = GetTempDir(kProgramClient);
  EXPECT_EQ(mine, sys + "Quillary/");
  WriteFile(mine + "doc/a.rtf", "x");
  EXPECT_TRUE(DeleteFolder(mine + "doc"));
  EXPECT_TRUE(DeleteFolder(mine));
}

TEST_F(TempFixture, ChineseNamesBecomeUtf8OnDisk) {
  // The routines take names in the code page, so the Chinese name is converted from UTF-8 to it
  // before use.
  const std::string han = platform::Utf8ToAnsi("文档");
  const std::string name = GetUniqueTempFileName(kProgramClient, han + ".rtf");
  EXPECT_EQ(name.rfind(GetTempDir(kProgramClient) + han, 0), 0u);
  const std::string folder = GetTempDir(kProgramClient) + han + "/";
  EXPECT_EQ(CreateDirectoryTree(folder + han), 0);
  // The check builds the on-disk path by hand: the root, the converted temp folder relative to the
  // root, then the UTF-8 name twice.
  EXPECT_TRUE(fs::is_directory(
      root.path() + "/" +
      platform::ToSysPath(GetTempDir(kProgramClient)).substr(root.path().size() + 1) +
      "文档/文档"));
  EXPECT_TRUE(DeleteFolder(folder));
  EXPECT_FALSE(fs::exists(platform::ToSysPath(folder)));
}
