#pragma once
// The file stream the coders' file routines open: platform's TFileStream,
// except that Read raises EStreamError("Stream read error") when the system
// refuses a read (a folder, an I/O failure), where TFileStream answers a
// short count that a coder cannot tell from the end of the file. So a file
// that cannot be read raises instead of being coded or hashed as if it were
// shorter.
//
// Used by one thread at a time, as every stream.

#include <cstdint>

#include "platform/Streams.h"

namespace dbengine {

class TCheckedFileStream : public platform::TFileStream {
 public:
  using platform::TFileStream::TFileStream;
  std::int64_t Read(void* buffer, std::int64_t count) override;
};

}  // namespace dbengine
