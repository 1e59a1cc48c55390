/*
 * Keeps the last write made to a container in a side file so that a write torn by a crash can be
 * finished when the container is next opened. Record puts a header and the written bytes at offset
 * 0 of the copy, and Void spoils the header's magic so that ParseLastWriteRecord turns the copy
 * down. CompleteLastWrite compares the copy with the container page by page. It writes the whole
 * record back only when some piece differs and its page fails its check. SettleLastWriteCopy opens
 * the named copy's container and turns the outcome into a verdict on the copy.
 */
#include "dbengine/storage/container/LastWriteCopy.h"

#include <algorithm>
#include <cstring>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSFSHugeFile.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

constexpr char kMagic[4] = {'Q', 'L', 'W', 'C'};
constexpr uint32_t kFormat = 1;
// A record longer than this is no record of ours (writes go out in runs of a
// few hundred pages at most); it is not read in.
constexpr int64_t kMaxRecordBytes = int64_t{1} << 30;

// The fields are 4+4+8+8+4+4 = 32 bytes with no padding, and the static_assert ties that size to
// kLastWriteHeaderSize. Check and Zero sit at offsets 24..31, outside the bytes that the check
// covers.
struct TRecordHeader {
  char Magic[4];
  uint32_t Format;
  int64_t Position;
  int64_t Length;
  uint32_t Check;
  uint32_t Zero;
};
static_assert(sizeof(TRecordHeader) == kLastWriteHeaderSize);

// Covers only Magic, Format, Position and Length. The payload's CRC goes on from this value, and
// the final value is complemented, both in Record and in ParseLastWriteRecord.
uint32_t StartCheck(const TRecordHeader& header) {
  return CRC32(0xFFFFFFFFu, &header, 24);
}

}  // namespace

// Bytes after Length are ignored, because a shorter record written over a longer one leaves the
// old tail. For example, with a 132-byte image and a Length of 60, only bytes 32..91 are checked
// and kept.
bool ParseLastWriteRecord(const std::vector<uint8_t>& image, TLastWriteRecord& record) {
  if (image.size() < static_cast<size_t>(kLastWriteHeaderSize)) return false;
  TRecordHeader header;
  std::memcpy(&header, image.data(), sizeof header);
  // image.size() is known to be at least the header size here, so the subtraction cannot go below
  // zero.
  if (std::memcmp(header.Magic, kMagic, sizeof kMagic) != 0 || header.Format != kFormat ||
      header.Position < 0 || header.Length <= 0 ||
      header.Length > static_cast<int64_t>(image.size()) - kLastWriteHeaderSize)
    return false;
  const uint8_t* bytes = image.data() + kLastWriteHeaderSize;
  const uint32_t check =
      ~CRC32(StartCheck(header), bytes, static_cast<int32_t>(header.Length));
  if (check != header.Check) return false;
  record.Position = header.Position;
  record.Bytes.assign(bytes, bytes + header.Length);
  return true;
}

TLastWriteCopy::TLastWriteCopy(TVSFSEnv* env, std::string container)
    : FEnv(env), FName(LastWriteCopyName(container)) {}

TLastWriteCopy::~TLastWriteCopy() = default;

// The header and every slice go out in one vectored write. The copy file is opened on the first
// write and stays open for later ones.
bool TLastWriteCopy::Record(int64_t position, const iovec* slices, int count) {
  TRecordHeader header{};
  std::memcpy(header.Magic, kMagic, sizeof kMagic);
  header.Format = kFormat;
  header.Position = position;
  int64_t length = 0;
  for (int i = 0; i < count; ++i) length += static_cast<int64_t>(slices[i].iov_len);
  // A write of no bytes records nothing, and any record already in the copy stays as it is.
  if (length <= 0) return true;
  header.Length = length;
  uint32_t check = StartCheck(header);
  for (int i = 0; i < count; ++i)
    check = CRC32(check, slices[i].iov_base, static_cast<int32_t>(slices[i].iov_len));
  header.Check = ~check;
  if (!FFile) {
    FFile = FEnv->Open(FName, true, false, false);
    if (!FFile) return false;
  }
  FSlices.clear();
  FSlices.push_back({&header, sizeof header});
  FSlices.insert(FSlices.end(), slices, slices + count);
  if (FFile->WriteAtV(FSlices.data(), static_cast<int>(FSlices.size()), 0) !=
      kLastWriteHeaderSize + length) {
    // Whatever stands there now must not pass for this write.
    Void();
    return false;
  }
  // Marks the end of the container range this record covers: position 8192 with length 4096 gives
  // 12288, which FileCut compares against.
  FRecordEnd = position + length;
  return true;
}

