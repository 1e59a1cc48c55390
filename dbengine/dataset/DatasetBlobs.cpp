// TVizuDataset: BLOB values of the current record, held in per-field slot
// streams while they are read or edited, written to the BLOB files at post.

#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuBlobStream.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/BLOBStorage.h"

namespace dbengine {

// Slots are indexed by physical field number; a negative number or one past the slot vector gives
// null, which callers take to mean the field is no BLOB field of the table.
TVizuDataset::TBlobSlot* TVizuDataset::SlotOf(const TField* field) {
  const int32_t phys = PhysFieldNo(field);
  if (phys < 0 || static_cast<size_t>(phys) >= FBlobSlots.size()) return nullptr;
  return &FBlobSlots[size_t(phys)];
}

namespace {
// A released value's stream is kept for the next value up to this size; a
// larger one is freed rather than held by an idle dataset.
constexpr int64_t kMaxSpareStreamSize = 256 * 1024;
}  // namespace

// Drops every slot's value. A stream of up to 256 KiB is emptied and kept as the slot's spare for
// RenewSlotStream, and a larger one is freed. Clearing Encoded and Modified means the next
// vzSaveBLOBData writes nothing for these slots.
void TVizuDataset::ClearBLOBStreams() {
  for (TBlobSlot& slot : FBlobSlots) {
    if (slot.Stream) {
      if (slot.Stream->Size() <= kMaxSpareStreamSize) {
        slot.Stream->SetSize(0);
        slot.Spare = std::move(slot.Stream);
      } else {
        slot.Stream.reset();
      }
    }
    slot.Encoded.reset();
    slot.Modified = false;
  }
}

// Keeps a stream the slot already has, so a pointer handed out earlier stays valid. Otherwise it
// takes the spare, or a new memory stream, and always leaves the stream empty.
void TVizuDataset::RenewSlotStream(TBlobSlot& slot) {
  if (!slot.Stream) {
    slot.Stream = slot.Spare ? std::move(slot.Spare) : std::make_unique<platform::TMemoryStream>();
  }
  slot.Stream->SetSize(0);
}

// Only bmRead passes on a read-only dataset, and that check runs before the lock is taken. Unlike
// InternalCreateBlobStream, the caller owns the stream returned here.
std::unique_ptr<platform::TStream> TVizuDataset::CreateBlobStream(TField* field,
                                                                  TBlobStreamMode mode) {
  if (mode != bmRead && FReadOnly)
    throw platform::Exception("Error in TVizuDataset.CreateBlobStream - Dataset is read only!");
  TVizuDatasetLock lock(*this);
  return std::make_unique<TVizuBlobStream>(field, mode);
}

// Returns the slot's own stream, still owned by the slot and set to position 0, or null when there
// is no active record buffer.
platform::TStream* TVizuDataset::InternalCreateBlobStream(TField* field, TBlobStreamMode mode) {
  TVizuDatasetLock lock(*this);
  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) return nullptr;
  if (FTable == nullptr || !FTableOpen)
    throw platform::Exception(
        "Error in TVizuDataSet.InternalCreateBLOBStream - table is not opened.");
  const bool editing = State() == dsEdit || State() == dsInsert;
  int32_t shownPhys = -1;
  // Browse and edit follow the buffer's record id; an insert has no stored record to follow.
  // Example: browsing with FCurPos 3 while the buffer's id sits at position 5 clears all slots,
  // sets FCurPos to 5 and reads from FVisible[5].
  if (!editing || State() == dsEdit) {
    // Follow the record the buffer shows. An edit keeps its slot streams:
    // they hold values written in this edit and not yet posted.
    const int32_t p = PositionOfRecordId(RecordIdOf(record, IdOffset()), false, false);
    if (p >= 0 && p != FCurPos) {
      if (!editing) ClearBLOBStreams();
      FCurPos = p;
    }
    // The position just found holds the record with the buffer's id.
    if (p >= 0 && p < VisibleCount()) shownPhys = FVisible[p];
  }
  TBlobSlot* slot = SlotOf(field);
  if (slot == nullptr)
    throw platform::Exception("Error in TVizuDataSet.InternalCreateBLOBStream - field \"" +
                              field->FieldName() + "\" is no BLOB field of the table.");
  // A stream handed out may change the bytes an encoded value was made of.
  slot->Encoded.reset();
  const int32_t phys = PhysFieldNo(field);
  // Outside an edit the existing stream is refilled from storage in place. Inside an edit it keeps
  // the value written so far, unless bmWrite empties it and marks it for the post.
  if (slot->Stream) {
    if (!editing) {
      // Read again into the same stream: a stream handed out before for
      // this value stays valid.
      RenewSlotStream(*slot);
      slot->Modified = false;
    }
    if (mode == bmWrite) {
      slot->Stream->SetSize(0);
      slot->Modified = true;
    } else if (!editing) {
      ReadBLOBValueHeld(phys, shownPhys);
    }
  } else {
    RenewSlotStream(*slot);
    slot->Modified = false;
    if (mode != bmWrite) {
      ReadBLOBValueHeld(phys, shownPhys);
    } else {
      slot->Modified = true;
    }
  }
  slot->Mode = mode;
  slot->Stream->SetPosition(0);
  return slot->Stream.get();
}

