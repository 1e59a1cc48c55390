#include "dbengine/storage/cipher/Mac.h"

#include <cstring>

namespace dbengine {

TMAC::TMAC(const AnsiString& Password, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)), FPassword(Password) {}

TMAC::~TMAC() {
  std::memset(FPassword.data(), 0xAA, FPassword.size());
  std::memset(FPassword.data(), 0x55, FPassword.size());
  explicit_bzero(FPassword.data(), FPassword.size());
}

void TMAC::Init(THash& Hash) {
  if (FPassword.empty()) return;
  AnsiString key = THash::CalcString(Hash.HashClass(), FPassword, GetProtection(), 1);
  uint8_t* digest = Hash.MutableDigest();
  size_t n = std::min<size_t>(key.size(), size_t(Hash.DigestKeySize()));
  for (size_t i = 0; i < n; ++i) digest[i] ^= uint8_t(key[i]);
  std::memset(key.data(), 0xAA, key.size());
  std::memset(key.data(), 0x55, key.size());
  explicit_bzero(key.data(), key.size());
}

void TMAC::Done(THash& Hash) {
  if (const auto& protection = GetProtection())
    protection->CodeBuffer(Hash.MutableDigest(), Hash.DigestKeySize(), paScramble);
}

}  // namespace dbengine
