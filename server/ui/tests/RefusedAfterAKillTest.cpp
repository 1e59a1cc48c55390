// QuillSvr killed after saves leaves the library's document table with the
// last flush's journal (QuillBookDoc.jnl) beside it; its BLOB header log
// (QuillBookDoc.bhl) then lost, the next QuillSvr refuses the table for the
// log, naming the library's file, the table and the log: its start-up check
// and every request that meets the library say so in the log, and the files
// stay as they were found, for a repair. Loopback ports only; a copy of the
// program in a temporary program folder.
#include <gtest/gtest.h>

#include <QProcess>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/FlushJournal.h"
#include "foundation/ErrorLog.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/QuillAPI.h"
#include "server/core/LibraryTable.h"
#include "server/core/QuillAPIBinding.h"
#include "server/core/tests/ServerTestSupport.h"
#include "server/ui/tests/LoopbackConfig.h"
#include "server/ui/tests/LoopbackPort.h"
#include "server/ui/tests/ServerProgram.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using server::testing::ClientExchange;
using server::testing::Fields;
using server::testing::Reply;

constexpr int kWaitMs = 20000;
const char* const kPassword = "pw";
const std::string kTable = server::kDocumentTable;

class RefusedAfterAKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::testing::TServerProgram made;
    ASSERT_TRUE(server::testing::MakeServerProgram(dir_.path(), "Refused adm1n", {"wang"},
                                                   kPassword, made));
    program_ = made.Program;
    folder_ = made.Folder;
    request_ = made.RequestPort;
    heartbeat_ = made.HeartbeatPort;
  }

  void TearDown() override {
    // SIGKILL: nothing of this test outlives it.
    if (server_ && server_->state() != QProcess::NotRunning) {
      server_->kill();
      server_->waitForFinished(kWaitMs);
    }
    // A failure shows what the last server logged.
    if (HasFailure())
      std::cerr << "---- the last server's log\n" << platform::testing::ReadFile(Out()) << "\n";
    ::unsetenv(quillapi::kAdminPasswordVariable);
  }

  std::string Out() const { return dir_ / ("out" + std::to_string(starts_) + ".txt"); }

  // Starts QuillSvr and waits until it listens.
  ::testing::AssertionResult Start() {
    ++starts_;
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(server::testing::IsolatedServerEnvironment(dir_.path()));
    server_->setWorkingDirectory(QString::fromStdString(dir_.path()));
    server_->setStandardOutputFile(QString::fromStdString(Out()));
    server_->setStandardErrorFile(QString::fromStdString(dir_ / "err.txt"));
    server_->start(QString::fromStdString(program_ + "QuillSvr"), {"--headless"});
    if (!server_->waitForStarted(kWaitMs)) return ::testing::AssertionFailure() << "not started";
    const std::string ready = "requests on port " + std::to_string(request_);
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kWaitMs)) {
      if (platform::testing::ReadFile(Out()).find(ready) != std::string::npos)
        return ::testing::AssertionSuccess();
      if (server_->waitForFinished(10))
        return ::testing::AssertionFailure() << "ended: " << platform::testing::ReadFile(Out());
    }
    return ::testing::AssertionFailure() << "no listening after " << kWaitMs << " ms";
  }

  void Kill() {
    server_->kill();
    ASSERT_TRUE(server_->waitForFinished(kWaitMs));
  }

  Reply Op(const std::string& op, const Fields& more = {}) {
    Fields f{{"OPNAME", op}, {"USERNAME", "wang"}};
    f.insert(f.end(), more.begin(), more.end());
    return ClientExchange(request_, f);
  }

  // The lines of the server's log (its output) that hold every mark, waited
  // for until there are at least `count` (the log is written as it comes).
  std::vector<std::string> Said(const std::vector<std::string>& marks, size_t count) {
    std::vector<std::string> found;
    const auto started = std::chrono::steady_clock::now();
    do {
      found.clear();
      // (The headless server writes its log as UTF-8.)
      const std::string text = platform::testing::ReadFile(Out());
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        bool all = true;
        for (const auto& m : marks) all = all && line.find(m) != std::string::npos;
        if (all) found.push_back(line);
        at = end + 1;
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kWaitMs));
    return found;
  }

  // The administrator's notices in the output, each joined again from the
  // lines its bus blocks became (a block shorter than a full one ends it),
  // waited for until `count` are whole.
  std::vector<std::string> Notices(size_t count) {
    const std::string notice = "发生错误，请查看日志联系管理员。";
    std::vector<std::string> found;
    const auto started = std::chrono::steady_clock::now();
    do {
      found.clear();
      std::vector<std::string> texts;
      const std::string text = platform::testing::ReadFile(Out());
      for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        const size_t blanks = line.find("    ");
        texts.push_back(blanks == std::string::npos ? line : line.substr(blanks + 4));
        at = end + 1;
      }
      for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].rfind(notice, 0) != 0) continue;
        std::string joined = texts[i];
        bool whole = true;
        while (platform::Utf8ToAnsi(texts[i]).size() + 1 >= foundation::kCopyDataBlockSize - 1) {
          if (++i == texts.size()) {
            whole = false;
            break;
          }
          joined += texts[i];
        }
        if (whole) found.push_back(joined);
      }
      if (found.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kWaitMs));
    return found;
  }

  TempDir dir_;
  std::string program_, folder_;
  int request_ = 0, heartbeat_ = 0, starts_ = 0;
  std::unique_ptr<QProcess> server_;
};

