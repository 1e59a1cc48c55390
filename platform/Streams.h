#pragma once
// The framework's byte streams: an abstract TStream with a position, a
// growable TMemoryStream and a TFileStream over a POSIX file.
//
// Read/Write move as many bytes as they can and answer the count (a file
// stream raises EStreamError when the system refuses a read, so a failure
// never looks like the end of the file);
// ReadBuffer/WriteBuffer move all of them or raise EStreamError.
// A stream object is not thread-safe; one thread uses it at a time.

#include <cstddef>
#include <cstdint>

#include "platform/Exception.h"

namespace platform {

enum TSeekOrigin { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  // Answers the new position; a position past the end is allowed, as in the framework.
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t newSize) = 0;

  std::int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(std::int64_t pos) { Seek(pos, soBeginning); }

  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
  // Copies count bytes from source's position (the whole source from 0 when
  // count is 0) and answers the count copied.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  std::int64_t Size() override { return size_; }
  // Bytes gained by growing are not cleared, as in the framework.
  void SetSize(std::int64_t newSize) override;

  // The bytes, valid until the next change of size; null when never grown.
  char* Memory() { return data_; }
  const char* Memory() const { return data_; }
  void Clear();
  // Exchanges the contents and positions of two memory streams without copying.
  void Swap(TMemoryStream& other) noexcept;

  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);
  // Raise EStreamError when the file cannot be read or written.
  void LoadFromFile(const AnsiString& fileName);
  void SaveToFile(const AnsiString& fileName);

 private:
  void Reserve(std::int64_t capacity);

  char* data_ = nullptr;
  std::int64_t size_ = 0;
  std::int64_t capacity_ = 0;
  std::int64_t position_ = 0;
};

// Open modes, as the framework combines them: one access mode or'ed with one
// share mode; fmCreate (create or empty the file, then read and write) may
// carry a share mode too, else it opens exclusively.
//
// Share modes become advisory flock locks, so they bind only openers that
// take flock locks too (these streams and the engine's own file layer):
//   share mode                         reading only   writing
//   fmShareExclusive, fmShareCompat    exclusive      exclusive
//   fmShareDenyRead                    exclusive      exclusive
//   fmShareDenyWrite                   shared         exclusive
//   fmShareDenyNone                    none           shared
// So a holder that denies writing keeps every writer out and readers that
// deny writing share the file; writers that deny nothing share it with each
// other and with any reader that denies nothing, and are still kept out by
// an exclusive holder. flock has two kinds of lock only: a reader that denies
// writing and a writer that denies nothing do not keep each other out (the
// framework would refuse the later one), and denying reading refuses more
// than the framework does.
enum : unsigned {
  fmCreate = 0xFF00,
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareCompat = 0x0000,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
};

// Writes size bytes to a file descriptor, going on after interrupted or
// partial writes; answers how many were written (fewer only on a failure
// such as a full disk).
std::size_t WriteFully(int fd, const void* data, std::size_t size);

class TFileStream : public TStream {
 public:
  // The file name is in the ANSI code page; raises EStreamError when the file
  // cannot be opened or created, or another holder's lock forbids the sharing.
  TFileStream(const AnsiString& fileName, unsigned mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;

  const AnsiString& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  AnsiString fileName_;
  int fd_ = -1;
};

}  // namespace platform
