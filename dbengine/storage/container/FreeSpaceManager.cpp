/*
 * Tracks the container's free space in three bitmaps kept in memory and mirrored on map pages at
 * fixed positions. PFS has one bit per page of the extent area (1 = free), GAM one bit per extent
 * (1 = wholly free), and SGAM one bit per extent (1 = mixed and not full). The constructor loads
 * all three from the pages the header counts. GetPages and FreePages change bits through
 * SetMapBit, which records each change in an Undo, flag the map pages they touched as dirty, and
 * save GAM before PFS. A failure calls Rollback, which reverses the recorded changes and rewrites
 * the pages that existed before the call. Rebuild recomputes every bit from a caller's test of
 * which pages are in use.
 */
#include "dbengine/storage/container/FreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace dbengine {

// Bits are numbered from the least significant bit of each byte: index 10 is bit 2 of byte 1.
void SetBit(uint8_t* bitmap, int64_t index, bool value) {
  const auto mask = static_cast<uint8_t>(1u << (index % 8));
  if (value)
    bitmap[index / 8] |= mask;
  else
    bitmap[index / 8] &= static_cast<uint8_t>(~mask);
}

bool GetBit(const uint8_t* bitmap, int64_t index) {
  return (bitmap[index / 8] >> (index % 8)) & 1u;
}

// Everything one call changes, so that a failing call can be taken back.
struct TFreeSpaceManager::Undo {
  struct BitChange {
    std::vector<uint8_t>* Bitmap;
    int64_t Index;
    bool Old;
  };
  // Changed bits in the order they changed; Rollback undoes them newest first, before cutting the
  // bitmaps back to their recorded sizes.
  std::vector<BitChange> Bits;
  // Sizes and counts from before the call, restored as a whole rather than bit by bit.
  size_t PFSSize, GAMSize, SGAMSize;
  int32_t PFSPages, GAMPages;
  int64_t Free, Mixed, Extents, AreaPages;
  // Header fields that AddExtents and file growth can change.
  int32_t HeaderPFS, HeaderGAM, HeaderTotal;
};

TFreeSpaceManager::Undo TFreeSpaceManager::Snapshot() const {
  const TSFHeader& h = FPageFile.Header();
  return Undo{{},
              FPFS.size(),
              FGAM.size(),
              FSGAM.size(),
              FPFSPageMap.ItemCount(),
              FGAMPageMap.ItemCount(),
              FFreeExtentCount,
              FMixedExtentCount,
              FExtentCount,
              FExtentAreaPages,
              h.PFSPageCount,
              h.GAMPageCount,
              h.TotalPages};
}

TFreeSpaceManager::TFreeSpaceManager(TPageFileManager& pageFile)
    : FPageFile(pageFile), FPFSPageMap(0, 10, 10), FGAMPageMap(0, 10, 10) {
  const TSFHeader& h = FPageFile.Header();
  FPageDataSize = FPageFile.PageDataSize();
  FPagesPerExtent = h.PagesPerExtent;
  const int64_t bits = int64_t{8} * FPageDataSize;
  // The map pages are placed where the extents they cover begin; that only
  // adds up when an extent never straddles a map page's range.
  if (bits % FPagesPerExtent != 0)
    throw platform::Exception(
        "TFreeSpaceManager.Create - pages per extent must divide the bits of a page.");
  // After the check above this is the whole page: 4096 data bytes and 8 pages per extent give 4096
  // PFS bytes covering 4096 extents.
  FPFSBytesPerPage = static_cast<int32_t>((bits - bits % FPagesPerExtent) / 8);
  FExtentsPerPFSPage = FPFSBytesPerPage * 8 / FPagesPerExtent;
  // GAM bytes are derived the same way: with 4096 extents per PFS page, 32768 bits leave 4096
  // bytes at one bit per extent, so one GAM page covers 32768 extents.
  FGAMBytesPerPage = static_cast<int32_t>((bits - bits % FExtentsPerPFSPage) / 8);
  FExtentsPerGAMPage = FGAMBytesPerPage * 8;
  // Pages after the last whole extent are not part of the extent area, and a file too short for
  // any extent gives 0 extents.
  FExtentCount = (int64_t{h.TotalPages} - h.FirstExtentPage) / FPagesPerExtent;
  if (FExtentCount < 0) FExtentCount = 0;
  FExtentAreaPages = FExtentCount * FPagesPerExtent;
  // Header counts that cannot cover every extent are refused before any bitmap is read.
  if (int64_t{h.PFSPageCount} * FExtentsPerPFSPage < FExtentCount)
    throw platform::Exception(
        "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!");
  if (int64_t{h.GAMPageCount} * FExtentsPerGAMPage < FExtentCount)
    throw platform::Exception(
        "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!");
  LoadPFS();
  LoadGAM();
  CountExtents();
}

