#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/BufferLog.h"
#include "dbengine/table/tests/BLOBTestSupport.h"

namespace dbengine {
namespace {

using namespace blobtest;

// Field types of the test table: a string, a BLOB, a graphic field.
constexpr uint8_t kString = 1, kBlob = 15, kMemo = 16, kGraphic = 17;
constexpr int32_t kBlobField = 1;
constexpr int32_t kGraphicField = 2;
constexpr int32_t kBlock = 512;

const std::string kCrcError = "Error in TVizuDataManager.vzReadBLOBValue - crc error";

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 7;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
  return v;
}

// Half text, half noise: compresses somewhat at every level.
std::vector<uint8_t> Value(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v = Noise(n, seed);
  for (size_t i = 0; i < n / 2; ++i) v[i] = uint8_t("a quick brown fox "[i % 18]);
  return v;
}

int32_t GetInt(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void PutInt(std::vector<uint8_t>& b, size_t at, int32_t v) {
  std::memcpy(b.data() + at, &v, 4);
}

// A .bif image's free list as given: its count and the runs after the image.
void AppendFreeList(std::vector<uint8_t>& image, const std::vector<TvzBLOBPart>& runs) {
  PutInt(image, 4, int32_t(runs.size()));
  for (const TvzBLOBPart& run : runs) {
    image.resize(image.size() + 8);
    PutInt(image, image.size() - 8, run.FirstBlock);
    PutInt(image, image.size() - 4, run.BlockCount);
  }
}

// One physical table's BLOB side over fake files that outlive the storage
// objects, so a test can "reopen" the table with a fresh storage.
class BLOBStorageTest : public TFakeTableFiles {
 protected:
  TFakeFile& bif = store.File("t.bif");
  std::unique_ptr<TvzBufferLogArray> log;
  std::unique_ptr<TvzBLOBStorage> blobs;

  struct Settings {
    TCompressionLevel level = clNone;
    bool encrypted = false;
    std::string password;
    double version = 4.5;
    int32_t blockSize = kBlock;
  } settings;

  void SetUp() override { Create(); }

  void Configure(TvzBLOBStorage& s) {
    s.SetFiles(&bif, &bdf);
    s.SetShadow(&store, BLOBHeaderShadowName("t"));
    s.SetTableName("t");
    s.SetFieldTypes({kString, kBlob, kGraphic});
    s.SetCompressionLevel(settings.level);
    s.SetEncryption(settings.encrypted, settings.password);
    s.SetFormatVersion(settings.version);
  }
  std::unique_ptr<TvzBLOBStorage> NewStorage() {
    auto s = std::make_unique<TvzBLOBStorage>();
    Configure(*s);
    log = std::make_unique<TvzBufferLogArray>(&dat, &bdf, settings.blockSize, 0);
    s->SetLog(log.get());
    return s;
  }
  // A new table: empty BLOB files written as the table creation does.
  void Create(int32_t records = 0) {
    blobs = NewStorage();
    blobs->InitEmpty(settings.blockSize);
    blobs->SaveBLOBHeadersToDisk(true);
    for (int32_t i = 0; i < records; ++i) blobs->vzAddBLOBRecord();
  }
  // Flush as the table does: the log, then the headers.
  void Flush() {
    log->FlushBuffers();
    blobs->SaveBLOBHeadersToDisk(false);
  }
  void Reopen() {
    blobs = NewStorage();
    blobs->LoadBLOBHeadersFromDisk();
  }

  void Write(int32_t r, const std::vector<uint8_t>& bytes, int32_t field = kBlobField) {
    platform::TMemoryStream s;
    if (!bytes.empty()) s.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    blobs->vzWriteBLOBValue(&s, field, r);
  }
  std::vector<uint8_t> Read(int32_t r, int32_t field = kBlobField) {
    platform::TMemoryStream s;
    s.WriteBuffer("junk", 4);
    blobs->vzReadBLOBValue(&s, field, r);
    EXPECT_EQ(s.Position(), 0);
    std::vector<uint8_t> out(size_t(s.Size()));
    if (!out.empty()) s.ReadBuffer(out.data(), s.Size());
    return out;
  }
  int64_t BlocksOf(int32_t r, int32_t field = kBlobField) {
    int64_t n = 0;
    for (const TvzBLOBPart& run : blobs->Runs(field, r)) n += run.BlockCount;
    return n;
  }
  std::vector<TvzBLOBPart> Free() {
    const TvzBLOBPartsArray& f = blobs->FreeParts();
    return std::vector<TvzBLOBPart>(f.Data(), f.Data() + f.Count());
  }

  // The .bif's image, and a way to put back a changed one.
  std::vector<uint8_t> Image() {
    std::vector<uint8_t> image;
    EXPECT_TRUE(blobtest::DecodeImage(bif.Bytes(), false, image));
    return image;
  }
  void SetImage(const std::vector<uint8_t>& image) { bif.SetBytes(EncodeBLOBHeaderFile(image)); }
};

TEST_F(BLOBStorageTest, ValuesTakeWholeBlocks) {
  struct Case {
    size_t size;
    int64_t blocks;
  };
  const Case cases[] = {{1, 1}, {511, 1}, {512, 1}, {513, 2}, {1000, 2}, {1024, 2}, {1025, 3}};
  Create(int32_t(std::size(cases)));
  int32_t next = 0;
  for (int32_t r = 0; r < int32_t(std::size(cases)); ++r) {
    SCOPED_TRACE(cases[r].size);
    Write(r, Value(cases[r].size, uint32_t(r)));
    EXPECT_EQ(BlocksOf(r), cases[r].blocks);
    next += int32_t(cases[r].blocks);
    EXPECT_EQ(blobs->NextFreeBlock(), next);
    EXPECT_EQ(blobs->Header(kBlobField, r).StoredSize, int32_t(cases[r].size));
    EXPECT_EQ(blobs->Header(kBlobField, r).PlainSize, int32_t(cases[r].size));
  }
  Flush();
  EXPECT_EQ(bdf.GetSize(), next * kBlock);
  Reopen();
  for (int32_t r = 0; r < int32_t(std::size(cases)); ++r)
    EXPECT_EQ(Read(r), Value(cases[r].size, uint32_t(r)));
}

TEST_F(BLOBStorageTest, RoundTripAtEveryLevelPlainAndEncrypted) {
  const std::vector<size_t> sizes{1, 511, 512, 513, 70000};
  for (TCompressionLevel level : {clNone, clFastest, clDefault, clMax}) {
    for (bool encrypted : {false, true}) {
      SCOPED_TRACE("level " + std::to_string(int(level)) + (encrypted ? " encrypted" : ""));
      settings.level = level;
      settings.encrypted = encrypted;
      settings.password = encrypted ? "secret" : "";
      Create(int32_t(sizes.size()));
      for (size_t i = 0; i < sizes.size(); ++i) Write(int32_t(i), Value(sizes[i], uint32_t(i)));
      // A read while the blocks are still logged flushes them first.
      EXPECT_EQ(Read(0), Value(sizes[0], 0));
      EXPECT_EQ(log->Count(), 0);
      Flush();
      Reopen();
      for (size_t i = 0; i < sizes.size(); ++i)
        EXPECT_EQ(Read(int32_t(i)), Value(sizes[i], uint32_t(i)));
      if (level == clNone) {
        // Stored bytes are the value itself only without encryption.
        const std::vector<uint8_t> disk = bdf.Bytes();
        const std::vector<uint8_t> plain = Value(sizes[4], 4);
        const auto* first = blobs->Runs(kBlobField, 4).data();
        const bool same = std::equal(plain.begin(), plain.begin() + 64,
                                     disk.begin() + first->FirstBlock * kBlock);
        EXPECT_EQ(same, !encrypted);
      }
    }
  }
}

TEST_F(BLOBStorageTest, EncryptedValuesNeedTheRightPassword) {
  settings.encrypted = true;
  settings.password = "right";
  Create(1);
  Write(0, Value(3000));
  Flush();
  settings.password = "wrong";
  Reopen();
  EXPECT_EQ(MessageOf([&] { Read(0); }), kCrcError);
  settings.password = "";
  Reopen();
  EXPECT_EQ(MessageOf([&] { Read(0); }),
            "Error in TVizuDataManager.vzReadBLOBValue - no password specified.");
  EXPECT_EQ(MessageOf([&] { Write(0, Value(10)); }),
            "Error in TVizuDataManager.vzWriteBLOBValue - no password specified.");
}

TEST_F(BLOBStorageTest, CheckTextIsCrc32InBase64) {
  Create(1);
  Write(0, Bytes("123456789"));
  // CRC-32 0xCBF43926, least significant byte first, in Base 64.
  EXPECT_EQ(blobs->Header(kBlobField, 0).CrcText(), "Jjn0yw==");
}

TEST_F(BLOBStorageTest, EmptyStreamDeletesTheValue) {
  Create(1);
  Write(0, Value(1500));
  Flush();
  const std::vector<TvzBLOBPart> runs = blobs->Runs(kBlobField, 0);
  Write(0, {});
  EXPECT_EQ(blobs->Header(kBlobField, 0).StoredSize, 0);
  EXPECT_TRUE(blobs->Runs(kBlobField, 0).empty());
  EXPECT_TRUE(Read(0).empty());
  // Free for new values once a save has recorded it.
  EXPECT_EQ(blobs->ReleasedParts().Count(), 1);
  EXPECT_TRUE(Free().empty());
  Flush();
  EXPECT_EQ(Free(), runs);
  Reopen();
  EXPECT_EQ(Free(), runs);
  EXPECT_TRUE(Read(0).empty());
}

// A table whose .bif names free runs (10, 3) and (40, 5) and whose .bdf
// holds 50 blocks.
class BLOBAllocationTest : public BLOBStorageTest {
 protected:
  void SetUp() override {
    settings.blockSize = 16;
    Create(1);
    Flush();
    std::vector<uint8_t> image = Image();
    PutInt(image, 4, 2);  // free part count
    for (int32_t v : {10, 3, 40, 5}) {
      image.resize(image.size() + 4);
      PutInt(image, image.size() - 4, v);
    }
    SetImage(image);
    bdf.SetSize(50 * 16);
    Reopen();
    ASSERT_EQ(Free(), (std::vector<TvzBLOBPart>{{10, 3}, {40, 5}}));
    ASSERT_EQ(blobs->NextFreeBlock(), 50);
  }
};

TEST_F(BLOBAllocationTest, ValueTakesTheHeadOfTheSmallestRunThatHoldsIt) {
  Write(0, Value(4 * 16));
  EXPECT_EQ(blobs->Runs(kBlobField, 0), (std::vector<TvzBLOBPart>{{40, 4}}));
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{10, 3}, {44, 1}}));
  EXPECT_EQ(blobs->FileHeader().FreePartCount, 2);
  EXPECT_EQ(blobs->NextFreeBlock(), 50);
}

// No run holds 9 blocks and 8 of the file's 50 blocks are free (more than an
// eighth): the value takes the largest runs, in block order, then new blocks.
TEST_F(BLOBAllocationTest, ValueNoRunHoldsTakesTheLargestRunsThenNewBlocks) {
  Write(0, Value(9 * 16));
  EXPECT_EQ(blobs->Runs(kBlobField, 0), (std::vector<TvzBLOBPart>{{10, 3}, {40, 5}, {50, 1}}));
  EXPECT_TRUE(Free().empty());
  EXPECT_EQ(blobs->NextFreeBlock(), 51);
  EXPECT_EQ(Read(0), Value(9 * 16));
  Reopen();
  EXPECT_EQ(Read(0), Value(9 * 16));
}

