/*
 * Builds and tests the 172-byte password header and computes page check values. Creation draws or
 * takes a 32-byte random block, keeps its CRC16 and stores it encoded under the password. With
 * both a question and an answer it also stores the zero-padded password encoded under the answer,
 * and the question encoded under the question key. CheckPassword and CheckAnswer decode under the
 * given phrase and compare the CRC16 with the stored one; DelayGuard holds each check to a minimum
 * time set by process-wide settings. The XOR check kind runs in four vector lanes and picks AVX2
 * lanes at run time where the processor has them.
 */
#include "dbengine/storage/container/PasswordHeader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/container/PageCipher.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

// Guards QuestionKeySetting; it is held only while the key string is copied or replaced.
std::mutex gQuestionKeyLock;
platform::AnsiString& QuestionKeySetting() {
  static platform::AnsiString key = "kPm;T,>!%W&*803hx";
  return key;
}
// Check delay in milliseconds; atomic, so it is read and set without a lock.
std::atomic<uint32_t> gCheckDelay{256};

// Random block bytes are 1..254, drawn from the system's secure source.
void DrawRandomBlock(uint8_t (&block)[32]) {
  size_t filled = 0;
  uint8_t pool[64];
  while (filled < sizeof block) {
    try {
      platform::SystemSeam().RandomBytes(pool, sizeof pool);
    } catch (const platform::Exception&) {
      throw platform::Exception("CreatePasswordHeader - no secure random source.");
    }
    // Pool bytes 254 and 255 are dropped rather than folded, so each of the values 1..254 is
    // equally likely; when fewer than 32 bytes are accepted, the loop draws another pool.
    for (size_t i = 0; i < sizeof pool && filled < sizeof block; ++i)
      if (pool[i] < 254) block[filled++] = static_cast<uint8_t>(pool[i] + 1);
  }
}

// CRC16 seeded with 0 over size bytes, widened to the int32_t that the header fields hold.
int32_t Crc16Of(const void* data, int32_t size) {
  return static_cast<int32_t>(CRC16(0, data, size));
}

std::mutex gWaiterLock;
TPasswordCheckWaiter& WaiterSetting() {
  static TPasswordCheckWaiter waiter;
  return waiter;
}

// Every test of a password or an answer takes at least the check delay.
class DelayGuard {
 public:
  // Start time and delay are taken at construction, so a delay change during a check does not
  // affect that check.
  DelayGuard() : FStart(std::chrono::steady_clock::now()), FDelay(gCheckDelay.load()) {}
  ~DelayGuard() {
    // The waiter is copied under the lock and called after the lock is released, so a slow waiter
    // does not hold gWaiterLock; the wait also runs when the check leaves by exception.
    TPasswordCheckWaiter waiter;
    {
      std::lock_guard<std::mutex> lock(gWaiterLock);
      waiter = WaiterSetting();
    }
    if (waiter)
      waiter(FStart, FDelay);
    else
      std::this_thread::sleep_until(FStart + FDelay);
  }
  DelayGuard(const DelayGuard&) = delete;
  DelayGuard& operator=(const DelayGuard&) = delete;

 private:
  std::chrono::steady_clock::time_point FStart;
  std::chrono::milliseconds FDelay;
};

