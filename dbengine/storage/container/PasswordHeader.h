#pragma once
// Password header of a container and of each protected inner file, and the
// check values of pages and of the header page.
//
// The header never stores the password. It holds a random block (the page key
// material) encrypted under the password, optionally the password encrypted
// under a control answer, and the control question. The layout is fixed by the
// file format (172 bytes, little-endian) and so are its weaknesses: a 16-bit
// check of the password, unsalted key derivation and the built-in question key.
//
// Thread-safety: the functions keep no state except the two settings below,
// which are meant to be set once at start-up (or by tests), and the waiter.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Exception.h"

namespace dbengine {

#pragma pack(push, 1)
struct TPasswordHeader {
  uint8_t RandomBlock[32];    // plain bytes 1..254, stored encrypted under the password
  uint8_t PasswordBlock[32];  // password + zeros, stored encrypted under the answer
  int32_t RandomCRC;          // CRC16 of the plain random block
  int32_t PasswordCRC;        // CRC16 of the plain password block, 0 without question
  uint8_t Question[100];      // encrypted under the question key
};
#pragma pack(pop)
static_assert(sizeof(TPasswordHeader) == 172);

inline constexpr int MaxPasswordLength = 32;
inline constexpr int MaxQuestionLength = 100;

// The key that encrypts the control question. Files in the wild rely on the
// value, so it is a setting whose default is the format's key. Returned as a
// copy, so that a concurrent SetQuestionKey cannot change it under the caller.
platform::AnsiString QuestionKey();
void SetQuestionKey(const platform::AnsiString& key);

// Minimum time every password or answer test takes (milliseconds); it bounds
// how fast passwords can be tried. 256 by default.
uint32_t PasswordCheckDelay();
void SetPasswordCheckDelay(uint32_t milliseconds);

// What waits out the check delay: called once at the end of every password or
// answer test with the moment the test began and the delay it must fill. The
// default sleeps until start + delay; tests install one that records the call.
// An empty function restores the default.
using TPasswordCheckWaiter = std::function<void(std::chrono::steady_clock::time_point start,
                                                std::chrono::milliseconds delay)>;
void SetPasswordCheckWaiter(TPasswordCheckWaiter waiter);

// Builds a new header with a fresh random block from the system's secure
// random source (so a new page key). Raises when the password exceeds 32 or
// the question 100 characters. Callers pass a non-empty password. pageKey,
// when given, receives the new 33-character page key (saving a CheckPassword).
void CreatePasswordHeader(TPasswordHeader& header, const platform::AnsiString& password,
                          const platform::AnsiString& question, const platform::AnsiString& answer,
                          platform::AnsiString* pageKey = nullptr);

// Builds a header for the page key the pages are already stored under (the
// 33-character key from CheckPassword), so that changing only the question and
// answer, or setting the same password again, leaves every page readable.
void CreatePasswordHeaderForKey(TPasswordHeader& header, const platform::AnsiString& password,
                                const platform::AnsiString& question,
                                const platform::AnsiString& answer,
                                const platform::AnsiString& pageKey);

// True when the password fits. pageKey receives the 33-character page key
// (32 bytes + a zero byte) whatever the result; an empty password gives false
// and leaves pageKey untouched.
bool CheckPassword(const TPasswordHeader& header, const platform::AnsiString& password,
                   platform::AnsiString& pageKey);

// True when the answer fits; password then holds the recovered password. An
// empty answer gives false and leaves password untouched.
bool CheckAnswer(const TPasswordHeader& header, const platform::AnsiString& answer,
                 platform::AnsiString& password);

// The 100 decoded question bytes (the question followed by zero characters).
void DecryptQuestion(const TPasswordHeader& header, platform::AnsiString& question);

// Check kinds: 0 XOR of the little-endian 32-bit words (trailing bytes do not
// count), 1 CRC16 from 0, any other: no check (CountCRC 0, CheckCRC true).
int32_t CountCRC(const void* buffer, int32_t length, int32_t kind);
bool CheckCRC(const void* buffer, int32_t length, int32_t kind, int32_t value);
// CountCRC over the buffer that also copies its bytes [from, from + bytes)
// (inside [0, length)) to `to`, reading each byte once where it can.
int32_t CountCRCCopying(const void* buffer, int32_t length, int32_t kind, int32_t from,
                        int32_t bytes, void* to);

}  // namespace dbengine
