/*
 * Presents a chain of part files as one stream. Part 0 may begin with a stub, found by scanning
 * for the part and container signatures; each part then holds a header naming the next part,
 * followed by data up to the chain's MaxPartSize. GetFileNoAndOffset, FilePosition and PartRoom
 * map a logical position to a part and a byte within it, and the transfers split at part
 * boundaries, appending parts as writes grow the file. Parts live on disk or in memory; an open
 * writable disk chain records each write in a TLastWriteCopy first, and page-aligned vectored
 * reads may go through FCache. Delete, rename and copy walk the chain by its stored names, kept to
 * part 0's folder and never visiting a name twice.
 */
#include "dbengine/storage/container/VSFSHugeFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <set>
#include <utility>

#include "dbengine/storage/container/VSFSDiskFile.h"
#include "dbengine/storage/container/VSFSMemoryFile.h"
#include "platform/AnsiCase.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

// Copy and image transfers move at most this many bytes (512 KiB) per step.
constexpr int64_t kCopyPiece = 524288;
// Bytes read per step when scanning part 0 for the first part header.
constexpr int32_t kScanBlock = 65535;

std::string BaseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : (std::filesystem::path(folder) / name).string();
}

// The name field need not hold a terminator; a full field is taken whole.
std::string NextNameOf(const TVSFSHugeFilePartitionHeader& header) {
  const char* begin = header.NextFileName;
  const char* end = static_cast<const char*>(std::memchr(begin, 0, sizeof header.NextFileName));
  return std::string(begin, end ? end : begin + sizeof header.NextFileName);
}

// Only the signature decides; callers check the part size and the next name.
bool HeaderValid(const TVSFSHugeFilePartitionHeader& header) {
  return std::memcmp(header.Signature, HFSignature, sizeof HFSignature) == 0;
}

// Every occurrence of `from` in `text`, compared without regard to case, becomes `to`.
std::string ReplaceAllNoCase(const std::string& text, const std::string& from,
                             const std::string& to) {
  // An empty pattern would match at every place without moving on, so the text comes back
  // unchanged.
  if (from.empty()) return text;
  std::string result;
  size_t i = 0;
  // Each search starts after the previous match, so replacement text is never searched again: "db"
  // to "DBdb" turns "Adb.db1" into "ADBdb.DBdb1".
  for (size_t at = platform::FindText(text, from); at != std::string::npos;
       at = platform::FindText(text, from, i)) {
    result.append(text, i, at - i);
    result += to;
    i = at + from.size();
  }
  result.append(text, i, std::string::npos);
  return result;
}

// Reads the part header at `at`; false when it is short or not a part header.
bool ReadPartHeader(TVSFSAbstractFile& part, int64_t at, TVSFSHugeFilePartitionHeader& header) {
  part.SetPosition(at);
  return part.Read(&header, sizeof header) == static_cast<int32_t>(sizeof header) &&
         HeaderValid(header);
}

// Part names were written where file names ignore case; when the exact name
// is missing, a file whose name differs only in case stands in for it.
std::string ResolvePartName(TVSFSEnv* env, const std::string& folder, const std::string& name) {
  const std::string exact = JoinFolder(folder, name);
  // With no match, the exact path is returned and the open that follows fails on the missing file.
  if (env->FileExists(exact)) return exact;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::directory_iterator(folder.empty() ? std::string(".") : folder, ec)) {
    const std::string candidate = entry.path().filename().string();
    if (platform::SameText(candidate, name)) return JoinFolder(folder, candidate);
  }
  return exact;
}

// Writes `header` at `at` with another next name, keeping the part's position;
// everything else (the chain's part size above all) stays as it is.
bool RewriteNextName(TVSFSAbstractFile& part, int64_t at, TVSFSHugeFilePartitionHeader header,
                     const std::string& nextName) {
  // The field is zeroed and takes at most its size less one byte, so the stored name always ends
  // in a zero and a longer name is cut.
  std::memset(header.NextFileName, 0, sizeof header.NextFileName);
  std::memcpy(header.NextFileName, nextName.data(),
              std::min(nextName.size(), sizeof header.NextFileName - 1));
  const int64_t position = part.GetPosition();
  part.SetPosition(at);
  const bool ok = part.Write(&header, sizeof header) == static_cast<int32_t>(sizeof header);
  part.SetPosition(position);
  return ok;
}

// End: the header names no next part; Follow: the next part may be visited; Refuse: the walk stops
// without trusting the header.
enum class TNextPart { End, Follow, Refuse };

// Reads the part header at `at` and the next part's name, as stored (oldNext)
// and with oldBase replaced by newBase (newNext). Refuse when there is no
// part header or a name would leave the folder or comes round again.
TNextPart NextPartOf(TVSFSAbstractFile& part, int64_t at, const std::string& oldBase,
                     const std::string& newBase, std::set<std::string>& visited,
                     TVSFSHugeFilePartitionHeader& header, std::string& oldNext,
                     std::string& newNext) {
  if (!ReadPartHeader(part, at, header)) return TNextPart::Refuse;
  oldNext = NextNameOf(header);
  if (oldNext.empty()) return TNextPart::End;
  newNext = ReplaceAllNoCase(oldNext, oldBase, newBase);
  // Both the stored and the renamed name must stay plain names; names are compared in lower case,
  // so a chain that returns to a part under another case is refused.
  if (!IsConfinedPartName(oldNext) || !IsConfinedPartName(newNext) ||
      !visited.insert(platform::LowerCase(oldNext)).second)
    return TNextPart::Refuse;
  return TNextPart::Follow;
}

}  // namespace

bool IsConfinedPartName(const std::string& name) {
  // A separator of either kind would let a stored name reach outside the chain's folder.
  if (name.empty() || name == "." || name == ".." || name.size() > 260) return false;
  return name.find_first_of("/\\") == std::string::npos;
}

