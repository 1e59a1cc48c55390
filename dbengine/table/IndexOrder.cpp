#include "dbengine/table/IndexOrder.h"

#include <algorithm>
#include <string>
#include <utility>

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

// The first sample entry not below the prefix (upper: above it), through the
// top level first (top[j] = sample[j * step]): it leaves fewer than `step`
// entries to bisect, which are asked of the cache together, with their
// places (`at`, read next).
size_t SampleBound(const std::vector<uint64_t>& sample, const std::vector<int32_t>& at,
                   const std::vector<uint64_t>& top, size_t step, uint64_t prefix, bool upper) {
  const auto t = upper ? std::upper_bound(top.begin(), top.end(), prefix)
                       : std::lower_bound(top.begin(), top.end(), prefix);
  const auto j = static_cast<size_t>(t - top.begin());
  // sample[(j - 1) * step] is before the bound, sample[j * step] (if any) not.
  const size_t from = j == 0 ? 0 : (j - 1) * step + 1;
  const size_t to = std::min(sample.size(), j * step);
  if (from >= to) return to;
  PrefetchLines(sample.data() + from, sample.data() + to);
  // The places of the bound and of the entry before it.
  PrefetchLines(at.data() + (from > 0 ? from - 1 : 0), at.data() + std::min(to + 1, at.size()));
  const auto first = sample.begin() + static_cast<std::ptrdiff_t>(from);
  const auto last = sample.begin() + static_cast<std::ptrdiff_t>(to);
  const auto b = upper ? std::upper_bound(first, last, prefix) : std::lower_bound(first, last, prefix);
  return static_cast<size_t>(b - sample.begin());
}

}  // namespace

void TvzIndexOrder::PrefixWindow(uint64_t prefix, int32_t& below, int32_t& above) const {
  below = -1;
  above = FCount;
  if (FCount <= kFlatLimit || prefix == 0) return;
  if (FBlocks.empty()) {
    if (!FSampleCurrent) const_cast<TvzIndexOrder*>(this)->BuildFlatSample();
    const size_t low =
        SampleBound(FSamplePrefix, FSampleAt, FSampleTop, kSampleStep, prefix, false);
    const size_t high =
        SampleBound(FSamplePrefix, FSampleAt, FSampleTop, kSampleStep, prefix, true);
    if (low > 0) below = FSampleAt[low - 1];
    if (high < FSampleAt.size()) above = FSampleAt[high];
    // A narrow window: its entries are read next, one bisection step after
    // the other; asked for together, they arrive in the time of one.
    if (above - below <= 4 * kSampleStep) {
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
                                std::vector<uint64_t>& sample, std::vector<int32_t>& at) {
  // The entries of the steps before the one holding `from` stay.
  const int32_t first = from / kSampleStep * kSampleStep;
  const auto keep = std::lower_bound(at.begin(), at.end(), first) - at.begin();
  sample.resize(static_cast<size_t>(keep));
  at.resize(static_cast<size_t>(keep));
  sample.reserve(static_cast<size_t>(n / kSampleStep + 1));
  at.reserve(static_cast<size_t>(n / kSampleStep + 1));
  for (int32_t start = first; start < n; start += kSampleStep) {
    const int32_t end = std::min(n, start + kSampleStep);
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
  FSamplePrefix.clear();
  FSampleAt.clear();
  SampleEvery(FFlatPrefix.data(), FCount, 0, FSamplePrefix, FSampleAt);
  FSampleTop.clear();
  for (size_t k = 0; k < FSamplePrefix.size(); k += kSampleStep)
    FSampleTop.push_back(FSamplePrefix[k]);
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
  std::vector<uint64_t>().swap(FSampleTop);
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
  FSampleTop.clear();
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
