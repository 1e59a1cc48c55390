#pragma once
// MD4 (RFC 1320) and RIPEMD-256, the digest that turns a password into the
// table and container key. The byte count is 32-bit, so a message must stay
// below 4 GiB; the engine hashes only passwords.

#include "dbengine/storage/cipher/Hash.h"

namespace dbengine {

class THash_MD4 : public THash {
  QUILL_HASH_CLASS(THash_MD4)
 public:
  using THash::THash;
  ~THash_MD4() override;
  void Init() override;
  void Calc(const void* Data, int32_t DataSize) override;
  void Done() override;
  const uint8_t* DigestKey() const override { return reinterpret_cast<const uint8_t*>(FDigest); }
  int32_t DigestKeySize() const override { return 16; }

 protected:
  virtual void Transform(const uint32_t* Buffer);
  // Empties the block buffer and count and sets MD4's starting words.
  void ResetState();

  uint32_t FCount = 0;
  uint8_t FBuffer[64] = {};
  uint32_t FDigest[10] = {};
};

class THash_RipeMD256 : public THash_MD4 {
  QUILL_HASH_CLASS(THash_RipeMD256)
 public:
  using THash_MD4::THash_MD4;
  void Init() override;
  int32_t DigestKeySize() const override { return 32; }

 protected:
  void Transform(const uint32_t* Buffer) override;
};

}  // namespace dbengine
