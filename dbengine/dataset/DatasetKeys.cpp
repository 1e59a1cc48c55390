// TVizuDataset: key buffers, key searches (FindKey, GotoKey...) and ranges.

#include <cstring>
#include <string>

#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

void TVizuDataset::AllocKeyBuffers() {
  for (auto& buffer : FKeyBuffers) {
    buffer = std::make_unique<TKeyBuffer>();
    InitKeyBuffer(*buffer);
  }
  FCurrentKeyBuffer = FKeyBuffers[kiLookup].get();
  FRangeActive = false;
}

void TVizuDataset::FreeKeyBuffers() {
  for (auto& buffer : FKeyBuffers) buffer.reset();
  FCurrentKeyBuffer = nullptr;
}

TKeyBuffer& TVizuDataset::InitKeyBuffer(TKeyBuffer& buffer) {
  buffer.Modified = false;
  buffer.Exclusive = false;
  buffer.Record.assign(FRecordBufferSize != 0 ? FRecordBufferSize : size_t(GetRecordSize()), 0);
  InternalInitRecord(buffer.Record.data());
  buffer.FieldCount = GetIndexFieldCount();
  return buffer;
}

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
  TVizuSessionLock lock(*GetDBSession());
  FillKeyFields(keyIndex, values);
}

void TVizuDataset::FillKeyFields(TKeyIndex keyIndex, const std::vector<TVariant>& values) {
  const TDataSetState saved = SetTempState(dsSetKey);
  TKeyBuffer* savedCurrent = FCurrentKeyBuffer;
  try {
    TKeyBuffer& buffer = InitKeyBuffer(*FKeyBuffers[keyIndex]);
    FCurrentKeyBuffer = &buffer;
    for (size_t i = 0; i < values.size(); ++i) {
      TField* field = GetIndexField(static_cast<int32_t>(i));
      if (field->DataType() == ftAutoInc) {
        // A record id: an integer that fits, never a reinterpreted text.
        const int64_t id = values[i].AsInt64();
        if (id < INT32_MIN || id > UINT32_MAX)
          throw platform::Exception("TVizuDataSet.SetKeyFields - record id out of range: " +
                                    std::to_string(id));
        const auto id32 = static_cast<int32_t>(static_cast<uint32_t>(id));
        std::memcpy(buffer.Record.data() + IdOffset(), &id32, 4);
      } else {
        field->AssignValue(values[i]);
      }
    }
    buffer.FieldCount = static_cast<int32_t>(values.size());
  } catch (...) {
    FCurrentKeyBuffer = savedCurrent;
    RestoreState(saved);
    throw;
  }
  FCurrentKeyBuffer = savedCurrent;
  RestoreState(saved);
}

bool TVizuDataset::FindKey(const std::vector<TVariant>& values) {
  TVizuSessionLock lock(*GetDBSession());
  CheckBrowseMode();
  FillKeyFields(kiLookup, values);
  return GotoLookupKey();
}

void TVizuDataset::FindNearest(const std::vector<TVariant>& values) {
  TVizuSessionLock lock(*GetDBSession());
  CheckBrowseMode();
  FillKeyFields(kiLookup, values);
  GotoNearestLookupKey();
}

bool TVizuDataset::GotoKey() {
  TVizuSessionLock lock(*GetDBSession());
  return GotoLookupKey();
}

bool TVizuDataset::GotoLookupKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  const TKeyBuffer& key = *FKeyBuffers[kiLookup];
  const int32_t p = SearchVisibleRecords(key.Record.data(), key.FieldCount, false, true);
  if (p < 0) return false;
  SetTablePosition(p);
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

void TVizuDataset::GotoNearest() {
  TVizuSessionLock lock(*GetDBSession());
  GotoNearestLookupKey();
}

void TVizuDataset::GotoNearestLookupKey() {
  CheckBrowseMode();
  CursorPosChanged();
  const TKeyBuffer& key = *FKeyBuffers[kiLookup];
  const int32_t p = SearchVisibleRecords(key.Record.data(), key.FieldCount, false, false);
  if (p < 0) return;
  SetTablePosition(p);
  Resync(rmCenter);
  DoAfterScroll();
}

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

void TVizuDataset::Post() {
  TVizuSessionLock lock(*GetDBSession());
  TDataSet::Post();
  if (State() == dsSetKey) PostKeyBuffer(true);
}

void TVizuDataset::SetRange(const std::vector<TVariant>& startValues,
                            const std::vector<TVariant>& endValues) {
  TVizuSessionLock lock(*GetDBSession());
  CheckBrowseMode();
  FillKeyFields(kiRangeStart, startValues);
  FillKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

void TVizuDataset::ApplyRange() {
  TVizuSessionLock lock(*GetDBSession());
  CheckBrowseMode();
  SetState(dsBrowse);
  SetCursorRange();
  First();
}

void TVizuDataset::CancelRange() {
  TVizuSessionLock lock(*GetDBSession());
  CheckBrowseMode();
  SetState(dsBrowse);
  UpdateCursorPos();
  ResetCursorRange();
  Resync(0);
}

bool TVizuDataset::SetCursorRange() {
  TVizuSessionLock lock(*GetDBSession());
  FRangeActive = true;
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
  return true;
}

bool TVizuDataset::ResetCursorRange() {
  TVizuSessionLock lock(*GetDBSession());
  FRangeActive = false;
  CreateVisibleRecordsList();
  if (Active()) {
    SetActiveBuffer();
    Refresh();
  }
  return true;
}

}  // namespace dbengine
