/*
 * Tests for the engine's global registry: the counted start-up and shut-down that set and clear
 * the default Session, Sessions and PFSManager, and how database managers outlive or follow their
 * databases and sessions. Helper routines are checked on their own first. The container tests
 * create a table with vzWithTableManager, connect a dataset with vzConnectDataset, append,
 * disconnect, then start the engine again with TVizuEngineScope to read the data back. Each engine
 * scope must end with no managers left and the engine lock free.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/SessionsTestSupport.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/Paths.h"

namespace dbengine {
namespace {

using testing::EngineLockFreeForOthers;
using testing::TTestDataset;

// A name counts as a directory when it is empty, carries a drive colon, or has a slash of either
// kind. The double-byte cases show that a 0x5C or 0x3A byte does not count when it is the trail
// byte of a character.
TEST(EngineRegistryTest, IsDirectoryName) {
  const struct {
    const char* Name;
    bool Path;
  } cases[] = {
      {"", true},
      {"C:", true},
      {"data\\lib", true},
      {"data/lib", true},
      {"/srv/qlry", true},
      {"Library", false},
      {"lib.QLRY", false},
      {"\xB5\x5C", false},       // 0x5C only as the second byte of a character
      {"\xB5\x5C\xC4\x3A", false},  // and 0x3A likewise
      {"\xB5\x5C:", true},
      {"abc\xB5", false},  // a lead byte at the end
  };
  for (const auto& c : cases) EXPECT_EQ(IsDirectoryName(c.Name), c.Path) << c.Name;
}

TEST(EngineRegistryTest, FindIndexByFields) {
  TIndexDefs defs(3);
  defs[0].Fields = "ID";
  defs[1].Fields = "NAME;ID";
  defs[1].DescFields = "ID";
  defs[2].Fields = "NAME;ID";
  // Field lists match without letter case. The second argument picks between defs[1] and defs[2],
  // which share their fields: id chooses 1, empty chooses 2, and NAME fits neither. A fourth list
  // naming ID rules out defs[0], giving -1.
  EXPECT_EQ(vzFindIndexByFields(defs, "name;id", "id", ""), 1);
  EXPECT_EQ(vzFindIndexByFields(defs, "name;id", "", ""), 2);
  EXPECT_EQ(vzFindIndexByFields(defs, "name;id", "NAME", ""), -1);
  EXPECT_EQ(vzFindIndexByFields(defs, "id", "", "ID"), -1);
}

TEST(EngineRegistryTest, ListOfBlocks) {
  TvzList list;
  // AddBlock hands back the new block zero-filled, bytes 0 to 42 for size 43. A zero-size block
  // still counts as an item, and index 2 lies past both.
  auto* row = static_cast<uint8_t*>(list.AddBlock(43));
  row[0] = 14;
  list.AddBlock(0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(static_cast<uint8_t*>(list.Items(0))[0], 14);
  EXPECT_EQ(static_cast<uint8_t*>(list.Items(0))[42], 0);
  EXPECT_THROW(list.Items(2), platform::Exception);
  list.Clear();  // the sanitizer build sees a leak or a double free here
  EXPECT_EQ(list.Count(), 0);
  list.AddBlock(8);
}

TEST(EngineRegistryTest, StartUpAndShutDownAreCounted) {
  EXPECT_FALSE(vzEngineStarted());
  EXPECT_EQ(Session, nullptr);
  // Start-up and shut-down nest by count. This early shut-down must change nothing, or the first
  // of the two later shut-downs would stop the engine. The second start-up reuses the default
  // Session, and only the last matching shut-down clears Session, Sessions and PFSManager.
  vzEngineShutdown();  // nothing to do
  vzEngineStartup();
  TVizuSession* first = Session;
  vzEngineStartup();
  EXPECT_EQ(Session, first);
  EXPECT_EQ(Sessions.GetCount(), 1);
  vzEngineShutdown();
  EXPECT_TRUE(vzEngineStarted());
  EXPECT_EQ(Session, first);
  vzEngineShutdown();
  EXPECT_FALSE(vzEngineStarted());
  EXPECT_EQ(Session, nullptr);
  EXPECT_EQ(Sessions.GetCount(), 0);
  EXPECT_EQ(PFSManager, nullptr);
}

TEST(EngineRegistryTest, ShutDownFreesSessionsDatabasesAndContainers) {
  platform::testing::TempDir dir;
  const std::string path = dir / "lib.QLRY";
  {
    TVizuEngineScope engine;
    TVizuSession* user = Sessions.OpenSession("user");
    TVizuDatabase* db = user->DoOpenDatabase("", path, nullptr);
    vzWithTableManager(*db->Handle(), "Books", [](TVizuDataManager& m) {
      m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
    });
    TTestDataset reader;
    TVizuDataManager* table = nullptr;
    ASSERT_EQ(vzConnectDataset(*db->Handle(), "Books", reader, table), 0);
    for (int32_t id = 1; id <= 3; ++id)
      testing::AppendRecord(*table, testing::MakeRecord(*table, id, uint8_t(id)));
    vzDisconnectDataset(*table, reader);
    // The session stays locked and active, the database open: shut-down
    // takes them all down and closes the container.
    user->LockSession();
    user->LockSession();
    Session->Open();
    EXPECT_EQ(vzDatabaseManagerCount(), 1);
  }
  // Leaving the scope shut the engine down, so no manager of either kind remains and the engine
  // lock is free.
  EXPECT_TRUE(EngineLockFreeForOthers());
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_EQ(vzDataManagerCount(), 0);

  // The data is there after a new start.
  TVizuEngineScope engine;
  TVizuDatabase* db = Session->DoOpenDatabase("", path, nullptr);
  TTestDataset reader;
  TVizuDataManager* table = nullptr;
  ASSERT_EQ(vzConnectDataset(*db->Handle(), "Books", reader, table), 0);
  EXPECT_EQ(table->Header().RecordCount, 3);
  for (int32_t r = 0; r < 3; ++r) {
    std::vector<uint8_t> made = testing::MakeRecord(*table, r + 1, uint8_t(r + 1));
    // The made record is padded to DataSize + 4, the length RecordData returns, with any added
    // bytes zero, so whole records compare.
    made.resize(static_cast<size_t>(table->Geometry().DataSize + 4));
    EXPECT_EQ(testing::RecordData(*table, r), made) << r;
  }
  vzDisconnectDataset(*table, reader);
}

TEST(EngineRegistryTest, AnOpenTableKeepsItsDatabaseOpen) {
  platform::testing::TempDir dir;
  const std::string path = dir / "keep.QLRY";
  {
    TVizuEngineScope engine;
    TVizuDatabase* db = Session->DoOpenDatabase("", path, nullptr);
    TVizuDatabaseManager* manager = db->Handle();
    vzWithTableManager(*manager, "Books", [](TVizuDataManager& m) {
      m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
    });
    TTestDataset writer;
    TVizuDataManager* table = nullptr;
    ASSERT_EQ(vzConnectDataset(*manager, "Books", writer, table), 0);
    // The writer stays connected while the database closes and connections drop. The database
    // count is 0, but the manager keeps its container.
    Session->CloseDatabase(db);
    Session->DropConnections();
    // The table still has its files in the container: the manager stays.
    EXPECT_EQ(Session->GetDatabaseCount(), 0);
    EXPECT_EQ(vzDatabaseManagerCount(), 1);
    EXPECT_NE(PFSManager->FindPFS(path, fsmVSFS), nullptr);
    // This record is written after the database closed; the record count of 1 after restart shows
    // it reached the file.
    testing::AppendRecord(*table, testing::MakeRecord(*table, 7, 7));
    vzDisconnectDataset(*table, writer);
    // A new database of that file finds the same manager.
    TVizuDatabase* again = Session->DoOpenDatabase("", path, nullptr);
    EXPECT_EQ(again->Handle(), manager);
  }
  TVizuEngineScope engine;
  TVizuDatabase* db = Session->DoOpenDatabase("", path, nullptr);
  TTestDataset reader;
  TVizuDataManager* table = nullptr;
  ASSERT_EQ(vzConnectDataset(*db->Handle(), "Books", reader, table), 0);
  EXPECT_EQ(table->Header().RecordCount, 1);
  vzDisconnectDataset(*table, reader);
}

TEST(EngineRegistryTest, TheManagerLookUpStartsTheSessionOutsideItsSection) {
  TVizuEngineScope engine;
  platform::testing::TempDir dir;
  TVizuSession s;
  s.SetSessionName("late");
  // The database names a folder, not a file, and its session s has not been started.
  auto* db = new TVizuDatabase(&s);
  db->SetDatabaseName("folder");
  db->SetDirectory(dir.path());
  // Starting the session takes FCSect; under the registry's section that
  // would break the lock order (the sections refuse it).
  TVizuDatabaseManager* manager = vzGetDatabaseManager(db);
  EXPECT_TRUE(s.Active());
  EXPECT_EQ(manager->SessionManager(), s.GetHandle());
  EXPECT_EQ(vzGetDatabaseManager(db), manager);  // found by its folder now
  // After CheckToDestroy the count is 0 and no registry section is left held.
  manager->CheckToDestroy();
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST(EngineRegistryTest, DatabasesOfOtherOwnersMoveToTheDefaultSession) {
  TVizuEngineScope engine;
  TComponent form;
  // The database belongs to form, not to s, so deleting s leaves db alive. It moves to the default
  // Session with an empty session name and is found there by its name in any letter case.
  auto* s = new TVizuSession();
  s->SetSessionName("mine");
  auto* db = new TVizuDatabase(&form);
  db->SetSessionName("mine");
  EXPECT_EQ(db->Session(), s);
  db->SetDatabaseName("Named");
  delete s;
  EXPECT_EQ(db->Session(), Session);
  EXPECT_EQ(db->SessionName(), "");
  EXPECT_EQ(Session->FindDatabase("named"), db);
}

}  // namespace
}  // namespace dbengine
