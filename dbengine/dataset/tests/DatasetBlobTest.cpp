// BLOB fields of the table dataset: streams, their modes and sizes, and the
// way values reach the BLOB files at post.

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/table/BLOBStorage.h"

namespace dbengine::testing {
namespace {

using BlobTest = DatasetCoreTest;

std::string Pattern(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + size_t(seed) * 7) % 251);
  return s;
}

TEST_F(BlobTest, ValuesAroundBlockBoundariesRoundTrip) {
  auto session = MakeSession("S1");
  CreateDocTable("S1", file_);
  const std::vector<size_t> sizes = {1, 2, 511, 512, 513, 1023, 1024, 1025, 2560, 70001};
  std::vector<int32_t> ids;
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    for (size_t i = 0; i < sizes.size(); ++i) {
      table->Append();
      table->FieldByName("Title")->SetAsString("b" + std::to_string(i));
      WriteBlob(*table, "Doc", Pattern(sizes[i], int(i)));
      WriteBlob(*table, "Adjunct", Pattern(sizes[sizes.size() - 1 - i], int(i) + 50));
      table->Post();
      ids.push_back(static_cast<int32_t>(table->GetLastAutoIncValue()));
    }
    table->FlushBuffers();
  }
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  for (size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_TRUE(table->FindKey({TVariant(ids[i])}));
    EXPECT_TRUE(ReadBlob(*table, "Doc") == Pattern(sizes[i], int(i))) << sizes[i];
    EXPECT_TRUE(ReadBlob(*table, "Adjunct") == Pattern(sizes[sizes.size() - 1 - i], int(i) + 50));
    // Piecewise reads across block boundaries through one stream.
    TVizuBlobStream stream(table->FieldByName("Doc"), bmRead);
    const std::string expected = Pattern(sizes[i], int(i));
    EXPECT_EQ(stream.Size(), int64_t(expected.size()));
    std::string got;
    char chunk[509];
    stream.Seek(0, platform::soBeginning);
    for (int64_t n; (n = stream.Read(chunk, sizeof chunk)) > 0;) got.append(chunk, size_t(n));
    EXPECT_TRUE(got == expected) << sizes[i];
    if (expected.size() > 600) {
      stream.Seek(511, platform::soBeginning);
      char two[2];
      ASSERT_EQ(stream.Read(two, 2), 2);
      EXPECT_EQ(std::string(two, 2), expected.substr(511, 2));
    }
  }
}

TEST_F(BlobTest, StreamModesAndStates) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  table->Append();
  WriteBlob(*table, "Doc", "stored");
  table->Post();

  // Write mode on a stored value starts empty; reading afterwards in the
  // same edit gives only what was written; a second stream shares the slot.
  table->Edit();
  {
    TVizuBlobStream w(table->FieldByName("Doc"), bmWrite);
    EXPECT_EQ(w.Size(), 0);
    w.WriteBuffer("new", 3);
  }
  {
    TVizuBlobStream rw(table->FieldByName("Doc"), bmReadWrite);
    EXPECT_EQ(rw.Size(), 3);
  }
  EXPECT_EQ(ReadBlob(*table, "Doc"), "new");
  // Cancel keeps the stored value.
  table->Cancel();
  EXPECT_EQ(ReadBlob(*table, "Doc"), "stored");

  // A read-mode stream refuses writing.
  {
    TVizuBlobStream r(table->FieldByName("Doc"), bmRead);
    EXPECT_THROW(r.Write("x", 1), platform::Exception);
  }
  // An empty value posted stores null.
  table->Edit();
  WriteBlob(*table, "Doc", "");
  table->Post();
  EXPECT_TRUE(table->FieldByName("Doc")->IsNull());
  EXPECT_EQ(ReadBlob(*table, "Doc"), "");
}

TEST_F(BlobTest, ReadOnlyDatasetReadsButRefusesWriting) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  {
    auto table = MakeDocDataset("S1", file_);
    table->Open();
    table->Append();
    WriteBlob(*table, "Doc", "body");
    table->Post();
  }
  auto table = MakeDocDataset("S1", file_);
  table->SetReadOnly(true);
  table->Open();
  EXPECT_FALSE(table->CanModify());
  EXPECT_EQ(ReadBlob(*table, "Doc"), "body");
  try {
    TVizuBlobStream s(table->FieldByName("Doc"), bmReadWrite);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TVizuBlobStream.Create - Dataset is read only!");
  }
  try {
    table->CreateBlobStream(table->FieldByName("Doc"), bmWrite);
    ADD_FAILURE();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Error in TVizuDataset.CreateBlobStream - Dataset is read only!");
  }
}

