#pragma once
// Node bodies as replies carry them (their base64 text, escaped as the
// reply's XML holds it, packed by foundation::PackPart: compressed once for
// every reply that sends it), kept for the next reads of the same stored
// bytes. Packed, a body of 20 KiB of rich text takes about 9 KB, a third of
// its escaped text: the capacity keeps three times as many bodies, and a
// reply of a kept one compresses nothing.
//
// An entry stands under its value's stamp (TLibraryTable::BlobStamp), taken
// in the engine turn that found the node and checked the reader's rights. A
// later read answers with the entry only when the value's stamp, taken in
// its own turn after its own checks, is the entry's: every write of a value
// gives it a new stamp, so an entry never stands for other bytes than those
// it was made of, and no read skips a check.
//
// Shared by every session of the server and safe from any thread. One mutex
// guards the entries and their order of use; a text, once kept, is never
// changed and is handed out as a shared pointer, so a reader keeps its text
// whole while other threads replace or drop the entry.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

class TBodyCache {
 public:
  using TText = std::shared_ptr<const std::string>;
  // 32 MiB by default, for the whole server however many libraries it holds
  // open: the packed bodies of about 3 500 nodes of a work group's usual
  // size (20 KiB of rich text), a third of a library of 10 000 nodes, so
  // that reads of nodes read minutes before find their body. A text above
  // an eighth of the capacity is not kept, so one large attachment does not
  // push out every body. A kept text holds no more memory than its length
  // and a sixteenth (Keep copies one that would), so the capacity bounds the
  // memory too.
  static constexpr std::size_t kDefaultCapacity = std::size_t{32} << 20;

  explicit TBodyCache(std::size_t capacityBytes = kDefaultCapacity) : capacity_(capacityBytes) {}
  TBodyCache(const TBodyCache&) = delete;
  TBodyCache& operator=(const TBodyCache&) = delete;

  // The text kept for the field of node tid in the library, when it was made
  // of the value with this stamp; null otherwise (and always for stamp 0).
  TText Find(const std::string& library, std::string_view field, std::int64_t tid,
             std::uint64_t stamp);
  // The entry kept for the field of node tid, whatever value it was made of,
  // with that value's stamp ({0, null} when there is none). A read looks it
  // up before the engine's turn, so that the hashing and this cache's mutex
  // stay out of the turn, and answers with it only when the stamp its turn
  // takes after its checks is the entry's.
  struct TKept {
    std::uint64_t Stamp = 0;
    TText Text;
  };
  TKept FindAny(const std::string& library, std::string_view field, std::int64_t tid);
  // Keeps the text made of the value with this stamp, unless an entry made
  // of a newer value is there (stamps grow with every write). Least recently
  // used entries go while the texts exceed the capacity. Answers the text the
  // entry holds (a copy of its own size, see kDefaultCapacity), or the given
  // one when it is not kept: a reply that sends it shares it with the next
  // reads of the same value.
  TText Keep(const std::string& library, std::string_view field, std::int64_t tid,
            std::uint64_t stamp, TText text);

  // Drops the entries of every library for which `open` answers false (a
  // library nobody has open: its texts would only wait to be pushed out).
  // `open` is asked once per library, outside the lock. Answers the entries
  // dropped.
  std::size_t DropLibrariesUnless(const std::function<bool(const std::string& library)>& open);

  std::size_t Bytes() const;
  std::size_t Count() const;

 private:
  struct TEntry {
    std::uint64_t Stamp = 0;
    TText Text;
    std::list<std::string>::iterator Use;
  };
  static std::string KeyOf(const std::string& library, std::string_view field, std::int64_t tid);
  void Drop(std::unordered_map<std::string, TEntry>::iterator it);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, TEntry> entries_;
  std::list<std::string> uses_;  // most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace server
