#include "server/core/BodyCache.h"

#include <algorithm>

namespace server {

std::string TBodyCache::KeyOf(const std::string& library, std::string_view field,
                              std::int64_t tid) {
  std::string key = library;
  key += '\0';
  key += field;
  key += '\0';
  key += std::to_string(tid);
  return key;
}

TBodyCache::TText TBodyCache::Find(const std::string& library, std::string_view field,
                                   std::int64_t tid, std::uint64_t stamp) {
  if (stamp == 0) return nullptr;
  TKept kept = FindAny(library, field, tid);
  return kept.Stamp == stamp ? std::move(kept.Text) : nullptr;
}

TBodyCache::TKept TBodyCache::FindAny(const std::string& library, std::string_view field,
                                     std::int64_t tid) {
  const std::string key = KeyOf(library, field, tid);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return {};
  // A stale entry is replaced by the read that looked for it (Keep).
  uses_.splice(uses_.begin(), uses_, it->second.Use);
  return {it->second.Stamp, it->second.Text};
}

TBodyCache::TText TBodyCache::Keep(const std::string& library, std::string_view field,
                                   std::int64_t tid, std::uint64_t stamp, TText text) {
  if (stamp == 0 || !text || text->size() > capacity_ / 8) return text;
  // A text built by appending may hold half as much again as it uses (the
  // escaping grows its buffer ahead of the bytes): the entry keeps a copy of
  // its own size, which the reply that made it sends too.
  const TText given = text;
  if (text->capacity() - text->size() > std::max<std::size_t>(text->size() / 16, 64))
    text = std::make_shared<const std::string>(text->data(), text->size());
  std::string key = KeyOf(library, field, tid);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    // A reader that took its stamp before a save may come after one that
    // read the saved value.
    if (it->second.Stamp > stamp) return given;
    // The same value kept meanwhile by another reader: its text serves.
    if (it->second.Stamp == stamp) return it->second.Text;
    Drop(it);
  }
  uses_.push_front(key);
  bytes_ += text->size();
  entries_.emplace(std::move(key), TEntry{stamp, text, uses_.begin()});
  while (bytes_ > capacity_ && !uses_.empty()) Drop(entries_.find(uses_.back()));
  return text;
}

void TBodyCache::Drop(std::unordered_map<std::string, TEntry>::iterator it) {
  bytes_ -= it->second.Text->size();
  uses_.erase(it->second.Use);
  entries_.erase(it);
}

std::size_t TBodyCache::DropLibrariesUnless(
    const std::function<bool(const std::string& library)>& open) {
  const auto libraryOf = [](const std::string& key) { return key.substr(0, key.find('\0')); };
  std::unordered_map<std::string, bool> libraries;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [key, entry] : entries_) libraries.emplace(libraryOf(key), true);
  }
  bool any = false;
  for (auto& [library, keep] : libraries) any |= !(keep = open(library));
  if (!any) return 0;
  std::size_t dropped = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto found = libraries.find(libraryOf(it->first));
    if (found != libraries.end() && !found->second) {
      bytes_ -= it->second.Text->size();
      uses_.erase(it->second.Use);
      it = entries_.erase(it);
      ++dropped;
    } else {
      ++it;
    }
  }
  return dropped;
}

std::size_t TBodyCache::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t TBodyCache::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace server
