/*
 * Checks the path helpers: splitting a name into folder, file and extension, trailing delimiters,
 * backslash conversion that respects two-byte characters, the executable's own folder, data and
 * temporary folders taken from environment variables, and creating and deleting folders. The test
 * that changes TMPDIR and HOME puts them back afterwards.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"

namespace platform {
namespace {

TEST(Paths, FileNameHelpers) {
  struct Case {
    const char* name;
    const char* path;
    const char* file;
    const char* ext;
    const char* changed;  // ChangeFileExt(name, ".bak")
  };
  // The extension starts at the last dot of the file part only. In /a.d/c the dot belongs to the
  // folder, so there is no extension. b.tar.gz yields .gz and becomes b.tar.bak.
  const Case cases[] = {
      {"/a/b/c.QLRY", "/a/b/", "c.QLRY", ".QLRY", "/a/b/c.bak"},
      {"c", "", "c", "", "c.bak"},
      {"/a.d/c", "/a.d/", "c", "", "/a.d/c.bak"},
      {"/a/b.tar.gz", "/a/", "b.tar.gz", ".gz", "/a/b.tar.bak"},
      {"/x/\xD6\xD0.txt", "/x/", "\xD6\xD0.txt", ".txt", "/x/\xD6\xD0.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ChangeFileExt(c.name, ".bak"), c.changed) << c.name;
  }
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  // The root alone keeps its slash, since removing it would leave an empty path.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(Paths, ToForwardSlashes) {
  struct Case {
    const char* path;
    const char* expect;
  };
  const Case cases[] = {
      {"", ""},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"\\\\x\\", "//x/"},
      {"a/b", "a/b"},
      // The second bytes of these two-byte characters are 0x5C.
      {"\x81\x5C\\\xB1\x5C.txt", "\x81\x5C/\xB1\x5C.txt"},
      {"d\\\xD6\xD0\\", "d/\xD6\xD0/"},
      // A lone lead byte at the end is kept as it is.
      {"a\\\x81", "a/\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToForwardSlashes(c.path), c.expect) << c.path;
}

TEST(Paths, ProgramFolderIsTheExecutablesFolder) {
  // The folder ends with a delimiter, so a file name can be appended directly.
  AnsiString folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  EXPECT_TRUE(FileExists(ProgramFile()));
  EXPECT_EQ(ExtractFileName(ProgramFile()), "platform_tests");
}

TEST(Paths, DataAndTemporaryFoldersFollowTheEnvironment) {
  testing::TempDir dir;
  std::string oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
  std::string oldHome = getenv("HOME") ? getenv("HOME") : "";
  setenv("XDG_DATA_HOME", (dir.path() + "/data").c_str(), 1);
  EXPECT_EQ(AppDataFolder(), dir.path() + "/data/");
  unsetenv("XDG_DATA_HOME");
  // With XDG_DATA_HOME unset, the data folder falls back to .local/share under HOME.
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(AppDataFolder(), dir.path() + "/.local/share/");

  setenv("TMPDIR", dir.path().c_str(), 1);
  // The private temporary folder is a per-user subfolder of TMPDIR named with the uid. It is
  // created with mode 0700 so that only the owner can enter it.
  AnsiString tmp = UserTempFolder();
  EXPECT_EQ(tmp, dir.path() + "/quill-" + std::to_string(getuid()) + "/");
  struct stat st;
  ASSERT_EQ(stat(tmp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  AnsiString a = CreateUniqueTempFolder("Quillary");
  AnsiString b = CreateUniqueTempFolder("Quillary");
  EXPECT_NE(a, b);
  EXPECT_TRUE(DirectoryExists(a));

  // A folder that others can enter is not taken as the private one.
  chmod(tmp.c_str(), 0777);
  EXPECT_THROW(UserTempFolder(), Exception);
  chmod(tmp.c_str(), 0700);
  // TMPDIR is unset again if it was unset before. HOME is set back even when it was empty.
  if (oldTmp.empty())
    unsetenv("TMPDIR");
  else
    setenv("TMPDIR", oldTmp.c_str(), 1);
  setenv("HOME", oldHome.c_str(), 1);
}

TEST(Paths, ForceDirectoriesAndDelete) {
  testing::TempDir dir;
  // A trailing delimiter is accepted, and every missing level is created.
  EXPECT_TRUE(ForceDirectories(dir.path() + "/x/y/z/"));
  EXPECT_TRUE(DirectoryExists(dir.path() + "/x/y/z"));
  // FileExists answers false for a folder.
  EXPECT_FALSE(FileExists(dir.path() + "/x"));
  FILE* f = fopen((dir.path() + "/x/f").c_str(), "w");
  fclose(f);
  // Creation fails when a path component is an ordinary file.
  EXPECT_FALSE(ForceDirectories(dir.path() + "/x/f/g"));
  EXPECT_TRUE(DeleteFile(dir.path() + "/x/f"));
  // Deleting a file that is already gone answers false instead of raising.
  EXPECT_FALSE(DeleteFile(dir.path() + "/x/f"));
}

}  // namespace
}  // namespace platform
