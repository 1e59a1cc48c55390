#include "dbengine/table/BLOBStorage.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>
#include <utility>

#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/cipher/StringFormat.h"
#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBHeaderLogCheck.h"
#include "dbengine/table/BLOBImageParser.h"
#include "dbengine/table/BufferLog.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

// Field type codes of the BLOB fields.
constexpr uint8_t kFtBlob = 15;
constexpr uint8_t kFtGraphic = 17;
constexpr uint8_t kFtFmtMemo = 18;

bool IsBLOBType(uint8_t type) {
  return type >= kFtBlob && type <= kFtFmtMemo;
}

// Versions of the table format that decide how the .bif is read.
constexpr double kFirstCompressedVersion = 1.249;
constexpr double kFirstSupportedVersion = 2.199;

constexpr int64_t kMaxDeflateRatio = 1032;
constexpr int32_t kGraphicPrefixSize = 8;
// The header log may always grow to this size before a whole save is due.
constexpr int64_t kMinHeaderLogLimit = int64_t{1} << 20;
// A value that no free run holds takes new blocks at the end while the free
// and released blocks are at most 1 / kFreeShareDivisor of the file.
constexpr int64_t kFreeShareDivisor = 8;

const char kWrite[] = "Error in TVizuDataManager.vzWriteBLOBValue - ";
const char kRead[] = "Error in TVizuDataManager.vzReadBLOBValue - ";
const char kLoad[] = "Error in TVizuDataManager.LoadBLOBHeadersFromDisk - ";

[[noreturn]] void Raise(const std::string& message) {
  throw platform::Exception(message);
}

[[noreturn]] void RaiseCrcError() {
  Raise(std::string(kRead) + "crc error");
}

void PutInt32(uint8_t*& p, int32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = uint8_t(uint32_t(v) >> (8 * i));
}

void PutDouble(uint8_t*& p, double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) *p++ = uint8_t(bits >> (8 * i));
}

void PutFileHeader(uint8_t*& p, const TvzBLOBFileHeader& h) {
  PutInt32(p, h.BlockSize);
  PutInt32(p, h.FreePartCount);
  PutInt32(p, h.BLOBFieldCount);
  PutInt32(p, h.RecordCount);
  PutDouble(p, kBLOBFormatVersion);
}

void PutRuns(uint8_t*& p, const TvzBLOBPart* runs, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    PutInt32(p, runs[i].FirstBlock);
    PutInt32(p, runs[i].BlockCount);
  }
}

// The check text of a value: CRC-32 in Base 64, at most 12 characters. The
// digest THash_CRC32 gives (the complemented CRC, least significant byte
// first), without making a hash object for every value read.
std::string CheckText(const uint8_t* data, int32_t size) {
  const uint32_t crc = ~CRC32(0xFFFFFFFFu, data, size);
  const char digest[4] = {char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
  return StrToFormat(digest, 4, fmtMIME64).substr(0, kBLOBCrcTextLength);
}

struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

// The next value stamp of the process; 0 is never handed out.
std::atomic<uint64_t> gNextStamp{1};

uint64_t TakeStamps(size_t count) { return gNextStamp.fetch_add(count, std::memory_order_relaxed); }

bool ByBlock(const TvzBLOBPart& a, const TvzBLOBPart& b) {
  return a.FirstBlock != b.FirstBlock ? a.FirstBlock < b.FirstBlock : a.BlockCount < b.BlockCount;
}

// Runs in block order joined where they overlap or touch, empty ones
// dropped: the normal form of a free list. Released runs arrive in the order
// values were replaced; kept apart, the list only grows and a value soon
// spans many small runs scattered over the .bdf.
void JoinSorted(std::vector<TvzBLOBPart>& runs) {
  size_t out = 0;
  int64_t end = 0;  // the end of runs[out - 1]
  for (const TvzBLOBPart& run : runs) {
    if (run.BlockCount <= 0) continue;
    const int64_t runEnd = int64_t(run.FirstBlock) + run.BlockCount;
    if (out > 0 && run.FirstBlock <= end) {
      end = std::max(end, runEnd);
      runs[out - 1].BlockCount = int32_t(std::min<int64_t>(end - runs[out - 1].FirstBlock, INT32_MAX));
      continue;
    }
    runs[out++] = run;
    end = runEnd;
  }
  runs.resize(out);
}

void SetRuns(TvzBLOBPartsArray& list, const std::vector<TvzBLOBPart>& runs) {
  list.SetSize(int32_t(runs.size()));
  for (size_t i = 0; i < runs.size(); ++i) list[int32_t(i)] = runs[i];
}

// Any list of runs in its normal form (a list as a file holds it).
void NormaliseFree(TvzBLOBPartsArray& list) {
  std::vector<TvzBLOBPart> runs(list.Data(), list.Data() + list.Count());
  std::sort(runs.begin(), runs.end(), ByBlock);
  JoinSorted(runs);
  SetRuns(list, runs);
}

// Every block among the first blocksInFile that no header's runs hold, as a
// normal free list: what a header log leaves free. Blocks outside the file
// are no one's to hand out.
void FreeBesideRuns(const TvzBLOBHeadersArray& headers, int64_t blocksInFile,
                    TvzBLOBPartsArray& free) {
  std::vector<TvzBLOBPart> used;
  for (int32_t i = 0; i < headers.Count(); ++i)
    for (const TvzBLOBPart& run : headers.Runs(i))
      if (run.BlockCount > 0) used.push_back(run);
  std::sort(used.begin(), used.end(), ByBlock);
  std::vector<TvzBLOBPart> gaps;
  int64_t next = 0;  // the first block not yet known to be held
  const auto gapUpTo = [&](int64_t end) {
    end = std::min(end, blocksInFile);
    while (next < end) {
      const int64_t count = std::min<int64_t>(end - next, INT32_MAX);
      gaps.push_back({int32_t(next), int32_t(count)});
      next += count;
    }
  };
  for (const TvzBLOBPart& run : used) {
    gapUpTo(run.FirstBlock);
    next = std::max(next, int64_t(run.FirstBlock) + run.BlockCount);
  }
  gapUpTo(blocksInFile);
  SetRuns(free, gaps);
}

// list (in normal form) := the normal form of list and the n runs of more;
// only the few runs added are sorted, so a flush costs one pass over the list.
void MergeFree(TvzBLOBPartsArray& list, const TvzBLOBPart* more, int32_t n) {
  std::vector<TvzBLOBPart> runs;
  runs.reserve(size_t(list.Count()) + size_t(std::max(n, 0)));
  runs.assign(list.Data(), list.Data() + list.Count());
  const auto middle = ptrdiff_t(runs.size());
  if (n > 0) runs.insert(runs.end(), more, more + n);
  std::sort(runs.begin() + middle, runs.end(), ByBlock);
  std::inplace_merge(runs.begin(), runs.begin() + middle, runs.end(), ByBlock);
  JoinSorted(runs);
  SetRuns(list, runs);
}

}  // namespace

bool vzHasGraphicPrefix(const void* data, int64_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return size >= 10 && p[0] == 1 && p[1] == 0 && p[2] == 0 && p[3] == 1 && p[8] == 'B' &&
         p[9] == 'M';
}

// A whole BLOB state, as a load builds it and a save compacts it.
struct TvzBLOBStorage::TState : TvzBLOBImageState {};

TvzBLOBStorage::TvzBLOBStorage() : FMap(0, kvzRecordArrayStep, kvzRecordArrayMaxStep) {
  InitEmpty(0);
}

TvzBLOBStorage::~TvzBLOBStorage() = default;

void TvzBLOBStorage::SetFiles(TAbstractFile* headerFile, TAbstractFile* dataFile) {
  FHeaderFile.SetFile(headerFile);
  FDataFile = dataFile;
}

void TvzBLOBStorage::SetShadow(TAbstractPlainFileSystem* store,
                               const platform::AnsiString& shadowName) {
  FHeaderFile.SetShadow(store, shadowName);
}