// The new base replaces the old one inside the part's base name, and the result stays in the old
// file's folder: part "/db/a.vs1" of "/db/a.vs" renamed to "/x/b.vs" gives "/db/b.vs1".
std::string RenamedPartName(const std::string& partName, const std::string& fileName,
                            const std::string& newName) {
  const std::string folder = std::filesystem::path(fileName).parent_path().string();
  return JoinFolder(folder, ReplaceAllNoCase(BaseName(partName), BaseName(fileName), BaseName(newName)));
}

int64_t GetMaxFileSize(const std::string& fileName, TVSFSEnv* env) {
  return (env ? env : TVSFSEnv::Default())->MaxFileSize(fileName);
}

TVSFSHugeFile::TVSFSHugeFile(const std::string& fileName, bool readOnly, bool exclusive,
                             bool inMemory, int64_t maxPartSize, TVSFSEnv* env)
    : FFileName(fileName),
      FReadOnly(readOnly),
      FExclusive(exclusive),
      FInMemory(inMemory),
      FMaxPartSize(maxPartSize),
      FEnv(env ? env : TVSFSEnv::Default()) {
  // -1 asks the file system holding fileName for its largest file; an unknown answer falls back to
  // 0x7FFFFFFF.
  if (FMaxPartSize == -1) {
    FMaxPartSize = GetMaxFileSize(fileName, FEnv);
    if (FMaxPartSize <= 0) FMaxPartSize = 0x7FFFFFFF;
  }
  if (FMaxPartSize < VSFSMinPartSize)
    throw platform::Exception("File part size is too small. Minimal part size is " +
                              std::to_string(VSFSMinPartSize));
  // Data bytes per part: each part starts with one header of VSFSPartHeaderSize bytes.
  FPartDataSize = FMaxPartSize - VSFSPartHeaderSize;
}

TVSFSHugeFile::~TVSFSHugeFile() {
  // Parts are freed, never moved to disk, when the object goes.
  FInMemory = false;
  Close();
}

std::string TVSFSHugeFile::FolderOf() const {
  return std::filesystem::path(FFileName).parent_path().string();
}

// The stub counts as data of part 0, so part 0 maps FPartDataSize less the stub. With
// FPartDataSize 1000 and FStubSize 100, position 850 gives part 0 offset 850, and position 950
// gives part (950+100)/1000 = 1 at offset 50; part 1 starts at position 900.
TVSFSHugeFile::Location TVSFSHugeFile::GetFileNoAndOffset(int64_t position) const {
  const int64_t k = (position + FStubSize) / FPartDataSize;
  int64_t o = position + FStubSize - k * FPartDataSize;
  if (k == 0) o -= FStubSize;
  return {k, o};
}

// Adds the header and, in part 0, the stub that lie before the data: part 0 offset 850 is file
// byte 850 + VSFSPartHeaderSize + 100.
int64_t TVSFSHugeFile::FilePosition(const Location& at) const {
  return at.Offset + VSFSPartHeaderSize + (at.Part == 0 ? FStubSize : 0);
}

// Bytes left before the part ends: part 0 offset 850 has 1000 - 850 - 100 = 50, ending exactly at
// position 900, where part 1 begins.
int64_t TVSFSHugeFile::PartRoom(const Location& at) const {
  return FPartDataSize - at.Offset - (at.Part == 0 ? FStubSize : 0);
}

std::unique_ptr<TVSFSAbstractFile> TVSFSHugeFile::MakePart(const std::string& name,
                                                           bool inMemory) const {
  if (inMemory) return std::make_unique<TVSFSMemoryFile>(name, FReadOnly, FExclusive);
  return std::make_unique<TVSFSDiskFile>(name, FReadOnly, FExclusive, FEnv);
}

void TVSFSHugeFile::InitPartHeader(TVSFSHugeFilePartitionHeader& header) const {
  std::memset(&header, 0, sizeof header);
  std::memcpy(header.Signature, HFSignature, sizeof HFSignature);
  header.MaxPartSize = FMaxPartSize;
}

bool TVSFSHugeFile::WritePartHeader(TVSFSAbstractFile& part, int64_t at,
                                    const std::string& nextName) {
  TVSFSHugeFilePartitionHeader header;
  InitPartHeader(header);
  return RewriteNextName(part, at, header, nextName);
}

// ---- opening and closing ----

bool TVSFSHugeFile::Open(bool create, bool acceptBrokenChain) {
  NoteChange();
  // Kept pages are dropped at every open, even one that then raises.
  FCache.Clear();
  if (FOpened) throw platform::Exception("TVSFSHugeFile.InternalOpen - File is already open.");
  FAcceptBrokenChain = acceptBrokenChain;
  bool result;
  // An in-memory chain whose parts Close kept reopens that content without reading the disk.
  if (FInMemory && !FParts.empty() && !create) {
    result = true;  // the content kept by Close
  } else {
    if (!FParts.empty())
      throw platform::Exception("TVSFSHugeFile.InternalOpen - File was not closed.");
    if (create) {
      // Any existing chain of this name is removed first; part 0 is then made with its header at
      // offset 0.
      DeleteFile();
      FStubSize = 0;
      FSize = 0;
      result = AppendPartFile();
    } else {
      FStubSize = 0;
      const bool chain = OpenFilesChain(FFileName);
      // With acceptBrokenChain, a chain that stops at a missing or invalid part still opens with
      // the parts read up to there.
      result = !FParts.empty() && (chain || acceptBrokenChain);
      if (result) {
        FSize = -FStubSize;
        for (auto& part : FParts) FSize += part->GetSize() - VSFSPartHeaderSize;
      } else {
        FParts.clear();
        FSize = 0;
      }
    }
  }
  FPosition = 0;
  FOpened = result;
  FLastWriteOutcome = TLastWriteOutcome::None;
  // Only an open, writable disk chain records its writes; opening an existing one first completes
  // a write that a crash cut short.
  if (result && !FInMemory && !FReadOnly) {
    FLastWrite = std::make_unique<TLastWriteCopy>(FEnv, FFileName);
    if (!create) FLastWriteOutcome = CompleteLastWrite(*this);
    if (FLastWriteOutcome == TLastWriteOutcome::Failed) {
      // The copy is the only whole image of what the write was putting there.
      FLastWrite.reset();
      Close();
      throw platform::EStreamError("TVSFSHugeFile.Open - the write a crash cut short in " +
                                   BaseName(FFileName) + " cannot be completed.");
    }
  }
  return result;
}

