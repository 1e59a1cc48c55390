#include "dbengine/table/BLOBImageParser.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "dbengine/table/HugePages.h"

namespace dbengine {
namespace {

// The largest block size taken from an image; beyond it the file is damaged.
constexpr int32_t kMaxBlockSize = 1 << 26;

// One load on a little-endian processor (the byte loop is not merged into
// one, and a load reads 180 000 headers of four numbers each).
int32_t GetInt32(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
  return int32_t(u);
}

double GetDouble(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
  return std::bit_cast<double>(bits);
}

TvzBLOBPart GetRun(const uint8_t* p) {
  return {GetInt32(p), GetInt32(p + 4)};
}

// Whether a run overlaps one of the disjoint ranges (start -> end).
bool Overlaps(const std::map<int64_t, int64_t>& ranges, const TvzBLOBPart& run) {
  const int64_t start = run.FirstBlock, end = start + run.BlockCount;
  auto next = ranges.lower_bound(start);
  if (next != ranges.end() && next->first < end) return true;
  return next != ranges.begin() && std::prev(next)->second > start;
}

}  // namespace

TvzBLOBImageParser::TvzBLOBImageParser(int32_t expectedFields, int64_t dataFileSize,
                                       TvzBLOBImageState& state)
    : FExpectedFields(expectedFields), FDataFileSize(dataFileSize), FState(state) {}

bool TvzBLOBImageParser::Begin(int64_t imageSize) {
  FImageSize = imageSize;
  return imageSize >= kBLOBFileHeaderSize;
}

bool TvzBLOBImageParser::Take(const uint8_t* data, size_t size) {
  // After a mismatch worth reporting the rest is only let through.
  if (FStage == TStage::Refused) return true;
  if (FImageSize < 0 || int64_t(size) > FImageSize - FTaken) return false;
  FTaken += int64_t(size);
  while (size > 0) {
    if (FStage == TStage::Runs) {
      FRuns.insert(FRuns.end(), data, data + size);
      return true;
    }
    if (FStage == TStage::Refused) return true;
    const size_t unit =
        FStage == TStage::FileHeader ? size_t(kBLOBFileHeaderSize) : size_t(kBLOBHeaderSize);
    const uint8_t* whole;
    if (FPartialSize == 0 && size >= unit) {
      whole = data;
      data += unit;
      size -= unit;
    } else {
      const size_t n = std::min(unit - FPartialSize, size);
      std::memcpy(FPartial + FPartialSize, data, n);
      FPartialSize += n;
      data += n;
      size -= n;
      if (FPartialSize < unit) return true;
      FPartialSize = 0;
      whole = FPartial;
    }
    if (FStage == TStage::FileHeader) {
      if (!TakeFileHeader(whole)) return false;
    } else {
      TakeHeader(whole);
    }
  }
  return true;
}

bool TvzBLOBImageParser::TakeFileHeader(const uint8_t* p) {
  TvzBLOBFileHeader& fh = FState.FileHeader;
  fh = {GetInt32(p), GetInt32(p + 4), GetInt32(p + 8), GetInt32(p + 12), GetDouble(p + 16)};
  if (fh.BlockSize <= 0 || fh.BlockSize > kMaxBlockSize || fh.FreePartCount < 0 ||
      fh.BLOBFieldCount < 0 || fh.RecordCount < 0)
    return false;
  const int64_t headerCount = int64_t(fh.RecordCount) * fh.BLOBFieldCount;
  FHeadersEnd = kBLOBFileHeaderSize + headerCount * kBLOBHeaderSize;
  FFreeStart = FImageSize - int64_t(fh.FreePartCount) * kBLOBPartSize;
  if (headerCount > INT32_MAX || FHeadersEnd > FFreeStart) return false;
  if (FExpectedFields > 0 && fh.BLOBFieldCount != FExpectedFields) {
    if (fh.RecordCount > 0) {
      FProblem = "the file holds " + std::to_string(fh.BLOBFieldCount) +
                 " BLOB fields per record, the table " + std::to_string(FExpectedFields);
      FStage = TStage::Refused;
      return true;
    }
    fh.BLOBFieldCount = FExpectedFields;
  }
  FBlocksInFile = FDataFileSize / fh.BlockSize;
  FHeaderCount = int32_t(headerCount);
  // Room only: the memory is taken as the headers and runs arrive, so an
  // image that claims more than its stream holds takes no more than that.
  try {
    FState.Headers.StartLoad(FHeaderCount);
    FRuns.reserve(size_t(FImageSize - FHeadersEnd));
    vzAdviseHugePages(FRuns.data(), FRuns.capacity());
  } catch (const std::bad_alloc&) {
    return false;
  }
  FStage = FHeaderCount > 0 ? TStage::Headers : TStage::Runs;
  return true;
}

void TvzBLOBImageParser::TakeHeader(const uint8_t* h) {
  TvzBLOBHeader& header = FState.Headers.AppendLoaded();
  const int32_t parts = GetInt32(h);
  header.PartsOffset = uint32_t(GetInt32(h + 4));
  header.StoredSize = GetInt32(h + 8);
  header.PlainSize = GetInt32(h + 12);
  std::memcpy(header.Crc, h + 16, sizeof(header.Crc));
  // Until the runs arrive the part count says whether the header's runs lie
  // where runs can be; the others keep their sizes and no runs.
  const bool placeable = header.StoredSize > 0 && parts > 0 && header.PartsOffset >= FHeadersEnd &&
                         int64_t(header.PartsOffset) + int64_t(parts) * kBLOBPartSize <= FFreeStart;
  header.PartCount = placeable ? parts : 0;
  if (++FNextHeader == FHeaderCount) FStage = TStage::Runs;
}

bool TvzBLOBImageParser::Finish() {
  if (FStage != TStage::Runs || FTaken != FImageSize) return false;
  TvzBLOBImageState& state = FState;
  const TvzBLOBFileHeader& fh = state.FileHeader;
  state.Headers.EndLoad();
  state.Map.SetSize(fh.RecordCount);
  for (int32_t r = 0; r < fh.RecordCount; ++r) state.Map[r] = r * fh.BLOBFieldCount;
  PlaceRuns();
  TvzBlockRanges taken;
  CollectRanges(taken);
  // Free runs outside the data file, or over blocks a value or an earlier
  // free run holds, are dropped: handing them out would write over data or
  // where no block of this table was ever counted.
  std::map<int64_t, int64_t> freeRanges;  // start -> end of the accepted free runs
  for (int32_t k = 0; k < fh.FreePartCount; ++k) {
    const TvzBLOBPart run = GetRun(RunArea(FFreeStart + int64_t(k) * kBLOBPartSize));
    if (!vzBLOBRunInFile(run, FBlocksInFile) || taken.Overlaps(run) || Overlaps(freeRanges, run))
      continue;
    freeRanges[run.FirstBlock] = int64_t(run.FirstBlock) + run.BlockCount;
    state.Free.Append(run);
  }
  state.FileHeader.FreePartCount = state.Free.Count();
  std::vector<uint8_t>().swap(FRuns);
  return true;
}

void TvzBLOBImageParser::PlaceRuns() {
  TvzBLOBHeadersArray& headers = FState.Headers;
  for (int32_t i = 0; i < FHeaderCount; ++i) {
    TvzBLOBHeader& header = headers[i];
    const int32_t parts = header.PartCount;
    if (parts == 0) continue;
    header.PartCount = 0;
    TvzBLOBRuns& runs = headers.Runs(i);
    runs.resize(size_t(parts));
    const uint8_t* from = RunArea(header.PartsOffset);
    bool inFile = true;
    for (int32_t k = 0; k < parts && inFile; ++k) {
      runs[size_t(k)] = GetRun(from + int64_t(k) * kBLOBPartSize);
      inFile = vzBLOBRunInFile(runs[size_t(k)], FBlocksInFile);
    }
    if (inFile)
      header.PartCount = parts;
    else
      runs.clear();
  }
}

void TvzBLOBImageParser::CollectRanges(TvzBlockRanges& taken) {
  const TvzBLOBHeadersArray& headers = FState.Headers;
  // Values written one after another lie in ascending block order: then the
  // blocks in use and those claimed twice follow in one pass, without a list
  // of every run.
  std::vector<std::pair<int64_t, int64_t>> inUse;  // merged, ascending
  TvzBlockRanges shared;
  int64_t lastStart = INT64_MIN;
  int64_t reach = INT64_MIN;  // the furthest end of the runs before
  bool ascending = true;
  for (int32_t i = 0; i < FHeaderCount && ascending; ++i)
    for (const TvzBLOBPart& run : headers.Runs(i)) {
      const int64_t start = run.FirstBlock, end = start + run.BlockCount;
      if (start < lastStart) {
        ascending = false;
        break;
      }
      lastStart = start;
      if (start < reach) shared.Add(start, std::min(end, reach));
      reach = std::max(reach, end);
      if (!inUse.empty() && start <= inUse.back().second)
        inUse.back().second = std::max(inUse.back().second, end);
      else
        inUse.push_back({start, end});
    }
  if (ascending) {
    for (const auto& range : inUse) taken.Add(range.first, range.second);
    taken.Merge();
    shared.Merge();
    FState.Shared = std::move(shared);
    return;
  }
  // Any other order: every run is listed and sorted.
  std::vector<std::pair<int64_t, int64_t>> valueRanges;
  for (int32_t i = 0; i < FHeaderCount; ++i)
    for (const TvzBLOBPart& run : headers.Runs(i)) {
      valueRanges.push_back({run.FirstBlock, int64_t(run.FirstBlock) + run.BlockCount});
      taken.Add(run);
    }
  taken.Merge();
  // Blocks that more than one value claims: whichever of them is intact
  // (its check tells) must not lose them when another is freed.
  FState.Shared = TvzBlockRanges::SharedBlocks(std::move(valueRanges));
}

bool vzParseBLOBImage(const std::vector<uint8_t>& image, int32_t expectedFields,
                      int64_t dataFileSize, TvzBLOBImageState& state, std::string& problem) {
  TvzBLOBImageParser parser(expectedFields, dataFileSize, state);
  const bool parsed = parser.Begin(int64_t(image.size())) &&
                      parser.Take(image.data(), image.size()) && parser.Finish();
  if (!parsed && !parser.Problem().empty()) problem = parser.Problem();
  return parsed;
}

}  // namespace dbengine
