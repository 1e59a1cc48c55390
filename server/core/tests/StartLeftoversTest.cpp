// What a kill in the middle of a save or of a compaction's swap leaves beside
// the libraries, and the next start: the files that were still being made
// go once their library proves whole (a library being made, once its maker
// has ended), and nothing else is touched.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "dbengine/storage/container/LastWriteCopy.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "platform/CodePage.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace server::testing {
namespace {

// The server's log lines holding `mark`, without their time, sorted.
template <typename Server>
std::vector<std::string> SaidWith(Server& server, const std::string& mark) {
  std::vector<std::string> said;
  for (const auto& l : server.State().Log.Lines()) {
    const std::string u = platform::AnsiToUtf8(l);
    if (u.find(mark) != std::string::npos) said.push_back(u.substr(u.find("    ") + 4));
  }
  std::sort(said.begin(), said.end());
  return said;
}

// “name”（size字节，modification time） of a file in the folder, as the
// start-up names a file it leaves.
std::string Described(const std::string& folder, const std::string& file) {
  struct stat st {};
  if (::stat((folder + file).c_str(), &st) != 0) return "(missing " + file + ")";
  struct tm local {};
  char when[32] = "";
  const time_t seconds = st.st_mtim.tv_sec;
  ::localtime_r(&seconds, &local);
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  return "“" + file + "”（" + std::to_string(static_cast<long long>(st.st_size)) + "字节，" + when + "）";
}

// wang, online, makes each library with node 1's body its own name and
// leaves it (the requests as the fixture's Op sends them).
void MakeLibrariesHoldingTheirNames(int port, std::initializer_list<const char*> names) {
  const auto op = [&](const std::string& command, const Fields& more) {
    Fields f{{"OPNAME", command}, {"USERNAME", "wang"}};
    f.insert(f.end(), more.begin(), more.end());
    return ClientExchange(port, f);
  };
  for (const char* name : names) {
    ASSERT_EQ(op("NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
    ASSERT_EQ(
        op("SETDBDOC", {{"SETDBDOC", name}, {"TID", "1"}, {"BINARYSTREAM", B64(name)}}).Code(),
        static_cast<int>(std::string(name).size()));
  }
  ASSERT_EQ(op("CLOSEDB", {}).Code(), kDone);
}

// Numbered copies beside a library that no swap's journal names: the
// original a non-strict repair kept on purpose (the only copy of the pages
// it could not read), a newer copy the administrator put aside while
// restoring an older one, an older crash's backup. The start-up leaves each
// as it is and says it once, with its size and time; a copy that changes is
// said again.
TEST_F(ServerEndToEndTest, TheStartLeavesEveryCopyNoJournalNamesAndSaysItOnce) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  const auto save = [&](const std::string& text) {
    ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", "Lib.QLRY"}, {"TID", "1"}, {"BINARYSTREAM", B64(text)}})
                  .Code(),
              static_cast<int>(text.size()));
  };
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Lib.QLRY"}}).Code(), kDone);
  save("older");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  fs::copy_file(folder + "Lib.QLRY", folder + "Lib.QLRY0");  // as a repair keeps the original
  save("newer, put aside");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_.reset();
  // The administrator restores the older copy and puts the newer one aside.
  fs::rename(folder + "Lib.QLRY", folder + "Lib.QLRY2");
  fs::copy_file(folder + "Lib.QLRY0", folder + "Lib.QLRY");
  WriteFile(folder + "Lib.QLRY17", "notes, not a container");
  const std::string newer = platform::testing::ReadFile(folder + "Lib.QLRY2");
  const std::string kept = platform::testing::ReadFile(folder + "Lib.QLRY0");
  const std::vector<std::string> copies = {"Lib.QLRY0", "Lib.QLRY17", "Lib.QLRY2"};
  const auto saidNow = [&] {
    return SaidWith(*srv_, "不在任何交换日志中");
  };
  const auto lineOf = [&](const std::string& file) {
    return "文件" + Described(folder, file) + "不在任何交换日志中，保留未动。";
  };
  Restart();

  EXPECT_TRUE(platform::testing::ReadFile(folder + "Lib.QLRY2") == newer) << "the newer copy";
  EXPECT_TRUE(platform::testing::ReadFile(folder + "Lib.QLRY0") == kept) << "the kept original";
  EXPECT_TRUE(fs::exists(folder + "Lib.QLRY17"));
  std::vector<std::string> expected;
  for (const auto& f : copies) expected.push_back(lineOf(f));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(saidNow(), expected);
  EXPECT_TRUE(SaidWith(*srv_, "删除").empty());
  LoginId("wang");
  EXPECT_EQ(platform::Base64Decode(
                Op("wang", "GETDBDOC", {{"GETDBDOC", "Lib.QLRY"}, {"TID", "1"}})["BINARYSTREAM"]),
            "older");
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);

