#pragma once
// A part file on disk, reached through the environment seam (TVSFSEnv).
// The position lives in the object; every transfer is positional underneath.
//
// Ownership: owns its raw file. Thread-safety: none.

#include <memory>

#include "dbengine/storage/container/VSFSAbstractFile.h"
#include "dbengine/storage/container/VSFSEnv.h"

namespace dbengine {

class TVSFSDiskFile : public TVSFSAbstractFile {
 public:
  // env: the file-system seam; null means TVSFSEnv::Default(). Not owned.
  TVSFSDiskFile(const std::string& fileName, bool readOnly, bool exclusive,
                TVSFSEnv* env = nullptr);
  ~TVSFSDiskFile() override;

  void SetExclusive(bool value) override;
  void SetReadOnly(bool value) override;
  // Raises platform::EStreamError when the system refuses.
  void SetSize(int64_t value) override;
  int64_t GetSize() override;
  void Close() override;
  void FlushBuffers() override;
  bool Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int64_t ReadV(const iovec* slices, int count) override;
  int64_t Seek(int64_t offset, uint16_t origin) override;
  // A count of 0 cuts the file at the position.
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t WriteV(const iovec* slices, int count) override;

  bool IsOpen() const { return FHandle != nullptr; }

 private:
  void Reopen();

  TVSFSEnv* FEnv;
  std::unique_ptr<IVSFSRawFile> FHandle;
  int64_t FPosition = 0;
};

}  // namespace dbengine
