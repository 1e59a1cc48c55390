// TVizuDataset: field values by physical field number, for callers that
// work on the record image rather than through the framework's fields.

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuBlobStream.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

namespace {

// A stored date-time's day number (0: no date), as the field reads judge it.
int64_t DayOfDateTime(const uint8_t* value) {
  double ms;
  std::memcpy(&ms, value, 8);
  return static_cast<int64_t>(std::floor(std::round(ms) / 86400000.0));
}

// Whether a stored value of that type reads as null (an empty date).
bool ReadsAsNull(uint8_t type, const uint8_t* value) {
  if (type == ftDate) {
    int32_t day;
    std::memcpy(&day, value, 4);
    return day == 0;
  }
  return type == ftDateTime && DayOfDateTime(value) == 0;
}

// Whether a value of that type with these bytes is stored as null.
bool WritesAsNull(uint8_t type, const uint8_t* in, int32_t size) {
  if (size <= 0) return type == ftString || type == ftWideString;
  switch (type) {
    case ftString:
      return in[0] == 0;
    case ftWideString:
      return in[0] == 0 && (size < 2 || in[1] == 0);
    case ftDate:
    case ftDateTime:
      return size >= (type == ftDate ? 4 : 8) && ReadsAsNull(type, in);
    default:
      return false;
  }
}

}  // namespace

void TVizuDataset::GetFieldValue(TETblDataValue& value, int32_t physFieldNo, bool copy) {
  value.Reset(copy);
  if (FTable == nullptr || !FTableOpen) RaiseTblError(7, {TableName()}, Name());
  TVizuDatasetLock lock(*this);
  const uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) RaiseTblError(8, {TableName()}, Name());
  const auto fieldCount = static_cast<int32_t>(FTable->FieldHeaders().size());

  if (physFieldNo == -1 || physFieldNo == fieldCount) {
    value.SetData(ftAutoInc, record + IdOffset(), 4);
    return;
  }
  if (physFieldNo < 0 || physFieldNo > fieldCount)
    RaiseTblError(9, {TableName(), int64_t{physFieldNo}}, Name());
  const TFieldHeader& h = FTable->FieldHeaders()[size_t(physFieldNo)];
  if (NullBit(record, physFieldNo)) {
    value.SetNull(h.Type);
    return;
  }
  if (IsBLOBFieldType(h.Type)) {
    // The stored value, never the one being edited: the record the image's
    // id names. A record not stored yet has none.
    const int32_t phys = PhysOfRecordId(RecordIdOf(record, IdOffset()));
    if (phys < 0) {
      value.SetNull(h.Type);
      return;
    }
    platform::TMemoryStream stored;
    {
      TEngineGuard tableLock(FTable->Section());
      // The stored record says whether a value must be there.
      const bool notNull = phys < FTable->Header().RecordCount &&
                           !NullBit(FTable->RecordCache()->GetRecordDataPtr(phys), physFieldNo);
      FTable->BLOBStorage()->vzReadBLOBValue(&stored, physFieldNo, phys,
                                             notNull ? h.Name.c_str() : nullptr);
    }
    uint8_t* out = value.Allocate(h.Type, static_cast<int32_t>(stored.Size()));
    if (stored.Size() > 0) std::memcpy(out, stored.Memory(), size_t(stored.Size()));
    return;
  }
  const uint8_t* slot = record + FTable->Geometry().FieldOffsets[size_t(physFieldNo)];
  if (ReadsAsNull(h.Type, slot)) {
    value.SetNull(h.Type);
    return;
  }
  // Texts get room for one more terminator, so a full slot reads terminated.
  const int32_t extra = h.Type == ftString ? 1 : h.Type == ftWideString ? 2 : 0;
  value.SetData(h.Type, slot, h.Width, h.Width + extra);
}

void TVizuDataset::SetFieldValue(const TETblDataValue& value, int32_t physFieldNo) {
  if (FTable == nullptr || !FTableOpen) RaiseTblError(7, {TableName()}, Name());
  TVizuDatasetLock lock(*this);
  const auto fieldCount = static_cast<int32_t>(FTable->FieldHeaders().size());
  const bool autoInc = physFieldNo == -1 || physFieldNo == fieldCount;
  if (!autoInc && (physFieldNo < 0 || physFieldNo > fieldCount)) return;

  // The dataset field showing that physical field, when one does.
  TField* field = nullptr;
  for (int i = 0; i < FieldCount() && field == nullptr; ++i) {
    TField* f = Fields(i);
    if (f->Calculated() || f->FieldNo() <= 0) continue;
    const int32_t n = f->FieldNo() - 1;
    int32_t phys = n;
    if (FProjectionActive) {
      if (n >= static_cast<int32_t>(FProjectionMap.size())) continue;
      phys = FProjectionMap[size_t(n)] < 0 ? fieldCount : FProjectionMap[size_t(n)];
    }
    if (phys == (autoInc ? fieldCount : physFieldNo)) field = f;
  }

  uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) RaiseTblError(18, {TableName()}, Name());
  if (!value.IsNull() && value.Data() == nullptr && value.Size() > 0)
    RaiseTblError(19, {TableName()}, Name());

  if (autoInc) {
    if (value.IsNull() || value.Size() < 4) return;
    const int32_t id = value.AsInt32();
    std::memcpy(record + IdOffset(), &id, 4);
    // The written id counts as handed out, so the next append cannot get
    // it a second time.
    if (id >= 0 && id<INT32_MAX&& static_cast<uint32_t>(id)> GetLastAutoIncValue())
      SetAutoIncValue(static_cast<uint32_t>(id) + 1);
    if (FTable->Header().IdFlag != kRecordIdExposed) return;
  } else {
    const TFieldHeader& h = FTable->FieldHeaders()[size_t(physFieldNo)];
    if (field != nullptr) field->Validate(value.IsNull() ? nullptr : value.Data());
    if (IsBLOBFieldType(h.Type)) {
      if (value.IsNull()) {
        SetNullBit(record, physFieldNo, true);
      } else {
        // The stream keeps the edit's slot and the null bit in step, and
        // the value is saved with the record at post.
        if (field == nullptr) RaiseTblError(10, {TableName(), int64_t{physFieldNo}}, Name());
        TVizuBlobStream stream(field, bmWrite);
        if (value.Size() > 0) stream.WriteBuffer(value.Data(), value.Size());
      }
    } else if (value.IsNull() || WritesAsNull(h.Type, value.Data(), value.Size())) {
      SetNullBit(record, physFieldNo, true);
    } else {
      SetNullBit(record, physFieldNo, false);
      const int32_t writeSize = h.Type == ftString       ? h.Width - 1
                                : h.Type == ftWideString ? h.Width - 2
                                                         : h.Width;
      const auto n = size_t(std::min(value.Size(), writeSize));
      uint8_t* slot = record + FTable->Geometry().FieldOffsets[size_t(physFieldNo)];
      // The rest of the slot is cleared: a shorter value must not end in the
      // tail of the one it replaces.
      std::memcpy(slot, value.Data(), n);
      std::memset(slot + n, 0, size_t(h.Width) - n);
    }
  }
  const TDataSetState state = State();
  if (field != nullptr && state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

}  // namespace dbengine
