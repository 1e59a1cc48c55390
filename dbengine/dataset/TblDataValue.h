#pragma once
// TETblDataValue: one field value as the value accessors of TVizuDataset
// (GetFieldValue, SetFieldValue) hand it over - a field type code, a null
// state, a size in bytes and the bytes themselves.
//
// The bytes are either owned (a block the value allocated and frees) or
// borrowed (a pointer into a record image the value never frees). A borrowed
// value is valid only while the record image it points into is unchanged:
// the caller must not keep it past the next move, edit or close of the
// dataset it came from. Not thread-safe; one value belongs to one caller.

#include <cstdint>
#include <vector>

namespace dbengine {

class TETblDataValue {
 public:
  TETblDataValue() = default;
  // Copies always own their bytes (a copy of a borrowed value included).
  TETblDataValue(const TETblDataValue& other);
  TETblDataValue& operator=(const TETblDataValue& other);
  TETblDataValue(TETblDataValue&&) noexcept = default;
  TETblDataValue& operator=(TETblDataValue&&) noexcept = default;

  // Null, no type, size 0, no bytes; ownData says how the next value set by
  // SetData is held.
  void Reset(bool ownData);
  // A value of that type: copied into an owned block of blockSize bytes
  // (zero-filled past size; blockSize below size counts as size) when the
  // value owns its data, else borrowed. The value is not null afterwards.
  void SetData(uint8_t fieldType, const void* data, int32_t size, int32_t blockSize = -1);
  // An owned, zero-filled block of that size to fill; not null afterwards.
  uint8_t* Allocate(uint8_t fieldType, int32_t size);
  // Null with the type kept (a field that holds no value).
  void SetNull(uint8_t fieldType);

  uint8_t FieldType() const { return FFieldType; }
  bool IsNull() const { return FIsNull; }
  int32_t Size() const { return FSize; }
  const uint8_t* Data() const { return FData; }
  bool OwnsData() const { return FOwnsData; }
  int32_t AsInt32() const;

 private:
  uint8_t FFieldType = 0;
  bool FIsNull = true;
  bool FOwnsData = true;
  int32_t FSize = 0;
  const uint8_t* FData = nullptr;
  std::vector<uint8_t> FBlock;
};

}  // namespace dbengine
