// TVizuDataset: key buffers, key searches (FindKey, GotoKey...) and ranges.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

// Gives each FKeyBuffers slot a fresh buffer initialised for the current record layout and index,
// makes the lookup buffer current, and clears the range flag.
void TVizuDataset::AllocKeyBuffers() {
  for (auto& buffer : FKeyBuffers) {
    buffer = std::make_unique<TKeyBuffer>();
    InitKeyBuffer(*buffer);
  }
  FCurrentKeyBuffer = FKeyBuffers[kiLookup].get();
  FRangeActive = false;
}

// After this FCurrentKeyBuffer is null, so the key-mode accessors must not run until
// AllocKeyBuffers runs again.
void TVizuDataset::FreeKeyBuffers() {
  for (auto& buffer : FKeyBuffers) buffer.reset();
  FCurrentKeyBuffer = nullptr;
}

// The size is FRecordBufferSize, or GetRecordSize when that is 0. Only bytes past the physical
// image are zeroed; for example, size 120 with PhysRecordSize 100 zeroes bytes 100..119, and with
// no table the whole buffer is zeroed. FieldCount starts at the current index's field count, which
// is 0 with no index.
TKeyBuffer& TVizuDataset::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.Exclusive = false;
  const size_t size = FRecordBufferSize != 0 ? FRecordBufferSize : size_t(GetRecordSize());
  // Zeros past the record image; InternalInitRecord sets the image itself.
  const size_t image = FTable != nullptr ? std::min(size, size_t(PhysRecordSize())) : 0;
  buffer.Record.resize(size);
  std::memset(buffer.Record.data() + image, 0, size - image);
  InternalInitRecord(buffer.Record.data());
  buffer.FieldCount = GetIndexFieldCount();
  return buffer;
}

// Puts the dataset in dsSetKey on the chosen buffer. clear true starts from an empty key (SetKey,
// SetRange*); false keeps the previous values (EditKey, EditRange*).
void TVizuDataset::SetKeyBuffer(TKeyIndex keyIndex, bool clear) {
  CheckBrowseMode();
  TKeyBuffer& buffer = *FKeyBuffers[keyIndex];
  if (clear) {
    InitKeyBuffer(buffer);
  }
  // The key as it was, so that cancelling the key edit restores it.
  *FKeyBuffers[kiSave] = buffer;
  FCurrentKeyBuffer = &buffer;
  SetState(dsSetKey);
  SetModified(false);
  DataEvent(deDataSetChange, 0);
}

void TVizuDataset::SetKey() {
  SetKeyBuffer(kiLookup, true);
}
void TVizuDataset::EditKey() {
  SetKeyBuffer(kiLookup, false);
}
void TVizuDataset::SetRangeStart() {
  SetKeyBuffer(kiRangeStart, true);
}
void TVizuDataset::SetRangeEnd() {
  SetKeyBuffer(kiRangeEnd, true);
}
void TVizuDataset::EditRangeStart() {
  SetKeyBuffer(kiRangeStart, false);
}
void TVizuDataset::EditRangeEnd() {
  SetKeyBuffer(kiRangeEnd, false);
}

// The key accessors below require dsSetKey and act on FCurrentKeyBuffer.
void TVizuDataset::CheckSetKeyMode() {
  if (State() != dsSetKey)
    throw platform::Exception("TVizuDataset.CheckSetKeyMode: Current state is not dsSetKey");
}

int32_t TVizuDataset::GetKeyFieldCount() {
  CheckSetKeyMode();
  return FCurrentKeyBuffer->FieldCount;
}

void TVizuDataset::SetKeyFieldCount(int32_t count) {
  CheckSetKeyMode();
  FCurrentKeyBuffer->FieldCount = count;
}

bool TVizuDataset::GetKeyExclusive() {
  CheckSetKeyMode();
  return FCurrentKeyBuffer->Exclusive;
}

void TVizuDataset::SetKeyExclusive(bool value) {
  CheckSetKeyMode();
  FCurrentKeyBuffer->Exclusive = value;
}

void TVizuDataset::SetKeyFields(TKeyIndex keyIndex, const std::vector<TVariant>& values) {
  TVizuDatasetLock lock(*this);
  FillKeyFields(keyIndex, values);
}

