#pragma once
// Buffer, bit and text routines of the cipher library, the library's constant
// test vector, the start-up check of its constant tables and the progress
// event shared by the coders.
//
// Thread-safety: all routines are re-entrant. Progress is a process-wide hook
// that must be set before coders run on other threads (start-up).

#include <cstdint>
#include <functional>

#include "platform/Exception.h"

namespace dbengine {

using platform::AnsiString;

// Progress of a long coding run: Sender is the coder, Current of Maximal
// bytes done; (0, 0) marks the end of a run.
using TProgressEvent = std::function<void(const void* Sender, int32_t Current, int32_t Maximal)>;

// The process-wide progress hook; empty at start-up.
extern TProgressEvent Progress;
// Calls the hook, if set. The hook's figures are 32-bit: larger ones are
// reported as INT32_MAX.
void DoProgress(const void* Sender, int64_t Current, int64_t Maximal);

// The library's 32 constant test bytes, used by every self test.
const uint8_t* GetTestVector();

// True when the library's constant tables (S-boxes, CRC tables, test vector)
// hold the values they were built with. Computed once, on first use.
bool InitTestIsOk();

// --- text routines -------------------------------------------------------

AnsiString InsertCR(const AnsiString& Value, int32_t BlockSize);
AnsiString DeleteCR(const AnsiString& Value);
AnsiString InsertBlocks(const AnsiString& Value, const AnsiString& BlockStart,
                        const AnsiString& BlockEnd, int32_t BlockSize);
AnsiString RemoveBlocks(const AnsiString& Value, const AnsiString& BlockStart,
                        const AnsiString& BlockEnd);
// The text without its leading and trailing bytes of value 0x20 or less:
// control characters count as blanks, as for names typed or read from files.
AnsiString Trim(const AnsiString& Value);
// The class name without everything up to and including the first "_"; empty
// for none (nullptr).
AnsiString GetShortClassName(const char* ClassName);

// --- buffer, bit and system routines -------------------------------------

// Destination may be either source.
void XORBuffers(const void* I1, const void* I2, int32_t Size, void* Dest);
int32_t MemCompare(const void* P1, const void* P2, int32_t Size);
int32_t RndXORBuffer(int32_t Seed, void* Buffer, int32_t Size);
int32_t RndTimeSeed();

inline uint32_t ROL(uint32_t Value, uint32_t Shift) {
  Shift &= 31;
  return Shift ? (Value << Shift) | (Value >> (32 - Shift)) : Value;
}
inline uint32_t ROR(uint32_t Value, uint32_t Shift) {
  Shift &= 31;
  return Shift ? (Value >> Shift) | (Value << (32 - Shift)) : Value;
}
inline uint32_t ROLADD(uint32_t Value, uint32_t Add, uint32_t Shift) {
  return ROL(Value, Shift) + Add;
}
inline uint32_t ROLSUB(uint32_t Value, uint32_t Sub, uint32_t Shift) {
  return ROL(Value, Shift) - Sub;
}
inline uint32_t RORADD(uint32_t Value, uint32_t Add, uint32_t Shift) {
  return ROR(Value, Shift) + Add;
}
inline uint32_t RORSUB(uint32_t Value, uint32_t Sub, uint32_t Shift) {
  return ROR(Value, Shift) - Sub;
}
uint32_t SwapBits(uint32_t Value);
int32_t LSBit(uint32_t Value);
int32_t MSBit(uint32_t Value);
int32_t OneBit(uint32_t Value);
inline uint32_t SwapInteger(uint32_t Value) {
  return __builtin_bswap32(Value);
}
void SwapIntegerBuffer(const void* Source, void* Dest, int32_t Count);

// Processor family; every machine this runs on has a byte-swap instruction.
int32_t CPUType();
double PerfCounter();
double PerfFreq();

}  // namespace dbengine