  // Said once: the next start is silent about them.
  Restart();
  EXPECT_EQ(saidNow(), std::vector<std::string>{});
  for (const auto& f : copies) EXPECT_TRUE(fs::exists(folder + f)) << f;

  // One of them changes: it alone is said again.
  WriteFile(folder + "Lib.QLRY17", "notes, longer now");
  Restart();
  EXPECT_EQ(saidNow(), std::vector<std::string>{lineOf("Lib.QLRY17")});
}

// The record of what was said (LeftoversSaid.dat) is read only up to the size
// a record can have and taken only whole: one that is larger (a file of
// hundreds of megabytes made the start slow and large), cut short or damaged
// is said in the log with the reason, every copy is said again, and the
// record is written anew, so the start after is silent again.
TEST_F(ServerEndToEndTest, AnOversizedOrDamagedRecordOfSaidCopiesIsSaidAndEveryCopySaidAgain) {
  namespace fs = std::filesystem;
  const std::string folder = Folder();
  srv_.reset();
  WriteFile(folder + "Lib.QLRY2", "a copy put aside");
  WriteFile(folder + "Lib.QLRY17", "notes, not a container");
  const auto lineOf = [&](const std::string& file) {
    return "文件" + Described(folder, file) + "不在任何交换日志中，保留未动。";
  };
  const std::vector<std::string> bothSaid = {lineOf("Lib.QLRY17"), lineOf("Lib.QLRY2")};
  const auto copiesSaid = [&] { return SaidWith(*srv_, "不在任何交换日志中"); };
  const auto faultsSaid = [&] { return SaidWith(*srv_, kLeftoversSaidFile); };
  Restart();
  ASSERT_EQ(copiesSaid(), bothSaid);
  EXPECT_EQ(faultsSaid(), std::vector<std::string>{});
  const std::string record = platform::testing::ReadFile(folder + kLeftoversSaidFile);
  ASSERT_EQ(std::count(record.begin(), record.end(), '\n'), 3) << record;
  const std::string firstLine = record.substr(0, record.find('\n') + 1);

  // Lines of copies the record names as said, one line past its bound.
  std::string overBound = record;
  for (int i = 0; overBound.size() <= kLeftoversSaidBytesMax; ++i)
    overBound += "1 1.0\tOther.QLRY" + std::to_string(i) + "\n";

  struct Case {
    const char* name;
    std::string bytes;  // the file put in the record's place
    off_t size;         // > 0: the record made a sparse file of this size instead
    const char* reason;
  };
  const Case cases[] = {
      {"far larger than any record", "", off_t{64} << 20, "文件过大（67108864字节"},
      {"just over the bound, its lines whole", overBound, 0, "文件过大（"},
      {"empty", "", 0, "文件是空的"},
      {"another first line", "QuillSvr leftovers said 2\n" + record.substr(firstLine.size()), 0,
       "第一行不是记录的标记"},
      {"its last line cut", record.substr(0, record.size() - 1), 0, "最后一行不完整"},
      {"a line without its tab", firstLine + "garbage\n" + record.substr(firstLine.size()), 0,
       "第2行格式不对"},
      {"a size that is no number", firstLine + "12x 1.5\tLib.QLRY9\n" + record.substr(firstLine.size()),
       0, "第2行格式不对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    srv_.reset();
    const std::string path = folder + kLeftoversSaidFile;
    WriteFile(path, c.size > 0 ? record : c.bytes);
    if (c.size > 0) ASSERT_EQ(::truncate(path.c_str(), c.size), 0);
    Restart();
    const auto faults = faultsSaid();
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find(std::string("（") + c.reason), std::string::npos) << faults[0];
    EXPECT_EQ(copiesSaid(), bothSaid) << "every copy said again, once";
    EXPECT_EQ(platform::testing::ReadFile(path), record) << "written anew";
    Restart();
    EXPECT_EQ(faultsSaid(), std::vector<std::string>{});
    EXPECT_EQ(copiesSaid(), std::vector<std::string>{});
  }
}

