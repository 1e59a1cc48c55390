/*
 * A per-path gate that keeps, under one mutex, a count of open tokens and a closed flag for each
 * key. Acquire raises the count, and a token's release lowers it. TryClose sets the flag only at a
 * count of zero, and Reopen clears it. An entry is erased once its count is zero and it is not
 * closed, so the map holds only busy or closed libraries.
 */
#include "server/core/LibraryGate.h"

#include <filesystem>

namespace server {

TLibraryGate::TToken::TToken(TToken&& other) noexcept
    : gate_(other.gate_), key_(std::move(other.key_)) {
  // A moved-from token has a null gate, so its destructor releases nothing.
  other.gate_ = nullptr;
}

TLibraryGate::TToken& TLibraryGate::TToken::operator=(TToken&& other) noexcept {
  if (this != &other) {
    // Drops this token's own count before taking over the other's key.
    Release();
    gate_ = other.gate_;
    key_ = std::move(other.key_);
    other.gate_ = nullptr;
  }
  return *this;
}

TLibraryGate::TToken::~TToken() {
  Release();
}

void TLibraryGate::TToken::Release() {
  if (!gate_) return;
  std::lock_guard<std::mutex> lock(gate_->mutex_);
  auto it = gate_->entries_.find(key_);
  if (it != gate_->entries_.end() && --it->second.Open == 0 && !it->second.Closed)
    gate_->entries_.erase(it);
  gate_ = nullptr;
}

std::string TLibraryGate::Key(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  // If making the path absolute or canonical fails, the key is the lexically normalised text as
  // given.
  if (ec) return std::filesystem::path(path).lexically_normal().string();
  return p.string();
}

TLibraryGate::TToken TLibraryGate::Acquire(const std::string& path) {
  std::string key = Key(path);
  std::lock_guard<std::mutex> lock(mutex_);
  TEntry& e = entries_[key];
  // The closed entry made or found here stays, and the caller gets an empty token.
  if (e.Closed) return {};
  ++e.Open;
  return TToken(this, std::move(key));
}

bool TLibraryGate::TryClose(const std::string& path) {
  const std::string key = Key(path);
  std::lock_guard<std::mutex> lock(mutex_);
  TEntry& e = entries_[key];
  if (e.Closed || e.Open > 0) {
    if (!e.Closed && e.Open == 0) entries_.erase(key);
    return false;
  }
  e.Closed = true;
  return true;
}

void TLibraryGate::Reopen(const std::string& path) {
  const std::string key = Key(path);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  it->second.Closed = false;
  // An entry with no tokens left is dropped once reopened.
  if (it->second.Open == 0) entries_.erase(it);
}

bool TLibraryGate::IsClosed(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(path));
  return it != entries_.end() && it->second.Closed;
}

int TLibraryGate::OpenCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(Key(path));
  return it == entries_.end() ? 0 : it->second.Open;
}

}  // namespace server
