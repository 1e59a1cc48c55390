/*
 * Turns a directory element's first map page and file size into in-memory lists of map and data
 * pages, checking every page number on the way. Up to kMaxCachedFiles such lists are kept in an
 * LRU whose entries also mark their pages in FHeld. Growth takes map and data pages from
 * TFreeSpaceManager, writes the chain through TPageFileManager, and only then publishes the new
 * pages. Shrinking rewrites the chain before it frees the cut pages. A failed growth or shrink
 * leaves the on-disk chain and the cached lists as they were and reports through FLastError.
 */
#include "dbengine/storage/container/FileMapManager.h"

#include <algorithm>
#include <cstring>

#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSDirectory.h"

namespace dbengine {

namespace {

// Ceiling division: 4097 bytes with 4096-byte pages need 2 pages; 0 bytes need 0.
int64_t CoverCount(int64_t size, int64_t unit) {
  return size / unit + (size % unit ? 1 : 0);
}

[[noreturn]] void ChainDamaged() {
  throw platform::Exception("TUserFilePageMapManager.GetMaps - Invalid page No in map chain.");
}

}  // namespace

// Each map entry is an int32 page number, so a page of 4096 data bytes names 1024 data pages.
TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager& pageFile,
                                                 TFreeSpaceManager& freeSpace)
    : FPageFile(pageFile),
      FFreeSpace(freeSpace),
      FPageDataSize(pageFile.GetPageDataSize()),
      FEntriesPerMap(pageFile.GetPageDataSize() / 4) {}

int32_t TUserFilePageMapManager::GetCoverPageCount(int64_t size) const {
  return static_cast<int32_t>(CoverCount(size, FPageDataSize));
}

// The free bitmap is not consulted: a writer that frees pages before it
// rewrites the map can leave, after a crash, a chain that still names pages
// marked free. Their bytes are still there, so such a file stays readable and
// compaction copies it. Pages that hold the container's own structures are
// refused.
bool TUserFilePageMapManager::ValidPage(int32_t page) const {
  // Page 0 is the header, and numbers at or past TotalPages lie outside the file.
  return page >= 1 && page < FPageFile.Header().TotalPages && !FFreeSpace.IsMapPage(page) &&
         !(FReserved && FReserved(page));
}

void TUserFilePageMapManager::MarkHeld(const std::vector<int32_t>& pages, bool held) {
  for (int32_t p : pages) {
    if (p < 0) continue;
    if (static_cast<size_t>(p) >= FHeld.size()) {
      // Clearing a page beyond the bitmap does nothing; setting one grows the bitmap to at least
      // double its size, so repeated growth stays amortised.
      if (!held) continue;
      FHeld.resize(std::max(static_cast<size_t>(p) + 1, FHeld.size() * 2));
    }
    FHeld[static_cast<size_t>(p)] = held;
  }
}

void TUserFilePageMapManager::MarkHeld(const TFileMaps& maps, bool held) {
  MarkHeld(maps.MapPages, held);
  MarkHeld(maps.DataPages, held);
}

void TUserFilePageMapManager::CachePut(int32_t firstMapPage, std::shared_ptr<TFileMaps> maps) {
  // Dropping first clears the held marks of any earlier lists for this chain before the new lists
  // set theirs.
  CacheDrop(firstMapPage);
  MarkHeld(*maps, true);
  FLru.emplace_front(firstMapPage, std::move(maps));
  FCache[firstMapPage] = FLru.begin();
  // Evicted lists lose their held marks; callers that still hold the shared pointer keep using
  // them.
  while (FLru.size() > kMaxCachedFiles) {
    MarkHeld(*FLru.back().second, false);
    FCache.erase(FLru.back().first);
    FLru.pop_back();
  }
}

void TUserFilePageMapManager::CacheDrop(int32_t firstMapPage) {
  auto it = FCache.find(firstMapPage);
  if (it == FCache.end()) return;
  MarkHeld(*it->second->second, false);
  FLru.erase(it->second);
  FCache.erase(it);
}