// Something that is no file in the record's place (a folder) can be neither
// read nor written: one line says so with the reason, and it is left as it
// is, an empty folder too.
TEST_F(ServerEndToEndTest, AFolderInTheRecordsPlaceIsSaidInOneLineAndLeftAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool copy;       // a numbered copy beside the libraries
    bool holdsFile;  // the folder is not empty
  };
  const Case cases[] = {
      {"a folder holding a file, a copy beside", true, true},
      {"an empty folder, no copy", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder();
    srv_.reset();
    fs::remove_all(folder);
    fs::create_directories(folder + kLeftoversSaidFile);
    if (c.holdsFile) WriteFile(folder + kLeftoversSaidFile + "/notes.txt", "mine");
    if (c.copy) WriteFile(folder + "Lib.QLRY2", "a copy put aside");
    Restart();
    EXPECT_EQ(SaidWith(*srv_, kLeftoversSaidFile),
              std::vector<std::string>{
                  std::string("记录已列出的编号副本的文件“") + kLeftoversSaidFile +
                  "”无法采用，也无法写入（不是普通文件），每次启动都会重新列出每个编号副本。"});
    EXPECT_EQ(SaidWith(*srv_, "不在任何交换日志中").size(), c.copy ? 1u : 0u);
    EXPECT_TRUE(fs::is_directory(folder + kLeftoversSaidFile));
    if (c.holdsFile)
      EXPECT_EQ(platform::testing::ReadFile(folder + kLeftoversSaidFile + "/notes.txt"), "mine");
  }
}

// More copies than the record holds: it keeps the first of them by name and
// stays within its bound, so the next start takes it; the copies it had no
// room for are said again.
TEST_F(ServerEndToEndTest, TheRecordOfSaidCopiesStaysWithinItsBound) {
  const std::string folder = Folder();
  srv_.reset();
  std::vector<std::string> copies;
  for (std::size_t i = 0; i <= kLeftoversSaidEntriesMax; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Lib.QLRY%05zu", i + 1);
    copies.push_back(name);
    WriteFile(folder + name, "copy");
  }
  const auto copiesSaid = [&] { return SaidWith(*srv_, "不在任何交换日志中"); };
  Restart();
  const std::string path = folder + kLeftoversSaidFile;
  EXPECT_LE(std::filesystem::file_size(path), kLeftoversSaidBytesMax);
  Restart();
  EXPECT_EQ(SaidWith(*srv_, kLeftoversSaidFile), std::vector<std::string>{});
  EXPECT_EQ(copiesSaid(), std::vector<std::string>{"文件" + Described(folder, copies.back()) +
                                                   "不在任何交换日志中，保留未动。"});
}

