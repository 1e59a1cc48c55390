/*
 * Reads and writes compound files in memory. Reader keeps the file as a view and loads the FAT
 * through the header and DIFAT, then the directory, mini FAT and mini stream. Only after those
 * tables are in place does it walk the root's children, since every stream is fetched through
 * them. Writer first sizes each region in 512-byte sectors, then emits the header, FAT, DIFAT,
 * directory, mini FAT, mini stream and large streams in that order, so each start sector it
 * records matches the bytes that follow. CompoundStorage's members hand files to these two and
 * route the storage face's two calls to the streams map.
 */
#include "picture_object/CompoundStorage.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "picture_object/ByteOrder.h"

namespace picture_object {

namespace {

// Special FAT values: free, end of chain, and sectors holding the FAT or DIFAT; kNoStream marks a
// missing sibling or child.
constexpr std::uint32_t kFreeSect = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
// Streams shorter than this live in the mini stream as 64-byte mini sectors; reader and writer
// share the cutoff.
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::size_t kMiniSector = 64;
constexpr std::size_t kEntrySize = 128;
constexpr std::size_t kHeaderDifat = 109;
constexpr char kSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

enum EntryType : std::uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };

// UTF-8 to UTF-16 code units and back; names here are short and need no
// code-page handling.
std::u16string Utf16(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<std::uint8_t>(s[i]);
    std::uint32_t cp = c;
    std::size_t n = 1;
    // A lead byte without enough bytes after it is taken alone as its value. Example: C3 A9 gives
    // (0x03 << 6) | 0x29 = 0xE9.
    if (c >= 0xF0 && i + 3 < s.size()) {
      cp = ((c & 7u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
           (s[i + 3] & 0x3Fu);
      n = 4;
    } else if (c >= 0xE0 && i + 2 < s.size()) {
      cp = ((c & 0xFu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      n = 3;
    } else if (c >= 0xC0 && i + 1 < s.size()) {
      cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      n = 2;
    }
    // Code points from 0x10000 become a surrogate pair: U+1F600 gives 0xD83D 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
    i += n;
  }
  return out;
}

std::string Utf8(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    // A high surrogate followed by a low one is joined into one code point; an unpaired one is
    // written as three bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

char16_t UpperUnit(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// The order of siblings in a directory: shorter names first, then by
// upper-cased code units.
bool NameBefore(const std::u16string& a, const std::u16string& b) {
  // Length decides first, so "Zz" sorts before "aaa"; names equal after folding are not before
  // each other.
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y;
  }
  return false;
}

class Reader {
 public:
  explicit Reader(std::string_view file) : f_(file) {}

  std::optional<CompoundStorage> Read() {
    if (f_.size() < 512 || f_.substr(0, 8) != std::string_view(kSignature, 8)) return {};
    // Offset 28 must hold 0xFFFE and offset 32 must be 6, the shift matching the 64-byte mini
    // sectors used here.
    if (GetLe16(f_, 28) != 0xFFFE || GetLe16(f_, 32) != 6) return {};
    std::uint16_t major = GetLe16(f_, 26), shift = GetLe16(f_, 30);
    if (!((major == 3 && shift == 9) || (major == 4 && shift == 12))) return {};
    version4_ = major == 4;
    sector_ = std::size_t{1} << shift;
    if (f_.size() < sector_) return {};
    // Sectors after the header, a short last one counted: 1636 bytes with 512-byte sectors gives
    // (1636 - 512 + 511) / 512 = 3.
    sectorCount_ = (f_.size() - sector_ + sector_ - 1) / sector_;
    if (!ReadFat()) return {};
    std::optional<std::string> dir = Chain(GetLe32(f_, 48), false);
    if (!dir || dir->size() < kEntrySize) return {};
    directory_ = std::move(*dir);
    std::size_t entries = directory_.size() / kEntrySize;
    // Entry 0 must be the root; byte 66 of an entry is its type.
    if (static_cast<std::uint8_t>(directory_[66]) != kRoot) return {};

    // Offset 60 starts the mini FAT; a file without small streams may have none, so an empty chain
    // is allowed.
    std::optional<std::string> miniFat = Chain(GetLe32(f_, 60), true);
    if (!miniFat) return {};
    for (std::size_t at = 0; at + 4 <= miniFat->size(); at += 4)
      miniFat_.push_back(GetLe32(*miniFat, at));
    // The root's start (116) and size (120) describe the mini stream, held in ordinary sectors and
    // cut to its size so MiniChain counts only real mini sectors.
    std::optional<std::string> mini = Chain(GetLe32(directory_, 116), true);
    if (!mini) return {};
    std::uint64_t miniSize = EntrySize(0);
    if (miniSize > mini->size()) return {};
    mini->resize(static_cast<std::size_t>(miniSize));
    miniStream_ = std::move(*mini);

    CompoundStorage out;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(directory_.data() + 80), 16,
                out.classId.begin());
    // The root's children form a binary tree through their left and right
    // siblings; each entry may be visited once, so a looping tree ends.
    std::vector<bool> seen(entries, false);
    std::size_t budget = f_.size();
    // The walk starts at the root's child (76) and follows left (68) and right (72) siblings. A
    // storage's own child is never pushed, so only streams directly under the root are collected.
    std::vector<std::uint32_t> pending{GetLe32(directory_, 76)};
    while (!pending.empty()) {
      std::uint32_t id = pending.back();
      pending.pop_back();
      if (id == kNoStream) continue;
      if (id >= entries || seen[id]) return {};
      seen[id] = true;
      std::size_t at = id * kEntrySize;
      pending.push_back(GetLe32(directory_, at + 68));
      pending.push_back(GetLe32(directory_, at + 72));
      if (static_cast<std::uint8_t>(directory_[at + 66]) != kStream) continue;
      std::optional<std::string> body = StreamOf(id);
      // Every stream's sectors lie in the file, so together the streams
      // cannot be larger than it; entries sharing sectors would be.
      if (!body || body->size() > budget) return {};
      budget -= body->size();
      // A name met twice keeps the stream met last.
      out.streams[NameOf(id)] = std::move(*body);
    }
    return out;
  }

 private:
  // The high 32 bits at offset 124 count only in version 4.
  std::uint64_t EntrySize(std::size_t id) const {
    std::size_t at = id * kEntrySize + 120;
    std::uint64_t low = GetLe32(directory_, at);
    // Version 3 files may leave junk in the high half.
    return version4_ ? low | (std::uint64_t{GetLe32(directory_, at + 4)} << 32) : low;
  }

  std::string NameOf(std::size_t id) const {
    std::size_t at = id * kEntrySize;
    // Offset 64 holds the name's length in bytes, terminator included; it is capped at the 64-byte
    // name field and reading stops at the first zero unit.
    std::size_t bytes = std::min<std::size_t>(GetLe16(directory_, at + 64), 64);
    std::u16string name;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
      char16_t c = static_cast<char16_t>(GetLe16(directory_, at + i));
      if (c == 0) break;
      name += c;
    }
    return Utf8(name);
  }

  std::optional<std::string> StreamOf(std::size_t id) {
    std::uint64_t size = EntrySize(id);
    std::uint32_t start = GetLe32(directory_, id * kEntrySize + 116);
    std::optional<std::string> body;
    // Relies on Read having loaded miniStream_ and miniFat_ before any stream is fetched.
    if (size < kMiniCutoff)
      body = MiniChain(start);
    else
      body = Chain(start, false);
    // Chains come back padded to whole sectors, so a shorter chain is refused and a longer one
    // trimmed.
    if (!body || body->size() < size) return {};
    body->resize(static_cast<std::size_t>(size));
    return body;
  }

  bool ReadFat() {
    std::uint32_t fatSectors = GetLe32(f_, 44);
    if (fatSectors > sectorCount_) return false;
    std::vector<std::uint32_t> fatList;
    for (std::size_t i = 0; i < kHeaderDifat && fatList.size() < fatSectors; ++i)
      fatList.push_back(GetLe32(f_, 76 + 4 * i));
    // Offset 68 starts the DIFAT chain, used past 109 FAT sectors; each DIFAT sector holds
    // sector_/4 - 1 numbers, then the next sector's number.
    std::uint32_t difat = GetLe32(f_, 68);
    std::size_t hops = 0;
    const std::size_t perDifat = sector_ / 4 - 1;
    while (fatList.size() < fatSectors) {
      if (difat >= sectorCount_ || ++hops > sectorCount_) return false;
      std::string_view s = SectorAt(difat);
      for (std::size_t i = 0; i < perDifat && fatList.size() < fatSectors; ++i)
        fatList.push_back(GetLe32(s, 4 * i));
      difat = GetLe32(s, 4 * perDifat);
    }
    for (std::uint32_t sect : fatList) {
      if (sect >= sectorCount_) return false;
      std::string_view s = SectorAt(sect);
      // Each FAT sector adds sector_/4 entries, fewer for a short last sector, which is why Chain
      // also checks fat_.size().
      for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(GetLe32(s, i));
    }
    return true;
  }

  std::string_view SectorAt(std::uint32_t n) const {
    // The header takes the first sector, so sector n starts at (n + 1) * sector_; keeping n below
    // sectorCount_ keeps this offset inside the file.
    std::size_t at = (std::size_t{n} + 1) * sector_;
    return f_.substr(at, sector_);  // the last sector may be short
  }

  // The bytes of a chain of sectors; an empty chain when start is
  // ENDOFCHAIN and allowEmpty is set.
  std::optional<std::string> Chain(std::uint32_t start, bool allowEmpty) const {
    std::string out;
    if (start == kEndOfChain || start == kFreeSect) {
      if (allowEmpty) return out;
      return {};
    }
    std::uint32_t n = start;
    std::size_t hops = 0;
    while (n != kEndOfChain) {
      // More hops than the file has sectors means the chain loops.
      if (n >= sectorCount_ || n >= fat_.size() || ++hops > sectorCount_) return {};
      std::string_view s = SectorAt(n);
      out.append(s.data(), s.size());
      // Padding makes every sector add exactly sector_ bytes.
      out.append(sector_ - s.size(), '\0');
      n = fat_[n];
    }
    return out;
  }

  std::optional<std::string> MiniChain(std::uint32_t start) const {
    std::string out;
    if (start == kEndOfChain) return out;
    std::size_t miniCount = miniStream_.size() / kMiniSector;
    std::uint32_t n = start;
    std::size_t hops = 0;
    while (n != kEndOfChain) {
      if (n >= miniCount || n >= miniFat_.size() || ++hops > miniCount) return {};
      out.append(miniStream_, n * kMiniSector, kMiniSector);
      n = miniFat_[n];
    }
    return out;
  }

  std::string_view f_;
  bool version4_ = false;
  std::size_t sector_ = 512;
  std::size_t sectorCount_ = 0;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> miniFat_;
  std::string directory_;
  std::string miniStream_;
};

// Lays the file out as: header, FAT sectors, DIFAT sectors (for more than
// 109 FAT sectors), directory, mini FAT, mini stream, then the large
// streams, each a run of consecutive sectors.
class Writer {
 public:
  explicit Writer(const CompoundStorage& s) : s_(s) {}

  std::string Write() {
    constexpr std::size_t kSector = 512;
    struct Item {
      std::u16string name;
      const std::string* body;
      std::uint32_t start = kEndOfChain;
    };
    std::vector<Item> items;
    for (const auto& [name, body] : s_.streams) {
      std::u16string n = Utf16(name);
      // Names are cut to the 31 UTF-16 units an entry holds.
      if (n.size() > 31) n.resize(31);
      items.push_back({n, &body});
    }
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return NameBefore(a.name, b.name); });

    // The mini stream and its FAT.
    std::string mini;
    std::vector<std::uint32_t> miniFat;
    for (Item& it : items) {
      // Empty streams get no sectors and keep start ENDOFCHAIN, which MiniChain reads back as
      // empty.
      if (it.body->size() >= kMiniCutoff || it.body->empty()) continue;
      // Example: 100 bytes take 2 mini sectors, chained n, n + 1, ENDOFCHAIN, and the mini stream
      // is padded with 28 zeros to 128 bytes.
      std::size_t count = (it.body->size() + kMiniSector - 1) / kMiniSector;
      it.start = static_cast<std::uint32_t>(miniFat.size());
      for (std::size_t i = 0; i < count; ++i)
        miniFat.push_back(i + 1 < count ? static_cast<std::uint32_t>(miniFat.size() + 1)
                                        : kEndOfChain);
      mini += *it.body;
      mini.resize(miniFat.size() * kMiniSector, '\0');
    }
    auto sectorsFor = [](std::size_t bytes) { return (bytes + kSector - 1) / kSector; };
    // The extra entry is the root; four 128-byte entries fit in a sector.
    const std::size_t dirSectors = sectorsFor((items.size() + 1) * kEntrySize);
    const std::size_t miniFatSectors = sectorsFor(miniFat.size() * 4);
    const std::size_t miniSectors = sectorsFor(mini.size());
    std::size_t largeSectors = 0;
    for (const Item& it : items)
      if (it.body->size() >= kMiniCutoff) largeSectors += sectorsFor(it.body->size());
    const std::size_t dataSectors = dirSectors + miniFatSectors + miniSectors + largeSectors;
    constexpr std::size_t kPerFat = kSector / 4, kPerDifat = kSector / 4 - 1;
    std::size_t fatSectors = 1, difatSectors = 0;
    // The FAT must map every sector, its own and the DIFAT's included: with 200 data sectors, one
    // FAT sector maps 128 < 201, two map 256 >= 202.
    for (;;) {
      difatSectors =
          fatSectors > kHeaderDifat ? (fatSectors - kHeaderDifat + kPerDifat - 1) / kPerDifat : 0;
      if (fatSectors * kPerFat >= fatSectors + difatSectors + dataSectors) break;
      ++fatSectors;
    }

    std::vector<std::uint32_t> fat;
    for (std::size_t i = 0; i < fatSectors; ++i) fat.push_back(kFatSect);
    for (std::size_t i = 0; i < difatSectors; ++i) fat.push_back(kDifSect);
    // Allocates count consecutive sectors, each pointing to the next; zero sectors give ENDOFCHAIN
    // as the start.
    auto run = [&fat](std::size_t count) {
      std::uint32_t first = static_cast<std::uint32_t>(fat.size());
      for (std::size_t i = 0; i < count; ++i)
        fat.push_back(i + 1 < count ? static_cast<std::uint32_t>(fat.size() + 1) : kEndOfChain);
      return count ? first : kEndOfChain;
    };
    const std::uint32_t dirStart = run(dirSectors);
    const std::uint32_t miniFatStart = run(miniFatSectors);
    const std::uint32_t miniStart = run(miniSectors);
    for (Item& it : items)
      if (it.body->size() >= kMiniCutoff) it.start = run(sectorsFor(it.body->size()));
    // Entries past the used sectors are free up to the end of the last FAT sector.
    fat.resize(fatSectors * (kSector / 4), kFreeSect);

    std::string out(kSector, '\0');
    out.replace(0, 8, kSignature, 8);
    SetLe16(out, 24, 0x003E);
    SetLe16(out, 26, 3);
    SetLe16(out, 28, 0xFFFE);
    SetLe16(out, 30, 9);
    SetLe16(out, 32, 6);
    SetLe32(out, 44, static_cast<std::uint32_t>(fatSectors));
    SetLe32(out, 48, dirStart);
    SetLe32(out, 56, kMiniCutoff);
    SetLe32(out, 60, miniFatStart);
    SetLe32(out, 64, static_cast<std::uint32_t>(miniFatSectors));
    // The DIFAT sectors follow the FAT sectors, so the first one's number equals fatSectors.
    SetLe32(out, 68, difatSectors ? static_cast<std::uint32_t>(fatSectors) : kEndOfChain);
    SetLe32(out, 72, static_cast<std::uint32_t>(difatSectors));
    for (std::size_t i = 0; i < kHeaderDifat; ++i)
      SetLe32(out, 76 + 4 * i, i < fatSectors ? static_cast<std::uint32_t>(i) : kFreeSect);

    std::string block(fat.size() * 4, '\0');
    for (std::size_t i = 0; i < fat.size(); ++i) SetLe32(block, 4 * i, fat[i]);
    out += block;
    // The FAT sectors past the header's 109, 127 to a DIFAT sector, each
    // DIFAT sector ending with the number of the next.
    std::string difat(difatSectors * kSector, '\xFF');
    // FAT sector i beyond 109 goes into DIFAT sector (i - 109) / 127 at slot (i - 109) % 127;
    // untouched slots stay free.
    for (std::size_t i = kHeaderDifat; i < fatSectors; ++i)
      SetLe32(difat,
              ((i - kHeaderDifat) / kPerDifat) * kSector + 4 * ((i - kHeaderDifat) % kPerDifat),
              static_cast<std::uint32_t>(i));
    for (std::size_t d = 0; d < difatSectors; ++d)
      SetLe32(difat, d * kSector + 4 * kPerDifat,
              d + 1 < difatSectors ? static_cast<std::uint32_t>(fatSectors + d + 1) : kEndOfChain);
    out += difat;

    std::string dir(dirSectors * kSector, '\0');
    auto entry = [&dir](std::size_t id, const std::u16string& name, EntryType type,
                        std::uint32_t left, std::uint32_t right, std::uint32_t child,
                        std::uint32_t start, std::uint64_t size) {
      std::size_t at = id * kEntrySize;
      for (std::size_t i = 0; i < name.size(); ++i) SetLe16(dir, at + 2 * i, name[i]);
      // The length is in bytes with the terminating zero: "Root Entry" has 10 units, so 22; an
      // empty name gets 0.
      SetLe16(dir, at + 64, static_cast<std::uint32_t>(name.empty() ? 0 : 2 * (name.size() + 1)));
      dir[at + 66] = static_cast<char>(type);
      dir[at + 67] = 1;  // black
      SetLe32(dir, at + 68, left);
      SetLe32(dir, at + 72, right);
      SetLe32(dir, at + 76, child);
      SetLe32(dir, at + 116, start);
      SetLe32(dir, at + 120, static_cast<std::uint32_t>(size));
    };
    // Siblings as a balanced search tree: the middle name of each range is
    // the parent of the two halves. Entry ids are the sorted position + 1.
    std::vector<std::uint32_t> left(items.size(), kNoStream), right(items.size(), kNoStream);
    // Returns the subtree's entry id; left and right are indexed by sorted position but hold entry
    // ids. With three items, index 1 (id 2) is the top, with id 1 on its left and id 3 on its
    // right.
    auto build = [&](auto&& self, std::size_t lo, std::size_t hi) -> std::uint32_t {
      if (lo >= hi) return kNoStream;
      std::size_t mid = lo + (hi - lo) / 2;
      left[mid] = self(self, lo, mid);
      right[mid] = self(self, mid + 1, hi);
      return static_cast<std::uint32_t>(mid + 1);
    };
    std::uint32_t top = build(build, 0, items.size());
    entry(0, u"Root Entry", kRoot, kNoStream, kNoStream, top,
          mini.empty() ? kEndOfChain : miniStart, mini.size());
    std::copy(s_.classId.begin(), s_.classId.end(), dir.begin() + 80);
    for (std::size_t i = 0; i < items.size(); ++i)
      entry(i + 1, items[i].name, kStream, left[i], right[i], kNoStream, items[i].start,
            items[i].body->size());
    for (std::size_t id = items.size() + 1; id < dirSectors * kSector / kEntrySize; ++id)
      entry(id, u"", kUnused, kNoStream, kNoStream, kNoStream, 0, 0);
    out += dir;

    std::string miniFatBlock(miniFatSectors * kSector, '\xFF');
    for (std::size_t i = 0; i < miniFat.size(); ++i) SetLe32(miniFatBlock, 4 * i, miniFat[i]);
    out += miniFatBlock;
    mini.resize(miniSectors * kSector, '\0');
    out += mini;
    for (const Item& it : items) {
      if (it.body->size() < kMiniCutoff) continue;
      out += *it.body;
      // Pads each large stream to its run: 5000 bytes take 10 sectors and 120 zeros.
      out.resize(out.size() + (kSector - it.body->size() % kSector) % kSector, '\0');
    }
    return out;
  }

 private:
  const CompoundStorage& s_;
};

}  // namespace

