#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/table/TableCrypt.h"

namespace dbengine {
namespace {

TEST(TableCryptTest, CheckTextSlot) {
  uint8_t slot[13];
  CountBufferCrc("", 0, slot);
  EXPECT_EQ(slot[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot + 1), 8), "AAAAAA==");
  for (int i = 9; i < 13; ++i) EXPECT_EQ(slot[i], 0);
  // zlib.crc32(b"123456789") = 0xCBF43926, written as its four bytes in Base 64.
  CountBufferCrc("123456789", 9, slot);
  EXPECT_TRUE(CheckBufferCrc("123456789", 9, slot));
  EXPECT_FALSE(CheckBufferCrc("123456780", 9, slot));
}

TEST(TableCryptTest, CheckComparesTheWholeText) {
  const char data[] = "record field data";
  uint8_t good[13];
  CountBufferCrc(data, 17, good);
  struct Case {
    const char* What;
    int Length;  // stored length byte; the text bytes stay the good ones
    bool Passes;
  };
  const Case cases[] = {
      {"empty slot", 0, false},       {"one character", 1, false},
      {"seven characters", 7, false}, {"the whole text", 8, true},
      {"nine characters", 9, false},  {"length beyond the slot", 200, false},
  };
  for (const auto& c : cases) {
    uint8_t slot[13];
    std::memcpy(slot, good, 13);
    slot[0] = static_cast<uint8_t>(c.Length);
    EXPECT_EQ(CheckBufferCrc(data, 17, slot), c.Passes) << c.What;
  }
}

TEST(TableCryptTest, RecordsEncipherAsAFreshCipherWould) {
  const TRecordCryptLayout layout{20, 28};
  std::vector<uint8_t> a(48, 0), b(48, 0);
  for (int i = 0; i < 20; ++i)
    a[static_cast<size_t>(i)] = b[static_cast<size_t>(i)] = uint8_t(i * 7);
  a[20] = 1;  // different record ids do not change the field data's cipher text
  b[20] = 2;
  TTableCipher cipher;
  cipher.SetPassword("secret");
  ChangeBufferEncryption(cipher, layout, a.data(), 1);
  ChangeBufferEncryption(cipher, layout, b.data(), 1);
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 20, b.begin()));
  // Same bytes as a new cipher made from the password for this one buffer.
  std::vector<uint8_t> plain(20);
  for (int i = 0; i < 20; ++i) plain[static_cast<size_t>(i)] = uint8_t(i * 7);
  TCipher_Rijndael fresh("secret");
  fresh.EncodeBuffer(plain.data(), plain.data(), 20);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), a.begin()));
  // Back again, the check text passes; under another password it does not.
  std::vector<uint8_t> c = b;
  ChangeBufferEncryption(cipher, layout, a.data(), 0);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(a[19], uint8_t(19 * 7));
  TTableCipher wrong;
  wrong.SetPassword("Secret");
  try {
    ChangeBufferEncryption(wrong, layout, c.data(), 0);
    FAIL();
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Error in TVizuDataManager.ChangeBufferEncryption - crc error, decoding");
  }
  EXPECT_THROW(ChangeBufferEncryption(cipher, layout, nullptr, 1), platform::Exception);
}

}  // namespace
}  // namespace dbengine
