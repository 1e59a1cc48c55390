#pragma once
// TCipher_Rijndael: Rijndael with 128-bit blocks, the engine's one cipher.
// Keys up to 16 bytes are AES-128 (zero-padded), 17 to 24 bytes AES-192; keys
// of 25 to 32 bytes use this cipher's own 14-round key schedule, which is NOT
// AES-256 and must stay as it is for stored files to open.
//
// Usage by the engine: TCipher_Rijndael c(password); c.EncodeBuffer(p, p, n);
// (cmCTS, in place). To code many buffers under one key, keep the object and
// call Done() before each buffer.
//
// Rounds run on the processor's AES instructions when it has them, else on
// portable table-driven code; both give the same result.

#include "dbengine/storage/cipher/Cipher.h"

namespace dbengine {

class TCipher_Rijndael : public TCipher {
 public:
  explicit TCipher_Rijndael(const AnsiString& Password = AnsiString(),
                            std::shared_ptr<TProtection> AProtection = nullptr);

  static TCipherClass ClassType();
  TCipherClass CipherClass() const override { return ClassType(); }
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  static bool SelfTest() { return TCipher::SelfTest(ClassType()); }
  static void GetContext(int32_t& ABufSize, int32_t& AKeySize, int32_t& AUserSize);
  static const uint8_t* TestVector();

  void Encode(void* Data) override;
  void Decode(void* Data) override;
  void Init(const void* Key, int32_t Size, const void* IVector) override;

  int32_t Rounds() const { return FRounds; }
  // The round keys: (Rounds + 1) x 16 bytes each, in FIPS-197 byte order.
  const uint8_t* EncryptionKeys() const { return UserData(); }
  const uint8_t* DecryptionKeys() const { return UserData() + kRoundKeyArea; }

 protected:
  void CodeBlocks(TCipherMode AMode, bool AEncode, const uint8_t* Source, uint8_t* Dest,
                  size_t Blocks) override;

 private:
  // Room for the round keys of 14 rounds; the key schedule area holds the
  // encryption keys and then the decryption keys.
  static constexpr int32_t kRoundKeyArea = (14 + 1) * 16;

  int32_t FRounds = 10;
};

}  // namespace dbengine
