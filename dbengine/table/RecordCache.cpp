/*
 * Keeps a table's fixed-size records in memory in pages read from a TRecordSource, in one of three
 * forms chosen by ResetPages. The large form holds the whole table, the replacing form stays
 * within a byte cap and reuses pages in clock order, and the small form keeps 25 one-record pages.
 * TPageIndex maps page numbers to slots in FPages. The end page holds the table's last records and
 * serves Append and Delete. Locked pages are never reused, and a pending reset waits until no page
 * is locked.
 */
#include "dbengine/table/RecordCache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>

#include "platform/Exception.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

[[noreturn]] void Fail(const char* message) {
  throw platform::Exception(message);
}

uint32_t Now() {
  return platform::SystemSeam().TickCount();
}

constexpr int32_t kLargePageCount = 50;
constexpr int32_t kSmallPageCount = 25;
// Replacing form: pages of about this many bytes, and at least this many.
constexpr int32_t kReplacingPageBytes = 1024;
constexpr int32_t kMinReplacingPages = 4;

// Process-wide byte cap on each cache, read again at each ResetPages; zero or a negative value
// means no cap.
std::atomic<int64_t> gCapBytes{kDefaultRecordCacheCapBytes};

}  // namespace

void SetRecordCacheCapBytes(int64_t bytes) {
  gCapBytes.store(bytes, std::memory_order_relaxed);
}

int64_t RecordCacheCapBytes() {
  return gCapBytes.load(std::memory_order_relaxed);
}

int64_t TRecordSource::CacheCapBytes() const {
  return RecordCacheCapBytes();
}

// ---- TRecordsPage ----------------------------------------------------------

TRecordsPage::TRecordsPage(int32_t maxRecordCount, int32_t recordSize)
    : FMaxRecordCount(0), FRecordSize(recordSize), FLastUse(Now()) {
  SetMaxRecordCount(maxRecordCount);
}

void TRecordsPage::SetMaxRecordCount(int32_t n) {
  try {
    // The buffer holds n whole records of FRecordSize bytes; a failed allocation leaves
    // FMaxRecordCount unchanged.
    FBuffer.resize(static_cast<size_t>(n) * static_cast<size_t>(FRecordSize));
  } catch (const std::bad_alloc&) {
    Fail("TRecordsPage.SetMaxRecordCount - Unable to realloc memory.");
  }
  FMaxRecordCount = n;
}

void TRecordsPage::Init(int32_t pageNo) {
  Init(pageNo, Now());
}

void TRecordsPage::Init(int32_t pageNo, uint32_t now) {
#ifndef NDEBUG
  // Debug builds overwrite the whole buffer when the slot takes another page number.
  if (pageNo != FPageNo) std::fill(FBuffer.begin(), FBuffer.end(), uint8_t{0xDD});
#endif
  FPageNo = pageNo;
  FUseCount = 0;
  FLastUse = now;
  // Records are numbered from pageNo times the page size: with 1000 records a page, page 3 starts
  // at record 3000.
  FFirstRecordNo = pageNo * FMaxRecordCount;
  FRecordCount = 0;
}

void TRecordsPage::Touch() {
  Touch(Now());
}

void TRecordsPage::Touch(uint32_t now) {
  ++FUseCount;
  FLastUse = now;
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t r) {
  return GetRecordPtr(r, Now());
}

uint8_t* TRecordsPage::GetRecordPtr(int32_t r, uint32_t now) {
  // The use is counted before the check, so a lookup that raises still counts as a use.
  Touch(now);
  if (!RecordExists(r)) Fail("TRecordsPage.GetRecordPtr - Cannot find record");
  return FBuffer.data() + static_cast<size_t>(r - FFirstRecordNo) * FRecordSize;
}

uint8_t* TRecordsPage::AppendRecord(const void* data) {
  if (FRecordCount >= FMaxRecordCount) Fail("TRecordsPage.AppendRecord - Page overflow.");
  uint8_t* slot = FBuffer.data() + static_cast<size_t>(FRecordCount) * FRecordSize;
  ++FRecordCount;
  // Null data leaves the slot's bytes as they were, for the caller to fill through the returned
  // pointer.
  if (data) std::memcpy(slot, data, static_cast<size_t>(FRecordSize));
  Touch();
  return slot;
}

