#include "dbengine/table/IndexOrder.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dbengine/table/HugePages.h"
#include "platform/Exception.h"

namespace dbengine {
namespace {

[[noreturn]] void RaiseBadPosition(const char* operation, int32_t position, int32_t count) {
  throw platform::Exception(std::string(operation) + " - invalid position " +
                            std::to_string(position) + " (count " + std::to_string(count) + ")");
}

// Moves the one element at `from` of both parallel arrays to `to` (the
// element's place after the move), shifting those between.
template <class V, class P>
void RotateOne(V& values, P& prefixes, int32_t from, int32_t to) {
  auto v = values.begin();
  auto p = prefixes.begin();
  if (to > from) {
    std::rotate(v + from, v + from + 1, v + to + 1);
    std::rotate(p + from, p + from + 1, p + to + 1);
  } else {
    std::rotate(v + to, v + from, v + from + 1);
    std::rotate(p + to, p + from, p + from + 1);
  }
}

}  // namespace

void TvzIndexOrder::SetSize(int32_t n) {
  if (n < 0) RaiseBadPosition("TvzIndexOrder.SetSize", n, FCount);
  Flatten();
  FSampleCurrent = false;
  if (FFlat.empty() && n > 0) {
    // Filled at once (an order read at open): huge pages where offered make
    // a million entries ready in a few page faults. The room is what the
    // resizes below would take.
    FFlat.reserve(static_cast<size_t>(n));
    FFlatPrefix.reserve(static_cast<size_t>(n));
    vzAdviseHugePages(FFlat.data(), FFlat.capacity() * sizeof(int32_t));
    vzAdviseHugePages(FFlatPrefix.data(), FFlatPrefix.capacity() * sizeof(uint64_t));
  }
  FFlat.resize(static_cast<size_t>(n), 0);
  FFlatPrefix.resize(static_cast<size_t>(n), 0);
  if (n == 0) {
    std::vector<int32_t>().swap(FFlat);
    std::vector<uint64_t>().swap(FFlatPrefix);
  }
  FCount = n;
}

void TvzIndexOrder::Insert(int32_t position, int32_t value, uint64_t prefix) {
  if (position < 0) RaiseBadPosition("TvzIndexOrder.Insert", position, FCount);
  position = std::min(position, FCount);
  if (FBlocks.empty() && FCount >= kFlatLimit) ToBlocks();
  if (FBlocks.empty()) {
    FFlat.insert(FFlat.begin() + position, value);
    FFlatPrefix.insert(FFlatPrefix.begin() + position, prefix);
    FSampleCurrent = false;
    ++FCount;
    return;
  }
  // The run to take it: the one holding the position, or the last for an append.
  size_t b;
  if (position == FCount) {
    b = FBlocks.size() - 1;
  } else {
    Locate(position);
    b = static_cast<size_t>(FHint);
  }
  TRun& run = FBlocks[b];
  const int32_t at = position - FStarts[b];
  run.Values.insert(run.Values.begin() + at, value);
  run.Prefixes.insert(run.Prefixes.begin() + at, prefix);
  ++FCount;
  FHintSize = 0;
  if (run.size() > 2 * static_cast<size_t>(kBlock)) {
    // Split in two halves; the runs after it shift by one slot.
    TRun upper;
    upper.Values.assign(run.Values.begin() + kBlock, run.Values.end());
    upper.Prefixes.assign(run.Prefixes.begin() + kBlock, run.Prefixes.end());
    run.Values.resize(kBlock);
    run.Prefixes.resize(kBlock);
    FBlocks.insert(FBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    FStarts.insert(FStarts.begin() + static_cast<std::ptrdiff_t>(b) + 1, 0);
    FSamplePrefix.insert(FSamplePrefix.begin() + static_cast<std::ptrdiff_t>(b) + 1, 0);
    FSampleAt.insert(FSampleAt.begin() + static_cast<std::ptrdiff_t>(b) + 1, 0);
    SampleRun(b, std::min(at, kBlock));
    SampleRun(b + 1);
    Renumber(b + 1);
    return;
  }
  SampleRun(b, at);
  for (size_t k = b + 1; k < FStarts.size(); ++k) ++FStarts[k];
}

void TvzIndexOrder::Delete(int32_t position) {
  if (position < 0 || position >= FCount)
    RaiseBadPosition("TvzIndexOrder.Delete", position, FCount);
  if (FBlocks.empty() && FCount > kFlatLimit) ToBlocks();
  if (FBlocks.empty()) {
    FFlat.erase(FFlat.begin() + position);
    FFlatPrefix.erase(FFlatPrefix.begin() + position);
    FSampleCurrent = false;
    if (--FCount == 0) {
      std::vector<int32_t>().swap(FFlat);
      std::vector<uint64_t>().swap(FFlatPrefix);
    }
    return;
  }
  Locate(position);
  const auto b = static_cast<size_t>(FHint);
  TRun& run = FBlocks[b];
  const int32_t at = position - FStarts[b];
  run.Values.erase(run.Values.begin() + at);
  run.Prefixes.erase(run.Prefixes.begin() + at);
  --FCount;
  FHintSize = 0;
  if (run.Values.empty()) {
    DropSample(b);
    FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(b));
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(b));
    if (FBlocks.empty()) {
      FCount = 0;
      FFlat.clear();
      FFlatPrefix.clear();
      FSampleCurrent = false;
      return;
    }
    Renumber(b);
    return;
  }
  // A run that has shrunk to a quarter joins the next when both fit in one,
  // so that deletions never leave a long list of tiny runs.
  if (run.size() < kBlock / 4 && b + 1 < FBlocks.size() &&
      run.size() + FBlocks[b + 1].size() <= 2 * static_cast<size_t>(kBlock)) {
    TRun& next = FBlocks[b + 1];
    const auto joined = static_cast<int32_t>(run.size());
    run.Values.insert(run.Values.end(), next.Values.begin(), next.Values.end());
    run.Prefixes.insert(run.Prefixes.end(), next.Prefixes.begin(), next.Prefixes.end());
    DropSample(b + 1);
    FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    SampleRun(b, std::min(at, joined));
    Renumber(b + 1);
    return;
  }
  SampleRun(b, at);
  for (size_t k = b + 1; k < FStarts.size(); ++k) --FStarts[k];
}

