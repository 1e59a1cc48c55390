#pragma once
// Shared helpers of the container tests: a private temporary folder and a
// container factory with the password check delay switched off.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"

namespace dbengine::containertest {

class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vsct-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    FPath = ::mkdtemp(buf.data());
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

// Password tests are deliberately slow; the tests check behaviour, not timing.
struct FastPasswords {
  FastPasswords() : saved(PasswordCheckDelay()) { SetPasswordCheckDelay(0); }
  ~FastPasswords() { SetPasswordCheckDelay(saved); }
  uint32_t saved;
};

inline std::unique_ptr<TVSContainer> MakeContainer(const std::string& name, uint16_t mode,
                                                   const std::string& password = {},
                                                   int32_t pageSize = 4096, int32_t extent = 8,
                                                   TVSFSEnv* env = nullptr) {
  return std::make_unique<TVSContainer>(name, mode, false, password, "", "", vsfsNone, pageSize,
                                        extent, -1, env);
}

inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace dbengine::containertest