// Part 0's own name is visited from the start, so no later header can lead back to it.
bool TVSFSHugeFile::OpenFilesChain(const std::string& fileName) {
  const std::string folder = FolderOf();
  std::set<std::string> visited{platform::LowerCase(BaseName(fileName))};
  std::string name = fileName;
  for (int i = 0;; ++i) {
    std::unique_ptr<TVSFSAbstractFile> part;
    if (FInMemory) {
      // The disk part is copied into memory and its file closed again when this pass ends; a
      // failed copy ends the walk like a missing part.
      TVSFSDiskFile disk(name, FReadOnly, FExclusive, FEnv);
      if (!disk.Open(false)) return false;
      part = MakePart(name, true);
      part->Open(true);
      try {
        part->CopyFrom(disk, 0);
      } catch (const platform::EStreamError&) {
        return false;
      }
      part->SetPosition(0);
    } else {
      part = MakePart(name, false);
      if (!part->Open(false)) return false;
    }
    if (i == 0) FStubSize = CalculateStubSize(*part);
    TVSFSHugeFilePartitionHeader header;
    const int64_t partSize = part->GetSize();
    if (!ReadPartHeader(*part, HeaderOffset(i), header)) return false;
    if (i == 0) {
      // Part 0's header sets the part size for the whole chain, in place of the one the
      // constructor chose.
      if (header.MaxPartSize < VSFSMinPartSize) return false;
      FMaxPartSize = header.MaxPartSize;
      FPartDataSize = FMaxPartSize - VSFSPartHeaderSize;
      // A stub must leave part 0 room for data.
      if (FStubSize >= FPartDataSize) return false;
    }
    // A part longer than the chain's part size cannot be mapped.
    if (partSize > FMaxPartSize) return false;
    const std::string next = NextNameOf(header);
    FParts.push_back(std::move(part));
    if (next.empty()) return true;
    // A part with a successor must be exactly full, since positions assume every earlier part
    // holds its whole share of data.
    if (partSize < FMaxPartSize) return false;
    // Part names come from the file: only a plain name in part 0's folder,
    // and never a part already in the chain.
    if (!IsConfinedPartName(next) || !visited.insert(platform::LowerCase(next)).second) return false;
    name = ResolvePartName(FEnv, folder, next);
  }
}

// In memory, the parts and the size outlive Close, so a later Open(false) finds the same content;
// exchange clears the member before Discard runs.
void TVSFSHugeFile::Close() {
  ++FChanges;
  FCache.Clear();
  // Every write went out whole: the system keeps them, a kill included.
  if (FLastWrite) std::exchange(FLastWrite, nullptr)->Discard();
  if (!FInMemory) {
    FParts.clear();
    FSize = 0;
  }
  FPosition = 0;
  FOpened = false;
}

// ---- stub detection ----

bool TVSFSHugeFile::IsSignatureAt(TVSFSAbstractFile& part, int64_t offset) {
  const int64_t position = part.GetPosition();
  bool ok = false;
  if (part.GetSize() - offset >= VSFSPartHeaderSize + 8) {
    char bytes[VSFSPartHeaderSize + 8];
    part.SetPosition(offset);
    ok = part.Read(bytes, sizeof bytes) == static_cast<int32_t>(sizeof bytes) &&
         std::memcmp(bytes, HFSignature, 8) == 0 &&
         std::memcmp(bytes + VSFSPartHeaderSize, ContainerSignature, 8) == 0;
  }
  part.SetPosition(position);
  return ok;
}

// 0 when part 0 starts with the signatures or none are found; otherwise the first offset where
// IsSignatureAt holds. The position is left at 0.
int64_t TVSFSHugeFile::CalculateStubSize(TVSFSAbstractFile& part) {
  int64_t result = 0;
  if (!IsSignatureAt(part, 0)) {
    // Blocks overlap by three bytes so that a signature straddling a block
    // boundary is still seen.
    std::vector<char> block(kScanBlock + 3);
    int64_t blockStart = 0;  // file offset of block[0]
    int32_t carry = 0;
    part.SetPosition(0);
    bool found = false;
    while (!found) {
      // Reads go after the carried bytes, so block[0] always sits at file offset blockStart.
      const int32_t n = part.Read(block.data() + carry, kScanBlock);
      if (n <= 0) break;
      const int32_t filled = carry + n;
      // Four bytes screen a place before the full check; i + 4 <= filled keeps the screen inside
      // the bytes read.
      for (int32_t i = 0; i + 4 <= filled; ++i) {
        if (std::memcmp(block.data() + i, HFSignature, 4) == 0 &&
            IsSignatureAt(part, blockStart + i)) {
          result = blockStart + i;
          found = true;
          break;
        }
      }
      // The last three bytes become the next block's head: after a first full read, bytes 65532 to
      // 65534 move to the front, blockStart becomes 65532 and reading resumes at 65535.
      carry = std::min<int32_t>(3, filled);
      std::memmove(block.data(), block.data() + filled - carry, static_cast<size_t>(carry));
      blockStart += filled - carry;
      part.SetPosition(blockStart + carry);
    }
  }
  part.SetPosition(0);
  return result;
}