void TvzBLOBStorage::SetFieldTypes(std::vector<uint8_t> fieldTypes) {
  FFieldTypes = std::move(fieldTypes);
  FExpectedBLOBFields = int32_t(std::count_if(FFieldTypes.begin(), FFieldTypes.end(), IsBLOBType));
  // Records already present fix the count; an empty table takes the fields'.
  if (FFileHeader.RecordCount == 0) FFileHeader.BLOBFieldCount = FExpectedBLOBFields;
}

void TvzBLOBStorage::SetEncryption(bool encrypted, const platform::AnsiString& password) {
  if (password != FPassword) FCipher.reset();
  FEncrypted = encrypted;
  FPassword = password;
}

TCipher_Rijndael& TvzBLOBStorage::Cipher() {
  // One key schedule per password; Done restarts the chain for each value,
  // which codes it exactly as a fresh cipher would.
  if (!FCipher) FCipher = std::make_unique<TCipher_Rijndael>(FPassword);
  FCipher->Done();
  return *FCipher;
}

void TvzBLOBStorage::CodeValue(uint8_t* data, int32_t size, bool encode, const char* who) {
  if (FPassword.empty()) Raise(std::string(who) + "no password specified.");
  try {
    if (encode)
      Cipher().EncodeBuffer(data, data, size);
    else
      Cipher().DecodeBuffer(data, data, size);
  } catch (const std::exception&) {
    // Both directions report it so.
    Raise(std::string(who) + "decoding error.");
  }
}

// ---- header file -----------------------------------------------------------

void TvzBLOBStorage::ForgetBlocks() {
  FStamps.clear();
  FHeaders.SetSize(0);
  FMap.SetSize(0);
  FMapInRecordOrder = true;
  FFree.SetSize(0);
  FReleased.SetSize(0);
  FShared.Clear();
  FNextFreeBlock = 0;
}

void TvzBLOBStorage::InitEmpty(int32_t blockSize) {
  FFileHeader = TvzBLOBFileHeader{};
  FFileHeader.BlockSize = blockSize > 0 ? blockSize : 512;
  FFileHeader.BLOBFieldCount = FExpectedBLOBFields;
  ForgetBlocks();
  ForgetChanges();
}

// ---- change tracking ---------------------------------------------------------

void TvzBLOBStorage::SetHeaderLogging(bool on) {
  FLogging = on;
  if (!on) ForgetChanges();
}

void TvzBLOBStorage::MarkChanged(int32_t r) {
  FChangesPending = true;
  if (!FLogging || r < 0) return;
  if (size_t(r) >= FChangedFlags.size())
    FChangedFlags.resize(std::max(size_t(r) + 1, FChangedFlags.size() * 2), 0);
  if (!FChangedFlags[size_t(r)]) {
    FChangedFlags[size_t(r)] = 1;
    FChanged.push_back(r);
  }
}

void TvzBLOBStorage::ForgetChanges() {
  for (const int32_t r : FChanged) FChangedFlags[size_t(r)] = 0;
  FChanged.clear();
  FChangesPending = false;
}

void TvzBLOBStorage::HeaderSaveCommitted() {
  ForgetChanges();
  CommitReleased();
}

void TvzBLOBStorage::CommitReleased() {
  if (!FReleased.Empty()) MergeFree(FFree, FReleased.Data(), FReleased.Count());
  FReleased.SetSize(0);
  FFileHeader.FreePartCount = FFree.Count();
}

TvzBLOBPartsArray TvzBLOBStorage::StoredFree() const {
  TvzBLOBPartsArray free = FFree;
  if (!FReleased.Empty()) MergeFree(free, FReleased.Data(), FReleased.Count());
  return free;
}

bool TvzBLOBStorage::WholeSaveDue() const {
  if (!FLogging || FFileHeader.RecordCount <= 0) return true;
  const int64_t fields = FFileHeader.BLOBFieldCount;
  const int64_t perRecord = 4 + fields * (kBLOBHeaderSize + kBLOBPartSize);
  const int64_t pending = 32 + int64_t(FChanged.size()) * perRecord;
  const int64_t image = kBLOBFileHeaderSize + int64_t(FFileHeader.RecordCount) * fields *
                                                  (kBLOBHeaderSize + kBLOBPartSize);
  const int64_t logged = FHeaderLog ? FHeaderLog->GetSize() : 0;
  return logged + pending > std::max(kMinHeaderLogLimit, image);
}

void TvzBLOBStorage::SaveBLOBHeaderChanges() {
  if (FReadOnly || !HasBLOBFields() || !FChangesPending) return;
  if (!FHeaderLog) Raise("Error in TVizuDataManager.SaveBLOBHeaderChanges - no header log.");
  // The blocks the new headers name reach the medium before the headers.
  if (FDataFile) FDataFile->FlushBuffers();
  // No free list: a load takes every block no header names as free. The
  // released blocks are handed out once the save is committed
  // (HeaderSaveCommitted).
  const int32_t fields = FFileHeader.BLOBFieldCount;
  const int32_t records = FFileHeader.RecordCount;
  const auto changed = int32_t(std::count_if(FChanged.begin(), FChanged.end(),
                                             [&](int32_t r) { return r < records; }));
  // Linked to the log as it ends now, which the reach proves no longer
  // once the segment is appended.
  const int64_t logged = FHeaderLog->GetSize();
  uint8_t logEnd[4] = {};
  if (logged >= int64_t(sizeof logEnd)) {
    FHeaderLog->SetPosition(int32_t(logged - int64_t(sizeof logEnd)));
    FHeaderLog->ReadBuffer(logEnd, int32_t(sizeof logEnd));
  }
  TvzBLOBHeaderLogSegment segment = TvzBLOBHeaderLogSegment::Following(
      BLOBHeaderLogLastCheck(logEnd, logged >= 4 ? sizeof logEnd : 0), fields, records, changed);
  for (const int32_t r : FChanged) {
    if (r >= records) continue;
    segment.AddRecord(r);
    for (int32_t k = 0; k < fields; ++k) {
      const int32_t i = FMap[r] + k;
      segment.AddHeader(FHeaders[i], FHeaders[i].StoredSize > 0
                                         ? std::span<const TvzBLOBPart>(FHeaders.Runs(i))
                                         : std::span<const TvzBLOBPart>());
    }
  }
  const std::vector<uint8_t> bytes = segment.Finish();
  FHeaderLog->Seek(0, soFromEnd);
  FHeaderLog->WriteBuffer(bytes.data(), int32_t(bytes.size()));
  // How far the log must reach, where the open reads first: a log lost or
  // cut later is refused rather than read as fewer changes.
  FHeaderFile.WriteLogReach(FHeaderLog->GetSize(),
                            BLOBHeaderLogLastCheck(bytes.data(), bytes.size()),
                            FFormatVersion >= kFirstCompressedVersion);
}

std::string TvzBLOBStorage::HeaderLogName() const {
  return HeaderLogNameOf(FTableName);
}

std::string TvzBLOBStorage::HeaderLogNameOf(const platform::AnsiString& tableName) {
  return "the BLOB header log of table \"" + tableName + "\" (" + tableName +
         kBLOBHeaderLogExtension + ")";
}

std::string TvzBLOBStorage::HeaderLogRefusal(TAbstractFile& headerFile, TAbstractFile* log) {
  TvzBLOBHeaderFile bif;
  bif.SetFile(&headerFile);
  const TvzBLOBLogReach reach = bif.LastLogReach();
  std::vector<uint8_t> bytes(static_cast<size_t>(log ? log->GetSize() : 0));
  if (!bytes.empty()) {
    log->SetPosition(0);
    log->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  }
  return CheckBLOBHeaderLog(bytes, log != nullptr, reach).Refusal;
}

std::string TvzBLOBStorage::HeaderFileName() const {
  return "the BLOB header file of table \"" + FTableName + "\" (" + FTableName + ".bif)";
}