// A memory stream of another kind writes through its own Write.
class TCountingStream : public platform::TMemoryStream {
 public:
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    ++Writes;
    return platform::TMemoryStream::Write(buffer, count);
  }
  int Writes = 0;
};

// A value over several runs whose last block is filled in part reads the same
// into a plain memory stream (which the storage fills in place) and into a
// stream of another kind (which gets the value through its Write).
TEST_F(BLOBAllocationTest, ValueOverSeveralRunsReadsAlikeIntoEveryKindOfStream) {
  const std::vector<uint8_t> value = Value(9 * 16 - 5, 3);
  Write(0, value);
  ASSERT_EQ(blobs->Runs(kBlobField, 0), (std::vector<TvzBLOBPart>{{10, 3}, {40, 5}, {50, 1}}));
  Flush();
  Reopen();
  EXPECT_EQ(Read(0), value);
  TCountingStream other;
  other.WriteBuffer("junk", 4);
  other.Writes = 0;
  blobs->vzReadBLOBValue(&other, kBlobField, 0);
  EXPECT_EQ(other.Writes, 1);
  EXPECT_EQ(other.Position(), 0);
  ASSERT_EQ(other.Size(), int64_t(value.size()));
  EXPECT_EQ(std::memcmp(other.Memory(), value.data(), value.size()), 0);
}

// A read that fails before the value is whole hands out none of its bytes:
// the stream is left empty, not with the stored (enciphered) bytes.
TEST_F(BLOBStorageTest, ReadThatFailsLeavesTheStreamEmpty) {
  settings.encrypted = true;
  settings.password = "right";
  Create(1);
  Write(0, Value(3000));
  Flush();
  settings.password = "";
  Reopen();
  for (const bool otherKind : {false, true}) {
    SCOPED_TRACE(otherKind ? "another kind of stream" : "memory stream");
    TCountingStream counting;
    platform::TMemoryStream memory;
    platform::TMemoryStream& s = otherKind ? counting : memory;
    s.WriteBuffer("junk", 4);
    EXPECT_EQ(MessageOf([&] { blobs->vzReadBLOBValue(&s, kBlobField, 0); }),
              "Error in TVizuDataManager.vzReadBLOBValue - no password specified.");
    EXPECT_EQ(s.Size(), 0);
  }
}

TEST_F(BLOBStorageTest, RewriteReleasesTheOldBlocksForLaterValues) {
  Create(2);
  Write(0, Value(3 * kBlock, 1));
  Flush();
  const std::vector<TvzBLOBPart> old = blobs->Runs(kBlobField, 0);
  Write(0, Value(3 * kBlock, 2));
  // Not the old blocks: the saved headers still name them.
  EXPECT_NE(blobs->Runs(kBlobField, 0), old);
  EXPECT_EQ(blobs->NextFreeBlock(), 6);
  Flush();
  EXPECT_EQ(Free(), old);
  Write(1, Value(3 * kBlock, 3));
  EXPECT_EQ(blobs->Runs(kBlobField, 1), old);
  EXPECT_EQ(blobs->NextFreeBlock(), 6);
  Flush();
  Reopen();
  EXPECT_EQ(Read(0), Value(3 * kBlock, 2));
  EXPECT_EQ(Read(1), Value(3 * kBlock, 3));
}

// A read writes the logged blocks out only when it needs them: a value saved
// since the last flush (new or rewritten, in one run or several) reads back
// at once; values already in the files are read while the log keeps
// gathering.
TEST_F(BLOBStorageTest, AReadWritesTheLogOutOnlyForAValueItHolds) {
  Create(3);
  Write(0, Value(3 * kBlock, 1));
  Write(1, Value(2 * kBlock, 2));
  Flush();
  const size_t flushedSize = bdf.Bytes().size();

  Write(2, Value(4 * kBlock + 5, 3));
  Write(1, Value(kBlock, 4));  // a rewrite: new blocks, the old ones still named on disk
  const int32_t logged = log->Count();
  ASSERT_GT(logged, 0);
  EXPECT_EQ(Read(0), Value(3 * kBlock, 1));
  EXPECT_EQ(log->Count(), logged) << "a value in the files needs nothing from the log";
  EXPECT_EQ(bdf.Bytes().size(), flushedSize);

  EXPECT_EQ(Read(2), Value(4 * kBlock + 5, 3));
  EXPECT_LT(log->Count(), logged);
  EXPECT_EQ(Read(1), Value(kBlock, 4));
  EXPECT_EQ(Read(0), Value(3 * kBlock, 1));

  // The same after reopening, with and without the last saves flushed.
  Write(0, Value(2 * kBlock, 5));
  Flush();
  Reopen();
  EXPECT_EQ(Read(0), Value(2 * kBlock, 5));
  EXPECT_EQ(Read(1), Value(kBlock, 4));
  EXPECT_EQ(Read(2), Value(4 * kBlock + 5, 3));
}

// A value's stamp changes with each write or deletion of that value (the
// same bytes written again too), with a record deletion that moves another
// record's values into its place, and with a load; reads, flushes and saves
// (a compacting one too) and changes of other values keep it. No stamp is
// ever handed out twice, by this storage or a reopened one.
TEST_F(BLOBStorageTest, AValueKeepsItsStampUntilItChanges) {
  Create(3);
  using TSlot = std::pair<int32_t, int32_t>;  // record, field
  std::set<uint64_t> everHandedOut;
  const auto stamps = [&] {
    std::map<TSlot, uint64_t> now;
    for (int32_t r = 0; r < blobs->RecordCount(); ++r)
      for (const int32_t f : {kBlobField, kGraphicField}) now[{r, f}] = blobs->ValueStamp(f, r);
    return now;
  };
  std::map<TSlot, uint64_t> before = stamps();
  for (const auto& [slot, stamp] : before) EXPECT_TRUE(everHandedOut.insert(stamp).second);
  struct TStep {
    const char* what;
    std::function<void()> act;
    std::set<TSlot> changed;  // the slots whose stamp must change; "all": every one
    bool all = false;
  };
  const std::vector<TStep> steps = {
      {"write record 0", [&] { Write(0, Value(700, 1)); }, {{0, kBlobField}}},
      {"read records 0 and 1", [&] { Read(0), Read(1); }, {}},
      {"flush", [&] { Flush(); }, {}},
      {"write the other field of record 1", [&] { Write(1, Value(40, 2), kGraphicField); },
       {{1, kGraphicField}}},
      {"write the same bytes again", [&] { Write(0, Value(700, 1)); }, {{0, kBlobField}}},
      {"write record 2", [&] { Write(2, Value(1500, 3)); }, {{2, kBlobField}}},
      {"delete a value", [&] { Write(0, {}); }, {{0, kBlobField}}},
      {"delete record 0 (record 2 moves there)", [&] { blobs->vzDeleteBLOBRecord(0); },
       {{0, kBlobField}, {0, kGraphicField}}},
      {"save the headers whole (compacting them)", [&] { Flush(), blobs->SaveBLOBHeadersToDisk(true); },
       {}},
      {"add a record", [&] { blobs->vzAddBLOBRecord(); }, {}},
      {"reopen", [&] { Reopen(); }, {}, true},
      {"reopen, then add, delete and write before a stamp is asked for",
       [&] {
         Reopen();
         blobs->vzAddBLOBRecord();
         Write(blobs->RecordCount() - 1, Value(90, 4));
         blobs->vzDeleteBLOBRecord(1);  // the new record moves there
         Write(0, Value(30, 5), kGraphicField);
       },
       {},
       true},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    const std::map<TSlot, uint64_t> after = stamps();
    for (const auto& [slot, stamp] : after) {
      const auto was = before.find(slot);
      const bool isNew = was == before.end();
      const bool mustChange = step.all || step.changed.count(slot) > 0;
      if (!isNew) {
        EXPECT_EQ(stamp != was->second, mustChange) << slot.first << "/" << slot.second;
      }
      if (isNew || stamp != was->second) {
        EXPECT_TRUE(everHandedOut.insert(stamp).second);
      }
    }
    before = after;
  }
  EXPECT_EQ(Read(0), Value(1500, 3));
}

// The blocks of the new version reach the .bdf while the .bif still holds
// the old headers: that image must still read the old value.
TEST_F(BLOBStorageTest, SavedHeadersStayReadableWhileNewBlocksAreWritten) {
  Create(1);
  Write(0, Value(2000, 1));
  Flush();
  Write(0, Value(2000, 2));
  Write(0, Value(2000, 3));
  log->FlushBuffers();  // no header save: as if the process stopped here
  Reopen();
  EXPECT_EQ(Read(0), Value(2000, 1));
}