// Empty when there is no stub or no part; the bytes come from part 0, whose position is put back,
// and a short read raises.
std::string TVSFSHugeFile::ReadStub() {
  std::string stub;
  if (FStubSize <= 0 || FParts.empty()) return stub;
  if (FStubSize > INT32_MAX) throw platform::EStreamError("TVSFSHugeFile.ReadStub - Stream read error.");
  TVSFSAbstractFile& part = *FParts.front();
  const int64_t position = part.GetPosition();
  stub.resize(static_cast<size_t>(FStubSize));
  part.SetPosition(0);
  const int32_t n = part.Read(stub.data(), static_cast<int32_t>(FStubSize));
  part.SetPosition(position);
  if (n != FStubSize) throw platform::EStreamError("TVSFSHugeFile.ReadStub - Stream read error.");
  return stub;
}

std::vector<std::string> TVSFSHugeFile::PartNames() const {
  std::vector<std::string> names;
  for (const auto& part : FParts) names.push_back(part->FileName());
  return names;
}

// ---- transfers ----

int64_t TVSFSHugeFile::Seek(int64_t offset, uint16_t origin) {
  // Seeking past the end is allowed; a later write first grows the file to the position.
  const int64_t target = SeekTarget(FPosition, offset, origin, [&] { return FSize; });
  if (target < 0) throw platform::Exception("TVSFSHugeFile.Seek - Offset < 0 from file beginning.");
  FPosition = target;
  return FPosition;
}

int32_t TVSFSHugeFile::Read(void* buffer, int32_t count) {
  // A position past the end raises instead of reading nothing.
  if (FPosition > FSize) throw platform::EStreamError("TVSFSHugeFile.Read - Stream read error.");
  if (count <= 0) return 0;
  const int64_t wanted = std::min<int64_t>(count, FSize - FPosition);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < wanted) {
    const Location at = GetFileNoAndOffset(FPosition);
    // A position with no part behind it ends the read.
    if (at.Part >= static_cast<int64_t>(FParts.size())) break;
    // Each piece stops at its part's end, so reading positions 850 to 1050 takes 50 bytes from
    // part 0 and 150 from part 1.
    const int64_t piece = std::min(wanted - done, PartRoom(at));
    auto& part = *FParts[static_cast<size_t>(at.Part)];
    part.SetPosition(FilePosition(at));
    const int32_t n = part.Read(out + done, static_cast<int32_t>(piece));
    FPosition += n;
    done += n;
    if (n < piece) break;
  }
  return static_cast<int32_t>(done);
}

int64_t TVSFSHugeFile::ReadV(const iovec* slices, int count) {
  if (FPosition > FSize) throw platform::EStreamError("TVSFSHugeFile.Read - Stream read error.");
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<int64_t>(slices[i].iov_len);
  const Location at = GetFileNoAndOffset(FPosition);
  // One transfer is used only when the vector is non-empty, lies wholly inside the file and fits
  // in the part under the position.
  if (total > 0 && total <= FSize - FPosition && at.Part < static_cast<int64_t>(FParts.size()) &&
      total <= PartRoom(at)) {
    if (CachesRead(total) && FCache.UseForRead())
      return ReadThroughCache(slices, count, total, at);
    auto& part = *FParts[static_cast<size_t>(at.Part)];
    part.SetPosition(FilePosition(at));
    const int64_t n = part.ReadV(slices, count);
    FPosition += n;
    return n;
  }
  // Across a part boundary or the end of the file: slice by slice.
  const int64_t done = ReadSliceBySlice(slices, count, [&](void* buffer, int64_t length, int64_t) {
    return int64_t{Read(buffer, static_cast<int32_t>(length))};
  });
  return done < 0 ? 0 : done;
}

namespace {

// Calls visit(slice bytes, length) for the slices' bytes [offset, offset + length).
template <class Visit>
void ForSliceRange(const iovec* slices, int count, int64_t offset, int64_t length, Visit visit) {
  // Slices of 4096 and 4096 bytes with offset 4000 and length 200 visit 96 bytes at slice 0's byte
  // 4000, then 104 bytes at slice 1's start.
  for (int i = 0; i < count && length > 0; ++i) {
    const auto size = static_cast<int64_t>(slices[i].iov_len);
    if (offset >= size) {
      offset -= size;
      continue;
    }
    const int64_t piece = std::min(size - offset, length);
    visit(static_cast<uint8_t*>(slices[i].iov_base) + offset, piece);
    length -= piece;
    offset = 0;
  }
}

}  // namespace

// Only whole pages read from a page-aligned position, at most kCachedReadPages of them, on a disk
// chain with the cache on.
bool TVSFSHugeFile::CachesRead(int64_t total) const {
  if (!FCache.Enabled() || FInMemory) return false;
  const int64_t P = FCache.PageSize();
  return FPosition % P == 0 && total % P == 0 && total / P <= kCachedReadPages;
}

