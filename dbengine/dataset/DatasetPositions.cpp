// TVizuDataset: the cursor over the visible-record list - record fetches,
// bookmarks, record numbers and the positions of records.

#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

namespace {
// Offset of the bookmark flag byte within the bookmark area that follows the record image at
// PhysRecordSize(): the first 4 bytes of that area hold the record id and this byte holds the
// TBookmarkFlag.
constexpr int32_t kBookmarkFlagOffset = 4;
}

// Returns a pointer into the table's record cache for physical record phys; callers such as
// GetCurrentID take the table's section around the read.
const uint8_t* TVizuDataset::PhysRecord(int32_t phys) {
  return FTable->RecordCache()->GetRecordDataPtr(phys);
}

int32_t TVizuDataset::PhysRecordId(int32_t phys) {
  return RecordIdOf(PhysRecord(phys), IdOffset());
}

// Takes the dataset's lock and then does the same as CheckTableStateHeld, which expects the caller
// to hold that lock already.
void TVizuDataset::CheckTableState() {
  if (FTable == nullptr || !FTableOpen) return;
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
}

void TVizuDataset::CheckTableStateHeld() {
  if (FTable == nullptr || !FTableOpen) return;
  // The list is brought up to date when it was never built or the table's change counter moved
  // past the value last seen; KeepVisibleRecords gets the first chance, and only when it returns
  // false is the list created anew.
  if (!FVisibleBuilt || FTable->Header().ChangeCounter != FChangeCounterSeen)
    if (!KeepVisibleRecords()) CreateVisibleRecordsList();
}

void TVizuDataset::SetTablePosition(int32_t position) {
  // Moving to another position drops the BLOB streams of the record left behind; setting the same
  // position keeps them.
  if (position != FCurPos) ClearBLOBStreams();
  FCurPos = position;
}

int32_t TVizuDataset::GetCurrentID() {
  CheckTableState();
  TEngineGuard tableLock(FTable->Section());
  return PhysRecordId(FVisible.At(FCurPos));
}

const uint8_t* TVizuDataset::GetCurrentRecordBuffer() {
  CheckTableState();
  return PhysRecord(FVisible.At(FCurPos));
}

int32_t TVizuDataset::GetTablePositionByPhysRecNo(int32_t physRecNo) {
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
  return PositionOfPhysHeld(physRecNo);
}

// Expects the dataset's lock and a checked table state. Answers -1 on an empty list or a physical
// number outside 0..RecordCount-1, and -1 when the record is not on the list.
int32_t TVizuDataset::PositionOfPhysHeld(int32_t physRecNo) {
  const int32_t count = VisibleCount();
  if (count == 0 || physRecNo < 0 || physRecNo >= FTable->Header().RecordCount) return -1;
  TEngineGuard tableLock(FTable->Section());
  TvzRecordsArray& cache = *FTable->RecordCache();
  TRecordPin target(cache, physRecNo);
  // Compares on every field of the current index, so the lower bound lands on the first entry
  // whose full key is not below the target's.
  const TIndexKeyCompare compare(*FTable, FCurrentIndex,
                                 FTable->IndexHeader(FCurrentIndex).FieldCount());
  // The place of the target's key in the list, then outward by number: among
  // equal keys the list need not follow the index's order exactly.
  int32_t start = vzKeyLowerBound(count, [&](int32_t p) {
    return compare(target.Data(), cache.GetRecordDataPtr(FVisible[p]));
  });
  // A target whose key sorts after every entry gives count, so the search starts on the last entry
  // instead.
  if (start >= count) start = count - 1;
  if (FVisible[start] == physRecNo) return start;
  // Checks start-1, then start+1, then start-2, and so on. Example: start 5 and the record at 7
  // gives d=1 (positions 4 and 6), then d=2 (positions 3 and 7), answering 7; at worst every entry
  // is checked once.
  for (int32_t d = 1; start - d >= 0 || start + d < count; ++d) {
    if (start - d >= 0 && FVisible[start - d] == physRecNo) return start - d;
    if (start + d < count && FVisible[start + d] == physRecNo) return start + d;
  }
  return -1;
}