void FillHeader(TPasswordHeader& header, const platform::AnsiString& password,
                const platform::AnsiString& question, const platform::AnsiString& answer,
                const uint8_t (&random)[32]) {
  if (password.size() > static_cast<size_t>(MaxPasswordLength))
    throw platform::Exception("Password length should be shorter then " +
                              std::to_string(MaxPasswordLength));
  if (question.size() > static_cast<size_t>(MaxQuestionLength))
    throw platform::Exception("Question length should be shorter then " +
                              std::to_string(MaxQuestionLength));
  // Built in a local and assigned to header only at the end, so a throw on the way leaves header
  // unchanged; the memset leaves Question, PasswordBlock and PasswordCRC zero when no question is
  // stored.
  TPasswordHeader built;
  std::memset(&built, 0, sizeof built);
  std::memcpy(built.RandomBlock, random, sizeof built.RandomBlock);
  // The CRC is of the plain block, taken before encoding; CheckPassword recomputes it after
  // decoding.
  built.RandomCRC = Crc16Of(built.RandomBlock, sizeof built.RandomBlock);
  EncodeUnderPhrase(built.RandomBlock, sizeof built.RandomBlock, password);
  // The password is kept only when both question and answer are given; otherwise recovery by
  // answer has nothing to decode.
  if (!question.empty() && !answer.empty()) {
    std::memcpy(built.Question, question.data(), question.size());
    // Zeros follow the password up to 32 bytes; a 32-byte password has no terminating zero, which
    // CheckAnswer allows for.
    std::memcpy(built.PasswordBlock, password.data(), password.size());
    EncodeUnderPhrase(built.Question, sizeof built.Question, QuestionKey());
    built.PasswordCRC = Crc16Of(built.PasswordBlock, sizeof built.PasswordBlock);
    EncodeUnderPhrase(built.PasswordBlock, sizeof built.PasswordBlock, answer);
  }
  header = built;
}

}  // namespace

// Returns a copy taken under the lock.
platform::AnsiString QuestionKey() {
  std::lock_guard<std::mutex> lock(gQuestionKeyLock);
  return QuestionKeySetting();
}

void SetQuestionKey(const platform::AnsiString& key) {
  std::lock_guard<std::mutex> lock(gQuestionKeyLock);
  QuestionKeySetting() = key;
}

uint32_t PasswordCheckDelay() {
  return gCheckDelay.load();
}
void SetPasswordCheckDelay(uint32_t milliseconds) {
  gCheckDelay.store(milliseconds);
}
void SetPasswordCheckWaiter(TPasswordCheckWaiter waiter) {
  std::lock_guard<std::mutex> lock(gWaiterLock);
  WaiterSetting() = std::move(waiter);
}

void CreatePasswordHeader(TPasswordHeader& header, const platform::AnsiString& password,
                          const platform::AnsiString& question, const platform::AnsiString& answer,
                          platform::AnsiString* pageKey) {
  uint8_t random[32];
  DrawRandomBlock(random);
  FillHeader(header, password, question, answer, random);
  if (pageKey) {
    // The page key is the plain 32-byte block plus a zero byte, 33 characters, the same form
    // CheckPassword returns.
    pageKey->assign(reinterpret_cast<const char*>(random), sizeof random);
    pageKey->push_back('\0');
  }
  // Plain key bytes are wiped from the stack once they are copied out.
  std::memset(random, 0, sizeof random);
}

void CreatePasswordHeaderForKey(TPasswordHeader& header, const platform::AnsiString& password,
                                const platform::AnsiString& question,
                                const platform::AnsiString& answer,
                                const platform::AnsiString& pageKey) {
  // Only the first 32 bytes are used, so the 33-character key from CheckPassword, with its
  // trailing zero, is accepted.
  if (pageKey.size() < 32)
    throw platform::Exception("CreatePasswordHeaderForKey - the page key is too short.");
  uint8_t random[32];
  std::memcpy(random, pageKey.data(), sizeof random);
  FillHeader(header, password, question, answer, random);
  std::memset(random, 0, sizeof random);
}

bool CheckPassword(const TPasswordHeader& header, const platform::AnsiString& password,
                   platform::AnsiString& pageKey) {
  // An empty password returns before the delay starts, so it costs no wait.
  if (password.empty()) return false;
  DelayGuard delay;
  platform::AnsiString key(reinterpret_cast<const char*>(header.RandomBlock),
                           sizeof header.RandomBlock);
  DecodeUnderPhrase(key.data(), static_cast<int32_t>(key.size()), password);
  // A wrong password still passes when its decoded block happens to share the 16-bit CRC, about
  // one in 65536.
  const bool ok = Crc16Of(key.data(), static_cast<int32_t>(key.size())) == header.RandomCRC;
  key.push_back('\0');
  // pageKey receives the decoded block even when ok is false.
  pageKey = std::move(key);
  return ok;
}

