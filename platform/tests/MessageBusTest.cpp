#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "platform/MessageBus.h"
#include "platform/Threads.h"

namespace platform {
namespace {

TEST(MessageBus, PostQueuesToTheReceiversThread) {
  std::vector<UINT> got;
  std::thread::id ranOn;
  HWND h = RegisterReceiver([&](const TMessage& m) {
    got.push_back(m.Msg);
    ranOn = std::this_thread::get_id();
    return 0;
  });
  Thread poster([&] {
    EXPECT_TRUE(PostMessage(h, WM_USER + 1, 0, 0));
    EXPECT_TRUE(PostMessage(h, WM_USER + 2, 0, 0));
  });
  poster.Join();
  EXPECT_TRUE(got.empty());  // nothing runs until this thread dispatches
  EXPECT_EQ(DispatchPending(), 2u);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  UnregisterReceiver(h);
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), 0);
}

TEST(MessageBus, SendRunsOnTheReceiverThreadAndWaits) {
  std::atomic<bool> stop{false};
  std::atomic<HWND> h{0};
  Thread owner([&] {
    h = RegisterReceiver([](const TMessage& m) { return static_cast<LRESULT>(m.WParam * 2); });
    while (!stop) WaitAndDispatch(5);
    UnregisterReceiver(h);
  });
  while (!h) Sleep(1);
  EXPECT_EQ(SendMessage(h, WM_USER, 21, 0), 42);
  stop = true;
}

TEST(MessageBus, CopyDataCarriesCodeSenderAndBytes) {
  TMessage seen;
  HWND h = RegisterReceiver([&](const TMessage& m) {
    seen = m;
    return 1;
  });
  std::string bytes("log\0line", 8);
  // A send to a receiver of the calling thread runs at once.
  EXPECT_EQ(SendCopyData(h, 77, 25225, bytes.data(), bytes.size()), 1);
  EXPECT_EQ(seen.Msg, WM_COPYDATA);
  EXPECT_EQ(seen.CopyDataCode, 25225u);
  EXPECT_EQ(seen.Sender, 77u);
  EXPECT_EQ(seen.CopyData, bytes);
  UnregisterReceiver(h);
}

TEST(MessageBus, TwoThreadsSendingToEachOtherDoNotLockUp) {
  std::atomic<HWND> other{0};
  std::atomic<bool> stop{false};
  HWND mine = RegisterReceiver([](const TMessage&) { return 5; });
  Thread t([&] {
    // The peer's handler sends back to us while we wait in our own send.
    other = RegisterReceiver([&](const TMessage&) { return SendMessage(mine, WM_USER, 0, 0) + 1; });
    while (!stop) WaitAndDispatch(5);
    UnregisterReceiver(other);
  });
  while (!other) Sleep(1);
  EXPECT_EQ(SendMessage(other, WM_USER, 0, 0), 6);
  stop = true;
  t.Join();
  UnregisterReceiver(mine);
}

TEST(MessageBus, ExecutorDecidesWhereHandlersRun) {
  std::vector<std::function<void()>> queued;
  HWND h = RegisterReceiver([](const TMessage&) { return 9; },
                            [&](std::function<void()> task) { queued.push_back(task); },
                            std::thread::id());
  EXPECT_TRUE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(queued.size(), 1u);
  UnregisterReceiver(h);
  queued[0]();  // a message for a gone receiver is dropped quietly
}

TEST(MessageBus, ASendEndsWhenItsReceiverGoesBeforeTakingIt) {
  // The receiver's thread never takes the message (it stopped dispatching,
  // as a main loop that ended does); the receiver then goes.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::function<void()>> queued;
  std::atomic<int> handled{0};
  HWND h = RegisterReceiver(
      [&](const TMessage&) {
        ++handled;
        return 7;
      },
      [&](std::function<void()> task) {
        std::lock_guard<std::mutex> lock(m);
        queued.push_back(std::move(task));
        cv.notify_all();
      },
      std::thread::id());
  std::promise<LRESULT> answer;
  std::future<LRESULT> answered = answer.get_future();
  Thread sender([&] { answer.set_value(SendMessage(h, WM_USER, 0, 0)); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !queued.empty(); });
  }
  UnregisterReceiver(h);
  // A watchdog only: the answer comes as soon as the receiver is gone.
  const bool ended = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  queued[0]();  // taken late after all: dropped, and frees a sender that still waits
  sender.Join();
  EXPECT_TRUE(ended) << "the sender waited for a receiver that was gone";
  EXPECT_EQ(answered.get(), 0);
  EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace platform
