#pragma once
// The checksum classes: XOR32 (the library's own 32-bit checksum) and CRC-32,
// whose MIME Base 64 text is the check text of every encrypted record and BLOB
// value. Digests are the 32-bit value, least significant byte first.

#include "dbengine/storage/cipher/Hash.h"

namespace dbengine {

class TChecksum : public THash {
  QUILL_HASH_CLASS(TChecksum)
 public:
  using THash::THash;
};

class THash_XOR32 : public TChecksum {
  QUILL_HASH_CLASS(THash_XOR32)
 public:
  using TChecksum::TChecksum;
  ~THash_XOR32() override;
  void Init() override;
  void Calc(const void* Data, int32_t DataSize) override;
  const uint8_t* DigestKey() const override { return FDigest; }
  int32_t DigestKeySize() const override { return 4; }
  uint32_t Value() const;

 protected:
  void SetValue(uint32_t V);
  uint8_t FDigest[4] = {};
};

class THash_CRC32 : public THash_XOR32 {
  QUILL_HASH_CLASS(THash_CRC32)
 public:
  using THash_XOR32::THash_XOR32;
  void Init() override;
  void Calc(const void* Data, int32_t DataSize) override;
  void Done() override;
};

}  // namespace dbengine