void TFreeSpaceManager::CountExtents() {
  FFreeExtentCount = 0;
  FMixedExtentCount = 0;
  for (int64_t e = 0; e < FExtentCount; ++e) {
    // The free and mixed counts are derived from the bits rather than stored, so they match the
    // loaded or rebuilt maps.
    if (GetBit(FGAM.data(), e)) ++FFreeExtentCount;
    if (GetBit(FSGAM.data(), e)) ++FMixedExtentCount;
  }
}

namespace {

// Reads one map page's bitmap bytes; false when the page is unreadable or is
// not of the expected kind.
bool ReadMapPage(TPageFileManager& pageFile, int32_t pageNo, uint8_t kind, int32_t size,
                 uint8_t* out) {
  // Page 0 and pages past the file are refused before any read.
  if (pageNo < 1 || pageNo >= pageFile.Header().TotalPages) return false;
  std::vector<uint8_t> data(static_cast<size_t>(pageFile.PageDataSize()));
  TFFPage page;
  page.Data = data.data();
  if (!pageFile.ReadPage(page, pageNo, size, TPageRole{kind, 0}, {}, true)) return false;
  // Only the bitmap part of the page is copied; the rest of the page data is ignored.
  std::memcpy(out, data.data(), static_cast<size_t>(size));
  return true;
}

// The map pages lie at first + i * stride. Returns the first i below `count`
// whose page (plus `extra` pages after it) would lie at or past the end of
// the file, or -1 when all of them lie inside. Counts come from the header,
// whose check value cannot vouch for them, so this runs before any bitmap is
// sized by them.
int64_t FirstMapPageOutside(int64_t first, int64_t stride, int64_t count, int64_t extra,
                            int64_t totalPages) {
  if (count <= 0) return -1;
  // Fast path: the last map page, plus the extra pages after it, lies inside the file.
  if (first + (count - 1) * stride + extra < totalPages) return -1;
  const int64_t room = totalPages - extra - first;  // pages first + i * stride < this
  if (room <= 0) return 0;
  // The ceiling of room / stride is the first index whose page is not below room. Example: first
  // 1, stride 100, count 5 and 350 pages give room 349 and index 4, which is page 401.
  return (room + stride - 1) / stride;
}

}  // namespace

void TFreeSpaceManager::LoadPFS() {
  const int32_t count = FPageFile.Header().PFSPageCount;
  const int64_t stride = int64_t{FExtentsPerPFSPage} * FPagesPerExtent;
  const int64_t outside = FirstMapPageOutside(1, stride, count, 0, FPageFile.Header().TotalPages);
  if (outside >= 0)
    throw platform::Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " +
                              std::to_string(1 + outside * stride));
  // Zero-filled before reading; each map page fills its own slice of FPFSBytesPerPage bytes.
  FPFS.assign(static_cast<size_t>(count) * FPFSBytesPerPage, 0);
  FPFSPageMap.SetSize(0);
  for (int32_t i = 0; i < count; ++i) {
    // PFS page i sits at the first page of the extents it covers: 1, 1 + stride, 1 + 2 * stride,
    // and so on.
    const int64_t pageNo = 1 + int64_t{i} * FExtentsPerPFSPage * FPagesPerExtent;
    if (pageNo > INT32_MAX ||
        !ReadMapPage(FPageFile, static_cast<int32_t>(pageNo), ptPFS, FPFSBytesPerPage,
                     FPFS.data() + static_cast<size_t>(i) * FPFSBytesPerPage))
      throw platform::Exception("TFreeSpaceManager.LoadPFS - can not load page, pageNo = " +
                                std::to_string(pageNo));
    FPFSPageMap.Append(static_cast<int32_t>(pageNo));
  }
}

