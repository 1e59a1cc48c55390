#pragma once
// An engine file held in memory. It exists only from its creation on:
// Open(false) always raises, and closing it frees its bytes.
//
// Ownership and thread-safety as TAbstractFile: owned by its memory store,
// used under the caller's sections.

#include <memory>

#include "dbengine/storage/files/AbstractFile.h"
#include "platform/Streams.h"

namespace dbengine {

class TMemoryFile : public TAbstractFile {
 public:
  TMemoryFile(TAbstractPlainFileSystem* fileSystem, const platform::AnsiString& fileName,
              bool readOnly, bool exclusive);
  ~TMemoryFile() override;

  // Bytes gained by growing read as zeros, as on disk and in a container.
  void SetSize(int32_t newSize) override;
  void Close() override;
  void FlushBuffers() override;
  // Nothing is held back.
  void WriteBuffers() override {}
  // create: a new empty file. Otherwise raises
  // "TMemoryFile.Open - File cannot be open, only creation is available."
  void Open(bool create) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Seek(int32_t offset, uint16_t origin) override;
  int32_t Write(const void* buffer, int32_t count) override;

  bool IsOpen() const { return FStream != nullptr; }

 private:
  // Raises "TMemoryFile.<who> - File is not open." for a closed file.
  platform::TMemoryStream& Stream(const char* who);

  std::unique_ptr<platform::TMemoryStream> FStream;
};

}  // namespace dbengine
