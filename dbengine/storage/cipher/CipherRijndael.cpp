/*
 * Implements TCipher_Rijndael. A static class-info record ties the class name to a factory,
 * GetContext and TestVector, and ClassType hands out its address as the class identity. Init picks
 * the round count from the key length and expands the key into the user-data area, with the
 * encryption keys first and the decryption keys after them. Encode, Decode and CodeBlocks then
 * pass those keys and FRounds to whichever round functions rijndael::ActiveRounds selects.
 */
#include "dbengine/storage/cipher/CipherRijndael.h"

#include <cstring>

#include "dbengine/storage/cipher/RijndaelRounds.h"

namespace dbengine {

namespace {

const uint8_t kRijndaelTest[32] = {0x94, 0x6D, 0x2B, 0x5E, 0xE0, 0xAD, 0x1B, 0x5C, 0xA5, 0x23, 0xA5,
                                   0x13, 0x95, 0x8B, 0x3D, 0x2D, 0x93, 0x87, 0xF3, 0x37, 0x45, 0x51,
                                   0xF6, 0x58, 0x9B, 0xE7, 0x90, 0x1B, 0x36, 0x87, 0xF9, 0xA9};

const TCipherClassInfo kRijndaelClass = {
    "TCipher_Rijndael",
    [](const AnsiString& password, std::shared_ptr<TProtection> p) -> std::unique_ptr<TCipher> {
      return std::make_unique<TCipher_Rijndael>(password, std::move(p));
    },
    TCipher_Rijndael::GetContext, TCipher_Rijndael::TestVector};

}  // namespace

TCipherClass TCipher_Rijndael::ClassType() {
  return &kRijndaelClass;
}

void TCipher_Rijndael::GetContext(int32_t& ABufSize, int32_t& AKeySize, int32_t& AUserSize) {
  // 16-byte blocks, keys of at most 32 bytes, and room for both key schedules: 2 x 240 = 480
  // bytes.
  ABufSize = 16;
  AKeySize = 32;
  AUserSize = 2 * kRoundKeyArea;
}

const uint8_t* TCipher_Rijndael::TestVector() {
  return kRijndaelTest;
}

TCipher_Rijndael::TCipher_Rijndael(const AnsiString& Password,
                                   std::shared_ptr<TProtection> AProtection)
    : TCipher(ClassType(), std::move(AProtection)) {
  // With an empty password no key is set here, and a key must be given before coding.
  if (!Password.empty()) InitKey(Password, nullptr);
}

void TCipher_Rijndael::Init(const void* Key, int32_t Size, const void* IVector) {
  InitBegin(Size);
  // 16 bytes or fewer give 10 rounds, 17 to 24 give 12, and more give 14; a 20-byte key, for
  // example, runs 12 rounds.
  FRounds = Size <= 16 ? 10 : Size <= 24 ? 12 : 14;
  uint8_t key[32] = {};
  // The key goes into a zeroed 32-byte buffer, so shorter keys are padded with zero bytes. That
  // stack copy is wiped once the key is expanded.
  if (Size > 0) std::memcpy(key, Key, size_t(Size));
  rijndael::ExpandKey(key, FRounds, UserData(), UserData() + kRoundKeyArea);
  explicit_bzero(key, sizeof key);
  InitEnd(IVector);
}

void TCipher_Rijndael::Encode(void* Data) {
  auto p = static_cast<uint8_t*>(Data);
  rijndael::ActiveRounds().EncodeBlock(EncryptionKeys(), FRounds, p, p);
}

void TCipher_Rijndael::Decode(void* Data) {
  auto p = static_cast<uint8_t*>(Data);
  rijndael::ActiveRounds().DecodeBlock(DecryptionKeys(), FRounds, p, p);
}

void TCipher_Rijndael::CodeBlocks(TCipherMode AMode, bool AEncode, const uint8_t* Source,
                                  uint8_t* Dest, size_t Blocks) {
  if (Blocks == 0) return;
  const rijndael::RoundFunctions& r = rijndael::ActiveRounds();
  // Every mode other than cmECB goes through the chain routines with the feedback block, and only
  // cmCTS sets their CTS flag.
  if (AMode == cmECB) {
    if (AEncode)
      r.EncodeEcb(EncryptionKeys(), FRounds, Source, Dest, Blocks);
    else
      r.DecodeEcb(DecryptionKeys(), FRounds, Source, Dest, Blocks);
  } else if (AEncode) {
    r.EncodeChain(EncryptionKeys(), FRounds, AMode == cmCTS, FeedbackData(), Source, Dest, Blocks);
  } else {
    r.DecodeChain(DecryptionKeys(), FRounds, AMode == cmCTS, FeedbackData(), Source, Dest, Blocks);
  }
}

}  // namespace dbengine