// lo and hi become the first and last missing page, and kept pages between them are read again in
// the one transfer: with pages 1 and 3 of four missing, page 0 comes from the cache and pages 1 to
// 3 from the part.
int64_t TVSFSHugeFile::ReadThroughCache(const iovec* slices, int count, int64_t total,
                                        const Location& at) {
  const int64_t P = FCache.PageSize();
  const int64_t firstPage = FPosition / P;
  const int pages = static_cast<int>(total / P);
  // The pages kept go out first (a page put in below may take a kept one's
  // room); the missing ones, from the first to the last, come in one transfer.
  int lo = pages, hi = -1;
  for (int k = 0; k < pages; ++k) {
    if (FCache.Contains(firstPage + k)) continue;
    lo = std::min(lo, k);
    hi = k;
  }
  for (int k = 0; k < pages; ++k) {
    if (k >= lo && k <= hi) continue;
    const uint8_t* kept = FCache.Find(firstPage + k);
    // kept moves on through the page as its bytes are spread over the caller's slices.
    ForSliceRange(slices, count, k * P, P, [&](uint8_t* to, int64_t n) {
      std::memcpy(to, kept, static_cast<size_t>(n));
      kept += n;
    });
  }
  if (hi >= 0) {
    FMissed.clear();
    // FMissed points straight into the caller's slices, so the transfer lands the bytes where they
    // belong without a copy.
    ForSliceRange(slices, count, lo * P, (hi - lo + 1) * P,
                  [&](uint8_t* to, int64_t n) { FMissed.push_back({to, static_cast<size_t>(n)}); });
    auto& part = *FParts[static_cast<size_t>(at.Part)];
    part.SetPosition(FilePosition(GetFileNoAndOffset(FPosition + lo * P)));
    const int64_t n = part.ReadV(FMissed.data(), static_cast<int>(FMissed.size()));
    if (n < (hi - lo + 1) * P) {
      // A short transfer keeps nothing; the bytes up to where the file
      // stopped are the caller's.
      const int64_t got = lo * P + std::max<int64_t>(n, 0);
      FCache.NoteRead(false, FSize / P);
      FPosition += got;
      return got;
    }
    for (int k = lo; k <= hi; ++k) {
      // Pages the cache declines are not kept; admitted ones are copied from the caller's slices,
      // which now hold the bytes just read.
      if (!FCache.Admit(firstPage + k)) continue;
      uint8_t* slot = FCache.Insert(firstPage + k);
      // Null when the process's page budget is spent and the cache holds nothing to give up.
      if (!slot) continue;
      ForSliceRange(slices, count, k * P, P, [&](uint8_t* from, int64_t piece) {
        std::memcpy(slot, from, static_cast<size_t>(piece));
        slot += piece;
      });
    }
  }
  FCache.NoteRead(hi < 0, FSize / P);
  FPosition += total;
  return total;
}

void TVSFSHugeFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw platform::EStreamError("TVSFSHugeFile.ReadBuffer - Stream read error");
}

// Without a last-write copy every write goes ahead; a copy that cannot record the write stops it
// before any byte moves.
bool TVSFSHugeFile::KeepLastWrite(const iovec* slices, int count) {
  return !FLastWrite || FLastWrite->Record(FPosition, slices, count);
}

// The record is made once, for the whole buffer, before WriteKept moves bytes.
int32_t TVSFSHugeFile::Write(const void* buffer, int32_t count) {
  NoteChange();
  if (count <= 0 || FParts.empty()) return 0;
  const iovec slice{const_cast<void*>(buffer), static_cast<size_t>(count)};
  if (!KeepLastWrite(&slice, 1)) return 0;
  return WriteKept(buffer, count);
}

int32_t TVSFSHugeFile::WriteKept(const void* buffer, int32_t count) {
  // Dropped before the bytes go out: a write that fails halfway leaves
  // pages that are neither the old nor the new ones.
  FCache.Drop(FPosition, count);
  // A write past the end first grows the file up to the position; if that growth is refused
  // nothing is written. SetSize leaves FPosition at the target.
  if (FPosition > FSize) {
    const int64_t target = FPosition;
    try {
      SetSize(target);
    } catch (const platform::EStreamError&) {
      FPosition = target;
      return 0;
    }
    FPosition = target;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const Location at = GetFileNoAndOffset(FPosition);
    // A position at the end of the last part appends a new one; when that fails, the bytes written
    // so far are returned.
    if (at.Part >= static_cast<int64_t>(FParts.size()) && !AppendPartFile()) break;
    const int64_t piece = std::min(count - done, PartRoom(at));
    auto& part = *FParts[static_cast<size_t>(at.Part)];
    part.SetPosition(FilePosition(at));
    const int32_t n = part.Write(in + done, static_cast<int32_t>(piece));
    FPosition += n;
    done += n;
    // The size follows each piece, so a failure further on leaves FSize matching what was written.
    if (FPosition > FSize) FSize = FPosition;
    if (n < piece) break;
  }
  return static_cast<int32_t>(done);
}

// The whole vector is recorded once; the slow path goes through WriteKept, so no piece is recorded
// again.
int64_t TVSFSHugeFile::WriteV(const iovec* slices, int count) {
  NoteChange();
  if (count <= 0 || FParts.empty()) return 0;
  int64_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<int64_t>(slices[i].iov_len);
  if (total <= 0) return 0;
  if (!KeepLastWrite(slices, count)) return 0;
  FCache.Drop(FPosition, total);
  if (FPosition <= FSize) {
    const Location at = GetFileNoAndOffset(FPosition);
    // One transfer serves only a position inside the file whose vector fits in the current part.
    if (at.Part < static_cast<int64_t>(FParts.size()) && total <= PartRoom(at)) {
      auto& part = *FParts[static_cast<size_t>(at.Part)];
      part.SetPosition(FilePosition(at));
      const int64_t n = part.WriteV(slices, count);
      FPosition += n;
      if (FPosition > FSize) FSize = FPosition;
      return n;
    }
  }
  // Across a part boundary, into a new part or past the end: slice by slice.
  const int64_t done =
      WriteSliceBySlice(slices, count, [&](const void* buffer, int64_t length, int64_t) {
        return int64_t{WriteKept(buffer, static_cast<int32_t>(length))};
      });
  return done < 0 ? 0 : done;
}

void TVSFSHugeFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw platform::EStreamError("TVSFSHugeFile.WriteBuffer - Stream write error");
}

