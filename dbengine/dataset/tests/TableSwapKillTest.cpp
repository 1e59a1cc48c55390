// A table rebuild stopped by a kill: the process is a child that kills
// itself (SIGKILL, nothing cleaned up) at the rebuild step under test, and
// the next open, repair or rebuild in a new process must find the whole old
// table or the whole new one under the table's name, say which, and leave
// nothing of the stopped run behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/TableSwapJournal.h"
#include "dbengine/dataset/tests/RestructureTestSupport.h"
#include "dbengine/storage/cipher/Crc.h"

namespace dbengine {
namespace {

using testing::BookTable;
using testing::SnapshotOf;
using testing::TableNames;
using testing::TableRebuildTest;

// The block size the restructure gives the table, against the one it had.
constexpr int32_t kNewBlockSize = 64;
constexpr int32_t kOldBlockSize = 512;

class TableSwapKillTest : public TableRebuildTest {
 protected:
  void TearDown() override {
    session_->DropConnections();
    TableRebuildTest::TearDown();
  }

  // Runs op in a child that kills itself at its rebuild step number `at`
  // (counted from 0). Answers the step's name, or empty when op ran to its
  // end without reaching it.
  std::string RunKilledAt(size_t at, const std::function<void()>& op) {
    session_->DropConnections();
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipeFds[0]);
      size_t n = 0;
      SetTableRebuildFaultHook([&](const platform::AnsiString& step) {
        if (n++ != at) return;
        (void)!::write(pipeFds[1], step.data(), step.size());
        ::raise(SIGKILL);
      });
      try {
        op();
      } catch (...) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string step;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
      step.append(buffer, size_t(got));
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    if (step.empty()) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rebuild failed";
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    return step;
  }

  static bool RepairDatabase(const std::string& file, platform::AnsiString& log) {
    TVizuDatabase db;
    db.SetSessionName("S");
    db.SetDatabaseName("repaired");
    db.SetDatabaseFileName(file);
    return db.RepairDatabase(log, false);
  }

  int32_t BlockSize() {
    auto t = BookTable("S", file_);
    t->Open();
    const int32_t size = t->BLOBBlockSize();
    t->Close();
    return size;
  }