// A swap journal that is no whole record settles nothing and is said: which
// journal, why it could not be read, what is there. A library whose file is
// there is listed as always; one whose file is missing is named, with the
// numbered files beside it.
TEST_F(ServerEndToEndTest, AnUnreadableSwapJournalIsSaidAndSettlesNothing) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  ASSERT_NO_FATAL_FAILURE(MakeLibrariesHoldingTheirNames(
      srv_->RequestPort(), {"Cut.QLRY", "Empty.QLRY", "Lf.QLRY", "Lost.QLRY", "Gone.QLRY"}));
  srv_.reset();
  const std::string record = "VSFS swap journal 1\r\ncontainer=X.QLRY\r\nbackup=X.QLRY1\r\nphase=new-in-place\r\nend\r\n";
  const auto journal = [&](const std::string& library) {
    std::string text = record;
    for (std::size_t at; (at = text.find("X.QLRY")) != std::string::npos;) text.replace(at, 6, library);
    return text;
  };
  const auto lf = [](std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
  };
  // Each library with the backup its journal would name beside it.
  for (const char* name : {"Cut.QLRY", "Empty.QLRY", "Lf.QLRY", "Lost.QLRY"})
    fs::copy_file(folder + name, folder + name + "1");
  WriteFile(folder + "Cut.QLRY.SWAP", journal("Cut.QLRY").substr(0, 50));
  WriteFile(folder + "Empty.QLRY.SWAP", "");
  WriteFile(folder + "Lf.QLRY.SWAP", lf(journal("Lf.QLRY")));
  // Lost.QLRY's name is gone (a chain's swap between its two renames).
  fs::remove(folder + "Lost.QLRY");
  WriteFile(folder + "Lost.QLRY.SWAP", journal("Lost.QLRY").substr(0, 70));
  fs::remove(folder + "Gone.QLRY");
  WriteFile(folder + "Gone.QLRY.SWAP", lf(journal("Gone.QLRY")));
  const std::string lostBeside = Described(folder, "Lost.QLRY1");
  Restart();

  for (const char* file : {"Cut.QLRY", "Cut.QLRY1", "Cut.QLRY.SWAP", "Empty.QLRY", "Empty.QLRY1",
                           "Empty.QLRY.SWAP", "Lf.QLRY", "Lf.QLRY1", "Lf.QLRY.SWAP", "Lost.QLRY1",
                           "Lost.QLRY.SWAP", "Gone.QLRY.SWAP"})
    EXPECT_TRUE(fs::exists(folder + file)) << file;
  EXPECT_FALSE(fs::exists(folder + "Lost.QLRY")) << "nothing proves which copy it was";
  const std::string kept = "”无法读取（";
  const std::string rest = "），没有据它处理，相关文件都未动；数据库“";
  EXPECT_EQ(SaidWith(*srv_, "交换日志“"), (std::vector<std::string>{
                      "交换日志“Cut.QLRY.SWAP" + kept + "最后一行不完整" + rest + "Cut.QLRY”完好，照常列出。",
                      "交换日志“Empty.QLRY.SWAP" + kept + "文件是空的" + rest + "Empty.QLRY”完好，照常列出。",
                      "交换日志“Gone.QLRY.SWAP" + kept + "行尾不是CR LF" + rest +
                          "Gone.QLRY”不存在，未列入数据库列表，旁边也没有它的备份文件。",
                      "交换日志“Lf.QLRY.SWAP" + kept + "行尾不是CR LF" + rest + "Lf.QLRY”完好，照常列出。",
                      "交换日志“Lost.QLRY.SWAP" + kept + "最后一行不完整" + rest +
                          "Lost.QLRY”不存在，未列入数据库列表；旁边留下的文件：" + lostBeside + "。",
                  }));
  LoginId("wang");
  const std::string list = Op("wang", "GETDBLIST")["GETDBLIST"];
  for (const char* name : {"Cut.QLRY", "Empty.QLRY", "Lf.QLRY"}) {
    EXPECT_NE(list.find("\"" + std::string(name) + "\""), std::string::npos) << name << " in " << list;
    EXPECT_EQ(platform::Base64Decode(Op("wang", "GETDBDOC", {{"GETDBDOC", name}, {"TID", "1"}})["BINARYSTREAM"]),
              name);
  }
}

// A crash inside the swap of a repair that kept its original (pages it
// could not read): the journal says the backup is kept, and the start-up
// leaves it, where the backup of a plain swap goes.
TEST_F(ServerEndToEndTest, TheStartLeavesTheOriginalARepairKeptWhenItsSwapWasCut) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  ASSERT_NO_FATAL_FAILURE(
      MakeLibrariesHoldingTheirNames(srv_->RequestPort(), {"Kept.QLRY", "Plain.QLRY"}));
  srv_.reset();
  for (const auto& [name, phase] : {std::pair<std::string, std::string>{"Kept.QLRY", "new-in-place-kept-backup"},
                                    {"Plain.QLRY", "new-in-place"}}) {
    fs::copy_file(folder + name, folder + name + "3");
    WriteFile(folder + name + ".SWAP", "VSFS swap journal 1\r\ncontainer=" + name + "\r\nbackup=" + name +
                                           "3\r\nphase=" + phase + "\r\nend\r\n");
  }
  Restart();

  EXPECT_TRUE(fs::exists(folder + "Kept.QLRY3"));
  EXPECT_FALSE(fs::exists(folder + "Plain.QLRY3"));
  for (const char* file : {"Kept.QLRY.SWAP", "Plain.QLRY.SWAP"}) EXPECT_FALSE(fs::exists(folder + file)) << file;
  EXPECT_EQ(SaidWith(*srv_, "原文件“Kept.QLRY3”"),
            std::vector<std::string>{"数据库“Kept.QLRY”完好；修复时有读不出的页，按修复的安排保留原文件“Kept.QLRY3”未动。"});
  // From then on it is a copy like any other: said once more, then no more.
  Restart();
  EXPECT_TRUE(fs::exists(folder + "Kept.QLRY3"));
  EXPECT_EQ(SaidWith(*srv_, "“Kept.QLRY3”").size(), 1u);
  Restart();
  EXPECT_TRUE(SaidWith(*srv_, "“Kept.QLRY3”").empty());
}

