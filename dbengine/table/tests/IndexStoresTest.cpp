// Indexes of a table kept in the real stores (a folder, a single-file
// container): the index file is replaced through each store's own delete
// and rename, with the files it needs closed first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/tests/IndexTestSupport.h"
#include "dbengine/table/tests/TableTestSupport.h"
#include "platform/tests/TestSupport.h"

namespace dbengine {
namespace {

using testing::TRecordImage;
using testing::TTestDataset;

// Pairs a store's name with a factory that makes a fresh store over the test's temporary folder;
// the flag tells the factory whether this is the round that must create the store rather than open
// it.
struct TStoreCase {
  const char* Name;
  std::function<std::unique_ptr<TAbstractPlainFileSystem>(const std::string& folder, bool create)>
      Make;
};

// The folder store ignores the create flag and works on the folder itself; the container store
// keeps everything in one file, lib.qlry, inside the folder and passes the flag on as its last
// argument.
const TStoreCase kStores[] = {
    {"folder", [](const std::string& folder,
                  bool) { return std::make_unique<TDiskPlainFileSystem>(folder + "/"); }},
    {"container",
     [](const std::string& folder, bool create) {
       return std::make_unique<TVSFSPlainFileSystem>(folder + "/lib.qlry", "", fsmVSFS, dfmNormal,
                                                     false, false, create);
     }},
};

// Each round opens a new store over the same folder, so the table and index files written in one
// round are what the next round finds.
TEST(IndexStoresTest, IndexesLiveThroughReopeningsInEachStore) {
  for (const TStoreCase& c : kStores) {
    SCOPED_TRACE(c.Name);
    platform::testing::TempDir dir;
    TTestDataset ds;
    const int32_t n = 300;
    for (int round = 0; round < 3; ++round) {
      // Only round 0 creates the container file, and only round 0 creates the table; the later
      // rounds open what the earlier ones left.
      auto fs = c.Make(dir.path(), round == 0);
      TPlainTableStore tables(*fs);
      if (round == 0)
        vzWithTableManager(tables, "Books", [](TVizuDataManager& m) {
          m.CreateTable({{"ID", ftAutoInc, 0, false}, {"Title", ftString, 12, false}},
                        {{"ByTitle", "Title", ixDescending, "", ""}}, false, 1000);
        });
      TVizuDataManager* m = nullptr;
      ASSERT_EQ(vzConnectDataset(tables, "Books", ds, m), 0);
      EXPECT_EQ(m->IndexCount(), 2);
      // Every round adds n records and keeps them all, so a table opened in round r already holds
      // r * 300 records.
      EXPECT_EQ(m->Header().RecordCount, round * n);
      for (int32_t r = 0; r < n; ++r) {
        // Ids continue across the rounds, and multiplying by 7919 modulo 1000 scatters the titles,
        // so inserts land all over the descending order instead of only at one end.
        const int32_t id = round * n + r + 1;
        m->vzAddRecord(
            TRecordImage(*m).Id(id).Text("Title", "t" + std::to_string(id * 7919 % 1000)).Data(),
            1);
      }
      // Dropping ByTitle and adding it again rebuilds its index over every record, which replaces
      // the index file while the table is open.
      m->DeleteIndex("ByTitle", false);
      m->AddIndex("ByTitle", "Title", ixDescending, "", "", false);
      for (int32_t i = 0; i < m->IndexCount(); ++i) EXPECT_EQ(m->CheckIndex(i), -1);
      vzDisconnectDataset(*m, ds);
      // After the disconnect no Books.idn is left behind, and Books.idx exists, in both stores.
      EXPECT_FALSE(fs->FileExists("Books.idn"));
      EXPECT_TRUE(fs->FileExists("Books.idx"));
    }
  }
}

}  // namespace
}  // namespace dbengine
