#pragma once
// Shared helpers of the engine-file tests: a private temporary folder, the
// container's password delay switched off, and whole files in and out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/tests/VSFSTestFolder.h"
#include "dbengine/storage/files/AbstractFile.h"
#include "platform/tests/TestSupport.h"

namespace dbengine::filestest {

using testing::TempFolder;

// Password checks are deliberately slow; these tests check behaviour, not timing.
struct FastPasswords {
  FastPasswords() : saved(PasswordCheckDelay()) { SetPasswordCheckDelay(0); }
  ~FastPasswords() { SetPasswordCheckDelay(saved); }
  uint32_t saved;
};

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline void Put(TAbstractFile& f, const std::vector<uint8_t>& data) {
  f.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
}

// The whole file from byte 0; the position ends at the end.
inline std::vector<uint8_t> Whole(TAbstractFile& f) {
  std::vector<uint8_t> out(static_cast<size_t>(f.GetSize()));
  f.SetPosition(0);
  f.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

using platform::testing::MessageOf;

}  // namespace dbengine::filestest
