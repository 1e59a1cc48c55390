/*
 * Checks TVORUnZip on real archives: listing, extraction to memory, string, file and folder,
 * passwords, entry-name checks, size limits, damage detection, resources and the signature-mode
 * box. Archives come from zip or python3 run by RunTool inside the fixture's temporary folder, and
 * some are then altered byte by byte to make damaged or misleading ones. Global settings such as
 * the size caps and the utility library path are set within a test and reset before it ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "foundation/VORUnZip.h"
#include "platform/UiHooks.h"

using testsupport::ReadFile;
using testsupport::RunTool;
using testsupport::TempDir;
using testsupport::WriteFile;
using VORLIB::TVORUnZip;

namespace {

// Builds archives with Info-ZIP zip from files laid out in a folder.
struct ZipFixture : ::testing::Test {
  // Each test gets its own folder, holding the source files, the archives and nothing else.
  TempDir dir;
  // The files are written under "src_<name>", and zip runs in that folder, so the stored names are
  // relative to it. -q silences zip and -X leaves out extra file attributes. The archive path is
  // returned.
  std::string MakeZip(const std::string& name,
                      const std::vector<std::pair<std::string, std::string>>& files,
                      const std::string& password = "") {
    std::string src = dir / ("src_" + name);
    std::vector<std::string> argv = {"zip", "-q", "-X"};
    if (!password.empty()) {
      argv.push_back("-P");
      argv.push_back(password);
    }
    argv.push_back(dir / name);
    for (const auto& [n, content] : files) {
      WriteFile(src + "/" + n, content);
      argv.push_back(n);
    }
    // EXPECT rather than ASSERT, because an ASSERT cannot sit in a function that returns a value.
    EXPECT_EQ(RunTool(argv, src), 0);
    return dir / name;
  }
  // python3's zipfile writes names that Info-ZIP refuses to store.
  std::string MakeHostileZip(const std::vector<std::string>& names) {
    std::string script = "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto& n : names)
      script += "z.writestr(zipfile.ZipInfo(" + Quote(n) + "), b'evil')\n";
    script += "z.writestr('good.txt', b'fine')\nz.close()\n";
    std::string out = dir / "hostile.zip";
    EXPECT_EQ(RunTool({"python3", "-c", script, out}), 0);
    return out;
  }
  // Wraps s in single quotes and puts a backslash before each backslash and quote, so a name such
  // as "..\\escape4.txt" reaches python with its backslash intact.
  static std::string Quote(const std::string& s) {
    std::string o = "'";
    for (char c : s) {
      if (c == '\\' || c == '\'') o += '\\';
      o += c;
    }
    return o + "'";
  }
};

}  // namespace

TEST_F(ZipFixture, ListsEntriesWithHeaderAndRows) {
  std::string big(5000, 'x');
  std::string path = MakeZip("three.zip", {{"a.txt", "alpha"}, {"sub/b.txt", big}, {"c.bin", ""}});
  TVORUnZip z;
  z.SetZipFileName(path);
  // The count has one entry per file, while FileList has a header row as well, so three entries
  // give four rows.
  EXPECT_EQ(z.GetFileCount(), 3);
  ASSERT_EQ(z.FileList().Count(), 4);
  EXPECT_EQ(z.FileList()[0],
            foundation::Ansi("文件名|原大小|压缩后大小|方法|压缩比率|日期|时间|CRC-32"));
  // SizeList holds the original sizes in entry order, as text.
  EXPECT_EQ(z.SizeList().Items(), (std::vector<std::string>{"5", "5000", "0"}));
  // "alpha" is stored (deflating it would not pay), CRC from python3 zlib.crc32(b"alpha").
  EXPECT_NE(z.FileList()[1].find("a.txt|      5|      5|Stored |100%|"), std::string::npos)
      << z.FileList()[1];
  EXPECT_NE(z.FileList()[1].find("|d0e0396a"), std::string::npos) << z.FileList()[1];
  EXPECT_NE(z.FileList()[2].find("|Defl:N |"), std::string::npos) << z.FileList()[2];
  // The empty entry's ratio reads 0%.
  EXPECT_NE(z.FileList()[3].find("|  0%|"), std::string::npos);
  // Already open: a second listing answers nothing.
  EXPECT_EQ(z.GetFileListText(), "");
}

// Valid indices run from 0 to count − 1: both count and -1 are refused, and so is a null stream.
TEST_F(ZipFixture, ExtractsEveryIndexAndRefusesOnePastTheEnd) {
  std::string path = MakeZip("x.zip", {{"a.txt", "alpha"}, {"b.txt", std::string(70000, 'b')}});
  TVORUnZip z;
  z.SetZipFileName(path);
  ASSERT_EQ(z.GetFileCount(), 2);
  platform::TMemoryStream m;
  ASSERT_TRUE(z.ExtractFileToStream(&m, 0));
  EXPECT_EQ(std::string(m.Memory(), m.Size()), "alpha");
  // After extraction the memory stream is set back to position 0, ready to read.
  EXPECT_EQ(m.Position(), 0);
  EXPECT_FALSE(z.ExtractFileToStream(nullptr, 0));
  std::string s;
  ASSERT_TRUE(z.ExtractFileToStream(s, 1));
  EXPECT_EQ(s, std::string(70000, 'b'));
  EXPECT_FALSE(z.ExtractFileToStream(s, 2));
  // A failed extraction leaves the string empty, though it held the previous entry's data before.
  EXPECT_TRUE(s.empty());
  EXPECT_FALSE(z.ExtractFileToStream(s, -1));
}

TEST_F(ZipFixture, PasswordRightAndWrong) {
  std::string text(3000, 'q');
  text += "end";
  std::string path = MakeZip("p.zip", {{"secret.txt", text}}, "s3cret");
  struct Case {
    std::string password;
    bool ok;
  } cases[] = {{"s3cret", true}, {"wrong", false}, {"", false}};
  for (const auto& c : cases) {
    TVORUnZip z;
    z.SetZipFileName(path);
    z.SetPassword(c.password);
    ASSERT_EQ(z.GetFileCount(), 1);
    // The row of an encrypted entry carries a '*' before one of its separators.
    EXPECT_NE(z.FileList()[1].find("*|"), std::string::npos);
    std::string s;
    EXPECT_EQ(z.ExtractFileToStream(s, 0), c.ok) << c.password;
    EXPECT_EQ(s, c.ok ? text : "") << c.password;
    if (!c.ok) {
      EXPECT_NE(z.LastError, 0);
    }
    // Extraction to a file: a wrong password is a failure and leaves no file.
    TempDir out;
    // The archive is opened again before extracting to a file, after the stream extraction above.
    z.OpenZip();
    // Success here is 0, not true. With a wrong or empty password the folder must stay empty.
    EXPECT_EQ(z.ExtractSingleFileToFile(out.path()) == 0, c.ok) << c.password;
    EXPECT_EQ(std::filesystem::exists(out / "secret.txt"), c.ok);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), c.ok ? 1 : 0);
  }
}

// With UsePaths, the entry's folders are recreated under the target. Without it, only the file
// name is kept. The target folder is created by the call.
TEST_F(ZipFixture, UnzipToDirKeepsOrDropsPaths) {
  std::string path = MakeZip("t.zip", {{"a/b/c.txt", "deep"}, {"top.txt", "top"}});
  for (bool usePaths : {true, false}) {
    TempDir out;
    TVORUnZip z;
    z.UsePaths = usePaths;
    z.SetZipFileName(path);
    std::vector<std::string> progress;
    z.OnProgress = [&](int, int, const std::string& n) { progress.push_back(n); };
    // The current folder is read before and after the extraction to prove the call does not change
    // it.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_TRUE(z.VORUnZipToDir(out / "target"));
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(cwd, after) << "the current folder must not change";
    std::string c = usePaths ? out / "target/a/b/c.txt" : out / "target/c.txt";
    EXPECT_EQ(ReadFile(c), "deep");
    EXPECT_EQ(ReadFile(out / "target/top.txt"), "top");
    EXPECT_EQ(progress.size(), 3u);  // the total, then one per file
  }
}

// Both runs answer true: an existing file kept is no failure. The second run replaces the file.
TEST_F(ZipFixture, OverwriteFalseLeavesExistingFile) {
  std::string path = MakeZip("o.zip", {{"f.txt", "new content"}});
  TempDir out;
  WriteFile(out / "f.txt", "old");
  TVORUnZip z;
  z.Overwrite = false;
  z.SetZipFileName(path);
  EXPECT_TRUE(z.VORUnZipToDir(out.path()));
  EXPECT_EQ(ReadFile(out / "f.txt"), "old");
  z.Overwrite = true;
  EXPECT_TRUE(z.VORUnZipToDir(out.path()));
  EXPECT_EQ(ReadFile(out / "f.txt"), "new content");
}

// The seconds are even, so the two-second step of DOS times loses nothing, and the modification
// times must match exactly.
TEST_F(ZipFixture, ExtractedFileCarriesEntryTime) {
  std::string src = dir / "src_time";
  WriteFile(src + "/old.txt", "x");
  // 2001-02-03 04:05:06 local time; DOS times have two-second steps.
  ASSERT_EQ(RunTool({"touch", "-d", "2001-02-03 04:05:06", src + "/old.txt"}), 0);
  ASSERT_EQ(RunTool({"zip", "-q", "-X", dir / "time.zip", "old.txt"}, src), 0);
  TempDir out;
  TVORUnZip z;
  z.SetZipFileName(dir / "time.zip");
  ASSERT_TRUE(z.VORUnZipToDir(out.path()));
  struct stat a, b;
  ASSERT_EQ(stat((src + "/old.txt").c_str(), &a), 0);
  ASSERT_EQ(stat((out / "old.txt").c_str(), &b), 0);
  EXPECT_EQ(a.st_mtime, b.st_mtime);
}

// Backslashes become slashes, "./" and doubled slashes are dropped, and a trailing slash is kept.
// Any ".." part, a leading slash or backslash, a drive prefix, or an empty name gives "". Bytes
// after a two-byte lead byte are not taken as separators.
TEST(ZipSafePath, Table) {
  struct Case {
    const char* name;
    const char* expect;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"a\\b\\c.txt", "a/b/c.txt"},
      {"./x", "x"},
      {"dir/", "dir/"},
      {"../x", ""},
      {"a/../../x", ""},
      {"a/..", ""},
      {"/etc/passwd", ""},
      {"\\abs", ""},
      {"C:\\win\\x", ""},
      {"c:x", ""},
      {"..\\..\\x", ""},
      {"", ""},
      {"a//b", "a/b"},
      // Two-byte characters whose second byte is 0x5C stay whole.
      {"\xB1\x5C\\\x81\x5C.txt", "\xB1\x5C/\x81\x5C.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(TVORUnZip::SafeEntryPath(c.name), c.expect) << c.name;
}

TEST_F(ZipFixture, HostileNamesStayInsideTheTarget) {
  std::string path = MakeHostileZip(
      {"../escape1.txt", "/tmp/escape2.txt", "a/../../escape3.txt", "..\\escape4.txt"});
  TempDir out;
  std::string target = out / "t";
  TVORUnZip z;
  z.SetZipFileName(path);
  // A single unsafe name fails the whole extraction with kUnsafeName. None of the four names may
  // create a file outside the target.
  EXPECT_FALSE(z.VORUnZipToDir(target));
  EXPECT_EQ(z.LastError, TVORUnZip::kUnsafeName);
  EXPECT_FALSE(std::filesystem::exists(out / "escape1.txt"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/escape2.txt"));
  EXPECT_FALSE(std::filesystem::exists(out / "escape3.txt"));
  EXPECT_FALSE(std::filesystem::exists(out / "escape4.txt"));
}

TEST_F(ZipFixture, UncreatableTargetIsAFailure) {
  std::string path = MakeZip("u.zip", {{"d/f.txt", "x"}});
  TempDir out;
  // A file named "d" blocks the folder the entry needs, so creating it fails.
  WriteFile(out / "d", "a file where a folder should be");
  TVORUnZip z;
  z.SetZipFileName(path);
  std::vector<std::string> progress;
  z.OnProgress = [&](int, int, const std::string& n) { progress.push_back(n); };
  EXPECT_FALSE(z.VORUnZipToDir(out.path()));
  EXPECT_NE(z.LastError, 0);
  // The entry that failed is reported too, after the total.
  EXPECT_EQ(progress, (std::vector<std::string>{"", out / "d/f.txt"}));
}

// Entry names are taken at most 255 bytes long, however long the archive's are.
TEST_F(ZipFixture, LongEntryNamesAreCutAt255Bytes) {
  // The 300- and 256-byte names are both listed cut to 255 bytes, each followed by a separator.
  const std::string longName(300, 'n');
  std::string path = dir / "long.zip";
  ASSERT_EQ(RunTool({"python3", "-c",
                     "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "z.writestr('n'*300, b'long')\nz.writestr('n'*256, b'edge')\nz.close()\n",
                     path}),
            0);
  TVORUnZip z;
  z.SetZipFileName(path);
  ASSERT_EQ(z.GetFileCount(), 2);
  ASSERT_EQ(z.FileList().Count(), 3);
  for (int row : {1, 2})
    EXPECT_EQ(z.FileList()[row].substr(0, 256), longName.substr(0, 255) + "|") << row;
  // The archive is closed after listing; the folder extraction below runs on the same object.
  z.CloseZip();

  TempDir out;
  z.UsePaths = false;
  // UsePaths is off, so both cut names land directly in the output folder, and the second entry
  // written replaces the first.
  EXPECT_TRUE(z.VORUnZipToDir(out.path()));
  // Both names cut to the same 255 bytes: the later entry overwrites the earlier.
  EXPECT_EQ(ReadFile(out / longName.substr(0, 255)), "edge");
}

TEST_F(ZipFixture, CorruptDataIsAFailure) {
  std::string payload;
  // A fixed linear congruential sequence of letters that deflate cannot shrink much, so the
  // compressed data runs well past byte 400.
  unsigned x = 12345;
  for (int i = 0; i < 20000; ++i)
    payload += static_cast<char>('a' + ((x = x * 1103515245u + 12345u) >> 16) % 26);
  std::string path = MakeZip("c.zip", {{"f.txt", payload}});
  std::string bytes = ReadFile(path);
  bytes[400] = static_cast<char>(bytes[400] ^ 0x55);  // inside the deflated data
  WriteFile(path, bytes);
  TVORUnZip z;
  z.SetZipFileName(path);
  // The central directory is untouched, so the archive still opens and lists its one entry.
  ASSERT_EQ(z.GetFileCount(), 1);
  std::string s;
  // The damage shows only on extraction: both the stream and the folder extraction fail, and no
  // file is left behind.
  EXPECT_FALSE(z.ExtractFileToStream(s, 0));
  TempDir out;
  EXPECT_FALSE(z.VORUnZipToDir(out.path()));
  EXPECT_FALSE(std::filesystem::exists(out / "f.txt"));
}

TEST_F(ZipFixture, NewFileNameClosesTheOldArchive) {
  std::string a = MakeZip("a.zip", {{"one.txt", "1"}});
  std::string b = MakeZip("b.zip", {{"two.txt", "22"}, {"three.txt", "333"}});
  TVORUnZip z;
  z.SetZipFileName(a);
  EXPECT_EQ(z.GetFileCount(), 1);
  // Setting a new name closes the first archive, so the count and indices refer to the second one.
  z.SetZipFileName(b);
  EXPECT_EQ(z.GetFileCount(), 2);
  std::string s;
  ASSERT_TRUE(z.ExtractFileToStream(s, 1));
  EXPECT_EQ(s, "333");
}

TEST(ZipResource, FromTheProgramAndFromAModule) {
  std::string tempName;
  {
    TVORUnZip z;
    // A null module means the program's own resources.
    z.OpenZipFromResource(nullptr, "testzip", "data", 0);
    EXPECT_EQ(z.GetFileCount(), 4);
    tempName = z.TempFileName();
    EXPECT_TRUE(std::filesystem::exists(tempName));
    struct stat st;
    ASSERT_EQ(stat(tempName.c_str(), &st), 0);
    // The temporary copy has no group or other permission bits set.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    std::string s;
    ASSERT_TRUE(z.ExtractFileToStream(s, 1));
    EXPECT_EQ(s, "body{}\n");
  }
  // Destroying the object removes the temporary copy.
  EXPECT_FALSE(std::filesystem::exists(tempName));
  platform::ModuleHandle m = platform::LoadModule(QUILL_FAKE_DRAVIK);
  ASSERT_NE(m, nullptr);
  {
    TVORUnZip z;
    z.OpenZipFromResource(m, "SHOWPICZIP", "DATA", 0);
    EXPECT_EQ(z.GetFileCount(), 4);
    TVORUnZip missing;
    // A resource the module lacks leaves the object with no entries.
    missing.OpenZipFromResource(m, "NOPE", "DATA", 0);
    EXPECT_EQ(missing.GetFileCount(), 0);
  }
  platform::FreeModule(m);
}

// Any mode other than 0 or 1 shows an error box, which the recorder answers, even though
// ShowErrors was never set. The mode stays 0.
TEST(ZipSignature, BadModeShowsBoxEvenWithoutShowErrors) {
  foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so");
  testsupport::BoxRecorder boxes;
  TVORUnZip z;
  z.SetSignatureMode(2);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, foundation::Ansi("标志只能为0或者1。"));
  EXPECT_EQ(boxes.Boxes()[0].type, platform::MB_ICONERROR);
  // The refused value left the default mode 0 in place. A valid 1 is then taken without another
  // box.
  EXPECT_EQ(z.SignatureMode(), 0);
  z.SetSignatureMode(1);
  EXPECT_EQ(z.SignatureMode(), 1);
  EXPECT_EQ(boxes.Count(), 1u);
  foundation::SetUtilityLibraryPath("");
}

TEST(ZipSignature, TextAndCaptionBothArriveFromAFreshThread) {
  // A thread of its own starts with none of the box's texts converted yet.
  foundation::SetUtilityLibraryPath("/nonexistent/Dravik.so");
  testsupport::BoxRecorder boxes;
  // The object is made, used and destroyed on the new thread, and the recorder sees its box from
  // there.
  std::thread([] { TVORUnZip().SetSignatureMode(5); }).join();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, foundation::Ansi("标志只能为0或者1。"));
  EXPECT_EQ(boxes.Boxes()[0].caption, foundation::Ansi("错误"));
  foundation::SetUtilityLibraryPath("");
}

TEST_F(ZipFixture, ChineseNamesInTheListingAndOnDisk) {
  // python3's zipfile marks non-ASCII names as UTF-8; the listing shows them
  // in the program's code page and the file system gets UTF-8 names.
  const std::string out = dir / "names.zip";
  ASSERT_EQ(RunTool({"python3", "-c",
                     "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "z.writestr('\u6587\u6863/\u4e2d\u6587.txt', b'hi')\nz.close()\n",
                     out}),
            0);
  TVORUnZip z;
  z.SetZipFileName(out);
  ASSERT_EQ(z.GetFileCount(), 1);
  // The row must begin with the converted name followed by a separator; rfind at position 0 checks
  // the prefix only.
  EXPECT_EQ(z.FileList()[1].rfind(foundation::Ansi("文档/中文.txt|"), 0), 0u) << z.FileList()[1];
  TempDir target;
  // The target folder itself is given in the program's code page.
  const std::string folder = target.path() + foundation::Ansi("/目标");
  EXPECT_TRUE(z.VORUnZipToDir(folder));
  EXPECT_EQ(ReadFile(target / "目标/文档/中文.txt"), "hi");
}

// The end record's two entry counts (offsets 8 and 10 of its 22 bytes; the
// archives here carry no comment) set to `count`.
void SetEndRecordCount(const std::string& path, uint16_t count) {
  std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 22u);
  // With no archive comment, the end record is the last 22 bytes.
  const size_t end = bytes.size() - 22;
  ASSERT_EQ(bytes.compare(end, 4, "PK\x05\x06"), 0);
  // Each count is two bytes, low byte first.
  for (size_t at : {end + 8, end + 10}) {
    bytes[at] = static_cast<char>(count & 0xFF);
    bytes[at + 1] = static_cast<char>(count >> 8);
  }
  WriteFile(path, bytes);
}

// Counts regular files in the whole tree; folders do not count.
size_t FilesBelow(const std::string& folder) {
  size_t n = 0;
  for (auto it = std::filesystem::recursive_directory_iterator(folder);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    n += it->is_regular_file() ? 1 : 0;
  return n;
}

// An intact archive whose end record names fewer entries than its central
// directory holds would extract some of them, or none, and answer success.
TEST_F(ZipFixture, EndRecordThatDisagreesWithTheDirectoryIsRefused) {
  const std::string intact =
      ReadFile(MakeZip("n.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}}));
  // All three stated counts are below the three entries held. Each one fails the extraction,
  // writes nothing and leaves the count at 0.
  for (uint16_t stated : {0, 1, 2}) {
    SCOPED_TRACE(stated);
    const std::string path = dir / ("n" + std::to_string(stated) + ".zip");
    WriteFile(path, intact);
    SetEndRecordCount(path, stated);
    TVORUnZip z;
    z.SetZipFileName(path);
    TempDir out;
    EXPECT_FALSE(z.VORUnZipToDir(out.path()));
    EXPECT_EQ(FilesBelow(out.path()), 0u);
    EXPECT_EQ(z.GetFileCount(), 0);
  }
  // The counts that agree still open; python3's zipfile writes the archive.
  std::string whole = dir / "whole.zip";
  // Three entries of 0, 1 and 2 bytes, with counts that agree, give three files.
  ASSERT_EQ(RunTool({"python3", "-c",
                     "import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
                     "[z.writestr('f%d'%i,b'x'*i) for i in range(3)]\nz.close()",
                     whole}),
            0);
  TVORUnZip z;
  z.SetZipFileName(whole);
  TempDir out;
  EXPECT_TRUE(z.VORUnZipToDir(out.path()));
  EXPECT_EQ(FilesBelow(out.path()), 3u);
}

// An archive cut anywhere inside its central directory or end record is
// damage, as python3's zipfile (the oracle) finds it: nothing is extracted
// and the answer is false. Only the whole archive extracts.
TEST_F(ZipFixture, ArchiveCutInsideItsCentralDirectoryIsRefused) {
  const std::string whole =
      ReadFile(MakeZip("cut.zip", {{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}}));
  // The end record's signature is found from the back of the archive.
  const std::size_t end = whole.rfind("PK\x05\x06");
  ASSERT_NE(end, std::string::npos);
  uint32_t directory;
  // The directory's starting offset sits at bytes 16 to 19 of the end record. It must lie before
  // the record.
  std::memcpy(&directory, whole.data() + end + 16, 4);
  ASSERT_LT(directory, end);
  // The oracle reads every cut at once; it accepts none but the whole file.
  const std::string wholePath = dir / "cut.zip";
  // python3 tries every cut from one byte into the directory up to the whole file, and exits with
  // 0 only if the whole file alone passes. Any other result is exit 3.
  ASSERT_EQ(RunTool({"python3", "-c",
                     "import zipfile,sys,io\n"
                     "d=open(sys.argv[1],'rb').read()\n"
                     "def ok(b):\n"
                     " try:\n  zipfile.ZipFile(io.BytesIO(b)).testzip(); return True\n"
                     " except Exception:\n  return False\n"
                     "good=[n for n in range(int(sys.argv[2])+1,len(d)+1) if ok(d[:n])]\n"
                     "sys.exit(0 if good==[len(d)] else 3)",
                     wholePath, std::to_string(directory)}),
            0);
  // The same cuts go to TVORUnZip. Every cut but the whole file must extract nothing and fail with
  // kBadDirectory.
  for (std::size_t length = directory + 1; length <= whole.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string path = dir / ("cut" + std::to_string(length) + ".zip");
    WriteFile(path, whole.substr(0, length));
    const bool sound = length == whole.size();
    TVORUnZip z;
    z.SetZipFileName(path);
    TempDir out;
    EXPECT_EQ(z.VORUnZipToDir(out.path()), sound);
    EXPECT_EQ(FilesBelow(out.path()), sound ? 3u : 0u);
    if (!sound) {
      EXPECT_EQ(z.LastError, TVORUnZip::kBadDirectory);
    }
  }
}

// A small archive that expands far: one entry and one extraction are held to
// their limits, by the sizes stated and by the bytes that come out.
TEST_F(ZipFixture, ExpansionIsCappedPerEntryAndPerExtraction) {
  // 1 MiB of zeros and 30000 bytes of 's' compress to under 10000 bytes.
  std::string path = MakeZip("bomb.zip", {{"zeros.bin", std::string(1 << 20, '\0')},
                                          {"small.txt", std::string(30000, 's')}});
  ASSERT_LT(ReadFile(path).size(), 10000u);
  // A cap equal to the size passes; one byte less refuses. The entries total (1 << 20) + 30000 =
  // 1078576 bytes, so an extraction cap of 1078575 refuses the folder but not either entry alone.
  // A cap of 20000 is below both entries and refuses them even one at a time.
  struct Case {
    const char* name;
    std::int64_t entryCap, extractCap;
    bool zerosOk, smallOk, dirOk;
  } cases[] = {
      {"defaults", foundation::LinkSettingsDefaults::kZipMaxEntrySize,
       foundation::LinkSettingsDefaults::kZipMaxExtractSize, true, true, true},
      {"entry at its size", 1 << 20, 2 << 20, true, true, true},
      {"entry one byte short", (1 << 20) - 1, 2 << 20, false, true, false},
      {"extraction one byte short", 2 << 20, (1 << 20) + 30000 - 1, true, true, false},
      {"extraction below the small entry", 2 << 20, 20000, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundation::SetZipMaxEntrySize(c.entryCap);
    foundation::SetZipMaxExtractSize(c.extractCap);
    TVORUnZip z;
    z.SetZipFileName(path);
    ASSERT_EQ(z.GetFileCount(), 2);
    std::string s;
    EXPECT_EQ(z.ExtractFileToStream(s, 0), c.zerosOk);
    // A refused entry leaves the string empty, not partly filled.
    EXPECT_EQ(s.size(), c.zerosOk ? size_t{1} << 20 : 0u);
    if (!c.zerosOk) {
      EXPECT_EQ(z.LastError, TVORUnZip::kTooLarge);
    }
    EXPECT_EQ(z.ExtractFileToStream(s, 1), c.smallOk);
    TempDir out;
    EXPECT_EQ(z.VORUnZipToDir(out.path()), c.dirOk);
    // Refused before anything is written.
    EXPECT_EQ(FilesBelow(out.path()), c.dirOk ? 2u : 0u);
  }
  // The caps are restored so later tests run with the defaults.
  foundation::ResetLinkSettings();
}

// An encrypted entry is inflated here, not by minizip: an entry stating
// fewer bytes than its data inflates to is stopped at the stated size, not
// after the whole expansion.
TEST_F(ZipFixture, EncryptedEntryStatingTooFewBytesIsStoppedEarly) {
  // 1 MiB of zeros, encrypted with the password "pw".
  std::string path = MakeZip("lie.zip", {{"z.bin", std::string(1 << 20, '\0')}}, "pw");
  // The stated size in the local and the central header becomes 1000.
  const std::string script =
      "import struct,sys\n"
      "b=bytearray(open(sys.argv[1],'rb').read())\n"
      "for sig,at in ((b'PK\\x03\\x04',22),(b'PK\\x01\\x02',24)):\n"
      "  i=b.find(sig)\n"
      "  struct.pack_into('<I',b,i+at,1000)\n"
      "open(sys.argv[1],'wb').write(b)\n";
  // The script writes 1000 as a little-endian 32-bit value at offset 22 of the local header and
  // offset 24 of the central header.
  ASSERT_EQ(RunTool({"python3", "-c", script, path}), 0);
  TVORUnZip z;
  z.SetZipFileName(path);
  z.SetPassword("pw");
  ASSERT_EQ(z.GetFileCount(), 1);
  // The listing reports the stated 1000, not the real size.
  EXPECT_EQ(z.SizeList()[0], "1000");
  std::string s;
  // Inflation stops once past the stated 1000 bytes: the call fails with kTooLarge and returns
  // nothing.
  EXPECT_FALSE(z.ExtractFileToStream(s, 0));
  EXPECT_EQ(z.LastError, TVORUnZip::kTooLarge);
  EXPECT_TRUE(s.empty());
}