// The face's slots call OpenStream and CreateStream, and owner points back here, which is how
// those static functions find the streams.
CompoundStorage::CompoundStorage()
    : binding_{{&CompoundStorage::OpenStream, &CompoundStorage::CreateStream}, this} {}

// The binding is built afresh, so the copy's face leads to the copy and not to other.
CompoundStorage::CompoundStorage(const CompoundStorage& other)
    : streams(other.streams),
      classId(other.classId),
      writes(other.writes),
      binding_{{&CompoundStorage::OpenStream, &CompoundStorage::CreateStream}, this} {}

// binding_ stays untouched so the face keeps pointing at this object.
CompoundStorage& CompoundStorage::operator=(const CompoundStorage& other) {
  streams = other.streams;
  classId = other.classId;
  writes = other.writes;
  return *this;
}

std::optional<CompoundStorage> CompoundStorage::Parse(std::string_view file) {
  return Reader(file).Read();
}

std::string CompoundStorage::Serialize() const {
  return Writer(*this).Write();
}

ZHRESULT CompoundStorage::OpenStream(ZintraStorage* self, const char* name,
                                     const unsigned char** bytes, size_t* size) {
  if (!self || !name || !bytes || !size) return ZINTRA_E_POINTER;
  // face is Binding's first member, so the pointer storage() hands out is also the Binding's
  // address.
  CompoundStorage* s = reinterpret_cast<Binding*>(self)->owner;
  auto it = s->streams.find(name);
  // The bytes handed back point into the map's string, so rewriting that stream changes them.
  if (it == s->streams.end()) return ZINTRA_STG_E_FILENOTFOUND;
  *bytes = reinterpret_cast<const unsigned char*>(it->second.data());
  *size = it->second.size();
  return ZINTRA_S_OK;
}

ZHRESULT CompoundStorage::CreateStream(ZintraStorage* self, const char* name,
                                       const unsigned char* bytes, size_t size) {
  // Null bytes are accepted only with size zero, which writes an empty stream.
  if (!self || !name || (!bytes && size)) return ZINTRA_E_POINTER;
  CompoundStorage* s = reinterpret_cast<Binding*>(self)->owner;
  // The 31-unit limit Serialize enforces by cutting is refused here instead.
  if (Utf16(name).size() > 31) return ZINTRA_E_INVALIDARG;
  try {
    s->streams[name].assign(reinterpret_cast<const char*>(bytes), size);
  } catch (const std::bad_alloc&) {
    return ZINTRA_E_OUTOFMEMORY;
  }
  ++s->writes;
  return ZINTRA_S_OK;
}

}  // namespace picture_object