void TFreeSpaceManager::LoadGAM() {
  const int32_t count = FPageFile.Header().GAMPageCount;
  const int64_t stride = int64_t{FExtentsPerGAMPage} * FPagesPerExtent;
  const int64_t total = FPageFile.Header().TotalPages;
  // Passing extra = 1 also checks the SGAM page that follows each GAM page.
  const int64_t outside = FirstMapPageOutside(2, stride, count, 1, total);
  if (outside >= 0) {
    // The same text the page-by-page load would give for that page pair.
    const int64_t pageNo = 2 + outside * stride;
    throw platform::Exception(
        std::string(pageNo < total ? "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = "
                                   : "TFreeSpaceManager.LoadGAM - can not load page, pageNo = ") +
        std::to_string(pageNo));
  }
  FGAM.assign(static_cast<size_t>(count) * FGAMBytesPerPage, 0);
  FSGAM.assign(static_cast<size_t>(count) * FGAMBytesPerPage, 0);
  FGAMPageMap.SetSize(0);
  for (int32_t j = 0; j < count; ++j) {
    const int64_t pageNo = 2 + int64_t{j} * FExtentsPerGAMPage * FPagesPerExtent;
    const size_t at = static_cast<size_t>(j) * FGAMBytesPerPage;
    // pageNo + 1 must fit in int32 too, because the SGAM page is read there.
    if (pageNo + 1 > INT32_MAX || !ReadMapPage(FPageFile, static_cast<int32_t>(pageNo), ptGAM,
                                               FGAMBytesPerPage, FGAM.data() + at))
      throw platform::Exception("TFreeSpaceManager.LoadGAM - can not load page, pageNo = " +
                                std::to_string(pageNo));
    if (!ReadMapPage(FPageFile, static_cast<int32_t>(pageNo + 1), ptSGAM, FGAMBytesPerPage,
                     FSGAM.data() + at))
      throw platform::Exception("TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = " +
                                std::to_string(pageNo));
    FGAMPageMap.Append(static_cast<int32_t>(pageNo));
  }
}

void TFreeSpaceManager::WriteMapPage(int32_t pageNo, uint8_t kind, const uint8_t* bytes,
                                     int32_t size, const char* message, int32_t reportedNo) {
  // The page is zero-padded past the bitmap bytes. reportedNo is the number put in the error text;
  // it differs from pageNo only for an SGAM page.
  std::vector<uint8_t> data(static_cast<size_t>(FPageDataSize), 0);
  std::memcpy(data.data(), bytes, static_cast<size_t>(size));
  TFFPage page;
  page.Data = data.data();
  page.PageType = kind;
  if (!FPageFile.WritePage(page, pageNo, size))
    throw EFreeSpaceSaveError(std::string(message) + std::to_string(reportedNo));
}

void TFreeSpaceManager::SavePFS(const TIntegerArray& dirty) {
  // The dirty list must hold one entry per PFS page, and only entries equal to 1 are written.
  if (dirty.ItemCount() != FPFSPageMap.ItemCount())
    throw platform::Exception(
        "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!");
  for (int32_t i = 0; i < dirty.ItemCount(); ++i) {
    if (dirty[i] != 1) continue;
    WriteMapPage(FPFSPageMap[i], ptPFS, FPFS.data() + static_cast<size_t>(i) * FPFSBytesPerPage,
                 FPFSBytesPerPage,
                 "TFreeSpaceManager.SavePFS - can not save page, pageNo = ", FPFSPageMap[i]);
  }
}

