#include "dbengine/storage/container/DirectoryElement.h"

#include <ctime>

#include "platform/CodePage.h"
#include "platform/SystemSeam.h"

namespace dbengine {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
constexpr uint64_t kTicksPerSecond = 10000000ULL;

// The offset of local time from UTC now. The original converts with the
// present bias rather than the one in force at the stored date; stored times
// rely on that, so we do the same.
int64_t CurrentBiasSeconds() {
  const time_t now = static_cast<time_t>(platform::SystemSeam().UnixTime());
  struct tm local {};
  localtime_r(&now, &local);
  return local.tm_gmtoff;
}

// DOS date-time (date in the high word, seconds halved) of a broken-down time.
int32_t PackDosDateTime(const struct tm& t) {
  const uint32_t date = (static_cast<uint32_t>(t.tm_year + 1900 - 1980) << 9) |
                        (static_cast<uint32_t>(t.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(t.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(t.tm_hour) << 11) |
                        (static_cast<uint32_t>(t.tm_min) << 5) |
                        static_cast<uint32_t>(t.tm_sec / 2);
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace

platform::AnsiString TDirectoryElement::Name() const {
  return platform::AnsiString(FileName, strnlen(FileName, sizeof(FileName)));
}

void InitDirectoryElement(TDirectoryElement& element) {
  std::memset(&element, 0, sizeof element);
}

void SetFileName(const platform::AnsiString& name, TDirectoryElement& element) {
  size_t len = 0;
  // Keep double-byte characters whole so a cut name stays valid text.
  while (len < name.size() && name[len] != '\0') {
    const bool pair =
        platform::IsLeadByte(static_cast<unsigned char>(name[len])) && len + 1 < name.size();
    const size_t step = pair ? 2 : 1;
    if (len + step > static_cast<size_t>(kMaxElementNameLength)) break;
    len += step;
  }
  std::memset(element.FileName, 0, sizeof element.FileName);
  std::memcpy(element.FileName, name.data(), len);
}

uint64_t CurrentFileTime() {
  uint64_t fileTime = 0;
  SetCurrentTime(fileTime);
  return fileTime;
}

void SetCurrentTime(uint64_t& fileTime) {
  const time_t now = static_cast<time_t>(platform::SystemSeam().UnixTime());
  struct tm local {};
  localtime_r(&now, &local);
  if (!LocalDosDateTimeToFileTime(PackDosDateTime(local), fileTime)) {
    // Clocks before 1980 cannot be expressed in DOS form; keep the exact time.
    fileTime = kFileTimeUnixEpoch + static_cast<uint64_t>(now) * kTicksPerSecond;
  }
}

int32_t FileTimeToLocalDosDateTime(uint64_t utcFileTime) {
  if (utcFileTime < kFileTimeUnixEpoch) return -1;
  int64_t secs = static_cast<int64_t>((utcFileTime - kFileTimeUnixEpoch) / kTicksPerSecond);
  secs += CurrentBiasSeconds();
  time_t t = static_cast<time_t>(secs);
  struct tm tm {};
  if (!gmtime_r(&t, &tm)) return -1;
  const int year = tm.tm_year + 1900;
  if (year < 1980 || year > 2107) return -1;
  return PackDosDateTime(tm);
}

bool LocalDosDateTimeToFileTime(int32_t dosDateTime, uint64_t& utcFileTime) {
  uint32_t v = static_cast<uint32_t>(dosDateTime);
  uint32_t date = v >> 16, time = v & 0xFFFF;
  struct tm tm {};
  tm.tm_year = static_cast<int>((date >> 9) & 0x7F) + 1980 - 1900;
  tm.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  tm.tm_mday = static_cast<int>(date & 0x1F);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 0x3F);
  tm.tm_sec = static_cast<int>((time & 0x1F) * 2);
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 59)
    return false;
  struct tm probe = tm;
  time_t local = timegm(&probe);                  // the local wall time read as if it were UTC
  if (probe.tm_mday != tm.tm_mday) return false;  // e.g. 31 February
  int64_t utc = static_cast<int64_t>(local) - CurrentBiasSeconds();
  if (utc < 0) return false;
  utcFileTime = kFileTimeUnixEpoch + static_cast<uint64_t>(utc) * kTicksPerSecond;
  return true;
}

}  // namespace dbengine
