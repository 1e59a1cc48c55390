// The document table over the engine's table dataset: what the library
// commands do with it, on a real library-like table in a container file.
#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/table/EngineLocks.h"
#include "platform/tests/TestSupport.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTree.h"
#include "server/core/EngineLibraryTable.h"

namespace server {
namespace {

using namespace dbengine;

void CreateLibraryTable(const std::string& file, const std::string& password) {
  auto session = std::make_unique<TVizuSession>();
  session->SetAutoSessionName(false);
  session->SetSessionName("MakeLibrary");
  session->SetKeepConnections(true);
  session->SetActive(true);
  {
    TVizuZidiz table;
    table.SetSessionName("MakeLibrary");
    table.SetDatabaseFileName(file);
    table.SetTableName(kDocumentTable);
    table.SetPassword(password);
    table.SetEncrypted(false);
    table.FieldDefs() = {
        {"TID", ftAutoInc, 0, false},        {"ParentID", ftInteger, 0, false},
        {"Title", ftString, 40, false},      {"SortId", ftInteger, 0, false},
        {"Deleted", ftInteger, 0, false},    {"ModifyUser", ftInteger, 0, false},
        {"OpenRights", ftString, 200, false}, {"PassWord", ftString, 40, false},
        {"Doc", ftBlob, 0, false},           {"Adjunct", ftBlob, 0, false},
    };
    table.IndexDefs() = {
        {"Index_TID", "TID", ixPrimary | ixUnique, "", ""},
        {"Index_ModifyUser", "ModifyUser", 0, "", ""},
    };
    table.CreateTable();
  }
  session->Close();
}

TEST(EngineLibraryTable, TheLibraryCommandsWorkOnTheEngine) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "A.QLRY";
  CreateLibraryTable(file, "pw");
  auto t = EngineLibraryTables()({file, "pw", "ServerTest1"});
  t->SetIndex(TTableIndex::TID);
  t->Open();
  // Root 1 and children 2 and 3; 4 below 3.
  const std::int64_t parents[] = {0, 1, 1, 3};
  for (const auto parent : parents) {
    t->Append();
    t->SetInt(field::ParentID, parent);
    t->SetText(field::Title, "node");
    t->SetInt(field::ModifyUser, 0);
    t->Post();
  }
  EXPECT_EQ(t->LastAutoIncValue(), 4);
  ASSERT_TRUE(t->FindKey(3));
  EXPECT_EQ(t->GetInt(field::ParentID), 1);
  EXPECT_FALSE(t->FindKey(9));

  // A save: mark and body in one post; read back whole.
  const std::string body(100000, 'b');
  ASSERT_TRUE(t->FindKey(2));
  t->Edit();
  t->SetInt(field::ModifyUser, 7);
  t->SetBlob(field::Doc, body);
  t->Post();
  ASSERT_TRUE(t->FindKey(3));
  t->Edit();
  t->SetInt(field::ModifyUser, 7);
  t->Post();
  ASSERT_TRUE(t->FindKey(2));
  EXPECT_EQ(t->GetBlob(field::Doc), body);
  EXPECT_EQ(t->BlobSize(field::Doc), 100000);
  EXPECT_EQ(t->BlobSize(field::Adjunct), 0);

  // The filtered views the commands use.
  t->SetFilter(TTableFilter{TTableFilter::TField::ParentID, 1, false});
  EXPECT_EQ(t->RecordCount(), 2);
  t->SetFilter(std::nullopt);
  ClearUserMarks(*t, 7);
  ASSERT_TRUE(t->FindKey(2));
  EXPECT_EQ(t->GetInt(field::ModifyUser), 0);
  ASSERT_TRUE(t->FindKey(3));
  EXPECT_EQ(t->GetInt(field::ModifyUser), 0);
  EXPECT_TRUE(IsInSubtree(*t, 4, 3));
  EXPECT_FALSE(IsInSubtree(*t, 2, 3));
  EXPECT_EQ(SubtreeIds(*t, 3), std::vector<std::int64_t>{4});