TEST_F(BLOBStorageTest, GraphicPrefixIsDroppedOnlyForGraphicFields) {
  std::vector<uint8_t> picture{1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M'};
  const std::vector<uint8_t> rest = Value(700);
  picture.insert(picture.end(), rest.begin(), rest.end());
  std::vector<uint8_t> bitmap(picture.begin() + 8, picture.end());
  Create(1);
  Write(0, picture, kGraphicField);
  Write(0, picture, kBlobField);
  EXPECT_EQ(blobs->Header(kGraphicField, 0).PlainSize, int32_t(picture.size() - 8));
  EXPECT_EQ(blobs->Header(kBlobField, 0).PlainSize, int32_t(picture.size()));
  EXPECT_EQ(Read(0, kGraphicField), bitmap);
  EXPECT_EQ(Read(0, kBlobField), picture);
  // Without "BM" at bytes 8 and 9 a graphic value is kept whole.
  picture[9] = 'X';
  Write(0, picture, kGraphicField);
  EXPECT_EQ(Read(0, kGraphicField), picture);
}

TEST_F(BLOBStorageTest, DeletingARecordMovesTheLastOneIntoItsPlace) {
  Create(5);
  for (int32_t r = 0; r < 5; ++r) Write(r, Value(600, uint32_t(r)));
  const std::vector<TvzBLOBPart> deleted = blobs->Runs(kBlobField, 3);
  blobs->vzDeleteBLOBRecord(3);
  EXPECT_EQ(blobs->RecordCount(), 4);
  EXPECT_EQ(Read(3), Value(600, 4));
  EXPECT_EQ(Read(2), Value(600, 2));
  Flush();
  EXPECT_EQ(Free(), deleted);
  Reopen();
  EXPECT_EQ(blobs->RecordCount(), 4);
  EXPECT_EQ(Read(3), Value(600, 4));
  EXPECT_EQ(MessageOf([&] { Read(4); }),
            "Error in TVizuDataManager.vzReadBLOBValue - invalid record number, r = 4");
}

TEST_F(BLOBStorageTest, LastRecordGoneLeavesEmptyFiles) {
  Create(2);
  Write(0, Value(5000));
  Write(1, Value(100));
  Flush();
  blobs->vzDeleteBLOBRecord(1);
  blobs->vzDeleteBLOBRecord(0);
  Flush();
  EXPECT_EQ(bdf.GetSize(), 0);
  const std::vector<uint8_t> image = Image();
  ASSERT_EQ(image.size(), 24u);
  EXPECT_EQ(GetInt(image, 0), kBlock);
  EXPECT_EQ(GetInt(image, 4), 0);   // free runs
  EXPECT_EQ(GetInt(image, 8), 2);   // BLOB fields
  EXPECT_EQ(GetInt(image, 12), 0);  // records
  double version;
  std::memcpy(&version, image.data() + 16, 8);
  EXPECT_EQ(version, 4.5);
  Reopen();
  EXPECT_EQ(blobs->RecordCount(), 0);
  EXPECT_EQ(blobs->NextFreeBlock(), 0);
}

TEST_F(BLOBStorageTest, SaveWritesTheImageLayoutAndCompactsOrphans) {
  Create(3);
  Write(0, Value(600, 0));                 // 2 blocks
  Write(2, Value(100, 2), kGraphicField);  // 1 block
  blobs->vzDeleteBLOBRecord(1);            // record 2 moves to 1; record 1's headers orphaned
  Flush();
  const std::vector<uint8_t> image = Image();
  const int32_t headersEnd = 24 + 2 * 2 * 32;
  ASSERT_EQ(image.size(), size_t(headersEnd + 2 * 8));
  EXPECT_EQ(GetInt(image, 12), 2);
  // Record 0 field 0: two blocks at the first run offset; record 1 field 1: one block after it.
  EXPECT_EQ(GetInt(image, 24 + 0), 1);
  EXPECT_EQ(GetInt(image, 24 + 4), headersEnd);
  EXPECT_EQ(GetInt(image, 24 + 8), 600);
  EXPECT_EQ(GetInt(image, 24 + 32 + 4), headersEnd + 8);  // no runs: the offset does not move
  EXPECT_EQ(GetInt(image, 24 + 96 + 0), 1);
  EXPECT_EQ(GetInt(image, 24 + 96 + 4), headersEnd + 8);
  EXPECT_EQ(GetInt(image, headersEnd), 0);
  EXPECT_EQ(GetInt(image, headersEnd + 4), 2);
  EXPECT_EQ(GetInt(image, headersEnd + 8), 2);
  EXPECT_EQ(GetInt(image, headersEnd + 12), 1);
  EXPECT_EQ(Read(1, kGraphicField), Value(100, 2));
}

// Headers already in record order are saved as they stand instead of through
// a compacted copy: the bytes must be those the compaction writes, and so
// must the state left in memory (a later save or load sees no difference).
TEST_F(BLOBStorageTest, SavingHeadersInRecordOrderWritesWhatACompactionWrites) {
  Create(4);
  Write(0, Value(600, 0));
  Write(1, Value(100, 1), kGraphicField);
  Write(3, Value(3000, 3));
  blobs->vzDeleteBLOBRecord(2);  // record 3 moves to 2: the next save compacts
  Flush();
  const std::vector<uint8_t> compacted = Image();
  // Nothing changed: the save in place writes the same image.
  blobs->SaveBLOBHeadersToDisk(true);
  EXPECT_EQ(Image(), compacted);
  // A rewrite releases blocks and an empty stream clears a value: still in
  // record order; the save in place and one after a load agree byte for byte.
  Write(0, Value(5000, 7));
  Write(1, {}, kGraphicField);
  Flush();
  const std::vector<uint8_t> inPlace = Image();
  EXPECT_NE(inPlace, compacted);
  Reopen();
  EXPECT_EQ(Read(0), Value(5000, 7));
  EXPECT_EQ(Read(1, kGraphicField), std::vector<uint8_t>{});
  EXPECT_EQ(Read(2), Value(3000, 3));
  blobs->SaveBLOBHeadersToDisk(true);
  EXPECT_EQ(Image(), inPlace);
  // The free runs were taken over once: a further save lists them once.
  const auto free = Free();
  blobs->SaveBLOBHeadersToDisk(true);
  EXPECT_EQ(Free(), free);
  EXPECT_EQ(Image(), inPlace);
}

TEST_F(BLOBStorageTest, RepairMatchesTheRecordCountBothWays) {
  Create(5);
  for (int32_t r = 0; r < 5; ++r) Write(r, Value(700, uint32_t(r)));
  Flush();
  EXPECT_EQ(blobs->RepairBLOBRecordCount(3), -2);
  EXPECT_EQ(blobs->RecordCount(), 3);
  EXPECT_EQ(blobs->ReleasedParts().Count(), 2);
  EXPECT_EQ(blobs->RepairBLOBRecordCount(6), 3);
  EXPECT_EQ(blobs->RecordCount(), 6);
  EXPECT_TRUE(Read(5).empty());
  EXPECT_EQ(Read(2), Value(700, 2));
  EXPECT_EQ(blobs->RepairBLOBRecordCount(6), 0);
  Flush();
  Reopen();
  EXPECT_EQ(blobs->RecordCount(), 6);
  EXPECT_TRUE(Read(4).empty());
}

TEST_F(BLOBStorageTest, BadArgumentsRaiseThePartsMessages) {
  Create(1);
  EXPECT_EQ(MessageOf([&] { blobs->vzWriteBLOBValue(nullptr, kBlobField, 0); }),
            "Error in TVizuDataManager.vzWriteBLOBValue - stream is not opened.");
  EXPECT_EQ(MessageOf([&] { blobs->vzReadBLOBValue(nullptr, kBlobField, 0); }),
            "Error in TVizuDataManager.vzReadBLOBValue - stream is not opened.");
  EXPECT_EQ(MessageOf([&] { Write(0, Value(5), 0); }),
            "Error in TVizuDataManager.WriteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .0");
  EXPECT_EQ(MessageOf([&] { Read(0, 7); }),
            "Error in TVizuDataManager.ReadBLOBValue - 0 pointer to pFieldHeader, fieldNum = .7");
  EXPECT_EQ(
      MessageOf([&] { blobs->vzDeleteBLOBValue(-1, 0); }),
      "Error in TVizuDataManager.DeleteBLOBValue - 0 pointer to pFieldHeader, fieldNum = .-1");
  EXPECT_EQ(MessageOf([&] { Write(1, Value(5)); }),
            "Error in TVizuDataManager.vzWriteBLOBValue - invalid record number, r = 1");
  // Without BLOB records the value operations do nothing, and the stream
  // is left as it was.
  Create(0);
  Write(0, Value(5));
  platform::TMemoryStream s;
  s.WriteBuffer("junk", 4);
  blobs->vzReadBLOBValue(&s, kBlobField, 0);
  EXPECT_EQ(s.Size(), 4);
}

TEST_F(BLOBStorageTest, OldFormatVersions) {
  // Below 1.249 the .bif is the image itself.
  Create(1);
  Write(0, Value(900));
  Flush();
  const std::vector<uint8_t> image = Image();
  bif.SetBytes(image);
  settings.version = 1.0;
  Reopen();
  EXPECT_EQ(Read(0), Value(900));
  // A clFastest table of such a version is refused on read.
  settings.level = clFastest;
  Reopen();
  EXPECT_EQ(MessageOf([&] { Read(0); }),
            "Error in TVizuDataManager.vzReadBLOBValue - table version too old. Try to open it "
            "by VizuZidiz version 2.20");
  // From 1.249 up to 2.199 the headers are refused.
  for (double v : {1.249, 2.0, 2.198}) {
    settings.version = v;
    auto s = NewStorage();
    EXPECT_EQ(
        MessageOf([&] { s->LoadBLOBHeadersFromDisk(); }).rfind("Unsupported table format.", 0), 0u);
  }
}

// ---- damage -------------------------------------------------------------

// Each case spoils the saved image of a table with two records (values of
// 3 blocks in record 0, 1 block in record 1, one free run) and says what
// must happen: the load fails, or only record 0's value fails with `error`.
TEST_F(BLOBStorageTest, DamagedHeaderFileFailsCleanly) {
  struct Case {
    const char* name;
    void (*spoil)(std::vector<uint8_t>& image);
    bool loadFails;
    const char* readError;  // for record 0, when the load succeeds
  };
  const std::string damaged =
      "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header file of table \"t\" "
      "(t.bif) is damaged.";
  // Header of record 0, field 0 at 24; record 1, field 0 at 24 + 64.
  const Case cases[] = {
      {"block size 0", [](auto& i) { PutInt(i, 0, 0); }, true, nullptr},
      {"negative block size", [](auto& i) { PutInt(i, 0, -512); }, true, nullptr},
      {"free runs past the image", [](auto& i) { PutInt(i, 4, 1 << 28); }, true, nullptr},
      {"records past the image", [](auto& i) { PutInt(i, 12, 1000); }, true, nullptr},
      {"huge record count", [](auto& i) { PutInt(i, 12, INT32_MAX); }, true, nullptr},
      {"runs offset past the image", [](auto& i) { PutInt(i, 24 + 4, 1 << 30); }, false,
       kCrcError.c_str()},
      {"runs offset inside the headers", [](auto& i) { PutInt(i, 24 + 4, 30); }, false,
       kCrcError.c_str()},
      {"negative part count", [](auto& i) { PutInt(i, 24, -1); }, false, kCrcError.c_str()},
      {"part count past the image", [](auto& i) { PutInt(i, 24, 1 << 29); }, false,
       kCrcError.c_str()},
      {"run past the data file", [](auto& i) { PutInt(i, GetInt(i, 24 + 4), 1 << 20); }, false,
       kCrcError.c_str()},
      {"negative block count", [](auto& i) { PutInt(i, GetInt(i, 24 + 4) + 4, -3); }, false,
       kCrcError.c_str()},
      {"stored size beyond its blocks", [](auto& i) { PutInt(i, 24 + 8, 5 * kBlock); }, false,
       kCrcError.c_str()},
      {"plain size differs", [](auto& i) { PutInt(i, 24 + 12, 7); }, false, kCrcError.c_str()},
      {"check text differs in its first character", [](auto& i) { i[24 + 17] ^= 1; }, false,
       kCrcError.c_str()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Create(2);
    Write(0, Value(3 * kBlock - 5, 1));
    Write(1, Value(kBlock, 2));
    Write(1, Value(kBlock, 3));
    Flush();
    ASSERT_EQ(Free().size(), 1u);
    std::vector<uint8_t> image = Image();
    c.spoil(image);
    SetImage(image);
    blobs = NewStorage();
    const std::string loaded = MessageOf([&] { blobs->LoadBLOBHeadersFromDisk(); });
    if (c.loadFails) {
      EXPECT_EQ(loaded, damaged);
      continue;
    }
    ASSERT_EQ(loaded, "");
    EXPECT_EQ(MessageOf([&] { Read(0); }), c.readError);
    EXPECT_EQ(Read(1), Value(kBlock, 3));  // the other values are untouched
    // The damaged value can be written over.
    Write(0, Value(100, 9));
    EXPECT_EQ(Read(0), Value(100, 9));
  }
}

TEST_F(BLOBStorageTest, DamagedHeaderFileBytesFailTheLoad) {
  const std::string damaged =
      "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header file of table \"t\" "
      "(t.bif) is damaged.";
  Create(1);
  Write(0, Value(900));
  Flush();
  const std::vector<uint8_t> good = bif.Bytes();
  std::vector<std::vector<uint8_t>> spoiled;
  spoiled.push_back({});                                // empty
  spoiled.push_back({good.begin(), good.begin() + 3});  // shorter than the size
  spoiled.push_back({good.begin(), good.end() - 5});    // torn stream
  spoiled.push_back(good);
  PutInt(spoiled.back(), 0, INT32_MAX);  // absurd image size
  spoiled.push_back(good);
  PutInt(spoiled.back(), 0, GetInt(good, 0) - 1);  // size one short
  spoiled.push_back(good);
  spoiled.back()[good.size() / 2] ^= 0x55;  // a flipped byte
  for (const std::vector<uint8_t>& bytes : spoiled) {
    SCOPED_TRACE(bytes.size());
    bif.SetBytes(bytes);
    auto s = NewStorage();
    EXPECT_EQ(MessageOf([&] { s->LoadBLOBHeadersFromDisk(); }), damaged);
  }
}

TEST_F(BLOBStorageTest, FieldCountMismatchIsReported) {
  Create(1);
  Flush();
  auto s = std::make_unique<TvzBLOBStorage>();
  Configure(*s);
  s->SetFieldTypes({kBlob, kMemo, kGraphic});
  EXPECT_EQ(MessageOf([&] { s->LoadBLOBHeadersFromDisk(); }),
            "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header file of table "
            "\"t\" (t.bif) is damaged: the file holds 2 BLOB fields per record, the table 3.");
  // A torn file is only damaged, whatever its file header says.
  std::vector<uint8_t> torn = bif.Bytes();
  torn.pop_back();
  bif.SetBytes(torn);
  EXPECT_EQ(MessageOf([&] { s->LoadBLOBHeadersFromDisk(); }),
            "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header file of table "
            "\"t\" (t.bif) is damaged.");
}

// A free list that names blocks a value holds would let a new value
// overwrite it; one that reaches past the .bdf names blocks never counted.
TEST_F(BLOBStorageTest, DamagedFreeRunsAreDropped) {
  Create(2);
  Write(0, Value(2 * kBlock));  // blocks 0-1
  Write(1, Value(kBlock));      // block 2
  blobs->vzDeleteBLOBRecord(1);
  Flush();  // free: (2, 1)
  bdf.SetSize(10 * kBlock);
  std::vector<uint8_t> image = Image();
  const std::vector<TvzBLOBPart> listed{{5, 2}, {1, 1}, {3, 0}, {8, 5}, {6, 2}, {4, 1}, {-1, 1}};
  image.resize(image.size() - 8);
  AppendFreeList(image, listed);
  SetImage(image);
  Reopen();
  // (1,1) lies in the value, (3,0) is empty, (8,5) passes the end, (6,2)
  // overlaps (5,2), (-1,1) starts before the file; (4,1) and (5,2) touch
  // and are held as one run.
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{4, 3}}));
  EXPECT_EQ(blobs->FileHeader().FreePartCount, 1);
  EXPECT_EQ(Read(0), Value(2 * kBlock));
}