// The buffer is always reinitialised, so values from an earlier key do not carry over. Value i
// goes to index field i, and FieldCount becomes the number of values. More values than index
// fields make GetIndexField throw; the temporary key state is left on both paths.
void TVizuDataset::FillKeyFields(TKeyIndex keyIndex, std::span<const TVariant> values) {
  TKeyBuffer& buffer = InitKeyBuffer(*FKeyBuffers[keyIndex]);
  // The key state is entered for the first value only the field's own write
  // can store (it writes through the current key buffer); values written
  // straight into the key record need neither.
  bool keyState = false;
  TDataSetState saved = dsInactive;
  TKeyBuffer* const savedCurrent = FCurrentKeyBuffer;
  const auto leaveKeyState = [&] {
    if (!keyState) return;
    FCurrentKeyBuffer = savedCurrent;
    RestoreState(saved);
  };
  try {
    const IndexHeaderType& index = FTable->IndexHeader(FCurrentIndex);
    for (size_t i = 0; i < values.size(); ++i) {
      TField* field = GetIndexField(static_cast<int32_t>(i));
      if (field->DataType() == ftAutoInc) {
        // A record id: an integer that fits, never a reinterpreted text.
        const int64_t id = values[i].AsInt64();
        // Accepts INT32_MIN..UINT32_MAX and stores the low 32 bits; for example, 3000000000 is
        // stored as the bit pattern of -1294967296.
        if (id < INT32_MIN || id > UINT32_MAX)
          throw platform::Exception("TVizuDataSet.SetKeyFields - record id out of range: " +
                                    std::to_string(id));
        const auto id32 = static_cast<int32_t>(static_cast<uint32_t>(id));
        std::memcpy(buffer.Record.data() + IdOffset(), &id32, 4);
      } else if (!WriteKeyValue(*field, values[i], buffer.Record.data(), index,
                                index.FieldNumbers[i])) {
        if (!keyState) {
          saved = SetTempState(dsSetKey);
          FCurrentKeyBuffer = &buffer;
          keyState = true;
        }
        field->AssignValue(values[i]);
      }
    }
    buffer.FieldCount = static_cast<int32_t>(values.size());
  } catch (...) {
    leaveKeyState();
    throw;
  }
  leaveKeyState();
}

// Writes a key value straight into the record image and returns true. It returns false when the
// field's own write must do it: not a data field, OnValidate or OnChange set, header type differs,
// or the field is outside the index. False is also returned for any value this path does not
// convert.
bool TVizuDataset::WriteKeyValue(TField& field, const TVariant& value, uint8_t* record,
                                 const IndexHeaderType& index, int32_t indexFieldNo) {
  if (field.FieldKind() != fkData || field.OnValidate || field.OnChange) return false;
  const int32_t phys = PhysFieldNo(&field);
  if (phys < 0 || phys >= static_cast<int32_t>(FTable->FieldHeaders().size())) return false;
  const TFieldHeader& h = FTable->FieldHeaders()[size_t(phys)];
  if (h.Type != field.DataType()) return false;
  if (phys != indexFieldNo && std::find(index.FieldNumbers.begin(), index.FieldNumbers.end(),
                                        phys) == index.FieldNumbers.end())
    return false;
  uint8_t* slot = record + FTable->Geometry().FieldOffsets[size_t(phys)];
  const auto width = size_t(h.Width);
  if (h.Type == ftString) {
    const platform::AnsiString* text = value.IfAnsiText();
    if (text == nullptr || width == 0) return false;
    // As SetAsString and SetFieldData: at most Size characters, up to the
    // first NUL, within the slot's terminator; no character is null.
    const size_t most = std::min({text->size(), size_t(std::max(field.Size(), 0)), width - 1});
    const size_t n = strnlen(text->data(), most);
    if (n == 0) {
      SetNullBit(record, phys, true);
      return true;
    }
    SetNullBit(record, phys, false);
    std::memcpy(slot, text->data(), n);
    std::memset(slot + n, 0, width - n);
    return true;
  }
  // Only the four integer field types are written here, each bounded by its own range.
  int64_t low = 0, high = 0;
  switch (h.Type) {
    case ftSmallint: low = INT16_MIN, high = INT16_MAX; break;
    case ftWord: low = 0, high = UINT16_MAX; break;
    case ftInteger: low = INT32_MIN, high = INT32_MAX; break;
    case ftLargeint: low = INT64_MIN, high = INT64_MAX; break;
    default: return false;
  }
  // Only integer variants take this path; floats, text and other variants go through the field's
  // own conversion.
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      break;
    default:
      return false;
  }
  const int64_t v = value.AsInt64();
  // Out of range: the field's own write raises its range error.
  if (v < low || v > high) return false;
  // The value is narrowed to the field's DataSize (2, 4, otherwise 8 bytes), then copied up to the
  // slot width and the rest of the slot zeroed. For example, smallint -1 is stored as the 2-byte
  // pattern 0xFFFF.
  uint8_t native[8] = {};
  const auto size = size_t(field.DataSize());
  if (size == 2) {
    const auto v16 = static_cast<uint16_t>(v);
    std::memcpy(native, &v16, 2);
  } else if (size == 4) {
    const auto v32 = static_cast<int32_t>(v);
    std::memcpy(native, &v32, 4);
  } else {
    std::memcpy(native, &v, 8);
  }
  const size_t n = std::min(width, size);
  SetNullBit(record, phys, false);
  std::memcpy(slot, native, n);
  std::memset(slot + n, 0, width - n);
  return true;
}

bool TVizuDataset::FindKey(const std::vector<TVariant>& values) {
  return FindKeyValues(values);
}

bool TVizuDataset::FindKey(std::initializer_list<TVariant> values) {
  return FindKeyValues({values.begin(), values.size()});
}

// Fills the lookup buffer (replacing its old contents) and then searches with it, all under one
// lock.
bool TVizuDataset::FindKeyValues(std::span<const TVariant> values) {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  FillKeyFields(kiLookup, values);
  return GotoLookupKey();
}

void TVizuDataset::FindNearest(const std::vector<TVariant>& values) {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  FillKeyFields(kiLookup, values);
  GotoNearestLookupKey();
}

bool TVizuDataset::GotoKey() {
  TVizuDatasetLock lock(*this);
  return GotoLookupKey();
}

// Exact search over the visible records using the key's FieldCount. On a miss it returns false;
// BeforeScroll has already fired by then, but AfterScroll does not.
bool TVizuDataset::GotoLookupKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  const TKeyBuffer& key = *FKeyBuffers[kiLookup];
  const int32_t p = SearchVisibleRecords(key.Record.data(), key.FieldCount, false, true, &FFound);
  if (p < 0) return false;
  ShowFoundPosition(p, rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

void TVizuDataset::GotoNearest() {
  TVizuDatasetLock lock(*this);
  GotoNearestLookupKey();
}

// Nearest match instead of an exact one. Unlike GotoLookupKey, no BeforeScroll event fires, and a
// negative result leaves silently.
void TVizuDataset::GotoNearestLookupKey() {
  CheckBrowseMode();
  CursorPosChanged();
  const TKeyBuffer& key = *FKeyBuffers[kiLookup];
  const int32_t p = SearchVisibleRecords(key.Record.data(), key.FieldCount, false, false, &FFound);
  if (p < 0) return;
  ShowFoundPosition(p, rmCenter);
  DoAfterScroll();
}

// Commit keeps the edited buffer and records whether it was modified. Cancel restores the copy
// SetKeyBuffer saved in kiSave. Either way the dataset returns to dsBrowse.
void TVizuDataset::PostKeyBuffer(bool commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (commit) {
    FCurrentKeyBuffer->Modified = Modified();
  } else {
    *FCurrentKeyBuffer = *FKeyBuffers[kiSave];
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// After the normal post, a key edit still in dsSetKey is committed.
void TVizuDataset::Post() {
  TVizuDatasetLock lock(*this);
  TDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

// Both range buffers are reinitialised and filled before the range is applied.
void TVizuDataset::SetRange(const std::vector<TVariant>& startValues,
                            const std::vector<TVariant>& endValues) {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  FillKeyFields(kiRangeStart, startValues);
  FillKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

// The range takes effect through SetCursorRange, and the cursor then moves to the first record
// inside it.
void TVizuDataset::ApplyRange() {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  SetState(dsBrowse);
  SetCursorRange();
  First();
}

// The cursor position is updated before the range flag is dropped, and the view is resynced
// afterwards.
void TVizuDataset::CancelRange() {
  TVizuDatasetLock lock(*this);
  CheckBrowseMode();
  SetState(dsBrowse);
  UpdateCursorPos();
  ResetCursorRange();
  Resync(0);
}

// Both SetCursorRange and ResetCursorRange always return true. FRangeActive is what
// CreateVisibleRecordsList uses when it rebuilds the visible list.
bool TVizuDataset::SetCursorRange() {
  TVizuDatasetLock lock(*this);
  FRangeActive = true;
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
  return true;
}

bool TVizuDataset::ResetCursorRange() {
  TVizuDatasetLock lock(*this);
  FRangeActive = false;
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
  return true;
}

}  // namespace dbengine