std::string TvzBLOBStorage::ApplyLogEntries(TState& state,
                                            const std::vector<TvzBLOBHeaderLogEntry>& entries,
                                            size_t count, int64_t dataFileSize,
                                            size_t& applied) const {
  TvzBLOBFileHeader& fh = state.FileHeader;
  for (applied = 0; applied < count; ++applied) {
    const TvzBLOBHeaderLogEntry& e = entries[applied];
    const int32_t fields = fh.BLOBFieldCount;
    if (e.Fields != fields)
      return "holds " + std::to_string(e.Fields) + " BLOB fields per record, the table " +
             std::to_string(fields);
    const int32_t before = fh.RecordCount;
    // A record a segment adds is one it lists (a new record's headers are
    // changed headers): a count beyond that is not the segment's to claim,
    // and sizing the headers from it would allocate what no file holds.
    if (int64_t(e.RecordCount) > int64_t(before) + int64_t(e.Records.size()) ||
        int64_t(e.RecordCount) * fields > INT32_MAX)
      return "is damaged: a segment counts " + std::to_string(e.RecordCount) + " records where " +
             std::to_string(before) + " and the " + std::to_string(e.Records.size()) +
             " it lists can be";
    state.Headers.SetSize(e.RecordCount * fields);
    state.Map.SetSize(e.RecordCount);
    for (int32_t r = before; r < e.RecordCount; ++r) state.Map[r] = r * fields;
    size_t run = 0;
    for (size_t i = 0; i < e.Records.size(); ++i)
      for (int32_t k = 0; k < fields; ++k) {
        const int32_t index = e.Records[i] * fields + k;
        const TvzBLOBHeader& header = e.Headers[i * size_t(fields) + size_t(k)];
        state.Headers[index] = header;
        state.Headers.Runs(index).assign(e.Runs.begin() + ptrdiff_t(run),
                                         e.Runs.begin() + ptrdiff_t(run + size_t(header.PartCount)));
        run += size_t(header.PartCount);
      }
    fh.RecordCount = e.RecordCount;
  }
  if (count == 0) return {};
  // Free is every block no value holds: the segments do not carry the free
  // list (older ones that do name only such blocks).
  if (fh.BlockSize > 0) FreeBesideRuns(state.Headers, dataFileSize / fh.BlockSize, state.Free);
  fh.FreePartCount = state.Free.Count();
  // The result is checked as an image read from the .bif would be.
  const std::vector<uint8_t> image = WriteImage(fh, state.Headers, state.Free);
  TState checked;
  std::string problem;
  if (!vzParseBLOBImage(image, FExpectedBLOBFields, dataFileSize, checked, problem))
    return problem.empty() ? std::string("is damaged") : "is damaged: " + problem;
  state = std::move(checked);
  return {};
}

std::string TvzBLOBStorage::ApplyHeaderLog(TState& state, int64_t dataFileSize,
                                           const TvzBLOBLogReach& recorded) const {
  const int64_t reach = recorded.Size;
  const int64_t logSize = FHeaderLog ? FHeaderLog->GetSize() : 0;
  std::vector<uint8_t> bytes(static_cast<size_t>(logSize));
  if (logSize > 0) {
    FHeaderLog->SetPosition(0);
    FHeaderLog->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  }
  TvzBLOBHeaderLogVerdict verdict = CheckBLOBHeaderLog(bytes, FHeaderLog != nullptr, recorded);
  std::vector<uint8_t>().swap(bytes);
  const std::vector<TvzBLOBHeaderLogEntry>& entries = verdict.Entries;
  std::string& refusal = verdict.Refusal;
  const bool foreign = verdict.Foreign;
  const auto refuse = [&](const std::string& why) {
    Raise(std::string(kLoad) + HeaderLogName() + " " + why + ".");
  };
  if (!FSalvageHeaderLog) {
    if (!refusal.empty()) refuse(refusal);
    size_t applied = 0;
    const std::string problem =
        ApplyLogEntries(state, entries, entries.size(), dataFileSize, applied);
    if (!problem.empty()) refuse(problem);
    return {};
  }

  // A repair's load takes the whole segments up to the first one refused,
  // and none past the reach: bytes beyond it are no flush's.
  size_t count = foreign ? 0 : entries.size();
  if (reach >= 0)
    while (count > 0 && int64_t(entries[count - 1].End) > reach) --count;
  const TState fromFile = state;
  for (;;) {
    size_t applied = 0;
    const std::string problem = ApplyLogEntries(state, entries, count, dataFileSize, applied);
    if (problem.empty()) break;
    // A log that reads whole is refused for what applying it all met.
    if (refusal.empty()) refusal = problem;
    // The result of count segments does not hold: the salvage ends before
    // the segment that broke it, or before the last one.
    count = applied < count ? applied : count - 1;
    state = fromFile;
  }
  // Read whole and applied whole: nothing was salvaged.
  if (refusal.empty()) return {};
  const size_t kept = count > 0 ? entries[count - 1].End : 0;
  const int64_t expected = reach >= 0 ? reach : logSize;
  std::string salvage = HeaderLogName() + " " + refusal +
                        ". The BLOB headers are taken from the BLOB header file";
  if (count == 0)
    salvage += " alone";
  else
    salvage += " and the log's first " + std::to_string(count) +
               (count == 1 ? " segment (" : " segments (") + std::to_string(kept) + " bytes)";
  if (int64_t(kept) < expected)
    salvage +=
        "; the header changes of the table's later flushes are lost: a value they wrote is lost, "
        "and a value of a record they changed reads as it was before them";
  else
    salvage += ", all the table's last flush left; the bytes past them are left aside";
  return salvage + ".";
}

void TvzBLOBStorage::Adopt(TState&& state) {
  FFileHeader = state.FileHeader;
  std::swap(FHeaders, state.Headers);
  std::swap(FMap, state.Map);
  std::swap(FFree, state.Free);
  // A file may hold its free runs in any order and apart where they touch
  // (as every save wrote them before the list was kept merged); any list is
  // a valid stored form, so memory holds the normal one.
  NormaliseFree(FFree);
  FFileHeader.FreePartCount = FFree.Count();
  std::swap(FShared, state.Shared);
  FMapInRecordOrder = true;
  for (int32_t r = 0; r < FMap.Count() && FMapInRecordOrder; ++r)
    FMapInRecordOrder = FMap[r] == r * FFileHeader.BLOBFieldCount;
}

