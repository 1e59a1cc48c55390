#pragma once
// Exceptions of the cipher and hash library. Every coder failure is one of
// these (or a stream error passed on from below), so callers of a coding call
// can catch platform::Exception and report their own failure.

#include <cstdint>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

// Raised by the coder base (broken chains).
class EProtection : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Raised by the string formats for unknown formats and refused input.
class EStringFormat : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// Raised by the ciphers; Errorcode tells the cases apart.
class ECipherException : public platform::Exception {
 public:
  // Error codes carried in Errorcode.
  static constexpr int32_t errInvalidKeySize = 2;
  static constexpr int32_t errNotInitialized = 3;
  static constexpr int32_t errCantCalc = 4;

  ECipherException(int32_t code, const std::string& message)
      : platform::Exception(message), Errorcode(code) {}
  int32_t Errorcode;
};

}  // namespace dbengine