void TFreeSpaceManager::SaveGAM(const TIntegerArray& dirty) {
  if (dirty.ItemCount() != FGAMPageMap.ItemCount())
    throw platform::Exception(
        "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!");
  for (int32_t j = 0; j < dirty.ItemCount(); ++j) {
    if (dirty[j] != 1) continue;
    const size_t at = static_cast<size_t>(j) * FGAMBytesPerPage;
    // When the bitmap fills a whole page, the GAM and SGAM bytes are copied into one buffer and
    // written as a run of two pages.
    if (FGAMBytesPerPage == FPageDataSize) {
      // Whole pages side by side: both go out in one transfer, GAM first.
      std::vector<uint8_t> data(FGAM.begin() + at, FGAM.begin() + at + FGAMBytesPerPage);
      data.insert(data.end(), FSGAM.begin() + at, FSGAM.begin() + at + FGAMBytesPerPage);
      TFFPage pair[2];
      pair[0].Data = data.data();
      pair[0].PageType = ptGAM;
      pair[1].Data = data.data() + FPageDataSize;
      pair[1].PageType = ptSGAM;
      const int32_t stored = FPageFile.WritePageRun(pair, 2, FGAMPageMap[j]);
      // A result of 0 is reported as the GAM page failing, and 1 as the SGAM page failing.
      if (stored == 0)
        throw EFreeSpaceSaveError("TFreeSpaceManager.SaveGAM - can not save page, pageNo = " +
                                  std::to_string(FGAMPageMap[j]));
      if (stored == 1)
        throw EFreeSpaceSaveError(
            "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = " +
            std::to_string(FGAMPageMap[j]));
      continue;
    }
    WriteMapPage(FGAMPageMap[j], ptGAM, FGAM.data() + at, FGAMBytesPerPage,
                 "TFreeSpaceManager.SaveGAM - can not save page, pageNo = ", FGAMPageMap[j]);
    // The SGAM page follows its GAM page; its failure names the GAM page.
    WriteMapPage(FGAMPageMap[j] + 1, ptSGAM, FSGAM.data() + at, FGAMBytesPerPage,
                 "TFreeSpaceManager.SaveGAM - can not save SGAM page, pageNo = ", FGAMPageMap[j]);
  }
}

// Returns the index of the PFS page in FPFSPageMap and in the dirty lists, not a page number.
int32_t TFreeSpaceManager::GetPFSPageNo(int64_t extent) const {
  return static_cast<int32_t>(extent / FExtentsPerPFSPage);
}

int32_t TFreeSpaceManager::GetGAMPageNo(int64_t extent) const {
  return static_cast<int32_t>(extent / FExtentsPerGAMPage);
}

// Returns bytes, not pages, and counts only wholly free extents; free pages in mixed extents are
// left out.
int64_t TFreeSpaceManager::GetFreePageCount() const {
  return FFreeExtentCount * FPagesPerExtent * FPageDataSize;
}

bool TFreeSpaceManager::IsPageFree(int32_t page) const {
  // Pages before the extent area or past its last whole extent are never free.
  const int64_t r = int64_t{page} - FPageFile.Header().FirstExtentPage;
  return r >= 0 && r < FExtentAreaPages && GetBit(FPFS.data(), r);
}

bool TFreeSpaceManager::IsMapPage(int32_t page) const {
  const int64_t pfsStride = int64_t{FExtentsPerPFSPage} * FPagesPerExtent;
  const int64_t gamStride = int64_t{FExtentsPerGAMPage} * FPagesPerExtent;
  const int64_t p = page;
  // PFS pages lie at 1 + k * pfsStride, GAM pages at 2 + k * gamStride and SGAM pages at 3 + k *
  // gamStride, for k below the number of loaded pages of that kind. Example: with a PFS stride of
  // 32768, page 32769 is the second PFS page.
  if (p >= 1 && (p - 1) % pfsStride == 0 && (p - 1) / pfsStride < FPFSPageMap.ItemCount())
    return true;
  for (int64_t first : {int64_t{2}, int64_t{3}})
    if (p >= first && (p - first) % gamStride == 0 &&
        (p - first) / gamStride < FGAMPageMap.ItemCount())
      return true;
  return false;
}

bool TFreeSpaceManager::ExtentAllFree(int64_t extent) const {
  for (int64_t r = extent * FPagesPerExtent; r < (extent + 1) * FPagesPerExtent; ++r)
    if (!GetBit(FPFS.data(), r)) return false;
  return true;
}

bool TFreeSpaceManager::ExtentAnyFree(int64_t extent) const {
  for (int64_t r = extent * FPagesPerExtent; r < (extent + 1) * FPagesPerExtent; ++r)
    if (GetBit(FPFS.data(), r)) return true;
  return false;
}

void TFreeSpaceManager::SetMapBit(std::vector<uint8_t>& bitmap, int64_t index, bool value,
                                  Undo& undo) {
  // Unchanged bits are not recorded, so Undo holds only real changes and Rollback restores them
  // exactly.
  const bool old = GetBit(bitmap.data(), index);
  if (old == value) return;
  undo.Bits.push_back({&bitmap, index, old});
  SetBit(bitmap.data(), index, value);
}