void TvzBLOBStorage::LoadBLOBHeadersFromDisk() {
  if (!HasBLOBFields()) return;
  if (FFormatVersion >= kFirstCompressedVersion && FFormatVersion < kFirstSupportedVersion)
    Raise(
        "Unsupported table format. Please have the table converted to the new format before "
        "opening it.");
  const int64_t dataFileSize = FDataFile ? FDataFile->GetSize() : 0;
  // Old tables keep the image uncompressed; a save writes the current form.
  const bool raw = FFormatVersion < kFirstCompressedVersion;
  std::string problem;
  // The image is parsed while it is decoded (never held whole); a parse
  // counts only when the bytes decode whole, and so does its problem.
  const auto usable = [&](const auto& decode, TState& state) {
    for (const bool asRaw : {true, false}) {
      if (asRaw && !raw) continue;
      state = TState{};
      TvzBLOBImageParser parser(FExpectedBLOBFields, dataFileSize, state);
      if (!decode(asRaw, parser)) continue;
      if (parser.Finish()) return true;
      if (!parser.Problem().empty()) problem = parser.Problem();
    }
    return false;
  };
  const auto fromFile = [&](bool asRaw, TvzBLOBImageSink& sink) {
    return FHeaderFile.DecodeFile(asRaw, sink);
  };

  FHeaderLogSalvage.clear();
  TState state;
  if (usable(fromFile, state)) {
    const std::string reachProblem = FHeaderFile.ReachProblem();
    if (reachProblem.empty()) {
      FHeaderLogSalvage = ApplyHeaderLog(state, dataFileSize, FHeaderFile.LogReach());
    } else {
      // How much of the log the last flush left is not known: an open
      // would take the log as it is, however much of it is lost.
      const std::string damage = HeaderFileName() + " is damaged: " + reachProblem;
      if (!FSalvageHeaderLog) Raise(std::string(kLoad) + damage + ".");
      // A repair takes the log's whole segments, says that later flushes'
      // header changes may be lost, and keeps the original.
      FHeaderLogSalvage = ApplyHeaderLog(state, dataFileSize, TvzBLOBLogReach{});
      FHeaderLogSalvage = damage +
                          ". The header log is taken as far as its whole segments go; header "
                          "changes of the table's last flushes may be lost." +
                          (FHeaderLogSalvage.empty() ? "" : " " + FHeaderLogSalvage);
    }
    Adopt(std::move(state));
    // A shadow beside a whole .bif is what a save left before it reached
    // the .bif; the .bif holds the image of the last whole save. A table
    // whose log was salvaged keeps its files as they were found.
    if (!FReadOnly && FHeaderLogSalvage.empty()) FHeaderFile.DeleteShadow();
  } else {
    std::vector<uint8_t> shadow;
    try {
      shadow = FHeaderFile.ReadShadow();
    } catch (const platform::Exception&) {
      shadow.clear();
    }
    const std::string fileProblem = problem;
    TState fromShadow;
    const auto fromShadowBytes = [&](bool asRaw, TvzBLOBImageSink& sink) {
      return DecodeBLOBHeaderFile(shadow, asRaw, sink);
    };
    if (shadow.empty() || !usable(fromShadowBytes, fromShadow))
      Raise(std::string(kLoad) + HeaderFileName() + " is damaged" +
            (fileProblem.empty() ? "." : ": " + fileProblem + "."));
    // A shadow is the image of a whole save, which records no reach.
    FHeaderLogSalvage = ApplyHeaderLog(fromShadow, dataFileSize, TvzBLOBLogReach{});
    Adopt(std::move(fromShadow));
    // The save that wrote the shadow stopped inside the .bif: finish it.
    if (!FReadOnly && FHeaderLogSalvage.empty()) FHeaderFile.Write(shadow);
  }
  // The values may differ from those held before in every slot, even where
  // the table's shape is the same. No stamp is held until one is asked for
  // (ValueStamp then gives every slot a new one): a table opened only to
  // change its records never touches memory for a stamp per value.
  FStamps.clear();
  FReleased.SetSize(0);
  ForgetChanges();
  FNextFreeBlock = int32_t(dataFileSize / FFileHeader.BlockSize);
}

std::vector<uint8_t> TvzBLOBStorage::BuildImage(TState& compacted, const TvzBLOBPartsArray& free) {
  const int32_t fields = FFileHeader.BLOBFieldCount;
  const int32_t records = FFileHeader.RecordCount;
  const int64_t headerCount = int64_t(records) * fields;
  compacted.FileHeader = FFileHeader;
  compacted.FileHeader.Version = kBLOBFormatVersion;
  compacted.Headers.SetSize(int32_t(headerCount));
  compacted.Map.SetSize(records);
  // Memory keeps the released runs apart until the save is committed.
  compacted.Free = FFree;
  compacted.Shared = FShared;
  compacted.FileHeader.FreePartCount = free.Count();

  // Headers in record order through the map; orphans of deleted records are
  // left behind.
  int64_t position = kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize;
  for (int32_t r = 0; r < records; ++r) {
    compacted.Map[r] = r * fields;
    for (int32_t k = 0; k < fields; ++k) {
      const int32_t from = FMap[r] + k;
      const int32_t to = r * fields + k;
      TvzBLOBHeader& header = compacted.Headers[to];
      header = FHeaders[from];
      if (header.StoredSize > 0) compacted.Headers.Runs(to) = FHeaders.Runs(from);
      header.PartCount = int32_t(compacted.Headers.Runs(to).size());
      if (header.StoredSize <= 0) header.PlainSize = 0;
      header.PartsOffset = uint32_t(position);
      position += int64_t(header.PartCount) * kBLOBPartSize;
    }
  }
  return WriteImage(compacted.FileHeader, compacted.Headers, free);
}

std::vector<uint8_t> TvzBLOBStorage::WriteImage(const TvzBLOBFileHeader& fileHeader,
                                                const TvzBLOBHeadersArray& headers,
                                                const TvzBLOBPartsArray& free) {
  const int64_t headerCount = int64_t(fileHeader.RecordCount) * fileHeader.BLOBFieldCount;
  // A header without a stored value names no runs (and no plain size).
  auto runsOf = [&](int32_t i) {
    return headers[i].StoredSize > 0 ? headers.Runs(i).size() : size_t{0};
  };
  int64_t imageSize = kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize;
  for (int32_t i = 0; i < int32_t(headerCount); ++i)
    imageSize += int64_t(runsOf(i)) * kBLOBPartSize;
  imageSize += int64_t(free.Count()) * kBLOBPartSize;
  if (imageSize > INT32_MAX)
    Raise("Error in TVizuDataManager.SaveBLOBHeadersToDisk - the BLOB headers exceed 2 GB.");

  std::vector<uint8_t> image(static_cast<size_t>(imageSize));
  uint8_t* p = image.data();
  PutFileHeader(p, fileHeader);
  int64_t position = kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize;
  for (int32_t i = 0; i < int32_t(headerCount); ++i) {
    const TvzBLOBHeader& header = headers[i];
    const auto partCount = int32_t(runsOf(i));
    PutInt32(p, partCount);
    PutInt32(p, int32_t(uint32_t(position)));
    PutInt32(p, header.StoredSize);
    PutInt32(p, header.StoredSize > 0 ? header.PlainSize : 0);
    std::memcpy(p, header.Crc, sizeof(header.Crc));
    p += sizeof(header.Crc);
    position += int64_t(partCount) * kBLOBPartSize;
  }
  for (int32_t i = 0; i < int32_t(headerCount); ++i)
    if (runsOf(i) > 0) PutRuns(p, headers.Runs(i).data(), headers.Runs(i).size());
  PutRuns(p, free.Data(), size_t(free.Count()));
  return image;
}

bool TvzBLOBStorage::IsCompact() const {
  const int32_t fields = FFileHeader.BLOBFieldCount;
  const int32_t records = FFileHeader.RecordCount;
  if (int64_t(FHeaders.Count()) != int64_t(records) * fields || FMap.Count() != records)
    return false;
  for (int32_t r = 0; r < records; ++r)
    if (FMap[r] != r * fields) return false;
  return true;
}

void TvzBLOBStorage::SaveBLOBHeadersToDisk(bool force) {
  if (!force && (FReadOnly || !HasBLOBFields())) return;
  if (FFileHeader.RecordCount > 0) {
    SaveWholeImage();
    // With header logging the blocks released since the last save stay
    // unavailable until this save is committed: the .bif and log on the
    // medium may name them until then, and the table may write new values'
    // blocks ahead of the journal. Without it the .bif just written is what
    // a restart finds.
    if (!FLogging) CommitReleased();
    return;
  }
  SaveEmptyImage();
}

void TvzBLOBStorage::SaveWholeImage() {
  // The blocks the new headers name reach the medium before the headers.
  if (FDataFile) FDataFile->FlushBuffers();
  if (IsCompact()) {
    // Already what a compaction would make (the usual case: records were
    // only added or changed): the image comes from the headers as they
    // stand, without a copy of every value's runs; the same bytes.
    TvzBLOBFileHeader fileHeader = FFileHeader;
    fileHeader.Version = kBLOBFormatVersion;
    const TvzBLOBPartsArray free = StoredFree();
    fileHeader.FreePartCount = free.Count();
    FHeaderFile.Write(EncodeBLOBHeaderFile(WriteImage(fileHeader, FHeaders, free)));
    // Memory as the compaction would have left it.
    FFileHeader = fileHeader;
    int64_t position = kBLOBFileHeaderSize + int64_t(FHeaders.Count()) * kBLOBHeaderSize;
    for (int32_t i = 0; i < FHeaders.Count(); ++i) {
      TvzBLOBHeader& header = FHeaders[i];
      if (header.StoredSize <= 0) {
        FHeaders.Runs(i).clear();
        header.PlainSize = 0;
      }
      header.PartCount = int32_t(FHeaders.Runs(i).size());
      header.PartsOffset = uint32_t(position);
      position += int64_t(header.PartCount) * kBLOBPartSize;
    }
  } else {
    TState compacted;
    const std::vector<uint8_t> image = BuildImage(compacted, StoredFree());
    FHeaderFile.Write(EncodeBLOBHeaderFile(image));
    Adopt(std::move(compacted));
  }
  FFileHeader.FreePartCount = FFree.Count() + FReleased.Count();
  CutHeaderLog();
}

