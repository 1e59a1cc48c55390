// How the table dataset takes its session's lock: once per operation on the
// calling thread (nested operations only pass), while any other thread -
// with another dataset of the session or, against the rules, with the same
// dataset - still waits for the session; and the session the dataset finds
// follows the session list when sessions come, go or change their names.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "dbengine/dataset/tests/DatasetCoreTestSupport.h"
#include "dbengine/dataset/tests/SessionsTestSupport.h"

namespace dbengine::testing {
namespace {

using namespace std::chrono_literals;

class DatasetLockTest : public OpenDocDatasetTest {
 protected:
  void SetUp() override {
    OpenDocDatasetTest::SetUp();
    for (int i = 0; i < 20; ++i) AppendDoc(*ds_, i % 3, "t" + std::to_string(i), i, 0, i % 5);
  }
};

TEST_F(DatasetLockTest, NestedOperationsOnTheCallingThreadTakeTheSessionOnce) {
  int countInside = -1, countNested = -1;
  bool running = false;
  ds_->AfterScroll = [&](TDataSet&) {
    if (running) return;
    running = true;
    countInside = session_->LockCount();
    // Field reads, a fetch and another key search: each an operation of its own.
    const int32_t id = ds_->FieldByName("TID")->AsInteger();
    EXPECT_TRUE(ds_->FindKey({TVariant(id)}));
    countNested = session_->LockCount();
    running = false;
  };
  ASSERT_TRUE(ds_->FindKey({TVariant(7)}));
  EXPECT_EQ(countInside, 1);
  EXPECT_EQ(countNested, 1);
  EXPECT_EQ(ds_->FieldByName("TID")->AsInteger(), 7);

  // A key field's write inside the search (its handler sees the lock taken
  // once, by the search).
  ds_->AfterScroll = nullptr;
  ds_->SetIndexName("Index_ModifyUser");
  int countWriting = -1;
  ds_->FieldByName("ModifyUser")->OnValidate = [&](TField&) {
    countWriting = session_->LockCount();
  };
  ASSERT_TRUE(ds_->FindKey({TVariant(3)}));
  EXPECT_EQ(countWriting, 1);
  EXPECT_EQ(ds_->FieldByName("ModifyUser")->AsInteger(), 3);
  EXPECT_EQ(session_->LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(DatasetLockTest, AnotherThreadWaitsWhileAnOperationRuns) {
  auto second = MakeDocDataset("S1", file_);
  second->Open();
  const struct {
    const char* What;
    TVizuDataset* Other;
  } cases[] = {{"another dataset of the session", second.get()},
               {"the same dataset", ds_.get()}};
  for (const auto& c : cases) {
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    bool once = true;
    ds_->AfterScroll = [&](TDataSet&) {
      if (!once) return;
      once = false;
      inside.set_value();
      released.wait();
    };
    std::thread holder([&] { ds_->FindKey({TVariant(5)}); });
    inside.get_future().wait();
    std::atomic<bool> done{false};
    std::thread other([&] {
      c.Other->FieldByName("Title")->AsString();
      done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done.load()) << c.What;
    release.set_value();
    holder.join();
    other.join();
    EXPECT_TRUE(done.load()) << c.What;
    ds_->AfterScroll = nullptr;
    EXPECT_EQ(session_->LockCount(), 0) << c.What;
  }
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(DatasetLockTest, TwoThreadsWithDatasetsOfOneSessionNeverOverlap) {
  auto second = MakeDocDataset("S1", file_);
  second->Open();
  // Handlers that run inside operations (a post, a field write), so with the
  // session's lock held; the base's own steps (Append's scroll events) take
  // no lock.
  std::atomic<int> inside{0}, most{0};
  auto watch = [&] {
    const int now = ++inside;
    if (now > most) most = now;
    std::this_thread::yield();
    --inside;
  };
  for (TVizuDataset* ds : {ds_.get(), second.get()}) {
    ds->AfterPost = [&](TDataSet&) { watch(); };
    ds->FieldByName("Title")->OnValidate = [&](TField&) { watch(); };
  }
  auto work = [](TVizuDataset& ds, int base) {
    for (int i = 0; i < 150; ++i) {
      const int32_t id = AppendDoc(ds, base, "w" + std::to_string(base + i), i, 0, base);
      EXPECT_TRUE(ds.FindKey({TVariant(id)}));
      EXPECT_EQ(ds.FieldByName("SortId")->AsInteger(), i);
      ds.Edit();
      ds.FieldByName("Title")->SetAsString("e" + std::to_string(base + i));
      ds.Post();
    }
  };
  std::thread a(work, std::ref(*ds_), 1000), b(work, std::ref(*second), 2000);
  a.join();
  b.join();
  EXPECT_EQ(most.load(), 1);
  ds_->Refresh();
  EXPECT_EQ(ds_->VisibleCount(), 320);
  EXPECT_EQ(session_->LockCount(), 0);
  EXPECT_TRUE(EngineLockFreeForOthers());
}

TEST_F(DatasetCoreTest, TheDatasetsSessionFollowsTheSessionList) {
  TVizuZidiz ds;
  ds.SetSessionName("Reader");
  EXPECT_EQ(ds.GetDBSession(), Session);  // none of that name: the default one
  auto first = MakeSession("Reader");
  EXPECT_EQ(ds.GetDBSession(), first.get());
  EXPECT_EQ(ds.GetDBSession(), first.get());
  first.reset();
  EXPECT_EQ(ds.GetDBSession(), Session);
  auto second = MakeSession("Reader");
  EXPECT_EQ(ds.GetDBSession(), second.get());
  second->Close();
  second->SetSessionName("Writer");
  EXPECT_EQ(ds.GetDBSession(), Session);
  ds.SetSessionName("Writer");
  EXPECT_EQ(ds.GetDBSession(), second.get());
}

}  // namespace
}  // namespace dbengine::testing
