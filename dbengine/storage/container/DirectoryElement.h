#pragma once
// One entry of a container's directory: the 512-byte record that names an inner
// file or folder. The layout is shared with every other program that reads these
// containers, so each field sits at a fixed little-endian offset.
//
// Plain value type; no ownership, no locking.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Exception.h"

namespace dbengine {

static_assert(std::endian::native == std::endian::little,
              "directory elements are stored little-endian and read by memcpy");

inline constexpr int kDirectoryElementSize = 512;
inline constexpr int kPasswordHeaderBytes = 172;
inline constexpr int kMaxElementNameLength = 259;
inline constexpr int32_t faDirectory = 16;

#pragma pack(push, 1)
struct TDirectoryElement {
  int32_t FirstMapPageNo;   // 0: -1 while the file owns no pages, and for folders
  int64_t FileSize;         // 4
  uint64_t CreationTime;    // 12: FILETIME, UTC
  uint64_t LastWriteTime;   // 20
  uint64_t LastAccessTime;  // 28
  int32_t Attributes;       // 36
  int32_t ParentID;         // 40: -1 = root
  int32_t Reserved1;        // 44
  uint8_t PasswordHeader[kPasswordHeaderBytes];  // 48
  uint8_t IsFolder;                              // 220
  uint8_t Deleted;                               // 221
  uint8_t HasPassword;                           // 222
  uint8_t Reserved2;                             // 223
  char FileName[kMaxElementNameLength + 1];      // 224
  uint8_t Reserved3[28];                         // 484

  platform::AnsiString Name() const;
};
#pragma pack(pop)

static_assert(sizeof(TDirectoryElement) == kDirectoryElementSize);
static_assert(offsetof(TDirectoryElement, PasswordHeader) == 48);
static_assert(offsetof(TDirectoryElement, IsFolder) == 220);
static_assert(offsetof(TDirectoryElement, FileName) == 224);
static_assert(offsetof(TDirectoryElement, Reserved3) == 484);

// Fills the element with zero bytes.
void InitDirectoryElement(TDirectoryElement& element);
// Stores the name cut to 259 bytes (never inside a double-byte character),
// zero-terminated, the rest of the field zero.
void SetFileName(const platform::AnsiString& name, TDirectoryElement& element);
// Present time, taken from the local clock at DOS resolution (2 s), as a UTC FILETIME.
void SetCurrentTime(uint64_t& fileTime);
// The same as a value: the element's time fields are packed (unaligned), so
// they are assigned, never bound to a reference.
uint64_t CurrentFileTime();

// FILETIME (UTC) -> local DOS date-time (date in the high word); -1 when the
// time falls outside what the DOS form can hold.
int32_t FileTimeToLocalDosDateTime(uint64_t utcFileTime);
// Local DOS date-time -> FILETIME (UTC); false for an invalid DOS value.
bool LocalDosDateTimeToFileTime(int32_t dosDateTime, uint64_t& utcFileTime);

}  // namespace dbengine
