#pragma once
// Free-space maps of a container: which pages are free, which extents are
// wholly free and which are mixed (shared by small allocations).
//
// Three bitmaps, loaded whole when the container opens and written back page
// by page whenever a call changes them: PFS (one bit per page, 1 = free), GAM
// (one bit per extent, 1 = wholly free) and SGAM (one bit per extent,
// 1 = mixed). Small requests are served from mixed extents; uniform requests
// (files that outgrow an extent) take wholly free extents so large files stay
// contiguous; a uniform request never takes the free pages left in a shared
// extent, even one next to `near`. That is on purpose: a uniform file owns its
// extents whole, and counting a shared extent's leftovers towards it would
// leave the extent counted as both shared and owned. The container grows by
// whole extents and never shrinks in place.
//
// The free and mixed counts are derived from the bitmaps. A call that fails
// (the file cannot grow, a map page cannot be written) leaves the in-memory
// maps and the header image as they were before the call.
//
// Ownership: the page layer is not owned and must outlive this object.
// Thread-safety: none; the container serialises all access.

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/VSArrays.h"
#include "platform/Exception.h"

namespace dbengine {

// A free-space map page could not be written. The maps are rolled back before
// this is raised, and the rollback writes pages too, so the page layer's error
// code no longer tells of the failure; this type does.
class EFreeSpaceSaveError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Runs `step`. A page that could not be written below it gives the page
// layer's error code (errWritePageData when a rollback cleared it); 0 when
// the step ran through. Any other exception is structural damage and passes.
template <typename Step>
int32_t WriteFailureOf(const TPageFileManager& pageFile, Step&& step) {
  try {
    step();
    return 0;
  } catch (const EFreeSpaceSaveError&) {
    return pageFile.LastError() ? pageFile.LastError() : errWritePageData;
  } catch (const platform::Exception&) {
    if (pageFile.LastError() == 0) throw;
    return pageFile.LastError();
  }
}

void SetBit(uint8_t* bitmap, int64_t index, bool value);
bool GetBit(const uint8_t* bitmap, int64_t index);

class TFreeSpaceManager {
 public:
  // Computes the geometry and loads the maps. Raises on a geometry the layout
  // cannot serve (pages per extent must divide the bits of a page) and when
  // the header's map pages cannot cover its extents or cannot be read.
  explicit TFreeSpaceManager(TPageFileManager& pageFile);
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  // Pages that loaded structures above hold (the directory chain, the page
  // lists of files in memory). Whatever the bitmaps say, such pages and the
  // free-space map pages themselves are never handed out.
  void SetInUseTest(std::function<bool(int32_t)> test) { FInUse = std::move(test); }

  // Makes the bitmaps agree with the pages in use: every page of the extent
  // area that is neither a map page nor `used` becomes free, and each extent
  // wholly free, full or mixed by its pages; every map page is written.
  // For maps found lying (a page with a fixed place or one the directory
  // holds called free): nothing else they say can be believed either.
  void Rebuild(const std::function<bool(int32_t)>& used);

  void LoadPFS();
  void LoadGAM();
  // Write every map page whose flag is 1; a write that fails raises
  // EFreeSpaceSaveError.
  void SavePFS(const TIntegerArray& dirty);
  void SaveGAM(const TIntegerArray& dirty);

  int32_t GetPFSPageNo(int64_t extent) const;
  int32_t GetGAMPageNo(int64_t extent) const;

  // Fills `pages` with `count` page numbers, preferring the extent of `near`.
  // False when the file cannot grow (disk full); the maps are then unchanged.
  // A map page that cannot be written raises EFreeSpaceSaveError, the maps
  // rolled back; so does FreePages.
  bool GetPages(int32_t count, int32_t nearPage, bool uniformOnly, TIntegerArray& pages);
  // Releases the listed pages. Pages outside the extent area or beyond the
  // file are ignored; a map page or a page that is already free raises
  // (a damaged page map), and nothing is released then.
  void FreePages(const TIntegerArray& pages);
  // Bytes of the wholly free extents.
  int64_t GetFreePageCount() const;

  int64_t FreeExtentCount() const { return FFreeExtentCount; }
  int64_t MixedExtentCount() const { return FMixedExtentCount; }
  int64_t ExtentCount() const { return FExtentCount; }
  int32_t PFSBytesPerPage() const { return FPFSBytesPerPage; }
  int32_t GAMBytesPerPage() const { return FGAMBytesPerPage; }
  int32_t ExtentsPerPFSPage() const { return FExtentsPerPFSPage; }
  int32_t ExtentsPerGAMPage() const { return FExtentsPerGAMPage; }
  const TIntegerArray& PFSPages() const { return FPFSPageMap; }
  const TIntegerArray& GAMPages() const { return FGAMPageMap; }
  // True when the page is free in the PFS bitmap.
  bool IsPageFree(int32_t page) const;
  // True when the page is a PFS, GAM or SGAM page.
  bool IsMapPage(int32_t page) const;
  // True when the extent's SGAM bit is set: shared by small allocations.
  // Extents outside the map read as not mixed.
  bool IsExtentMixed(int64_t extent) const;

 private:
  struct Undo;
  // What a call may change, as it is before the call.
  Undo Snapshot() const;
  void CountExtents();
  void TakePages(int64_t extent, int32_t count, bool uniform, TIntegerArray& pages,
                 TIntegerArray& pfsDirty, TIntegerArray& gamDirty, Undo& undo);
  int64_t AddExtents(int64_t missingPages, bool uniform, TIntegerArray& pfsDirty,
                     TIntegerArray& gamDirty, Undo& undo);
  void ClassifyExtent(int64_t extent, Undo& undo);
  void SetMapBit(std::vector<uint8_t>& bitmap, int64_t index, bool value, Undo& undo);
  bool ExtentAllFree(int64_t extent) const;
  bool ExtentAnyFree(int64_t extent) const;
  void Rollback(Undo& undo, const TIntegerArray& pfsDirty, const TIntegerArray& gamDirty);
  // Raises EFreeSpaceSaveError with `message` and `reportedNo` when the page
  // cannot be written.
  void WriteMapPage(int32_t pageNo, uint8_t kind, const uint8_t* bytes, int32_t size,
                    const char* message, int32_t reportedNo);

  TPageFileManager& FPageFile;
  std::function<bool(int32_t)> FInUse;
  std::vector<uint8_t> FPFS;
  std::vector<uint8_t> FGAM;
  std::vector<uint8_t> FSGAM;
  TIntegerArray FPFSPageMap;
  TIntegerArray FGAMPageMap;
  int32_t FPageDataSize = 0;
  int32_t FGAMBytesPerPage = 0;
  int32_t FExtentsPerGAMPage = 0;
  int32_t FExtentsPerPFSPage = 0;
  int32_t FPFSBytesPerPage = 0;
  int32_t FPagesPerExtent = 0;
  int64_t FFreeExtentCount = 0;
  int64_t FMixedExtentCount = 0;
  int64_t FExtentCount = 0;
  int64_t FExtentAreaPages = 0;
};

}  // namespace dbengine
