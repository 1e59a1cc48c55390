// TVizuDataset: inserting, posting, cancelling and deleting records.

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/IndexSearch.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/BLOBStorage.h"

namespace dbengine {

namespace {

// Flushes of the write-behind log stay suspended while one record and its
// BLOB values are written, and resume (with an overflow check) on every path.
class TFlushSuspension {
 public:
  explicit TFlushSuspension(TVizuDataManager& table) : FTable(table) { FTable.DisableFlushes(); }
  ~TFlushSuspension() {
    try {
      FTable.EnableFlushes(true);
    } catch (const std::exception& e) {
      EngineLog(std::string("TVizuDataSet: resuming flushes failed: ") + e.what());
    }
  }
  TFlushSuspension(const TFlushSuspension&) = delete;
  TFlushSuspension& operator=(const TFlushSuspension&) = delete;

 private:
  TVizuDataManager& FTable;
};

std::string DoubleQuoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// The record id a new record gets: one past the highest handed out. Ids are
// 32-bit and never handed out twice, so past the largest there is none left
// (wrapping would hand out negative or used ones).
int32_t NextRecordId(const TVizuDataManager& table, const std::string& who,
                     const std::string& tableName) {
  const int32_t last = table.Header().AutoIncValue;
  if (last == INT32_MAX)
    throw platform::Exception(who + " - no record id is left: table " + DoubleQuoted(tableName) +
                              " has handed out the highest one, " + std::to_string(INT32_MAX) +
                              ".");
  return last + 1;
}

}  // namespace

uint32_t TVizuDataset::GetLastAutoIncValue() const {
  if (FTable == nullptr) return 0u;
  // Another session's post raises the value under the table's section.
  TEngineGuard tableLock(FTable->Section());
  return static_cast<uint32_t>(FTable->Header().AutoIncValue);
}

void TVizuDataset::SetAutoIncValue(uint32_t value) {
  RequireTable("Error in TVizuDataSet.SetAutoIncValue - table is not opened.");
  TVizuDatasetLock lock(*this);
  TEngineGuard tableLock(FTable->Section());
  FTable->SetAutoIncValue(static_cast<int32_t>(value));
  FTable->MutableHeader().ChangeCounter++;
}

bool TVizuDataset::GetCanModify() {
  return !FReadOnly;
}

void TVizuDataset::InternalInsert() {
  FInsertPending = true;
}

void TVizuDataset::InternalInitRecord(TRecordBuffer buffer) {
  if (FTable == nullptr) return;
  const TRecordGeometry& g = FTable->Geometry();
  std::memset(buffer, 0, size_t(g.RecordSize));
  std::memset(buffer + g.BitmapOffset, 0xFF, size_t(g.BitmapSize));
  // The proposed id only (the post takes the next free one if another
  // session took it meanwhile), read under the section another session's
  // post writes the header under. Past the highest id the buffer keeps that
  // one, which a post of the buffer as a new record refuses
  // (CheckUniqueKeys); key buffers start here as well and must not raise.
  TEngineGuard tableLock(FTable->Section());
  const int32_t last = FTable->Header().AutoIncValue;
  const int32_t id = last < INT32_MAX ? last + 1 : last;
  std::memcpy(buffer + g.IdOffset, &id, 4);
}

void TVizuDataset::CheckUniqueKeys(uint8_t* record, bool insert, bool renumber, const char* who) {
  TVizuDataManager& table = *FTable;
  TEngineGuard tableLock(table.Section());
  // A new record that holds the highest id, handed out already: no id is left.
  if (insert && RecordIdOf(record, IdOffset()) == INT32_MAX)
    if (table.Header().AutoIncValue == INT32_MAX) NextRecordId(table, who, FTableName);
  for (int32_t i = 0; i < table.IndexCount(); ++i) {
    const IndexHeaderType& h = table.IndexHeader(i);
    const TIndexOptions wanted = renumber ? (ixPrimary | ixUnique) : ixUnique;
    if ((h.Options & wanted) == 0 || h.FieldCount() == 0) continue;
    // FindInIndex brings a stale index up to date before it searches.
    const int32_t p = dbengine::FindInIndex(table, record, i, h.FieldCount(), true, true);
    if (p < 0) continue;
    const bool idIndex = h.FieldCount() == 1 && h.FieldNumbers[0] == kRecordIdFieldNo;
    if (renumber && idIndex && insert) {
      // Another dataset took the id after this insert began.
      const int32_t id = NextRecordId(table, who, FTableName);
      std::memcpy(record + IdOffset(), &id, 4);
      continue;
    }
    const int32_t found = PhysRecordId(table.IndexArray(i)[p]);
    if (found != RecordIdOf(record, IdOffset()))
      DatabaseError(std::string(who) +
                    " - key violation.\r\nTable name = " + DoubleQuoted(FTableName) +
                    ".\r\nUnique index name = " + DoubleQuoted(h.Name) + ".");
  }
}

bool TVizuDataset::ListIsIndexOrder() {
  TVizuDatasetLock lock(*this);
  if (FTable == nullptr || !FTableOpen) return false;
  TEngineGuard tableLock(FTable->Section());
  return ListIsIndexOrderHeld();
}

bool TVizuDataset::ListIsIndexOrderHeld() const {
  return FVisibleWholeIndex && FVisibleIndex == FCurrentIndex && FTable != nullptr &&
         FVisibleGeneration == FTable->IndexGeneration() &&
         VisibleCount() == FTable->Header().RecordCount;
}

bool TVizuDataset::OwnRewriteKeptOrder(int32_t counterBefore, uint64_t generationBefore,
                                       int32_t phys) {
  if (FCurrentIndex < 0 || FCurrentIndex >= FTable->IndexCount() ||
      !FTable->IndexUpToDate(FCurrentIndex))
    return false;
  if (!FTable->RewritesSince(counterBefore, generationBefore, FRewriteScratch) ||
      FRewriteScratch.size() != 1 || FRewriteScratch.front()->RecNo != phys)
    return false;
  for (const int32_t f : FTable->IndexHeader(FCurrentIndex).FieldNumbers)
    if (FRewriteScratch.front()->FieldChanged(f)) return false;
  return true;
}

int32_t TVizuDataset::ResyncByActiveId(const char* where) {
  const uint8_t* record = GetActiveRecordBuffer();
  const int32_t id = RecordIdOf(record, IdOffset());
  const int32_t phys = FindPhysById(id, nullptr);
  if (phys < 0)
    throw platform::Exception(
        std::string(where) +
        " - the record was deleted by another user, record id = " + std::to_string(id) + ".");
  const int32_t p = GetTablePositionByPhysRecNo(phys);
  if (p >= 0) FCurPos = p;
  return p >= 0 ? p : -1;
}

void TVizuDataset::InternalPost() {
  if (!FDirectInsert) TDataSet::InternalPost();
  if (FReadOnly)
    throw platform::Exception("Error in TVizuDataSet.InternalPost - table is read only.");
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.InternalPost - table is not open.");
  if (State() != dsEdit && State() != dsInsert)
    throw platform::Exception("Error in TVizuDataSet.InternalPost - invalid state.");
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr)
    throw platform::Exception("Error in TVizuDataSet.InternalPost - 0 pointer to buffer.");
  TVizuDatasetLock lock(*this);
  CheckTableState();
  const bool insert = State() == dsInsert;