// Two values of a damaged .bif claim block 1. Freeing the one must not
// hand out the block the other reads.
TEST_F(BLOBStorageTest, BlocksTwoValuesClaimAreNeverFreed) {
  Create(2);
  Write(0, Value(2 * kBlock, 1));  // blocks 0-1
  Write(1, Value(kBlock, 2));      // block 2
  Flush();
  std::vector<uint8_t> image = Image();
  const int32_t record1Runs = GetInt(image, 24 + 64 + 4);
  PutInt(image, record1Runs, 1);  // record 1 now claims block 1
  SetImage(image);
  Reopen();
  EXPECT_EQ(Read(0), Value(2 * kBlock, 1));
  EXPECT_EQ(MessageOf([&] { Read(1); }), kCrcError);
  Write(0, {});
  Write(1, {});
  Flush();
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{0, 1}}));
  // Block 1 stays out of use: a new value takes block 0, then new blocks.
  Write(0, Value(3 * kBlock, 3));
  EXPECT_EQ(blobs->Runs(kBlobField, 0), (std::vector<TvzBLOBPart>{{0, 1}, {3, 2}}));
  EXPECT_EQ(Read(0), Value(3 * kBlock, 3));
}

TEST_F(BLOBStorageTest, DamagedStoredBytesFailTheValue) {
  struct Case {
    TCompressionLevel level;
    bool encrypted;
    std::string error;
  };
  const std::string prefix = "Error in TVizuDataManager.vzReadBLOBValue - ";
  const Case cases[] = {
      {clNone, false, kCrcError},
      {clNone, true, kCrcError},
      {clFastest, false,
       prefix + "vzDecompress decompressing error! mode = 1, k = 0, tSize = 20000"},
      {clDefault, false,
       prefix + "vzDecompress decompressing error! mode = 2, k = 0, tSize = 20000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.level));
    settings.level = c.level;
    settings.encrypted = c.encrypted;
    settings.password = c.encrypted ? "pw" : "";
    Create(1);
    Write(0, Noise(20000, 5));
    Flush();
    // Overwrite the start of the stored value (a PPM chunk length, the
    // zlib header, or plain bytes).
    const TvzBLOBPart first = blobs->Runs(kBlobField, 0).front();
    bdf.Seek(first.FirstBlock * kBlock, soFromBeginning);
    const uint32_t spoil = 0x7FFFFFF0;
    bdf.WriteBuffer(&spoil, 4);
    Reopen();
    EXPECT_EQ(MessageOf([&] { Read(0); }).rfind(c.error, 0), 0u);
  }
}

// A value copied as stored (under the table's lock) and made plain apart
// from the storage reads as a read through a stream does, at every level,
// plain and encrypted, and fails with the same message when its bytes or the
// password are wrong; the copy holds nothing of the storage, which may be
// gone by then.
TEST_F(BLOBStorageTest, CopiedValuesDecodeApartAsReadsDo) {
  struct Case {
    TCompressionLevel level;
    bool encrypted;
    bool spoil;        // overwrite the stored value's first bytes
    std::string readAs;  // the password of the reopened table
  };
  const Case cases[] = {
      {clNone, false, false, ""},    {clFastest, false, false, ""}, {clDefault, true, false, "pw"},
      {clMax, true, false, "pw"},    {clNone, true, false, "pw"},   {clNone, false, true, ""},
      {clFastest, false, true, ""},  {clDefault, true, true, "pw"}, {clNone, true, false, "other"},
      {clFastest, true, false, ""},
  };
  TvzBLOBStorage::TValueCipher cipher;  // one for every case, as a session keeps it
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.level)) + (c.encrypted ? " encrypted" : "") +
                 (c.spoil ? " spoilt" : "") + " read as '" + c.readAs + "'");
    settings.level = c.level;
    settings.encrypted = c.encrypted;
    settings.password = c.encrypted ? "pw" : "";
    Create(2);
    Write(0, Value(20000, 3));
    Write(1, Value(700, 4));
    Flush();
    if (c.spoil) {
      const TvzBLOBPart first = blobs->Runs(kBlobField, 0).front();
      bdf.Seek(first.FirstBlock * kBlock, soFromBeginning);
      const uint32_t spoil = 0x7FFFFFF0;
      bdf.WriteBuffer(&spoil, 4);
    }
    settings.password = c.readAs;
    Reopen();
    for (int32_t r : {0, 1}) {
      std::vector<uint8_t> read;
      const std::string readError = MessageOf([&] { read = Read(r); });
      TvzBLOBStorage::TStoredValue copy;
      blobs->CopyStoredBLOBValue(copy, kBlobField, r);
      blobs.reset();
      std::string plain;
      const std::string copyError =
          MessageOf([&] { plain = TvzBLOBStorage::DecodeStoredBLOBValue(copy, cipher); });
      EXPECT_EQ(copyError, readError) << r;
      EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.end()), read) << r;
      Reopen();
    }
  }
  // A null value copies as nothing and makes an empty value.
  settings = {};
  Create(1);
  TvzBLOBStorage::TStoredValue copy;
  blobs->CopyStoredBLOBValue(copy, kBlobField, 0);
  EXPECT_EQ(TvzBLOBStorage::DecodeStoredBLOBValue(copy, cipher), "");
}

// A value encoded apart from the storage for its settings is stored with
// the very bytes and header a write of the same value stores, at every level,
// plain and encrypted, for a graphic field's prefixed picture too; one
// encoded for other settings (another password, level or field) is refused
// with nothing changed, and the value written before stays readable.
TEST_F(BLOBStorageTest, EncodedValuesStoreWhatAWriteStores) {
  struct Case {
    TCompressionLevel level;
    bool encrypted;
    int32_t field;
  };
  const Case cases[] = {{clNone, false, kBlobField},   {clNone, true, kBlobField},
                        {clFastest, true, kBlobField}, {clDefault, false, kBlobField},
                        {clMax, true, kBlobField},     {clNone, true, kGraphicField}};
  TvzBLOBStorage::TValueCipher cipher;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(int(c.level)) + (c.encrypted ? " encrypted" : "") + " field " +
                 std::to_string(c.field));
    settings.level = c.level;
    settings.encrypted = c.encrypted;
    settings.password = c.encrypted ? "pw" : "";
    std::vector<uint8_t> bytes = Value(9000, 6);
    if (c.field == kGraphicField) {
      const uint8_t prefix[10] = {1, 0, 0, 1, 9, 9, 9, 9, 'B', 'M'};
      std::copy(std::begin(prefix), std::end(prefix), bytes.begin());
    }
    // Record 0 written, record 1 given the encoded value.
    Create(2);
    Write(0, bytes, c.field);
    TvzBLOBStorage::TEncodedValue encoded;
    TvzBLOBStorage::EncodeBLOBValue(bytes.data(), int64_t(bytes.size()),
                                    blobs->ValueSettings(c.field), cipher, encoded);
    ASSERT_TRUE(blobs->vzWriteEncodedValue(encoded, c.field, 1));
    const TvzBLOBHeader& written = blobs->Header(c.field, 0);
    const TvzBLOBHeader& stored = blobs->Header(c.field, 1);
    EXPECT_EQ(stored.StoredSize, written.StoredSize);
    EXPECT_EQ(stored.PlainSize, written.PlainSize);
    EXPECT_EQ(stored.CrcText(), written.CrcText());
    Flush();
    const std::vector<uint8_t> disk = bdf.Bytes();
    const auto at = [&](int32_t r) {
      return disk.begin() + blobs->Runs(c.field, r).front().FirstBlock * kBlock;
    };
    EXPECT_TRUE(std::equal(at(0), at(0) + written.StoredSize, at(1)));
    Reopen();
    EXPECT_EQ(Read(1, c.field), Read(0, c.field));

    // Encoded for settings the storage no longer has: refused.
    TvzBLOBStorage::TValueSettings other = blobs->ValueSettings(c.field);
    if (c.encrypted)
      other.Password = std::make_shared<const platform::AnsiString>("other");
    else
      other.Level = c.level == clNone ? clFastest : clNone;
    TvzBLOBStorage::EncodeBLOBValue(bytes.data(), int64_t(bytes.size()), other, cipher, encoded);
    const uint64_t stamp = blobs->ValueStamp(c.field, 1);
    EXPECT_FALSE(blobs->vzWriteEncodedValue(encoded, c.field, 1));
    TvzBLOBStorage::EncodeBLOBValue(bytes.data(), int64_t(bytes.size()),
                                    blobs->ValueSettings(0), cipher, encoded);  // the string field
    EXPECT_FALSE(blobs->vzWriteEncodedValue(encoded, c.field, 1));
    EXPECT_EQ(blobs->ValueStamp(c.field, 1), stamp);
    EXPECT_EQ(log->Count(), 0);
    EXPECT_EQ(Read(1, c.field), Read(0, c.field));
  }
}

TEST_F(BLOBStorageTest, AbsurdPlainSizeIsNotAllocated) {
  // Neither deflate nor the PPM chunks (one slice each at most) can restore
  // 2 GiB from a few stored blocks: refused before a buffer is sized.
  for (TCompressionLevel level : {clFastest, clDefault, clMax}) {
    SCOPED_TRACE(int(level));
    settings.level = level;
    Create(1);
    Write(0, Value(2000));
    Flush();
    std::vector<uint8_t> image = Image();
    PutInt(image, 24 + 12, INT32_MAX);
    SetImage(image);
    Reopen();
    EXPECT_EQ(MessageOf([&] { Read(0); })
                  .rfind("Error in TVizuDataManager.vzReadBLOBValue - vzDecompress decompressing "
                         "error! mode = " +
                             std::to_string(int(level)) + ", k = 0, tSize = 2147483647",
                         0),
              0u);
  }
}

