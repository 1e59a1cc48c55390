// TVizuDataset: field values between the framework's fields and the record
// image of a record buffer.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "dbengine/dataset/DatasetLock.h"
#include "dbengine/dataset/Session.h"
#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/TblException.h"

namespace dbengine {

namespace {

// Stored date-times count milliseconds; dividing by this gives the day number, e.g. 172800000 ms
// is day 2.
constexpr double kMsPerDay = 86400000.0;

// A stored date-time's date part (its day number): 0 means no date.
int64_t DatePartOf(const uint8_t* value) {
  double ms;
  std::memcpy(&ms, value, 8);
  // Rounding to whole milliseconds before the floor keeps a value just under midnight from falling
  // into the day before; anything from 0 up to just under 86400000 ms gives day 0, so a time alone
  // reads as no date.
  const double day = std::floor(std::round(ms) / kMsPerDay);
  // Beyond the day numbers (damage, infinities, NaN): a value, not "no date".
  if (!(day > -4.0e9 && day < 4.0e9)) return 1;
  return static_cast<int64_t>(day);
}

}  // namespace

// Gives -1 for calculated fields and fields without a field number. Under a projection, a map
// entry below zero stands for the record id and is returned as the header count, one past the last
// real field. A field number beyond the map is used unprojected.
int32_t TVizuDataset::PhysFieldNo(const TField* field) const {
  if (field->Calculated() || field->FieldNo() <= 0) return -1;
  const int32_t n = field->FieldNo() - 1;
  if (FProjectionActive && n < static_cast<int32_t>(FProjectionMap.size())) {
    const int32_t phys = FProjectionMap[static_cast<size_t>(n)];
    return phys >= 0 ? phys : static_cast<int32_t>(FTable->FieldHeaders().size());
  }
  return n;
}

// One bit per physical field in the bitmap at BitmapOffset, and a set bit means null; field 10 is
// bit 2 of the bitmap's byte 1.
bool TVizuDataset::NullBit(const uint8_t* record, int32_t physFieldNo) const {
  const uint8_t* bitmap = record + FTable->Geometry().BitmapOffset;
  return (bitmap[physFieldNo / 8] >> (physFieldNo % 8) & 1) != 0;
}

void TVizuDataset::SetNullBit(uint8_t* record, int32_t physFieldNo, bool isNull) const {
  uint8_t& byte = record[FTable->Geometry().BitmapOffset + physFieldNo / 8];
  const auto mask = static_cast<uint8_t>(1u << (physFieldNo % 8));
  byte = isNull ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

// Returns false for a null value; a null buffer only asks whether a value is there.
bool TVizuDataset::GetFieldData(TField* field, void* buffer) {
  if (FTable == nullptr || !FTableOpen) return false;
  TVizuDatasetLock lock(*this);
  const uint8_t* record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  const auto fieldCount = static_cast<int32_t>(FTable->FieldHeaders().size());

  if (field->Calculated()) {
    // Calculated values sit past the physical record and kDatasetBufferExtra, each as a flag byte
    // followed by the value.
    const uint8_t* slot = record + PhysRecordSize() + kDatasetBufferExtra + field->Offset();
    if (slot[0] == 0) return false;
    if (buffer != nullptr) std::memcpy(buffer, slot + 1, size_t(field->DataSize()));
    return true;
  }
  const int32_t phys = PhysFieldNo(field);
  // The id column reads from the record's id slot and never counts as null.
  if (field->DataType() == ftAutoInc || phys == fieldCount) {
    if (buffer != nullptr) std::memcpy(buffer, record + IdOffset(), 4);
    return true;
  }
  if (phys < 0 || phys > fieldCount) return false;
  if (NullBit(record, phys)) return false;
  // The null-bit test is done before a BLOB or a date is looked at, so a null field never copies
  // bytes.
  if (buffer == nullptr) return true;
  const TFieldHeader& h = FTable->FieldHeaders()[size_t(phys)];
  // BLOB bytes are not in the record image; only their presence is reported here.
  if (IsBLOBFieldType(h.Type)) return true;
  const uint8_t* value = record + FTable->Geometry().FieldOffsets[size_t(phys)];
  std::memcpy(buffer, value, size_t(h.Width));
  // A date whose day is 0 is copied but still reported as null, even with its null bit clear.
  if (h.Type == ftDate) {
    int32_t day;
    std::memcpy(&day, value, 4);
    return day != 0;
  }
  if (h.Type == ftDateTime) return DatePartOf(value) != 0;
  return true;
}

void TVizuDataset::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = State();
  // Writing is only allowed in the editing, key, calculating, filter and new-value states.
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue && state != dsInternalCalc)
    RaiseTblError(1085, {}, Name());
  TVizuDatasetLock lock(*this);
  // In key mode only data fields take a value, and with an index active only its fields.
  if (state == dsSetKey &&
      (field->FieldNo() < 0 || (GetIndexFieldCount() > 0 && !GetIsIndexField(field))))
    RaiseTblError(1086, {field->DisplayName()}, Name());