// Returns true when no copy file was ever opened. The file stays open for the next Record.
bool TLastWriteCopy::Void() {
  FRecordEnd = -1;
  if (!FFile) return true;
  const uint8_t zero[4] = {};
  return FFile->WriteAt(zero, sizeof zero, 0) == static_cast<int64_t>(sizeof zero);
}

// Once the container is cut below the record's end, restoring the record would write past the new
// end, so the record is voided.
void TLastWriteCopy::FileCut(int64_t size) {
  if (FRecordEnd > size) Void();
}

// True when the copy no longer exists afterwards.
bool TLastWriteCopy::Discard() {
  FFile.reset();
  FRecordEnd = -1;
  return !FEnv->FileExists(FName) || FEnv->DeleteFile(FName);
}

namespace {

// True when the container's bytes `now` at [position, position + size) are
// a page torn while `wanted` was written there: they differ from the bytes
// wanted and the page they lie in fails its check. Writes of the container
// begin at a page's start (the header, then as much of the data as its check
// covers); anything else is judged by the whole page.
bool TornPiece(TVSFSHugeFile& file, int32_t pageSize, int64_t position, const uint8_t* now,
               const uint8_t* wanted, int64_t size) {
  if (std::memcmp(now, wanted, static_cast<size_t>(size)) == 0) return false;
  // Page 0 is judged only by the container header's own check, whatever part of it the piece
  // covers. A failed read counts as torn.
  const int64_t page = position / pageSize;
  if (page == 0) {
    // The container header: its own check over offsets 12..255.
    TSFHeader header;
    file.SetPosition(0);
    if (file.Read(&header, SFHeaderSize) != SFHeaderSize) return true;
    return CountCRC(reinterpret_cast<const uint8_t*>(&header) + 12, SFHeaderSize - 12, 0) !=
           header.CheckValue;
  }
  std::vector<uint8_t> image;
  const uint8_t* stored = now;
  int64_t dataSize = size - PageHeaderSize;
  // A piece that starts on a page boundary and holds the whole page header is checked from its own
  // bytes. Otherwise the whole page is read from the file, so a piece at 8200 with P = 4096 reads
  // page 2 whole.
  if (position % pageSize != 0 || size < PageHeaderSize) {
    image.resize(static_cast<size_t>(pageSize));
    file.SetPosition(page * pageSize);
    if (file.Read(image.data(), pageSize) != pageSize) return true;
    stored = image.data();
    dataSize = pageSize - PageHeaderSize;
  }
  TFFPage header;
  std::memcpy(static_cast<void*>(&header), stored, PageHeaderSize);
  const uint8_t* data = stored + PageHeaderSize;
  // A page a file gained and nobody wrote yet.
  if (std::all_of(stored, data + dataSize, [](uint8_t b) { return b == 0; })) return false;
  // A check kind above 1 cannot be verified, so the page counts as torn.
  if (header.CheckKind > 1) return true;
  return !CheckCRC(data, static_cast<int32_t>(dataSize), header.CheckKind, header.CheckValue);
}

// An empty file, one above `cap` or a short read gives an empty image, which the parser then
// rejects.
std::vector<uint8_t> ReadWhole(IVSFSRawFile& file, int64_t cap) {
  const int64_t size = file.GetSize();
  if (size <= 0 || size > cap) return {};
  std::vector<uint8_t> image(static_cast<size_t>(size));
  if (file.ReadAt(image.data(), size, 0) != size) return {};
  return image;
}

}  // namespace