// A record whose value is not null must find a stored value: a header
// claiming size 0 or less (or no entry at all) is damage naming the field
// and the record; a null value reads empty as before.
TEST_F(BLOBStorageTest, NotNullValueWithoutAStoredSizeIsDamage) {
  for (int32_t size : {0, -7}) {
    SCOPED_TRACE(size);
    Create(2);
    Write(0, Value(700));
    Flush();
    std::vector<uint8_t> image = Image();
    PutInt(image, 24 + 8, size);  // record 0, first BLOB field
    SetImage(image);
    Reopen();
    auto read = [&](int32_t r, const char* name) {
      platform::TMemoryStream s;
      blobs->vzReadBLOBValue(&s, kBlobField, r, name);
      return s.Size();
    };
    EXPECT_EQ(MessageOf([&] { read(0, "Cover"); }),
              "Error in TVizuDataManager.vzReadBLOBValue - damaged BLOB header of field "
              "\"Cover\", record 0: stored size " +
                  std::to_string(size) + " for a value that is not null.");
    EXPECT_EQ(MessageOf([&] { read(1, "Cover"); }),
              "Error in TVizuDataManager.vzReadBLOBValue - damaged BLOB header of field "
              "\"Cover\", record 1: stored size 0 for a value that is not null.");
    EXPECT_EQ(MessageOf([&] { read(2, "Cover"); }),
              "Error in TVizuDataManager.vzReadBLOBValue - damaged BLOB file: no entry of "
              "field \"Cover\" for record 2, whose value is not null.");
    EXPECT_EQ(read(1, nullptr), 0);
  }
}

// ---- crash safety of the header file ---------------------------------------

// The save is stopped after every possible number of written bytes; the
// next open must find either the whole old state or the whole new one.
TEST_F(BLOBStorageTest, CrashDuringTheHeaderSaveLeavesTheOldOrTheNewImage) {
  Create(2);
  Write(0, Value(3000, 1));
  Write(1, Value(800, 2));
  Flush();
  const std::vector<uint8_t> oldBif = bif.Bytes();
  const std::vector<uint8_t> oldBdf = bdf.Bytes();

  // Bytes a whole save writes.
  const auto change = [&] {
    blobs->vzAddBLOBRecord();
    Write(2, Value(5000, 3));
    Write(0, {});
    log->FlushBuffers();
  };
  change();
  store.Journal->Writes.clear();
  blobs->SaveBLOBHeadersToDisk(false);
  int64_t total = 0;
  for (const TWriteRecord& w : store.Journal->Writes) total += w.Count;
  ASSERT_GT(total, 0);

  int olds = 0, news = 0;
  for (int64_t budget = 0; budget <= total; ++budget) {
    SCOPED_TRACE(budget);
    bif.SetBytes(oldBif);
    bdf.SetBytes(oldBdf);
    store.DeleteFile(BLOBHeaderShadowName("t"));
    Reopen();
    change();
    store.Journal->Budget = budget;
    store.Journal->Crash = true;
    try {
      blobs->SaveBLOBHeadersToDisk(false);
    } catch (const TCrashed&) {
    }
    store.Journal->Budget = -1;
    store.Journal->Crash = false;

    Reopen();
    if (blobs->RecordCount() == 2) {
      ++olds;
      EXPECT_EQ(Read(0), Value(3000, 1));
      EXPECT_EQ(Read(1), Value(800, 2));
    } else {
      ++news;
      ASSERT_EQ(blobs->RecordCount(), 3);
      EXPECT_TRUE(Read(0).empty());
      EXPECT_EQ(Read(1), Value(800, 2));
      EXPECT_EQ(Read(2), Value(5000, 3));
    }
    // The open finished whatever the save left: no shadow stays behind.
    EXPECT_FALSE(store.FileExists(BLOBHeaderShadowName("t")));
  }
  EXPECT_GT(olds, 0);
  EXPECT_GT(news, 0);
}

TEST_F(BLOBStorageTest, FullDiskDuringTheSaveKeepsTheOldImage) {
  Create(1);
  Write(0, Value(3000, 1));
  Flush();
  Write(0, Value(3000, 2));
  log->FlushBuffers();
  store.Journal->Budget = 10;  // the shadow cannot be written whole
  EXPECT_EQ(MessageOf([&] { blobs->SaveBLOBHeadersToDisk(false); }),
            "TAbstractFile.WriteBuffer - Stream write error");
  store.Journal->Budget = -1;
  Reopen();
  EXPECT_EQ(Read(0), Value(3000, 1));
}

// ---- the header change log --------------------------------------------------

// The storage of a journalled table: saves of the changes go to t.bhl.
class BLOBHeaderLogStorageTest : public BLOBStorageTest {
 protected:
  TFakeFile& bhl = store.File("t.bhl");

  void SetUp() override {
    BLOBStorageTest::SetUp();
    Attach(*blobs);
  }
  void Attach(TvzBLOBStorage& s) {
    s.SetHeaderLog(&bhl);
    s.SetHeaderLogging(true);
  }
  void ReopenWithLog() {
    blobs = NewStorage();
    Attach(*blobs);
    blobs->LoadBLOBHeadersFromDisk();
  }
  // A new table whose records were added with header logging on, as the
  // engine's tables always are: a segment then lists every record it adds.
  void CreateLogged(int32_t records) {
    Create(0);
    Attach(*blobs);
    for (int32_t i = 0; i < records; ++i) blobs->vzAddBLOBRecord();
  }
  // A flush that saves only the changes, as a journalled table's does.
  void FlushChanges(bool committed = true) {
    log->FlushBuffers();
    blobs->SaveBLOBHeaderChanges();
    if (committed) blobs->HeaderSaveCommitted();
  }
};

// Changes saved as segments load to what a whole save would have stored:
// appended, rewritten, emptied and moved values, records deleted from the
// middle and the end, the free runs; the .bif is not written meanwhile, and
// a whole save empties the log.
TEST_F(BLOBHeaderLogStorageTest, SavedChangesLoadAsAWholeSaveStoresThem) {
  Create(3);
  Attach(*blobs);
  for (int32_t r = 0; r < 3; ++r) Write(r, Value(700, uint32_t(r)));
  Flush();  // whole: the starting .bif
  const std::vector<uint8_t> startBif = bif.Bytes();
  EXPECT_EQ(bhl.GetSize(), 0);

  std::map<int32_t, std::vector<uint8_t>> expected = {
      {0, Value(700, 0)}, {1, Value(700, 1)}, {2, Value(700, 2)}};
  blobs->vzAddBLOBRecord();
  Write(3, Value(2500, 3));
  Write(3, Value(90, 4), kGraphicField);
  expected[3] = Value(2500, 3);
  FlushChanges();
  const int64_t firstSegment = bhl.GetSize();
  EXPECT_GT(firstSegment, 0);

  Write(0, Value(4000, 5));  // rewritten: its old blocks come free
  Write(1, {});              // emptied
  blobs->vzDeleteBLOBRecord(2);  // record 3 moves into 2
  blobs->vzAddBLOBRecord();
  Write(3, Value(300, 6));
  expected = {{0, Value(4000, 5)}, {1, {}}, {2, Value(2500, 3)}, {3, Value(300, 6)}};
  FlushChanges();
  blobs->vzDeleteBLOBRecord(3);  // only the count changes
  expected.erase(3);
  FlushChanges();
  EXPECT_GT(bhl.GetSize(), firstSegment);
  // The image stays as it was; only the log's reach follows it, and the
  // stream's header is marked as followed by one.
  ASSERT_EQ(bif.Bytes().size(), startBif.size() + kBLOBLogReachSize);
  std::vector<uint8_t> image = bif.Bytes();
  image.resize(image.size() - kBLOBLogReachSize);
  EXPECT_EQ(image[5], 0x5E);
  AsBeforeTheReach(image);
  EXPECT_TRUE(image == startBif);
  const std::vector<TvzBLOBPart> free = Free();
  EXPECT_FALSE(free.empty());

  ReopenWithLog();
  ASSERT_EQ(blobs->RecordCount(), 3);
  for (const auto& [r, value] : expected) EXPECT_EQ(Read(r), value) << r;
  EXPECT_EQ(Read(2, kGraphicField), Value(90, 4));
  EXPECT_EQ(Free(), free);

  // A whole save stores the same state and leaves the log empty.
  blobs->SaveBLOBHeadersToDisk(true);
  EXPECT_EQ(bhl.GetSize(), 0);
  Reopen();
  ASSERT_EQ(blobs->RecordCount(), 3);
  for (const auto& [r, value] : expected) EXPECT_EQ(Read(r), value) << r;
  EXPECT_EQ(Free(), free);
}

// A save whose flush never reached the medium (its bytes lost) is carried
// by the next save: changes stay pending, and released blocks unavailable,
// until a save is committed.
TEST_F(BLOBHeaderLogStorageTest, AnUncommittedSaveIsCarriedByTheNextOne) {
  CreateLogged(2);
  Write(0, Value(700, 1));
  FlushChanges();
  const std::vector<uint8_t> committed = bhl.Bytes();
  const std::vector<uint8_t> committedBif = bif.Bytes();
  Write(1, Value(900, 2));
  Write(0, Value(600, 4));  // its old blocks are released
  const std::vector<TvzBLOBPart> released(blobs->ReleasedParts().Data(),
                                          blobs->ReleasedParts().Data() + 1);
  blobs->vzAddBLOBRecord();
  for (const bool whole : {false, true}) {
    SCOPED_TRACE(whole ? "whole save" : "save of the changes");
    if (whole) {
      log->FlushBuffers();
      blobs->SaveBLOBHeadersToDisk(false);
    } else {
      FlushChanges(false);
    }
    EXPECT_TRUE(blobs->HeaderChangesPending());
    // Not committed: the files on the medium may still name the released
    // blocks, so no new value takes them.
    EXPECT_TRUE(Free().empty());
    EXPECT_EQ(blobs->ReleasedParts().Count(), 1);
  }
  bif.SetBytes(committedBif);  // the flushes failed: their bytes are not on the medium
  bhl.SetBytes(committed);
  Write(2, Value(100, 3));
  for (const TvzBLOBPart& run : blobs->Runs(kBlobField, 2)) EXPECT_NE(run, released[0]);
  FlushChanges();
  EXPECT_FALSE(blobs->HeaderChangesPending());
  EXPECT_EQ(Free(), released);
  ReopenWithLog();
  ASSERT_EQ(blobs->RecordCount(), 3);
  EXPECT_EQ(Free(), released);
  EXPECT_EQ(Read(0), Value(600, 4));
  EXPECT_EQ(Read(1), Value(900, 2));
  EXPECT_EQ(Read(2), Value(100, 3));
}

