#include "dbengine/table/IndexOrder.h"

#include <algorithm>
#include <string>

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
    Renumber(b + 1);
    return;
  }
  for (size_t k = b + 1; k < FStarts.size(); ++k) ++FStarts[k];
}

void TvzIndexOrder::Delete(int32_t position) {
  if (position < 0 || position >= FCount)
    RaiseBadPosition("TvzIndexOrder.Delete", position, FCount);
  if (FBlocks.empty() && FCount > kFlatLimit) ToBlocks();
  if (FBlocks.empty()) {
    FFlat.erase(FFlat.begin() + position);
    FFlatPrefix.erase(FFlatPrefix.begin() + position);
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
    FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(b));
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(b));
    if (FBlocks.empty()) {
      FCount = 0;
      FFlat.clear();
      FFlatPrefix.clear();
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
    run.Values.insert(run.Values.end(), next.Values.begin(), next.Values.end());
    run.Prefixes.insert(run.Prefixes.end(), next.Prefixes.begin(), next.Prefixes.end());
    FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(b) + 1);
    Renumber(b + 1);
    return;
  }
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
    return;
  }
  if (FBlocks.empty() && FCount <= kFlatLimit) {
    RotateOne(FFlat, FFlatPrefix, from, to > from ? to - 1 : to);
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
  return FFlatPrefix.data();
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
