/*
 * Reads through the raw file handle until count bytes arrive, retrying interrupted calls and
 * raising EStreamError on any other failure, so a short count can only mean end of file.
 */
#include "dbengine/storage/cipher/CheckedFileStream.h"

#include <unistd.h>

#include <cerrno>

namespace dbengine {

std::int64_t TCheckedFileStream::Read(void* buffer, std::int64_t count) {
  std::int64_t done = 0;
  auto p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(Handle(), p + done, size_t(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw platform::EStreamError("Stream read error");
    if (n == 0) break;
    done += n;
  }
  return done;
}

}  // namespace dbengine
