#pragma once
// The Rijndael round functions over already expanded round keys, in two
// interchangeable implementations: portable 32-bit table code and the
// processor's AES instructions. Round keys are (rounds + 1) x 16 bytes in
// FIPS-197 byte order; decryption keys are those of the equivalent inverse
// cipher. Stateless and thread-safe.

#include <cstddef>
#include <cstdint>

namespace dbengine::rijndael {

struct RoundFunctions {
  const char* Name;
  void (*EncodeBlock)(const uint8_t* Keys, int Rounds, const uint8_t* In, uint8_t* Out);
  void (*DecodeBlock)(const uint8_t* Keys, int Rounds, const uint8_t* In, uint8_t* Out);
  // Whole blocks chained through Feedback (16 bytes, updated):
  // Cts: C = E(P ^ F), F ^= C; else (CBC) F = C. In and Out may be equal.
  void (*EncodeChain)(const uint8_t* Keys, int Rounds, bool Cts, uint8_t* Feedback,
                      const uint8_t* In, uint8_t* Out, size_t Blocks);
  void (*DecodeChain)(const uint8_t* Keys, int Rounds, bool Cts, uint8_t* Feedback,
                      const uint8_t* In, uint8_t* Out, size_t Blocks);
  void (*EncodeEcb)(const uint8_t* Keys, int Rounds, const uint8_t* In, uint8_t* Out,
                    size_t Blocks);
  void (*DecodeEcb)(const uint8_t* Keys, int Rounds, const uint8_t* In, uint8_t* Out,
                    size_t Blocks);
};

const RoundFunctions& PortableRounds();
// Null when the processor lacks AES instructions.
const RoundFunctions* AesNiRounds();
// The rounds in use: the AES instructions when present, else portable.
const RoundFunctions& ActiveRounds();
// Lets tests run the whole cipher on one implementation; not for use while
// other threads code.
void SetActiveRounds(const RoundFunctions& Rounds);

// Key expansion of this cipher (see TCipher_Rijndael): fills Rounds + 1
// encryption and decryption round keys from a key of 16, 24 or 32 bytes.
void ExpandKey(const uint8_t* Key, int Rounds, uint8_t* EncKeys, uint8_t* DecKeys);

// The constant tables, for the library's start-up check.
const uint8_t* SBox();
const uint8_t* InvSBox();

}  // namespace dbengine::rijndael
