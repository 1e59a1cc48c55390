// The document table over the engine's table dataset: what the library
// commands do with it, on a real library-like table in a container file.
#include <gtest/gtest.h>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuZidiz.h"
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

}  // namespace
}  // namespace server