void TVizuDataset::SetTablePositionByPhysRecNo(int32_t physRecNo) {
  const int32_t p = GetTablePositionByPhysRecNo(physRecNo);
  // Only a negative answer throws, so the message always reports -1 as the result.
  if (p < 0)
    throw platform::Exception(
        "TVizuDataSet.SetTablePositionByPhysRecNo - record not found, physRecNo = " +
        std::to_string(physRecNo) + ", result = " + std::to_string(p) +
        ", recCount = " + std::to_string(VisibleCount()));
  FCurPos = p;
}

int32_t TVizuDataset::FindPhysById(int32_t recordId, int32_t* indexPosition) {
  // The key is a zeroed record image that carries only the id at IdOffset(); index 0 is searched
  // on its first field alone, with findLast and exact set.
  std::vector<uint8_t> key(static_cast<size_t>(PhysRecordSize()), 0);
  std::memcpy(key.data() + IdOffset(), &recordId, 4);
  TEngineGuard tableLock(FTable->Section());
  const int32_t p = dbengine::FindInIndex(*FTable, key.data(), 0, 1, true, true);
  // The index position goes out even when it is negative, so a caller can tell that nothing was
  // found.
  if (indexPosition != nullptr) *indexPosition = p;
  // The index position is turned into a physical record number through index 0's array.
  return p >= 0 ? FTable->IndexArray(0)[p] : -1;
}

int32_t TVizuDataset::PhysOfRecordId(int32_t recordId) {
  TEngineGuard tableLock(FTable->Section());
  // The record under the cursor is checked first; phys < RecordCount keeps a list entry past the
  // table's end from being read.
  if (FCurPos >= 0 && FCurPos < VisibleCount()) {
    const int32_t phys = FVisible[FCurPos];
    if (phys < FTable->Header().RecordCount && PhysRecordId(phys) == recordId) return phys;
  }
  return FindPhysById(recordId, nullptr);
}

int32_t TVizuDataset::GetTablePositionByID(int32_t recordId, bool throughIdIndex,
                                           bool indexPosition) {
  TVizuDatasetLock lock(*this);
  return PositionOfRecordId(recordId, throughIdIndex, indexPosition);
}

int32_t TVizuDataset::PositionOfRecordId(int32_t recordId, bool throughIdIndex,
                                         bool indexPosition) {
  // While editing or inserting, the list is neither checked nor rebuilt here.
  if (State() != dsEdit && State() != dsInsert) CheckTableStateHeld();
  if (FFreezeCount > 0) RaiseTblError(1089);
  // The record on the list's current position is asked for most often (each
  // fetch re-derives its position): that answer costs one record read.
  if (!indexPosition && FCurPos >= 0 && FCurPos < VisibleCount()) {
    // All four cached values must match what GetRecord stored on its last fetch: position, id,
    // physical record and change counter. Any change to the table moves the counter and sends the
    // lookup on to the record read.
    if (FCurPos == FFetchedPosition && recordId == FFetchedId &&
        FVisible[FCurPos] == FFetchedRecord && FTable->Header().ChangeCounter == FFetchedCounter)
      return FCurPos;
    TEngineGuard tableLock(FTable->Section());
    const int32_t phys = FVisible[FCurPos];
    if (phys < FTable->Header().RecordCount && PhysRecordId(phys) == recordId) return FCurPos;
  }
  const IndexHeaderType& current = FTable->IndexHeader(FCurrentIndex);
  const bool leadsWithId = current.FieldCount() > 0 && current.FieldNumbers[0] == kRecordIdFieldNo;
  // The visible list can only be searched by id when the current index starts with the id field.
  // Otherwise the id goes through index 0: indexPosition answers that index's position, and the
  // other case maps the physical record back to a place on the list.
  if (!leadsWithId || throughIdIndex || indexPosition) {
    int32_t p = -1;
    const int32_t phys = FindPhysById(recordId, &p);
    if (p < 0) return -1;
    return indexPosition ? p : GetTablePositionByPhysRecNo(phys);
  }
  // Same key layout as FindPhysById: a zeroed image carrying only the id, searched on one field
  // for the last exact match.
  std::vector<uint8_t> key(static_cast<size_t>(PhysRecordSize()), 0);
  std::memcpy(key.data() + IdOffset(), &recordId, 4);
  return SearchVisibleRecords(key.data(), 1, true, true);
}