// The state of an extent after pages were taken from it follows from its
// bits: full when no page is free, else in use by one file (uniform) or
// shared (mixed). A shared extent stays shared.
void TFreeSpaceManager::ClassifyExtent(int64_t extent, Undo& undo) {
  const bool wasFree = GetBit(FGAM.data(), extent);
  const bool wasMixed = GetBit(FSGAM.data(), extent);
  // Only the full case is handled here; TakePages itself reclassifies a free extent that came into
  // use.
  if (!ExtentAnyFree(extent)) {
    if (wasFree) --FFreeExtentCount;
    if (wasMixed) --FMixedExtentCount;
    SetMapBit(FGAM, extent, false, undo);
    SetMapBit(FSGAM, extent, false, undo);
  }
}

void TFreeSpaceManager::TakePages(int64_t extent, int32_t count, bool uniform, TIntegerArray& pages,
                                  TIntegerArray& pfsDirty, TIntegerArray& gamDirty, Undo& undo) {
  const int32_t first = FPageFile.Header().FirstExtentPage;
  const bool wasFree = GetBit(FGAM.data(), extent);
  const bool wasMixed = GetBit(FSGAM.data(), extent);
  bool took = false;
  // Stops as soon as the caller's list holds `count` pages, which may use only part of this
  // extent.
  for (int64_t r = extent * FPagesPerExtent;
       r < (extent + 1) * FPagesPerExtent && pages.ItemCount() < count; ++r) {
    if (!GetBit(FPFS.data(), r)) continue;
    SetMapBit(FPFS, r, false, undo);
    const auto page = static_cast<int32_t>(first + r);
    // A map that calls a page free which has a fixed place or which a loaded
    // structure holds is wrong; the bit stays corrected and the page kept.
    if (IsMapPage(page) || (FInUse && FInUse(page))) {
      // The corrected bit must reach disk even when no page is taken.
      pfsDirty[GetPFSPageNo(extent)] = 1;
      continue;
    }
    pages.Append(page);
    took = true;
  }
  if (took) {
    pfsDirty[GetPFSPageNo(extent)] = 1;
    // A uniform request leaves the extent neither free nor mixed, so one file owns it; an extent
    // that was already mixed keeps its SGAM bit.
    if (wasFree) {
      // A wholly free extent comes into use: by one file, or shared.
      SetMapBit(FGAM, extent, false, undo);
      --FFreeExtentCount;
      if (!uniform) {
        SetMapBit(FSGAM, extent, true, undo);
        ++FMixedExtentCount;
      }
    }
  }
  ClassifyExtent(extent, undo);
  // The GAM page is flagged for writing only when one of the extent's two bits actually changed.
  if (wasFree != GetBit(FGAM.data(), extent) || wasMixed != GetBit(FSGAM.data(), extent))
    gamDirty[GetGAMPageNo(extent)] = 1;
}

