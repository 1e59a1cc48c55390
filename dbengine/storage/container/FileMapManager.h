#pragma once
// Page maps of inner files: each file keeps its data pages in a chain of
// page-map pages (M = PageDataSize / 4 page numbers each) starting at the page
// its directory element names. This class reads, caches, grows and shrinks
// those chains. It never writes directory elements: it updates the caller's
// copy (FirstMapPageNo) and the caller stores it.
//
// Page numbers read from disk are checked before use: a map or data entry
// that names the header, a free-space map page, a directory page, a free page
// or a page beyond the file is structural damage and raises.
//
// Cached lists are shared: an operation keeps its lists alive even when the
// cache drops them, and the least recently used file is dropped first.
//
// Ownership: the page layer and the free-space manager are not owned and must
// outlive this object. Thread-safety: none; the container serialises access.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dbengine/storage/container/DirectoryElement.h"
#include "dbengine/storage/container/VSArrays.h"

namespace dbengine {

class TPageFileManager;
class TFreeSpaceManager;

struct TFileMaps {
  std::vector<int32_t> MapPages;   // chain order
  std::vector<int32_t> DataPages;  // file order
};

class TUserFilePageMapManager {
 public:
  // Files whose lists are kept in memory at most.
  static constexpr size_t kMaxCachedFiles = 100;

  TUserFilePageMapManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);
  TUserFilePageMapManager(const TUserFilePageMapManager&) = delete;
  TUserFilePageMapManager& operator=(const TUserFilePageMapManager&) = delete;

  // Pages that belong to the container's own structures beyond the header
  // and the free-space maps (the directory chain); used to check map entries.
  void SetReservedPageTest(std::function<bool(int32_t)> test) { FReserved = std::move(test); }

  int32_t GetCoverPageCount(int64_t size) const;

  // The file's lists, loaded from its chain when not cached. Raises on damage.
  std::shared_ptr<TFileMaps> GetMaps(const TDirectoryElement& element);
  // The same lists without a share in them, for a caller that only reads
  // them: valid until the next call that loads, changes or drops lists. The
  // file used last is answered without a search.
  const TFileMaps& ReadMaps(const TDirectoryElement& element);
  // Adds `count` data pages at the end. Pages with index in [keepFrom, keepTo)
  // are not zero-filled (the caller writes them whole at once). False with
  // LastError -17 when no pages could be allocated, or the page layer's error
  // when a map page could not be written; the file is then as before.
  bool AppendPages(TDirectoryElement& element, int32_t count, bool zeroFill, int64_t keepFrom = 0,
                   int64_t keepTo = 0);
  // Removes the last `count` data pages: the map is rewritten first, then the
  // pages are released. False (file as before) when the map page cannot be written.
  bool DeletePagesFromEOF(TDirectoryElement& element, int32_t count);
  // Makes the page list cover exactly newSize bytes.
  bool SetSize(TDirectoryElement& element, bool zeroFill, int64_t newSize, int64_t keepFrom = 0,
               int64_t keepTo = 0);
  // The data pages holding bytes [position, position + count); with grow the
  // file's pages are extended to cover them first (pages fully inside the
  // range are left for the caller to write). False on a failed growth or a
  // negative position or count.
  bool GetPages(TDirectoryElement& element, int64_t position, int64_t count, bool grow,
                std::vector<int32_t>& pages);
  // Releases every page of a file whose element no longer names them.
  void ReleaseAll(const TDirectoryElement& element);
  // Number of data pages the file holds now.
  int32_t DataPageCount(const TDirectoryElement& element);

  // True when a file whose page lists are in memory holds the page.
  bool Holds(int32_t page) const {
    return page >= 0 && static_cast<size_t>(page) < FHeld.size() && FHeld[static_cast<size_t>(page)];
  }

  int32_t LastError() const { return FLastError; }
  void SetLastError(int32_t value) { FLastError = value; }

 private:
  bool SaveMapPages(size_t first, size_t count, const TFileMaps& maps);
  bool ValidPage(int32_t page) const;
  void CachePut(int32_t firstMapPage, std::shared_ptr<TFileMaps> maps);
  void CacheDrop(int32_t firstMapPage);
  void MarkHeld(const TFileMaps& maps, bool held);
  void MarkHeld(const std::vector<int32_t>& pages, bool held);
  void ReleasePages(const std::vector<int32_t>& pages);
  // GetPages of the free-space maps; on failure gives `undo` back and sets
  // LastError (-17, or the page layer's error when a map page write failed).
  bool TakePages(int32_t count, int32_t nearPage, bool uniform, TIntegerArray& got,
                 const std::vector<int32_t>& undo);

  TPageFileManager& FPageFile;
  int32_t FLastError = 0;
  TFreeSpaceManager& FFreeSpace;
  int32_t FPageDataSize;
  int32_t FEntriesPerMap;
  std::function<bool(int32_t)> FReserved;
  // LRU: most recently used at the front.
  std::list<std::pair<int32_t, std::shared_ptr<TFileMaps>>> FLru;
  std::unordered_map<int32_t, decltype(FLru)::iterator> FCache;
  std::vector<bool> FHeld;  // by page number: held by a cached file
};

}  // namespace dbengine
