/*
 * Keeps reply frames in a most-recently-used list, indexed by the address of their body text; Find
 * moves a hit to the front, Keep adds at the front and trims from the back, and DropUnshared
 * sweeps out entries whose text only this cache holds.
 */
#include "server/core/ReplyFrames.h"

#include <iterator>

namespace server {

TReplyFrames::TFrame TReplyFrames::Find(const std::string& head, const TText& body,
                                        const std::string& tail) {
  if (!body) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byBody_.find(body.get());
  if (it == byBody_.end()) return nullptr;
  const TEntry& e = *it->second;
  if (e.Head != head || e.Tail != tail) return nullptr;
  // A hit moves to the front, so the back always holds the entry least recently used.
  entries_.splice(entries_.begin(), entries_, it->second);
  return e.Frame;
}

void TReplyFrames::Keep(const std::string& head, TText body, const std::string& tail, TFrame frame) {
  if (!body || !frame) return;
  const std::size_t bytes = head.size() + tail.size() + body->size() + frame->size();
  if (bytes > capacity_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A frame already kept for this body is replaced, not doubled, so byBody_ keeps one entry per
  // text.
  if (const auto it = byBody_.find(body.get()); it != byBody_.end()) Drop(it->second);
  entries_.push_front(TEntry{head, tail, std::move(body), std::move(frame), bytes});
  byBody_[entries_.front().Body.get()] = entries_.begin();
  bytes_ += bytes;
  while (bytes_ > capacity_) Drop(std::prev(entries_.end()));
}

void TReplyFrames::Drop(TEntries::iterator it) {
  bytes_ -= it->Bytes;
  byBody_.erase(it->Body.get());
  entries_.erase(it);
}

std::size_t TReplyFrames::DropUnshared() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t dropped = 0;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const auto next = std::next(it);
    // A count of 1 means only this entry still holds the text.
    if (it->Body.use_count() == 1) {
      Drop(it);
      ++dropped;
    }
    it = next;
  }
  return dropped;
}

std::size_t TReplyFrames::Bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t TReplyFrames::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace server
