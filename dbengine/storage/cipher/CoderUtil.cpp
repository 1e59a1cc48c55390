/*
 * Holds the library's helper routines: a progress hook with 32-bit clipping, the start-up check of
 * the constant tables, text routines that cut strings into lines or delimited blocks and undo
 * that, and byte, bit and timing helpers. The table check runs a CRC over the Rijndael S-boxes,
 * the CRC tables and the test vector and compares the result with one stored constant.
 * InitTestIsOk caches that result, and the other routines keep no state apart from the Progress
 * hook.
 */
#include "dbengine/storage/cipher/CoderUtil.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/cipher/RijndaelRounds.h"

namespace dbengine {

TProgressEvent Progress;

void DoProgress(const void* Sender, int64_t Current, int64_t Maximal) {
  if (!Progress) return;
  // Only the upper end is clipped: 5,000,000,000 is reported as 2147483647.
  auto clip = [](int64_t v) { return int32_t(std::min<int64_t>(v, INT32_MAX)); };
  Progress(Sender, clip(Current), clip(Maximal));
}

namespace {

const uint8_t kTestVector[32] = {0x30, 0x44, 0xED, 0x6E, 0x45, 0xA4, 0x96, 0xF5, 0xF6, 0x35, 0xA2,
                                 0xEB, 0x3D, 0x1A, 0x5D, 0xD6, 0xCB, 0x1D, 0x09, 0x82, 0x2D, 0xBD,
                                 0xF5, 0x60, 0xC2, 0xB8, 0x58, 0xA1, 0x91, 0xF9, 0x81, 0xB1};

// CRC-32 values of the constant tables as they must be; computed by python3
// (binascii.crc32 over the S-box and inverse S-box built from the FIPS-197
// affine map, the reflected CRC tables and the test vector, in that order).
constexpr uint32_t kTablesCrc = 0x4813AA15;

bool CheckTables() {
  uint32_t crc = 0xFFFFFFFF;
  crc = CRC32(crc, rijndael::SBox(), 256);
  crc = CRC32(crc, rijndael::InvSBox(), 256);
  uint8_t bytes[4];
  for (int i = 0; i < 256; ++i) {
    uint32_t v = CRC32Table()[i];
    // Table words are fed least significant byte first, so the result does not depend on the
    // host's byte order. The order of the pieces must stay as it is to match kTablesCrc.
    for (int b = 0; b < 4; ++b) bytes[b] = uint8_t(v >> (8 * b));
    crc = CRC32(crc, bytes, 4);
  }
  for (int i = 0; i < 256; ++i) {
    uint16_t v = CRC16Table()[i];
    bytes[0] = uint8_t(v);
    bytes[1] = uint8_t(v >> 8);
    crc = CRC32(crc, bytes, 2);
  }
  crc = CRC32(crc, kTestVector, 32);
  return ~crc == kTablesCrc;
}

}  // namespace

const uint8_t* GetTestVector() {
  return kTestVector;
}

bool InitTestIsOk() {
  // A local static, so the check runs once on the first call and concurrent first callers wait for
  // it.
  static const bool ok = CheckTables();
  return ok;
}

AnsiString InsertCR(const AnsiString& Value, int32_t BlockSize) {
  // With BlockSize 3, "abcdefg" gives "abc\r\ndef\r\ng" and "abcdef" gives "abc\r\ndef\r\n", since
  // a full last line also gets a break. Text no longer than BlockSize comes back unchanged.
  if (BlockSize <= 0 || size_t(BlockSize) >= Value.size()) return Value;
  AnsiString result;
  result.reserve(Value.size() + Value.size() / BlockSize * 2);
  for (size_t pos = 0; pos < Value.size(); pos += BlockSize) {
    size_t n = std::min<size_t>(BlockSize, Value.size() - pos);
    result.append(Value, pos, n);
    if (n == size_t(BlockSize)) result += "\r\n";
  }
  return result;
}

AnsiString DeleteCR(const AnsiString& Value) {
  AnsiString result;
  result.reserve(Value.size());
  for (char c : Value)
    if (c != '\r' && c != '\n') result += c;
  return result;
}

AnsiString InsertBlocks(const AnsiString& Value, const AnsiString& BlockStart,
                        const AnsiString& BlockEnd, int32_t BlockSize) {
  // With BlockSize 2 and "[" and "]", "abcde" gives "[ab][cd][e]". Text no longer than BlockSize
  // comes back without delimiters.
  if (BlockSize <= 0 || size_t(BlockSize) >= Value.size()) return Value;
  AnsiString result;
  for (size_t pos = 0; pos < Value.size(); pos += BlockSize) {
    result += BlockStart;
    result.append(Value, pos, std::min<size_t>(BlockSize, Value.size() - pos));
    result += BlockEnd;
  }
  return result;
}

AnsiString RemoveBlocks(const AnsiString& Value, const AnsiString& BlockStart,
                        const AnsiString& BlockEnd) {
  // Keeps only the text between each BlockStart and the next BlockEnd and drops anything outside
  // blocks, so "[ab][cd][e]" gives "abcde".
  AnsiString result;
  size_t pos = 0;
  while (pos < Value.size()) {
    size_t start = Value.find(BlockStart, pos);
    if (start == AnsiString::npos) break;
    start += BlockStart.size();
    // An empty suffix would match at once; the piece then runs to the end.
    size_t end = BlockEnd.empty() ? AnsiString::npos : Value.find(BlockEnd, start);
    if (end == AnsiString::npos) {
      result.append(Value, start, AnsiString::npos);
      break;
    }
    result.append(Value, start, end - start);
    pos = end + BlockEnd.size();
  }
  return result;
}

AnsiString Trim(const AnsiString& Value) {
  size_t b = 0, e = Value.size();
  while (b < e && uint8_t(Value[b]) <= ' ') ++b;
  while (e > b && uint8_t(Value[e - 1]) <= ' ') --e;
  return Value.substr(b, e - b);
}

AnsiString GetShortClassName(const char* ClassName) {
  if (!ClassName) return AnsiString();
  AnsiString name(ClassName);
  size_t p = name.find('_');
  return p == AnsiString::npos ? name : name.substr(p + 1);
}

void XORBuffers(const void* I1, const void* I2, int32_t Size, void* Dest) {
  auto a = static_cast<const uint8_t*>(I1);
  auto b = static_cast<const uint8_t*>(I2);
  auto d = static_cast<uint8_t*>(Dest);
  // Byte by byte is alias-safe for any overlap where Dest is one of the sources.
  for (int32_t i = Size - 1; i >= 0; --i) d[i] = a[i] ^ b[i];
}

int32_t MemCompare(const void* P1, const void* P2, int32_t Size) {
  auto a = static_cast<const uint8_t*>(P1);
  auto b = static_cast<const uint8_t*>(P2);
  for (int32_t i = 0; i < Size; ++i)
    if (a[i] != b[i]) return int32_t(a[i]) - int32_t(b[i]);
  return 0;
}

int32_t RndXORBuffer(int32_t Seed, void* Buffer, int32_t Size) {
  // Overwrites the buffer. Each input byte is XORed into the seed, the seed steps to seed *
  // 134775813 + 1, and its top byte replaces the input. Two zero bytes from seed 0 give 0 and then
  // 8. The final seed is returned so that a later call can continue the sequence.
  if (!Buffer || Size <= 0) return Seed;
  uint32_t seed = uint32_t(Seed);
  auto p = static_cast<uint8_t*>(Buffer);
  for (int32_t i = 0; i < Size; ++i) {
    seed ^= p[i];
    seed = seed * 134775813u + 1u;
    p[i] = uint8_t(seed >> 24);
  }
  return int32_t(seed);
}

int32_t RndTimeSeed() {
  using namespace std::chrono;
  auto now = system_clock::now();
  // Milliseconds since the epoch modulo one day, mixed with both halves of the steady clock's tick
  // count.
  auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 86400000;
  uint64_t counter = uint64_t(steady_clock::now().time_since_epoch().count());
  return int32_t(uint32_t(ms) ^ uint32_t(counter) ^ uint32_t(counter >> 32));
}

uint32_t SwapBits(uint32_t Value) {
  uint32_t r = 0;
  // Bit i moves to bit 31 - i, so 1 becomes 0x80000000.
  for (int i = 0; i < 32; ++i) r |= ((Value >> i) & 1u) << (31 - i);
  return r;
}

int32_t LSBit(uint32_t Value) {
  // A zero input returns 0, the same as Value 1, so the result alone cannot tell them apart.
  return Value ? __builtin_ctz(Value) : 0;
}
int32_t MSBit(uint32_t Value) {
  return Value ? 31 - __builtin_clz(Value) : 0;
}
int32_t OneBit(uint32_t Value) {
  // Gives the bit index for a power of two, so 8 gives 3. Zero and values with more than one bit
  // set give 0.
  return (Value && (Value & (Value - 1)) == 0) ? __builtin_ctz(Value) : 0;
}

void SwapIntegerBuffer(const void* Source, void* Dest, int32_t Count) {
  auto s = static_cast<const uint8_t*>(Source);
  auto d = static_cast<uint8_t*>(Dest);
  // Count is in 32-bit words. Each word is copied out whole before its swapped value is stored, so
  // Dest may equal Source.
  for (int32_t i = Count - 1; i >= 0; --i) {
    uint32_t v;
    std::memcpy(&v, s + 4 * i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(d + 4 * i, &v, 4);
  }
}

int32_t CPUType() {
  return 6;
}

double PerfCounter() {
  // Raw steady-clock ticks; dividing a difference by PerfFreq gives seconds.
  return double(std::chrono::steady_clock::now().time_since_epoch().count());
}

double PerfFreq() {
  using P = std::chrono::steady_clock::period;
  return double(P::den) / double(P::num);
}

}  // namespace dbengine
