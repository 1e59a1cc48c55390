// Reading BLOB values record after record, as the library server does: each
// read gives exactly the value of the record shown, whatever size the value
// read before had (the slot's stream is reused), and a second stream on the
// same value leaves the first one readable.

#include <algorithm>
#include <functional>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"

namespace dbengine::testing {
namespace {

using BlobReadTest = DatasetCoreTest;

std::string Bytes(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + size_t(seed) * 11) % 253);
  return s;
}

// Sizes chosen so that a value follows a larger one, an empty one and one
// too large for the stream to be kept.
const std::vector<size_t> kSizes = {3000, 10, 0, 300000, 1, 0, 5000, 262144, 700};

std::vector<int32_t> StoreValues(TVizuDataset& table) {
  std::vector<int32_t> ids;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    table.Append();
    table.FieldByName("Title")->SetAsString("v" + std::to_string(i));
    if (kSizes[i] > 0) WriteBlob(table, "Doc", Bytes(kSizes[i], int(i)));
    table.Post();
    ids.push_back(table.FieldByName("TID")->AsInteger());
  }
  return ids;
}

TEST_F(BlobReadTest, EachReadGivesTheShownRecordsValue) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const std::vector<int32_t> ids = StoreValues(*table);
  struct TWalk {
    const char* Name;
    std::function<void(size_t)> Go;
  } walks[] = {
      {"RecNo", [&](size_t i) { table->SetRecNo(int(i) + 1); }},
      {"FindKey", [&](size_t i) { ASSERT_TRUE(table->FindKey({TVariant(ids[i])})); }},
      {"Next", [&](size_t i) { i == 0 ? table->First() : table->Next(); }},
  };
  for (const TWalk& walk : walks) {
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t k = 0; k < kSizes.size(); ++k) {
        // The second pass goes backwards (except for Next).
        const size_t i = pass == 1 && std::string(walk.Name) != "Next" ? kSizes.size() - 1 - k : k;
        SCOPED_TRACE(std::string(walk.Name) + " record " + std::to_string(i));
        walk.Go(i);
        ASSERT_EQ(table->FieldByName("TID")->AsInteger(), ids[i]);
        EXPECT_EQ(table->FieldByName("Doc")->IsNull(), kSizes[i] == 0);
        EXPECT_TRUE(ReadBlob(*table, "Doc") == Bytes(kSizes[i], int(i)));
      }
    }
  }
}

TEST_F(BlobReadTest, ASecondStreamOnTheSameValueLeavesTheFirstReadable) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const std::vector<int32_t> ids = StoreValues(*table);
  ASSERT_TRUE(table->FindKey({TVariant(ids[0])}));
  const std::string expected = Bytes(kSizes[0], 0);
  TVizuBlobStream first(table->FieldByName("Doc"), bmRead);
  std::string head(100, '\0');
  ASSERT_EQ(first.Read(head.data(), 100), 100);
  {
    TVizuBlobStream second(table->FieldByName("Doc"), bmRead);
    EXPECT_EQ(second.Size(), int64_t(expected.size()));
  }
  // Both streams share the value and its position: the first reads it again
  // from where the second left the position.
  EXPECT_EQ(first.Size(), int64_t(expected.size()));
  first.Seek(0, platform::soBeginning);
  std::string all(expected.size(), '\0');
  ASSERT_EQ(first.Read(all.data(), int64_t(all.size())), int64_t(all.size()));
  EXPECT_TRUE(all == expected);
  EXPECT_EQ(head, expected.substr(0, 100));
}

// The shown record's number and value after changes between its fetch and
// the reads: another session's (a delete that moves the table's last record
// into the freed number, an append, a key edit of the shown record) and one
// by a second dataset of the same session. Each read names the record shown
// and its value, never whatever now holds its old place.
TEST_F(BlobReadTest, ReadsFollowTheShownRecordThroughChangesMadeAfterItsFetch) {
  auto s1 = MakeSession("S1");
  auto s2 = MakeSession("S2");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const std::vector<int32_t> ids = StoreValues(*table);
  auto mate = MakeDocDataset("S1", file_);
  auto other = MakeDocDataset("S2", file_);
  mate->Open();
  other->Open();
  const size_t shown = 4;  // a value of its own size, not the last record
  // Deletes the record at a place of the view (never the shown one): the
  // table moves its last record into the freed number.
  auto deleteAt = [&](TVizuDataset& ds, int place) {
    ds.First();
    for (int i = 0; i < place; ++i) ds.Next();
    if (ds.FieldByName("TID")->AsInteger() == ids[shown]) ds.Next();
    ds.Delete();
  };
  auto editTitle = [](TVizuDataset& ds, int32_t id, const std::string& title) {
    ASSERT_TRUE(ds.FindKey({TVariant(id)}));
    ds.Edit();
    ds.FieldByName("Title")->SetAsString(title);
    ds.Post();
  };
  struct TChange {
    const char* Name;
    std::function<void()> Make;
  } changes[] = {
      {"nothing", [] {}},
      {"another session deletes the first record", [&] { deleteAt(*other, 0); }},
      {"another session appends", [&] { AppendDoc(*other, 1, "new", 9); }},
      {"another session edits the shown record", [&] { editTitle(*other, ids[shown], "zz"); }},
      {"a dataset of the same session deletes a record", [&] { deleteAt(*mate, 1); }},
      {"a dataset of the same session edits another record",
       [&] { editTitle(*mate, ids.back(), "mate"); }},
  };
  for (const bool editing : {false, true}) {
    for (const TChange& change : changes) {
      SCOPED_TRACE(std::string(change.Name) + (editing ? ", while editing" : ""));
      ASSERT_TRUE(table->FindKey({TVariant(ids[shown])}));
      if (editing) table->Edit();
      change.Make();
      // Straight after the change: the value, twice, then the record's number.
      EXPECT_TRUE(ReadBlob(*table, "Doc") == Bytes(kSizes[shown], int(shown)));
      EXPECT_TRUE(ReadBlob(*table, "Doc") == Bytes(kSizes[shown], int(shown)));
      const int recNo = table->RecNo();
      EXPECT_EQ(table->FieldByName("TID")->AsInteger(), ids[shown]);
      if (editing) table->Cancel();
      // The number the record has in the view now, by a walk over it.
      const std::vector<int32_t> view = IdsOf(*table);
      const auto at = std::find(view.begin(), view.end(), ids[shown]);
      ASSERT_NE(at, view.end());
      EXPECT_EQ(recNo, int(at - view.begin()) + 1);
    }
  }
}

}  // namespace
}  // namespace dbengine::testing