// A whole journal whose library is gone: with its backup gone as well
// there is nothing to put back and the journal goes; with a backup that is
// no container nothing is put back, and both stay. Each is said.
TEST_F(ServerEndToEndTest, AJournalWhoseLibraryIsGoneIsSaidWhateverIsLeft) {
  namespace fs = std::filesystem;
  const std::string folder = Folder();
  srv_.reset();
  for (const char* name : {"Void.QLRY", "Odd.QLRY"})
    WriteFile(folder + name + ".SWAP", "VSFS swap journal 1\r\ncontainer=" + std::string(name) + "\r\nbackup=" +
                                           name + "1\r\nphase=making-backup\r\nend\r\n");
  WriteFile(folder + "Odd.QLRY1", "not a container");
  Restart();
  EXPECT_FALSE(fs::exists(folder + "Void.QLRY.SWAP"));
  EXPECT_TRUE(fs::exists(folder + "Odd.QLRY.SWAP"));
  EXPECT_TRUE(fs::exists(folder + "Odd.QLRY1"));
  EXPECT_FALSE(fs::exists(folder + "Odd.QLRY"));
  EXPECT_EQ(SaidWith(*srv_, "在换入压缩后的文件时中断"), (std::vector<std::string>{
                      "数据库“Odd.QLRY”在换入压缩后的文件时中断，这次留下的备份文件“Odd.QLRY1”不是完整的数据库文件，保留未动。",
                      "数据库“Void.QLRY”在换入压缩后的文件时中断，它和这次的备份文件“Void.QLRY1”都已不存在，已删除交换日志。",
                  }));
}

TEST_F(ServerEndToEndTest, TheStartRemovesWhatCutShortSavesAndSwapsWereMaking) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  ASSERT_NO_FATAL_FAILURE(
      MakeLibrariesHoldingTheirNames(srv_->RequestPort(), {"Whole.QLRY", "Damaged.QLRY"}));
  srv_.reset();

  // Whole.QLRY: killed while its compacted copy was being made, once with
  // the copy whole and its journal's first record under the temporary
  // name, once before the copy had its first header.
  fs::copy_file(folder + "Whole.QLRY", folder + "Whole.QLRY_new");
  WriteFile(folder + "Whole.QLRY.SWAP_new", "VSFS swap journal 1\r\ncontainer=Whole.QLRY\r\n");
  WriteFile(folder + "Cut.QLRY_new", "");
  fs::copy_file(folder + "Whole.QLRY", folder + "Cut.QLRY");
  // Saves of a tree-index file and of the list killed before their rename.
  WriteFile(folder + ".Whole.QLRY.IDX.save.a1B2c3", "<cut");
  WriteFile(folder + ".DbFiles.dat.save.Zz9yX8", "");
  // A library whose creation was killed, and one whose maker still runs.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  const std::string unmade = ".Made.QLRY.new-" + std::to_string(ended) + "-0123456789abcdef";
  const std::string making = ".Made.QLRY.new-" + std::to_string(::getpid()) + "-0123456789abcdef";
  fs::copy_file(folder + "Whole.QLRY", folder + unmade);
  fs::copy_file(folder + "Whole.QLRY", folder + making);
  // Damaged.QLRY does not read whole: a repair's copy beside it may be the
  // better one and stays.
  fs::copy_file(folder + "Damaged.QLRY", folder + "Damaged.QLRY_new");
  {
    std::string bytes = platform::testing::ReadFile(folder + "Damaged.QLRY");
    for (std::size_t at = 4096 + 2000; at < bytes.size(); at += 4096) bytes[at] ^= 0x5A;
    WriteFile(folder + "Damaged.QLRY", bytes);
  }
  // Gone.QLRY was removed: nothing of it is touched. Nor are files of other
  // names.
  fs::copy_file(folder + "Whole.QLRY", folder + "Gone.QLRY_new");
  WriteFile(folder + ".notes.txt.save.a1B2c3", "mine");
  WriteFile(folder + ".Whole.QLRY.IDX.save.a1B2", "mine");
  Restart();

  const struct {
    const char* file;
    bool there;
  } files[] = {
      {"Whole.QLRY", true},
      {"Whole.QLRY_new", false},
      {"Whole.QLRY.SWAP_new", false},
      {"Cut.QLRY", true},
      {"Cut.QLRY_new", false},
      {".Whole.QLRY.IDX.save.a1B2c3", false},
      {".DbFiles.dat.save.Zz9yX8", false},
      {"Damaged.QLRY", true},
      {"Damaged.QLRY_new", true},
      {"Gone.QLRY_new", true},
      {".notes.txt.save.a1B2c3", true},
      {".Whole.QLRY.IDX.save.a1B2", true},
  };
  for (const auto& f : files) EXPECT_EQ(fs::exists(folder + f.file), f.there) << f.file;
  EXPECT_FALSE(fs::exists(folder + unmade));
  EXPECT_TRUE(fs::exists(folder + making));

  LoginId("wang");
  EXPECT_EQ(platform::Base64Decode(
                Op("wang", "GETDBDOC", {{"GETDBDOC", "Whole.QLRY"}, {"TID", "1"}})["BINARYSTREAM"]),
            "Whole.QLRY");
  const std::string list = Op("wang", "GETDBLIST")["GETDBLIST"];
  EXPECT_EQ(list.find("_new"), std::string::npos) << list;

  EXPECT_EQ(SaidWith(*srv_, "删除"), (std::vector<std::string>{
                      "已删除保存中断时留下的临时文件“.DbFiles.dat.save.Zz9yX8”。",
                      "已删除保存中断时留下的临时文件“.Whole.QLRY.IDX.save.a1B2c3”。",
                      "已删除新建数据库中断时留下的临时文件“" + unmade + "”。",
                      "数据库“Cut.QLRY”完好，已删除换入中断前未完成的文件“Cut.QLRY_new”。",
                      "数据库“Whole.QLRY”完好，已删除换入中断前未完成的文件“Whole.QLRY.SWAP_new”。",
                      "数据库“Whole.QLRY”完好，已删除换入中断前未完成的文件“Whole.QLRY_new”。",
                  }));
}

