#pragma once
// Part files of the physical container file: a random-access file with 64-bit
// positions. TVSFSHugeFile owns one of these per volume part.
//
// Ownership: an object owns its open file or memory image and closes it in its
// destructor. Thread-safety: none; the owner serialises all use.

#include <sys/uio.h>

#include <cstdint>
#include <string>

namespace dbengine {

// The position a seek asks for: origin 0 from the start, 1 from `position`,
// 2 from the end (size() is asked only then); any other origin keeps the
// position.
template <typename Size>
int64_t SeekTarget(int64_t position, int64_t offset, uint16_t origin, Size size) {
  switch (origin) {
    case 0:
      return offset;
    case 1:
      return position + offset;
    case 2:
      return size() + offset;
    default:
      return position;
  }
}

class TVSFSAbstractFile {
 public:
  TVSFSAbstractFile(const std::string& fileName, bool readOnly, bool exclusive);
  virtual ~TVSFSAbstractFile() = default;
  TVSFSAbstractFile(const TVSFSAbstractFile&) = delete;
  TVSFSAbstractFile& operator=(const TVSFSAbstractFile&) = delete;

  virtual void SetExclusive(bool value) { FExclusive = value; }
  virtual void SetPosition(int64_t value) { Seek(value, 0); }
  virtual int64_t GetPosition() { return Seek(0, 1); }
  virtual void SetReadOnly(bool value) { FReadOnly = value; }
  virtual void SetSize(int64_t value) = 0;
  virtual int64_t GetSize();
  virtual void Close() = 0;
  virtual void FlushBuffers() = 0;
  virtual bool Open(bool create) = 0;
  // Bytes read at the position; the position advances by them. A negative
  // count reads nothing.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Scatter read at the position: the slices are filled in order and the
  // position advances by the bytes read. The default reads slice by slice.
  virtual int64_t ReadV(const iovec* slices, int count);
  // origin: 0 start, 1 current, 2 end. Returns the new position.
  virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  // Gather write at the position: the slices go out in order and the
  // position advances by the bytes written. The default writes slice by slice.
  virtual int64_t WriteV(const iovec* slices, int count);

  // Copies `count` bytes (0: the whole source from its start) from the
  // source's position; returns the count. Raises on a short transfer.
  int64_t CopyFrom(TVSFSAbstractFile& source, int64_t count);
  void ReadBuffer(void* buffer, int32_t count);
  void WriteBuffer(const void* buffer, int32_t count);

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& name) { FFileName = name; }
  bool Exclusive() const { return FExclusive; }
  bool ReadOnly() const { return FReadOnly; }

 protected:
  std::string FFileName;
  bool FExclusive;
  bool FReadOnly;
};

}  // namespace dbengine
