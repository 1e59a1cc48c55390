/*
 * Implements the visible-record list's out-of-line operations. The list keeps its entries either
 * in one flat vector or, from the first insert into a flat list of kFlatLimit or more entries, in
 * runs with a parallel vector holding each run's first position. Insert and Delete find the run
 * through Locate's bisection, shift later runs' first positions by one, then split an oversized
 * run or drop an emptied one. Clear and Assign return the list to flat form. FHint is shared with
 * the inline reader, and Delete resets it.
 */
#include "dbengine/dataset/VisibleList.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/Exception.h"

namespace dbengine {
namespace {

[[noreturn]] void RaiseBadPosition(const char* operation, int32_t position, int32_t count) {
  throw platform::Exception(std::string("TVizuVisibleList.") + operation + " - invalid position " +
                            std::to_string(position) + " (count " + std::to_string(count) + ")");
}

}  // namespace

int32_t TVizuVisibleList::At(int32_t i) const {
  if (i < 0 || i >= FCount)
    throw std::out_of_range("visible record " + std::to_string(i) + " of " +
                            std::to_string(FCount));
  return (*this)[i];
}

void TVizuVisibleList::Locate(int32_t i) {
  // upper_bound finds the first run starting after i, so the run before it holds i; for example,
  // with starts {0, 1024, 2048} and i = 1500 it points at index 2 and the hint becomes 1.
  const auto next = std::upper_bound(FStarts.begin(), FStarts.end(), i);
  FHint = static_cast<size_t>(next - FStarts.begin()) - 1;
}

void TVizuVisibleList::ToRuns() {
  // With FCount 4096 this makes four runs starting at 0, 1024, 2048 and 3072; only the last may be
  // shorter than kRun.
  for (int32_t start = 0; start < FCount; start += kRun) {
    const int32_t end = std::min(FCount, start + kRun);
    FRuns.emplace_back(FFlat.begin() + start, FFlat.begin() + end);
    FStarts.push_back(start);
  }
  // Swapping with an empty vector releases the flat array's capacity, which clear() would keep.
  std::vector<int32_t>().swap(FFlat);
  FHint = 0;
}

void TVizuVisibleList::Insert(int32_t at, int32_t record) {
  if (at < 0) RaiseBadPosition("Insert", at, FCount);
  at = std::min(at, FCount);
  // Only an insert switches to runs, so a long list from Assign stays flat until it is changed.
  if (FRuns.empty() && FCount >= kFlatLimit) ToRuns();
  if (FRuns.empty()) {
    FFlat.insert(FFlat.begin() + at, record);
    ++FCount;
    return;
  }
  // The run to take it: the one holding the position, or the last for an append.
  if (at == FCount) {
    FHint = FRuns.size() - 1;
  } else {
    Locate(at);
  }
  const size_t b = FHint;
  std::vector<int32_t>& run = FRuns[b];
  run.insert(run.begin() + (at - FStarts[b]), record);
  ++FCount;
  // Every later run now starts one position further on.
  for (size_t k = b + 1; k < FStarts.size(); ++k) ++FStarts[k];
  // A run of 2049 keeps its first 1024 entries, and the remaining 1025 become a new run starting
  // at FStarts[b] + 1024.
  if (run.size() > 2 * static_cast<size_t>(kRun)) {
    std::vector<int32_t> upper(run.begin() + kRun, run.end());
    run.resize(kRun);
    FRuns.insert(FRuns.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
    FStarts.insert(FStarts.begin() + static_cast<std::ptrdiff_t>(b) + 1, FStarts[b] + kRun);
  }
}

void TVizuVisibleList::Delete(int32_t at) {
  if (at < 0 || at >= FCount) RaiseBadPosition("Delete", at, FCount);
  if (FRuns.empty()) {
    FFlat.erase(FFlat.begin() + at);
    --FCount;
    return;
  }
  Locate(at);
  const size_t b = FHint;
  std::vector<int32_t>& run = FRuns[b];
  run.erase(run.begin() + (at - FStarts[b]));
  --FCount;
  for (size_t k = b + 1; k < FStarts.size(); ++k) --FStarts[k];
  // An emptied run would share its start with the next run, so it is removed to keep the starts
  // strictly increasing for Locate.
  if (run.empty()) {
    FRuns.erase(FRuns.begin() + static_cast<std::ptrdiff_t>(b));
    FStarts.erase(FStarts.begin() + static_cast<std::ptrdiff_t>(b));
  }
  FHint = 0;
  // With no run left, the list is read as an empty flat list (FCount is 0).
  if (FRuns.empty()) FStarts.clear();
}

void TVizuVisibleList::Clear() {
  FCount = 0;
  std::vector<int32_t>().swap(FFlat);
  FRuns.clear();
  FStarts.clear();
  FHint = 0;
}

void TVizuVisibleList::Assign(const std::vector<int32_t>& records) {
  Clear();
  FFlat = records;
  FCount = static_cast<int32_t>(records.size());
}

std::vector<int32_t> TVizuVisibleList::ToVector() const {
  if (FRuns.empty()) return FFlat;
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(FCount));
  for (const auto& run : FRuns) out.insert(out.end(), run.begin(), run.end());
  return out;
}

}  // namespace dbengine