void TvzIndexOrder::MoveTo(int32_t from, int32_t to) {
  if (from < 0 || from >= FCount) RaiseBadPosition("TvzIndexOrder.MoveTo", from, FCount);
  if (to < 0 || to > FCount) RaiseBadPosition("TvzIndexOrder.MoveTo", to, FCount);
  if (to == from) return;
  if (to == from + 1 || to == from - 1) {
    // A swap; moving the last value "to the end" has nothing to swap with.
    if (to == FCount) return;
    std::swap(At(from), At(to));
    std::swap(PrefixAt(from), PrefixAt(to));
    if (FBlocks.empty()) {
      FSampleCurrent = false;
    } else {
      for (const int32_t i : {from, to}) {
        Locate(i);
        SampleRun(static_cast<size_t>(FHint), i - FHintStart);
      }
    }
    return;
  }
  if (FBlocks.empty() && FCount <= kFlatLimit) {
    RotateOne(FFlat, FFlatPrefix, from, to > from ? to - 1 : to);
    FSampleCurrent = false;
    return;
  }
  const int32_t value = At(from);
  const uint64_t prefix = PrefixAt(from);
  Delete(from);
  Insert(to > from ? to - 1 : to, value, prefix);
}

void TvzIndexOrder::CopyTo(int32_t* destination, int32_t start, int32_t count) const {
  if (FCount == 0 || count <= 0) return;
  if (start < 0 || start > FCount - count) RaiseBadPosition("TvzIndexOrder.CopyTo", start, FCount);
  if (FBlocks.empty()) {
    std::copy_n(FFlat.begin() + start, count, destination);
    return;
  }
  auto* self = const_cast<TvzIndexOrder*>(this);
  self->Locate(start);
  for (auto b = static_cast<size_t>(FHint); count > 0; ++b) {
    const std::vector<int32_t>& run = FBlocks[b].Values;
    const int32_t offset = std::max(0, start - FStarts[b]);
    const int32_t n = std::min(count, static_cast<int32_t>(run.size()) - offset);
    destination = std::copy_n(run.begin() + offset, n, destination);
    count -= n;
  }
}