// Marks the slot so that vzSaveBLOBData writes its value at the post.
void TVizuDataset::BlobSlotModified(TField* field) {
  if (TBlobSlot* slot = SlotOf(field)) slot->Modified = true;
}

// An empty stream sets the field's null bit in the active buffer; any bytes clear it.
void TVizuDataset::CloseBlob(TField* field) {
  uint8_t* record = GetActiveRecordBuffer();
  TBlobSlot* slot = SlotOf(field);
  if (record == nullptr || slot == nullptr || !slot->Stream) return;
  SetNullBit(record, PhysFieldNo(field), slot->Stream->Size() == 0);
}

// Only while browsing. Gives the stamp of the shown record's stored value and its plain size, with
// size 0 when nothing is stored. It is empty when no record is shown or the record lies beyond the
// BLOB map.
std::optional<TVizuDataset::TStoredBlob> TVizuDataset::StoredBlob(TField* field) {
  TVizuDatasetLock lock(*this);
  if (State() != dsBrowse || !FTable || SlotOf(field) == nullptr) return std::nullopt;
  const int32_t phys = ShownPhysRecord();
  if (phys < 0) return std::nullopt;
  const int32_t physFieldNo = PhysFieldNo(field);
  TEngineGuard tableLock(FTable->Section());
  TvzBLOBStorage& blobs = *FTable->BLOBStorage();
  if (phys < 0 || phys >= blobs.RecordCount()) return std::nullopt;
  const TvzBLOBHeader& header = blobs.Header(physFieldNo, phys);
  return TStoredBlob{blobs.ValueStamp(physFieldNo, phys), header.StoredSize > 0 ? header.PlainSize : 0};
}

// Empty when the table is closed or the field has no slot; otherwise the settings are read under
// the table's section.
std::optional<TvzBLOBStorage::TValueSettings> TVizuDataset::BlobSettings(TField* field) {
  TVizuDatasetLock lock(*this);
  if (!FTable || !FTableOpen || SlotOf(field) == nullptr) return std::nullopt;
  TEngineGuard tableLock(FTable->Section());
  return FTable->BLOBStorage()->ValueSettings(PhysFieldNo(field));
}

// Keeps a ready-encoded value only for a slot written in the current edit or insert, and ignores
// it otherwise. vzWriteBLOBValue uses it only if its SourceSize still matches the stream.
void TVizuDataset::SetEncodedBlob(TField* field,
                                  std::shared_ptr<TvzBLOBStorage::TEncodedValue> value) {
  TVizuDatasetLock lock(*this);
  TBlobSlot* slot = SlotOf(field);
  if (slot == nullptr || !slot->Stream || !slot->Modified ||
      (State() != dsEdit && State() != dsInsert))
    return;
  slot->Encoded = std::move(value);
}

// Copies the stored value of the record the buffer shows into value. Returns false when not
// browsing, the table is closed, the field has no slot or no record is shown.
bool TVizuDataset::CopyStoredBlob(TField* field, TvzBLOBStorage::TStoredValue& value) {
  TVizuDatasetLock lock(*this);
  if (State() != dsBrowse || !FTable || !FTableOpen || SlotOf(field) == nullptr) return false;
  CheckTableStateHeld();
  const int32_t phys = ShownPhysRecord();
  if (phys < 0) return false;
  const int32_t physFieldNo = PhysFieldNo(field);
  TEngineGuard tableLock(FTable->Section());
  FTable->BLOBStorage()->CopyStoredBLOBValue(value, physFieldNo, phys,
                                             RequiredValueName(phys, physFieldNo));
  return true;
}

// Finds the active buffer's record id among the visible positions; -1 when there is no buffer or
// the record is out of this view.
int32_t TVizuDataset::ShownPhysRecord() {
  const uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) return -1;
  const int32_t p = PositionOfRecordId(RecordIdOf(record, IdOffset()), false, false);
  return p >= 0 && p < VisibleCount() ? FVisible[p] : -1;
}