  // A second table of another session sees what the first posted.
  t->FlushBuffers();
  auto other = EngineLibraryTables()({file, "pw", "ServerTest2"});
  other->SetIndex(TTableIndex::TID);
  other->Open();
  ASSERT_TRUE(other->FindKey(2));
  EXPECT_EQ(other->GetBlob(field::Doc), body);
  other.reset();

  // A new node takes the next id as ADDNEWTITLE sets it.
  const std::int64_t next = t->LastAutoIncValue() + 1;
  t->Append();
  t->SetInt(field::TID, next);
  t->SetInt(field::ParentID, 1);
  t->Post();
  EXPECT_TRUE(t->FindKey(next));
  EXPECT_EQ(t->LastAutoIncValue(), next);

  ASSERT_TRUE(t->FindKey(4));
  t->Delete();
  EXPECT_FALSE(t->FindKey(4));
  t->Close();
}

// A node's body as the turns test stores it: which node and which version,
// and a length of its own, so that a body of another save never passes.
std::string TurnBody(std::int64_t node, std::int64_t version) {
  const std::string head = "node " + std::to_string(node) + " version " + std::to_string(version) + ";";
  std::string body = head;
  body.resize(static_cast<std::size_t>(4000 + node * 700 + version % 97), static_cast<char>('a' + version % 26));
  return body;
}

// Sessions on threads, each in turns of its own on one library: readers find
// a node, read its mark and its body in one turn, and must see both from the
// same save (the writers store mark and body in one post, each save in one
// turn); without the turn a save of another session falls between the two
// reads. Every read is checked, and at the end every node holds its last save.
TEST(EngineLibraryTable, TurnsOfManySessionsSeeEverySaveWhole) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "A.QLRY";
  CreateLibraryTable(file, "pw");
  constexpr int kNodes = 4, kWriters = 2, kReaders = 6, kSaves = 60;
  {
    auto t = EngineLibraryTables()({file, "pw", "TurnSetup"});
    t->SetIndex(TTableIndex::TID);
    t->Open();
    for (int n = 1; n <= kNodes; ++n) {
      t->Append();
      t->SetInt(field::ParentID, 0);
      t->SetInt(field::ModifyUser, 0);
      t->SetBlob(field::Doc, TurnBody(n, 0));
      t->Post();
    }
    t->FlushBuffers();
    t->Close();
  }
  std::atomic<int> failures{0}, reads{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      try {
        auto t = EngineLibraryTables()({file, "pw", "TurnWriter" + std::to_string(w)});
        t->SetIndex(TTableIndex::TID);
        t->Open();
        // Writer w saves nodes w + 1 and w + 1 + kWriters, versions counting up.
        for (int v = 1; v <= kSaves; ++v) {
          const std::int64_t node = w + 1 + (v % 2) * kWriters;
          TTableTurn turn(*t);
          if (!t->FindKey(node)) {
            ++failures;
            continue;
          }
          t->Edit();
          t->SetInt(field::ModifyUser, v);
          t->SetBlob(field::Doc, TurnBody(node, v));
          t->Post();
        }
        t->Close();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      try {
        auto t = EngineLibraryTables()({file, "pw", "TurnReader" + std::to_string(r)});
        t->SetIndex(TTableIndex::TID);
        t->Open();
        for (int i = 0; writing || i < 20; ++i) {
          const std::int64_t node = 1 + (i + r) % kNodes;
          TTableTurn turn(*t);
          if (!t->FindKey(node)) {
            ++failures;
            continue;
          }
          const std::int64_t version = t->GetInt(field::ModifyUser);
          if (t->GetBlob(field::Doc) != TurnBody(node, version)) ++failures;
          ++reads;
        }
        t->Close();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (int w = 0; w < kWriters; ++w) threads[static_cast<std::size_t>(w)].join();
  writing = false;
  for (std::size_t k = kWriters; k < threads.size(); ++k) threads[k].join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GE(reads.load(), kReaders * 20);
  auto t = EngineLibraryTables()({file, "pw", "TurnCheck"});
  t->SetIndex(TTableIndex::TID);
  t->Open();
  for (int n = 1; n <= kNodes; ++n) {
    ASSERT_TRUE(t->FindKey(n));
    // Node n's last save: its writer's last version of the right parity.
    const std::int64_t last = (n - 1) / kWriters == kSaves % 2 ? kSaves : kSaves - 1;
    EXPECT_EQ(t->GetInt(field::ModifyUser), last) << n;
    EXPECT_EQ(t->GetBlob(field::Doc), TurnBody(n, last)) << n;
  }
  t->Close();
}

// A table whose turn is an engine lock of its own (as FCSect, one owner per
// table) and whose "records" are two numbers that every change sets alike.
class TurnTable final : public TLibraryTable {
 public:
  TurnTable(TEngineLock& engine, int& a, int& b) : engine_(engine), a_(a), b_(b) {}
  void BeginTurn() override { engine_.Enter(this); }
  void EndTurn() override { engine_.Leave(this); }
  bool InTurn() const { return engine_.Count(this) > 0; }
  // Only in a turn (the engine guards the numbers).
  std::pair<int, int> Read() const { return {a_, b_}; }
  void SetA(int v) { a_ = v; }
  void SetB(int v) { b_ = v; }

  void Open() override {}
  void Close() override {}
  bool Active() const override { return true; }
  void SetIndex(TTableIndex) override {}
  void SetFilter(const std::optional<TTableFilter>&) override {}
  void First() override {}
  void Last() override {}
  void Next() override {}
  bool Eof() override { return true; }
  std::int64_t RecordCount() override { return 0; }
  bool FindKey(std::int64_t) override { return false; }
  std::int64_t GetInt(std::string_view) override { return 0; }
  std::string GetText(std::string_view) override { return {}; }
  std::string GetBlob(std::string_view) override { return {}; }
  std::int64_t BlobSize(std::string_view) override { return 0; }
  void Edit() override {}
  void Append() override {}
  void SetInt(std::string_view, std::int64_t) override {}
  void SetText(std::string_view, const std::string&) override {}
  void SetBlob(std::string_view, std::string_view) override {}
  void Post() override {}
  void Cancel() override {}
  void Delete() override {}
  std::int64_t LastAutoIncValue() override { return 0; }
  void FlushBuffers() override {}

 private:
  TEngineLock& engine_;
  int& a_;
  int& b_;
};

// The change lock with the engine's turn: changes made in several turns under
// the exclusive change lock (as the tree commands make them) are never seen
// half done by a reader holding it shared, nor by one that makes its hold
// exclusive; changes in one turn under TChangeTurn neither. Sessions on
// threads, every read checked; a wrong lock order would hang here.
TEST(ChangeTurn, ReadersNeverSeeAChangeHalfDone) {
  TEngineLock engine;
  int a = 0, b = 0;
  std::shared_mutex change;
  constexpr int kThreads = 8, kRounds = 3000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      TurnTable t(engine, a, b);
      for (int i = 0; i < kRounds; ++i) {
        const int value = k * kRounds + i + 1;
        switch ((i + k) % 4) {
          case 0: {  // a change in two turns under the exclusive change lock
            std::lock_guard<std::shared_mutex> lock(change);
            {
              TTableTurn turn(t);
              t.SetA(value);
            }
            std::this_thread::yield();
            TTableTurn turn(t);
            t.SetB(value);
            break;
          }
          case 1: {  // a change in one turn
            TChangeTurn hold(change, t, TChangeTurn::TMode::Exclusive);
            if (!t.InTurn() || !hold.Exclusive()) ++failures;
            t.SetA(value);
            t.SetB(value);
            break;
          }
          case 2: {  // a reader that makes its hold exclusive
            TChangeTurn hold(change, t, TChangeTurn::TMode::Shared);
            if (!t.InTurn()) ++failures;
            auto [x, y] = t.Read();
            if (x != y) ++failures;
            hold.MakeExclusive();
            if (!t.InTurn() || !hold.Exclusive()) ++failures;
            std::tie(x, y) = t.Read();
            if (x != y) ++failures;
            hold.EndTurn();
            if (t.InTurn()) ++failures;
            break;
          }
          default: {  // a reader
            TChangeTurn hold(change, t, TChangeTurn::TMode::Shared);
            if (!t.InTurn()) ++failures;
            const auto [x, y] = t.Read();
            if (x != y) ++failures;
          }
        }
        if (t.InTurn()) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, 0);
}

}  // namespace
}  // namespace server