int32_t TVizuDataset::FindInVisibleRecords(const uint8_t* key, int32_t fieldCount, bool findLast,
                                           bool exact) {
  TVizuDatasetLock lock(*this);
  return SearchVisibleRecords(key, fieldCount, findLast, exact);
}

int32_t TVizuDataset::SearchVisibleRecords(const uint8_t* key, int32_t fieldCount, bool findLast,
                                           bool exact, TFoundRecord* found) {
  // The found record is marked absent before any path can return.
  if (found != nullptr) found->Record = -1;
  CheckTableStateHeld();
  // The list is the index's order unchanged: the same search over the index
  // answers the same position, comparing key prefixes before records. The
  // list's build brought the index up to date and no index changed since.
  // (The search holds the table's section itself; the header is read under
  // the session's lock, as CheckTableStateHeld reads it.)
  if (FVisibleWholeIndex && FVisibleIndex == FCurrentIndex &&
      FVisibleGeneration == FTable->IndexGeneration() &&
      VisibleCount() == FTable->Header().RecordCount)
    return found != nullptr ? FindInCurrentIndex(*FTable, key, FCurrentIndex,
                                                 ClampKeyFields(fieldCount), findLast, exact, {},
                                                 *found)
                            : FindInCurrentIndex(*FTable, key, FCurrentIndex,
                                                 ClampKeyFields(fieldCount), findLast, exact);
  // Otherwise a binary search over the list, comparing the key with each listed record under the
  // current index on the clamped number of fields.
  TEngineGuard tableLock(FTable->Section());
  TvzRecordsArray& cache = *FTable->RecordCache();
  const TIndexKeyCompare compare(*FTable, FCurrentIndex, ClampKeyFields(fieldCount));
  return vzFindKeyPosition(
      VisibleCount(), [&](int32_t p) { return compare(key, cache.GetRecordDataPtr(FVisible[p])); },
      findLast, exact);
}

void TVizuDataset::ShowFoundPosition(int32_t p, TResyncMode mode) {
  SetTablePosition(p);
  // Only a search that found a record arms FFoundPosition, which lets GetRecord copy FFound.Image
  // during Resync instead of reading the record again. It is cleared on both exits so that no
  // later fetch reuses the image.
  FFoundPosition = FFound.Record >= 0 ? p : -1;
  try {
    Resync(mode);
  } catch (...) {
    FFoundPosition = -1;
    throw;
  }
  FFoundPosition = -1;
}

void TVizuDataset::SetActiveBuffer() {
  if (!Active() || ActiveBuffer() == nullptr) return;
  // The flag stops GetRecord from moving the cursor to the shown record's id, so the buffer is
  // read again from FCurPos as it stands.
  FReReadingActiveBuffer = true;
  try {
    GetRecord(ActiveBuffer(), gmCurrent, false);
  } catch (...) {
    FReReadingActiveBuffer = false;
    throw;
  }
  FReReadingActiveBuffer = false;
}

void TVizuDataset::UnfreezeVisibleRecords(bool all) {
  TVizuDatasetLock lock(*this);
  // Nothing happens when not frozen. all=true ends every freeze at once; otherwise one level ends,
  // and the list is created anew only when the count reaches zero.
  if (FFreezeCount <= 0) return;
  FFreezeCount = all ? 0 : FFreezeCount - 1;
  if (FFreezeCount == 0) CreateVisibleRecordsList();
}

