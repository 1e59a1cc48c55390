#pragma once
// The framework's exception: every failure that a routine raises carries a
// readable message, and callers at the edges catch Exception (or its kin).

#include <stdexcept>
#include <string>

namespace platform {

// Texts are byte strings in the system's ANSI code page (936), as the stored
// files and the wire expect them; conversion happens only at UI/XML/file-name
// boundaries.
using AnsiString = std::string;

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  const char* Message() const noexcept { return what(); }
};

// Raised by streams and files when the OS refuses a read, write or open.
class EStreamError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform
