/*
 * Runs page buffers through Rijndael under a key phrase, in place. The free functions build a
 * cipher for each call. TPageCipherCache keeps ciphers of recently used phrases, most recent
 * first, and evicts the least recent when a new phrase would pass its capacity.
 */
#include "dbengine/storage/container/PageCipher.h"

#include "dbengine/storage/cipher/CipherRijndael.h"

namespace dbengine {

void EncodeUnderPhrase(void* buffer, int32_t length, const platform::AnsiString& phrase) {
  TCipher_Rijndael cipher(phrase);
  cipher.EncodeBuffer(buffer, buffer, length);
}

void DecodeUnderPhrase(void* buffer, int32_t length, const platform::AnsiString& phrase) {
  TCipher_Rijndael cipher(phrase);
  cipher.DecodeBuffer(buffer, buffer, length);
}

// A capacity of 0 is taken as 1, so Get always has room for the phrase it returns.
TPageCipherCache::TPageCipherCache(size_t capacity) : FCapacity(capacity ? capacity : 1) {}

TPageCipherCache::~TPageCipherCache() = default;

void TPageCipherCache::Clear() {
  FEntries.clear();
}

TCipher_Rijndael& TPageCipherCache::Get(const platform::AnsiString& phrase) {
  for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
    if (it->first == phrase) {
      if (it != FEntries.begin()) FEntries.splice(FEntries.begin(), FEntries, it);
      return *FEntries.front().second;
    }
  }
  // On a miss the last entry is dropped, and any reference Get returned for it earlier no longer
  // holds.
  auto cipher = std::make_unique<TCipher_Rijndael>(phrase);
  if (FEntries.size() >= FCapacity) FEntries.pop_back();
  FEntries.emplace_front(phrase, std::move(cipher));
  return *FEntries.front().second;
}

void TPageCipherCache::Encode(void* buffer, int32_t length, const platform::AnsiString& phrase) {
  TCipher_Rijndael& cipher = Get(phrase);
  cipher.Done();
  cipher.EncodeBuffer(buffer, buffer, length);
}

void TPageCipherCache::Decode(void* buffer, int32_t length, const platform::AnsiString& phrase) {
  TCipher_Rijndael& cipher = Get(phrase);
  cipher.Done();
  cipher.DecodeBuffer(buffer, buffer, length);
}

}  // namespace dbengine