int32_t* TvzIndexOrder::Data() {
  Flatten();
  return FFlat.data();
}

uint64_t* TvzIndexOrder::PrefixData() {
  Flatten();
  FSampleCurrent = false;
  return FFlatPrefix.data();
}

void TvzIndexOrder::SetPrefix(int32_t i, uint64_t prefix) {
  PrefixAt(i) = prefix;
  if (FBlocks.empty())
    FSampleCurrent = false;
  else
    SampleRun(static_cast<size_t>(FHint), i - FHintStart);  // PrefixAt left the hint on i's run
}

namespace {

// The sample entries [low, high) that hold the prefix itself.
std::pair<size_t, size_t> EqualRange(const std::vector<uint64_t>& sample, uint64_t prefix) {
  const auto first = sample.begin();
  const auto low = std::lower_bound(first, sample.end(), prefix);
  auto high = low;
  while (high != sample.end() && *high == prefix) {
    // Many equal prefixes: bisect the rest of them.
    if (high - low >= 8) {
      high = std::upper_bound(high, sample.end(), prefix);
      break;
    }
    ++high;
  }
  return {static_cast<size_t>(low - first), static_cast<size_t>(high - first)};
}

void PrefetchLines(const void* from, const void* to) {
  constexpr ptrdiff_t kLine = 64;
  for (auto* p = static_cast<const char*>(from); p < static_cast<const char*>(to); p += kLine)
    __builtin_prefetch(p);
}

// How many of the entries [from, to) of a sorted array are below the key
// (upper: not above it): at most a cache line of them, counted without a
// branch on the values (a bisection's steps could not be predicted).
size_t CountBelow(const uint32_t* entries, size_t from, size_t to, uint32_t key, bool upper) {
  size_t count = 0;
  if (upper) {
    for (size_t i = from; i < to; ++i) count += entries[i] <= key ? 1 : 0;
  } else {
    for (size_t i = from; i < to; ++i) count += entries[i] < key ? 1 : 0;
  }
  return count;
}

// The first flat sample entry not below the key (upper: above it). levels[0]
// is the sample, each further level every kFanOut-th entry of the one before,
// the last one at most kFanOut entries: counted whole, it tells which
// kFanOut - 1 entries of the level before are left to count, and so on down.
size_t SampleBound(const std::vector<std::vector<uint32_t>>& levels, uint32_t key, bool upper) {
  constexpr size_t fan = TvzIndexOrder::kFanOut;
  const std::vector<uint32_t>& top = levels.back();
  size_t c = CountBelow(top.data(), 0, top.size(), key, upper);
  for (size_t l = levels.size() - 1; l-- > 0;) {
    // level[(c - 1) * fan] is below the bound, level[c * fan] (if any) not.
    if (c == 0) continue;
    const std::vector<uint32_t>& level = levels[l];
    const size_t from = (c - 1) * fan + 1;
    c = from + CountBelow(level.data(), from, std::min(level.size(), c * fan), key, upper);
  }
  return c;
}

}  // namespace

