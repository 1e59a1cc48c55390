/*
 * Keys a hash. Init XORs the raw digest of the password, made with the same hash class, into the
 * starting state, and Done lets the TMAC's chained coder scramble the finished digest.
 */
#include "dbengine/storage/cipher/Mac.h"

#include <algorithm>

namespace dbengine {

TMAC::TMAC(const AnsiString& Password, std::shared_ptr<TProtection> AProtection)
    : TProtection(std::move(AProtection)), FPassword(Password) {}

TMAC::~TMAC() {
  THash::Wipe(FPassword.data(), FPassword.size());
}

void TMAC::Init(THash& Hash) {
  if (FPassword.empty()) return;
  // The inner hash chains to this TMAC's protection, not to the TMAC, so it is not keyed again.
  AnsiString key = THash::CalcString(Hash.HashClass(), FPassword, GetProtection(), 1);
  uint8_t* digest = Hash.MutableDigest();
  size_t n = std::min<size_t>(key.size(), size_t(Hash.DigestKeySize()));
  for (size_t i = 0; i < n; ++i) digest[i] ^= uint8_t(key[i]);
  THash::Wipe(key.data(), key.size());
}

void TMAC::Done(THash& Hash) {
  if (const auto& protection = GetProtection())
    protection->CodeBuffer(Hash.MutableDigest(), Hash.DigestKeySize(), paScramble);
}

}  // namespace dbengine
