// The document table over the engine's table dataset: what the library
// commands do with it, on a real library-like table in a container file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <cstring>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/EngineLocks.h"
#include "foundation/RightsLevel.h"
#include "platform/tests/TestSupport.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTree.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/tests/EngineTableSupport.h"
#include "quillapi/LibrarySchema.h"

namespace server {
namespace {

using namespace dbengine;

using testing::CreateLibraryTable;

std::unique_ptr<TLibraryTable> OpenOnTid(const std::string& file, const std::string& session) {
  return testing::OpenOnTid(file, "pw", session);
}

void AppendTopNodes(const std::string& file, const std::vector<std::string>& bodies) {
  testing::AppendTopNodes(file, "pw", bodies);
}

TEST(EngineLibraryTable, TheLibraryCommandsWorkOnTheEngine) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "A.QLRY";
  CreateLibraryTable(file, "pw");
  auto t = OpenOnTid(file, "ServerTest1");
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
  // Clearing by node ids: only the user's own marks on the listed nodes go;
  // another user's mark on a listed node and a missing node are passed by.
  const std::pair<std::int64_t, std::int64_t> marks[] = {{2, 7}, {3, 8}, {4, 7}};
  for (const auto& [tid, user] : marks) {
    ASSERT_TRUE(t->FindKey(tid));
    t->Edit();
    t->SetInt(field::ModifyUser, user);
    t->Post();
  }
  t->SetIndex(TTableIndex::ModifyUser);
  ClearUserMarksOn(*t, 7, {2, 3, 99});
  for (const auto& [tid, user] : {std::pair<std::int64_t, std::int64_t>{2, 0}, {3, 8}, {4, 7}}) {
    ASSERT_TRUE(t->FindKey(tid));
    EXPECT_EQ(t->GetInt(field::ModifyUser), user) << "node " << tid;
  }
  ClearUserMarks(*t, 7);
  ClearUserMarks(*t, 8);
  EXPECT_TRUE(IsInSubtree(*t, 4, 3));
  EXPECT_FALSE(IsInSubtree(*t, 2, 3));
  EXPECT_EQ(SubtreeIds(*t, 3), std::vector<std::int64_t>{4});

  // A second table of another session sees what the first posted.
  t->FlushBuffers();
  auto other = OpenOnTid(file, "ServerTest2");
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

// A name is looked up by where its text lies first: the same buffer holding
// another name, a name in another case, and the fields made anew by the
// next open still give the field the name says.
TEST(EngineLibraryTable, FieldsAreFoundByTheirNameWhereverItLies) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "A.QLRY";
  CreateLibraryTable(file, "pw");
  auto t = OpenOnTid(file, "ServerTest1");
  t->Append();
  t->SetInt(field::ParentID, 5);
  t->SetText(field::PassWord, "digest");
  t->SetText(field::Title, "node");
  t->SetInt(field::ModifyUser, 0);
  t->Post();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(t->FindKey(1)) << round;
    char name[] = "ParentID";
    const std::string_view view(name, 8);
    EXPECT_EQ(t->GetInt(view), 5) << round;
    std::memcpy(name, "PassWord", 8);
    EXPECT_EQ(t->GetText(view), "digest") << round;
    std::memcpy(name, "password", 8);
    EXPECT_EQ(t->GetText(view), "digest") << round;
    std::memcpy(name, "ParentID", 8);
    EXPECT_EQ(t->GetInt(view), 5) << round;
    EXPECT_EQ(t->GetText(field::Title), "node") << round;
    t->Close();
    t->Open();
  }
}

// A library file with the fields and indexes of the libraries the server
// makes (rights and titles are memos there).
void CreateSchemaLibrary(const std::string& file, bool encrypted) {
  auto session = std::make_unique<TVizuSession>();
  session->SetAutoSessionName(false);
  session->SetSessionName("MakeSchemaLibrary");
  session->SetKeepConnections(true);
  session->SetActive(true);
  {
    TVizuZidiz table;
    table.SetSessionName("MakeSchemaLibrary");
    table.SetDatabaseFileName(file);
    table.SetTableName(kDocumentTable);
    table.SetPassword("pw");
    table.SetEncrypted(encrypted);
    table.FieldDefs() = quillapi::LibraryFieldDefs();
    table.IndexDefs() = quillapi::LibraryIndexDefs();
    table.CreateTable();
  }
  session->Close();
}