void TvzBLOBStorage::SaveEmptyImage() {
  FFileHeader.FreePartCount = 0;
  FFileHeader.RecordCount = 0;
  std::vector<uint8_t> image(kBLOBFileHeaderSize);
  uint8_t* p = image.data();
  PutFileHeader(p, FFileHeader);
  // The new .bif first: cut before it, the .bdf would leave the old headers
  // naming blocks that are gone.
  FHeaderFile.Write(EncodeBLOBHeaderFile(image));
  CutHeaderLog();
  if (FDataFile) {
    FDataFile->SetSize(0);
    FDataFile->FlushBuffers();
  }
  ForgetBlocks();
}

// ---- records -----------------------------------------------------------------

void TvzBLOBStorage::vzAddBLOBRecord() {
  if (FMap.Count() != FFileHeader.RecordCount)
    Raise("TVizuDataManager.vzAddBLOBRecord - blobMap.ItemCount <> blobFileHeader.RecordCount");
  const int32_t first = FHeaders.Count();
  FMapInRecordOrder =
      FMapInRecordOrder && first == FFileHeader.RecordCount * FFileHeader.BLOBFieldCount;
  FMap.SetSize(FFileHeader.RecordCount + 1);
  FMap[FFileHeader.RecordCount] = first;
  FHeaders.SetSize(first + FFileHeader.BLOBFieldCount);
  MarkChanged(FFileHeader.RecordCount);
  ++FFileHeader.RecordCount;
  if (StampsMatch(FFileHeader.RecordCount - 1)) {
    const uint64_t first = TakeStamps(size_t(FFileHeader.BLOBFieldCount));
    for (int32_t k = 0; k < FFileHeader.BLOBFieldCount; ++k) FStamps.push_back(first + k);
  }
}

void TvzBLOBStorage::vzDeleteBLOBRecord(int32_t r) {
  const int32_t records = FFileHeader.RecordCount;
  if (records <= 0) return;
  if (r < 0 || r >= records)
    Raise("Error in TVizuDataManager.vzDeleteBLOBRecord - invalid record number, r = " +
          std::to_string(r));
  for (int32_t k = 0; k < FFileHeader.BLOBFieldCount; ++k)
    if (FHeaders[FMap[r] + k].StoredSize > 0) ReleaseValue(FMap[r] + k);
  // The last record's headers take the place of r's.
  if (r != records - 1) FMapInRecordOrder = false;
  FMap[r] = FMap[records - 1];
  FMap.SetSize(records - 1);
  FFileHeader.RecordCount = records - 1;
  MarkChanged(r);
  // Record r now holds what was the last record's values.
  if (StampsMatch(records)) {
    FStamps.resize(FStamps.size() - size_t(FFileHeader.BLOBFieldCount));
    if (r != records - 1)
      for (int32_t k = 0; k < FFileHeader.BLOBFieldCount; ++k) Restamp(r, k);
  }
}

int32_t TvzBLOBStorage::RepairBLOBRecordCount(int32_t recordCount) {
  if (recordCount < 0)
    Raise("Error in TVizuDataManager.RepairBLOBRecordCount - invalid record count " +
          std::to_string(recordCount));
  const int32_t before = FFileHeader.RecordCount;
  while (FFileHeader.RecordCount > recordCount) vzDeleteBLOBRecord(FFileHeader.RecordCount - 1);
  while (FFileHeader.RecordCount < recordCount) vzAddBLOBRecord();
  return FFileHeader.RecordCount - before;
}

// ---- values --------------------------------------------------------------

int32_t TvzBLOBStorage::BLOBFieldIndex(int32_t fieldNum) const {
  const bool isBLOBField = fieldNum >= 0 && size_t(fieldNum) < FFieldTypes.size() &&
                           IsBLOBType(FFieldTypes[size_t(fieldNum)]);
  return isBLOBField
             ? int32_t(std::count_if(FFieldTypes.begin(), FFieldTypes.begin() + fieldNum, IsBLOBType))
             : -1;
}

int32_t TvzBLOBStorage::HeaderIndex(int32_t fieldNum, int32_t r, const char* operation) const {
  const int32_t k = BLOBFieldIndex(fieldNum);
  if (k < 0 || k >= FFileHeader.BLOBFieldCount)
    Raise(std::string("Error in TVizuDataManager.") + operation +
          " - 0 pointer to pFieldHeader, fieldNum = ." + std::to_string(fieldNum));
  if (r < 0 || r >= FFileHeader.RecordCount)
    Raise(std::string("Error in TVizuDataManager.vz") + operation +
          " - invalid record number, r = " + std::to_string(r));
  assert(!FMapInRecordOrder || FMap[r] == r * FFileHeader.BLOBFieldCount);
  return (FMapInRecordOrder ? r * FFileHeader.BLOBFieldCount : FMap[r]) + k;
}

const TvzBLOBHeader& TvzBLOBStorage::Header(int32_t fieldNum, int32_t r) const {
  return FHeaders[HeaderIndex(fieldNum, r, "ReadBLOBValue")];
}

const TvzBLOBRuns& TvzBLOBStorage::Runs(int32_t fieldNum, int32_t r) const {
  return FHeaders.Runs(HeaderIndex(fieldNum, r, "ReadBLOBValue"));
}

void TvzBLOBStorage::ReleaseValue(int32_t headerIndex) {
  const TvzBLOBRuns& runs = FHeaders.Runs(headerIndex);
  if (FShared.Empty())
    FReleased.AppendFrom(runs.data(), int32_t(runs.size()));
  else
    for (const TvzBLOBPart& run : runs) FShared.AppendOutside(run, FReleased);
  FHeaders.ClearParts(headerIndex);
  FFileHeader.FreePartCount = FFree.Count() + FReleased.Count();
}

void TvzBLOBStorage::vzDeleteBLOBValue(int32_t fieldNum, int32_t r) {
  if (FFileHeader.RecordCount <= 0) return;
  ReleaseValue(HeaderIndex(fieldNum, r, "DeleteBLOBValue"));
  MarkChanged(r);
  Restamp(r, BLOBFieldIndex(fieldNum));
}

size_t TvzBLOBStorage::StampSlot(int32_t r, int32_t k) const {
  return size_t(r) * size_t(std::max(FFileHeader.BLOBFieldCount, 0)) + size_t(k);
}

bool TvzBLOBStorage::StampsMatch(int32_t records) const {
  return FStamps.size() == StampSlot(std::max(records, 0), 0);
}

void TvzBLOBStorage::RestampAll() {
  const size_t slots = StampSlot(std::max(FFileHeader.RecordCount, 0), 0);
  // With room for the appends that follow an open: the first of them would
  // otherwise move every stamp to new memory.
  FStamps.reserve(slots + std::max<size_t>(slots / 8, 1024));
  FStamps.resize(slots);
  const uint64_t first = TakeStamps(slots);
  for (size_t i = 0; i < slots; ++i) FStamps[i] = first + i;
}

void TvzBLOBStorage::Restamp(int32_t r, int32_t k) {
  const size_t slot = StampSlot(r, k);
  // A slot past the stamps held: they are all given anew when next asked for.
  if (slot < FStamps.size()) FStamps[slot] = TakeStamps(1);
}

uint64_t TvzBLOBStorage::ValueStamp(int32_t fieldNum, int32_t r) {
  HeaderIndex(fieldNum, r, "ValueStamp");
  // Every change of the table's shape keeps one stamp per slot; where one
  // did not, none of the stamps held is trusted.
  if (!StampsMatch(FFileHeader.RecordCount)) RestampAll();
  return FStamps[StampSlot(r, BLOBFieldIndex(fieldNum))];
}