int32_t TVizuDataset::GetVisRecValue(int32_t i) {
  CheckTableState();
  if (!FVisibleBuilt) CreateVisibleRecordsList();
  return FVisible.At(i);
}

void TVizuDataset::AssignVisibleRecordsList(const std::vector<int32_t>& list) {
  FVisible.Assign(list);
  // An assigned list no longer follows the index, so the index shortcut in SearchVisibleRecords is
  // off, and the cached found and fetched positions no longer apply.
  FVisibleWholeIndex = false;
  FFoundPosition = -1;
  FFetchedPosition = -1;
}

uint8_t* TVizuDataset::GetActiveRecordBuffer() {
  // A direct-insert buffer is answered before the dataset's state is looked at.
  if (FDirectBuffer != nullptr && FDirectInsert) return FDirectBuffer;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
      return ActiveBuffer();
    case dsSetKey:
      return FCurrentKeyBuffer != nullptr ? FCurrentKeyBuffer->Record.data() : nullptr;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return const_cast<uint8_t*>(FFilteredRecord);
    default:
      return nullptr;
  }
}

const uint8_t* TVizuDataset::ActiveRecordOrNull() {
  if (!Active()) return nullptr;
  const TDataSetState s = State();
  // Only browse and edit states show a stored record; a buffer whose flag is not bfCurrent (for
  // example one at BOF or EOF) gives null.
  if (s != dsBrowse && s != dsEdit) return nullptr;
  uint8_t* buffer = ActiveBuffer();
  if (buffer == nullptr || IsEmpty()) return nullptr;
  if (GetBookmarkFlag(buffer) != bfCurrent) return nullptr;
  return buffer;
}

bool TVizuDataset::FilterRecord(uint8_t* buffer) {
  // Without a filter or a handler every record is accepted. accept starts true, so a handler that
  // leaves it alone accepts.
  if (!Filtered() || !OnFilterRecord) return true;
  const uint8_t* saved = FFilteredRecord;
  // The filter state and the previous filtered record are restored whether the handler returns or
  // throws.
  TDataSetState savedState = SetTempState(dsFilter);
  FFilteredRecord = buffer;
  bool accept = true;
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    FFilteredRecord = saved;
    RestoreState(savedState);
    throw;
  }
  FFilteredRecord = saved;
  RestoreState(savedState);
  return accept;
}

// ---- framework hooks --------------------------------------------------------