using platform::testing::MessageOf;

// The access check on the library's own fields: every case of rights and
// password answers as before, the rights memo read as its text reads (also
// a long one over several blocks, one still in the write-behind log, and
// one changed in an edit not yet posted), plain and enciphered tables alike.
class AccessCheck : public ::testing::TestWithParam<bool> {};

TEST_P(AccessCheck, AnswersAsTheNodesRightsAndPasswordSay) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "Rights.QLRY";
  CreateSchemaLibrary(file, GetParam());
  const std::string uid = "17";
  const std::string digest = foundation::Md5Hex("secret");
  std::string many;
  for (int u = 100; u < 2600; ++u) many += "\n2:" + std::to_string(u) + "\n";
  struct Case {
    const char* what;
    std::optional<std::string> rights;  // none: never set
    bool password;                      // the node has the digest
    std::string given;
    int read, write;                    // with the password asked for
  };
  constexpr int kNo = kNoNodeRights, kRefused = kNodePasswordRefused;
  const Case cases[] = {
      {"never set", std::nullopt, false, "", 0, 0},
      {"empty", "", false, "", 0, 0},
      {"reader", "\n1:17\n", false, "", 0, kNo},
      {"writer", "\n2:17\n", false, "", 0, 0},
      {"another user only", "\n2:999\n", false, "", kNo, kNo},
      {"level 3", "\n3:17\n", false, "", kNo, kNo},
      {"id as a prefix of another", "\n2:175\n", false, "", kNo, kNo},
      {"writer among many", many + "\n2:17\n", false, "", 0, 0},
      {"reader among many", many + "\n1:17\n", false, "", 0, kNo},
      {"password given", "\n2:17\n", true, digest, 0, 0},
      {"password wrong", "\n2:17\n", true, foundation::Md5Hex("guess"), kRefused, kRefused},
      {"password missing", "", true, "", kRefused, kRefused},
      {"reader with the password", "\n1:17\n", true, digest, 0, kNo},
      {"rights refuse first", "\n2:999\n", true, "", kNo, kNo},
  };
  auto t = testing::OpenOnTid(file, "pw", "Rights");
  const int n = static_cast<int>(std::size(cases));
  for (int i = 0; i < n; ++i) {
    t->Append();
    t->SetInt(field::TID, i + 1);
    t->SetInt(field::ParentID, 0);
    t->SetInt(field::ModifyUser, 0);
    if (cases[i].rights) t->SetText(field::OpenRights, *cases[i].rights);
    if (cases[i].password) t->SetText(field::PassWord, digest);
    t->Post();
    // The later half stays in the write-behind log.
    if (i == n / 2) t->FlushBuffers();
  }
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(t->FindKey(i + 1));
    EXPECT_EQ(t->GetMemo(field::OpenRights), c.rights.value_or(""));
    EXPECT_EQ(t->GetMemo(field::OpenRights), t->GetText(field::OpenRights));
    EXPECT_EQ(t->GetMemo(field::PassWord), t->GetText(field::PassWord));
    EXPECT_EQ(CheckNodeAccess(*t, uid, c.given, TNodeAccess::Read, true), c.read);
    EXPECT_EQ(CheckNodeAccess(*t, uid, c.given, TNodeAccess::Write, true), c.write);
    // Without the password asked for, the rights alone answer.
    EXPECT_EQ(CheckNodeAccess(*t, uid, "", TNodeAccess::Read, false), c.read == kNo ? kNo : 0);
    EXPECT_EQ(CheckNodeAccess(*t, uid, "", TNodeAccess::Write, false), c.write == kNo ? kNo : 0);
  }
  // An edit's rights count before they are posted, as the text reads them.
  ASSERT_TRUE(t->FindKey(4));
  t->Edit();
  t->SetText(field::OpenRights, "\n1:17\n");
  EXPECT_EQ(t->GetMemo(field::OpenRights), "\n1:17\n");
  EXPECT_EQ(CheckNodeAccess(*t, uid, "", TNodeAccess::Write, false), kNoNodeRights);
  t->Cancel();
  EXPECT_EQ(CheckNodeAccess(*t, uid, "", TNodeAccess::Write, false), 0);
  t->Close();
}

