#include "dbengine/table/BLOBHeaderFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/table/BLOBHeaders.h"

namespace dbengine {
namespace {

// Deflate restores at most 1032 bytes per stored byte; an image size beyond
// that cannot come from the compressed bytes that follow it.
constexpr int64_t kMaxDeflateRatio = 1032;

void PutInt32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
  return int32_t(u);
}

}  // namespace

platform::AnsiString BLOBHeaderShadowName(const platform::AnsiString& tableName) {
  return tableName + ".bij";
}

std::vector<uint8_t> EncodeBLOBHeaderFile(const std::vector<uint8_t>& image) {
  char* packed = nullptr;
  int packedSize = 0;
  if (!vzCompressBuffer(reinterpret_cast<const char*>(image.data()), int(image.size()), packed,
                        packedSize, clFastest))
    throw platform::Exception(
        "Error in TVizuDataManager.SaveBLOBHeadersToDisk - compressing error, size = " +
        std::to_string(image.size()));
  std::vector<uint8_t> bytes(size_t(packedSize) + 4);
  PutInt32(bytes.data(), int32_t(image.size()));
  std::memcpy(bytes.data() + 4, packed, size_t(packedSize));
  std::free(packed);
  return bytes;
}

bool DecodeBLOBHeaderFile(const std::vector<uint8_t>& bytes, bool raw,
                          std::vector<uint8_t>& image) {
  if (raw) {
    if (bytes.size() < size_t(kBLOBFileHeaderSize)) return false;
    image = bytes;
    return true;
  }
  if (bytes.size() < 5) return false;
  const int32_t imageSize = GetInt32(bytes.data());
  const int64_t packedSize = int64_t(bytes.size()) - 4;
  if (imageSize < kBLOBFileHeaderSize || imageSize > packedSize * kMaxDeflateRatio + 64)
    return false;
  char* plain = nullptr;
  int plainSize = imageSize;
  if (!vzDecompressBuffer(reinterpret_cast<const char*>(bytes.data() + 4), int(packedSize), plain,
                          plainSize, clFastest))
    return false;
  const bool whole = plainSize == imageSize;
  if (whole) image.assign(plain, plain + plainSize);
  std::free(plain);
  return whole;
}

void TvzBLOBHeaderFile::SetShadow(TAbstractPlainFileSystem* store,
                                  const platform::AnsiString& shadowName) {
  FStore = store;
  FShadowName = shadowName;
}

bool TvzBLOBHeaderFile::HasShadow() const {
  return FStore && FStore->FileExists(FShadowName);
}

void TvzBLOBHeaderFile::WriteWhole(TAbstractFile& file, const std::vector<uint8_t>& bytes) {
  file.SetPosition(0);
  file.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  // Cut after writing: a shorter new image never leaves a cut old one behind.
  if (file.GetSize() != int32_t(bytes.size())) file.SetSize(int32_t(bytes.size()));
  file.FlushBuffers();
}

std::vector<uint8_t> TvzBLOBHeaderFile::ReadWhole(TAbstractFile& file) {
  std::vector<uint8_t> bytes(size_t(file.GetSize()));
  file.SetPosition(0);
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

void TvzBLOBHeaderFile::Write(const std::vector<uint8_t>& bytes) {
  if (FStore) {
    TAbstractFile* shadow = FStore->OpenFile(FShadowName, true, false, false);
    try {
      WriteWhole(*shadow, bytes);
    } catch (...) {
      FStore->CloseFile(shadow);
      throw;
    }
    FStore->CloseFile(shadow);
  }
  WriteWhole(*FFile, bytes);
  if (FStore) FStore->DeleteFile(FShadowName);
}

std::vector<uint8_t> TvzBLOBHeaderFile::ReadFile() {
  return ReadWhole(*FFile);
}

std::vector<uint8_t> TvzBLOBHeaderFile::ReadShadow() {
  if (!HasShadow()) return {};
  TAbstractFile* shadow = FStore->OpenFile(FShadowName, false, false, true);
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadWhole(*shadow);
  } catch (...) {
    FStore->CloseFile(shadow);
    throw;
  }
  FStore->CloseFile(shadow);
  return bytes;
}

void TvzBLOBHeaderFile::DeleteShadow() {
  if (HasShadow()) FStore->DeleteFile(FShadowName);
}

}  // namespace dbengine