// Growth fills the last part, appends parts until the new end's part exists and sizes that part to
// the end; a cut deletes every later part and shortens the end's part.
void TVSFSHugeFile::SetSize(int64_t value) {
  NoteChange();
  if (value < 0) throw platform::EStreamError("TVSFSHugeFile.SetSize - negative size.");
  if (FParts.empty()) throw platform::EStreamError("TVSFSHugeFile.SetSize - File is not open.");
  // Pages past the new end (cut) or past the old one (grown over) are no
  // longer what was kept.
  FCache.Drop(std::min(value, FSize), -1);
  if (FLastWrite && value < FSize) FLastWrite->FileCut(value);
  const Location at = GetFileNoAndOffset(value);
  if (value > FSize) {
    const int64_t oldSize = FSize;
    try {
      while (static_cast<int64_t>(FParts.size()) - 1 < at.Part) {
        // Every part before the last must be full for positions to map, so it is grown to the full
        // part size first.
        FParts.back()->SetSize(FMaxPartSize);
        if (!AppendPartFile())
          throw platform::EStreamError("TVSFSHugeFile.SetSize - cannot add a part file.");
      }
      FParts[static_cast<size_t>(at.Part)]->SetSize(FilePosition(at));
    } catch (const platform::EStreamError&) {
      // Put the parts back as they were, so the file stays what it was.
      const Location old = GetFileNoAndOffset(oldSize);
      try {
        while (static_cast<int64_t>(FParts.size()) - 1 > old.Part) DeleteLastPartFile();
        FParts[static_cast<size_t>(old.Part)]->SetSize(FilePosition(old));
      } catch (const platform::Exception&) {
      }
      FSize = oldSize;
      throw;
    }
  } else if (value < FSize) {
    while (static_cast<int64_t>(FParts.size()) - 1 > at.Part) DeleteLastPartFile();
    FParts[static_cast<size_t>(at.Part)]->SetSize(FilePosition(at));
  }
  FSize = value;
  FPosition = value;
}

void TVSFSHugeFile::FlushBuffers() {
  // Nothing changed since the last flush: the bytes are on the medium already.
  if (!FUnsynced) return;
  // Each part flushes its own file; the flag clears only after all have returned.
  for (auto& part : FParts) part->FlushBuffers();
  FUnsynced = false;
}

// ---- parts ----

bool TVSFSHugeFile::AppendPartFile() {
  // Part 0 takes the chain's name; later parts add a number counted from the part count, skipping
  // taken names: the third part of "a.vs" is "a.vs2", or "a.vs3" when "a.vs2" exists.
  std::string name = FFileName;
  if (!FParts.empty()) {
    auto taken = [&](const std::string& candidate) {
      if (FEnv->FileExists(candidate)) return true;
      return std::any_of(FParts.begin(), FParts.end(),
                         [&](const auto& p) { return p->FileName() == candidate; });
    };
    for (auto n = static_cast<int64_t>(FParts.size());; ++n) {
      name = FFileName + std::to_string(n);
      if (!taken(name)) break;
    }
  }
  auto part = MakePart(name, FInMemory);
  if (!part->Open(true)) return false;
  // The new part's header goes in first, naming no successor; only then does the old last header
  // point to it, so the chain never names a file without a header. A failure deletes the new file,
  // unless it is part 0.
  const int64_t headerAt = FParts.empty() ? FStubSize : 0;
  if (!WritePartHeader(*part, headerAt, {})) {
    part.reset();
    if (!FInMemory && !FParts.empty()) FEnv->DeleteFile(name);
    return false;
  }
  part->SetPosition(headerAt + VSFSPartHeaderSize);
  if (!FParts.empty()) {
    const int last = static_cast<int>(FParts.size()) - 1;
    if (!WritePartHeader(*FParts.back(), HeaderOffset(last), BaseName(name))) {
      part.reset();
      if (!FInMemory) FEnv->DeleteFile(name);
      return false;
    }
  }
  FParts.push_back(std::move(part));
  return true;
}