bool CheckAnswer(const TPasswordHeader& header, const platform::AnsiString& answer,
                 platform::AnsiString& password) {
  if (answer.empty()) return false;
  DelayGuard delay;
  uint8_t block[32];
  std::memcpy(block, header.PasswordBlock, sizeof block);
  // A header made without question and answer holds no password to recover;
  // decoding its zero block would let about one answer in 65536 "succeed".
  static const uint8_t kZero[32] = {};
  const bool stored = header.PasswordCRC != 0 || std::memcmp(block, kZero, sizeof block) != 0;
  DecodeUnderPhrase(block, sizeof block, answer);
  // password is assigned below whatever ok is.
  const bool ok = stored && Crc16Of(block, sizeof block) == header.PasswordCRC;
  // The recovered password ends at the first zero byte; with none, all 32 bytes are taken.
  const void* end = std::memchr(block, 0, sizeof block);
  password.assign(reinterpret_cast<const char*>(block),
                  end ? static_cast<const uint8_t*>(end) - block : sizeof block);
  std::memset(block, 0, sizeof block);
  return ok;
}

void DecryptQuestion(const TPasswordHeader& header, platform::AnsiString& question) {
  // Decoded without delay or check; all 100 bytes, padding zeros included, are returned.
  platform::AnsiString text(reinterpret_cast<const char*>(header.Question), sizeof header.Question);
  DecodeUnderPhrase(text.data(), static_cast<int32_t>(text.size()), QuestionKey());
  question = std::move(text);
}