  uint8_t* record = GetActiveRecordBuffer();
  if (field->Calculated()) {
    if (record != nullptr) {
      uint8_t* slot = record + PhysRecordSize() + kDatasetBufferExtra + field->Offset();
      // A null buffer clears the flag byte, so a later read reports the calculated field as null.
      slot[0] = buffer != nullptr ? 1 : 0;
      if (buffer != nullptr) std::memcpy(slot + 1, buffer, size_t(field->DataSize()));
    }
  } else {
    const int32_t phys = PhysFieldNo(field);
    if (phys < 0) return;
    const auto fieldCount = static_cast<int32_t>(FTable->FieldHeaders().size());
    if (phys < fieldCount) {
      // Validate runs before the record check, so it is called even when there is no active
      // record.
      field->Validate(buffer);
      if (record == nullptr) return;
      const TFieldHeader& h = FTable->FieldHeaders()[size_t(phys)];
      // An empty text, a day-0 date or a date-time without a date part is stored as null rather
      // than as bytes.
      bool isNull = buffer == nullptr;
      if (!isNull) {
        const auto* in = static_cast<const uint8_t*>(buffer);
        switch (h.Type) {
          case ftString:
            isNull = in[0] == 0;
            break;
          case ftWideString:
            // A wide text needs at least two readable bytes in the buffer for this test.
            isNull = in[0] == 0 && in[1] == 0;
            break;
          case ftDate: {
            int32_t day;
            std::memcpy(&day, in, 4);
            isNull = day == 0;
            break;
          }
          case ftDateTime:
            isNull = DatePartOf(in) == 0;
            break;
          default:
            break;
        }
      }
      if (isNull) {
        SetNullBit(record, phys, true);
      } else {
        SetNullBit(record, phys, false);
        const auto* in = static_cast<const uint8_t*>(buffer);
        uint8_t* slot = record + FTable->Geometry().FieldOffsets[size_t(phys)];
        switch (h.Type) {
          case ftString: {
            // Texts end in a terminator within the slot, whatever the slot held.
            const size_t max = size_t(h.Width) - 1;
            const size_t n = strnlen(reinterpret_cast<const char*>(in), max);
            std::memcpy(slot, in, n);
            std::memset(slot + n, 0, size_t(h.Width) - n);
            break;
          }
          case ftWideString: {
            // Two bytes are kept for the terminator: a slot of width 22 takes at most 10
            // characters.
            const size_t maxChars = (size_t(h.Width) - 2) / 2;
            size_t n = 0;
            while (n < maxChars && (in[2 * n] != 0 || in[2 * n + 1] != 0)) ++n;
            std::memcpy(slot, in, 2 * n);
            std::memset(slot + 2 * n, 0, size_t(h.Width) - 2 * n);
            break;
          }
          // BLOB fields change only their null bit here; their bytes go through the BLOB stream.
          case ftBlob:
          case ftMemo:
          case ftGraphic:
          case ftFmtMemo:
            break;
          default: {
            // The native form may be narrower than the stored slot (a date
            // or a time: 4 of 8 bytes); the rest of the slot is cleared.
            const size_t n = std::min(size_t(h.Width), size_t(std::max(field->DataSize(), 0)));
            std::memcpy(slot, in, n);
            std::memset(slot + n, 0, size_t(h.Width) - n);
          }
        }
      }
    } else if (phys == fieldCount) {
      // The id is written only in key mode or while FRecordIdWrite is set; otherwise only the
      // change event below can follow.
      if ((state == dsSetKey || FRecordIdWrite) && record != nullptr && buffer != nullptr)
        std::memcpy(record + IdOffset(), buffer, 4);
      if (FTable->Header().IdFlag != kRecordIdExposed) return;
    } else {
      return;
    }
  }
  // No change event is sent while calculating, filtering or setting new values.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

// Only wide texts are handled here, as little-endian 16-bit units; every other type uses the base
// conversion.
void TVizuDataset::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  if (field->DataType() != ftWideString) {
    TDataSet::DataConvert(field, source, dest, toNative);
    return;
  }
  auto* out = static_cast<uint8_t*>(dest);
  if (toNative) {
    // At most as many characters as the field holds, always terminated.
    const auto& text = *static_cast<const std::u16string*>(source);
    // The terminator goes at byte 2n, so a text of Size/2 characters or more puts it at byte Size.
    const size_t n = std::min(text.size(), size_t(std::max(field->Size(), 0)) / 2);
    for (size_t i = 0; i < n; ++i) {
      out[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
      out[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    out[2 * n] = 0;
    out[2 * n + 1] = 0;
  } else {
    const auto* in = static_cast<const uint8_t*>(source);
    // Reading stops at a zero unit or after Size/2 units, whichever comes first.
    const size_t maxChars = size_t(std::max(field->Size(), 0)) / 2;
    std::u16string text;
    for (size_t i = 0; i < maxChars; ++i) {
      const auto c = static_cast<char16_t>(in[2 * i] | in[2 * i + 1] << 8);
      if (c == 0) break;
      text.push_back(c);
    }
    *static_cast<std::u16string*>(dest) = std::move(text);
  }
}

void TVizuDataset::ClearCalcFields(TRecordBuffer buffer) {
  // Zeroing the whole calculated area clears every flag byte, so all calculated fields read as
  // null.
  if (CalcFieldsSize() > 0 && FTable != nullptr)
    std::memset(buffer + PhysRecordSize() + kDatasetBufferExtra, 0, size_t(CalcFieldsSize()));
}

}  // namespace dbengine
