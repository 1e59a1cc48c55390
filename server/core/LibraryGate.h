#pragma once
// The per-library gate that the request handlers, the console's rights
// editor and compaction share. Every table the library layer opens on a
// library holds a token of the gate for as long as it is open; compaction
// closes the gate of a library only while no token is out, and until it
// reopens the gate no token is handed out, so no request and no editor can
// open the file while it is being rewritten, and compaction never starts on
// a file that anybody has open.
//
// Libraries are keyed by their file-system path, made absolute and
// normalised, so the console's file dialog and the handlers' folder + name
// meet on one key.
//
// Thread-safe; a token may be released on any thread.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Exception.h"

namespace server {

// Raised by an open of a library whose gate is closed: the library is being
// maintained (compacted) and cannot be opened now. Not a failure: requests
// that meet it are refused with the code for a library that cannot be
// opened, and the log says so without calling it an error.
class ELibraryMaintained : public platform::Exception {
 public:
  ELibraryMaintained() : platform::Exception("library closed for compaction") {}
};

class TLibraryGate {
 public:
  // Held by an open table; releasing (destroying) it lets the gate close.
  class TToken {
   public:
    TToken() = default;
    TToken(TToken&& other) noexcept;
    TToken& operator=(TToken&& other) noexcept;
    ~TToken();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    friend class TLibraryGate;
    TToken(TLibraryGate* gate, std::string key) : gate_(gate), key_(std::move(key)) {}
    void Release();
    TLibraryGate* gate_ = nullptr;
    std::string key_;
  };

  TLibraryGate() = default;
  TLibraryGate(const TLibraryGate&) = delete;
  TLibraryGate& operator=(const TLibraryGate&) = delete;

  // A token for the library; an empty one while its gate is closed.
  TToken Acquire(const std::string& path);
  // Closes the gate when nobody holds a token; false otherwise (and when it
  // is closed already).
  bool TryClose(const std::string& path);
  void Reopen(const std::string& path);
  bool IsClosed(const std::string& path) const;
  int OpenCount(const std::string& path) const;

  // The key of a path.
  static std::string Key(const std::string& path);

 private:
  struct TEntry {
    int Open = 0;
    bool Closed = false;
  };
  mutable std::mutex mutex_;
  std::map<std::string, TEntry> entries_;
};

// Closes the gate for a scope: Closed() tells whether it could; the gate is
// reopened when the scope ends.
class TLibraryGateClosure {
 public:
  TLibraryGateClosure(TLibraryGate& gate, std::string path)
      : gate_(gate), path_(std::move(path)), closed_(gate_.TryClose(path_)) {}
  ~TLibraryGateClosure() {
    if (closed_) gate_.Reopen(path_);
  }
  TLibraryGateClosure(const TLibraryGateClosure&) = delete;
  TLibraryGateClosure& operator=(const TLibraryGateClosure&) = delete;
  bool Closed() const { return closed_; }

 private:
  TLibraryGate& gate_;
  std::string path_;
  bool closed_;
};

}  // namespace server