// At least two parts are needed; the last file goes, then the new last part's header names no
// successor.
void TVSFSHugeFile::DeleteLastPartFile() {
  if (FParts.size() < 2)
    throw platform::Exception("TVSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  const std::string name = FParts.back()->FileName();
  FParts.pop_back();
  if (!FInMemory) FEnv->DeleteFile(name);
  const int last = static_cast<int>(FParts.size()) - 1;
  if (!WritePartHeader(*FParts.back(), HeaderOffset(last), {}))
    throw platform::EStreamError("TVSFSHugeFile.DeleteLastPartFile - cannot rewrite part header.");
}

void TVSFSHugeFile::SetInMemory(bool value) {
  NoteChange();
  FCache.Clear();
  if (value == FInMemory) return;
  // Build every moved part first, so a failure leaves the file as it was.
  std::vector<std::unique_ptr<TVSFSAbstractFile>> moved;
  for (auto& old : FParts) {
    auto part = MakePart(old->FileName(), value);
    if (!part->Open(true))
      throw platform::EStreamError("TVSFSHugeFile.SetInMemory - cannot create " + old->FileName() +
                                   ".");
    part->CopyFrom(*old, 0);
    moved.push_back(std::move(part));
  }
  FParts = std::move(moved);
  FInMemory = value;
  // Moving to memory discards the last-write copy; moving an open, writable chain to disk starts
  // one.
  if (FInMemory && FLastWrite)
    std::exchange(FLastWrite, nullptr)->Discard();
  else if (!FInMemory && FOpened && !FReadOnly && !FLastWrite)
    FLastWrite = std::make_unique<TLastWriteCopy>(FEnv, FFileName);
}

// ---- whole-file operations ----

int64_t TVSFSHugeFile::CopyFrom(TVSFSHugeFile& source, int64_t count) {
  NoteChange();
  const int64_t myPosition = FPosition;
  const int64_t sourcePosition = source.FPosition;
  int64_t end;
  if (count > 0) {
    end = source.FPosition + count;
  } else {
    source.SetPosition(0);
    end = source.GetSize();
  }
  SetSize(0);
  FPosition = 0;
  std::vector<uint8_t> buffer(static_cast<size_t>(kCopyPiece));
  int64_t copied = 0;
  while (source.FPosition < end) {
    const auto piece = static_cast<int32_t>(std::min(end - source.FPosition, kCopyPiece));
    source.ReadBuffer(buffer.data(), piece);
    WriteBuffer(buffer.data(), piece);
    copied += piece;
  }
  FPosition = myPosition;
  source.FPosition = sourcePosition;
  return copied;
}

// The image is one part header followed by the logical bytes from position 0, so a stub is left
// out; the position is put back even when put raises.
void TVSFSHugeFile::SaveImage(const std::function<void(const void*, int32_t)>& put) {
  const int64_t position = FPosition;
  TVSFSHugeFilePartitionHeader header;
  InitPartHeader(header);
  // The image is one part: the small part size of a chain split into
  // several files would not hold it, and it would not open again.
  if (FSize + VSFSPartHeaderSize > FMaxPartSize) {
    int64_t whole = GetMaxFileSize(FFileName, FEnv);
    if (whole <= 0) whole = 0x7FFFFFFF;
    header.MaxPartSize = std::max(FMaxPartSize, whole);
  }
  put(&header, sizeof header);
  std::vector<char> buffer(
      static_cast<size_t>(std::min<int64_t>(kCopyPiece, std::max<int64_t>(FSize, 1))));
  FPosition = 0;
  try {
    while (FPosition < FSize) {
      const auto piece = static_cast<int32_t>(
          std::min<int64_t>(FSize - FPosition, static_cast<int64_t>(buffer.size())));
      ReadBuffer(buffer.data(), piece);
      put(buffer.data(), piece);
    }
  } catch (...) {
    FPosition = position;
    throw;
  }
  FPosition = position;
}

// Only the header's signature is checked; the file is emptied and filled until get returns 0 or
// less, and the old position is put back.
void TVSFSHugeFile::LoadImage(const std::function<int32_t(void*, int32_t)>& get) {
  NoteChange();
  TVSFSHugeFilePartitionHeader header;
  if (get(&header, sizeof header) != static_cast<int32_t>(sizeof header) || !HeaderValid(header))
    throw platform::Exception(
        "TVSFSHugeFile.LoadFromStream - header corrupted or this is not VSFS file.");
  const int64_t position = FPosition;
  SetSize(0);
  FPosition = 0;
  std::vector<char> buffer(static_cast<size_t>(kCopyPiece));
  for (;;) {
    const int32_t n = get(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    WriteBuffer(buffer.data(), n);
  }
  FPosition = position;
}

void TVSFSHugeFile::SaveToStream(std::ostream& stream) {
  const auto start = stream.tellp();
  SaveImage([&](const void* data, int32_t count) {
    stream.write(static_cast<const char*>(data), count);
    if (!stream) throw platform::EStreamError("TVSFSHugeFile.SaveToStream - Stream write error");
  });
  stream.seekp(start);
}

void TVSFSHugeFile::SaveToStream(platform::TStream& stream) {
  const int64_t start = stream.Position();
  SaveImage([&](const void* data, int32_t count) { stream.WriteBuffer(data, count); });
  stream.SetPosition(start);
}

void TVSFSHugeFile::LoadFromStream(std::istream& stream) {
  const auto start = stream.tellg();
  // The image is read from the stream's start whatever its position; clear resets end-of-stream so
  // the final seek takes effect.
  stream.seekg(0);
  LoadImage([&](void* data, int32_t count) {
    stream.read(static_cast<char*>(data), count);
    return static_cast<int32_t>(stream.gcount());
  });
  stream.clear();
  stream.seekg(start);
}

void TVSFSHugeFile::LoadFromStream(platform::TStream& stream) {
  const int64_t start = stream.Position();
  stream.SetPosition(0);
  LoadImage(
      [&](void* data, int32_t count) { return static_cast<int32_t>(stream.Read(data, count)); });
  stream.SetPosition(start);
}

bool TVSFSHugeFile::CopyFile(const std::string& newName) {
  // A one-part in-memory file becomes a new exclusive disk chain whose part size the file system
  // decides; more parts raise.
  if (FInMemory) {
    if (FParts.size() > 1)
      throw platform::Exception("TVSFSHugeFile.CopyFile - Cannot copy memory VSFS file.");
    const int64_t position = FPosition;
    TVSFSHugeFile copy(newName, false, true, false, -1, FEnv);
    if (!copy.Open(true, false)) return false;
    FPosition = 0;
    try {
      copy.CopyFrom(*this, 0);
    } catch (const platform::EStreamError&) {
      FPosition = position;
      return false;
    }
    copy.Close();
    FPosition = position;
    return true;
  }
  FlushBuffers();
  const std::string oldFolder = FolderOf();
  const std::string newFolder = std::filesystem::path(newName).parent_path().string();
  const std::string oldBase = BaseName(FFileName);
  const std::string newBase = BaseName(newName);
  if (!FEnv->CopyFile(FFileName, newName)) return false;
  std::set<std::string> visited{platform::LowerCase(oldBase)};
  std::string copied = newName;
  // Each pass reads the next name in the copy just made, copies the old part to the renamed name
  // in the new folder and points the copy's header at it; a part without a successor ends the walk
  // with true.
  for (int i = 0;; ++i) {
    TVSFSDiskFile part(copied, false, true, FEnv);
    if (!part.Open(false)) return false;
    const int64_t at = i == 0 ? (FOpened ? FStubSize : CalculateStubSize(part)) : 0;
    TVSFSHugeFilePartitionHeader header;
    std::string oldNext, newNext;
    const TNextPart next =
        NextPartOf(part, at, oldBase, newBase, visited, header, oldNext, newNext);
    if (next != TNextPart::Follow) return next == TNextPart::End;
    const std::string target = JoinFolder(newFolder, newNext);
    if (!FEnv->CopyFile(ResolvePartName(FEnv, oldFolder, oldNext), target)) return false;
    if (!RewriteNextName(part, at, header, newNext)) return false;
    copied = target;
  }
}

// Only the base of newName is used; the file stays in its folder.
bool TVSFSHugeFile::RenameFile(const std::string& newName) {
  NoteChange();
  const std::string folder = FolderOf();
  const std::string oldBase = BaseName(FFileName);
  const std::string newBase = BaseName(newName);
  const std::string newFull = JoinFolder(folder, newBase);
  if (FInMemory) {
    // In memory only names change: part 0 takes the new name, and each header's next name has the
    // old base replaced, renaming the part it leads to.
    if (FParts.empty())
      throw platform::Exception("TVSFSHugeFile.RenameFile - No memory files exist.");
    FFileName = newFull;
    FParts[0]->SetFileName(newFull);
    for (size_t i = 0; i + 1 < FParts.size(); ++i) {
      TVSFSHugeFilePartitionHeader header;
      auto& part = *FParts[i];
      const int64_t position = part.GetPosition();
      const bool ok = ReadPartHeader(part, HeaderOffset(static_cast<int>(i)), header);
      part.SetPosition(position);
      if (!ok) return false;
      const std::string next = ReplaceAllNoCase(NextNameOf(header), oldBase, newBase);
      FParts[i + 1]->SetFileName(JoinFolder(folder, next));
      if (!RewriteNextName(part, HeaderOffset(static_cast<int>(i)), header, next)) return false;
    }
    return true;
  }
  // Our own lock would refuse the reopen of each part below, so an open chain
  // is closed for the rename and opened again under whatever name it has
  // afterwards, at the same position: the caller keeps a working file.
  if (!FOpened) {
    const std::string oldFull = FFileName;
    if (!RenameClosedChain(newFull, folder, oldBase, newBase)) return false;
    // A kill's copy of the last write stays with its file.
    if (FEnv->FileExists(LastWriteCopyName(oldFull)))
      FEnv->RenameFile(LastWriteCopyName(oldFull), LastWriteCopyName(newFull));
    return true;
  }
  const int64_t position = FPosition;
  Close();
  const bool renamed = RenameClosedChain(newFull, folder, oldBase, newBase);
  // The reopen uses FFileName as RenameClosedChain left it, so the caller keeps an open chain even
  // after a partial rename; a failed reopen reports false.
  if (!Open(false, FAcceptBrokenChain)) return false;
  FPosition = position;
  return renamed;
}

bool TVSFSHugeFile::RenameClosedChain(const std::string& newFull, const std::string& folder,
                                      const std::string& oldBase, const std::string& newBase) {
  // Part 0 goes first and FFileName follows at once, so a later failure leaves the object naming
  // the renamed part 0.
  if (!FEnv->RenameFile(FFileName, newFull)) return false;
  FFileName = newFull;
  std::set<std::string> visited{platform::LowerCase(oldBase)};
  std::string current = newFull;
  for (int i = 0;; ++i) {
    TVSFSDiskFile part(current, false, true, FEnv);
    if (!part.Open(false)) return false;
    const int64_t at = i == 0 ? CalculateStubSize(part) : 0;
    TVSFSHugeFilePartitionHeader header;
    std::string oldNext, newNext;
    const TNextPart next =
        NextPartOf(part, at, oldBase, newBase, visited, header, oldNext, newNext);
    if (next != TNextPart::Follow) return next == TNextPart::End;
    // A next name without the old base keeps its file, which is then followed under its stored
    // name.
    if (newNext != oldNext) {
      const std::string oldFull = ResolvePartName(FEnv, folder, oldNext);
      if (!FEnv->RenameFile(oldFull, JoinFolder(folder, newNext))) return false;
      // A header that cannot be rewritten puts the part's old name back before failing.
      if (!RewriteNextName(part, at, header, newNext)) {
        FEnv->RenameFile(JoinFolder(folder, newNext), oldFull);
        return false;
      }
    }
    current =
        newNext != oldNext ? JoinFolder(folder, newNext) : ResolvePartName(FEnv, folder, oldNext);
  }
}

bool TVSFSHugeFile::DeleteFile() {
  FCache.Clear();
  if (FInMemory) {
    FParts.clear();
    FSize = 0;
    return true;
  }
  if (FOpened) Close();
  // A kill's copy of the last write goes with its file.
  if (const std::string copy = LastWriteCopyName(FFileName); FEnv->FileExists(copy))
    FEnv->DeleteFile(copy);
  const std::string folder = FolderOf();
  std::set<std::string> visited{platform::LowerCase(BaseName(FFileName))};
  std::string current = FFileName;
  for (int i = 0;; ++i) {
    TVSFSDiskFile part(current, true, true, FEnv);
    // A part someone else holds is not deleted.
    if (!part.Open(false)) return false;
    const int64_t at = i == 0 ? CalculateStubSize(part) : 0;
    TVSFSHugeFilePartitionHeader header;
    // The header is read before the part is closed and deleted, since the next name lives only
    // there.
    const bool valid = ReadPartHeader(part, at, header);
    part.Close();
    if (!FEnv->DeleteFile(current)) return false;
    // Only a real part header may lead to further files.
    if (!valid) return true;
    const std::string next = NextNameOf(header);
    if (next.empty()) return true;
    // A name that leaves the folder or comes round again ends the walk as done, after the current
    // part is deleted.
    if (!IsConfinedPartName(next) || !visited.insert(platform::LowerCase(next)).second) return true;
    current = ResolvePartName(FEnv, folder, next);
  }
}

}  // namespace dbengine