std::shared_ptr<TFileMaps> TUserFilePageMapManager::GetMaps(const TDirectoryElement& element) {
  const int32_t first = element.FirstMapPageNo;
  if (first < 0)
    throw platform::Exception(
        "TUserFilePageMapManager.GetMaps - Invalid parameter FileRec.FirstMapPageNo");
  if (auto it = FCache.find(first); it != FCache.end()) {
    // A hit moves the entry to the front without copying; splice keeps the iterator stored in
    // FCache valid.
    FLru.splice(FLru.begin(), FLru, it->second);
    return it->second->second;
  }
  if (element.FileSize < 0) ChainDamaged();
  const int64_t dataCount = CoverCount(element.FileSize, FPageDataSize);
  const int64_t mapCount = CoverCount(dataCount, FEntriesPerMap);
  if (!ValidPage(first)) ChainDamaged();
  auto maps = std::make_shared<TFileMaps>();
  // An empty file still owns its first map page, which holds no entries.
  if (mapCount == 0) {
    maps->MapPages.push_back(first);
  } else {
    // A chain cannot have more map pages than the file has pages; this bounds the reserve calls
    // below against a damaged size.
    if (mapCount > FPageFile.Header().TotalPages) ChainDamaged();
    maps->MapPages.reserve(static_cast<size_t>(mapCount));
    maps->DataPages.reserve(static_cast<size_t>(dataCount));
    TScopedPage sp(FPageFile);
    int32_t pageNo = first;
    for (int64_t m = 0; m < mapCount; ++m) {
      // Rejecting a page already in the chain stops a loop in the NextPage links.
      if (!ValidPage(pageNo) ||
          std::find(maps->MapPages.begin(), maps->MapPages.end(), pageNo) != maps->MapPages.end())
        ChainDamaged();
      if (!FPageFile.ReadPage(sp.page, pageNo, -1, TPageRole{ptPageMap, 0}))
        throw platform::Exception("TUserFilePageMapManager.GetMaps - Error on reading map page.");
      maps->MapPages.push_back(pageNo);
      // The last map page holds only the remainder: 2500 data pages with 1024 entries per map give
      // 1024, 1024 and 452.
      const int64_t take = std::min<int64_t>(FEntriesPerMap, dataCount - m * FEntriesPerMap);
      const auto* entries = reinterpret_cast<const int32_t*>(sp.page.Data);
      for (int64_t k = 0; k < take; ++k) {
        if (!ValidPage(entries[k])) ChainDamaged();
        maps->DataPages.push_back(entries[k]);
      }
      pageNo = sp.page.NextPage;
      // The chain may end only at its last needed map page; any link past that page is not
      // followed.
      if (m + 1 < mapCount && pageNo == -1) ChainDamaged();
    }
    // A data entry naming one of the file's own map pages would let a write
    // overwrite the map.
    std::vector<int32_t> sortedMaps = maps->MapPages;
    std::sort(sortedMaps.begin(), sortedMaps.end());
    for (int32_t p : maps->DataPages)
      if (std::binary_search(sortedMaps.begin(), sortedMaps.end(), p)) ChainDamaged();
  }
  CachePut(first, maps);
  return maps;
}

const TFileMaps& TUserFilePageMapManager::ReadMaps(const TDirectoryElement& element) {
  // Only the front entry is checked directly; any other file goes through GetMaps, which moves it
  // to the front.
  if (!FLru.empty() && element.FirstMapPageNo >= 0 && FLru.front().first == element.FirstMapPageNo)
    return *FLru.front().second;
  // GetMaps leaves the lists at the front of the cache, which keeps them.
  return *GetMaps(element);
}

bool TUserFilePageMapManager::SaveMapPages(size_t first, size_t count, const TFileMaps& maps) {
  TScopedPage sp(FPageFile);
  // Writes map positions first to first + count - 1 and stops at the end of the list; each page
  // starts from zeros, so unused entries read as 0.
  for (size_t i = first; i < first + count && i < maps.MapPages.size(); ++i) {
    std::memset(sp.page.Data, 0, static_cast<size_t>(FPageDataSize));
    // The last map page in the list ends the chain with -1; every other page links to the next one
    // in list order.
    sp.page.NextPage = i + 1 < maps.MapPages.size() ? maps.MapPages[i + 1] : -1;
    sp.page.PageType = ptPageMap;
    sp.page.Encryption = 0;
    sp.page.CheckKind = 0;
    // Entry slice of map position i: with 1024 entries per map, position 1 carries data pages 1024
    // to 2047.
    const size_t from = i * static_cast<size_t>(FEntriesPerMap);
    if (from < maps.DataPages.size()) {
      const size_t n = std::min<size_t>(FEntriesPerMap, maps.DataPages.size() - from);
      std::memcpy(sp.page.Data, maps.DataPages.data() + from, n * sizeof(int32_t));
    }
    if (!FPageFile.WritePage(sp.page, maps.MapPages[i], -1)) {
      FLastError = FPageFile.LastError();
      return false;
    }
  }
  return true;
}

bool TUserFilePageMapManager::TakePages(int32_t count, int32_t nearPage, bool uniform,
                                        TIntegerArray& got, const std::vector<int32_t>& undo) {
  bool ok = false;
  // A free-space map page that could not be written leaves the maps as before.
  if (const int32_t failure = WriteFailureOf(
          FPageFile, [&] { ok = FFreeSpace.GetPages(count, nearPage, uniform, got); })) {
    // A nonzero result from WriteFailureOf is the page layer's error code, kept as this object's
    // LastError.
    FLastError = failure;
    ReleasePages(undo);
    return false;
  }
  // Running out of pages also gives `undo` back, so a failed data allocation returns the map pages
  // taken just before it.
  if (!ok) {
    ReleasePages(undo);
    FLastError = errNoFreePages;
  }
  return ok;
}

