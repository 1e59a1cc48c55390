#pragma once
// The byte streams the coders read and write: a seekable stream contract and
// its memory and file forms, as the framework's streams offer them.
//
// A stream object is used by one thread at a time. Failures raise
// platform::EStreamError with the framework's texts.

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

constexpr int soFromBeginning = 0;
constexpr int soFromCurrent = 1;
constexpr int soFromEnd = 2;

class CoderStream {
 public:
  virtual ~CoderStream() = default;
  // Reads up to Count bytes; returns the number read (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Writes Count bytes or raises.
  virtual void Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, int Origin) = 0;
  virtual void SetSize(int64_t NewSize) = 0;
  int64_t Size();
  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }
};

class CoderMemoryStream : public CoderStream {
 public:
  CoderMemoryStream() = default;
  explicit CoderMemoryStream(std::string data) : Data_(std::move(data)) {}
  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  void SetSize(int64_t NewSize) override;
  const std::string& Data() const { return Data_; }

 private:
  std::string Data_;
  int64_t Position_ = 0;
};

class CoderFileStream : public CoderStream {
 public:
  enum OpenMode { fmOpenRead, fmOpenReadWrite, fmCreate };
  // Raises EStreamError ("Cannot open file ..." / "Cannot create file ...").
  CoderFileStream(const std::string& FileName, OpenMode Mode);
  ~CoderFileStream() override;
  CoderFileStream(const CoderFileStream&) = delete;
  CoderFileStream& operator=(const CoderFileStream&) = delete;
  int64_t Read(void* Buffer, int64_t Count) override;
  void Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, int Origin) override;
  void SetSize(int64_t NewSize) override;

 private:
  int Fd_ = -1;
};

}  // namespace dbengine
