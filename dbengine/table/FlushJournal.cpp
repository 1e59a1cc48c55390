/*
 * Records a flush's writes and size changes over a base file without writing to it, turns them
 * into a checksummed journal, reads that back and replays it. TFlushOverlay keeps a sorted map of
 * disjoint extents plus a cut size and a final size. Its Read builds the visible file from base
 * bytes below the cut, zeros after them and the extents on top. EncodeFlushJournal counts the
 * exact size first and fills a TWriter, which raises if that count was wrong. DecodeFlushJournal
 * checks head, tail and CRC before a TReader walks the entries, and ApplyFileChanges replays one
 * file's changes in cut, write, resize order.
 */
#include "dbengine/table/FlushJournal.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>

#include "dbengine/storage/cipher/Crc.h"

namespace dbengine {
namespace {

constexpr char kHead[4] = {'Q', 'J', 'N', 'L'};
constexpr char kTail[4] = {'Q', 'E', 'N', 'D'};
// DecodeFlushJournal rejects any format value other than this one.
constexpr uint32_t kFormat = 1;

// Writes a journal into a buffer of the journal's exact size, counted
// beforehand; every write is checked against the room left.
class TWriter {
 public:
  explicit TWriter(size_t size) : FBytes(size) {}
  void Bytes(const void* p, size_t n) {
    if (n == 0) return;  // an empty extent may have no storage at all
    // FPos never exceeds the buffer size, so the subtraction cannot wrap.
    if (n > FBytes.size() - FPos) throw std::length_error("flush journal: size miscounted");
    std::memcpy(FBytes.data() + FPos, p, n);
    FPos += n;
  }
  template <class T>
  void Put(T v) {
    Bytes(&v, sizeof v);
  }
  const uint8_t* Data() const { return FBytes.data(); }
  size_t Position() const { return FPos; }
  std::vector<uint8_t> Take() {
    // Catches a count that was too large, which would otherwise leave trailing zero bytes the CRC
    // and tail do not end.
    if (FPos != FBytes.size()) throw std::length_error("flush journal: size miscounted");
    return std::move(FBytes);
  }

