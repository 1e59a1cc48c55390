#pragma once
// A private temporary folder per test, removed with everything in it, and
// byte-vector reads and writes of whole files. The folder itself is the one
// every folder's tests use; this header keeps the engine tests' names for it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/tests/TestSupport.h"

namespace dbengine::testing {

class TempFolder : public platform::testing::TempDir {
 public:
  const std::string& Path() const { return path(); }
};

inline std::vector<uint8_t> ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline int64_t FileSize(const std::string& name) {
  std::error_code ec;
  auto size = std::filesystem::file_size(name, ec);
  return ec ? -1 : static_cast<int64_t>(size);
}

}  // namespace dbengine::testing
