#pragma once
// The narrow seam through which the engine asks the system for memory figures,
// time and randomness, so tests can fix them.
//
// Thread-safety: the default seam may be used from any thread. Installing a seam
// (TScopedSystemSeam) swaps one atomic pointer; the installed seam must outlive
// the guard and be safe for whatever threads use it while it is in force. Guards
// nest and must be destroyed in reverse order of construction.

#include <cstddef>
#include <cstdint>

namespace platform {

// The narrow seam through which the engine asks the system for memory figures, time and
// randomness, so tests can fix them. The default seam asks the system.
class TSystemSeam {
 public:
  virtual ~TSystemSeam() = default;
  // Available physical memory in bytes (MemAvailable of /proc/meminfo; sysinfo as fallback).
  virtual std::uint64_t AvailablePhysicalMemory() = 0;
  // Milliseconds of a steady clock, wrapping at 2^32 like the system tick count.
  virtual std::uint32_t TickCount() = 0;
  // Wall clock as seconds since the Unix epoch (container time stamps, file times).
  virtual std::int64_t UnixTime() = 0;
  // Fills buf with bytes of the system's secure random source; throws on failure.
  virtual void RandomBytes(void* buf, std::size_t n) = 0;
};

TSystemSeam& SystemSeam();  // the seam in force (default: the system's)

// Installs a seam for the lifetime of the guard (tests); restores the previous one after.
class TScopedSystemSeam {
 public:
  explicit TScopedSystemSeam(TSystemSeam& seam);
  ~TScopedSystemSeam();
  TScopedSystemSeam(const TScopedSystemSeam&) = delete;
  TScopedSystemSeam& operator=(const TScopedSystemSeam&) = delete;

 private:
  TSystemSeam* FPrevious;
};

// Memory as the engine's sizing rules see it: the byte figure saturated to 32 bits.
std::uint32_t AvailablePhysicalMemory32();

}  // namespace platform
