#pragma once
// The record page cache of a physical table: every read of a record goes
// through it. It holds pages of consecutive records and keeps the page with
// the last record (the end page) for appends.
//
// It is sized once per opening from the table size, the cache setting, the
// cap and the free physical memory (platform::SystemSeam), in one of three
// forms:
//   - the large form, when the table fits both the cap and a third of the
//     free memory: pages of many records each, enough of them to hold the
//     whole table and at least 50 slots (a slot costs memory only once a
//     page lands in it). It takes more pages as the table grows while both
//     still hold it;
//   - the replacing form, when the table outgrows the cap while the cap is
//     below that third: a fixed set of pages of about 1 KiB each, together
//     within the cap (at least 4 pages), replaced in turn (clock order,
//     skipping pinned pages and the end page). Small pages keep the cost of
//     a miss to one short read, so random lookups in a table far beyond the
//     cap cost a read each rather than collapsing; the form is kept for good;
//   - the small form, when the table outgrows that third and the cap does
//     not bound the cache: 25 pages of one record. A large-form table that
//     outgrows its bound moves to the replacing or small form at the next
//     append (or cache call) that finds no page pinned.
//
// The cap is a process-wide setting (SetRecordCacheCapBytes, default
// kDefaultRecordCacheCapBytes) that a source may override; a server holding
// many libraries pays at most the cap per open table, not a third of the free
// memory each.
//
// Finding the slot of a page costs one array access (the page index is an
// array by page number), so a table held whole reads every record at memory
// speed however large it is. In the large and the replacing form a full page
// other than the end page is also answered straight from an array of page
// addresses by page number, without its page object: in a table of a million
// records the page objects lie spread over the whole cache's memory, and
// reaching one took about as long as reading the record. Such reads leave
// the page's use count and last use as they were: the large form consults
// them only to replace a page, which it does only after it has decided to
// change form, and the replacing form replaces in clock order without them.
// A replaced page leaves the array before its slot is reused.
//
// Pointer lifetime: any call may replace an unpinned page and so invalidate
// every pointer into it. Hold a TRecordPin while a record pointer must
// survive other cache calls. Builds with assertions fill a replaced page
// with 0xDD so a stale pointer shows at once.
//
// Locking: no lock of its own. The owning table manager's section
// (TVizuDataManager::Section, exclusive) covers every call and every pointer
// obtained; even a read may replace a page, so no thread may read while
// another calls in, and readers of one table never run side by side here.

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/table/IntArrays.h"

namespace dbengine {

// Default cap of one table's record pages: a server holding many libraries
// opens many tables at once, and a library's table of a million nodes (some
// 100 MiB of records) is still held whole, as its lookups need.
inline constexpr int64_t kDefaultRecordCacheCapBytes = int64_t{128} << 20;
// The process-wide cap (bytes, <= 0: none), read whenever a cache is sized.
void SetRecordCacheCapBytes(int64_t bytes);
int64_t RecordCacheCapBytes();

// What the cache needs of its table.
class TRecordSource {
 public:
  virtual ~TRecordSource() = default;
  virtual int32_t RecordCount() const = 0;
  virtual int32_t RecordSize() const = 0;
  // The cache setting (-1 = 1000 records per page; otherwise setting div 3 + 1).
  virtual int32_t CacheSetting() const = 0;
  // Most bytes the record pages may take (<= 0: no cap of its own, only the
  // free-memory rule). The process-wide setting unless overridden.
  virtual int64_t CacheCapBytes() const;
  // Fills destination with n records from `first` on, as a reader must see
  // them (pending writes of the log first, deciphered). Raises when a record
  // cannot be read whole.
  virtual void ReadRecords(int32_t first, int32_t n, uint8_t* destination) = 0;
};

class TRecordsPage {
 public:
  TRecordsPage(int32_t maxRecordCount, int32_t recordSize);