// Gives the field's name when the record exists and its cached null bit for that field is clear,
// otherwise null. The result is passed to the storage's read and copy calls.
const char* TVizuDataset::RequiredValueName(int32_t phys, int32_t physFieldNo) {
  const bool stored = phys >= 0 && phys < FTable->Header().RecordCount &&
                      !NullBit(FTable->RecordCache()->GetRecordDataPtr(phys), physFieldNo);
  return stored ? FTable->FieldHeaders()[size_t(physFieldNo)].Name.c_str() : nullptr;
}

void TVizuDataset::vzReadBLOBValue(int32_t physFieldNo) {
  TVizuDatasetLock lock(*this);
  ReadBLOBValueHeld(physFieldNo);
}

// The record to read is chosen in this order: a given physRecNo, then the physical record holding
// the buffer's id, then FVisible[FCurPos]. Nothing is read during an insert or when FCurPos is out
// of view.
void TVizuDataset::ReadBLOBValueHeld(int32_t physFieldNo, int32_t physRecNo) {
  CheckTableStateHeld();
  TBlobSlot& slot = FBlobSlots.at(static_cast<size_t>(physFieldNo));
  if (State() == dsInsert || FCurPos < 0 || FCurPos >= VisibleCount()) return;
  // The record the active buffer shows, whatever number it now has.
  int32_t phys = FVisible[FCurPos];
  if (physRecNo >= 0) {
    phys = physRecNo;
  } else if (const uint8_t* record = GetActiveRecordBuffer()) {
    const int32_t byId = PhysOfRecordId(RecordIdOf(record, IdOffset()));
    if (byId >= 0) phys = byId;
  }
  TEngineGuard tableLock(FTable->Section());
  FTable->BLOBStorage()->vzReadBLOBValue(slot.Stream.get(), physFieldNo, phys,
                                         RequiredValueName(phys, physFieldNo));
}

// A pending insert targets RecordCount, the number the new record is about to take; its BLOB map
// entry is added before the record. Otherwise the target is the physical record of the buffer's
// id, and an unknown id raises.
int32_t TVizuDataset::BlobTargetRecord() {
  if (FInsertPending) return FTable->Header().RecordCount;
  const uint8_t* record = GetActiveRecordBuffer();
  const int32_t phys = record != nullptr ? PhysOfRecordId(RecordIdOf(record, IdOffset())) : -1;
  if (phys < 0)
    throw platform::Exception(
        "Error in TVizuDataSet.vzWriteBLOBValue - error while detecting physical position, "
        "tPos = " +
        std::to_string(phys));
  return phys;
}

// The encoded value is moved out of the slot, so it is used at most once. Example: a value encoded
// from 10 bytes while the stream now holds 12 falls back to the plain write, as does a refused
// encoded write.
void TVizuDataset::vzWriteBLOBValue(int32_t physFieldNo) {
  TVizuDatasetLock lock(*this);
  CheckTableState();
  TBlobSlot& slot = FBlobSlots.at(static_cast<size_t>(physFieldNo));
  const int32_t target = BlobTargetRecord();
  {
    TEngineGuard tableLock(FTable->Section());
    TvzBLOBStorage& blobs = *FTable->BLOBStorage();
    // Encoded before the post where it can be: only the blocks and the
    // header are left to do here.
    const auto encoded = std::move(slot.Encoded);
    if (!encoded || encoded->SourceSize != slot.Stream->Size() ||
        !blobs.vzWriteEncodedValue(*encoded, physFieldNo, target))
      blobs.vzWriteBLOBValue(slot.Stream.get(), physFieldNo, target);
    FTable->CheckBuffersOverflow();
  }
  if (uint8_t* record = GetActiveRecordBuffer())
    SetNullBit(record, physFieldNo, slot.Stream->Size() == 0);
}

void TVizuDataset::vzSaveBLOBData() {
  // Only values written in this edit: a value that was only read stays as
  // it is stored instead of being written again.
  for (size_t i = 0; i < FBlobSlots.size(); ++i)
    if (FBlobSlots[i].Stream && FBlobSlots[i].Modified) vzWriteBLOBValue(static_cast<int32_t>(i));
}

// The physical record is found by the active buffer's id, not by its position. No buffer does
// nothing, and an id no longer in the table raises.
void TVizuDataset::vzDeleteBLOBRecord() {
  TVizuDatasetLock lock(*this);
  CheckTableState();
  const uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) return;
  const int32_t phys = FindPhysById(RecordIdOf(record, IdOffset()), nullptr);
  if (phys < 0)
    throw platform::Exception(
        "Error in TVizuDataSet.vzDeleteBLOBRecord - record not found, record id = " +
        std::to_string(RecordIdOf(record, IdOffset())));
  TEngineGuard tableLock(FTable->Section());
  FTable->BLOBStorage()->vzDeleteBLOBRecord(phys);
}

}  // namespace dbengine