void TRecordsPage::CopyRecords(int32_t start, void* destination, int32_t n) const {
  if (!RecordExists(start)) Fail("TRecordsPage.CopyRecords - StartRecNo is not in this page.");
  if (start - FFirstRecordNo + n > FRecordCount)
    Fail("TRecordsPage.CopyRecords - Copy more records than available.");
  std::memcpy(destination,
              FBuffer.data() + static_cast<size_t>(start - FFirstRecordNo) * FRecordSize,
              static_cast<size_t>(n) * FRecordSize);
}

void TRecordsPage::DeleteLastRecord() {
  Touch();
  if (FRecordCount <= 0) Fail("TRecordsPage.DeleteLastRecord - Page is already empty.");
  --FRecordCount;
}

void TRecordsPage::DeleteRecords(int32_t r) {
  Touch();
  if (!RecordExists(r)) Fail("TRecordsPage.DeleteRecords - Cannot find record");
  // Cuts the page at r: record r and every record after it are gone.
  FRecordCount = r - FFirstRecordNo;
}

void TRecordsPage::Read(TRecordSource& source, int32_t pageNo, std::vector<uint8_t>* staging) {
  FPageNo = pageNo;
  FUseCount = 0;
  const int32_t first = pageNo * FMaxRecordCount;
  // A page past the table's end gives a negative count, which ReadRecords treats as zero. With
  // 2500 records and 1000 a page, page 2 reads 500 records.
  ReadRecords(source, first, std::min(FMaxRecordCount, source.RecordCount() - first), staging);
}

void TRecordsPage::ReadRecords(TRecordSource& source, int32_t first, int32_t n,
                               std::vector<uint8_t>* staging) {
  if (n > FMaxRecordCount) Fail("TRecordsPage.ReadRecords - Cannot read so many records.");
  if (n < 0) n = 0;
  FFirstRecordNo = first;
  // Nothing counts as present until the read completed: a failed read leaves
  // an empty page, never one holding bytes of another page.
  FRecordCount = 0;
  // With staging, the page's buffer changes only after the source has returned all n records.
  if (n > 0 && staging) {
    staging->resize(static_cast<size_t>(n) * FRecordSize);
    source.ReadRecords(first, n, staging->data());
    std::memcpy(FBuffer.data(), staging->data(), staging->size());
  } else if (n > 0) {
    source.ReadRecords(first, n, FBuffer.data());
  }
  FRecordCount = n;
}

// ---- TvzRecordsArray::TPageIndex -------------------------------------------

void TvzRecordsArray::TPageIndex::Insert(int32_t pageNo, int32_t slot) {
  if (pageNo < 0) return;
  const auto at = static_cast<size_t>(pageNo);
  // Grows the page-number table to fit the page, or by half its size if that is more; new entries
  // are -1 (no slot).
  if (at >= FSlots.size()) FSlots.resize(std::max(at + 1, FSlots.size() + FSlots.size() / 2), -1);
  // FCount counts page numbers that have a slot, so giving an indexed page a new slot leaves it
  // unchanged.
  if (FSlots[at] < 0) ++FCount;
  FSlots[at] = slot;
}

void TvzRecordsArray::TPageIndex::Delete(int32_t pageNo) {
  if (pageNo < 0 || static_cast<size_t>(pageNo) >= FSlots.size()) return;
  int32_t& slot = FSlots[static_cast<size_t>(pageNo)];
  if (slot < 0) return;
  slot = -1;
  --FCount;
}

void TvzRecordsArray::TPageIndex::Clear() {
  // Swapping with an empty vector releases the storage, which clear() would keep.
  std::vector<int32_t>().swap(FSlots);
  FCount = 0;
}

// ---- TvzRecordsArray -------------------------------------------------------

TvzRecordsArray::TvzRecordsArray(TRecordSource& source, bool cacheDisabled)
    : FSource(source), FCacheDisabledOption(cacheDisabled) {
  ResetPages();
}

TvzRecordsArray::~TvzRecordsArray() = default;