// A damaged rights value refuses the check with the failure its text read
// raises.
TEST_P(AccessCheck, DamagedRightsFailAsTheirTextRead) {
  platform::testing::TempDir dir;
  const std::string file = dir / "Damaged.QLRY";
  {
    TVizuEngineScope engine;
    CreateSchemaLibrary(file, GetParam());
    auto t = testing::OpenOnTid(file, "pw", "Rights");
    t->Append();
    t->SetInt(field::TID, 1);
    t->SetInt(field::ParentID, 0);
    t->SetText(field::OpenRights, "\n2:17\n");
    t->Post();
    t->FlushBuffers();
    t->Close();
  }
  {
    // Every stored byte of the table's values turned over.
    TVSFSPlainFileSystem store(file, "pw", fsmVSFS, dfmNormal, false, false, false);
    TAbstractFile* values = store.OpenFile(std::string(kDocumentTable) + ".bdf", false, false, false);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(values->GetSize()));
    ASSERT_FALSE(bytes.empty());
    values->SetPosition(0);
    values->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    for (auto& b : bytes) b = static_cast<std::uint8_t>(~b);
    values->SetPosition(0);
    values->WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    store.CloseFile(values);
  }
  TVizuEngineScope engine;
  auto t = testing::OpenOnTid(file, "pw", "Rights");
  ASSERT_TRUE(t->FindKey(1));
  const std::string failure = MessageOf([&] { t->GetText(field::OpenRights); });
  EXPECT_NE(failure, "");
  EXPECT_EQ(MessageOf([&] { t->GetMemo(field::OpenRights); }), failure);
  EXPECT_EQ(MessageOf([&] { CheckNodeAccess(*t, "17", "", TNodeAccess::Read, true); }), failure);
  t->Close();
}

INSTANTIATE_TEST_SUITE_P(Tables, AccessCheck, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Enciphered" : "Plain";
                         });

// A node's body as the turns test stores it: which node and which version,
// and a length of its own, so that a body of another save never passes.
std::string TurnBody(std::int64_t node, std::int64_t version) {
  const std::string head = "node " + std::to_string(node) + " version " + std::to_string(version) + ";";
  std::string body = head;
  body.resize(static_cast<std::size_t>(4000 + node * 700 + version % 97), static_cast<char>('a' + version % 26));
  return body;
}

