#pragma once
// TNamedMutex: the named mutex by which a program finds out that it already
// runs for this user. It is an exclusive flock on a lock file in
// $XDG_RUNTIME_DIR (or the user's private temporary folder); the lock ends
// with the object or the process, so a crashed program never leaves it
// behind.
//
// Not copyable; one object per name and holder. Thread-safe to construct.

#include <string>

namespace platform {

class TNamedMutex {
 public:
  // Tries to take the mutex at once. Names hold no '/' (others are refused).
  explicit TNamedMutex(const std::string& name);
  ~TNamedMutex();
  TNamedMutex(const TNamedMutex&) = delete;
  TNamedMutex& operator=(const TNamedMutex&) = delete;

  // True when this object holds the mutex.
  bool Acquired() const { return fd_ >= 0; }
  // True when someone else holds it (the system's ERROR_ALREADY_EXISTS).
  bool AlreadyExists() const { return alreadyExists_; }
  void Release();

  static std::string LockFileName(const std::string& name);

 private:
  int fd_ = -1;
  bool alreadyExists_ = false;
};

}  // namespace platform
