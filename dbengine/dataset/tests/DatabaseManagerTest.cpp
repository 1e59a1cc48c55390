#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/tests/SessionsTestSupport.h"
#include "dbengine/storage/files/PFSManager.h"
#include "dbengine/table/tests/TableTestSupport.h"

namespace dbengine {
namespace {

using testing::TEngineDataSet;

// Makes the container with one table "Books" (one integer field).
void MakeLibrary(const std::string& path) {
  TVizuDatabase maker;
  maker.SetDatabaseName("maker");
  maker.SetDatabaseFileName(path);
  maker.Open();
  vzWithTableManager(*maker.Handle(), "Books", [](TVizuDataManager& m) {
    m.CreateTable({{"N", ftInteger, 0, false}}, {}, false, 1000);
  });
}

TVizuSession* NewSession(const std::string& name) {
  auto* s = new TVizuSession();
  s->SetSessionName(name);
  s->SetKeepConnections(true);
  s->SetActive(true);
  return s;
}

class DatabaseManagerTest : public testing::EngineTest {
 protected:
  void SetUp() override {
    path = dir / "lib.QLRY";
    MakeLibrary(path);
  }
  bool ContainerOpen() { return PFSManager->FindPFS(path, fsmVSFS) != nullptr; }
  std::string path;
};

TEST_F(DatabaseManagerTest, DatasetsOfTwoSessionsShareTheManagerAndTheTable) {
  TVizuSession* a = NewSession("a");
  TVizuSession* b = NewSession("b");
  TEngineDataSet da(nullptr, "a", path, "Books");
  TEngineDataSet db(nullptr, "b", path, "books");
  da.Open();
  db.Open();
  EXPECT_EQ(da.Database->Handle(), db.Database->Handle());
  EXPECT_NE(da.Database, db.Database);
  EXPECT_EQ(da.Table, db.Table);
  EXPECT_EQ(da.Database->Handle()->DatasetCount(), 2);

  // The server's end of a's library: close, stop, one extra unlock, drop, free.
  da.Close();
  a->Close();
  a->UnlockSession();
  a->DropConnections();
  delete a;
  EXPECT_TRUE(ContainerOpen());
  EXPECT_EQ(vzDatabaseManagerCount(), 1);
  EXPECT_TRUE(db.Active());

  db.Close();
  EXPECT_EQ(vzDatabaseManagerCount(), 1);  // b keeps its connection
  b->DropConnections();
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_FALSE(ContainerOpen());
  delete b;
}

TEST_F(DatabaseManagerTest, ClosingADatabaseClosesItsDatasets) {
  TVizuSession* s = NewSession("s");
  TEngineDataSet ds(nullptr, "s", path, "Books");
  ds.Open();
  TVizuDatabase* database = ds.Database;
  database->Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(vzDataManagerCount(), 0);
  EXPECT_EQ(vzDatabaseManagerCount(), 0);
  EXPECT_FALSE(ContainerOpen());
  // Stopping the session closes the datasets of its temporary databases too.
  ds.Open();
  s->Close();
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(s->GetDatabaseCount(), 0);
  EXPECT_FALSE(ContainerOpen());
  delete s;
}

TEST_F(DatabaseManagerTest, ReadOnlyReachesTheDatasets) {
  // A read-only first dataset makes the manager read-only for those after it.
  TVizuSession* s = NewSession("s");
  TEngineDataSet first(nullptr, "s", path, "Books");
  first.FReadOnly = true;
  first.Open();
  EXPECT_TRUE(first.Database->Handle()->ReadOnly());
  TEngineDataSet second(nullptr, "s", path, "Books");
  second.Open();
  EXPECT_TRUE(second.ReadOnly());
  first.Close();
  second.Close();
  s->DropConnections();

  // A container nobody may write: databases and datasets read-only.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  TEngineDataSet locked(nullptr, "s", path, "Books");
  locked.Open();
  EXPECT_TRUE(locked.Database->ReadOnly());
  EXPECT_TRUE(locked.ReadOnly());
  locked.Close();
  delete s;
}

TEST(DatabaseManagerShutDownTest, OpenTablesAreWrittenBeforeTheirContainersClose) {
  platform::testing::TempDir dir;
  const std::string path = dir / "lib.QLRY";
  std::unique_ptr<TEngineDataSet> left;
  {
    TVizuEngineScope engine;
    MakeLibrary(path);
    NewSession("user");
    left = std::make_unique<TEngineDataSet>(nullptr, "user", path, "Books");
    left->Open();
    for (int32_t id = 1; id <= 3; ++id)
      testing::AppendRecord(*left->Table, testing::MakeRecord(*left->Table, id, uint8_t(id)));
    // Shut-down with the session active, its dataset open and the changes
    // only in the write-behind log.
  }
  EXPECT_FALSE(left->Active());
  EXPECT_EQ(vzDataManagerCount(), 0);
  left.reset();

  TVizuEngineScope engine;
  TEngineDataSet reader(nullptr, "", path, "Books");
  reader.Open();
  ASSERT_NE(reader.Table, nullptr);
  EXPECT_EQ(reader.Table->Header().RecordCount, 3);
  reader.Close();
}

}  // namespace
}  // namespace dbengine