void TvzRecordsArray::ResetPages() {
  // At least 1, so that the divisions below never divide by zero.
  const int32_t recordSize = std::max(FSource.RecordSize(), 1);
  const uint32_t available =
      platform::AvailablePhysicalMemory32() / 3u / static_cast<uint32_t>(recordSize);
  FMaxCachedRecords = available;
  const int64_t capBytes = FSource.CacheCapBytes();
  // The cap bounds the cache only where it is below the memory rule; above
  // it, a table too big for memory still drops to the small form.
  const bool capped = capBytes > 0 && capBytes / recordSize < int64_t{available};
  const int32_t count = FSource.RecordCount();
  if (FCacheDisabledOption) FCacheEnabled = false;
  const int32_t setting = FSource.CacheSetting();
  const int32_t largePerPage = setting == -1 ? 1000 : std::max(setting / 3 + 1, 1);
  const int64_t largePageBytes = int64_t{largePerPage} * recordSize;
  // FCapRecords counts only whole large pages within the cap. With a 1,000,000-byte cap, 100-byte
  // records and 1000 records a page, 10 pages fit, which gives 10,000 records.
  FCapRecords = capped ? capBytes / largePageBytes * largePerPage
                       : std::numeric_limits<int64_t>::max();
  // A cap below one large page leaves the large form nothing to hold.
  FReplacing = FCacheEnabled && capped &&
               (FReplacing || FReplaceWanted || count > FCapRecords || FCapRecords == 0);
  FReplaceWanted = false;
  // A table bigger than a third of physical memory that cannot go to the replacing form falls to
  // the small form. ResetPages itself never turns the cache back on.
  if (!FReplacing && count > 0 && static_cast<uint32_t>(count) > available) FCacheEnabled = false;
  // Whatever the pages held belongs to the form being left.
  FPageIndex.Clear();
  // Clearing destroys every page, which is why CheckResetPages waits until no page is locked.
  FPages.clear();
  int32_t pageCount = kLargePageCount;
  if (FReplacing) {
    // Whole pages within the cap, at least kMinReplacingPages of them (pages
    // shrink below kReplacingPageBytes for a cap that small).
    FRecordsPerPage = std::clamp(kReplacingPageBytes / recordSize, 1, largePerPage);
    const int64_t fitting = capBytes / (int64_t{kMinReplacingPages} * recordSize);
    FRecordsPerPage = static_cast<int32_t>(
        std::max<int64_t>(std::min<int64_t>(FRecordsPerPage, fitting), 1));
    // With a 2000-byte cap and 100-byte records, the page size is min(1024/100, 2000/400) = 5
    // records, and 2000/500 gives 4 pages.
    const int64_t pages = capBytes / (int64_t{FRecordsPerPage} * recordSize);
    pageCount = static_cast<int32_t>(
        std::clamp<int64_t>(pages, kMinReplacingPages, std::numeric_limits<int32_t>::max()));
  } else if (FCacheEnabled) {
    FRecordsPerPage = largePerPage;
    // Enough pages for the whole table.
    const int64_t needed = (int64_t{count} + FRecordsPerPage - 1) / FRecordsPerPage;
    if (needed > pageCount) pageCount = static_cast<int32_t>(needed);
  } else {
    FRecordsPerPage = 1;
    pageCount = kSmallPageCount;
  }
  FPages.resize(static_cast<size_t>(pageCount));
  FFirstFree = 0;
  FHand = 0;
  FLastPageNo = -1;
  std::vector<uint8_t*>().swap(FFullPages);
  FRecordSize = FSource.RecordSize();
  FEndPage = -1;
  FResetNeeded = false;
}

int64_t TvzRecordsArray::ResidentBytes() const {
  int64_t bytes = 0;
  for (const auto& page : FPages)
    if (page) bytes += int64_t{page->MaxRecordCount()} * page->RecordSize();
  return bytes;
}

void TvzRecordsArray::SetEndPage(int32_t slot) {
  FEndPage = slot;
  // FFullPages never lists the end page, since records are still appended to it and deleted from
  // it.
  if (slot >= 0) DropFullPage(FPages[static_cast<size_t>(slot)]->PageNo());
}

