/*
 * Holds one field value's bytes either in its own zero-filled block or as a pointer into memory it
 * does not own, as FOwnsData says. Reset picks the mode for SetData, Allocate always switches to
 * owning, and copies always take a block of their own.
 */
#include "dbengine/dataset/TblDataValue.h"

#include <algorithm>
#include <cstring>

namespace dbengine {

TETblDataValue::TETblDataValue(const TETblDataValue& other) {
  *this = other;
}

TETblDataValue& TETblDataValue::operator=(const TETblDataValue& other) {
  if (this == &other) return *this;
  FFieldType = other.FFieldType;
  FIsNull = other.FIsNull;
  FOwnsData = true;
  FSize = other.FSize;
  if (other.FData != nullptr) {
    // The source's spare block length is kept: a 16-byte block holding 10 bytes gives a 16-byte
    // copy ending in 6 zeros, while a borrowed source has no block, so its copy is exactly its
    // size.
    const size_t block = std::max(other.FBlock.size(), size_t(std::max(other.FSize, 0)));
    FBlock.assign(block, 0);
    std::memcpy(FBlock.data(), other.FData, size_t(std::max(other.FSize, 0)));
    FData = FBlock.data();
  } else {
    FBlock.clear();
    FData = nullptr;
  }
  return *this;
}

void TETblDataValue::Reset(bool ownData) {
  FFieldType = 0;
  FIsNull = true;
  FOwnsData = ownData;
  FSize = 0;
  FData = nullptr;
  FBlock.clear();
}

void TETblDataValue::SetData(uint8_t fieldType, const void* data, int32_t size, int32_t blockSize) {
  FFieldType = fieldType;
  FIsNull = false;
  // A negative size counts as 0.
  FSize = std::max(size, 0);
  if (!FOwnsData) {
    FBlock.clear();
    FData = static_cast<const uint8_t*>(data);
    return;
  }
  // The default blockSize of -1 leaves the block at size, and null data leaves the block all
  // zeros.
  FBlock.assign(size_t(std::max(blockSize, FSize)), 0);
  if (FSize > 0 && data != nullptr) std::memcpy(FBlock.data(), data, size_t(FSize));
  FData = FBlock.data();
}

uint8_t* TETblDataValue::Allocate(uint8_t fieldType, int32_t size) {
  FOwnsData = true;
  FFieldType = fieldType;
  FIsNull = false;
  FSize = std::max(size, 0);
  FBlock.assign(size_t(FSize), 0);
  FData = FBlock.data();
  return FBlock.data();
}

void TETblDataValue::SetNull(uint8_t fieldType) {
  FFieldType = fieldType;
  FIsNull = true;
  FSize = 0;
  FData = nullptr;
  FBlock.clear();
}

int32_t TETblDataValue::AsInt32() const {
  int32_t v = 0;
  // Fewer than 4 bytes fill only the start of v, and the rest stays zero; no bytes answer 0.
  if (FData != nullptr) std::memcpy(&v, FData, size_t(std::min(FSize, 4)));
  return v;
}

}  // namespace dbengine