namespace {

// XORs one lane loaded straight from memory of any alignment into `acc`;
// kCopy: also stores it at to + at.
template <bool kCopy, typename Lane>
[[gnu::always_inline]] inline void XorIn(Lane& acc, const uint8_t* p, uint8_t* to, int64_t at) {
  Lane lane;
  __builtin_memcpy(&lane, p + at, sizeof lane);
  if constexpr (kCopy) __builtin_memcpy(to + at, &lane, sizeof lane);
  acc ^= lane;
}

// XOR of `words` little-endian 32-bit words in four independent lanes, which
// keeps the loop at memory speed; kCopy: every word read is also stored at
// the same place of `to`.
template <typename Lane, bool kCopy = false>
[[gnu::always_inline]] inline uint32_t XorLanes(const uint8_t* p, int64_t words,
                                                uint8_t* to = nullptr) {
  // Words per lane: 4 for 16-byte lanes, 8 for 32-byte lanes; each pass of the loop takes four
  // lanes, for example 16 words (64 bytes) with Lane16.
  constexpr int64_t kLaneWords = sizeof(Lane) / 4;
  Lane a{}, b{}, c{}, d{};
  int64_t i = 0;
  for (; i + 4 * kLaneWords <= words; i += 4 * kLaneWords) {
    XorIn<kCopy>(a, p, to, 4 * i);
    XorIn<kCopy>(b, p, to, 4 * i + int64_t{sizeof(Lane)});
    XorIn<kCopy>(c, p, to, 4 * i + 2 * int64_t{sizeof(Lane)});
    XorIn<kCopy>(d, p, to, 4 * i + 3 * int64_t{sizeof(Lane)});
  }
  const Lane all = a ^ b ^ c ^ d;
  uint32_t value = 0;
  // Folding the lane's elements gives the XOR of every word the loop read, since XOR does not
  // depend on order.
  for (int64_t k = 0; k < kLaneWords; ++k) value ^= all[k];
  // Words left after the last whole group of four lanes, for example 3 of 19 with Lane16.
  for (; i < words; ++i) {
    uint32_t word;
    std::memcpy(&word, p + 4 * i, 4);
    if constexpr (kCopy) std::memcpy(to + 4 * i, &word, 4);
    value ^= word;
  }
  return value;
}

using Lane16 = uint32_t __attribute__((vector_size(16)));
using Lane32 = uint32_t __attribute__((vector_size(32)));

[[gnu::target("avx2")]] uint32_t XorWordsAvx2(const uint8_t* p, int64_t words) {
  return XorLanes<Lane32>(p, words);
}

[[gnu::target("avx2")]] uint32_t XorWordsCopyingAvx2(const uint8_t* p, int64_t words,
                                                     uint8_t* to) {
  return XorLanes<Lane32, true>(p, words, to);
}

bool HasAvx2() {
  // Tested on the first call only; later calls read the cached result.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

// 32-byte lanes where the processor has AVX2, 16-byte lanes (any x86-64) else.
uint32_t XorWords(const uint8_t* p, int64_t words) {
  return HasAvx2() ? XorWordsAvx2(p, words) : XorLanes<Lane16>(p, words);
}

// XorWords that also stores every word it reads at `to`.
uint32_t XorWordsCopying(const uint8_t* p, int64_t words, uint8_t* to) {
  return HasAvx2() ? XorWordsCopyingAvx2(p, words, to) : XorLanes<Lane16, true>(p, words, to);
}

}  // namespace

int32_t CountCRC(const void* buffer, int32_t length, int32_t kind) {
  // A null buffer or a non-positive length gives 0 for every kind.
  if (length <= 0 || !buffer) return 0;
  switch (kind) {
    case 0:
      // The trailing 1 to 3 bytes are not counted: length 10 gives the XOR of 2 words.
      return static_cast<int32_t>(XorWords(static_cast<const uint8_t*>(buffer), length / 4));
    case 1:
      return Crc16Of(buffer, length);
    default:
      return 0;
  }
}

int32_t CountCRCCopying(const void* buffer, int32_t length, int32_t kind, int32_t from,
                        int32_t bytes, void* to) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  auto* out = static_cast<uint8_t*>(to);
  // The words that lie wholly inside the copied bytes are read once, for
  // both; the words around them and the few bytes at either end apart.
  const int32_t counted = length / 4 * 4;
  const int32_t end = from + bytes;
  // first rounds from up to a word boundary and last rounds end down, both capped at the counted
  // bytes; for length 100, from 5 and bytes 20 this gives first 8 and last 24.
  const int32_t first = std::min((from + 3) / 4 * 4, counted);
  const int32_t last = std::min(end / 4 * 4, counted);
  // Other kinds, a range with no whole word inside, or one starting past the counted bytes are
  // copied plainly and counted separately.
  if (kind != 0 || !buffer || bytes <= 0 || first < from || last <= first) {
    if (bytes > 0 && buffer) std::memcpy(out, p + from, static_cast<size_t>(bytes));
    return CountCRC(buffer, length, kind);
  }
  // Continuing the example: bytes 5..7 are copied, words 0..1 XORed, bytes 8..23 XORed and copied
  // to out+3, words 6..24 XORed, and byte 24 copied to out+19.
  std::memcpy(out, p + from, static_cast<size_t>(first - from));
  uint32_t value = XorWords(p, first / 4);
  value ^= XorWordsCopying(p + first, (last - first) / 4, out + (first - from));
  value ^= XorWords(p + last, (counted - last) / 4);
  std::memcpy(out + (last - from), p + last, static_cast<size_t>(end - last));
  return static_cast<int32_t>(value);
}

bool CheckCRC(const void* buffer, int32_t length, int32_t kind, int32_t value) {
  // Unknown kinds always pass.
  if (kind != 0 && kind != 1) return true;
  return CountCRC(buffer, length, kind) == value;
}

}  // namespace dbengine