std::vector<TvzBLOBPart> TvzBLOBStorage::AllocateRuns(int32_t blocks) {
  std::vector<TvzBLOBPart> runs;
  const auto fileHolds = [&](int64_t nextFree) {
    return nextFree * FFileHeader.BlockSize <= kMaxEngineFilePosition;
  };
  // One run that fits, the smallest such (the list is in block order, so
  // the first of equal ones): a read of the value is one read, and the large
  // runs stay for the large values. Measured with blob_freelist_bench (5 000
  // values of 16-24 KiB replaced 25 000 times at random): every value stays
  // in one run; the first run that fits left twice the free runs and a .bdf
  // 7% above the values' blocks (this: 4%), the largest run 1.23 runs per
  // value and 15%.
  int32_t best = -1;
  for (int32_t i = 0; i < FFree.Count(); ++i) {
    const int32_t count = FFree[i].BlockCount;
    if (count >= blocks && (best < 0 || count < FFree[best].BlockCount)) {
      best = i;
      if (count == blocks) break;
    }
  }
  if (best >= 0) {
    TakeHead(best, blocks, runs);
  } else {
    const int64_t freeBlocks = FFree.TotalBlocks();
    // A free run that ends where the file ends grows with the file.
    const bool tail = !FFree.Empty() &&
                      int64_t(FFree.Last().FirstBlock) + FFree.Last().BlockCount == FNextFreeBlock;
    const int64_t fromEnd = blocks - (tail ? FFree.Last().BlockCount : 0);
    // No run fits. New blocks at the end keep the value whole while the
    // blocks that hold no value (free, or released and soon free) stay a
    // small share of the file: the file then holds at most about
    // kFreeShareDivisor / (kFreeShareDivisor - 1) times the values' blocks.
    // Past that share the value is gathered from the largest runs, so it
    // takes few runs and the free space is used. Under random replacement
    // the free blocks stayed near 4% of the file, below any share tried (a
    // quarter to a sixteenth): the share bounds the file when values grow
    // or sizes shift, not the common case.
    const int64_t unused = freeBlocks + FReleased.TotalBlocks();
    if (unused * kFreeShareDivisor <= int64_t(FNextFreeBlock) &&
        fileHolds(int64_t(FNextFreeBlock) + fromEnd)) {
      if (tail) {
        runs.push_back(FFree.Last());
        FFree.Delete(FFree.Count() - 1);
      }
      AppendFromEnd(int32_t(fromEnd), runs);
    } else {
      if (!fileHolds(int64_t(FNextFreeBlock) + std::max<int64_t>(0, blocks - freeBlocks)))
        Raise(std::string(kWrite) + "the BLOB data file would grow beyond 2147483647 bytes.");
      GatherLargest(blocks, runs);
    }
  }
  FFileHeader.FreePartCount = FFree.Count() + FReleased.Count();
  return runs;
}

void TvzBLOBStorage::TakeHead(int32_t position, int32_t blocks, std::vector<TvzBLOBPart>& runs) {
  TvzBLOBPart& run = FFree[position];
  runs.push_back({run.FirstBlock, blocks});
  if (run.BlockCount == blocks) {
    FFree.Delete(position);
  } else {
    run.FirstBlock += blocks;
    run.BlockCount -= blocks;
  }
}

void TvzBLOBStorage::AppendFromEnd(int32_t blocks, std::vector<TvzBLOBPart>& runs) {
  if (blocks <= 0) return;
  if (!runs.empty() && int64_t(runs.back().FirstBlock) + runs.back().BlockCount == FNextFreeBlock)
    runs.back().BlockCount += blocks;
  else
    runs.push_back({FNextFreeBlock, blocks});
  FNextFreeBlock += blocks;
}

void TvzBLOBStorage::GatherLargest(int32_t blocks, std::vector<TvzBLOBPart>& runs) {
  // The runs in the order largest first (the lower position first among
  // equals), taken from a heap: a value needs a few of them, and sorting
  // every free run at each save cost more than the rest of the allocation.
  std::vector<int32_t> order(size_t(FFree.Count()));
  for (size_t i = 0; i < order.size(); ++i) order[i] = int32_t(i);
  const auto after = [&](int32_t a, int32_t b) {
    return FFree[a].BlockCount != FFree[b].BlockCount ? FFree[a].BlockCount < FFree[b].BlockCount
                                                      : a > b;
  };
  std::make_heap(order.begin(), order.end(), after);
  auto end = order.end();
  std::vector<uint8_t> whole(order.size(), 0);
  int32_t left = blocks;
  int32_t head = -1;  // the run whose head ends the value
  while (end != order.begin() && left > 0) {
    const int32_t next = order.front();
    if (FFree[next].BlockCount >= left) {
      // The smallest run that holds the rest: the last such in the order.
      for (auto it = order.begin(); it != end; ++it)
        if (FFree[*it].BlockCount >= left && (head < 0 || after(*it, head))) head = *it;
      break;
    }
    std::pop_heap(order.begin(), end, after);
    --end;
    runs.push_back(FFree[next]);
    left -= FFree[next].BlockCount;
    whole[size_t(next)] = 1;
  }
  if (head >= 0) {
    runs.push_back({FFree[head].FirstBlock, left});
    FFree[head].FirstBlock += left;
    FFree[head].BlockCount -= left;
    if (FFree[head].BlockCount == 0) whole[size_t(head)] = 1;
    left = 0;
  }
  // The runs taken whole leave the list; the rest keeps its block order.
  int32_t out = 0;
  for (int32_t i = 0; i < FFree.Count(); ++i)
    if (!whole[size_t(i)]) FFree[out++] = FFree[i];
  FFree.SetSize(out);
  // In block order the value is read front to back through the file.
  std::sort(runs.begin(), runs.end(), [](const TvzBLOBPart& a, const TvzBLOBPart& b) {
    return a.FirstBlock < b.FirstBlock;
  });
  AppendFromEnd(left, runs);
}

void TvzBLOBStorage::vzWriteBLOBValue(platform::TStream* stream, int32_t fieldNum, int32_t r) {
  if (FFileHeader.RecordCount <= 0) return;
  if (!stream) Raise(std::string(kWrite) + "stream is not opened.");
  HeaderIndex(fieldNum, r, "WriteBLOBValue");
  int64_t size = stream->Size();
  if (size <= 0) {
    vzDeleteBLOBValue(fieldNum, r);
    return;
  }
  if (!FLog) Raise(std::string(kWrite) + "the table has no write-behind log.");
  if (FEncrypted && FPassword.empty()) Raise(std::string(kWrite) + "no password specified.");
  const int32_t blockSize = FFileHeader.BlockSize;
  if (size > INT32_MAX - blockSize)
    Raise(std::string(kWrite) + "the value is too large, size = " + std::to_string(size));
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    Raise(std::string(kWrite) + "0 pointer to buffer.");
  }
  stream->SetPosition(0);
  stream->ReadBuffer(bytes.data(), size);
  // One key schedule per password: the storage's own cipher, lent.
  TValueCipher cipher;
  const TValueSettings settings = ValueSettings(fieldNum);
  if (FEncrypted) {
    if (!FCipher) FCipher = std::make_unique<TCipher_Rijndael>(FPassword);
    cipher.Password = settings.Password;
    cipher.Cipher = std::move(FCipher);
  }
  TEncodedValue value;
  try {
    EncodeBLOBValue(bytes.data(), size, settings, cipher, value);
  } catch (...) {
    if (cipher.Password == settings.Password) FCipher = std::move(cipher.Cipher);
    throw;
  }
  if (cipher.Password == settings.Password) FCipher = std::move(cipher.Cipher);
  StoreEncoded(value, fieldNum, r);
}

const std::shared_ptr<const platform::AnsiString>& TvzBLOBStorage::SharedPassword() {
  if (!FSharedPassword || *FSharedPassword != FPassword)
    FSharedPassword = std::make_shared<const platform::AnsiString>(FPassword);
  return FSharedPassword;
}

TvzBLOBStorage::TValueSettings TvzBLOBStorage::ValueSettings(int32_t fieldNum) {
  TValueSettings s;
  s.Level = FLevel;
  s.Encrypted = FEncrypted;
  if (FEncrypted) s.Password = SharedPassword();
  s.BlockSize = FFileHeader.BlockSize;
  s.FieldType = fieldNum >= 0 && size_t(fieldNum) < FFieldTypes.size() ? FFieldTypes[size_t(fieldNum)] : 0;
  return s;
}