// A post of a record whose BLOB was only read leaves the stored value where
// it is: no new blocks, the same runs.
TEST_F(BlobTest, PostingAfterOnlyReadingDoesNotRewriteTheValue) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  table->Append();
  WriteBlob(*table, "Doc", Pattern(4000, 1));
  table->Post();
  table->FlushBuffers();
  TvzBLOBStorage& blobs = *table->DataManager()->BLOBStorage();
  const auto runs = blobs.Runs(5, 0);
  const int32_t next = blobs.NextFreeBlock();
  for (const TBlobStreamMode mode : {bmRead, bmReadWrite}) {
    table->Edit();
    {
      TVizuBlobStream s(table->FieldByName("Doc"), mode);
      std::string all(size_t(s.Size()), '\0');
      s.ReadBuffer(all.data(), s.Size());
    }
    table->FieldByName("ModifyUser")->SetAsInteger(3);
    table->Post();
    EXPECT_EQ(blobs.NextFreeBlock(), next);
    EXPECT_EQ(blobs.Runs(5, 0).size(), runs.size());
    EXPECT_TRUE(ReadBlob(*table, "Doc") == Pattern(4000, 1));
  }
}

// A post that fails while it writes the new record's BLOB values leaves the
// BLOB map with one entry per record, so a later delete keeps every record
// with its own values.
TEST_F(BlobTest, FailedInsertKeepsTheBlobMapAlignedWithTheRecords) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  for (int i = 0; i < 3; ++i) {
    table->Append();
    table->FieldByName("Title")->SetAsString("r" + std::to_string(i));
    WriteBlob(*table, "Doc", "doc" + std::to_string(i));
    table->Post();
  }
  TVizuDataManager& m = *table->DataManager();
  m.BLOBStorage()->SetCompressionLevel(static_cast<TCompressionLevel>(77));
  table->Append();
  table->FieldByName("Title")->SetAsString("r3");
  WriteBlob(*table, "Doc", "doc3");
  EXPECT_THROW(table->Post(), platform::Exception);
  EXPECT_EQ(m.BLOBStorage()->RecordCount(), m.Header().RecordCount);
  EXPECT_EQ(table->State(), dsInsert);
  m.BLOBStorage()->SetCompressionLevel(clNone);
  table->Post();
  EXPECT_EQ(m.BLOBStorage()->RecordCount(), m.Header().RecordCount);

  // Delete the first record: the last one moves into its number.
  table->First();
  table->Delete();
  table->First();
  while (!table->Eof()) {
    const std::string title = table->FieldByName("Title")->AsString();
    EXPECT_EQ(ReadBlob(*table, "Doc"), "doc" + title.substr(1)) << title;
    table->Next();
  }
}

// An insert that was cancelled leaves no pending state behind: the next
// edit's BLOB goes to the edited record.
TEST_F(BlobTest, EditAfterCancelledInsertStoresTheBlobWithTheEditedRecord) {
  auto session = MakeSession("S1");
  CreatePlainDocTable("S1", file_);
  auto table = MakeDocDataset("S1", file_);
  table->Open();
  const int32_t a = AppendDoc(*table, 1, "a", 1);
  const int32_t b = AppendDoc(*table, 1, "b", 2);
  table->Insert();
  WriteBlob(*table, "Doc", "never");
  table->Cancel();
  ASSERT_TRUE(table->FindKey({TVariant(a)}));
  table->Edit();
  WriteBlob(*table, "Doc", "for a");
  table->Post();
  ASSERT_TRUE(table->FindKey({TVariant(b)}));
  EXPECT_TRUE(table->FieldByName("Doc")->IsNull());
  ASSERT_TRUE(table->FindKey({TVariant(a)}));
  EXPECT_EQ(ReadBlob(*table, "Doc"), "for a");
}

}  // namespace
}  // namespace dbengine::testing