TLastWriteOutcome CompleteLastWrite(TVSFSHugeFile& file) {
  TVSFSEnv* env = file.Env();
  const std::string name = LastWriteCopyName(file.FileName());
  if (!env->FileExists(name)) return TLastWriteOutcome::None;
  TLastWriteRecord record;
  {
    std::unique_ptr<IVSFSRawFile> copy = env->Open(name, false, true, false);
    if (!copy || !ParseLastWriteRecord(ReadWhole(*copy, kMaxRecordBytes + kLastWriteHeaderSize),
                                       record))
      return TLastWriteOutcome::None;
  }
  const auto length = static_cast<int64_t>(record.Bytes.size());
  // A record that reaches past the container's end, for example after a cut, is not applied.
  if (record.Position + length > file.GetSize()) return TLastWriteOutcome::None;
  // The page size, from the container header the file begins with.
  TSFHeader header;
  file.SetPosition(0);
  if (file.GetSize() < SFHeaderSize || file.Read(&header, SFHeaderSize) != SFHeaderSize ||
      std::memcmp(header.Signature, ContainerSignature, sizeof header.Signature) != 0 ||
      header.PageSize < MinPageSize || header.PageSize > (1 << 24))
    return TLastWriteOutcome::None;
  const int32_t P = header.PageSize;
  std::vector<uint8_t> now(record.Bytes.size());
  file.SetPosition(record.Position);
  if (file.Read(now.data(), static_cast<int32_t>(length)) != length)
    return TLastWriteOutcome::None;
  bool torn = false;
  // Splits the record at page boundaries. With P = 4096, a record at 4000 of 5000 bytes gives
  // pieces [4000,4096), [4096,8192) and [8192,9000). The first torn piece stops the walk.
  for (int64_t at = record.Position; at < record.Position + length && !torn;) {
    const int64_t end = std::min(record.Position + length, (at / P + 1) * P);
    const int64_t i = at - record.Position;
    torn = TornPiece(file, P, at, now.data() + i, record.Bytes.data() + i, end - at);
    at = end;
  }
  if (!torn) return TLastWriteOutcome::None;
  // Rewrites the whole record, not only the torn piece, and flushes it. A short write or an
  // exception gives Failed.
  try {
    file.SetPosition(record.Position);
    if (file.Write(record.Bytes.data(), static_cast<int32_t>(length)) != length)
      return TLastWriteOutcome::Failed;
    file.FlushBuffers();
  } catch (const platform::Exception&) {
    return TLastWriteOutcome::Failed;
  }
  return TLastWriteOutcome::Completed;
}

// A name that is not a copy name gives Failed. A copy whose container is gone is deleted and
// reported as Orphan.
TLastWriteSettled SettleLastWriteCopy(const std::string& copyName, TVSFSEnv* env) {
  if (!env) env = TVSFSEnv::Default();
  if (!IsLastWriteCopyName(copyName)) return TLastWriteSettled::Failed;
  const std::string container = ContainerOfLastWriteCopy(copyName);
  if (!env->FileExists(container))
    return env->DeleteFile(copyName) ? TLastWriteSettled::Orphan : TLastWriteSettled::Failed;
  // A writer elsewhere holds the copy in use.
  if (auto probe = env->Open(container, false, false, false); !probe) return TLastWriteSettled::Busy;
  TVSFSHugeFile file(container, false, false, false, -1, env);
  try {
    if (!file.Open(false, true)) return TLastWriteSettled::Failed;
  } catch (const platform::Exception&) {
    return TLastWriteSettled::Failed;
  }
  const TLastWriteOutcome outcome = file.LastWriteOutcome();
  file.Close();
  // A copy still present after the open and close counts as unsettled.
  if (outcome == TLastWriteOutcome::Failed || env->FileExists(copyName))
    return TLastWriteSettled::Failed;
  return outcome == TLastWriteOutcome::Completed ? TLastWriteSettled::Completed
                                                 : TLastWriteSettled::Nothing;
}

}  // namespace dbengine
