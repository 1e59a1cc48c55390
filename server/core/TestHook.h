#pragma once
// A point in the server's own work where a test may run code of its own (to
// hold a request there, or to act beside it); nothing is set outside tests.
// A run with nothing set costs one atomic load: hooks stand on the request
// path, which must not queue for a process-wide lock on their account.
//
// Thread-safety: Set and Run from any thread. mutex_ guards hook_; set_
// tells without it whether one may be there. A hook being run when another
// is set (or the hook is cleared) runs to its end on its own copy.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace server {

template <typename... Args>
class TTestHook {
 public:
  // Empty: none.
  void Set(std::function<void(Args...)> fn) {
    auto made = fn ? std::make_shared<const std::function<void(Args...)>>(std::move(fn)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    set_.store(made != nullptr);
    hook_ = std::move(made);
  }
  void Run(Args... args) const {
    if (!set_.load()) return;
    std::shared_ptr<const std::function<void(Args...)>> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) (*hook)(std::forward<Args>(args)...);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const std::function<void(Args...)>> hook_;
  std::atomic<bool> set_{false};
};

}  // namespace server
