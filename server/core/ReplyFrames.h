#pragma once
// Frames of replies that carry a kept node body (TBodyCache), for the next
// replies made of the same bytes. Compressing the envelope of a body's reply
// is most of what a read costs the server, and a client reads a node again
// before it saves it. A frame depends only on the reply's bytes (the head,
// the body's text, the tail), so one kept for the same bytes is byte for byte
// the frame a new compression would give.
//
// An entry holds its body's text, so the text's address names that text
// alone while the entry lives; a frame is found only for the very text (the
// body cache hands out one text per stored value) with an equal head and
// tail. Least recently used entries go while the entries' bytes (frame,
// head, tail and the text they hold) exceed the capacity.
//
// Shared by every link thread and safe from any thread: one mutex guards the
// entries and their order of use; a kept frame is never changed and is handed
// out as a shared pointer, so a sender keeps it whole while others drop it.

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace server {

class TReplyFrames {
 public:
  using TText = std::shared_ptr<const std::string>;
  using TFrame = std::shared_ptr<const std::string>;
  // About a hundred replies of 64 KiB bodies: those read in the last moments,
  // which is when a client reads a node again.
  static constexpr std::size_t kDefaultCapacity = std::size_t{16} << 20;

  explicit TReplyFrames(std::size_t capacityBytes = kDefaultCapacity) : capacity_(capacityBytes) {}
  TReplyFrames(const TReplyFrames&) = delete;
  TReplyFrames& operator=(const TReplyFrames&) = delete;

  // The frame kept for a reply of head, body and tail; null when none is.
  TFrame Find(const std::string& head, const TText& body, const std::string& tail);
  // Keeps the frame of a reply of head, body and tail in place of the one
  // kept for the same body. One larger than the capacity is not kept.
  void Keep(const std::string& head, TText body, const std::string& tail, TFrame frame);

  // Drops the frames whose body text nobody else holds any longer: the body
  // cache let it go (its library closed, or pushed out), so no reply can
  // find the frame again. Answers the frames dropped.
  std::size_t DropUnshared();

  std::size_t Bytes() const;
  std::size_t Count() const;

 private:
  struct TEntry {
    std::string Head, Tail;
    TText Body;
    TFrame Frame;
    std::size_t Bytes = 0;
  };
  using TEntries = std::list<TEntry>;
  void Drop(TEntries::iterator it);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  TEntries entries_;  // most recently used first
  std::unordered_map<const std::string*, TEntries::iterator> byBody_;
  std::size_t bytes_ = 0;
};

}  // namespace server
