/*
 * Implements the stream classes. TStream supplies Size, the checked ReadBuffer and WriteBuffer,
 * and CopyFrom on top of its subclasses' Read, Write and Seek. TMemoryStream keeps a malloc'd
 * buffer with size_, capacity_ and position_, growing it through Reserve. TFileStream wraps a
 * descriptor and maps share modes to flock, and LoadFromFile and SaveToFile join the two by
 * opening a TFileStream.
 */
#include "platform/Streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/Paths.h"

namespace platform {

std::int64_t TStream::Size() {
  // The current position is restored after measuring, so Size leaves Position unchanged.
  std::int64_t pos = Seek(0, soCurrent);
  std::int64_t end = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EStreamError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EStreamError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // A count of 0 means the whole source: it is rewound and copied from the start.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // A memory source is written straight from its buffer in one call instead of through the 64 KiB
  // buffer.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&source)) {
    std::int64_t pos = mem->Position();
    if (pos + count > mem->Size()) throw EStreamError("Stream read error");
    WriteBuffer(mem->Memory() + pos, count);
    mem->SetPosition(pos + count);
    return count;
  }
  constexpr std::int64_t kChunk = 1 << 16;
  char buf[kChunk];
  std::int64_t left = count;
  while (left > 0) {
    std::int64_t n = std::min(left, kChunk);
    source.ReadBuffer(buf, n);
    WriteBuffer(buf, n);
    left -= n;
  }
  return count;
}

TMemoryStream::~TMemoryStream() {
  std::free(data_);
}

void TMemoryStream::Reserve(std::int64_t capacity) {
  if (capacity <= capacity_) return;
  // Grow geometrically so that a stream written piece by piece stays linear.
  std::int64_t next = std::max<std::int64_t>(capacity, capacity_ + capacity_ / 2);
  // Rounds up to a multiple of 4096. From capacity 8192, a request for 8193 takes max(8193, 12288)
  // = 12288.
  next = (next + 0xFFF) & ~std::int64_t{0xFFF};
  void* p = std::realloc(data_, static_cast<size_t>(next));
  if (!p) throw std::bad_alloc();
  data_ = static_cast<char*>(p);
  capacity_ = next;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  // Reading at or past the end answers 0, which ReadBuffer treats as an error when count > 0.
  if (count <= 0 || position_ >= size_) return 0;
  std::int64_t n = std::min(count, size_ - position_);
  std::memcpy(buffer, data_ + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  std::int64_t end = position_ + count;
  if (end > size_) {
    Reserve(end);
    // After a Seek past the end, the gap between the old size and the position is zero-filled
    // before the write.
    if (position_ > size_) std::memset(data_ + size_, 0, static_cast<size_t>(position_ - size_));
    size_ = end;
  }
  std::memcpy(data_ + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? position_ : size_;
  std::int64_t pos = base + offset;
  // Seeking past the end is allowed; a later Write fills the gap.
  if (pos < 0) throw EStreamError("Stream seek before the start");
  position_ = pos;
  return position_;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
  if (newSize < 0) throw EStreamError("Negative stream size");
  Reserve(newSize);
  size_ = newSize;
  // Shrinking below the position moves the position to the new end.
  if (position_ > size_) position_ = size_;
}

void TMemoryStream::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = position_ = 0;
}

void TMemoryStream::Swap(TMemoryStream& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(capacity_, other.capacity_);
  std::swap(position_, other.position_);
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  std::int64_t n = source.Size();
  SetSize(n);
  // source.Size keeps the rewound position, so the read starts at byte 0.
  source.ReadBuffer(data_, n);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) {
  dest.WriteBuffer(data_, size_);
}

void TMemoryStream::LoadFromFile(const AnsiString& fileName) {
  TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const AnsiString& fileName) {
  TFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

namespace {

// The lock that stands for a share mode (see Streams.h). A holder that lets
// others write takes no exclusive lock, so other such writers are let in.
int ShareLock(unsigned access, unsigned share) {
  const bool writes = access != fmOpenRead;
  switch (share) {
    case fmShareDenyNone:
      // For example, two readers with fmShareDenyWrite both take shared locks, but a writer asking
      // for the same mode needs an exclusive lock and is refused.
      return writes ? LOCK_SH : 0;
    case fmShareDenyWrite:
      return writes ? LOCK_EX : LOCK_SH;
    default:  // exclusive, compatibility (the framework denies all), deny-read
      return LOCK_EX;
  }
}

}  // namespace

TFileStream::TFileStream(const AnsiString& fileName, unsigned mode) : fileName_(fileName) {
  std::string path = ToSysPath(fileName);
  const bool create = (mode & fmCreate) == fmCreate;
  // fmCreate always opens read-write; otherwise the low two bits give the access and bits 0xF0
  // give the share mode.
  unsigned access = create ? fmOpenReadWrite : (mode & 0x3);
  unsigned share = mode & 0xF0;
  int flags = O_CLOEXEC;
  flags |= access == fmOpenWrite ? O_WRONLY : access == fmOpenReadWrite ? O_RDWR : O_RDONLY;
  // O_TRUNC is not used: the file is emptied only after the lock is taken, so a file in use is not
  // cleared.
  fd_ = ::open(path.c_str(), flags | (create ? O_CREAT : 0), 0644);
  if (fd_ < 0) {
    throw EStreamError((create ? "Cannot create file \"" : "Cannot open file \"") + fileName +
                       "\". " + std::strerror(errno));
  }
  // The destructor does not run for a constructor that raises.
  auto fail = [this](const std::string& message) {
    ::close(fd_);
    fd_ = -1;
    throw EStreamError(message);
  };
  const int lock = ShareLock(access, share);
  // LOCK_NB turns a conflicting holder into an immediate error instead of a wait.
  if (lock != 0 && ::flock(fd_, lock | LOCK_NB) != 0)
    fail("Cannot open file \"" + fileName + "\". It is in use.");
  if (create && ::ftruncate(fd_, 0) != 0)
    fail("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A refused read (a folder, an I/O failure) must not look like the end of the file.
    if (n < 0) throw EStreamError("Stream read error");
    // End of file stops the loop early, so the answer may be shorter than count.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::size_t WriteFully(int fd, const void* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, static_cast<const char*>(data) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes or an error ends the loop, and the short count then makes WriteBuffer
    // raise.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  return static_cast<std::int64_t>(WriteFully(fd_, buffer, static_cast<std::size_t>(count)));
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, offset, whence);
  if (r < 0) throw EStreamError("Cannot seek in file \"" + fileName_ + "\"");
  return r;
}

void TFileStream::SetSize(std::int64_t newSize) {
  if (::ftruncate(fd_, newSize) != 0)
    throw EStreamError("Cannot set the size of file \"" + fileName_ + "\"");
  if (Position() > newSize) Seek(newSize, soBeginning);
}

}  // namespace platform