  // The record the edit started from, found by its id wherever it now is.
  int32_t editPhys = -1;
  bool editVisible = false;
  if (!insert) {
    editPhys = FindPhysById(RecordIdOf(record, IdOffset()), nullptr);
    if (editPhys < 0)
      throw platform::Exception(
          "Error in TVizuDataSet.InternalPost - the record was deleted by another user, record "
          "id = " +
          std::to_string(RecordIdOf(record, IdOffset())) + ".");
    const int32_t p = GetTablePositionByPhysRecNo(editPhys);
    editVisible = p >= 0;
    if (editVisible) FCurPos = p;
  } else {
    if (FCurPos < 0) FCurPos = 0;
    if (FCurPos >= VisibleCount()) FCurPos = VisibleCount() - 1;
  }

  CheckUniqueKeys(record, insert, true, "TVizuDataSet.InternalPost");

  {
    TFlushSuspension suspension(*FTable);
    TEngineGuard tableLock(FTable->Section());
    if (insert) {
      const int32_t newRecord = FTable->Header().RecordCount;
      const bool blobs = FTable->HasBLOBFields();
      if (blobs) FTable->BLOBStorage()->vzAddBLOBRecord();
      try {
        if (blobs) vzSaveBLOBData();
        vzAddRecord(record);
      } catch (...) {
        // The BLOB map keeps one entry per record: take back the new one.
        if (blobs && FTable->Header().RecordCount == newRecord &&
            FTable->BLOBStorage()->RecordCount() == newRecord + 1)
          FTable->BLOBStorage()->vzDeleteBLOBRecord(newRecord);
        throw;
      }
      ClearBLOBStreams();
    } else {
      if (FTable->HasBLOBFields()) vzSaveBLOBData();
      if (editVisible) {
        // A list that is the current index's whole order stays it when this
        // rewrite moved no entry of that index: the next lookups then search
        // the index instead of comparing the list with it entry by entry.
        const bool wasIndexOrder = ListIsIndexOrderHeld();
        const int32_t counterBefore = FTable->Header().ChangeCounter;
        const uint64_t generationBefore = FTable->IndexGeneration();
        const int32_t positionBefore = FCurPos;
        vzUpdateRecord(record);
        if (wasIndexOrder && FCurPos == positionBefore &&
            OwnRewriteKeptOrder(counterBefore, generationBefore, editPhys))
          FVisibleGeneration = FTable->IndexGeneration();
      } else {
        // Another session changed the record out of this view meanwhile.
        FTable->vzUpdateRecord(record, FCurrentIndex, editPhys);
        FFindMatchesStale = true;
      }
      ClearBLOBStreams();
    }
  }
  FInsertPending = false;
  if (!insert && !editVisible) {
    CreateVisibleRecordsList();
  } else {
    FChangeCounterSeen = FTable->Header().ChangeCounter;
    FSyncGeneration = FTable->IndexGeneration();
  }
}

void TVizuDataset::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (buffer == nullptr)
    throw platform::Exception("Error in TVizuDataSet.InternalAddRecord - 0 pointer to Buffer.");
  if (FReadOnly)
    throw platform::Exception("Error in TVizuDataSet.InternalAddRecord - table is read only.");
  RequireTable("Error in TVizuDataSet.InternalAddRecord - table is not open.");
  TVizuDatasetLock lock(*this);
  CheckTableState();
  CheckUniqueKeys(buffer, true, false, "TVizuDataSet.InternalAddRecord");
  {
    TFlushSuspension suspension(*FTable);
    TEngineGuard tableLock(FTable->Section());
    // BLOB values go to the new record's number before the record is added,
    // as in a post: the map entry and the record always come in pairs.
    const int32_t newRecord = FTable->Header().RecordCount;
    const bool blobs = FTable->HasBLOBFields();
    const bool pending = FInsertPending;
    if (blobs) FTable->BLOBStorage()->vzAddBLOBRecord();
    FInsertPending = true;
    try {
      if (blobs) vzSaveBLOBData();
      vzAddRecord(buffer);
    } catch (...) {
      FInsertPending = pending;
      if (blobs && FTable->Header().RecordCount == newRecord &&
          FTable->BLOBStorage()->RecordCount() == newRecord + 1)
        FTable->BLOBStorage()->vzDeleteBLOBRecord(newRecord);
      throw;
    }
    FInsertPending = pending;
    if (blobs) ClearBLOBStreams();
  }
  FChangeCounterSeen = FTable->Header().ChangeCounter;
  FSyncGeneration = FTable->IndexGeneration();
}

