// An encrypted table opened again with the password this process proved for
// it skips the check delay; every other open pays it and is judged by the
// file as before.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/tests/RestructureTestSupport.h"
#include "dbengine/table/PasswordProofs.h"

namespace dbengine {
namespace {

using testing::BookTable;
using testing::MakeSession;

class TablePasswordProofTest : public testing::TableRebuildTest {
 protected:
  void SetUp() override {
    TableRebuildTest::SetUp();
    ForgetAllPasswordProofs();
    MakeBooks(3, true, "secret");  // its open proved "secret"
  }
  void TearDown() override {
    ForgetAllPasswordProofs();
    TableRebuildTest::TearDown();
  }

 public:  // for the cases' steps
  // Opens the book table of `file` with `password` and closes it again; the
  // number of opens a proof spared the delay meanwhile is put in `served`.
  bool OpensWith(const std::string& file, const std::string& password, uint64_t& served) {
    const uint64_t before = PasswordProofsServed();
    bool opened = true;
    try {
      auto t = BookTable("S", file, testing::kBooks, password);
      t->Open();
      opened = t->RecordCount() == 3;
      t->Close();
    } catch (const std::exception&) {
      opened = false;
    }
    served = PasswordProofsServed() - before;
    return opened;
  }
  const std::string& File() const { return file_; }
  // A new session "S": nothing of the last one keeps the container open.
  void NewSession() {
    session_.reset();
    session_ = MakeSession("S");
  }
  platform::testing::TempDir& Dir() { return dir_; }
};

TEST_F(TablePasswordProofTest, OnlyTheProvedPasswordOnTheSameFileSkipsTheDelay) {
  struct Case {
    const char* Name;
    // Runs after "secret" was proved; returns the file then opened.
    std::function<std::string(TablePasswordProofTest&)> Before;
    std::string Password;
    bool Opens;
    bool Served;
  };
  const auto nothing = [](TablePasswordProofTest& t) { return t.File(); };
  const std::vector<Case> cases = {
      {"the proved password", nothing, "secret", true, true},
      {"a wrong password", nothing, "secret!", false, false},
      {"the password changed", [](TablePasswordProofTest& t) {
         auto table = BookTable("S", t.File(), testing::kBooks, "secret");
         table->RestructureTable(true, "changed", 512, 0);
         return t.File();
       }, "secret", false, false},
      {"the container renamed", [](TablePasswordProofTest& t) {
         const std::string moved = t.Dir() / "moved.QLRY";
         std::filesystem::rename(t.File(), moved);
         return moved;
       }, "secret", true, false},
      {"the container replaced by a copy", [](TablePasswordProofTest& t) {
         const std::string copy = t.Dir() / "copy.QLRY";
         std::filesystem::copy_file(t.File(), copy);
         std::filesystem::rename(copy, t.File());
         return t.File();
       }, "secret", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case from a table of its own whose "secret" is proved.
    NewSession();
    std::filesystem::remove(file_);
    ForgetAllPasswordProofs();
    MakeBooks(3, true, "secret");
    uint64_t served = 0;
    ASSERT_TRUE(OpensWith(file_, "secret", served));
    ASSERT_EQ(served, 1u);
    NewSession();
    const std::string file = c.Before(*this);
    NewSession();
    EXPECT_EQ(OpensWith(file, c.Password, served), c.Opens);
    EXPECT_EQ(served, c.Served ? 1u : 0u);
    if (c.Opens) {
      // What the full check proved is served at the next open.
      EXPECT_TRUE(OpensWith(file, c.Password, served));
      EXPECT_EQ(served, 1u);
    }
    NewSession();
    if (file != file_) std::filesystem::rename(file, file_);
  }
}

TEST_F(TablePasswordProofTest, TheNewPasswordOpensAfterAChangeAndTheOldNoLonger) {
  {
    auto table = BookTable("S", file_, testing::kBooks, "secret");
    table->RestructureTable(true, "changed", 512, 0);
  }
  uint64_t served = 0;
  EXPECT_TRUE(OpensWith(file_, "changed", served));
  EXPECT_EQ(served, 0u);
  EXPECT_TRUE(OpensWith(file_, "changed", served));
  EXPECT_EQ(served, 1u);
  EXPECT_FALSE(OpensWith(file_, "secret", served));
  EXPECT_EQ(served, 0u);
}

// Sessions on several threads open the table at once, with the right
// password and a wrong one, while the proofs are dropped now and then (run
// under the thread sanitizer by scripts/tsan.sh).
TEST_F(TablePasswordProofTest, SessionsOpeningAtOnceOnThreads) {
  std::atomic<int> rightRefused{0}, wrongOpened{0};
  std::vector<std::thread> threads;
  for (int s = 0; s < 4; ++s)
    threads.emplace_back([&, s] {
      const std::string name = "T" + std::to_string(s);
      auto session = MakeSession(name);
      for (int i = 0; i < 3; ++i) {
        const bool wrong = s == 3 && i == 1;
        try {
          auto t = BookTable(name, file_, testing::kBooks, wrong ? "wrong" : "secret");
          t->Open();
          if (wrong) ++wrongOpened;
          t->Close();
        } catch (const std::exception&) {
          if (!wrong) ++rightRefused;
        }
        if (s == 0 && i == 1) ForgetAllPasswordProofs();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(rightRefused.load(), 0);
  EXPECT_EQ(wrongOpened.load(), 0);
}

}  // namespace
}  // namespace dbengine