// A flush's segment carries no free list; a load over the log takes as free
// every block of the .bdf no value holds, which is what memory held free
// after each committed save: through values that grow, shrink, empty and
// move, records deleted from the middle and the end, and many flushes.
TEST_F(BLOBHeaderLogStorageTest, ALogLoadsAsFreeEveryBlockNoValueHolds) {
  Create(0);
  Attach(*blobs);
  Flush();
  std::mt19937 random(61);
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> expected;
  int32_t records = 0;
  for (int flush = 0; flush < 40; ++flush) {
    SCOPED_TRACE("flush " + std::to_string(flush));
    for (int change = 0; change < 6; ++change) {
      const uint32_t what = random() % 10;
      if (records == 0 || what < 2) {
        blobs->vzAddBLOBRecord();
        ++records;
        continue;
      }
      const int32_t r = int32_t(random() % uint32_t(records));
      if (what == 2) {
        // The last record's values move into r's place.
        blobs->vzDeleteBLOBRecord(r);
        --records;
        for (const int32_t field : {kBlobField, kGraphicField}) {
          auto last = expected.extract({records, field});
          expected.erase({r, field});
          if (!last.empty() && r != records) expected[{r, field}] = std::move(last.mapped());
        }
        continue;
      }
      const int32_t field = what < 8 ? kBlobField : kGraphicField;
      std::vector<uint8_t> value =
          what == 7 ? std::vector<uint8_t>() : Value(100 + random() % 6000, random());
      Write(r, value, field);
      if (value.empty())
        expected.erase({r, field});
      else
        expected[{r, field}] = std::move(value);
    }
    FlushChanges();
    std::vector<TvzBLOBHeaderLogEntry> entries;
    std::string problem;
    ASSERT_TRUE(DecodeBLOBHeaderLog(bhl.Bytes(), entries, problem)) << problem;
    for (const TvzBLOBHeaderLogEntry& e : entries) EXPECT_TRUE(e.Free.empty());
    const std::vector<TvzBLOBPart> free = Free();
    ReopenWithLog();
    EXPECT_EQ(Free(), free);
    ASSERT_EQ(blobs->RecordCount(), records);
    for (int32_t r = 0; r < records; ++r)
      for (const int32_t field : {kBlobField, kGraphicField}) {
        const auto it = expected.find({r, field});
        EXPECT_EQ(Read(r, field), it == expected.end() ? std::vector<uint8_t>() : it->second)
            << r << " " << field;
      }
  }
  EXPECT_GT(bhl.GetSize(), 0);
}

// What a load over a log takes as free beyond what memory last held: the
// blocks of values written ahead of a save that never reached the medium
// (nothing names them), and the blocks an older segment's free list left
// out. Values read as the last committed save left them.
TEST_F(BLOBHeaderLogStorageTest, BlocksNoValueNamesAreFreeAfterALoad) {
  struct TCase {
    const char* Name;
    bool OldSegment;
  };
  for (const TCase c : {TCase{"written ahead of a save that never committed", false},
                        TCase{"left out by an older segment's free list", true}}) {
    SCOPED_TRACE(c.Name);
    Create(2);
    Attach(*blobs);
    Write(0, Value(3000, 1));
    Write(1, Value(700, 2));
    Flush();
    Write(0, Value(1500, 3));  // its old blocks are released
    FlushChanges();
    const std::vector<TvzBLOBPart> committedFree = Free();
    ASSERT_FALSE(committedFree.empty());
    std::vector<TvzBLOBPart> expectedFree;
    if (c.OldSegment) {
      // The same segment as an older table wrote it, its free list one
      // run short: that run was held back by nothing on the medium.
      TvzBLOBPartsArray listed;
      listed.AppendFrom(committedFree.data(), int32_t(committedFree.size()) - 1);
      TvzBLOBHeaderLogSegment segment(blobs->BLOBFieldCount(), 2, listed, 1);
      segment.AddRecord(0);
      for (const int32_t field : {kBlobField, kGraphicField}) {
        const TvzBLOBRuns& runs = blobs->Runs(field, 0);
        segment.AddHeader(blobs->Header(field, 0),
                          std::span<const TvzBLOBPart>(runs.data(), runs.size()));
      }
      bhl.SetBytes(segment.Finish());
      // Nor did such a table record the log's reach in its .bif.
      std::vector<uint8_t> oldBif = bif.Bytes();
      AsBeforeTheReach(oldBif);
      bif.SetBytes(oldBif);
      expectedFree = committedFree;
    } else {
      // A new value's blocks reach the .bdf; its save is lost (the log's
      // append and the .bif's reach alike).
      const std::vector<uint8_t> committedLog = bhl.Bytes();
      const std::vector<uint8_t> committedBif = bif.Bytes();
      const int64_t committedData = bdf.GetSize();
      Write(1, Value(5000, 4));
      FlushChanges(false);
      ASSERT_GT(bdf.GetSize(), committedData);
      bhl.SetBytes(committedLog);
      bif.SetBytes(committedBif);
      expectedFree = committedFree;
      const int32_t from = int32_t(committedData / kBlock), to = int32_t(bdf.GetSize() / kBlock);
      TvzBLOBPart& last = expectedFree.back();
      if (last.FirstBlock + last.BlockCount == from)
        last.BlockCount += to - from;
      else
        expectedFree.push_back({from, to - from});
    }
    ReopenWithLog();
    EXPECT_EQ(Free(), expectedFree);
    EXPECT_EQ(Read(0), Value(1500, 3));
    EXPECT_EQ(Read(1), Value(700, 2));
  }
}

// A whole save is due without records, without header logging, and once
// the log would outgrow both the image and its floor of 1 MiB.
TEST_F(BLOBHeaderLogStorageTest, WholeSaveIsDueWhenTheLogOutgrowsTheImage) {
  Create(0);
  Attach(*blobs);
  EXPECT_TRUE(blobs->WholeSaveDue());
  blobs->vzAddBLOBRecord();
  Write(0, Value(700, 1));
  EXPECT_FALSE(blobs->WholeSaveDue());
  bhl.SetBytes(std::vector<uint8_t>(size_t(1) << 20, 0));
  EXPECT_TRUE(blobs->WholeSaveDue());
  bhl.SetBytes({});
  blobs->SetHeaderLogging(false);
  EXPECT_TRUE(blobs->WholeSaveDue());
}

TEST_F(BLOBHeaderLogStorageTest, DamagedLogFailsTheLoad) {
  Create(1);
  Attach(*blobs);
  Write(0, Value(700, 1));
  FlushChanges();
  const std::vector<uint8_t> good = bhl.Bytes();
  const std::string damaged =
      "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - the BLOB header log of table \"t\" "
      "(t.bhl) is damaged: ";
  struct TCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"cut short", [](auto& b) { b.pop_back(); }, damaged + "the segment at byte 0 is cut short."},
      {"changed byte", [](auto& b) { b[12] ^= 1; },
       damaged + "the segment at byte 0 fails its check."},
      {"stray bytes after a segment", [](auto& b) { b.push_back(0); },
       damaged + "the segment at byte " + std::to_string(good.size()) +
           " does not start a segment."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    bhl.SetBytes(bytes);
    EXPECT_EQ(MessageOf([&] { ReopenWithLog(); }), c.message);
  }
}

// A repair's load salvages a log that the load refuses: it takes the .bif
// and every whole segment up to the first one refused (none past the reach),
// says what it refused, what it took and whether header changes are lost,
// and writes nothing to the files. A whole log loads as without salvage.
TEST_F(BLOBHeaderLogStorageTest, ASalvagingLoadTakesTheWholeSegmentsBeforeTheDamage) {
  const std::vector<std::vector<uint8_t>> values = {Value(700, 1), Value(900, 2), Value(1100, 3)};
  CreateLogged(3);
  std::vector<size_t> ends;  // one segment per flush, each writing one record's value
  for (int32_t r = 0; r < 3; ++r) {
    Write(r, values[size_t(r)]);
    FlushChanges();
    ends.push_back(size_t(bhl.GetSize()));
  }
  const std::vector<uint8_t> goodLog = bhl.Bytes(), goodBif = bif.Bytes();
  const auto withReach = [&](const std::vector<uint8_t>& log) {
    TvzBLOBHeaderFile file;
    file.SetFile(&bif);
    file.WriteLogReach(int64_t(log.size()), BLOBHeaderLogLastCheck(log.data(), log.size()), true);
  };
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>& log)> Damage;
    bool Missing;         // no log file at all
    std::string Refusal;  // what follows the log's name; empty: taken whole
    size_t Kept;          // segments taken
    bool Lost;            // header changes of the last flushes lost
  };
  const std::vector<TCase> cases = {
      {"whole", [](auto&) {}, false, "", 3, false},
      {"missing", [](auto&) {}, true, "is missing, but the table's last flush left ", 0, true},
      {"cut at a segment's end", [&](auto& b) { b.resize(ends[1]); }, false,
       "holds " + std::to_string(ends[1]) + " bytes", 2, true},
      {"cut inside its last segment", [&](auto& b) { b.resize(ends[2] - 5); }, false,
       "is damaged: the segment at byte " + std::to_string(ends[1]) + " is cut short", 2, true},
      {"a byte of its second segment changed", [&](auto& b) { b[ends[0] + 20] ^= 1; }, false,
       "is damaged: the segment at byte " + std::to_string(ends[0]) + " fails its check", 1, true},
      {"longer than its reach",
       [&](auto& b) { b.insert(b.end(), goodLog.begin(), goodLog.begin() + ptrdiff_t(ends[0])); },
       false, "holds " + std::to_string(ends[2] + ends[0]) + " bytes", 3, false},
      {"a forged record count within the reach",
       [&](auto& b) {
         const std::vector<uint8_t> forged =
             TvzBLOBHeaderLogSegment(blobs->BLOBFieldCount(), 1 << 20, TvzBLOBPartsArray(), 0)
                 .Finish();
         b.insert(b.end(), forged.begin(), forged.end());
         withReach(b);
       },
       false, "is damaged: a segment counts 1048576 records", 3, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bif.SetBytes(goodBif);
    std::vector<uint8_t> log = goodLog;
    c.Damage(log);
    bhl.SetBytes(log);
    const std::vector<uint8_t> bifBefore = bif.Bytes();
    blobs = NewStorage();
    if (!c.Missing) blobs->SetHeaderLog(&bhl);
    blobs->SetSalvageHeaderLog(true);
    ASSERT_NO_THROW(blobs->LoadBLOBHeadersFromDisk());
    const std::string& salvage = blobs->HeaderLogSalvage();
    if (c.Refusal.empty()) {
      EXPECT_EQ(salvage, "");
    } else {
      EXPECT_EQ(salvage.rfind("the BLOB header log of table \"t\" (t.bhl) " + c.Refusal, 0), 0u)
          << salvage;
      EXPECT_EQ(salvage.find("are lost") != std::string::npos, c.Lost) << salvage;
    }
    ASSERT_EQ(blobs->RecordCount(), c.Kept > 0 ? 3 : 0);
    for (int32_t r = 0; r < blobs->RecordCount(); ++r)
      EXPECT_EQ(Read(r), size_t(r) < c.Kept ? values[size_t(r)] : std::vector<uint8_t>()) << r;
    EXPECT_EQ(bif.Bytes(), bifBefore);
    EXPECT_EQ(bhl.Bytes(), log);
    EXPECT_FALSE(store.FileExists(BLOBHeaderShadowName("t")));
  }
}