void TvzRecordsArray::CheckResetPages() {
  if (!FResetNeeded || !FCacheEnabled) return;
  for (const auto& page : FPages)
    if (page && page->LockCount() > 0) return;
  // Without a pending request for the replacing form, a reset falls to the small form.
  if (!FReplaceWanted) FCacheEnabled = false;
  ResetPages();
}

int32_t TvzRecordsArray::GetPageToUse(int32_t pageNo) {
  return GetPageToUse(pageNo, Now());
}

int32_t TvzRecordsArray::GetPageToUse(int32_t pageNo, uint32_t now) {
  int32_t chosen = -1, candidate = -1;
  // The slots before FFirstFree hold pages: the first free one (as the
  // scan below takes it) lies after them, and while the cache fills it is
  // found without a look at every page in use.
  while (FFirstFree < PageCount()) {
    const auto& page = FPages[static_cast<size_t>(FFirstFree)];
    if (!page || page->PageNo() == -1) break;
    ++FFirstFree;
  }
  // The first free slot from FFirstFree onward, other than the end page; a slot without a page
  // gets one below.
  for (int32_t slot = FFirstFree; slot < PageCount() && chosen < 0; ++slot) {
    if (slot == FEndPage) continue;
    const auto& page = FPages[static_cast<size_t>(slot)];
    if (!page || (page->LockCount() == 0 && page->PageNo() == -1)) chosen = slot;
  }
  if (chosen >= 0 && !FPages[static_cast<size_t>(chosen)])
    FPages[static_cast<size_t>(chosen)] =
        std::make_unique<TRecordsPage>(FRecordsPerPage, FSource.RecordSize());
  // The replacing form, full: the next page in clock order that is neither
  // pinned nor the end page, passing over the page read last unless no
  // other is left.
  int32_t lastRead = -1;
  for (int32_t looked = 0; FReplacing && chosen < 0 && looked < PageCount(); ++looked) {
    const int32_t slot = FHand;
    // The clock hand moves on even past slots it skips, so successive calls spread the reuse over
    // all slots.
    FHand = FHand + 1 < PageCount() ? FHand + 1 : 0;
    if (slot == FEndPage) continue;
    auto& page = FPages[static_cast<size_t>(slot)];
    if (!page) page = std::make_unique<TRecordsPage>(FRecordsPerPage, FSource.RecordSize());
    if (page->LockCount() > 0) continue;
    if (page->PageNo() >= 0 && page->PageNo() == FLastPageNo)
      lastRead = slot;
    else
      chosen = slot;
  }
  if (chosen < 0) chosen = lastRead;
  for (int32_t slot = 0; slot < PageCount() && chosen < 0; ++slot) {
    if (slot == FEndPage) continue;
    auto& page = FPages[static_cast<size_t>(slot)];
    if (!page) {
      page = std::make_unique<TRecordsPage>(FRecordsPerPage, FSource.RecordSize());
      chosen = slot;
      break;
    }
    if (page->LockCount() > 0) continue;
    if (page->PageNo() == -1) {
      chosen = slot;
      break;
    }
    if (candidate < 0) {
      candidate = slot;
    } else {
      const TRecordsPage& best = *FPages[static_cast<size_t>(candidate)];
      // Among unlocked slots, the candidate is replaced by a page idle for more than 100 ticks
      // that was last used earlier than the candidate.
      if (now - page->LastUse() > 100 && page->LastUse() < best.LastUse()) candidate = slot;
    }
  }
  if (chosen < 0) chosen = candidate;
  // This happens only when every slot other than the end page is locked.
  if (chosen < 0) Fail("TvzRecordsArray.GetPageToUse - There are no free pages.");
  TRecordsPage& page = *FPages[static_cast<size_t>(chosen)];
  if (page.PageNo() >= 0 && FPageIndex.Find(page.PageNo()) == chosen) {
    FPageIndex.Delete(page.PageNo());
    // Outside the replacing form, evicting a page that has been used means the table no longer
    // fits its pages, so a reset is requested.
    if (page.UseCount() > 0 && !FReplacing) NeedReset();
  }
  DropFullPage(page.PageNo());
  // Drops any full-page pointer to this buffer, under the page number it held and under the one it
  // is taking.
  DropFullPage(pageNo);
  FPageIndex.Insert(pageNo, chosen);
  page.Init(pageNo, now);
  return chosen;
}