void TUserFilePageMapManager::ReleasePages(const std::vector<int32_t>& pages) {
  if (pages.empty()) return;
  TIntegerArray list(0, 10, 100);
  for (int32_t p : pages) list.Append(p);
  // A map page that cannot be written keeps the pages taken (the maps stay
  // as before); they come back at the next compaction. Damage still raises.
  WriteFailureOf(FPageFile, [&] { FFreeSpace.FreePages(list); });
}

bool TUserFilePageMapManager::AppendPages(TDirectoryElement& element, int32_t count, bool zeroFill,
                                          int64_t keepFrom, int64_t keepTo) {
  if (count <= 0)
    throw platform::Exception("TUserFilePageMapManager.AppendPages - PageCount <= 0.");
  FLastError = 0;
  const bool fresh = element.FirstMapPageNo < 0;
  std::shared_ptr<TFileMaps> maps = fresh ? std::make_shared<TFileMaps>() : GetMaps(element);
  const size_t oldMaps = maps->MapPages.size();
  const size_t oldData = maps->DataPages.size();
  // Example: 1000 data pages plus 100 more, with 1024 entries per map, need 2 map pages, so one
  // more is taken near the current last map page.
  const int64_t wantMaps = CoverCount(static_cast<int64_t>(oldData) + count, FEntriesPerMap);

  std::vector<int32_t> taken;
  TIntegerArray got(0, 10, 100);
  if (wantMaps > static_cast<int64_t>(oldMaps)) {
    const int32_t nearPage = oldMaps ? maps->MapPages.back() + 1 : 1;
    if (!TakePages(static_cast<int32_t>(wantMaps - oldMaps), nearPage, false, got, {}))
      return false;
    for (int32_t i = 0; i < got.ItemCount(); ++i) taken.push_back(got[i]);
  }
  // The old last map page is rewritten as well, because it receives new entries and a link to the
  // first new map page.
  const size_t firstWrite = oldMaps ? oldMaps - 1 : 0;
  TIntegerArray gotData(0, 10, 100);
  const int32_t nearData = oldData ? maps->DataPages.back() + 1 : 1;
  // Once the file outgrows one extent, its data pages come only from extents that are not mixed.
  const bool uniform = static_cast<int64_t>(oldData) + count > FPageFile.Header().PagesPerExtent;
  // The map pages just taken are passed as undo, so a failed data allocation releases them.
  if (!TakePages(count, nearData, uniform, gotData, taken)) return false;
  maps->MapPages.insert(maps->MapPages.end(), taken.begin(), taken.end());
  for (int32_t i = 0; i < gotData.ItemCount(); ++i) {
    maps->DataPages.push_back(gotData[i]);
    taken.push_back(gotData[i]);
  }

  // The lists in memory already include the new pages, but those pages get no held marks until the
  // chain is on disk.
  bool ok = SaveMapPages(firstWrite, maps->MapPages.size() - firstWrite, *maps);
  if (ok && zeroFill) {
    TScopedPage zero(FPageFile);
    zero.page.PageType = ptData;
    // Only the new pages are zero-filled, and indexes inside [keepFrom, keepTo) are skipped.
    for (size_t k = oldData; ok && k < maps->DataPages.size(); ++k) {
      const auto idx = static_cast<int64_t>(k);
      if (idx >= keepFrom && idx < keepTo) continue;
      if (!FPageFile.WritePage(zero.page, maps->DataPages[k], -1)) {
        FLastError = FPageFile.LastError();
        ok = false;
      }
    }
  }
  if (!ok) {
    // Entries beyond the file's size mean nothing to a reader, so the old
    // chain on disk still describes the file; give the new pages back.
    maps->MapPages.resize(oldMaps);
    maps->DataPages.resize(oldData);
    // Rewrites the old last map page with its old entries and a -1 link, in case the write above
    // already changed it.
    if (oldMaps) SaveMapPages(oldMaps - 1, 1, *maps);
    ReleasePages(taken);
    return false;
  }
  if (fresh) {
    element.FirstMapPageNo = maps->MapPages.front();
    CachePut(element.FirstMapPageNo, maps);
  } else {
    // A file whose lists were already cached was changed in place, so only the new pages need held
    // marks.
    MarkHeld(taken, true);
  }
  return true;
}

