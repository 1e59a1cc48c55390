/*
 * Tests that a password proof noted for a table of a container file is served only for the exact
 * password, the same table name in any letter case and the same file at the same path. Keys of
 * absent files or folders are invalid and keep nothing. Proofs are process-wide state, so every
 * case resets them, rewrites the container, notes "secret" for table Documents and then runs its
 * own step. A proof counts as served exactly when the served counter rises by one. A threaded test
 * checks that noting, asking and forgetting at once never serves a wrong password.
 */
#include "dbengine/table/PasswordProofs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tests/TestSupport.h"

namespace dbengine {
namespace {

// Truncates, so rewriting the container in each case gives it the same bytes again after earlier
// cases moved or removed it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class PasswordProofsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proofs outlive a test object, so each test starts and ends with none noted.
    ForgetAllPasswordProofs();
    WriteFile(file_, "container");
  }
  void TearDown() override { ForgetAllPasswordProofs(); }

 public:  // for the cases' steps
  platform::testing::TempDir dir_;
  // dir_ is declared first, so the folder exists before this path is built from it.
  std::string file_ = dir_ / "library.QLRY";
};

TEST_F(PasswordProofsTest, OnlyTheProvedPasswordOfTheSameTableAndFileIsServed) {
  struct Case {
    const char* Name;
    // Run after "secret" was proved for table Documents of file_; returns
    // the key and the password then asked for.
    std::function<std::pair<TPasswordProofKey, std::string>(PasswordProofsTest&)> Then;
    bool Served;
  };
  // The baseline: exactly what was proved, so it must be served.
  const auto same = [](PasswordProofsTest& t) {
    return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
  };
  const std::vector<Case> cases = {
      {"the same password", same, true},
      {"the table's name in another case", [](PasswordProofsTest& t) {
         return std::make_pair(PasswordProofKeyOf(t.file_, "DOCUMENTS"), std::string("secret"));
       }, true},
      {"a wrong password", [](PasswordProofsTest& t) {
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secreT"));
       }, false},
      {"a longer password", [](PasswordProofsTest& t) {
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret "));
       }, false},
      {"an empty password", [](PasswordProofsTest& t) {
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string());
       }, false},
      {"another table", [](PasswordProofsTest& t) {
         return std::make_pair(PasswordProofKeyOf(t.file_, "Settings"), std::string("secret"));
       }, false},
      {"the container renamed", [](PasswordProofsTest& t) {
         const std::string moved = t.dir_ / "moved.QLRY";
         std::filesystem::rename(t.file_, moved);
         return std::make_pair(PasswordProofKeyOf(moved, "Documents"), std::string("secret"));
       }, false},
      {"the container replaced by another file", [](PasswordProofsTest& t) {
         const std::string fresh = t.dir_ / "fresh.QLRY";
         WriteFile(fresh, "container");
         // A fresh file with identical bytes moved onto the same path is still not served, so the
         // key tells files apart by more than path and content.
         std::filesystem::rename(fresh, t.file_);
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"the container deleted", [](PasswordProofsTest& t) {
         std::filesystem::remove(t.file_);
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"the proofs of the file forgotten", [](PasswordProofsTest& t) {
         ForgetPasswordProofs(t.file_);
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"the proofs of the table forgotten", [](PasswordProofsTest& t) {
         // Forgetting by the table name in another case still drops the proof, matching the
         // case-insensitive lookup.
         ForgetPasswordProofs(t.file_, "DOCUMENTS");
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"the proofs of another table forgotten", [](PasswordProofsTest& t) {
         ForgetPasswordProofs(t.file_, "Settings");
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, true},
      {"the proof of the table forgotten", [](PasswordProofsTest& t) {
         ForgetPasswordProof(PasswordProofKeyOf(t.file_, "Documents"));
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"a later proof of another password", [](PasswordProofsTest& t) {
         // A newer proof for the same key replaces the old password rather than adding to it.
         NotePasswordProof(PasswordProofKeyOf(t.file_, "Documents"), "changed");
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
      {"every proof forgotten (a server stops)", [](PasswordProofsTest& t) {
         ForgetAllPasswordProofs();
         return std::make_pair(PasswordProofKeyOf(t.file_, "Documents"), std::string("secret"));
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case starts from no proofs and a present container, since earlier cases rename, replace
    // or delete it.
    ForgetAllPasswordProofs();
    WriteFile(file_, "container");
    NotePasswordProof(PasswordProofKeyOf(file_, "Documents"), "secret");
    const auto [key, password] = c.Then(*this);
    const auto served = PasswordProofsServed();
    EXPECT_EQ(HasPasswordProof(key, password), c.Served);
    // The counter rises only on a successful lookup: wrong passwords, other tables and forgotten
    // proofs leave it unchanged.
    EXPECT_EQ(PasswordProofsServed() - served, c.Served ? 1u : 0u);
  }
}

TEST_F(PasswordProofsTest, NothingIsKeptForAFileThatCannotBeLookedAt) {
  // The file was never written, so its key is invalid and noting a proof under it keeps nothing.
  const TPasswordProofKey none = PasswordProofKeyOf(dir_ / "absent.QLRY", "Documents");
  EXPECT_FALSE(none.Valid());
  NotePasswordProof(none, "secret");
  EXPECT_FALSE(HasPasswordProof(none, "secret"));
  EXPECT_FALSE(PasswordProofKeyOf("", "Documents").Valid());
  EXPECT_FALSE(PasswordProofKeyOf(dir_.path(), "Documents").Valid());  // a folder
}

// Opens of many sessions ask, note and lose proofs at once (run under the
// thread sanitizer by scripts/tsan.sh).
TEST_F(PasswordProofsTest, ProofsAskedNotedAndForgottenOnManyThreads) {
  std::vector<std::string> files;
  for (int f = 0; f < 3; ++f) {
    files.push_back(dir_ / ("library" + std::to_string(f) + ".QLRY"));
    WriteFile(files.back(), "container");
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrongServed{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // (t + i) % 3 spreads the threads over the three files, so the same keys are noted and
        // asked on several threads at once.
        const auto key = PasswordProofKeyOf(files[static_cast<size_t>((t + i) % 3)], "Documents");
        NotePasswordProof(key, "secret");
        HasPasswordProof(key, "secret");
        if (HasPasswordProof(key, "wrong" + std::to_string(t))) ++wrongServed;
        // Each thread forgets at its own iterations, e.g. thread 2 at i = 2, 52, 102 and so on.
        if (i % 50 == t) ForgetPasswordProofs(key.File);
        if (i % 97 == t) ForgetAllPasswordProofs();
      }
    });
  for (auto& th : threads) th.join();
  // Only "secret" is ever noted, so any served wrong password means proofs were mixed up between
  // threads.
  EXPECT_EQ(wrongServed.load(), 0);
  for (const auto& f : files) {
    // After the threads finish, noting and asking must still work for each file.
    const auto key = PasswordProofKeyOf(f, "Documents");
    NotePasswordProof(key, "secret");
    EXPECT_TRUE(HasPasswordProof(key, "secret"));
  }
}

}  // namespace
}  // namespace dbengine