// Sessions on threads, each on one library of four nodes: two writers save
// their own nodes (writer w nodes w + 1 and w + 3, versions counting up, the
// mark set to the version) with save, six readers read with read, which
// answers whether what it read was one save's whole (mark and body); at the
// end every node holds its last save. Both answer false for a failure.
using TSaveStep = std::function<bool(TLibraryTable&, std::int64_t node, int version)>;
using TReadStep = std::function<bool(TLibraryTable&, std::int64_t node)>;
void WritersAndReadersOnOneLibrary(const std::string& file, const TSaveStep& save,
                                   const TReadStep& read) {
  constexpr int kNodes = 4, kWriters = 2, kReaders = 6, kSaves = 60;
  std::vector<std::string> bodies;
  for (int n = 1; n <= kNodes; ++n) bodies.push_back(TurnBody(n, 0));
  AppendTopNodes(file, bodies);
  std::atomic<int> failures{0}, reads{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      try {
        auto t = OpenOnTid(file, "Writer" + std::to_string(w));
        for (int v = 1; v <= kSaves; ++v)
          if (!save(*t, w + 1 + (v % 2) * kWriters, v)) ++failures;
        t->Close();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (int r = 0; r < kReaders; ++r)
    threads.emplace_back([&, r] {
      try {
        auto t = OpenOnTid(file, "Reader" + std::to_string(r));
        for (int i = 0; writing || i < 20; ++i) {
          if (!read(*t, 1 + (i + r) % kNodes)) ++failures;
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
  auto t = OpenOnTid(file, "Check");
  for (int n = 1; n <= kNodes; ++n) {
    ASSERT_TRUE(t->FindKey(n));
    // Node n's last save: its writer's last version of the right parity.
    const std::int64_t last = (n - 1) / kWriters == kSaves % 2 ? kSaves : kSaves - 1;
    EXPECT_EQ(t->GetInt(field::ModifyUser), last) << n;
    EXPECT_EQ(t->GetBlob(field::Doc), TurnBody(n, last)) << n;
  }
  t->Close();
}

// Readers read a node's mark and its body in one turn and must see both from
// the same save (the writers store mark and body in one post, each save in one
// turn); without the turn a save of another session falls between the two
// reads.
TEST(EngineLibraryTable, TurnsOfManySessionsSeeEverySaveWhole) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "A.QLRY";
  CreateLibraryTable(file, "pw");
  WritersAndReadersOnOneLibrary(
      file,
      [](TLibraryTable& t, std::int64_t node, int v) {
        TTableTurn turn(t);
        if (!t.FindKey(node)) return false;
        t.Edit();
        t.SetInt(field::ModifyUser, v);
        t.SetBlob(field::Doc, TurnBody(node, v));
        t.Post();
        return true;
      },
      [](TLibraryTable& t, std::int64_t node) {
        TTableTurn turn(t);
        if (!t.FindKey(node)) return false;
        const std::int64_t version = t.GetInt(field::ModifyUser);
        return t.GetBlob(field::Doc) == TurnBody(node, version);
      });
}

// A save of a value prepared (enciphered) before its turn, as a body's save
// makes it; false when a save after the session's first was not prepared.
bool SavePreparedInTurn(TLibraryTable& t, std::int64_t node, int v) {
  const std::string body = TurnBody(node, v);
  auto prepared = t.PrepareBlob(field::Doc, body);
  // Every save after a session's first is prepared.
  bool ok = v == 1 || prepared != nullptr;
  TTableTurn turn(t);
  if (!t.FindKey(node)) return false;
  t.Edit();
  t.SetInt(field::ModifyUser, v);
  t.SetPreparedBlob(field::Doc, body, std::move(prepared));
  t.Post();
  // Now and then the log goes to the files, as a save's flush does.
  if (v % 7 == 0) t.FlushBuffers();
  return ok;
}

// A read of a node's mark and a copy of its body in one turn of the
// reader's own, made plain after it: whether the body is the mark's save's.
bool CopyInTurnIsTheMarksSave(TLibraryTable& t, std::int64_t node) {
  std::int64_t version = 0;
  std::unique_ptr<TLibraryTable::TBlobCopy> copy;
  {
    TTableTurn turn(t);
    if (!t.FindKey(node)) return false;
    version = t.GetInt(field::ModifyUser);
    copy = t.CopyBlob(field::Doc);
  }
  return copy->Plain() == TurnBody(node, version);
}

class CopiesAndPreparedValues : public ::testing::TestWithParam<bool> {};

// Values copied within a turn and made plain after it, while writers of other
// sessions replace them with values prepared (enciphered) before their turn:
// every copy makes the body of the save whose mark was read in the same turn,
// plain and enciphered tables alike, and every node ends with its last save
// (the coding runs with no turn held, beside other sessions' reads and saves).
TEST_P(CopiesAndPreparedValues, ReadersMakeTheBodyOfTheSaveReadInTheirTurn) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "Copies.QLRY";
  CreateLibraryTable(file, "pw", GetParam());
  WritersAndReadersOnOneLibrary(file, SavePreparedInTurn, CopyInTurnIsTheMarksSave);
}

// A read of a node's mark and a copy of its body in one turn, as a reader
// hands it to the thread that holds the engine (HandToTheTurn): that thread
// does it in a turn of the reader's table, taken without a wait, before it
// gives the engine back.
class THandedCopy final : public platform::TCountedLock::TDelegated {
 public:
  THandedCopy(TLibraryTable& t, std::int64_t node) : t_(t), node_(node) {}
  bool Run() noexcept override {
    try {
      if (!t_.TryBeginTurn()) return false;
      const struct TEnd {
        TLibraryTable& t;
        ~TEnd() { t.EndTurn(); }
      } end{t_};
      ranOn = std::this_thread::get_id();
      found = t_.FindKey(node_);
      if (found) {
        version = t_.GetInt(field::ModifyUser);
        copy = t_.CopyBlob(field::Doc);
      }
      return true;
    } catch (...) {
      return false;
    }
  }
  std::thread::id ranOn;
  bool found = false;
  std::int64_t version = 0;
  std::unique_ptr<TLibraryTable::TBlobCopy> copy;

 private:
  TLibraryTable& t_;
  std::int64_t node_;
};

// The same, with every read handed to whichever session holds the engine
// when it can be: the reads done on the writers' and other readers' threads
// make the body of the save whose mark they read, as their own reads do.
TEST_P(CopiesAndPreparedValues, ReadsHandedToTheHolderMakeTheBodyOfTheSaveReadInItsTurn) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "Handed.QLRY";
  CreateLibraryTable(file, "pw", GetParam());
  std::atomic<int> handed{0};
  WritersAndReadersOnOneLibrary(
      file, SavePreparedInTurn, [&](TLibraryTable& t, std::int64_t node) {
        THandedCopy work(t, node);
        if (!t.HandToTheTurn(work)) return CopyInTurnIsTheMarksSave(t, node);
        ++handed;
        return work.found && work.copy->Plain() == TurnBody(node, work.version);
      });
  // How many found the engine held depends on the machine: none is no fault.
  std::printf("reads handed to the holder: %d\n", handed.load());
}

INSTANTIATE_TEST_SUITE_P(Tables, CopiesAndPreparedValues, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Enciphered" : "Plain";
                         });

// A read handed while another session holds the engine in a turn (with a
// save in it) waits until that turn ends, and is then done on the holder's
// thread before anyone else gets the engine: it reads the save. With the
// engine free nothing is handed and the reader reads on its own thread.
TEST(EngineLibraryTable, AReadHandedToTheHolderIsDoneAsItsTurnEnds) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "Handed.QLRY";
  CreateLibraryTable(file, "pw");
  AppendTopNodes(file, {"before"});
  auto saver = OpenOnTid(file, "Saver");
  auto reader = OpenOnTid(file, "Reader");
  {
    THandedCopy work(*reader, 1);
    EXPECT_FALSE(reader->HandToTheTurn(work));
    EXPECT_EQ(work.ranOn, std::thread::id());
  }
  THandedCopy work(*reader, 1);
  std::atomic<int> result{-1};
  {
    TTableTurn turn(*saver);
    ASSERT_TRUE(saver->FindKey(1));
    saver->Edit();
    saver->SetInt(field::ModifyUser, 7);
    saver->SetBlob(field::Doc, "saved in the turn");
    saver->Post();
    std::thread hander([&] { result = reader->HandToTheTurn(work) ? 1 : 0; });
    while (FCSect().Queued() == 0) platform::Sleep(1);
    platform::Sleep(20);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(work.ranOn, std::thread::id());
    turn.End();
    hander.join();
  }
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(work.ranOn, std::this_thread::get_id());
  ASSERT_TRUE(work.found);
  EXPECT_EQ(work.version, 7);
  EXPECT_EQ(work.copy->Plain(), "saved in the turn");
  saver->Close();
  reader->Close();
}

// Claims of one node: a session claims it when its mark is free (0), as a
// save's mark check does, and gives it back later. Sessions that check and
// change within one turn under TChangeTurn (the change lock shared on the
// engine's tables) and sessions that do so in two turns under the exclusive
// change lock (as the tree commands change records) claim and free it side by
// side; no two may ever hold it at once. Sessions on threads, every claim
// checked against a holder kept outside the table.
TEST(EngineLibraryTable, ClaimsOfOneNodeInOneTurnOrUnderTheExclusiveLockNeverOverlap) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  const std::string file = dir / "Claims.QLRY";
  CreateLibraryTable(file, "pw");
  AppendTopNodes(file, {""});
  ASSERT_TRUE(OpenOnTid(file, "ClaimCheck")->TurnKeepsOthersOut());
  constexpr int kOneTurn = 4, kTwoTurns = 2, kRounds = 150;
  TChangeLock change;
  std::atomic<std::int64_t> holder{0};
  std::atomic<int> failures{0}, claims{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kOneTurn + kTwoTurns; ++k)
    threads.emplace_back([&, k] {
      const std::int64_t me = k + 1;
      const bool oneTurn = k < kOneTurn;
      try {
        auto t = OpenOnTid(file, "Claimer" + std::to_string(k));
        // Sets the node's mark to `to` when it is `from`; true when it did.
        const auto swapMark = [&](std::int64_t from, std::int64_t to) {
          if (oneTurn) {
            TChangeTurn hold(change, *t, TChangeTurn::TMode::Change);
            if (!t->FindKey(1) || t->GetInt(field::ModifyUser) != from) return false;
            t->Edit();
            t->SetInt(field::ModifyUser, to);
            t->Post();
            return true;
          }
          std::lock_guard<TChangeLock> lock(change);
          {
            TTableTurn turn(*t);
            if (!t->FindKey(1) || t->GetInt(field::ModifyUser) != from) return false;
          }
          std::this_thread::yield();
          TTableTurn turn(*t);
          if (!t->FindKey(1)) return false;
          t->Edit();
          t->SetInt(field::ModifyUser, to);
          t->Post();
          return true;
        };
        for (int i = 0; i < kRounds; ++i) {
          if (!swapMark(0, me)) continue;
          ++claims;
          if (holder.exchange(me) != 0) ++failures;
          std::this_thread::yield();
          holder.store(0);
          if (!swapMark(me, 0)) ++failures;
        }
        t->Close();
      } catch (const std::exception&) {
        ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(claims.load(), 0);
}

// A table whose turn is an engine lock shared by every table (as FCSect), or,
// where it keeps nobody out, only counts; its "records" are two numbers that
// every change sets alike.
class TurnTable final : public TLibraryTable {
 public:
  TurnTable(TEngineLock* engine, int& a, int& b) : engine_(engine), a_(a), b_(b) {}
  void BeginTurn() override {
    if (engine_) engine_->Enter(this);
    ++turns_;
  }
  void EndTurn() override {
    --turns_;
    if (engine_) engine_->Leave(this);
  }
  bool TurnKeepsOthersOut() const override { return engine_ != nullptr; }
  bool InTurn() const { return turns_ > 0; }
  // Under the change lock, or in a turn that keeps the others out.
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
  TEngineLock* engine_;
  int& a_;
  int& b_;
  int turns_ = 0;
};

// Whether the tables' turns keep one another out (the engine's) or not.
class ChangeTurn : public ::testing::TestWithParam<bool> {};

// The change lock with the table's turn: changes made in several turns under
// the exclusive change lock (as the tree commands make them) are never seen
// half done by a reader, nor by one that makes its hold one for a change;
// changes in one turn under TChangeTurn neither, and every change counted by
// a check and a change in one hold is kept (none lost to another made at the
// same time). Sessions on threads, every read checked; a wrong lock order
// would hang here.
TEST_P(ChangeTurn, ReadersNeverSeeAChangeHalfDoneAndNoChangeIsLost) {
  TEngineLock engine;
  int a = 0, b = 0;
  TChangeLock change;
  constexpr int kThreads = 8, kRounds = 3000;
  std::atomic<int> failures{0}, counted{0}, twoTurns{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k)
    threads.emplace_back([&, k] {
      TurnTable t(GetParam() ? &engine : nullptr, a, b);
      for (int i = 0; i < kRounds; ++i) {
        switch ((i + k) % 4) {
          case 0: {  // a change in two turns under the exclusive change lock
            std::lock_guard<TChangeLock> lock(change);
            {
              TTableTurn turn(t);
              t.SetA(t.Read().first + 1000);
            }
            std::this_thread::yield();
            TTableTurn turn(t);
            t.SetB(t.Read().second + 1000);
            ++twoTurns;
            break;
          }
          case 1: {  // a change in one turn that counts on what it read
            TChangeTurn hold(change, t, TChangeTurn::TMode::Change);
            if (!t.InTurn() || !hold.MayChange()) ++failures;
            const auto [x, y] = t.Read();
            if (x != y) ++failures;
            std::this_thread::yield();
            t.SetA(x + 1);
            t.SetB(y + 1);
            ++counted;
            break;
          }
          case 2: {  // a reader that makes its hold one for a change
            TChangeTurn hold(change, t, TChangeTurn::TMode::Read);
            if (!t.InTurn()) ++failures;
            auto [x, y] = t.Read();
            if (x != y) ++failures;
            hold.MakeChange();
            if (!t.InTurn() || !hold.MayChange()) ++failures;
            std::tie(x, y) = t.Read();
            if (x != y) ++failures;
            hold.EndTurn();
            if (t.InTurn()) ++failures;
            break;
          }
          default: {  // a reader
            TChangeTurn hold(change, t, TChangeTurn::TMode::Read);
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
  EXPECT_EQ(a, counted.load() + 1000 * twoTurns.load());
  EXPECT_EQ(b, a);
}

INSTANTIATE_TEST_SUITE_P(Turns, ChangeTurn, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? std::string("KeepOthersOut") : std::string("KeepNobodyOut");
                         });

}  // namespace
}  // namespace server
