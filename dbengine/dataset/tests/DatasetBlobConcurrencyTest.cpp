// Several sessions on threads write, flush and read back BLOB values of
// their own records of one document table, the way the library server's
// users save and open their own nodes at the same time. Every value read is
// compared byte for byte with the one its session wrote last, while the
// other sessions' writes, flushes and reads go on around it; at the end a
// fresh dataset reads every value once more.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/storage/container/tests/VSContainerTestUtil.h"

namespace dbengine::testing {
namespace {

struct TStressCase {
  const char* Name;
  bool Container;  // a .QLRY container, else a folder database
  bool Encrypted;
};

// Sizes on both sides of the 512-byte block boundaries, a few blocks and
// many; each value is the previous one's size shifted through this list.
constexpr size_t kSizes[] = {1, 511, 512, 513, 1023, 1025, 2048, 4097, 9000, 33000, 70001};

std::string Value(size_t size, uint32_t seed) {
  const std::vector<uint8_t> bytes = containertest::Pattern(size, seed);
  return std::string(bytes.begin(), bytes.end());
}

class BlobConcurrencyTest : public DatasetCoreTest,
                            public ::testing::WithParamInterface<TStressCase> {
 protected:
  std::string folder_ = dir_ / "db";

  void SetUp() override { std::filesystem::create_directories(folder_); }

  void Place(TVizuZidiz& t) {
    if (GetParam().Container)
      t.SetDatabaseFileName(file_);
    else
      t.SetDatabaseName(folder_ + "/");
  }
  std::unique_ptr<TVizuZidiz> Dataset(const std::string& session) {
    auto t = std::make_unique<TVizuZidiz>();
    t->SetSessionName(session);
    Place(*t);
    t->SetTableName(kDocTable);
    t->SetPassword(kDocPassword);
    t->SetIndexName("Index_TID");
    t->SetExclusive(false);
    t->SetReadOnly(false);
    return t;
  }
  void Create(const std::string& session) {
    TVizuZidiz t;
    t.SetSessionName(session);
    Place(t);
    t.SetTableName(kDocTable);
    t.SetPassword(kDocPassword);
    t.SetEncrypted(GetParam().Encrypted);
    t.FieldDefs() = DocFieldDefs();
    t.IndexDefs() = DocIndexDefs();
    t.CreateTable();
  }
};

TEST_P(BlobConcurrencyTest, EverySessionReadsBackExactlyWhatItWrote) {
  constexpr int kSessions = 6;
  constexpr int kRecordsEach = 3;
  constexpr int kRounds = 30;
  std::vector<std::unique_ptr<TVizuSession>> sessions;
  for (int s = 0; s < kSessions; ++s) sessions.push_back(MakeSession("W" + std::to_string(s)));
  Create("W0");

  // Every session's records, appended in turns so that they interleave in
  // the table and in the BLOB files.
  std::vector<std::vector<int32_t>> ids(kSessions);
  {
    auto t = Dataset("W0");
    t->Open();
    for (int k = 0; k < kRecordsEach; ++k)
      for (int s = 0; s < kSessions; ++s)
        ids[size_t(s)].push_back(AppendDoc(*t, s + 10, "n" + std::to_string(s), k));
    t->FlushBuffers();
  }

  // What each record's fields hold now (only its own session writes them).
  std::map<std::pair<int32_t, std::string>, std::string> expected;
  std::mutex expectedMutex;
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  const auto fail = [&](const std::string& what) {
    if (failures.fetch_add(1) < 10) ADD_FAILURE() << what;
  };

  const auto worker = [&](int s) {
    const std::string name = "W" + std::to_string(s);
    std::map<std::pair<int32_t, std::string>, std::string> mine;
    try {
      auto t = Dataset(name);
      t->Open();
      ready.fetch_add(1);
      while (ready.load() < kSessions) std::this_thread::yield();
      for (int round = 0; round < kRounds && failures.load() == 0; ++round) {
        const int32_t id = ids[size_t(s)][size_t(round % kRecordsEach)];
        const char* field = round % 5 == 4 ? "Adjunct" : "Doc";
        const size_t size = kSizes[size_t(round * 3 + s) % std::size(kSizes)];
        const std::string value = Value(size, uint32_t(s * 1000 + round));
        if (!t->FindKey({TVariant(id)})) {
          fail(name + ": record " + std::to_string(id) + " not found");
          continue;
        }
        t->Edit();
        t->FieldByName("ModifyUser")->SetAsInteger(s + 1);
        {
          // As the server stores a body: a write stream, no read first.
          TVizuBlobStream stream(t->FieldByName(field), bmWrite);
          stream.WriteBuffer(value.data(), int64_t(value.size()));
        }
        t->Post();
        mine[{id, field}] = value;
        // The server flushes on some paths only: most reads meet logged
        // values and records, written for the read ahead of the flush.
        if (round % 4 == 3) t->FlushBuffers();
        {
          // What the server does before a read: the session's marks are
          // cleared, records found through another index and posted.
          t->SetIndexName("Index_ModifyUser");
          t->SetFilter("ModifyUser=" + std::to_string(s + 1));
          t->SetFiltered(true);
          std::vector<int32_t> marked;
          for (t->First(); !t->Eof(); t->Next())
            marked.push_back(t->FieldByName("TID")->AsInteger());
          t->SetFiltered(false);
          t->SetIndexName("Index_TID");
          for (int32_t m : marked) {
            if (!t->FindKey({TVariant(m)})) continue;
            t->Edit();
            t->FieldByName("ModifyUser")->SetAsInteger(0);
            t->Post();
          }
        }
        // This value, then every value of the session's other records.
        for (const auto& [key, want] : mine) {
          if (!t->FindKey({TVariant(key.first)})) {
            fail(name + ": record " + std::to_string(key.first) + " not found");
            continue;
          }
          const std::string got = ReadBlob(*t, key.second);
          if (got != want)
            fail(name + " round " + std::to_string(round) + ": record " +
                 std::to_string(key.first) + " " + key.second + " read " +
                 std::to_string(got.size()) + " bytes, wrote " + std::to_string(want.size()) +
                 (got.size() == want.size() ? " (other bytes)" : ""));
        }
      }
      t->FlushBuffers();
      t->Close();
    } catch (const std::exception& e) {
      fail(name + ": " + e.what());
      ready.fetch_add(kSessions);
    }
    std::lock_guard<std::mutex> lock(expectedMutex);
    expected.insert(mine.begin(), mine.end());
  };
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s) threads.emplace_back(worker, s);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);

  // What is stored afterwards, read by a dataset opened anew.
  auto t = Dataset("W0");
  t->Open();
  for (const auto& [key, want] : expected) {
    ASSERT_TRUE(t->FindKey({TVariant(key.first)}));
    EXPECT_TRUE(ReadBlob(*t, key.second) == want) << key.first << " " << key.second;
  }
  t->Close();
}

INSTANTIATE_TEST_SUITE_P(Places, BlobConcurrencyTest,
                         ::testing::Values(TStressCase{"PlainFolder", false, false},
                                           TStressCase{"EncryptedFolder", false, true},
                                           TStressCase{"PlainContainer", true, false},
                                           TStressCase{"EncryptedContainer", true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace dbengine::testing
