/*
 * Implements the stream contract twice: a memory form over a std::string with its own position,
 * and a file form over a POSIX descriptor. Size is built once in the base from Seek alone, so both
 * forms share it. The file form loops its reads and writes around partial transfers and EINTR, and
 * it turns system failures into platform::EStreamError.
 */
#include "dbengine/storage/cipher/CoderStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dbengine {

int64_t CoderStream::Size() {
  // Saves the position, seeks to the end to learn the size, then seeks back, so it costs three
  // Seek calls.
  int64_t pos = Seek(0, soFromCurrent);
  int64_t size = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return size;
}

int64_t CoderMemoryStream::Read(void* Buffer, int64_t Count) {
  // A position at or past the end reads nothing. Otherwise the count is cut to what remains: with
  // 10 bytes, position 8 and Count 5, it reads 2.
  if (Count <= 0 || Position_ >= int64_t(Data_.size())) return 0;
  int64_t n = std::min<int64_t>(Count, int64_t(Data_.size()) - Position_);
  std::memcpy(Buffer, Data_.data() + Position_, size_t(n));
  Position_ += n;
  return n;
}

void CoderMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0) return;
  // Writing past the end grows the string, and a gap left by an earlier seek beyond the end is
  // filled with zero bytes.
  if (Position_ + Count > int64_t(Data_.size())) Data_.resize(size_t(Position_ + Count));
  std::memcpy(Data_.data() + Position_, Buffer, size_t(Count));
  Position_ += Count;
}

int64_t CoderMemoryStream::Seek(int64_t Offset, int Origin) {
  int64_t base = Origin == soFromBeginning ? 0
                 : Origin == soFromCurrent ? Position_
                                           : int64_t(Data_.size());
  int64_t pos = base + Offset;
  // Only negative positions are refused; positions past the end are allowed.
  if (pos < 0) throw platform::EStreamError("Stream seek error");
  Position_ = pos;
  return Position_;
}

void CoderMemoryStream::SetSize(int64_t NewSize) {
  Data_.resize(size_t(std::max<int64_t>(NewSize, 0)));
  if (Position_ > NewSize) Position_ = NewSize;
}

namespace {

std::string SysError() {
  return std::strerror(errno);
}

}  // namespace

CoderFileStream::CoderFileStream(const std::string& FileName, OpenMode Mode) {
  int flags = Mode == fmOpenRead        ? O_RDONLY
              : Mode == fmOpenReadWrite ? O_RDWR
                                        : O_RDWR | O_CREAT | O_TRUNC;
  // fmCreate truncates an existing file. New files get mode 0666 less the process umask.
  Fd_ = ::open(FileName.c_str(), flags | O_CLOEXEC, 0666);
  if (Fd_ < 0) {
    if (Mode == fmCreate)
      throw platform::EStreamError("Cannot create file \"" + FileName + "\". " + SysError());
    throw platform::EStreamError("Cannot open file \"" + FileName + "\". " + SysError());
  }
}

CoderFileStream::~CoderFileStream() {
  if (Fd_ >= 0) ::close(Fd_);
}

int64_t CoderFileStream::Read(void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto p = static_cast<char*>(Buffer);
  // Loops until Count bytes are read or the file ends, retrying on EINTR, so a short result means
  // end of file.
  while (done < Count) {
    ssize_t n = ::read(Fd_, p + done, size_t(Count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw platform::EStreamError("Stream read error");
    if (n == 0) break;
    done += n;
  }
  return done;
}

void CoderFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t done = 0;
  auto p = static_cast<const char*>(Buffer);
  while (done < Count) {
    ssize_t n = ::write(Fd_, p + done, size_t(Count - done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes also counts as a failure, so the loop cannot spin forever.
    if (n <= 0) throw platform::EStreamError("Stream write error");
    done += n;
  }
}

int64_t CoderFileStream::Seek(int64_t Offset, int Origin) {
  int whence = Origin == soFromBeginning ? SEEK_SET : Origin == soFromCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(Fd_, off_t(Offset), whence);
  if (pos < 0) throw platform::EStreamError("Stream seek error");
  return int64_t(pos);
}

void CoderFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(Fd_, off_t(NewSize)) != 0) throw platform::EStreamError("Stream write error");
  // After a shrink, the position moves back to the new end.
  if (Position() > NewSize) Seek(NewSize, soFromBeginning);
}

}  // namespace dbengine