int64_t TFreeSpaceManager::AddExtents(int64_t missingPages, bool uniform, TIntegerArray& pfsDirty,
                                      TIntegerArray& gamDirty, Undo& undo) {
  TSFHeader& h = FPageFile.Header();
  const int64_t E = FPagesPerExtent;
  int64_t gained = 0, added = 0;
  int64_t lastMapPage = 0;  // every map page made here must lie in an added extent
  // Keeps adding extents until enough usable pages are gained and every map page created here lies
  // inside the added extents.
  while (gained < missingPages || h.FirstExtentPage + FExtentCount * E <= lastMapPage) {
    const int64_t n = FExtentCount;
    // A new GAM page is due when the extent count reaches what the existing GAM pages cover.
    // Example: one GAM page covering 32768 extents is full at n = 32768.
    const bool needGAM = n == int64_t{FExtentsPerGAMPage} * FGAMPageMap.ItemCount();
    // A new GAM page always comes with a new PFS page.
    const bool needPFS = needGAM || n == int64_t{FExtentsPerPFSPage} * FPFSPageMap.ItemCount();
    if (needPFS) {
      // New map pages keep the fixed spacing after the last existing one; the first PFS page is
      // page 1 and the first GAM page is page 2.
      const int64_t pageNo = FPFSPageMap.ItemCount() == 0
                                 ? 1
                                 : int64_t{FPFSPageMap.Last()} + int64_t{FExtentsPerPFSPage} * E;
      // The PFS page and the GAM and SGAM pages that may follow it must all stay inside int32.
      if (pageNo + 2 > INT32_MAX)
        throw platform::Exception("TFreeSpaceManager.GetPages - the container is full.");
      ++h.PFSPageCount;
      // New PFS bytes start as all free; the map pages themselves are cleared in the loop below.
      FPFS.resize(FPFS.size() + static_cast<size_t>(FPFSBytesPerPage), 0xFF);
      FPFSPageMap.Append(static_cast<int32_t>(pageNo));
      pfsDirty.Append(1);
      lastMapPage = std::max(lastMapPage, pageNo);
    }
    if (needGAM) {
      const int64_t pageNo = FGAMPageMap.ItemCount() == 0
                                 ? 2
                                 : int64_t{FGAMPageMap.Last()} + int64_t{FExtentsPerGAMPage} * E;
      ++h.GAMPageCount;
      FGAM.resize(FGAM.size() + static_cast<size_t>(FGAMBytesPerPage), 0xFF);
      // New GAM bytes start as wholly free and new SGAM bytes as 0, so new extents are not mixed.
      FSGAM.resize(FSGAM.size() + static_cast<size_t>(FGAMBytesPerPage), 0x00);
      FGAMPageMap.Append(static_cast<int32_t>(pageNo));
      gamDirty.Append(1);
      lastMapPage = std::max(lastMapPage, pageNo + 1);
    }
    // Map pages that fall into this extent are in use; with small extents
    // a GAM or SGAM page may lie in an extent after its PFS page's.
    int64_t mapPages = 0;
    // The extent's pages are indexed relative to the extent area but tested as absolute page
    // numbers.
    for (int64_t r = n * E; r < (n + 1) * E; ++r) {
      if (IsMapPage(static_cast<int32_t>(h.FirstExtentPage + r))) {
        SetMapBit(FPFS, r, false, undo);
        ++mapPages;
      }
    }
    // The header's TotalPages is not changed here; GetPages grows the file afterwards by the
    // returned number of extents.
    ++FExtentCount;
    FExtentAreaPages += E;
    ++added;
    if (mapPages == 0) {
      ++FFreeExtentCount;
      gained += E;
    } else {
      SetMapBit(FGAM, n, false, undo);
      // An extent made only of map pages is neither free nor mixed. A partly used one becomes
      // mixed, and its free pages count only toward a non-uniform request.
      if (mapPages < E) {
        SetMapBit(FSGAM, n, true, undo);
        ++FMixedExtentCount;
        if (!uniform) gained += E - mapPages;
      }
      pfsDirty[GetPFSPageNo(n)] = 1;
      gamDirty[GetGAMPageNo(n)] = 1;
    }
  }
  return added;
}

void TFreeSpaceManager::Rollback(Undo& undo, const TIntegerArray& pfsDirty,
                                 const TIntegerArray& gamDirty) {
  // Newest change first, so a bit changed twice ends at its oldest value.
  for (auto it = undo.Bits.rbegin(); it != undo.Bits.rend(); ++it)
    SetBit(it->Bitmap->data(), it->Index, it->Old);
  FPFS.resize(undo.PFSSize);
  FGAM.resize(undo.GAMSize);
  FSGAM.resize(undo.SGAMSize);
  FPFSPageMap.SetSize(undo.PFSPages);
  FGAMPageMap.SetSize(undo.GAMPages);
  FFreeExtentCount = undo.Free;
  FMixedExtentCount = undo.Mixed;
  FExtentCount = undo.Extents;
  FExtentAreaPages = undo.AreaPages;
  TSFHeader& h = FPageFile.Header();
  // A changed TotalPages means the file was grown during this call; the header is then saved and
  // the file cut back.
  const bool grown = h.TotalPages != undo.HeaderTotal;
  h.PFSPageCount = undo.HeaderPFS;
  h.GAMPageCount = undo.HeaderGAM;
  h.TotalPages = undo.HeaderTotal;
  // Best effort: put the header and any map page this call may have written
  // back to what they were; the maps in memory are right either way.
  try {
    if (grown) {
      FPageFile.SaveSFHeader();
      FPageFile.PhysicalFile().SetSize(int64_t{h.TotalPages} * h.PageSize);
    }
  } catch (const platform::Exception&) {
  }
  // Only map pages that existed before the call are rewritten, and of those only the dirty ones;
  // pages added by AddExtents lie in the area being cut off.
  TIntegerArray pfs(undo.PFSPages, 1, 10), gam(undo.GAMPages, 1, 10);
  for (int32_t i = 0; i < undo.PFSPages && i < pfsDirty.ItemCount(); ++i) pfs[i] = pfsDirty[i];
  for (int32_t j = 0; j < undo.GAMPages && j < gamDirty.ItemCount(); ++j) gam[j] = gamDirty[j];
  try {
    // Each save is attempted on its own, so a failed GAM write does not stop PFS from being
    // restored.
    SaveGAM(gam);
  } catch (const platform::Exception&) {
  }
  try {
    SavePFS(pfs);
  } catch (const platform::Exception&) {
  }
}

bool TFreeSpaceManager::GetPages(int32_t count, int32_t nearPage, bool uniformOnly,
                                 TIntegerArray& pages) {
  pages.SetSize(0);
  if (count < 0) throw platform::Exception("TFreeSpaceManager.GetPages - negative page count.");
  // The read-only check comes first, so even a request for zero pages raises on a read-only
  // container.
  if (FPageFile.ReadOnly())
    throw platform::Exception("TFreeSpaceManager.GetPages - the container is opened read-only.");
  if (count == 0) return true;
  TSFHeader& h = FPageFile.Header();
  Undo undo = Snapshot();
  // One dirty flag per existing map page; AddExtents appends flags for the map pages it creates.
  TIntegerArray pfsDirty(FPFSPageMap.ItemCount(), 1, 10);
  TIntegerArray gamDirty(FGAMPageMap.ItemCount(), 1, 10);

  auto eligible = [&](int64_t e) {
    // A wholly free extent is always eligible; a mixed one only when the request may share
    // extents.
    return GetBit(FGAM.data(), e) || (!uniformOnly && GetBit(FSGAM.data(), e));
  };
  auto scan = [&](int64_t from) {
    for (int64_t e = from; e < FExtentCount && pages.ItemCount() < count;) {
      // At each byte boundary, a byte with no eligible bit skips eight extents at once.
      if (e % 8 == 0) {
        const uint8_t any = FGAM[e / 8] | (uniformOnly ? 0 : FSGAM[e / 8]);
        if (any == 0) {
          e += 8;
          continue;
        }
      }
      if (eligible(e)) TakePages(e, count, uniformOnly, pages, pfsDirty, gamDirty, undo);
      ++e;
    }
  };

  try {
    // Example: nearPage 100, FirstExtentPage 4 and 8 pages per extent give extent 12.
    const int64_t nearExtent = (int64_t{nearPage} - h.FirstExtentPage) / FPagesPerExtent;
    // A file that outgrew an extent continues in extents of its own, never
    // in one that small allocations share.
    if (nearExtent >= 0 && nearExtent < FExtentCount &&
        !(uniformOnly && GetBit(FSGAM.data(), nearExtent)))
      TakePages(nearExtent, count, uniformOnly, pages, pfsDirty, gamDirty, undo);
    // The full scan runs only when the counts show some extent can still supply pages.
    if (pages.ItemCount() < count &&
        (FFreeExtentCount > 0 || (!uniformOnly && FMixedExtentCount > 0)))
      scan(0);
    if (pages.ItemCount() < count) {
      const int64_t oldExtents = FExtentCount;
      const int64_t added =
          AddExtents(count - pages.ItemCount(), uniformOnly, pfsDirty, gamDirty, undo);
      if (added == 0)
        throw platform::Exception(
            "TFreeSpaceManager.GetPages - AddExtents does not append any extents.");
      // If the page layer cannot grow the file, or the page count would pass int32, the call rolls
      // back and returns false instead of raising.
      if (int64_t{h.TotalPages} + added * FPagesPerExtent > INT32_MAX ||
          !FPageFile.AppendPages(static_cast<int32_t>(added * FPagesPerExtent))) {
        Rollback(undo, pfsDirty, gamDirty);
        pages.SetSize(0);
        return false;
      }
      // Only the new extents are scanned, since the older ones had nothing left to give.
      scan(oldExtents);
      if (pages.ItemCount() < count)
        throw platform::Exception(
            "TFreeSpaceManager.GetPages - AddExtents appends too small pages.");
    }
    // GAM pages are saved before PFS pages; a failure in either raises and rolls everything back.
    SaveGAM(gamDirty);
    SavePFS(pfsDirty);
  } catch (...) {
    Rollback(undo, pfsDirty, gamDirty);
    pages.SetSize(0);
    // The caller gets the original exception after the maps are restored and the list is emptied.
    throw;
  }
  return true;
}

