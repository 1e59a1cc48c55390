#pragma once
// Running CRC-32 (reflected EDB88320, as zip and PNG) and CRC-16 (reflected
// A001, CRC-16/ARC when started at 0). Neither complements inside: the caller
// supplies the start value and any final inversion. A null buffer or a size of
// 0 or less returns the running value unchanged. Thread-safe.

#include <cstddef>
#include <cstdint>

namespace dbengine {

uint32_t CRC32(uint32_t CRC, const void* Data, int32_t Size);
uint16_t CRC16(uint16_t CRC, const void* Data, int32_t Size);

// The CRC-32 of a whole buffer of any size as zip, PNG and zlib's crc32
// give it (started at all ones, complemented at the end).
uint32_t CRC32Of(const void* Data, size_t Size);

// The constant 256-entry tables behind the functions above.
const uint32_t* CRC32Table();
const uint16_t* CRC16Table();

}  // namespace dbengine
