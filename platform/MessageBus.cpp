#include "platform/MessageBus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct ThreadQueue {
  std::mutex mutex;
  std::condition_variable cond;
  std::deque<std::function<void()>> tasks;

  void Push(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    cond.notify_all();
  }
};

struct Receiver {
  MessageHandler handler;
  MessageExecutor executor;
  std::thread::id thread;
  std::atomic<bool> alive{true};
};

struct Bus {
  std::mutex mutex;
  std::map<HWND, std::shared_ptr<Receiver>> receivers;
  std::map<std::thread::id, std::shared_ptr<ThreadQueue>> queues;
  HWND next = 0x1000;

  std::shared_ptr<ThreadQueue> QueueOf(std::thread::id id) {
    std::lock_guard<std::mutex> lock(mutex);
    auto& q = queues[id];
    if (!q) q = std::make_shared<ThreadQueue>();
    return q;
  }
  std::shared_ptr<Receiver> Find(HWND h) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = receivers.find(h);
    return it == receivers.end() ? nullptr : it->second;
  }
};

Bus& TheBus() {
  static Bus* bus = new Bus;  // outlives every thread that may still post at exit
  return *bus;
}

TMessage Plain(UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m;
  m.Msg = msg;
  m.WParam = wParam;
  m.LParam = lParam;
  return m;
}

LRESULT Deliver(const std::shared_ptr<Receiver>& r, const TMessage& m) {
  return r->alive.load() ? r->handler(m) : 0;
}

LRESULT SendTo(HWND handle, TMessage message) {
  auto r = TheBus().Find(handle);
  if (!r) return 0;
  if (r->thread == std::this_thread::get_id()) return Deliver(r, message);

  // The answer comes back through the sender's own queue, so that the sender
  // keeps serving messages sent to it while it waits.
  auto own = TheBus().QueueOf(std::this_thread::get_id());
  // Guarded by own->mutex.
  struct Completion {
    bool started = false;
    bool done = false;
    LRESULT result = 0;
  };
  auto completion = std::make_shared<Completion>();
  auto task = [r, own, completion, message = std::move(message)] {
    {
      // The sender gave up: the receiver went before the message ran.
      std::lock_guard<std::mutex> lock(own->mutex);
      if (completion->done) return;
      completion->started = true;
    }
    LRESULT result = 0;
    try {
      result = Deliver(r, message);
    } catch (...) {
      result = 0;
    }
    {
      std::lock_guard<std::mutex> lock(own->mutex);
      completion->result = result;
      completion->done = true;
    }
    own->cond.notify_all();
  };
  r->executor(std::move(task));

  std::unique_lock<std::mutex> lock(own->mutex);
  while (!completion->done) {
    // A receiver unregistered before its thread took the message never
    // answers it (its thread may never dispatch again): answered 0 here.
    if (!completion->started && !r->alive.load()) {
      completion->done = true;
      return 0;
    }
    if (!own->tasks.empty()) {
      auto t = std::move(own->tasks.front());
      own->tasks.pop_front();
      lock.unlock();
      t();
      lock.lock();
      continue;
    }
    own->cond.wait(lock);
  }
  return completion->result;
}

}  // namespace

HWND RegisterReceiver(MessageHandler handler, MessageExecutor executor,
                      std::thread::id receiverThread) {
  auto r = std::make_shared<Receiver>();
  r->handler = std::move(handler);
  r->thread = receiverThread;
  if (executor) {
    r->executor = std::move(executor);
  } else {
    auto q = TheBus().QueueOf(receiverThread);
    r->executor = [q](std::function<void()> task) { q->Push(std::move(task)); };
  }
  std::lock_guard<std::mutex> lock(TheBus().mutex);
  HWND h = TheBus().next;
  TheBus().next += 4;
  TheBus().receivers.emplace(h, std::move(r));
  return h;
}

void UnregisterReceiver(HWND handle) {
  std::vector<std::shared_ptr<ThreadQueue>> queues;
  {
    std::lock_guard<std::mutex> lock(TheBus().mutex);
    auto it = TheBus().receivers.find(handle);
    if (it == TheBus().receivers.end()) return;
    it->second->alive.store(false);
    TheBus().receivers.erase(it);
    for (const auto& [id, q] : TheBus().queues) queues.push_back(q);
  }
  // Wakes the senders still waiting for a message the receiver has not
  // taken: they answer 0. Taking each queue's mutex first means a sender
  // between its look at the receiver and its wait cannot miss the wake.
  for (const auto& q : queues) {
    { std::lock_guard<std::mutex> lock(q->mutex); }
    q->cond.notify_all();
  }
}

bool IsReceiver(HWND handle) {
  return TheBus().Find(handle) != nullptr;
}

bool PostMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto r = TheBus().Find(handle);
  if (!r) return false;
  r->executor([r, m = Plain(msg, wParam, lParam)] {
    try {
      Deliver(r, m);
    } catch (...) {
      // A posted message has nobody to report to.
    }
  });
  return true;
}

LRESULT SendMessage(HWND handle, UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendTo(handle, Plain(msg, wParam, lParam));
}

LRESULT SendCopyData(HWND handle, HWND sender, std::uint32_t code, const void* data,
                     std::size_t size) {
  TMessage m;
  m.Msg = WM_COPYDATA;
  m.WParam = sender;
  m.Sender = sender;
  m.CopyDataCode = code;
  if (size) m.CopyData.assign(static_cast<const char*>(data), size);
  return SendTo(handle, std::move(m));
}

std::size_t DispatchPending() {
  auto q = TheBus().QueueOf(std::this_thread::get_id());
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(q->mutex);
    batch.swap(q->tasks);
  }
  for (auto& t : batch) t();
  return batch.size();
}

std::size_t WaitAndDispatch(std::uint32_t timeoutMs) {
  auto q = TheBus().QueueOf(std::this_thread::get_id());
  {
    std::unique_lock<std::mutex> lock(q->mutex);
    q->cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !q->tasks.empty(); });
  }
  return DispatchPending();
}

}  // namespace platform
