#pragma once
// A part file held in memory (in-memory containers). 64-bit positions
// throughout, so a part may exceed 2 GiB when memory allows.
//
// Ownership: owns its bytes. Thread-safety: none.

#include <cstdint>
#include <optional>
#include <vector>

#include "dbengine/storage/container/VSFSAbstractFile.h"

namespace dbengine {

class TVSFSMemoryFile : public TVSFSAbstractFile {
 public:
  TVSFSMemoryFile(const std::string& fileName, bool readOnly, bool exclusive);

  void SetSize(int64_t value) override;
  void Close() override;
  void FlushBuffers() override {}
  // Only creation is possible: Open(false) raises.
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

  bool IsOpen() const { return FStream.has_value(); }

 private:
  std::optional<std::vector<uint8_t>> FStream;
  int64_t FPosition = 0;
};

}  // namespace dbengine