TEST_F(RefusedAfterAKillTest, ALostHeaderLogBesideAPendingJournalIsRefusedNamingTheLibrary) {
  const std::string library = "Lib.QLRY";
  ASSERT_TRUE(Start());
  ASSERT_GT(Op("LOGIN", {{"Password", kPassword}}).Code(), 0);
  ASSERT_EQ(Op("NEWDBCREATE", {{"NEWDBCREATE", library}}).Code(), 1);
  // Saves of a body each, then the kill: the last flush's journal stays
  // until the next flush settles it.
  for (const std::string body : {"first body", "second body, longer than the first"})
    ASSERT_EQ(
        Op("SETDBDOC",
           {{"SETDBDOC", library}, {"TID", "1"}, {"BINARYSTREAM", platform::Base64Encode(body)}})
            .Code(),
        static_cast<int>(body.size()));
  Kill();

  std::vector<uint8_t> journal;
  {
    dbengine::TVSContainer c(folder_ + library, 34, server::kDefaultTablePassword, "", "");
    ASSERT_TRUE(c.FileExists(kTable + ".dat"));
    ASSERT_TRUE(c.FileExists(kTable + dbengine::kFlushJournalExtension));
    ASSERT_TRUE(c.FileExists(kTable + dbengine::kBLOBHeaderLogExtension));
    journal = dbengine::containertest::GetFile(c, kTable + dbengine::kFlushJournalExtension);
    ASSERT_TRUE(c.DeleteFile(kTable + dbengine::kBLOBHeaderLogExtension));
    c.FlushFileBuffers(-1);
  }
  // What a cut-short swap leaves beside a library has the start check it.
  platform::testing::WriteFile(folder_ + library + "_new", "unfinished");

  ASSERT_TRUE(Start());
  const std::string refused = "数据库“" + library + "”的表无法打开：";
  const std::string why =
      "the BLOB header log of table \"QuillBookDoc\" (QuillBookDoc.bhl) is missing, but the "
      "table's last flush left ";
  EXPECT_EQ(Said({"启动时检查数据库“" + library + "”未通过", refused, why}, 1).size(), 1u);
  ASSERT_GT(Op("LOGIN", {{"Password", kPassword}}).Code(), 0);
  size_t notices = 0;
  for (const char* op : {"GETDBTREE", "GETDBDOC"}) {
    SCOPED_TRACE(op);
    EXPECT_NE(Op(op, {{op, library}, {"TID", "1"}}).Code(), 1);
    // Each request's notice whole before the next request logs anything.
    EXPECT_EQ(Notices(++notices).size(), notices);
  }
  // The start-up's line and at least one per request.
  EXPECT_GE(Said({refused, why}, 3).size(), 3u);
  // The administrator's notice of each request names the library first and
  // says the reason whole, over as many lines as it takes: the reason the
  // start-up's check gave, and for GETDBDOC where it was met.
  const std::string start = "启动时检查数据库“" + library + "”未通过，无法打开：";
  const auto startLines = Said({start}, 1);
  ASSERT_EQ(startLines.size(), 1u);
  const std::string reason = startLines[0].substr(startLines[0].find(start) + start.size());
  ASSERT_EQ(reason.rfind(refused, 0), 0u) << reason;
  const std::string notice = "发生错误，请查看日志联系管理员。";
  EXPECT_EQ(Notices(2),
            (std::vector<std::string>{
                notice + reason, notice + reason + " --ReadWriteBlodField,VizuSession == NULL"}));
  Kill();

  // Nothing was written over what was found: the journal is still there,
  // the log still missing.
  dbengine::TVSContainer c(folder_ + library, 34, server::kDefaultTablePassword, "", "");
  EXPECT_TRUE(dbengine::containertest::GetFile(c, kTable + dbengine::kFlushJournalExtension) ==
              journal);
  EXPECT_FALSE(c.FileExists(kTable + dbengine::kBLOBHeaderLogExtension));
}

}  // namespace