void TvzIndexOrder::PrefixWindow(uint64_t prefix, int32_t& below, int32_t& above) const {
  below = -1;
  above = FCount;
  if (FCount <= kFlatLimit || prefix == 0) return;
  if (FBlocks.empty()) {
    if (!FSampleCurrent) const_cast<TvzIndexOrder*>(this)->BuildFlatSample();
    // Entries whose key is below the prefix's sort before it, those above
    // after it (FlatKey keeps the order); equal keys may hold prefixes on
    // either side and stay inside the window.
    const uint32_t key = FlatKey(prefix);
    const size_t low = SampleBound(FFlatLevels, key, false);
    const size_t high = SampleBound(FFlatLevels, key, true);
    if (low > 0) below = FlatAt(low - 1);
    if (high < FFlatLevels[0].size()) above = FlatAt(high);
    // A narrow window: its entries are read next, one bisection step after
    // the other; asked for together, they arrive in the time of one.
    if (above - below <= 2 * kFlatSampleStep) {
      PrefetchLines(FFlatPrefix.data() + below + 1, FFlatPrefix.data() + above);
      PrefetchLines(FFlat.data() + below + 1, FFlat.data() + above);
    }
    return;
  }
  if (FRunsWithoutPrefix > 0) return;
  // The runs first (their first prefixes), then the samples of the runs at
  // the window's two ends.
  const auto [low, high] = EqualRange(FSamplePrefix, prefix);
  if (low > 0) {
    const TRun& run = FBlocks[low - 1];
    const auto k = static_cast<size_t>(
        std::lower_bound(run.SamplePrefix.begin(), run.SamplePrefix.end(), prefix) -
        run.SamplePrefix.begin());
    below = FStarts[low - 1] + run.SampleAt[k - 1];  // k >= 1: the run's first is below
  }
  if (high > 0) {
    const TRun& run = FBlocks[high - 1];
    const auto k = static_cast<size_t>(
        std::upper_bound(run.SamplePrefix.begin(), run.SamplePrefix.end(), prefix) -
        run.SamplePrefix.begin());
    if (k < run.SampleAt.size()) above = FStarts[high - 1] + run.SampleAt[k];
  }
  if (above == FCount && high < FBlocks.size()) above = FStarts[high] + FSampleAt[high];
  if (above - below <= 4 * kSampleStep && below >= 0) {
    // The part of the window in the run of `below`.
    const size_t b = low - 1;
    const TRun& run = FBlocks[b];
    const int32_t from = below + 1 - FStarts[b];
    const int32_t to = std::min(above - FStarts[b], static_cast<int32_t>(run.size()));
    if (from < to) {
      PrefetchLines(run.Prefixes.data() + from, run.Prefixes.data() + to);
      PrefetchLines(run.Values.data() + from, run.Values.data() + to);
    }
  }
}

void TvzIndexOrder::SampleEvery(const uint64_t* prefixes, int32_t n, int32_t from,
                                std::vector<uint64_t>& sample, std::vector<int32_t>& at,
                                int32_t step) {
  // The entries of the steps before the one holding `from` stay.
  const int32_t first = from / step * step;
  const auto keep = std::lower_bound(at.begin(), at.end(), first) - at.begin();
  sample.resize(static_cast<size_t>(keep));
  at.resize(static_cast<size_t>(keep));
  sample.reserve(static_cast<size_t>(n / step + 1));
  at.reserve(static_cast<size_t>(n / step + 1));
  for (int32_t start = first; start < n; start += step) {
    const int32_t end = std::min(n, start + step);
    for (int32_t i = start; i < end; ++i) {
      if (prefixes[i] != 0) {
        sample.push_back(prefixes[i]);
        at.push_back(i);
        break;
      }
    }
  }
}

void TvzIndexOrder::BuildFlatSample() {
  std::vector<uint64_t> prefixes;
  FFlatAt.clear();
  SampleEvery(FFlatPrefix.data(), FCount, 0, prefixes, FFlatAt, kFlatSampleStep);
  // The non-zero prefixes ascend along the order: the first is the least.
  FFlatBase = prefixes.empty() ? 0 : prefixes.front();
  const uint64_t span = prefixes.empty() ? 0 : prefixes.back() - FFlatBase;
  FFlatShift = 0;
  while ((span >> FFlatShift) >= UINT32_MAX) ++FFlatShift;
  FFlatLevels.resize(1);
  std::vector<uint32_t>& keys = FFlatLevels[0];
  keys.resize(prefixes.size());
  for (size_t j = 0; j < prefixes.size(); ++j) keys[j] = FlatKey(prefixes[j]);
  // Places that follow from the entry number need not be stored.
  const size_t steps = (static_cast<size_t>(FCount) + kFlatSampleStep - 1) / kFlatSampleStep;
  bool implied = FFlatAt.size() == steps;
  for (size_t j = 0; j < FFlatAt.size() && implied; ++j)
    implied = FFlatAt[j] == static_cast<int32_t>(j) * kFlatSampleStep;
  if (implied) std::vector<int32_t>().swap(FFlatAt);
  while (FFlatLevels.back().size() > static_cast<size_t>(kFanOut)) {
    std::vector<uint32_t> coarser;
    const std::vector<uint32_t>& finer = FFlatLevels.back();
    coarser.reserve(finer.size() / kFanOut + 1);
    for (size_t j = 0; j < finer.size(); j += kFanOut) coarser.push_back(finer[j]);
    FFlatLevels.push_back(std::move(coarser));
  }
  FSampleCurrent = true;
}