bool TUserFilePageMapManager::DeletePagesFromEOF(TDirectoryElement& element, int32_t count) {
  if (element.FirstMapPageNo < 0)
    throw platform::Exception("TUserFilePageMapManager.DeletePagesFromEOF - File map not exists.");
  FLastError = 0;
  std::shared_ptr<TFileMaps> maps = GetMaps(element);
  const int64_t have = static_cast<int64_t>(maps->DataPages.size());
  // A negative count removes nothing, and a count larger than the file removes every data page.
  const int64_t keep = std::max<int64_t>(0, have - std::max(0, count));
  // Example: 2000 data pages minus 1000, with 1024 entries per map, keep 1000 pages in one map
  // page; the second map page and the last 1000 data pages are released.
  const int64_t keptMaps = CoverCount(keep, FEntriesPerMap);
  if (keptMaps == 0) {
    // When nothing is kept, the whole chain is released, first map page included, and the element
    // is left without one.
    ReleaseAll(element);
    element.FirstMapPageNo = -1;
    return true;
  }
  // SaveMapPages indexes by map position; give it a view with the last kept
  // map page only, which then ends the chain.
  TFileMaps last;
  last.MapPages = {maps->MapPages[static_cast<size_t>(keptMaps - 1)]};
  last.DataPages.assign(maps->DataPages.begin() + (keptMaps - 1) * FEntriesPerMap,
                        maps->DataPages.begin() + keep);
  // The chain must stop naming the pages before anyone may reuse them.
  if (!SaveMapPages(0, 1, last)) return false;
  std::vector<int32_t> release(maps->MapPages.begin() + keptMaps, maps->MapPages.end());
  release.insert(release.end(), maps->DataPages.begin() + keep, maps->DataPages.end());
  // The cached lists are cut in place before the release, so later readers never see the freed
  // pages.
  maps->MapPages.resize(static_cast<size_t>(keptMaps));
  maps->DataPages.resize(static_cast<size_t>(keep));
  MarkHeld(release, false);
  ReleasePages(release);
  return true;
}

bool TUserFilePageMapManager::SetSize(TDirectoryElement& element, bool zeroFill, int64_t newSize,
                                      int64_t keepFrom, int64_t keepTo) {
  if (newSize < 0) return false;
  const int64_t want = CoverCount(newSize, FPageDataSize);
  // A page count past int32 cannot fit in a map entry and is reported as no free pages.
  if (want > INT32_MAX) {
    FLastError = errNoFreePages;
    return false;
  }
  if (element.FirstMapPageNo < 0)
    return want == 0 ||
           AppendPages(element, static_cast<int32_t>(want), zeroFill, keepFrom, keepTo);
  const int64_t have = static_cast<int64_t>(GetMaps(element)->DataPages.size());
  if (want > have)
    return AppendPages(element, static_cast<int32_t>(want - have), zeroFill, keepFrom, keepTo);
  // A size of 0 on an existing chain frees even its first map page, leaving the element with
  // FirstMapPageNo -1.
  if (want < have || want == 0)
    return DeletePagesFromEOF(element, static_cast<int32_t>(have - want));
  return true;
}

bool TUserFilePageMapManager::GetPages(TDirectoryElement& element, int64_t position, int64_t count,
                                       bool grow, std::vector<int32_t>& pages) {
  pages.clear();
  // The last test keeps position + count from overflowing.
  if (position < 0 || count < 0 || position > INT64_MAX - count) return false;
  FLastError = 0;
  if (count == 0) return true;
  const int64_t firstIdx = position / FPageDataSize;
  // Example: position 4000 and count 200 with 4096-byte pages give indexes 0 and 1.
  const int64_t lastIdx = (position + count - 1) / FPageDataSize;
  if (grow && CoverCount(position + count, FPageDataSize) > DataPageCount(element)) {
    // The requested index range becomes the keep range, so AppendPages leaves those pages
    // unzeroed.
    if (!SetSize(element, true, position + count, firstIdx, lastIdx + 1)) return false;
  }
  if (element.FirstMapPageNo < 0) return true;
  const auto maps = GetMaps(element);
  const int64_t have = static_cast<int64_t>(maps->DataPages.size());
  // Without grow, indexes past the file's end are omitted, so the list can hold fewer pages than
  // the range spans.
  for (int64_t i = firstIdx; i <= lastIdx && i < have; ++i) pages.push_back(maps->DataPages[i]);
  return true;
}

void TUserFilePageMapManager::ReleaseAll(const TDirectoryElement& element) {
  if (element.FirstMapPageNo < 0) return;
  const auto maps = GetMaps(element);
  std::vector<int32_t> release = maps->MapPages;
  release.insert(release.end(), maps->DataPages.begin(), maps->DataPages.end());
  // The held marks are cleared and the lists dropped before the pages go back to free space.
  CacheDrop(element.FirstMapPageNo);
  ReleasePages(release);
}

int32_t TUserFilePageMapManager::DataPageCount(const TDirectoryElement& element) {
  if (element.FirstMapPageNo < 0) return 0;
  return static_cast<int32_t>(GetMaps(element)->DataPages.size());
}

}  // namespace dbengine
