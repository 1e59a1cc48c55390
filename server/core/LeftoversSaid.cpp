/*
 * Reads and writes the record of leftover copies already said in the log. ReadBounded opens the
 * file without blocking, takes it only when it is a regular file within kLeftoversSaidBytesMax,
 * and reads at most one byte past that bound. ReadLeftoversSaid then needs the header line and
 * whole "key<tab>name" lines, and refuses the whole file at the first bad line. SaveLeftoversSaid
 * writes, in name order, only the entries that pass the same checks, up to
 * kLeftoversSaidEntriesMax. LeftoverKey builds the key from stat's size and modification time, in
 * the form IsKey accepts.
 */
#include "server/core/LeftoversSaid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AtomicFile.h"

namespace server {

namespace {

constexpr char kHeader[] = "QuillSvr leftovers said 1";
constexpr char kNotAFile[] = "不是普通文件";

// True only for a non-empty run of at most `most` ASCII digits in [from, to); for example "123"
// with most 19 passes, and an empty run fails.
bool Digits(const std::string& s, std::size_t from, std::size_t to, std::size_t most) {
  if (to <= from || to - from > most) return false;
  for (std::size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// "<size> <seconds>.<nanoseconds>" as LeftoverKey makes it.
bool IsKey(const std::string& key) {
  const std::size_t space = key.find(' ');
  const std::size_t dot = key.find('.');
  if (space == std::string::npos || dot == std::string::npos || dot < space) return false;
  // A modification time before 1970 has a negative second count, so one leading '-' is skipped
  // before the digits are checked; "10 -5.3" checks "5".
  const std::size_t seconds =
      space + 1 < key.size() && key[space + 1] == '-' ? space + 2 : space + 1;
  return Digits(key, 0, space, 19) && Digits(key, seconds, dot, 19) &&
         Digits(key, dot + 1, key.size(), 9);
}

// The file's bytes, at most kLeftoversSaidBytesMax of them; a fault when it
// is not a regular file, cannot be read or is larger.
std::string ReadBounded(const std::string& path, std::string& bytes, bool& missing) {
  missing = false;
  // Not blocking: whatever has taken the name (a pipe, a device) holds no start-up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Only ENOENT counts as missing; the reader then takes it as no record rather than a fault.
    missing = errno == ENOENT;
    return "无法打开";
  }
  std::string fault;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    fault = "无法读取";
  } else if (!S_ISREG(st.st_mode)) {
    fault = kNotAFile;
  } else if (static_cast<unsigned long long>(st.st_size) > kLeftoversSaidBytesMax) {
    fault = "文件过大（" + std::to_string(static_cast<long long>(st.st_size)) + "字节，最多" +
            std::to_string(kLeftoversSaidBytesMax) + "字节）";
  } else {
    // One byte more than the bound tells a file that grew since.
    bytes.resize(kLeftoversSaidBytesMax + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read cut short by a signal is retried rather than taken as a failure.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        fault = "无法读取";
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    if (fault.empty() && got > kLeftoversSaidBytesMax)
      fault = "文件过大（超过" + std::to_string(kLeftoversSaidBytesMax) + "字节）";
  }
  ::close(fd);
  return fault;
}

}  // namespace

std::string LeftoverKey(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::string();
  return std::to_string(static_cast<long long>(st.st_size)) + " " +
         std::to_string(static_cast<long long>(st.st_mtim.tv_sec)) + "." +
         std::to_string(static_cast<long long>(st.st_mtim.tv_nsec));
}

TLeftoversSaidRecord ReadLeftoversSaid(const std::string& folder) {
  TLeftoversSaidRecord record;
  std::string bytes;
  bool missing = false;
  record.Fault = ReadBounded(folder + kLeftoversSaidFile, bytes, missing);
  if (missing) record.Fault.clear();
  // An absent file gives an empty record with no fault.
  if (!record.Fault.empty() || missing) return record;
  if (bytes.empty()) {
    record.Fault = "文件是空的";
    return record;
  }
  std::size_t at = bytes.find('\n');
  if (at == std::string::npos || bytes.compare(0, at, kHeader) != 0) {
    record.Fault = "第一行不是记录的标记";
    return record;
  }
  TLeftoversSaid said;
  std::size_t line = 1;
  // Every line after the header must end with '\n', so a trailing fragment fails the whole record.
  for (++at; at < bytes.size();) {
    ++line;
    const std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) {
      record.Fault = "最后一行不完整";
      return record;
    }
    const std::size_t tab = bytes.find('\t', at);
    // A line with no tab before its end gets an empty key, which IsKey rejects.
    const std::string key = tab < end ? bytes.substr(at, tab - at) : std::string();
    const std::string name = tab < end ? bytes.substr(tab + 1, end - tab - 1) : std::string();
    at = end + 1;
    if (!IsKey(key) || name.empty() || name.size() > 255 ||
        name.find_first_of(std::string("/\t\0", 3)) != std::string::npos) {
      record.Fault = "第" + std::to_string(line) + "行格式不对";
      return record;
    }
    // Checked before each insertion, so a 4097th line fails even when its name repeats an earlier
    // one.
    if (said.size() == kLeftoversSaidEntriesMax) {
      record.Fault = "记录超过" + std::to_string(kLeftoversSaidEntriesMax) + "条";
      return record;
    }
    // A later line for the same name replaces the earlier key.
    said[name] = key;
  }
  record.Said = std::move(said);
  return record;
}

std::string SaveLeftoversSaid(const std::string& folder, const TLeftoversSaid& said) {
  const std::string path = folder + kLeftoversSaidFile;
  struct stat st {};
  // lstat looks at the name itself, so a symbolic link there is not replaced either.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kNotAFile;
  std::string bytes = std::string(kHeader) + "\n";
  std::size_t kept = 0;
  for (const auto& [file, key] : said) {
    if (kept == kLeftoversSaidEntriesMax) break;
    // A name holding a line end is said again at the next start.
    if (file.empty() || file.size() > 255 || file.find_first_of("/\t\n") != std::string::npos ||
        !IsKey(key))
      continue;
    bytes += key + "\t" + file + "\n";
    ++kept;
  }
  // With nothing to keep, the file is removed; a file that is already absent counts as success.
  if (kept == 0) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return std::string("无法删除：") + std::strerror(errno);
    return std::string();
  }
  if (!platform::SaveFileAtomically(path, bytes))
    return std::string("无法写入：") + std::strerror(errno);
  return std::string();
}

}  // namespace server