// The bytes after the .bif's image are nothing or a whole reach record;
// anything else (a record cut or changed, stray bytes) is refused, naming
// the .bif, whatever the log holds, and a repair's load takes the log's
// whole segments and says that later changes may be lost. An earlier
// build's 16-byte record is read as before; the current record also tells
// the log the last flush left from one of the same size of another copy.
TEST_F(BLOBHeaderLogStorageTest, TheLogReachIsReadOrItsDamageRefused) {
  const std::vector<std::vector<uint8_t>> values = {Value(700, 1), Value(900, 2), Value(1100, 3)};
  CreateLogged(3);
  std::vector<size_t> ends;
  for (int32_t r = 0; r < 3; ++r) {
    Write(r, values[size_t(r)]);
    FlushChanges();
    ends.push_back(size_t(bhl.GetSize()));
  }
  const std::vector<uint8_t> goodLog = bhl.Bytes(), goodBif = bif.Bytes();
  ASSERT_EQ(BLOBLogReachEndingAt(goodBif.data() + goodBif.size(), goodBif.size()).Bytes,
            kBLOBLogReachSize);
  const std::string load = "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - ";
  const std::string bifDamaged = "the BLOB header file of table \"t\" (t.bif) is damaged: ";
  const std::string logName = "the BLOB header log of table \"t\" (t.bhl) ";
  // The record an earlier build wrote in place of the current one.
  const std::vector<uint8_t> oldRecord = blobtest::OldReachRecord(ends.back());
  const auto oldReach = [&](std::vector<uint8_t>& b) {
    b.resize(b.size() - kBLOBLogReachSize);
    b.insert(b.end(), oldRecord.begin(), oldRecord.end());
  };
  // An earlier build reads no 20-byte record: its flush appends its own
  // after it. Then this build's flush before the fix wrote its record over
  // the last one only, leaving the one before it.
  const auto oldReachAfterCurrent = [&](std::vector<uint8_t>& b) {
    b.insert(b.end(), oldRecord.begin(), oldRecord.end());
  };
  const std::vector<uint8_t> currentRecord(goodBif.end() - kBLOBLogReachSize, goodBif.end());
  const auto currentAfterBoth = [&](std::vector<uint8_t>& b) {
    oldReachAfterCurrent(b);
    b.insert(b.end(), currentRecord.begin(), currentRecord.end());
  };
  // The log of another copy of the table: its last segment holds another
  // check text, its size is the same.
  const auto otherCopy = [&](std::vector<uint8_t>& b) {
    const size_t at = ends[1];
    b[at + 52] ^= 0x5A;  // a check text byte of the segment's first header
    const uint32_t crc = CRC32Of(b.data() + at, b.size() - at - 4);
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + size_t(i)] = uint8_t(crc >> (8 * i));
  };
  const auto none = [](std::vector<uint8_t>&) {};
  const auto cutAtSegment = [&](std::vector<uint8_t>& b) { b.resize(ends[1]); };
  // The flush that recorded the reach marked the zlib header of the image's
  // stream (its level bits) as followed by one; clFastest makes 78 01.
  ASSERT_EQ(goodBif[4], 0x78);
  ASSERT_EQ(goodBif[5], 0x5E);
  const auto cutWhole = [](std::vector<uint8_t>& b) { b.resize(b.size() - kBLOBLogReachSize); };
  const auto oldReachCutWhole = [&](std::vector<uint8_t>& b) {
    oldReach(b);
    b.resize(b.size() - kBLOBOldLogReachSize);
  };
  // A table of a build that recorded no reach: the stream as clFastest made
  // it, nothing after it.
  const auto earlierBuild = [&](std::vector<uint8_t>& b) {
    cutWhole(b);
    b[5] = 0x01;
  };
  const std::string cutOff = bifDamaged +
                             "its image is marked as followed by a record of the header log's "
                             "reach, but nothing follows it.";
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>& bif)> DamageBif;
    std::function<void(std::vector<uint8_t>& log)> DamageLog;
    bool LogMissing;
    std::string Refusal;  // after "Error in ... - "; empty: the load takes it
    size_t Kept;          // segments a repair's load takes
  };
  const std::vector<TCase> cases = {
      {"reach cut by one byte", [](auto& b) { b.pop_back(); }, none, false,
       bifDamaged + "its last 19 bytes, after its image, are no record of the header log's reach.",
       3},
      {"reach cut by 16 bytes, log cut at a segment's end",
       [](auto& b) { b.resize(b.size() - 16); }, cutAtSegment, false,
       bifDamaged + "its last 4 bytes, after its image, are no record of the header log's reach.",
       2},
      {"a byte of the reach's size changed, log missing", [](auto& b) { b[b.size() - 14] ^= 1; },
       none, true,
       bifDamaged + "its last 20 bytes, after its image, are a damaged record of the header "
                    "log's reach.",
       0},
      {"its last byte changed", [](auto& b) { b.back() ^= 0x80; }, none, false,
       bifDamaged + "its last 20 bytes, after its image, are a damaged record of the header "
                    "log's reach.",
       3},
      {"a stray byte after the reach", [](auto& b) { b.push_back(0); }, none, false,
       bifDamaged + "its last 21 bytes, after its image, are no record of the header log's reach.",
       3},
      {"reach cut off whole, log cut at a segment's end", cutWhole, cutAtSegment, false, cutOff, 2},
      {"reach cut off whole, log missing", cutWhole, none, true, cutOff, 0},
      {"an earlier build's reach cut off whole, log cut at a segment's end", oldReachCutWhole,
       cutAtSegment, false, cutOff, 2},
      {"a table of a build before the reach, log whole", earlierBuild, none, false, "", 3},
      {"an earlier build's reach, log whole", oldReach, none, false, "", 3},
      {"an earlier build's reach after the current one, log whole", oldReachAfterCurrent, none,
       false, "", 3},
      {"an earlier build's reach after the current one, log cut at a segment's end",
       oldReachAfterCurrent, cutAtSegment, false,
       logName + "holds " + std::to_string(ends[1]) + " bytes, but the table's last flush left " +
           std::to_string(ends[2]) + " bytes of header changes in it.",
       2},
      {"the current reach after an earlier build's after the current one, log whole",
       currentAfterBoth, none, false, "", 3},
      // The last record damaged: the one left over before it is not taken.
      {"a damaged earlier build's reach after the current one",
       [&](auto& b) {
         oldReachAfterCurrent(b);
         b[b.size() - 10] ^= 1;
       },
       none, false,
       bifDamaged + "its last 36 bytes, after its image, are no record of the header log's reach.",
       3},
      {"an earlier build's reach, log cut at a segment's end", oldReach, cutAtSegment, false,
       logName + "holds " + std::to_string(ends[1]) + " bytes, but the table's last flush left " +
           std::to_string(ends[2]) + " bytes of header changes in it.",
       2},
      {"the log of another copy of the table", [](auto&) {}, otherCopy, false,
       logName + "holds the " + std::to_string(ends[2]) +
           " bytes the table's last flush left, but not the header changes that flush wrote (its "
           "last segment is another's: a log of another copy of the table).",
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bifBytes = goodBif, log = goodLog;
    c.DamageBif(bifBytes);
    c.DamageLog(log);
    for (const bool salvage : {false, true}) {
      SCOPED_TRACE(salvage ? "a repair's load" : "a load");
      bif.SetBytes(bifBytes);
      bhl.SetBytes(log);
      blobs = NewStorage();
      if (!c.LogMissing) blobs->SetHeaderLog(&bhl);
      blobs->SetSalvageHeaderLog(salvage);
      const std::string error = MessageOf([&] { blobs->LoadBLOBHeadersFromDisk(); });
      if (!salvage) {
        EXPECT_EQ(error, c.Refusal.empty() ? "" : load + c.Refusal);
        if (!c.Refusal.empty()) continue;
      } else {
        ASSERT_EQ(error, "");
        const std::string& said = blobs->HeaderLogSalvage();
        EXPECT_EQ(said.empty(), c.Refusal.empty()) << said;
        if (!c.Refusal.empty()) {
          EXPECT_EQ(said.rfind(c.Refusal.substr(0, c.Refusal.size() - 1), 0), 0u) << said;
        }
      }
      ASSERT_EQ(blobs->RecordCount(), c.Kept > 0 ? 3 : 0);
      for (int32_t r = 0; r < blobs->RecordCount(); ++r)
        EXPECT_EQ(Read(r), size_t(r) < c.Kept ? values[size_t(r)] : std::vector<uint8_t>()) << r;
      // Nothing is written over what was found.
      EXPECT_TRUE(bif.Bytes() == bifBytes);
      EXPECT_TRUE(bhl.Bytes() == log);
    }
  }
}

// A table large enough that its headers' memory is kept when it closes:
// opened again after changes, saved whole or left in the header log by a
// crash, it reads every value as written, each open taking the memory of
// the one before (which held other headers).
TEST_F(BLOBHeaderLogStorageTest, ReopenedIntoTheMemoryOfTheLastOpenEveryValueReadsAsWritten) {
  constexpr int32_t kRecords = 6000;  // 12 000 headers, about 0.6 MiB
  const struct {
    const char* Name;
    bool Whole;
  } cases[] = {{"saved whole", true}, {"left in the header log by a crash", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    vzDropSpareBLOBBlock();
    Create(kRecords);
    Attach(*blobs);
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> expected;
    const auto write = [&](int32_t r, int32_t field, std::vector<uint8_t> value) {
      Write(r, value, field);
      expected[{r, field}] = std::move(value);
    };
    for (int32_t r = 0; r < kRecords; r += 97) write(r, kBlobField, Value(300 + size_t(r % 900), uint32_t(r)));
    Flush();
    const auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      ASSERT_EQ(blobs->RecordCount(), kRecords);
      for (int32_t r = 0; r < kRecords; r += 41)
        for (const int32_t field : {kBlobField, kGraphicField}) {
          const auto it = expected.find({r, field});
          EXPECT_EQ(Read(r, field), it == expected.end() ? std::vector<uint8_t>() : it->second)
              << r << " " << field;
        }
      for (const auto& [key, value] : expected) EXPECT_EQ(Read(key.first, key.second), value);
    };
    for (int round = 0; round < 3; ++round) {
      // Rewritten, emptied and new values, over several runs where free runs allow.
      for (int32_t r = round; r < kRecords; r += 301) write(r, kBlobField, Value(2000 + size_t(r), uint32_t(r + round)));
      for (int32_t r = 2 * round; r < kRecords; r += 97 * 7) write(r, kBlobField, {});
      for (int32_t r = round; r < kRecords; r += 503) write(r, kGraphicField, Value(700, uint32_t(r * 3 + round)));
      if (c.Whole) {
        Flush();
      } else {
        FlushChanges();  // and the table is gone without its close
      }
      const uint64_t takes = vzSpareBLOBBlockTakes();
      ReopenWithLog();
      // The table made by Create grew to less room than a load takes.
      if (round > 0) {
        EXPECT_EQ(vzSpareBLOBBlockTakes() - takes, 1u) << "the open took new memory";
      }
      check("reopened");
    }
  }
  vzDropSpareBLOBBlock();
}

// ---- the free list -------------------------------------------------------------

// Runs in block order, none touching or overlapping the next, none empty.
bool IsNormal(const std::vector<TvzBLOBPart>& runs) {
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].BlockCount <= 0) return false;
    if (i > 0 && int64_t(runs[i - 1].FirstBlock) + runs[i - 1].BlockCount >= runs[i].FirstBlock)
      return false;
  }
  return true;
}

class BLOBFreeListTest : public BLOBHeaderLogStorageTest {
 protected:
  // Records 0 .. n-1 with values of 2 blocks each, record r at blocks 2r, 2r+1,
  // saved and committed.
  void Lay(int32_t n) {
    Create(n);
    Attach(*blobs);
    for (int32_t r = 0; r < n; ++r) Write(r, Value(2 * kBlock, uint32_t(r)));
    FlushChanges();
    ASSERT_TRUE(Free().empty());
  }
  std::vector<TvzBLOBPart> Released() {
    const TvzBLOBPartsArray& f = blobs->ReleasedParts();
    return std::vector<TvzBLOBPart>(f.Data(), f.Data() + f.Count());
  }
};

