#pragma once
// Rijndael (cmCTS) coding of whole buffers under a key phrase, with the key
// schedule kept per phrase. Coding a buffer restarts the chain first, so the
// result is byte for byte that of a fresh cipher object per buffer, which is
// what stored pages and headers are made of; only the cost of deriving the key
// (a hash and the schedule) is saved on every page after the first.
//
// Ownership: owns its cipher objects; their key material is wiped when they
// go. Thread-safety: none; one cache per container.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>

#include "platform/Exception.h"

namespace dbengine {

class TCipher_Rijndael;

// One-off coding under a phrase (a fresh cipher). Raises the cipher's
// exception for an empty phrase, which gives no key.
void EncodeUnderPhrase(void* buffer, int32_t length, const platform::AnsiString& phrase);
void DecodeUnderPhrase(void* buffer, int32_t length, const platform::AnsiString& phrase);

class TPageCipherCache {
 public:
  explicit TPageCipherCache(size_t capacity = 4);
  ~TPageCipherCache();
  TPageCipherCache(const TPageCipherCache&) = delete;
  TPageCipherCache& operator=(const TPageCipherCache&) = delete;

  // Raise the cipher's exception on failure (an empty phrase gives no key).
  void Encode(void* buffer, int32_t length, const platform::AnsiString& phrase);
  void Decode(void* buffer, int32_t length, const platform::AnsiString& phrase);
  void Clear();

 private:
  TCipher_Rijndael& Get(const platform::AnsiString& phrase);

  size_t FCapacity;
  std::list<std::pair<platform::AnsiString, std::unique_ptr<TCipher_Rijndael>>> FEntries;
};

}  // namespace dbengine