void TvzBLOBStorage::EncodeBLOBValue(const void* bytes, int64_t size, const TValueSettings& settings,
                                     TValueCipher& cipher, TEncodedValue& value) {
  const int32_t blockSize = settings.BlockSize;
  if (size <= 0 || blockSize <= 0 || size > INT32_MAX - blockSize)
    Raise(std::string(kWrite) + "the value is too large, size = " + std::to_string(size));
  if (settings.Encrypted && (!settings.Password || settings.Password->empty()))
    Raise(std::string(kWrite) + "no password specified.");
  const auto* first = static_cast<const uint8_t*>(bytes);
  value.SourceSize = size;
  // Pictures of graphic fields arrive behind an 8-byte prefix that is not
  // stored; other fields keep every byte.
  if (settings.FieldType == kFtGraphic && vzHasGraphicPrefix(first, size)) {
    first += kGraphicPrefixSize;
    size -= kGraphicPrefixSize;
  }
  const auto plainSize = int32_t(size);
  value.Settings = settings;
  value.PlainSize = plainSize;
  try {
    value.Crc = CheckText(first, plainSize);
  } catch (const std::exception&) {
    Raise(std::string(kWrite) + "crc calc error");
  }
  std::vector<uint8_t>& stored = value.Stored;
  try {
    if (settings.Level != clNone) {
      char* packed = nullptr;
      int packedSize = 0;
      if (!vzCompressBuffer(reinterpret_cast<const char*>(first), plainSize, packed, packedSize,
                            settings.Level))
        Raise(std::string(kWrite) + "vzCompress compressing error! mode = " +
              std::to_string(int(settings.Level)) + ", tSize = " + std::to_string(plainSize) +
              ", hSize = " + std::to_string(packedSize));
      MallocBuffer owner(packed);
      // Room for the whole last block too: the log takes the buffer padded,
      // without growing it again.
      stored.reserve((size_t(packedSize) + size_t(blockSize) - 1) / size_t(blockSize) *
                     size_t(blockSize));
      stored.assign(packed, packed + packedSize);
    } else {
      stored.reserve((size_t(plainSize) + size_t(blockSize) - 1) / size_t(blockSize) *
                     size_t(blockSize));
      stored.assign(first, first + plainSize);
    }
  } catch (const std::bad_alloc&) {
    Raise(std::string(kWrite) + "0 pointer to buffer.");
  }
  const auto storedSize = int32_t(stored.size());
  if (settings.Encrypted) {
    try {
      cipher.For(settings.Password).EncodeBuffer(stored.data(), stored.data(), storedSize);
    } catch (const std::exception&) {
      cipher.Cipher.reset();
      Raise(std::string(kWrite) + "decoding error.");
    }
  }
  const int64_t blockCount = (int64_t(storedSize) + blockSize - 1) / blockSize;
  if (blockCount * blockSize > INT32_MAX)
    Raise(std::string(kWrite) + "the value is too large, size = " + std::to_string(size));
  value.StoredSize = storedSize;
  stored.resize(size_t(blockCount) * size_t(blockSize), 0);
}

bool TvzBLOBStorage::vzWriteEncodedValue(TEncodedValue& value, int32_t fieldNum, int32_t r) {
  if (FFileHeader.RecordCount <= 0) return false;
  HeaderIndex(fieldNum, r, "WriteBLOBValue");
  const TValueSettings& s = value.Settings;
  // Made for the settings of now: the same bytes a write here would store.
  if (!FLog || value.StoredSize <= 0 || s.Level != FLevel || s.Encrypted != FEncrypted ||
      s.BlockSize != FFileHeader.BlockSize || size_t(fieldNum) >= FFieldTypes.size() ||
      s.FieldType != FFieldTypes[size_t(fieldNum)] ||
      (FEncrypted && (!s.Password || *s.Password != FPassword)))
    return false;
  StoreEncoded(value, fieldNum, r);
  return true;
}

void TvzBLOBStorage::StoreEncoded(TEncodedValue& value, int32_t fieldNum, int32_t r) {
  const int32_t index = HeaderIndex(fieldNum, r, "WriteBLOBValue");
  const auto blocks = int32_t(value.Stored.size() / size_t(FFileHeader.BlockSize));
  // From here the header, the free runs or both change.
  MarkChanged(r);
  std::vector<TvzBLOBPart> runs = AllocateRuns(blocks);
  try {
    FLog->Append(std::move(value.Stored), runs.data(), int32_t(runs.size()));
  } catch (...) {
    // Never written: the blocks come free with the next save.
    FReleased.AppendFrom(runs.data(), int32_t(runs.size()));
    throw;
  }
  // The value written before is replaced: its blocks come free with the
  // next save instead of staying allocated for good.
  ReleaseValue(index);
  TvzBLOBHeader& header = FHeaders[index];
  header.StoredSize = value.StoredSize;
  header.PlainSize = value.PlainSize;
  header.SetCrcText(value.Crc);
  header.PartCount = int32_t(runs.size());
  FHeaders.Runs(index).assign(runs.data(), runs.data() + runs.size());
  Restamp(r, BLOBFieldIndex(fieldNum));
}

int32_t TvzBLOBStorage::PrepareRead(int32_t fieldNum, int32_t r, const char* notNullFieldName) {
  if (notNullFieldName && FFileHeader.RecordCount <= r)
    Raise(std::string(kRead) + "damaged BLOB file: no entry of field \"" + notNullFieldName +
          "\" for record " + std::to_string(r) + ", whose value is not null.");
  if (FFileHeader.RecordCount <= 0) return -1;
  int32_t index = HeaderIndex(fieldNum, r, "ReadBLOBValue");
  if (notNullFieldName && FHeaders[index].StoredSize <= 0)
    Raise(std::string(kRead) + "damaged BLOB header of field \"" + notNullFieldName +
          "\", record " + std::to_string(r) + ": stored size " +
          std::to_string(FHeaders[index].StoredSize) + " for a value that is not null.");
  if (FHeaders.Runs(index).empty()) {
    // A stored value always has blocks; without them it was damaged.
    if (FHeaders[index].StoredSize > 0) RaiseCrcError();
    return -1;
  }
  // The log is written out first only when it holds a block of this value
  // (a value saved since the last flush): blocks are logged only where no
  // committed value lies, so any other value reads the same from the files,
  // and the log goes on gathering writes for one flush.
  if (FLog && FLog->Count() > 0 && FLog->HoldsAnyBLOBBlockOf(FHeaders.Runs(index))) {
    if (FFlushBeforeRead) {
      FFlushBeforeRead();
    } else {
      FLog->FlushBuffers();
      SaveBLOBHeadersToDisk(false);
    }
    // A save holds the headers anew, in record order.
    index = HeaderIndex(fieldNum, r, "ReadBLOBValue");
  }
  const TvzBLOBHeader& header = FHeaders[index];
  const int32_t blockSize = FFileHeader.BlockSize;
  const int32_t storedSize = header.StoredSize;
  // Damaged headers fail here rather than read past the file or the buffer.
  const int64_t fileSize = FDataFile ? FDataFile->GetSize() : 0;
  int64_t blocks = 0;
  for (const TvzBLOBPart& run : FHeaders.Runs(index)) {
    if (!vzBLOBRunInFile(run, fileSize / blockSize)) RaiseCrcError();
    blocks += run.BlockCount;
  }
  if (storedSize <= 0 || blocks != (int64_t(storedSize) + blockSize - 1) / blockSize ||
      (FLevel == clNone && header.PlainSize != storedSize))
    RaiseCrcError();
  return index;
}

void TvzBLOBStorage::ReadStoredBytes(int32_t index, uint8_t* stored) {
  // Nothing below changes the headers while the value is read.
  const int32_t blockSize = FFileHeader.BlockSize;
  const int32_t storedSize = FHeaders[index].StoredSize;
  int64_t offset = 0;
  for (const TvzBLOBPart& run : FHeaders.Runs(index)) {
    const auto bytes =
        int32_t(std::min<int64_t>(int64_t(run.BlockCount) * blockSize, storedSize - offset));
    FDataFile->Seek(run.FirstBlock * blockSize, soFromBeginning);
    FDataFile->ReadBuffer(stored + offset, bytes);
    offset += bytes;
  }
}