// Values released in any order, over one or several committed saves, are
// held as sorted runs with the touching ones joined; released runs wait
// apart until the save that records them is committed.
TEST_F(BLOBFreeListTest, CommittedReleasesGiveASortedJoinedList) {
  const struct Case {
    const char* Name;
    std::vector<std::vector<int32_t>> Batches;  // records emptied, one save each
    std::vector<TvzBLOBPart> Free;
  } cases[] = {
      {"three neighbours in reverse order", {{4, 2, 3}}, {{4, 6}}},
      {"apart", {{3}, {1}}, {{2, 2}, {6, 2}}},
      {"first and last", {{5, 0}}, {{0, 2}, {10, 2}}},
      {"a gap filled by a later save", {{2}, {4}, {3}}, {{4, 6}}},
      {"every value", {{1, 5}, {3, 0, 4, 2}}, {{0, 12}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Lay(6);
    for (const std::vector<int32_t>& batch : c.Batches) {
      const std::vector<TvzBLOBPart> before = Free();
      for (const int32_t r : batch) Write(r, {});
      // Saved but not committed: nothing released is free yet.
      FlushChanges(false);
      EXPECT_EQ(Free(), before);
      EXPECT_EQ(int32_t(Released().size()), int32_t(batch.size()));
      blobs->HeaderSaveCommitted();
      EXPECT_TRUE(Released().empty());
      EXPECT_TRUE(IsNormal(Free()));
    }
    EXPECT_EQ(Free(), c.Free);
    EXPECT_EQ(blobs->FileHeader().FreePartCount, int32_t(c.Free.size()));
    // A whole save stores the list so, and a load gives it back.
    Flush();
    blobs->HeaderSaveCommitted();
    ReopenWithLog();
    EXPECT_EQ(Free(), c.Free);
    for (int32_t r = 0; r < 6; ++r) {
      bool emptied = false;
      for (const auto& batch : c.Batches)
        emptied = emptied || std::find(batch.begin(), batch.end(), r) != batch.end();
      EXPECT_EQ(Read(r), emptied ? std::vector<uint8_t>() : Value(2 * kBlock, uint32_t(r)));
    }
  }
}

// A whole save with header logging keeps the released runs apart until the
// commit, and the image it writes names them free, joined with the rest.
TEST_F(BLOBFreeListTest, WholeSaveKeepsReleasedRunsApartUntilTheCommit) {
  Lay(6);
  Write(3, {});
  FlushChanges();
  Write(2, {});
  Write(4, {});
  log->FlushBuffers();
  blobs->SaveBLOBHeadersToDisk(false);
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{6, 2}}));
  EXPECT_EQ(Released().size(), 2u);
  // A value written now may not take the released blocks (4-5, 8-9).
  Write(0, Value(6 * kBlock, 9));
  EXPECT_EQ(blobs->Runs(kBlobField, 0), (std::vector<TvzBLOBPart>{{6, 2}, {12, 4}}));
  blobs->HeaderSaveCommitted();
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{0, 2}, {4, 2}, {8, 2}}));
  // The stored image: the whole save's list, joined.
  Reopen();
  EXPECT_EQ(Free(), (std::vector<TvzBLOBPart>{{4, 6}}));
  EXPECT_EQ(Read(0), Value(2 * kBlock, 0));
}

// The free runs named by the .bif, as a file may hold them; the .bdf holds
// 100 blocks of 16 bytes and record 0 a value at blocks 0-1.
class BLOBAllocationCaseTest : public BLOBStorageTest {
 protected:
  void Start(const std::vector<TvzBLOBPart>& free, int32_t fileBlocks) {
    settings.blockSize = 16;
    Create(2);
    Write(0, Value(2 * 16, 7));
    Flush();
    std::vector<uint8_t> image = Image();
    AppendFreeList(image, free);
    SetImage(image);
    bdf.SetSize(fileBlocks * 16);
    Reopen();
  }
};

TEST_F(BLOBAllocationCaseTest, ValueTakesOneRunWhereOneHoldsIt) {
  const struct Case {
    const char* Name;
    std::vector<TvzBLOBPart> Stored;
    int32_t FileBlocks;
    int32_t Blocks;
    std::vector<TvzBLOBPart> Runs, Free;
    int32_t NextFree;
  } cases[] = {
      {"the smallest run that holds it", {{10, 3}, {20, 6}, {40, 5}}, 50, 4,
       {{40, 4}}, {{10, 3}, {20, 6}, {44, 1}}, 50},
      {"a run of its size", {{10, 3}, {20, 6}, {40, 5}}, 50, 6, {{20, 6}}, {{10, 3}, {40, 5}}, 50},
      {"of equal runs the first", {{30, 4}, {10, 4}}, 50, 3, {{10, 3}}, {{13, 1}, {30, 4}}, 50},
      {"touching runs stored apart and out of order", {{14, 4}, {10, 4}}, 50, 8, {{10, 8}}, {}, 50},
      {"no run holds it, little free: new blocks", {{10, 3}, {40, 5}}, 200, 7,
       {{200, 7}}, {{10, 3}, {40, 5}}, 207},
      {"no run holds it, little free: the run at the end grows", {{10, 3}, {195, 5}}, 200, 7,
       {{195, 7}}, {{10, 3}}, 202},
      {"no run holds it, much free: the largest runs", {{10, 3}, {20, 2}, {40, 5}}, 50, 7,
       {{20, 2}, {40, 5}}, {{10, 3}}, 50},
      {"no run holds it, much free: the largest, then the smallest that holds the rest",
       {{10, 3}, {20, 2}, {40, 5}}, 50, 6, {{20, 1}, {40, 5}}, {{10, 3}, {21, 1}}, 50},
      {"more than every free run: all of them, then new blocks", {{10, 3}, {40, 5}}, 50, 9,
       {{10, 3}, {40, 5}, {50, 1}}, {}, 51},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(c.Stored, c.FileBlocks);
    const std::vector<uint8_t> value = Value(size_t(c.Blocks) * 16 - 3, uint32_t(c.Blocks));
    Write(1, value);
    EXPECT_EQ(blobs->Runs(kBlobField, 1), c.Runs);
    EXPECT_EQ(Free(), c.Free);
    EXPECT_EQ(blobs->NextFreeBlock(), c.NextFree);
    Flush();
    Reopen();
    EXPECT_EQ(Read(0), Value(2 * 16, 7));
    EXPECT_EQ(Read(1), value);
  }
}

// Many writes, deletions, saves (committed or not, changes or whole) and
// reopenings against a model of who holds each block: no block is ever held
// by two values, none released since the last committed save is handed out,
// the free list stays in normal form and apart from every value, and every
// value reads back as written.
TEST_F(BLOBFreeListTest, RandomWorkKeepsEveryBlockWithOneOwner) {
  settings.blockSize = 16;
  constexpr int32_t kRecords = 40;
  Create(kRecords);
  Attach(*blobs);
  std::mt19937 random(4711);
  std::vector<std::vector<uint8_t>> values(kRecords);
  std::vector<int32_t> owner;    // block -> record + 1, 0: none
  std::vector<uint8_t> pending;  // block released since the last committed save
  const auto grow = [&] {
    owner.resize(size_t(blobs->NextFreeBlock()), 0);
    pending.resize(owner.size(), 0);
  };
  const auto commit = [&] { std::fill(pending.begin(), pending.end(), 0); };
  const auto release = [&](int32_t r) {
    for (size_t b = 0; b < owner.size(); ++b)
      if (owner[b] == r + 1) {
        owner[b] = 0;
        pending[b] = 1;
      }
  };
  const auto checkAll = [&](const char* when) {
    SCOPED_TRACE(when);
    const std::vector<TvzBLOBPart> free = Free();
    ASSERT_TRUE(IsNormal(free));
    for (const TvzBLOBPart& run : free)
      for (int32_t b = run.FirstBlock; b < run.FirstBlock + run.BlockCount; ++b) {
        ASSERT_LT(size_t(b), owner.size());
        ASSERT_EQ(owner[size_t(b)], 0) << "free block " << b << " is a value's";
        ASSERT_EQ(pending[size_t(b)], 0) << "free block " << b << " released, not committed";
      }
    for (int32_t r = 0; r < kRecords; ++r) ASSERT_EQ(Read(r), values[size_t(r)]) << r;
  };
  for (int step = 0; step < 3000; ++step) {
    const int32_t r = int32_t(random() % kRecords);
    const int what = int(random() % 100);
    if (what < 80) {
      std::vector<uint8_t> value = Value(1 + random() % (40 * 16), uint32_t(step));
      Write(r, value);
      release(r);
      grow();
      for (const TvzBLOBPart& run : blobs->Runs(kBlobField, r))
        for (int32_t b = run.FirstBlock; b < run.FirstBlock + run.BlockCount; ++b) {
          ASSERT_EQ(owner[size_t(b)], 0) << "block " << b << " handed out twice, step " << step;
          ASSERT_EQ(pending[size_t(b)], 0) << "block " << b << " handed out uncommitted, step " << step;
          owner[size_t(b)] = r + 1;
        }
      values[size_t(r)] = std::move(value);
    } else if (what < 88) {
      Write(r, {});
      release(r);
      values[size_t(r)].clear();
    } else if (what < 94) {
      FlushChanges(what % 2 == 0);
      if (what % 2 == 0) commit();
    } else if (what < 97) {
      log->FlushBuffers();
      blobs->SaveBLOBHeadersToDisk(false);
      if (what != 96) {
        blobs->HeaderSaveCommitted();
        commit();
      }
    } else if (what < 99) {
      checkAll("during the work");
    } else {
      // A reopening after a committed save of the changes.
      FlushChanges();
      commit();
      ReopenWithLog();
      checkAll("reopened");
    }
  }
  checkAll("at the end");
}

// A long run of replacements of values of 32 to 48 blocks in random order,
// saved every few writes as a journalled table does: the values stay in few
// runs, and the .bdf stays within a bounded share above the values' blocks.
TEST_F(BLOBFreeListTest, LongReplaceWorkKeepsValuesWholeAndTheFileBounded) {
  settings.blockSize = 16;
  constexpr int32_t kRecords = 1000;
  Create(kRecords);
  Attach(*blobs);
  std::mt19937 random(1301);
  std::vector<std::pair<size_t, uint32_t>> made(kRecords);  // size and seed of each value
  const auto write = [&](int32_t r, uint32_t seed) {
    made[size_t(r)] = {size_t(32 + random() % 17) * 16 - seed % 16, seed};
    Write(r, Value(made[size_t(r)].first, seed));
  };
  for (int32_t r = 0; r < kRecords; ++r) write(r, uint32_t(r));
  FlushChanges();
  for (int step = 0; step < 30000; ++step) {
    write(int32_t(random() % kRecords), uint32_t(kRecords + step));
    if (step % 20 == 19) FlushChanges();
  }
  FlushChanges();
  int64_t runs = 0, used = 0;
  for (int32_t r = 0; r < kRecords; ++r) {
    runs += int64_t(blobs->Runs(kBlobField, r).size());
    used += BlocksOf(r);
  }
  EXPECT_LE(double(runs) / kRecords, 1.1);
  EXPECT_LE(double(blobs->NextFreeBlock()), 1.25 * double(used));
  EXPECT_LE(Free().size(), size_t(kRecords / 2));
  EXPECT_TRUE(IsNormal(Free()));
  ReopenWithLog();
  for (int32_t r = 0; r < kRecords; ++r)
    ASSERT_EQ(Read(r), Value(made[size_t(r)].first, made[size_t(r)].second)) << r;
}

}  // namespace
}  // namespace dbengine
