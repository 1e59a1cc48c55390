#pragma once
// Small helpers shared by the cipher library's tests.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "platform/tests/TestSupport.h"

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

// Temporary folders and whole-file reads are every folder's.
using platform::testing::ReadFile;
using platform::testing::TempDir;

}  // namespace dbengine::testing