void TVizuDataset::InternalCancel() {
  ClearBLOBStreams();
  FInsertPending = false;
  if (FDirectBuffer != nullptr) {
    FreeRecordBuffer(FDirectBuffer);
    FDirectInsert = false;
  }
}

void TVizuDataset::DirectInsert() {
  TVizuDatasetLock lock(*this);
  CheckActive();
  if (FDirectBuffer != nullptr) {
    ClearBLOBStreams();
    FreeRecordBuffer(FDirectBuffer);
    FDirectInsert = false;
  } else {
    CheckBrowseMode();
  }
  if (FReadOnly)
    throw platform::Exception("Error in TVizuDataSet.DirectInsert - table is read only.");
  FDirectBuffer = AllocRecordBuffer();
  // A zero-filled record would be one of non-null zeros with record id 0;
  // it starts as every new record does.
  InternalInitRecord(FDirectBuffer);
  FInsertPending = true;
  FDirectInsert = true;
  SetState(dsInsert);
}

void TVizuDataset::DirectPost() {
  TVizuDatasetLock lock(*this);
  if (!DirectInsertRunning()) return;
  InternalPost();
  FreeRecordBuffer(FDirectBuffer);
  FDirectInsert = false;
  SetState(dsBrowse);
  // The framework's buffers still hold the view before the insert.
  Resync(0);
}

void TVizuDataset::InternalDelete() {
  if (FReadOnly)
    throw platform::Exception("Error in TVizuDataSet.InternalDelete - table is read only.");
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception("Error in TVizuDataSet.InternalDelete - table is not open.");
  TVizuDatasetLock lock(*this);
  CheckTableState();
  if (VisibleCount() == 0)
    throw platform::Exception("Error in TVizuDataSet.InternalDelete - no records in table.");
  // The record the dataset shows, by id: its number may have changed hands.
  const uint8_t* active = GetActiveRecordBuffer();
  int32_t phys = -1;
  if (active != nullptr) {
    const int32_t id = RecordIdOf(active, IdOffset());
    phys = FindPhysById(id, nullptr);
    if (phys < 0)
      throw platform::Exception(
          "Error in TVizuDataSet.InternalDelete - the record was deleted by another user, record "
          "id = " +
          std::to_string(id) + ".");
  } else {
    phys = FVisible.At(std::max(FCurPos, 0));
  }
  const int32_t p = GetTablePositionByPhysRecNo(phys);
  {
    TFlushSuspension suspension(*FTable);
    TEngineGuard tableLock(FTable->Section());
    ClearBLOBStreams();
    if (FTable->HasBLOBFields()) FTable->BLOBStorage()->vzDeleteBLOBRecord(phys);
    if (p >= 0) {
      FCurPos = p;
      vzDeleteRecord();
    } else {
      // Out of this view (another session changed it): delete it and show
      // the view as it now is.
      FTable->vzDeleteRecord(FCurrentIndex, phys);
    }
  }
  if (p < 0) {
    CreateVisibleRecordsList();
  } else {
    FChangeCounterSeen = FTable->Header().ChangeCounter;
    FSyncGeneration = FTable->IndexGeneration();
  }
  if (ActiveBuffer() != nullptr && VisibleCount() > 0 && FCurPos >= 0) SetActiveBuffer();
}

void TVizuDataset::InternalFlushBuffers() {
  RequireTable("Error in TVizuDataSet.InternalFlushBuffers - table is not opened.");
  TVizuDatasetLock lock(*this);
  FTable->FlushBuffers();
}

}  // namespace dbengine
