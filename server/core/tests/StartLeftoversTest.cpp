// What a kill in the middle of a save or of a compaction's swap leaves beside
// the libraries, and the next start: the files that were still being made
// go once their library proves whole (a library being made, once its maker
// has ended), and nothing else is touched.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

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

TEST_F(ServerEndToEndTest, TheStartRemovesWhatCutShortSavesAndSwapsWereMaking) {
  namespace fs = std::filesystem;
  LoginId("wang");
  const std::string folder = Folder();
  for (const char* name : {"Whole.QLRY", "Damaged.QLRY"}) {
    ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
    ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", name}, {"TID", "1"}, {"BINARYSTREAM", B64(name)}})
                  .Code(),
              static_cast<int>(std::string(name).size()));
  }
  ASSERT_EQ(Op("wang", "CLOSEDB").Code(), kDone);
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