namespace {

// The plain bytes of a deciphered stored value: unpacked into unpacked at the
// level, or the stored bytes themselves.
const uint8_t* UnpackValue(const uint8_t* stored, int32_t storedSize, int32_t plainSize,
                           TCompressionLevel level, double formatVersion, MallocBuffer& unpacked) {
  if (level == clNone) return stored;
  if (formatVersion < kFirstSupportedVersion && level == clFastest)
    Raise(std::string(kRead) + "table version too old. Try to open it by VizuZidiz version 2.20");
  const std::string numbers = std::to_string(int(level));
  char* out = nullptr;
  int obtained = plainSize;
  bool ok = false;
  // Deflate cannot restore more than kMaxDeflateRatio bytes per stored
  // byte; a larger plain size is damage, not a reason to allocate it.
  if (level != clFastest || plainSize <= int64_t(storedSize) * kMaxDeflateRatio + 64) {
    try {
      ok = vzDecompressBuffer(reinterpret_cast<const char*>(stored), storedSize, out, obtained,
                              level);
    } catch (const std::exception&) {
      Raise(std::string(kRead) + "decompressing error, mode=" + numbers + ".");
    }
  } else {
    obtained = 0;
  }
  unpacked.reset(out);
  const std::string sizes = numbers + ", k = " + std::to_string(obtained) +
                            ", tSize = " + std::to_string(plainSize) +
                            ", hSize = " + std::to_string(storedSize);
  if (!ok) Raise(std::string(kRead) + "vzDecompress decompressing error! mode = " + sizes);
  if (obtained != plainSize || !out) Raise(std::string(kRead) + "decompressing error! mode = " + sizes);
  return reinterpret_cast<const uint8_t*>(out);
}

// Compared over the computed text, against the stored characters as they
// lie in the header's slot.
void CheckValue(const uint8_t* plain, int32_t plainSize, const uint8_t* crc) {
  std::string computed;
  try {
    computed = CheckText(plain, plainSize);
  } catch (const std::exception&) {
    RaiseCrcError();
  }
  for (size_t i = 0; i < computed.size(); ++i)
    if (uint8_t(computed[i]) != crc[i + 1]) RaiseCrcError();
}

}  // namespace

void TvzBLOBStorage::vzReadBLOBValue(platform::TStream* stream, int32_t fieldNum, int32_t r,
                                     const char* notNullFieldName) {
  if (notNullFieldName && FFileHeader.RecordCount <= r)
    Raise(std::string(kRead) + "damaged BLOB file: no entry of field \"" + notNullFieldName +
          "\" for record " + std::to_string(r) + ", whose value is not null.");
  if (FFileHeader.RecordCount <= 0) return;
  if (!stream) Raise(std::string(kRead) + "stream is not opened.");
  // A field or record that names no value leaves the stream as it is.
  HeaderIndex(fieldNum, r, "ReadBLOBValue");
  stream->SetSize(0);
  const int32_t index = PrepareRead(fieldNum, r, notNullFieldName);
  if (index < 0) return;
  const TvzBLOBHeader header = FHeaders[index];
  const int32_t storedSize = header.StoredSize;
  const int32_t plainSize = header.PlainSize;

  // A value stored as it is (no compression) goes straight into a plain
  // memory stream (not a kind that writes otherwise); any other goes into a
  // buffer kept from read to read. Either way every byte used is read from
  // the file first.
  auto* memory = FLevel == clNone && typeid(*stream) == typeid(platform::TMemoryStream)
                     ? static_cast<platform::TMemoryStream*>(stream)
                     : nullptr;
  std::vector<uint8_t>& buffer = FReadScratch;
  // A buffer grown for a large value is not kept: a table serves many
  // values of a few KiB and now and then one of many MiB.
  struct TDropLarge {
    std::vector<uint8_t>& Buffer;
    ~TDropLarge() {
      if (Buffer.capacity() > (size_t{1} << 20)) std::vector<uint8_t>().swap(Buffer);
    }
  } dropLarge{buffer};
  uint8_t* stored = nullptr;
  try {
    if (memory) {
      memory->SetSize(storedSize);
      stored = reinterpret_cast<uint8_t*>(memory->Memory());
    } else {
      if (buffer.size() < size_t(storedSize)) buffer.resize(size_t(storedSize));
      stored = buffer.data();
    }
  } catch (const std::bad_alloc&) {
    Raise(std::string(kRead) + "0 pointer to buffer.");
  }
  // The stored bytes: the runs in order, the last block up to the stored size.
  try {
    ReadStoredBytes(index, stored);
    if (FEncrypted) CodeValue(stored, storedSize, false, kRead);
  } catch (...) {
    // Nothing of a value that could not be read is handed out.
    if (memory) memory->SetSize(0);
    throw;
  }
  MallocBuffer unpacked;
  const uint8_t* plain = UnpackValue(stored, storedSize, plainSize, FLevel, FFormatVersion, unpacked);
  if (!memory) stream->WriteBuffer(plain, plainSize);
  stream->SetPosition(0);
  CheckValue(plain, plainSize, header.Crc);
}

TvzBLOBStorage::TValueCipher::TValueCipher() = default;
TvzBLOBStorage::TValueCipher::~TValueCipher() = default;
TvzBLOBStorage::TValueCipher::TValueCipher(TValueCipher&&) noexcept = default;
TvzBLOBStorage::TValueCipher& TvzBLOBStorage::TValueCipher::operator=(TValueCipher&&) noexcept =
    default;

TCipher_Rijndael& TvzBLOBStorage::TValueCipher::For(
    const std::shared_ptr<const platform::AnsiString>& password) {
  if (!Cipher || Password != password) {
    Cipher.reset();
    Password = password;
    Cipher = std::make_unique<TCipher_Rijndael>(*password);
  }
  Cipher->Done();
  return *Cipher;
}

void TvzBLOBStorage::CopyStoredBLOBValue(TStoredValue& value, int32_t fieldNum, int32_t r,
                                         const char* notNullFieldName) {
  value.Stored.clear();
  value.PlainSize = 0;
  const int32_t index = PrepareRead(fieldNum, r, notNullFieldName);
  if (index < 0) return;
  const TvzBLOBHeader& header = FHeaders[index];
  try {
    value.Stored.resize(size_t(header.StoredSize));
  } catch (const std::bad_alloc&) {
    Raise(std::string(kRead) + "0 pointer to buffer.");
  }
  ReadStoredBytes(index, value.Stored.data());
  value.PlainSize = header.PlainSize;
  std::memcpy(value.Crc, header.Crc, sizeof value.Crc);
  value.Level = FLevel;
  value.FormatVersion = FFormatVersion;
  value.Encrypted = FEncrypted;
  value.Password.reset();
  if (FEncrypted) value.Password = SharedPassword();
}

std::string TvzBLOBStorage::DecodeStoredBLOBValue(TStoredValue& value, TValueCipher& cipher) {
  if (value.Stored.empty()) return {};
  const auto storedSize = int32_t(value.Stored.size());
  uint8_t* stored = value.Stored.data();
  if (value.Encrypted) {
    if (!value.Password || value.Password->empty())
      Raise(std::string(kRead) + "no password specified.");
    try {
      cipher.For(value.Password).DecodeBuffer(stored, stored, storedSize);
    } catch (const std::exception&) {
      cipher.Cipher.reset();
      Raise(std::string(kRead) + "decoding error.");
    }
  }
  MallocBuffer unpacked;
  const uint8_t* plain =
      UnpackValue(stored, storedSize, value.PlainSize, value.Level, value.FormatVersion, unpacked);
  CheckValue(plain, value.PlainSize, value.Crc);
  return std::string(reinterpret_cast<const char*>(plain), size_t(value.PlainSize));
}

}  // namespace dbengine