TGetResult TVizuDataset::GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) {
  TVizuDatasetLock lock(*this);
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.GetRecord - no table was opened.");
  CheckTableStateHeld();
  const int32_t count = VisibleCount();
  if (count == 0) return grEOF;

  // 3. The cursor follows the record the dataset shows, found by its id.
  if (!FReReadingActiveBuffer && CurrentRecord() >= 0 && CurrentRecord() < BufferCount()) {
    const uint8_t* active = ActiveRecordOrNull();
    if (active != nullptr) {
      const int32_t id = RecordIdOf(active, IdOffset());
      // The unsigned comparison also treats a negative id as too high. Example: AutoIncValue 10
      // sends id 11 or id -1 past the end (FCurPos = count), since neither can be in the table
      // yet; id 7 is looked up on the list.
      if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(FTable->Header().AutoIncValue) + 1u) {
        FCurPos = count;
      } else {
        const int32_t p = PositionOfRecordId(id, false, false);
        // An id not on the list leaves the cursor where it was.
        if (p >= 0) FCurPos = p;
      }
    }
  }
  // 4. Slot streams belong to one record; an edit keeps its own.
  if (State() != dsEdit && State() != dsInsert) ClearBLOBStreams();
  // 5. The record a key search found here and read on its way, in the same
  // hold of the table's section (reading it again would look it up again).
  bool found = mode == gmCurrent && FFoundPosition >= 0 && FFoundPosition == FCurPos;
  FFoundPosition = -1;

  TGetResult result = grOK;
  bool accepted = false;
  // A record the filter rejects makes gmNext and gmPrior go on to the next one; for gmCurrent it
  // ends the loop with grError.
  do {
    result = grOK;
    switch (mode) {
      case gmNext:
        if (FCurPos < count - 1) {
          ++FCurPos;
        } else {
          result = grEOF;
        }
        break;
      case gmPrior:
        if (FCurPos > 0) {
          --FCurPos;
        } else {
          result = grBOF;
          // At BOF the cursor goes to -1, so a following gmNext lands on position 0.
          FCurPos = -1;
        }
        break;
      case gmCurrent:
        if (FCurPos < 0 || FCurPos >= count) result = grError;
        break;
    }
    if (result != grOK) break;
    // The record image is copied whole: nothing of a fresh record's initial
    // image would remain.
    if (found) {
      found = false;
      std::memcpy(buffer, FFound.Image.data(), size_t(PhysRecordSize()));
      FFetchedRecord = FFound.Record;
      FFetchedCounter = FFound.ChangeCounter;
    } else {
      TEngineGuard tableLock(FTable->Section());
      FFetchedRecord = FVisible[FCurPos];
      std::memcpy(buffer, PhysRecord(FFetchedRecord), size_t(PhysRecordSize()));
      FFetchedCounter = FTable->Header().ChangeCounter;
    }
    // What was fetched, where and under which change counter, so that PositionOfRecordId can
    // confirm the current position without reading the record.
    FFetchedPosition = FCurPos;
    FFetchedId = RecordIdOf(buffer, IdOffset());
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    const int32_t id = RecordIdOf(buffer, IdOffset());
    // The bookmark area gets the id in its first 4 bytes and bfCurrent in its flag byte, after the
    // calculated fields are filled.
    std::memcpy(buffer + PhysRecordSize(), &id, 4);
    buffer[PhysRecordSize() + kBookmarkFlagOffset] = static_cast<uint8_t>(bfCurrent);
    accepted = Filtered() ? FilterRecord(buffer) : true;
    if (!accepted && mode == gmCurrent) result = grError;
  } while (result == grOK && !accepted);

  // grError turns into an exception only when doCheck is set; grEOF and grBOF are always returned.
  if (result == grError && doCheck)
    throw platform::Exception("TVizuDataSet.GetRecord - No records");
  return result;
}

void TVizuDataset::InternalFirst() {
  // -1 is before the first entry, so the next gmNext fetches position 0.
  FCurPos = -1;
}

void TVizuDataset::InternalLast() {
  CheckTableState();
  // count is past the last entry, so the next gmPrior fetches position count-1.
  FCurPos = VisibleCount();
}

void TVizuDataset::InternalSetToRecord(TRecordBuffer buffer) {
  // Goes to the record whose id is stored in the buffer's bookmark area.
  InternalGotoBookmark(buffer + PhysRecordSize());
}

void TVizuDataset::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  if (buffer == nullptr)
    throw platform::Exception("Error in TVizuDataSet.GetBookmarkData - 0 pointer Buffer");
  if (data == nullptr)
    throw platform::Exception("Error in TVizuDataSet.GetBookmarkData - 0 pointer Data");
  std::memcpy(data, buffer + PhysRecordSize(), 4);
}

void TVizuDataset::SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) {
  // A null bookmark leaves the buffer untouched, unlike a null buffer, which throws.
  if (data == nullptr) return;
  if (buffer == nullptr)
    throw platform::Exception("Error in TVizuDataSet.SetBookmarkData - 0 pointer to Buffer.");
  std::memcpy(buffer + PhysRecordSize(), data, 4);
}

TBookmarkFlag TVizuDataset::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr)
    throw platform::Exception("Error in TVizuDataSet.GetBookmarkFlag - 0 pointer Buffer");
  return static_cast<TBookmarkFlag>(buffer[PhysRecordSize() + kBookmarkFlagOffset]);
}

void TVizuDataset::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  if (buffer == nullptr)
    throw platform::Exception("Error in TVizuDataSet.SetBookmarkFlag - 0 pointer Buffer");
  buffer[PhysRecordSize() + kBookmarkFlagOffset] = static_cast<uint8_t>(value);
}