void TFreeSpaceManager::FreePages(const TIntegerArray& pages) {
  if (FPageFile.ReadOnly())
    throw platform::Exception("TFreeSpaceManager.FreePages - the container is opened read-only.");
  const int32_t first = FPageFile.Header().FirstExtentPage;
  // Check the whole list before touching anything: a damaged page map must
  // not hand a map page, or a page twice, to the free space.
  std::vector<int32_t> valid;
  for (int32_t i = 0; i < pages.ItemCount(); ++i) {
    const int32_t p = pages[i];
    // Pages outside the extent area are ignored rather than refused.
    if (p < first || int64_t{p} - first >= FExtentAreaPages) continue;
    if (IsMapPage(p))
      throw platform::Exception("TFreeSpaceManager.FreePages - page " + std::to_string(p) +
                                " is a map page.");
    if (GetBit(FPFS.data(), int64_t{p} - first))
      throw platform::Exception("TFreeSpaceManager.FreePages - page " + std::to_string(p) +
                                " is already free.");
    valid.push_back(p);
  }
  // Duplicates are found after sorting, and any duplicate raises because it would free a page
  // twice.
  std::sort(valid.begin(), valid.end());
  const auto dup = std::adjacent_find(valid.begin(), valid.end());
  if (dup != valid.end())
    throw platform::Exception("TFreeSpaceManager.FreePages - page " + std::to_string(*dup) +
                              " is already free.");
  // A list with no page in the extent area changes nothing and writes nothing.
  if (valid.empty()) return;

  Undo undo = Snapshot();
  TIntegerArray pfsDirty(FPFSPageMap.ItemCount(), 1, 10);
  TIntegerArray gamDirty(FGAMPageMap.ItemCount(), 1, 10);
  std::set<int64_t> touched;
  for (int32_t p : valid) {
    const int64_t r = int64_t{p} - first;
    SetMapBit(FPFS, r, true, undo);
    touched.insert(r / FPagesPerExtent);
    pfsDirty[GetPFSPageNo(r / FPagesPerExtent)] = 1;
  }
  for (int64_t e : touched) {
    // Only extents that became wholly free change class; a partly freed extent keeps its GAM and
    // SGAM bits.
    if (!ExtentAllFree(e)) continue;
    if (GetBit(FSGAM.data(), e)) --FMixedExtentCount;
    if (!GetBit(FGAM.data(), e)) ++FFreeExtentCount;
    SetMapBit(FGAM, e, true, undo);
    SetMapBit(FSGAM, e, false, undo);
    gamDirty[GetGAMPageNo(e)] = 1;
  }
  try {
    SaveGAM(gamDirty);
    SavePFS(pfsDirty);
  } catch (...) {
    Rollback(undo, pfsDirty, gamDirty);
    throw;
  }
}

void TFreeSpaceManager::Rebuild(const std::function<bool(int32_t)>& used) {
  const int32_t first = FPageFile.Header().FirstExtentPage;
  // Every page of the extent area becomes free unless it is a map page or `used` claims it. No
  // Undo is kept, so a failed save raises with the bitmaps already changed.
  for (int64_t r = 0; r < FExtentAreaPages; ++r) {
    const auto page = static_cast<int32_t>(first + r);
    SetBit(FPFS.data(), r, !IsMapPage(page) && !used(page));
  }
  for (int64_t e = 0; e < FExtentCount; ++e) {
    const bool all = ExtentAllFree(e);
    SetBit(FGAM.data(), e, all);
    // A partly free extent is marked mixed, even one that a single file used before.
    SetBit(FSGAM.data(), e, !all && ExtentAnyFree(e));
  }
  CountExtents();
  TIntegerArray pfs(FPFSPageMap.ItemCount(), 1, 10), gam(FGAMPageMap.ItemCount(), 1, 10);
  // Every map page is flagged, so the whole map is written.
  for (int32_t i = 0; i < pfs.ItemCount(); ++i) pfs[i] = 1;
  for (int32_t j = 0; j < gam.ItemCount(); ++j) gam[j] = 1;
  SaveGAM(gam);
  SavePFS(pfs);
}

bool TFreeSpaceManager::IsExtentMixed(int64_t extent) const {
  // Extents outside the loaded map are reported as not mixed.
  if (extent < 0 || extent >= FExtentCount || extent / 8 >= static_cast<int64_t>(FSGAM.size()))
    return false;
  return GetBit(FSGAM.data(), extent);
}

}  // namespace dbengine