// A kill tore a page of a library's directory while it was rewritten in
// place: the start completes the write from the copy beside the library,
// which then reads whole; a copy whose library is gone goes.
TEST_F(ServerEndToEndTest, TheStartCompletesAWriteAKillToreInALibrary) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", "Torn.QLRY"}}).Code(), kDone);
  ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", "Torn.QLRY"}, {"TID", "1"}, {"BINARYSTREAM", B64("body")}})
                .Code(),
            4);
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
  srv_.reset();
  ASSERT_FALSE(fs::exists(folder + "Torn.QLRY.lastwrite")) << "a closed library leaves no copy";

  const std::string library = folder + "Torn.QLRY";
  std::string bytes = platform::testing::ReadFile(library);
  dbengine::TSFHeader header;
  std::memcpy(&header, bytes.data() + dbengine::VSFSPartHeaderSize, sizeof header);
  ASSERT_GT(header.FirstDirPage, 0);
  const int64_t position = int64_t{header.FirstDirPage} * header.PageSize;
  const std::string page = bytes.substr(dbengine::VSFSPartHeaderSize + position, header.PageSize);
  {
    dbengine::TLastWriteCopy copy(dbengine::TVSFSEnv::Default(), library);
    const iovec slice{const_cast<char*>(page.data()), page.size()};
    ASSERT_TRUE(copy.Record(position, &slice, 1));
  }
  // The part from the first memory-page boundary on is still the old one.
  for (std::size_t i = 4096 - dbengine::VSFSPartHeaderSize; i < page.size(); ++i)
    bytes[dbengine::VSFSPartHeaderSize + position + i] ^= static_cast<char>(i * 7 + 1);
  WriteFile(library, bytes);
  WriteFile(folder + "Gone.QLRY.lastwrite", "left");
  Restart();

  EXPECT_FALSE(fs::exists(folder + "Torn.QLRY.lastwrite"));
  EXPECT_FALSE(fs::exists(folder + "Gone.QLRY.lastwrite"));
  EXPECT_EQ(platform::testing::ReadFile(library).substr(dbengine::VSFSPartHeaderSize + position,
                                                        header.PageSize),
            page);
  LoginId("wang");
  EXPECT_EQ(platform::Base64Decode(
                Op("wang", "GETDBDOC", {{"GETDBDOC", "Torn.QLRY"}, {"TID", "1"}})["BINARYSTREAM"]),
            "body");
  EXPECT_EQ(SaidWith(*srv_, "写入副本"), (std::vector<std::string>{
                      "已删除已不存在的数据库“Gone.QLRY”留下的写入副本。",
                      "数据库“Torn.QLRY”上次中断时有一次写入只写了一半，已用留下的写入副本补全。",
                  }));
}

}  // namespace
}  // namespace server::testing