void TVizuDataset::InternalGotoBookmark(const uint8_t* bookmark) {
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
  if (bookmark == nullptr)
    throw platform::Exception("Error in TVizuDataSet.InternalGoToBookmark - 0 pointer Bookmark");
  // Bof and Eof together mean there is nothing to go to.
  if (Bof() && Eof()) return;
  int32_t id;
  std::memcpy(&id, bookmark, 4);
  // An id not on the list gives -1 and leaves the cursor before the first record; a position past
  // the end is pulled back to the last entry.
  int32_t p = PositionOfRecordId(id, false, false);
  if (p >= VisibleCount()) p = VisibleCount() - 1;
  if (p != FCurPos && State() != dsInsert) ClearBLOBStreams();
  FCurPos = p;
}

int TVizuDataset::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  // Bookmarks shorter than an id sort after every valid one, and two short bookmarks count as
  // equal.
  if (bookmark1.size() < 4 && bookmark2.size() < 4) return 0;
  if (bookmark1.size() < 4) return 1;
  if (bookmark2.size() < 4) return -1;
  int32_t id1, id2;
  std::memcpy(&id1, bookmark1.data(), 4);
  std::memcpy(&id2, bookmark2.data(), 4);
  if (id1 == id2 || FTable == nullptr) return 0;
  TVizuDatasetLock lock(*this);
  // Both lookups go through the id index (throughIdIndex), so an id that is not on the list gets
  // -1 and sorts first.
  const int32_t p1 = PositionOfRecordId(id1, true, false);
  const int32_t p2 = PositionOfRecordId(id2, true, false);
  return p1 > p2 ? 1 : (p1 < p2 ? -1 : 0);
}

bool TVizuDataset::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.size() < 4 || FTable == nullptr) return false;
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
  int32_t id;
  std::memcpy(&id, bookmark.data(), 4);
  const int32_t p = PositionOfRecordId(id, false, false);
  // Valid only when the id is found on the current visible list.
  return p >= 0 && p < VisibleCount();
}

int TVizuDataset::GetRecordCount() {
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.GetRecordCount - no table was opened.");
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
  return VisibleCount();
}

int TVizuDataset::GetRecNo() {
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.GetRecNo - no table was opened.");
  TVizuDatasetLock lock(*this);
  return RecNoHeld();
}

// Returns a 1-based number and moves the cursor to the shown record's place on the list. With no
// active buffer it returns 1; a shown id not on the list returns 0, or RecordCount+1 while
// inserting.
int TVizuDataset::RecNoHeld() {
  CheckActive();
  CheckTableStateHeld();
  if (VisibleCount() == 0) return 0;
  uint8_t* active = ActiveBuffer();
  if (active == nullptr) return 1;
  const int32_t p = PositionOfRecordId(RecordIdOf(active, IdOffset()), false, false);
  // Reading the number never drops BLOB values an edit has not posted yet.
  if (p != FCurPos && State() != dsEdit && State() != dsInsert) ClearBLOBStreams();
  if (p >= 0) {
    FCurPos = p;
    return p + 1;
  }
  // The insert case counts the table's records, not the list's.
  return State() == dsInsert ? FTable->Header().RecordCount + 1 : 0;
}

void TVizuDataset::SetRecNo(int value) {
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.SetRecNo - no table was opened.");
  TVizuDatasetLock lock(*this);
  CheckTableStateHeld();
  // Bounded by the records the view shows, not by the table's records.
  if (value < 1 || value > VisibleCount() || !Active() || value == RecNoHeld()) return;
  DoBeforeScroll();
  FCurPos = value - 1;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

void TVizuDataset::InternalRefresh() {
  if (FTable == nullptr || !Active()) return;
  TVizuDatasetLock lock(*this);
  // Observers hear of the change before the list is created anew.
  DataEvent(deDataSetChange, 0);
  CreateVisibleRecordsList();
}

}  // namespace dbengine