bool TvzRecordsArray::GrowLargeForm(int32_t records) {
  // The replacing form holds any table in the pages it has.
  if (FReplacing) return true;
  // A table above the cap asks for the replacing form, which the next reset sets up.
  if (FCacheEnabled && records > FCapRecords) {
    FReplaceWanted = true;
    return false;
  }
  const int64_t held = int64_t{PageCount()} * FRecordsPerPage;
  if (held >= records) return true;
  if (!FCacheEnabled || records > FMaxCachedRecords) return false;
  // A quarter more at a time, so that a growing table adds pages rarely.
  const int64_t needed = (int64_t{records} + FRecordsPerPage - 1) / FRecordsPerPage;
  const int64_t most =
      (std::min(FMaxCachedRecords, FCapRecords) + FRecordsPerPage - 1) / FRecordsPerPage;
  // Grows by a quarter, bounded by memory and cap. For example, 50 pages of 1000 records grow to
  // 62 pages for record 50,001, not 51. The new slots stay empty until GetPageToUse fills them.
  const int64_t pages = std::max(needed, std::min(int64_t{PageCount()} + PageCount() / 4, most));
  FPages.resize(static_cast<size_t>(std::min<int64_t>(pages, INT32_MAX)));
  return true;
}

void TvzRecordsArray::CheckEndPageLoaded() {
  if (FEndPage >= 0) return;
  const int32_t count = FSource.RecordCount();
  if (!GrowLargeForm(count)) {
    NeedReset();
    CheckResetPages();
  }
  // The page of the last record: with 2500 records and 1000 a page, page 2; an empty table uses
  // page 0, left unread.
  const int32_t pageNo = count > 0 ? (count - 1) / FRecordsPerPage : 0;
  const int32_t slot = GetPageIndex(pageNo);
  if (slot >= 0) {
    SetEndPage(slot);
    return;
  }
  FEndPage = GetPageToUse(pageNo);
  if (count > 0) {
    try {
      FPages[static_cast<size_t>(FEndPage)]->Read(FSource, pageNo, &FStaging);
    } catch (...) {
      // Undoes the slot's claim so that the failed page is neither found by number nor left as the
      // end page.
      FPageIndex.Delete(pageNo);
      FPages[static_cast<size_t>(FEndPage)]->Init(-1);
      FFirstFree = std::min(FFirstFree, FEndPage);
      FEndPage = -1;
      throw;
    }
  }
}

TRecordsPage* TvzRecordsArray::FindPage(int32_t r) {
  const int32_t slot = GetPageIndex(GetPageNoByRecNo(r));
  return slot >= 0 ? FPages[static_cast<size_t>(slot)].get() : nullptr;
}

uint8_t* TvzRecordsArray::SlowRecordPtr(int32_t r) {
  // One reading of the tick count serves every step of the access.
  return RecordPtr(r, Now());
}

uint8_t* TvzRecordsArray::RecordPtr(int32_t r, uint32_t now) {
  CheckEndPageLoaded();
  const int32_t pageNo = GetPageNoByRecNo(r);
  int32_t slot = GetPageIndex(pageNo);
  if (slot < 0) {
    slot = GetPageToUse(pageNo, now);
    TRecordsPage& page = *FPages[static_cast<size_t>(slot)];
    try {
      page.Read(FSource, pageNo, &FStaging);
    } catch (...) {
      // A page whose read failed holds nothing: free it again.
      FPageIndex.Delete(pageNo);
      page.Init(-1);
      FFirstFree = std::min(FFirstFree, slot);
      throw;
    }
  }
  TRecordsPage& page = *FPages[static_cast<size_t>(slot)];
  uint8_t* record = page.GetRecordPtr(r, now);
  // The page read last is the one the clock passes over while another page can be reused.
  FLastPageNo = pageNo;
  // Only a full page other than the end page, with the current geometry and no pending reset, is
  // entered in FFullPages by page number.
  if (FCacheEnabled && !FResetNeeded && slot != FEndPage &&
      page.RecordCount() == page.MaxRecordCount() && page.MaxRecordCount() == FRecordsPerPage &&
      page.RecordSize() == FRecordSize) {
    if (static_cast<size_t>(pageNo) >= FFullPages.size())
      FFullPages.resize(std::max(static_cast<size_t>(pageNo) + 1, static_cast<size_t>(PageCount())),
                        nullptr);
    FFullPages[static_cast<size_t>(pageNo)] = page.Records();
  }
  return record;
}

