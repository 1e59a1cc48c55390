/*
 * Checks the password header and the check-value helpers. CreatePasswordHeader fills a
 * TPasswordHeader from a password and an optional question and answer. CheckPassword gives back
 * the page key, CheckAnswer gives back the password, and DecryptQuestion reads the question under
 * the key set by SetQuestionKey. The fixture sets the check delay to zero before each test and
 * back to 256 after it. The delay test installs a waiter that records each requested delay
 * instead. The CRC tests compare CountCRC, CheckCRC and CountCRCCopying with checks computed here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "dbengine/storage/container/PasswordHeader.h"

namespace dbengine {
namespace {

// CRC-16/ARC written out bit by bit, independent of the library's table.
uint16_t Crc16Arc(const void* data, size_t size) {
  // Reflected form: each byte is XORed into the low end, then each 1 bit shifted out folds in
  // 0xA001. It starts from 0 and applies no final XOR, so the digits '1' to '9' give 0xBB3D, the
  // value expected for kind 1.
  uint16_t crc = 0;
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// True for size 0 too, since all_of over an empty range holds.
bool AllZero(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

class PasswordHeaderTest : public ::testing::Test {
 protected:
  // Zero delay keeps the many checks fast; TearDown puts 256 back for tests outside this fixture.
  void SetUp() override { SetPasswordCheckDelay(0); }
  void TearDown() override { SetPasswordCheckDelay(256); }
};

TEST_F(PasswordHeaderTest, LengthLimits) {
  TPasswordHeader h;
  // Both limits are inclusive: 32 and 100 characters pass, and one more raises with the message
  // checked below.
  EXPECT_NO_THROW(CreatePasswordHeader(h, std::string(32, 'p'), std::string(100, 'q'), "a"));
  try {
    CreatePasswordHeader(h, std::string(33, 'p'), "", "");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Password length should be shorter then 32");
  }
  try {
    CreatePasswordHeader(h, "p", std::string(101, 'q'), "a");
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "Question length should be shorter then 100");
  }
}

TEST_F(PasswordHeaderTest, WithoutQuestionTheRecoveryFieldsStayZero) {
  // The recovery fields are filled only when both question and answer are non-empty; each pair
  // here lacks at least one.
  const std::pair<const char*, const char*> cases[] = {{"", ""}, {"q?", ""}, {"", "a"}};
  for (auto [question, answer] : cases) {
    TPasswordHeader h;
    CreatePasswordHeader(h, "secret", question, answer);
    EXPECT_TRUE(AllZero(h.PasswordBlock, 32));
    EXPECT_EQ(h.PasswordCRC, 0);
    EXPECT_TRUE(AllZero(h.Question, 100));
    std::string password = "unchanged";
    // Nothing to recover: no answer may pass the 16-bit check by chance.
    for (const char* a : {"a", "b", "answer", "x1", "y2", "z3"})
      EXPECT_FALSE(CheckAnswer(h, a, password)) << a;
  }
}

TEST_F(PasswordHeaderTest, RightPasswordGivesTheRandomBlockAsPageKey) {
  TPasswordHeader h;
  std::string created;
  // The optional last argument receives the page key drawn for the header, so it can be compared
  // with what CheckPassword returns.
  CreatePasswordHeader(h, "secret", "", "", &created);
  std::string key;
  ASSERT_TRUE(CheckPassword(h, "secret", key));
  EXPECT_EQ(key, created);
  // The key is the 32 random bytes followed by a terminating zero. Each random byte lies in 1 to
  // 254.
  ASSERT_EQ(key.size(), 33u);
  EXPECT_EQ(key[32], '\0');
  for (int i = 0; i < 32; ++i) {
    const auto b = static_cast<uint8_t>(key[i]);
    EXPECT_TRUE(b >= 1 && b <= 254) << i;
  }
  // RandomCRC covers only the 32 random bytes, not the terminator.
  EXPECT_EQ(h.RandomCRC, Crc16Arc(key.data(), 32));
  // Passwords are compared case-sensitively.
  EXPECT_FALSE(CheckPassword(h, "Secret", key));
  std::string untouched = "k";
  // A failed check leaves the output string as it was.
  EXPECT_FALSE(CheckPassword(h, "", untouched));
  EXPECT_EQ(untouched, "k");
}

TEST_F(PasswordHeaderTest, EveryHeaderDrawsANewPageKey) {
  TPasswordHeader a, b;
  CreatePasswordHeader(a, "same", "", "");
  CreatePasswordHeader(b, "same", "", "");
  // Two headers for the same password draw different 32-byte blocks, so their page keys differ.
  EXPECT_NE(std::memcmp(a.RandomBlock, b.RandomBlock, 32), 0);
  std::string ka, kb;
  ASSERT_TRUE(CheckPassword(a, "same", ka));
  ASSERT_TRUE(CheckPassword(b, "same", kb));
  EXPECT_NE(ka, kb);
}

TEST_F(PasswordHeaderTest, HeaderForAnExistingKeyKeepsThePages) {
  TPasswordHeader h;
  std::string key;
  CreatePasswordHeader(h, "secret", "", "", &key);
  TPasswordHeader rebuilt;
  // The header is rebuilt around the existing key, now with a question. CheckPassword must then
  // return that same key, so pages stored under it stay readable.
  CreatePasswordHeaderForKey(rebuilt, "secret", "Pet's name?", "Rex", key);
  std::string again;
  ASSERT_TRUE(CheckPassword(rebuilt, "secret", again));
  EXPECT_EQ(again, key);
  std::string question;
  DecryptQuestion(rebuilt, question);
  // The question decrypts padded to its field, so only the first 11 bytes are compared.
  EXPECT_EQ(question.substr(0, 11), "Pet's name?");
  // A five-byte key is refused with an exception.
  EXPECT_THROW(CreatePasswordHeaderForKey(rebuilt, "secret", "", "", "short"), platform::Exception);
}

TEST_F(PasswordHeaderTest, ControlAnswerRecoversThePassword) {
  TPasswordHeader h;
  CreatePasswordHeader(h, "open sesame", "Where?", "cave");
  std::string question;
  DecryptQuestion(h, question);
  ASSERT_EQ(question.size(), 100u);
  // "Where?" takes 6 bytes, and the remaining 94 of the 100-byte field are zero.
  EXPECT_EQ(question, std::string("Where?") + std::string(94, '\0'));
  uint8_t plain[32] = {};
  std::memcpy(plain, "open sesame", 11);
  // PasswordCRC is taken over the password zero-padded to 32 bytes: here 11 bytes and 21 zeros.
  EXPECT_EQ(h.PasswordCRC, Crc16Arc(plain, 32));
  std::string password;
  ASSERT_TRUE(CheckAnswer(h, "cave", password));
  EXPECT_EQ(password, "open sesame");
  // Answers are case-sensitive, and an empty answer fails without touching the output.
  EXPECT_FALSE(CheckAnswer(h, "Cave", password));
  std::string untouched = "u";
  EXPECT_FALSE(CheckAnswer(h, "", untouched));
  EXPECT_EQ(untouched, "u");
}

TEST_F(PasswordHeaderTest, QuestionKeyIsASettingWithTheFormatsDefault) {
  EXPECT_EQ(QuestionKey(), "kPm;T,>!%W&*803hx");
  TPasswordHeader h;
  CreatePasswordHeader(h, "p", "Q", "A");
  // Changing the key changes how an existing header decrypts. Setting the literal back restores
  // 'Q', and it also leaves the key as the later tests expect it.
  SetQuestionKey("another key");
  std::string question;
  DecryptQuestion(h, question);
  EXPECT_NE(question[0], 'Q');
  SetQuestionKey("kPm;T,>!%W&*803hx");
  DecryptQuestion(h, question);
  EXPECT_EQ(question[0], 'Q');
}

TEST(PasswordHeaderDelayTest, EveryCheckWaitsOutTheDelay) {
  std::vector<std::chrono::milliseconds> asked;
  SetPasswordCheckWaiter(
      [&](std::chrono::steady_clock::time_point start, std::chrono::milliseconds delay) {
        EXPECT_LE(start, std::chrono::steady_clock::now());
        asked.push_back(delay);
      });
  SetPasswordCheckDelay(256);
  TPasswordHeader h;
  CreatePasswordHeader(h, "secret", "q", "a");
  struct Check {
    const char* what;
    bool (*run)(const TPasswordHeader&);
    bool result;
  };
  const Check checks[] = {
      {"right password",
       [](const TPasswordHeader& x) {
         std::string k;
         return CheckPassword(x, "secret", k);
       },
       true},
      {"wrong password",
       [](const TPasswordHeader& x) {
         std::string k;
         return CheckPassword(x, "wrong", k);
       },
       false},
      {"right answer",
       [](const TPasswordHeader& x) {
         std::string p;
         return CheckAnswer(x, "a", p);
       },
       true},
      {"wrong answer",
       [](const TPasswordHeader& x) {
         std::string p;
         return CheckAnswer(x, "b", p);
       },
       false},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.what);
    asked.clear();
    EXPECT_EQ(c.run(h), c.result);
    // Each check, whether it passes or fails, asks for the delay exactly once.
    EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(256)});
  }
  // The delay follows its setting.
  SetPasswordCheckDelay(40);
  asked.clear();
  std::string key;
  CheckPassword(h, "wrong", key);
  EXPECT_EQ(asked, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(40)});
  // An empty waiter and delay 256 leave the settings as the other tests expect.
  SetPasswordCheckWaiter({});
  SetPasswordCheckDelay(256);
}

struct CrcCase {
  std::vector<uint8_t> data;
  int32_t kind;
  int32_t expected;
};

TEST(CountCRCTest, KindsOfCheckValue) {
  const std::vector<uint8_t> words = {1, 0, 0, 0, 2, 0, 0, 0, 5};
  const std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // Kind 0 XORs little-endian 32-bit words and ignores trailing bytes: 1 XOR 2 gives 3, and byte 5
  // is dropped. Kind 7 and inputs shorter than 4 bytes give 0. 0xFFFFFFFF comes back as -1.
  const CrcCase cases[] = {
      {words, 0, 3},                      // the fifth byte does not count
      {words, 7, 0},                      // no check
      {{1, 2, 3}, 0, 0},                  // fewer than 4 bytes
      {digits, 1, 0xBB3D},                // CRC-16/ARC check value
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0, -1},  // all bits, as a signed value
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountCRC(c.data.data(), static_cast<int32_t>(c.data.size()), c.kind), c.expected)
        << "kind " << c.kind;
    EXPECT_TRUE(CheckCRC(c.data.data(), static_cast<int32_t>(c.data.size()), c.kind, c.expected));
  }
  EXPECT_FALSE(CheckCRC(words.data(), 9, 0, 4));
  EXPECT_FALSE(CheckCRC(digits.data(), 9, 1, 0xBB3C));
  // Kind 2 accepts even an unrelated value such as 12345.
  EXPECT_TRUE(CheckCRC(words.data(), 9, 2, 12345));
}

TEST(CountCRCTest, WordXorOfEveryLength) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 151 + 7);
  for (int32_t length = 0; length <= 300; ++length) {
    uint32_t expected = 0;
    // Independent reference: the XOR of every full little-endian word, which is 0 for lengths 0 to
    // 3.
    for (int32_t at = 0; at + 4 <= length; at += 4)
      expected ^= uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                  uint32_t(data[at + 3]) << 24;
    ASSERT_EQ(static_cast<uint32_t>(CountCRC(data.data(), length, 0)), expected) << length;
  }
}

// The check value over a page while some of its bytes are copied out: the
// same value as CountCRC and the same bytes as a copy, wherever the copied
// bytes begin and end (inside words, in the bytes after the last word, none)
// and for every kind.
TEST(CountCRCTest, CopyingWhileCountingChangesNeitherValueNorBytes) {
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 97 + 3);
  for (const int32_t kind : {0, 1, 5}) {
    for (const int32_t length : {0, 3, 4, 7, 64, 129, 131, 300}) {
      // Steps of 1 near both ends and larger steps in between, so starts inside words, at word
      // boundaries and in the trailing bytes are all covered.
      for (int32_t from = 0; from <= length; from += (from < 10 || from + 10 > length) ? 1 : 23) {
        for (int32_t bytes = 0; from + bytes <= length;
             bytes += (bytes < 10 || from + bytes + 10 > length) ? 1 : 37) {
          // Two guard bytes of 0xEE after the copy reveal any write beyond the requested bytes.
          std::vector<uint8_t> out(static_cast<size_t>(bytes) + 2, 0xEE);
          const int32_t value = CountCRCCopying(data.data(), length, kind, from, bytes, out.data());
          ASSERT_EQ(value, CountCRC(data.data(), length, kind))
              << "kind " << kind << " length " << length << " from " << from << " bytes " << bytes;
          ASSERT_TRUE(std::equal(out.begin(), out.begin() + bytes, data.begin() + from))
              << "kind " << kind << " length " << length << " from " << from << " bytes " << bytes;
          ASSERT_EQ(out[size_t(bytes)], 0xEE) << "wrote past the copy";
          ASSERT_EQ(out[size_t(bytes) + 1], 0xEE) << "wrote past the copy";
        }
      }
    }
  }
}

}  // namespace
}  // namespace dbengine