 private:
  std::vector<uint8_t> FBytes;
  size_t FPos = 0;
};

// Bounds-checked cursor over borrowed bytes. A failed Get or Take leaves the position where it was
// and reports false or nullptr instead of reading past the end.
class TReader {
 public:
  TReader(const uint8_t* p, size_t n) : FData(p), FSize(n) {}
  template <class T>
  bool Get(T& v) {
    if (FSize - FPos < sizeof v) return false;
    std::memcpy(&v, FData + FPos, sizeof v);
    FPos += sizeof v;
    return true;
  }
  const uint8_t* Take(size_t n) {
    if (FSize - FPos < n) return nullptr;
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
  }
  bool AtEnd() const { return FPos == FSize; }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

}  // namespace

void ApplyFileChanges(TAbstractFile& file, const TFileChanges& changes) {
  // For example, with a base of 100 bytes, CutTo 40 and FinalSize 80, the file is cut to 40, the
  // extents are written, and then it is resized to 80.
  if (changes.CutTo < file.GetSize()) file.SetSize(static_cast<int32_t>(changes.CutTo));
  for (const auto& [offset, bytes] : changes.Extents) {
    file.Seek(static_cast<int32_t>(offset), soFromBeginning);
    file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  if (file.GetSize() != changes.FinalSize) file.SetSize(static_cast<int32_t>(changes.FinalSize));
}

// CutTo and FinalSize start at the base's size, so Changed() stays false until a write or resize
// is recorded; FBaseSize is fixed here.
TFlushOverlay::TFlushOverlay(TAbstractFile& base)
    : TAbstractFile(base.FileSystem(), base.FileName(), false, false),
      FBase(base),
      FBaseSize(base.GetSize()) {
  FChanges.CutTo = FBaseSize;
  FChanges.FinalSize = FBaseSize;
}

bool TFlushOverlay::Changed() const {
  return !FChanges.Extents.empty() || FChanges.CutTo != FBaseSize ||
         FChanges.FinalSize != FBaseSize;
}

void TFlushOverlay::SetSize(int32_t newSize) {
  CheckSize(newSize, "TFlushOverlay.SetSize");
  FChanges.FinalSize = newSize;
  // CutTo only ever falls. Shrinking to 30 and then growing to 80 keeps CutTo at 30, so Read shows
  // zeros at 30..80 rather than the old base bytes.
  FChanges.CutTo = std::min<int64_t>(FChanges.CutTo, newSize);
  auto& extents = FChanges.Extents;
  // Extents past the new end go; one across it is cut.
  auto it = extents.lower_bound(newSize);
  // Drops every extent that starts at or after the new end.
  extents.erase(it, extents.end());
  // Extents do not overlap, so only the last one left can cross the new end. An extent at 20 of 20
  // bytes with newSize 30 keeps 10 bytes.
  if (!extents.empty()) {
    auto& [offset, bytes] = *std::prev(extents.end());
    if (offset + static_cast<int64_t>(bytes.size()) > newSize)
      bytes.resize(static_cast<size_t>(newSize - offset));
  }
}

int32_t TFlushOverlay::Seek(int32_t offset, uint16_t origin) {
  // Any origin other than beginning or end counts from the current position; the end is FinalSize,
  // not the base's size.
  const int64_t base = origin == soFromBeginning ? 0
                       : origin == soFromEnd     ? FChanges.FinalSize
                                                 : FPos;
  FPos = CheckedSeekTarget(base, offset, origin, "TFlushOverlay.Seek");
  return static_cast<int32_t>(FPos);
}

int32_t TFlushOverlay::Read(void* buffer, int32_t count) {
  if (count <= 0 || FPos >= FChanges.FinalSize) return 0;
  const int64_t n = std::min<int64_t>(count, FChanges.FinalSize - FPos);
  auto* out = static_cast<uint8_t*>(buffer);
  // The base's bytes that survive the cut, zeros past them...
  const int64_t baseEnd = std::min(FChanges.CutTo, FBaseSize);
  int64_t fromBase = std::clamp<int64_t>(baseEnd - FPos, 0, n);
  if (fromBase > 0) {
    FBase.Seek(static_cast<int32_t>(FPos), soFromBeginning);
    const int32_t got = FBase.Read(out, static_cast<int32_t>(fromBase));
    if (got < 0) return -1;
    // A short base read leaves the rest to the memset below, which fills it with zeros.
    fromBase = got;
  }
  std::memset(out + fromBase, 0, static_cast<size_t>(n - fromBase));
  // ... and the flush's own writes over both.
  const int64_t end = FPos + n;
  auto it = FChanges.Extents.upper_bound(FPos);
  // Steps back to the extent that starts before FPos, since it may still cover the start of the
  // read.
  if (it != FChanges.Extents.begin()) --it;
  for (; it != FChanges.Extents.end() && it->first < end; ++it) {
    const int64_t from = std::max(FPos, it->first);
    const int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    // Skips that earlier extent when it ends before FPos.
    if (from < to)
      std::memcpy(out + (from - FPos), it->second.data() + (from - it->first),
                  static_cast<size_t>(to - from));
  }
  FPos = end;
  return static_cast<int32_t>(n);
}

int32_t TFlushOverlay::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  CheckWriteEnd(FPos, count, "TFlushOverlay.Write");
  const auto* in = static_cast<const uint8_t*>(buffer);
  const int64_t start = FPos, end = FPos + count;
  auto& extents = FChanges.Extents;
  // The extent that starts at or before the write and reaches it takes the
  // bytes (appending in place, the usual case); else a new one begins.
  auto it = extents.upper_bound(start);
  if (it != extents.begin()) {
    auto prev = std::prev(it);
    // Using >= lets an extent that ends exactly at start take the write, which keeps extents from
    // touching. An extent at 0 of 10 bytes with a write at 10 of 5 bytes becomes 15 bytes.
    if (prev->first + static_cast<int64_t>(prev->second.size()) >= start) it = prev;
  }
  // No extent reaches start, so an empty one is inserted there and sized below.
  if (it == extents.end() || it->first > start) it = extents.emplace_hint(it, start, std::vector<uint8_t>{});
  std::vector<uint8_t>& bytes = it->second;
  const int64_t offset = it->first;
  if (offset + static_cast<int64_t>(bytes.size()) < end)
    bytes.resize(static_cast<size_t>(end - offset));
  std::memcpy(bytes.data() + (start - offset), in, static_cast<size_t>(count));
  // Later extents the write reaches or touches join it; their bytes past the
  // write are kept.
  auto next = std::next(it);
  // Example: extents [0,10) and [12,20) with a write at 8 of 6 bytes, so end is 14. The first
  // extent grows to 14, the second starts at 12 <= 14, and its bytes 14..19 are appended, leaving
  // [0,20).
  while (next != extents.end() && next->first <= end) {
    const int64_t nextEnd = next->first + static_cast<int64_t>(next->second.size());
    if (nextEnd > end)
      bytes.insert(bytes.end(), next->second.begin() + (end - next->first), next->second.end());
    next = extents.erase(next);
  }
  FPos = end;
  // CutTo is left as it is, so base bytes below it that the write does not cover stay visible.
  FChanges.FinalSize = std::max(FChanges.FinalSize, end);
  return count;
}

std::vector<uint8_t> EncodeFlushJournal(
    const std::vector<std::pair<TJournalFileKind, const TFileChanges*>>& files) {
  // Head, format, file count; per file kind, cut, final size, extent count;
  // per extent offset and length; CRC and tail.
  size_t size = sizeof kHead + 4 + 4 + 4 + sizeof kTail;
  for (const auto& [kind, changes] : files) {
    size += 1 + 8 + 8 + 4;
    // Each extent takes an 8-byte offset, a 4-byte length and its bytes.
    for (const auto& [offset, bytes] : changes->Extents) size += 8 + 4 + bytes.size();
  }
  TWriter out(size);
  out.Bytes(kHead, sizeof kHead);
  out.Put<uint32_t>(kFormat);
  out.Put<uint32_t>(static_cast<uint32_t>(files.size()));
  for (const auto& [kind, changes] : files) {
    out.Put<uint8_t>(kind);
    out.Put<int64_t>(changes->CutTo);
    out.Put<int64_t>(changes->FinalSize);
    out.Put<uint32_t>(static_cast<uint32_t>(changes->Extents.size()));
    for (const auto& [offset, bytes] : changes->Extents) {
      out.Put<int64_t>(offset);
      out.Put<uint32_t>(static_cast<uint32_t>(bytes.size()));
      out.Bytes(bytes.data(), bytes.size());
    }
  }
  // The CRC covers every byte from the head through the last extent.
  out.Put<uint32_t>(CRC32Of(out.Data(), out.Position()));
  out.Bytes(kTail, sizeof kTail);
  return out.Take();
}

bool DecodeFlushJournal(const std::vector<uint8_t>& bytes, std::vector<TJournalEntry>& entries) {
  entries.clear();
  // 20 bytes is the smallest journal: head, format, count, CRC and tail of 4 bytes each, with zero
  // files.
  if (bytes.size() < 20 || std::memcmp(bytes.data(), kHead, 4) != 0 ||
      std::memcmp(bytes.data() + bytes.size() - 4, kTail, 4) != 0)
    return false;
  // The body ends before the CRC and tail; the reader below also skips the 4-byte head.
  const size_t body = bytes.size() - 8;
  uint32_t stored;
  std::memcpy(&stored, bytes.data() + body, 4);
  if (stored != CRC32Of(bytes.data(), body)) return false;
  TReader in(bytes.data() + 4, body - 4);
  uint32_t format = 0, count = 0;
  // A count above 4, the number of TJournalFileKind values, is refused.
  if (!in.Get(format) || format != kFormat || !in.Get(count) || count > 4) return false;
  for (uint32_t i = 0; i < count; ++i) {
    TJournalEntry e;
    uint8_t kind = 0;
    uint32_t extents = 0;
    if (!in.Get(kind) || kind > jfBLOBHeaderLog || !in.Get(e.Changes.CutTo) ||
        !in.Get(e.Changes.FinalSize) || !in.Get(extents))
      return false;
    e.Kind = static_cast<TJournalFileKind>(kind);
    const auto inRange = [](int64_t v) { return v >= 0 && v <= kMaxEngineFilePosition; };
    if (!inRange(e.Changes.CutTo) || !inRange(e.Changes.FinalSize)) return false;
    for (uint32_t k = 0; k < extents; ++k) {
      int64_t offset = 0;
      uint32_t length = 0;
      if (!in.Get(offset) || !in.Get(length) || !inRange(offset) ||
          offset + int64_t{length} > kMaxEngineFilePosition)
        return false;
      const uint8_t* p = in.Take(length);
      if (!p) return false;
      e.Changes.Extents.emplace(offset, std::vector<uint8_t>(p, p + length));
    }
    entries.push_back(std::move(e));
  }
  // Bytes left between the last extent and the CRC make the journal invalid, even though the CRC
  // matched.
  return in.AtEnd();
}

}  // namespace dbengine