void TvzIndexOrder::SampleRun(size_t b, int32_t from) {
  TRun& run = FBlocks[b];
  SampleEvery(run.Prefixes.data(), static_cast<int32_t>(run.size()), from, run.SamplePrefix,
              run.SampleAt);
  if (FSampleAt[b] < 0) --FRunsWithoutPrefix;
  if (run.SampleAt.empty()) {
    FSamplePrefix[b] = 0;
    FSampleAt[b] = -1;
    ++FRunsWithoutPrefix;
  } else {
    FSamplePrefix[b] = run.SamplePrefix[0];
    FSampleAt[b] = run.SampleAt[0];
  }
}

void TvzIndexOrder::DropSample(size_t b) {
  if (FSampleAt[b] < 0) --FRunsWithoutPrefix;
  FSamplePrefix.erase(FSamplePrefix.begin() + static_cast<std::ptrdiff_t>(b));
  FSampleAt.erase(FSampleAt.begin() + static_cast<std::ptrdiff_t>(b));
}

void TvzIndexOrder::Locate(int32_t i) {
  // The last run whose first position is at or before i.
  const auto it = std::upper_bound(FStarts.begin(), FStarts.end(), i);
  SetHint(static_cast<size_t>(it - FStarts.begin()) - 1);
}

void TvzIndexOrder::SetHint(size_t block) {
  FHint = static_cast<int32_t>(block);
  FHintStart = FStarts[block];
  FHintSize = static_cast<int32_t>(FBlocks[block].size());
}

void TvzIndexOrder::ToBlocks() {
  FBlocks.clear();
  FStarts.clear();
  FBlocks.reserve(static_cast<size_t>(FCount / kBlock + 1) * 2);
  for (int32_t at = 0; at < FCount; at += kBlock) {
    const int32_t n = std::min(kBlock, FCount - at);
    TRun run;
    run.Values.assign(FFlat.begin() + at, FFlat.begin() + at + n);
    run.Prefixes.assign(FFlatPrefix.begin() + at, FFlatPrefix.begin() + at + n);
    FBlocks.push_back(std::move(run));
    FStarts.push_back(at);
  }
  std::vector<int32_t>().swap(FFlat);
  std::vector<uint64_t>().swap(FFlatPrefix);
  FHintSize = 0;
  FSamplePrefix.assign(FBlocks.size(), 0);
  FSampleAt.assign(FBlocks.size(), 0);
  std::vector<std::vector<uint32_t>>().swap(FFlatLevels);
  std::vector<int32_t>().swap(FFlatAt);
  FSampleCurrent = false;
  FRunsWithoutPrefix = 0;
  for (size_t b = 0; b < FBlocks.size(); ++b) SampleRun(b);
}

void TvzIndexOrder::Flatten() {
  if (FBlocks.empty()) return;
  std::vector<int32_t> flat;
  std::vector<uint64_t> prefixes;
  flat.reserve(static_cast<size_t>(FCount));
  prefixes.reserve(static_cast<size_t>(FCount));
  for (const TRun& run : FBlocks) {
    flat.insert(flat.end(), run.Values.begin(), run.Values.end());
    prefixes.insert(prefixes.end(), run.Prefixes.begin(), run.Prefixes.end());
  }
  FFlat.swap(flat);
  FFlatPrefix.swap(prefixes);
  FBlocks.clear();
  FStarts.clear();
  FHintSize = 0;
  FSamplePrefix.clear();
  FSampleAt.clear();
  FSampleCurrent = false;
  FRunsWithoutPrefix = 0;
}

void TvzIndexOrder::Renumber(size_t block) {
  int32_t at =
      block == 0 ? 0 : FStarts[block - 1] + static_cast<int32_t>(FBlocks[block - 1].size());
  for (size_t k = block; k < FBlocks.size(); ++k) {
    FStarts[k] = at;
    at += static_cast<int32_t>(FBlocks[k].size());
  }
}

}  // namespace dbengine