  // The engine log's lines about stopped rebuilds.
  std::vector<std::string> settled_;
  void CatchLog() {
    settled_.clear();
    SetEngineLogSink([this](const std::string& line) { settled_.push_back(line); });
  }
};

TEST_F(TableSwapKillTest, AKillAtAnyStepLeavesTheWholeOldOrTheWholeNewTable) {
  struct Case {
    const char* What;
    std::function<void(const std::string& file)> Rebuild;
    bool ChangesBlockSize;
  };
  const Case cases[] = {
      {"restructure",
       [](const std::string& file) {
         BookTable("S", file)->RestructureTable(false, "", kNewBlockSize, 1);
       },
       true},
      {"table repair",
       [](const std::string& file) {
         platform::AnsiString log;
         if (!BookTable("S", file)->RepairTable(log)) throw platform::Exception(log);
       },
       false},
      {"database repair",
       [](const std::string& file) {
         platform::AnsiString log;
         if (!RepairDatabase(file, log)) throw platform::Exception(log);
       },
       false},
  };
  for (const Case& c : cases) {
    bool swapping = false;  // a step of the swap was reached
    for (size_t at = 0;; ++at) {
      std::filesystem::remove(file_);
      MakeBooks(4);
      const auto original = SnapshotOf("S", file_);
      const std::string step = RunKilledAt(at, [&] { c.Rebuild(file_); });
      if (step.empty()) break;
      SCOPED_TRACE(std::string(c.What) + ", killed at " + step);
      swapping = swapping || step.rfind("rename ", 0) == 0;

      CatchLog();
      // Every other kill is settled by the next database repair rather than
      // by the next open: it must find the table too.
      const char* kept = swapping ? "the rebuilt table is in place" : "the old table stays";
      if (at % 2 == 1) {
        platform::AnsiString log;
        EXPECT_TRUE(RepairDatabase(file_, log)) << log;
        EXPECT_NE(log.find(kept), std::string::npos) << log;
        session_->DropConnections();
      }
      testing::TTableSnapshot found;
      try {
        found = SnapshotOf("S", file_);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the table does not open: " << e.what();
        continue;
      }
      EXPECT_EQ(found, original);
      EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
      if (c.ChangesBlockSize) {
        EXPECT_EQ(BlockSize(), swapping ? kNewBlockSize : kOldBlockSize);
      }
      // Settled once, and said which table it kept.
      EXPECT_EQ(settled_.size(), 1u);
      EXPECT_TRUE(settled_.size() == 1 && settled_[0].find(kept) != std::string::npos);
      // Nothing the stopped run made stands in the way of the next one.
      SetEngineLogSink(nullptr);
      session_->DropConnections();
      c.Rebuild(file_);
      EXPECT_EQ(SnapshotOf("S", file_), original);
      EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
    }
    EXPECT_TRUE(swapping) << c.What;
  }
}

// A repair killed while it builds its new table, again and again, leaves no
// pile of unfinished tables: each next repair removes what the last left,
// and the one that runs to its end succeeds.
TEST_F(TableSwapKillTest, ThirtyRepairsKilledWhileBuildingLeaveNothingBehind) {
  MakeBooks(4);
  const auto original = SnapshotOf("S", file_);
  const auto repair = [&] {
    platform::AnsiString log;
    const bool ok = RepairDatabase(file_, log);
    EXPECT_TRUE(ok) << log;
    return ok;
  };
  SetEngineLogSink([](const std::string&) {});
  // create, record 1 to 4, flush, close: every step of the building.
  constexpr size_t kBuildSteps = 7;
  for (size_t round = 0; round < 30; ++round) {
    const std::string step = RunKilledAt(round % kBuildSteps, [&] {
      if (!repair()) throw platform::Exception("repair failed");
    });
    ASSERT_FALSE(step.empty());
    SCOPED_TRACE("round " + std::to_string(round) + ", killed at " + step);
    ASSERT_EQ(step.rfind("rename ", 0), std::string::npos);
  }
  session_->DropConnections();
  EXPECT_TRUE(repair());
  EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
  EXPECT_EQ(SnapshotOf("S", file_), original);
}

// Copies that rebuilds of earlier builds left without a journal stay
// tables of their own. One the repair cannot take does not make the repair
// of the database, or of the table it was copied from, fail while that table
// stands beside it; nothing of them is deleted, and a table so named with
// no table beside it still fails the repair.
TEST_F(TableSwapKillTest, ALeftoverOfAnEarlierBuildNeverFailsTheRepair) {
  struct Case {
    const char* What;
    std::function<void()> Leave;
    const char* Leftover;
    bool Repaired;
    bool SaidAsCopy;  // the log names it as a copy the repair could not take
  };
  const auto tableOf = [&](const std::string& name, int first, int count) {
    testing::CreateBooks("S", file_, name);
    auto t = BookTable("S", file_, name);
    t->Open();
    for (int i = first; i < first + count; ++i) testing::AppendBook(*t, i);
    t->Close();
  };
  const auto dropFiles = [&](const std::string& table, std::vector<std::string> extensions) {
    TVizuDatabase db;
    db.SetSessionName("S");
    db.SetDatabaseName("leftover");
    db.SetDatabaseFileName(file_);
    db.Open();
    for (const std::string& e : extensions)
      ASSERT_TRUE(db.Handle()->vzDeleteFile(table + e, fsmDefault)) << table + e;
    db.Close();
    session_->DropConnections();
  };
  const Case cases[] = {
      {"a rebuild's copy with nothing but its data file",
       [&] {
         tableOf("Books_rebuild", 0, 4);
         dropFiles("Books_rebuild", {".bdf", ".bif", ".idx"});
       },
       "Books_rebuild", true, true},
      {"a copy of a copy that lost its index",
       [&] {
         tableOf("Books_rebuild_rebuild0", 0, 4);
         dropFiles("Books_rebuild_rebuild0", {".idx"});
       },
       "Books_rebuild_rebuild0", true, false},
      {"a copy killed half built",
       [&] {
         RunKilledAt(2, [&] {
           platform::AnsiString log;
           BookTable("S", file_)->RepairTable(log);
         });
         dropFiles("Books_rebuild", {kTableSwapJournalExtension});
       },
       "Books_rebuild", true, false},
      {"a whole backup", [&] { tableOf("Books_backup", 10, 3); }, "Books_backup", true, false},
      {"a user's own table named like a copy", [&] { tableOf("Books_rebuild1", 20, 2); },
       "Books_rebuild1", true, false},
      {"a damaged table named like a copy of no table",
       [&] {
         tableOf("Notes_rebuild", 0, 2);
         dropFiles("Notes_rebuild", {".bdf", ".bif", ".idx"});
       },
       "Notes_rebuild", false, false},
  };
  SetEngineLogSink([](const std::string&) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(file_);
    MakeBooks(4);
    const auto original = SnapshotOf("S", file_);
    c.Leave();
    session_->DropConnections();
    // A leftover that opens keeps every record it had.
    std::optional<testing::TTableSnapshot> leftover;
    try {
      leftover = SnapshotOf("S", file_, c.Leftover);
    } catch (const std::exception&) {
    }
    session_->DropConnections();
    platform::AnsiString log;
    EXPECT_EQ(RepairDatabase(file_, log), c.Repaired) << log;
    const std::string said = "Table \"" + std::string(c.Leftover) +
                             "\" looks like a copy a stopped rebuild of table \"Books\" left";
    EXPECT_EQ(log.find(said) != std::string::npos, c.SaidAsCopy) << log;
    session_->DropConnections();
    const std::vector<std::string> names = TableNames("S", file_);
    EXPECT_NE(std::find(names.begin(), names.end(), c.Leftover), names.end());
    if (leftover) {
      EXPECT_EQ(SnapshotOf("S", file_, c.Leftover), *leftover);
    }
    EXPECT_EQ(SnapshotOf("S", file_), original);
    log.clear();
    EXPECT_TRUE(BookTable("S", file_)->RepairTable(log)) << log;
    EXPECT_EQ(SnapshotOf("S", file_), original);
  }
}

// A journal cut short was being written before any file moved: the table
// stands whole under its name, and only the unfinished copy it names goes.
TEST_F(TableSwapKillTest, AJournalCutShortRemovesOnlyTheCopyItNames) {
  MakeBooks(3);
  testing::CreateBooks("S", file_, "Books_rebuild");
  const auto original = SnapshotOf("S", file_);
  {
    TVizuDatabase db;
    db.SetSessionName("S");
    db.SetDatabaseName("journal");
    db.SetDatabaseFileName(file_);
    db.Open();
    const std::string cut = FormatTableSwapRecord({}).substr(0, 20);
    TAbstractFile* journal =
        db.Handle()->OpenFile(TableSwapJournalName("Books_rebuild"), fsmDefault, false, true, true);
    journal->WriteBuffer(cut.data(), int32_t(cut.size()));
    db.Handle()->CloseFile(journal);
    db.Close();
  }
  session_->DropConnections();
  CatchLog();
  EXPECT_EQ(SnapshotOf("S", file_), original);
  EXPECT_EQ(TableNames("S", file_), std::vector<std::string>{"Books"});
  ASSERT_EQ(settled_.size(), 1u);
  EXPECT_NE(settled_[0].find("does not read back"), std::string::npos) << settled_[0];
}

// The journal is only acted on when it reads back whole and names nothing
// but a table's own files.
TEST(TableSwapJournalTest, OnlyAWholeRecordOfTableFilesReadsBack) {
  TTableSwapRecord r;
  r.Phase = TTableSwapPhase::Swap;
  r.Table = "QuillBookDoc";
  r.Rebuilt = "QuillBookDoc_rebuild";
  r.Backup = "QuillBookDoc_backup";
  r.OldFiles = {".jnl", ".bdf", ".bif", ".bhl", ".idx", ".dat"};
  r.NewFiles = {".bdf", ".bif", ".idx", ".dat"};
  r.KeepBackup = true;
  const std::string bytes = FormatTableSwapRecord(r);
  TTableSwapRecord back;
  ASSERT_TRUE(ParseTableSwapRecord(bytes, back));
  EXPECT_EQ(FormatTableSwapRecord(back), bytes);
  for (size_t cut = 0; cut < bytes.size(); ++cut)
    EXPECT_FALSE(ParseTableSwapRecord(bytes.substr(0, cut), back)) << cut;
  struct Change {
    const char* From;
    const char* To;
  };
  for (const Change c :
       {Change{".bif,", ".bin,"}, Change{"Swap", "Swop"}, Change{"=QuillBookDoc_backup", "="},
        Change{"Table=QuillBookDoc\r", "Table=../QuillBookDoc\r"}}) {
    std::string changed = FormatTableSwapRecord(r);
    changed.replace(changed.find(c.From), std::string(c.From).size(), c.To);
    // Even with a check value that fits.
    const size_t check = changed.rfind("Check=");
    TTableSwapRecord probe;
    ASSERT_FALSE(ParseTableSwapRecord(changed, probe)) << c.To;
    changed.resize(check);
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", CRC32Of(changed.data(), changed.size()));
    EXPECT_FALSE(ParseTableSwapRecord(changed + "Check=" + hex + "\r\n", probe)) << c.To;
  }
}

}  // namespace
}  // namespace dbengine
