#pragma once
// Small helpers shared by the cipher library's tests.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace dbengine::testing {

inline std::string Hex(const void* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  auto p = static_cast<const uint8_t*>(data);
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::string& s) {
  return Hex(s.data(), s.size());
}
inline std::string Hex(const std::vector<uint8_t>& v) {
  return Hex(v.data(), v.size());
}

inline std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// Makes the memory stream hold exactly the given bytes, positioned at 0.
inline void SetStreamBytes(platform::TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream.SetPosition(0);
}

// The bytes a memory stream holds.
inline std::string StreamBytes(platform::TMemoryStream& stream) {
  int64_t size = stream.Size();
  return size > 0 ? std::string(stream.Memory(), size_t(size)) : std::string();
}

// The whole content of a file; empty when it cannot be read.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder under the temporary folder, removed with everything in it
// when the object goes - also when a failed assertion ends the test early.
class TempDir {
 public:
  TempDir() {
    std::string name = (std::filesystem::temp_directory_path() / "cipher_test_XXXXXX").string();
    if (mkdtemp(name.data())) Path = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string Path;  // empty when the folder could not be made
};

}  // namespace dbengine::testing
