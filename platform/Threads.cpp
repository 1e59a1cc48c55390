#include "platform/Threads.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace platform {

Thread::Thread(std::function<void(std::stop_token)> body) : thread_(std::move(body)) {}

Thread::Thread(std::function<void()> body)
    : thread_([body = std::move(body)](std::stop_token) { body(); }) {}

Thread::~Thread() {
  Join();
}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  // A thread that ends its own Thread object must not wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

void TEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
  }
  if (manualReset_)
    cond_.notify_all();
  else
    cond_.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_; };
  if (timeoutMs == INFINITE) {
    cond_.wait(lock, ready);
  } else if (!cond_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return wrTimeout;
  }
  if (!manualReset_) signaled_ = false;
  return wrSignaled;
}

void TCountedLock::Enter(const void* owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto free = [&] { return count_ == 0 || owner_ == owner; };
  if (!free()) {
    ++waiters_;
    cond_.wait(lock, free);
    --waiters_;
  }
  owner_ = owner;
  ++count_;
}

bool TCountedLock::TryEnter(const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ != 0 && owner_ != owner) return false;
  owner_ = owner;
  ++count_;
  return true;
}

void TCountedLock::Leave(const void* owner) {
  bool waiters = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0 || owner_ != owner)
      throw std::logic_error("TCountedLock left by an owner that does not hold it");
    if (--count_ > 0) return;
    owner_ = nullptr;
    waiters = waiters_ > 0;
  }
  if (waiters) cond_.notify_one();
}

int TCountedLock::Count(const void* owner) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return owner_ == owner ? count_ : 0;
}

void Sleep(std::uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint64_t GetCurrentThreadId() {
  return static_cast<std::uint64_t>(::syscall(SYS_gettid));
}

}  // namespace platform