void TvzRecordsArray::LockRecordPage(int32_t r) {
  // Loads the record's page first, so that the page lookup below finds it.
  GetRecordDataPtr(r);
  TRecordsPage* page = FindPage(r);
  if (!page) Fail("TvzRecordsArray.LockRecordPage - Page is already unloaded.");
  page->Lock();
}

void TvzRecordsArray::UnlockRecordPage(int32_t r) {
  TRecordsPage* page = FindPage(r);
  if (!page) Fail("TvzRecordsArray.UnlockRecordPage - Page is already unloaded.");
  page->Unlock();
}

uint8_t* TvzRecordsArray::Append(const void* data) {
  // A pending reset takes effect before the end page is looked at, while the cache holds no locked
  // pages.
  CheckResetPages();
  CheckEndPageLoaded();
  TRecordsPage* end = FPages[static_cast<size_t>(FEndPage)].get();
  if (end->RecordCount() >= end->MaxRecordCount()) {
    // The large form takes a page more while memory holds the table; a
    // table it cannot hold drops to the small form at the next append.
    if (FCacheEnabled && !GrowLargeForm(FSource.RecordCount() + 1)) NeedReset();
    // The next page number starts empty, so no read is needed. The former end page becomes an
    // ordinary page and can enter FFullPages once it is read in full.
    FEndPage = GetPageToUse(end->PageNo() + 1);
    end = FPages[static_cast<size_t>(FEndPage)].get();
  }
  return end->AppendRecord(data);
}

void TvzRecordsArray::Delete(int32_t r) {
  CheckEndPageLoaded();
  TRecordsPage* end = FPages[static_cast<size_t>(FEndPage)].get();
  const int32_t last = FSource.RecordCount();  // the old last record
  if (r != last) {
    // The last record's bytes overwrite those of r, keeping the records dense. When r's page is
    // not held, no copy is made here.
    if (TRecordsPage* page = FindPage(r); page && page->RecordExists(r))
      std::memcpy(page->GetRecordPtr(r), end->GetRecordPtr(last),
                  static_cast<size_t>(FSource.RecordSize()));
  }
  end->DeleteLastRecord();
  // An emptied end page is freed and the page before it becomes the end page, loaded from the
  // source if needed. Page 0 stays the end page even when empty.
  if (end->RecordCount() == 0 && end->PageNo() >= 1) {
    const int32_t previous = end->PageNo() - 1;
    FPageIndex.Delete(end->PageNo());
    end->Init(-1);
    FFirstFree = std::min(FFirstFree, FEndPage);
    const int32_t oldEnd = FEndPage;
    const int32_t slot = GetPageIndex(previous);
    if (slot >= 0) {
      SetEndPage(slot);
    } else {
      FEndPage = -1;
      const int32_t taken = GetPageToUse(previous);
      (void)oldEnd;
      FPages[static_cast<size_t>(taken)]->Read(FSource, previous, &FStaging);
      FEndPage = taken;
    }
  }
}

// ---- TRecordPin ------------------------------------------------------------

TRecordPin::TRecordPin(TvzRecordsArray& cache, int32_t r) : FCache(cache), FRecordNo(r) {
  // Locking first loads the page and keeps its slot from being reused or reset, so FData stays
  // valid for the pin's life.
  cache.LockRecordPage(r);
  FData = cache.GetRecordDataPtr(r);
}

TRecordPin::~TRecordPin() {
  // The page must still be held, otherwise UnlockRecordPage raises from this destructor.
  FCache.UnlockRecordPage(FRecordNo);
}

}  // namespace dbengine