  void SetMaxRecordCount(int32_t n);
  void Init(int32_t pageNo);
  // The same with the tick count the caller read for this access.
  void Init(int32_t pageNo, uint32_t now);
  bool RecordExists(int32_t r) const {
    return r >= FFirstRecordNo && r < FFirstRecordNo + FRecordCount;
  }
  uint8_t* GetRecordPtr(int32_t r);
  uint8_t* GetRecordPtr(int32_t r, uint32_t now);
  uint8_t* AppendRecord(const void* data);
  void CopyRecords(int32_t start, void* destination, int32_t n) const;
  void DeleteLastRecord();
  void DeleteRecords(int32_t r);
  // Reads page pageNo (as many of its records as the table holds). With a
  // staging buffer the records are read into it and copied from there.
  void Read(TRecordSource& source, int32_t pageNo, std::vector<uint8_t>* staging = nullptr);
  void ReadRecords(TRecordSource& source, int32_t first, int32_t n,
                   std::vector<uint8_t>* staging = nullptr);

  int32_t MaxRecordCount() const { return FMaxRecordCount; }
  int32_t RecordSize() const { return FRecordSize; }
  // The first record's bytes (valid for the page's lifetime: the buffer is
  // sized once, at construction).
  uint8_t* Records() { return FBuffer.data(); }
  int32_t FirstRecordNo() const { return FFirstRecordNo; }
  int32_t RecordCount() const { return FRecordCount; }
  int32_t PageNo() const { return FPageNo; }
  int32_t UseCount() const { return FUseCount; }
  uint32_t LastUse() const { return FLastUse; }
  int32_t LockCount() const { return FLockCount; }
  void Lock() { ++FLockCount; }
  void Unlock() { --FLockCount; }

 private:
  void Touch();
  void Touch(uint32_t now);

  int32_t FMaxRecordCount;
  std::vector<uint8_t> FBuffer;
  int32_t FRecordSize;
  int32_t FFirstRecordNo = 0;
  int32_t FRecordCount = 0;
  int32_t FPageNo = -1;
  int32_t FUseCount = 0;
  uint32_t FLastUse = 0;
  int32_t FLockCount = 0;
};

class TvzRecordsArray {
 public:
  TvzRecordsArray(TRecordSource& source, bool cacheDisabled);
  ~TvzRecordsArray();
  TvzRecordsArray(const TvzRecordsArray&) = delete;
  TvzRecordsArray& operator=(const TvzRecordsArray&) = delete;

  void ResetPages();
  void CheckResetPages();
  int32_t GetPageToUse(int32_t pageNo);
  void CheckEndPageLoaded();
  int32_t GetPageIndex(int32_t pageNo) const { return FPageIndex.Find(pageNo); }
  int32_t GetPageNoByRecNo(int32_t r) const { return r / FRecordsPerPage; }

  // Address of record r (0 <= r < record count). Valid until the next cache
  // call unless pinned.
  uint8_t* GetRecordDataPtr(int32_t r) {
    const int32_t pageNo = r / FRecordsPerPage;
    if (r >= 0 && static_cast<size_t>(pageNo) < FFullPages.size()) {
      if (uint8_t* page = FFullPages[static_cast<size_t>(pageNo)]) {
        FLastPageNo = pageNo;
        return page + static_cast<size_t>(r - pageNo * FRecordsPerPage) * FRecordSize;
      }
    }
    return SlowRecordPtr(r);
  }
  void LockRecordPage(int32_t r);
  void UnlockRecordPage(int32_t r);
  // Appends a record as number record count (the caller raises the count
  // afterwards); answers its slot. data may be null.
  uint8_t* Append(const void* data);
  // Called after the table lowered its record count by one: moves the old
  // last record into r's slot when r's page is cached and drops the last slot.
  void Delete(int32_t r);

  int32_t PageCount() const { return static_cast<int32_t>(FPages.size()); }
  int32_t RecordsPerPage() const { return FRecordsPerPage; }
  int32_t EndPage() const { return FEndPage; }
  bool CacheEnabled() const { return FCacheEnabled; }
  bool CacheDisabledOption() const { return FCacheDisabledOption; }
  // The replacing form is in force.
  bool Replacing() const { return FReplacing; }
  // Bytes held by the pages that exist now.
  int64_t ResidentBytes() const;
  const TRecordsPage* Page(int32_t slot) const { return FPages[static_cast<size_t>(slot)].get(); }

 private:
  // Page number -> slot of the pages in use, looked up on every record
  // access: an array indexed by page number (-1: not cached), grown to the
  // highest page number inserted (4 bytes per page number, one per record in
  // the small form) and given back by Clear.
  class TPageIndex {
   public:
    int32_t Find(int32_t pageNo) const {
      return pageNo >= 0 && static_cast<size_t>(pageNo) < FSlots.size()
                 ? FSlots[static_cast<size_t>(pageNo)]
                 : -1;
    }
    // A page number already in the index moves to the new slot: the page
    // being filled or read now is the one to find.
    void Insert(int32_t pageNo, int32_t slot);
    // Nothing when the page number is not in the index.
    void Delete(int32_t pageNo);
    void Clear();
    int32_t Count() const { return FCount; }

   private:
    std::vector<int32_t> FSlots;
    int32_t FCount = 0;
  };

  TRecordsPage* FindPage(int32_t r);
  uint8_t* SlowRecordPtr(int32_t r);
  // The page numbered pageNo leaves FFullPages (it is replaced, becomes the
  // end page or its slot is freed).
  void DropFullPage(int32_t pageNo) {
    if (pageNo >= 0 && static_cast<size_t>(pageNo) < FFullPages.size())
      FFullPages[static_cast<size_t>(pageNo)] = nullptr;
  }
  void SetEndPage(int32_t slot);
  // The large form is to drop to the small form: from now on pages may be
  // replaced, so every read goes through its page again.
  void NeedReset() {
    FResetNeeded = true;
    std::vector<uint8_t*>().swap(FFullPages);
  }
  // In the large form, adds pages so that `records` records fit, when the
  // memory rule still holds them; answers whether they fit.
  bool GrowLargeForm(int32_t records);
  int32_t GetPageToUse(int32_t pageNo, uint32_t now);
  uint8_t* RecordPtr(int32_t r, uint32_t now);

  TRecordSource& FSource;
  std::vector<std::unique_ptr<TRecordsPage>> FPages;
  // Every page read lands here first and is copied into its page: the read
  // system call writing into a buffer the processor holds, then one copy,
  // measured faster than the call writing straight into the pages, which lie
  // spread over the whole table's memory (the first reading of a table of a
  // million records took about half the time, plain and encrypted).
  std::vector<uint8_t> FStaging;
  TPageIndex FPageIndex;
  // Large form: by page number, the first record of each cached page that is
  // full and not the end page (null: ask the page), entered when a record of
  // the page is read through the page.
  std::vector<uint8_t*> FFullPages;
  int32_t FRecordSize = 1;  // FSource's, when the pages were sized
  int32_t FRecordsPerPage = 1;
  // The most records the large form may hold (a third of the free memory).
  int64_t FMaxCachedRecords = 0;
  // The most records the large form may hold under the cap (whole pages;
  // INT64_MAX when the cap does not bound the cache).
  int64_t FCapRecords = INT64_MAX;
  // Next slot the replacing form looks at to replace.
  int32_t FHand = 0;
  // Page of the record answered last: the replacing form passes it over, so
  // the pointer a caller just fetched survives fetching one more.
  int32_t FLastPageNo = -1;
  int32_t FEndPage = -1;
  // Every slot before it holds a page (of a page number, maybe pinned).
  int32_t FFirstFree = 0;
  bool FCacheEnabled = true;
  bool FResetNeeded = false;
  // The pending reset is to the replacing form (the cap, not memory, ran out).
  bool FReplaceWanted = false;
  bool FReplacing = false;
  bool FCacheDisabledOption;
};

// Pins the page of one record for its lifetime, so the pointer it answers
// stays valid across other cache calls.
class TRecordPin {
 public:
  TRecordPin(TvzRecordsArray& cache, int32_t r);
  ~TRecordPin();
  TRecordPin(const TRecordPin&) = delete;
  TRecordPin& operator=(const TRecordPin&) = delete;
  uint8_t* Data() const { return FData; }

 private:
  TvzRecordsArray& FCache;
  int32_t FRecordNo;
  uint8_t* FData;
};

}  // namespace dbengine
