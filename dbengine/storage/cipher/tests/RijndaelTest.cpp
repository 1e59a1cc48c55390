// Rijndael: FIPS-197 where the cipher is AES, the cipher's own 256-bit key
// schedule, the two round implementations against each other and Crypto++.

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/RijndaelRounds.h"
#include "dbengine/storage/cipher/tests/TestUtil.h"

namespace dbengine {
namespace {

using testing::FromHex;
using testing::Hex;
using testing::RandomBytes;

// Returns the bytes 0, 1, …, n-1, the key pattern of the FIPS-197 appendix C vectors.
std::vector<uint8_t> KeyOf(size_t n) {
  std::vector<uint8_t> k(n);
  for (size_t i = 0; i < n; ++i) k[i] = uint8_t(i);
  return k;
}

// Keys a fresh cipher, encodes one 16-byte block given in hex in place, and returns it as hex.
std::string EncodeOne(const std::vector<uint8_t>& key, const std::string& plainHex) {
  TCipher_Rijndael c;
  c.Init(key.data(), int32_t(key.size()), nullptr);
  auto block = FromHex(plainHex);
  c.Encode(block.data());
  return Hex(block);
}

struct BlockCase {
  size_t KeySize;
  int Rounds;
  const char* Cipher;
};

// Names each instance by its key size.
void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.KeySize << "-byte key";
}

// FIPS-197 appendix C.1 and C.2 (AES-128, AES-192); the 32-byte row comes
// from an independent byte-wise Python model of this cipher's schedule (it
// differs from C.3's 8ea2b7ca516745bfeafc49904b496089).
const BlockCase kBlockCases[] = {
    {16, 10, "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {24, 12, "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {32, 14, "7db8ca4ebc1555cd9b4e8c321b572299"},
};

class RijndaelBlockTest : public ::testing::TestWithParam<BlockCase> {};

TEST_P(RijndaelBlockTest, EncodesKnownBlockAndDecodesBack) {
  const BlockCase& c = GetParam();
  auto key = KeyOf(c.KeySize);
  TCipher_Rijndael cipher;
  cipher.Init(key.data(), int32_t(key.size()), nullptr);
  // The rounds follow the key size: 16 bytes give 10, 24 give 12, 32 give 14.
  EXPECT_EQ(cipher.Rounds(), c.Rounds);
  auto block = FromHex("00112233445566778899aabbccddeeff");
  cipher.Encode(block.data());
  EXPECT_EQ(Hex(block), c.Cipher);
  cipher.Decode(block.data());
  EXPECT_EQ(Hex(block), "00112233445566778899aabbccddeeff");
}

INSTANTIATE_TEST_SUITE_P(Fips197, RijndaelBlockTest, ::testing::ValuesIn(kBlockCases));

TEST(RijndaelTest, ThirtyTwoByteKeyIsNotAes256) {
  EXPECT_NE(EncodeOne(KeyOf(32), "00112233445566778899aabbccddeeff"),
            "8ea2b7ca516745bfeafc49904b496089");
}

TEST(RijndaelTest, ThirtyTwoByteScheduleSharesFirstTwelveWordsWithAes256) {
  // FIPS-197 appendix A.3 key; w0..w11 are the published AES-256 words, w12
  // here equals AES-256's w12 (a8b09c1a) XOR w11 (2067fcde).
  auto key = FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  TCipher_Rijndael c;
  c.Init(key.data(), 32, nullptr);
  // The first 13 words (52 bytes) in hex. The first 64 digits are the key itself, w0..w7, and the
  // next 40 are w8..w12.
  std::string words = Hex(c.EncryptionKeys(), 13 * 4);
  EXPECT_EQ(words.substr(0, 64), Hex(key));
  EXPECT_EQ(words.substr(64, 40), "9ba354118e6925afa51a8b5f2067fcde88d760c4");
  // Last round key from the same Python model.
  EXPECT_EQ(Hex(c.EncryptionKeys() + 14 * 16, 16), "51b9cf4716d95dc335a30756c646de5f");
}

TEST(RijndaelTest, KeyLengthSelectsRoundsAndZeroPads) {
  struct {
    int32_t Size;
    int Rounds;
  } cases[] = {{0, 10}, {1, 10}, {16, 10}, {17, 12}, {24, 12}, {25, 14}, {32, 14}, {40, 14}};
  auto key = KeyOf(40);
  for (auto& k : cases) {
    TCipher_Rijndael c;
    c.Init(key.data(), k.Size, nullptr);
    EXPECT_EQ(c.Rounds(), k.Rounds) << k.Size;
  }
  // 17 bytes = the same key padded with 7 zero bytes.
  auto padded = KeyOf(17);
  // resize fills the new bytes with zeros, making the 24-byte key that 17 bytes are padded to.
  padded.resize(24, 0);
  EXPECT_EQ(EncodeOne(KeyOf(17), "00112233445566778899aabbccddeeff"),
            EncodeOne(padded, "00112233445566778899aabbccddeeff"));
  // No key at all is the all-zero 128-bit key.
  TCipher_Rijndael zero;
  // A null key of length 0.
  zero.Init(nullptr, 0, nullptr);
  auto block = FromHex("00000000000000000000000000000000");
  zero.Encode(block.data());
  EXPECT_EQ(Hex(block), "66e94bd4ef8a2c3b884cfa59ca342b2e");  // AES-128, zero key and block
  // Bytes beyond 32 are cut.
  EXPECT_EQ(EncodeOne(KeyOf(40), "00112233445566778899aabbccddeeff"),
            EncodeOne(KeyOf(32), "00112233445566778899aabbccddeeff"));
}

TEST(RijndaelTest, OverlongKeyRaisesWhenTheCheckIsOn) {
  auto key = KeyOf(33);
  // The check setting is shared, so it is switched off again below; without that, later tests with
  // keys longer than 32 bytes would raise.
  CheckCipherKeySize = true;
  TCipher_Rijndael c;
  try {
    c.Init(key.data(), 33, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const ECipherException& e) {
    // Error code 2, with a message naming the class and the allowed range.
    EXPECT_EQ(e.Errorcode, 2);
    EXPECT_STREQ(e.what(),
                 "Length from Encryptionkey is invalid.\nKeysize for TCipher_Rijndael must be to "
                 "0-32 bytes");
  }
  CheckCipherKeySize = false;
  // After the refused Init the cipher stays unkeyed.
  EXPECT_FALSE(c.Initialized());
}

TEST(RijndaelTest, MatchesCryptoppAesForKeysUpTo24Bytes) {
  std::mt19937 rng(7);
  for (size_t n = 0; n <= 24; ++n) {
    auto key = RandomBytes(rng, n);
    auto padded = key;
    // Keys of up to 16 bytes are zero-padded to 16, and longer ones up to 24, matching what this
    // cipher does to short keys.
    padded.resize(n <= 16 ? 16 : 24, 0);
    auto data = RandomBytes(rng, 64);
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption oracle(padded.data(), padded.size());
    std::vector<uint8_t> expected(64);
    oracle.ProcessData(expected.data(), data.data(), data.size());
    TCipher_Rijndael c;
    c.Init(key.data(), int32_t(n), nullptr);
    // ECB codes each of the four 16-byte blocks alone, as the Crypto++ oracle does.
    c.SetMode(cmECB);
    std::vector<uint8_t> got(64);
    c.EncodeBuffer(data.data(), got.data(), 64);
    EXPECT_EQ(Hex(got), Hex(expected)) << "key size " << n;
  }
}

TEST(RijndaelTest, DecodeInvertsEncodeForEveryKeySize) {
  std::mt19937 rng(11);
  for (int32_t n = 0; n <= 40; ++n) {
    auto key = RandomBytes(rng, size_t(n));
    auto block = RandomBytes(rng, 16);
    auto copy = block;
    TCipher_Rijndael c;
    c.Init(key.data(), n, nullptr);
    c.Encode(copy.data());
    // A changed block shows the encode did work before the decode is checked, for sizes that are
    // padded, exact or cut.
    EXPECT_NE(copy, block);
    c.Decode(copy.data());
    EXPECT_EQ(copy, block) << n;
  }
}

// The AES-instruction rounds against the portable ones, over every routine
// and key size, including in-place coding and odd block counts.
TEST(RijndaelTest, AesInstructionsAgreeWithPortableRounds) {
  const rijndael::RoundFunctions* ni = rijndael::AesNiRounds();
  // AesNiRounds returns null when the processor lacks the instructions, and the test is skipped.
  if (!ni) GTEST_SKIP() << "processor has no AES instructions";
  const rijndael::RoundFunctions& pt = rijndael::PortableRounds();
  std::mt19937 rng(3);
  for (int32_t keySize : {16, 24, 32}) {
    auto key = RandomBytes(rng, size_t(keySize));
    TCipher_Rijndael c;
    c.Init(key.data(), keySize, nullptr);
    const uint8_t* ek = c.EncryptionKeys();
    const uint8_t* dk = c.DecryptionKeys();
    int r = c.Rounds();
    // Counts of one, three, four and nine blocks.
    for (size_t blocks : {size_t(1), size_t(3), size_t(4), size_t(9)}) {
      auto in = RandomBytes(rng, 16 * blocks);
      auto iv = RandomBytes(rng, 16);
      for (bool cts : {true, false}) {
        // a takes the result in a separate buffer and b is coded in place, so the two also check
        // in-place against separate output.
        std::vector<uint8_t> a(in.size()), b = in;  // b in place
        auto fa = iv, fb = iv;
        pt.EncodeChain(ek, r, cts, fa.data(), in.data(), a.data(), blocks);
        ni->EncodeChain(ek, r, cts, fb.data(), b.data(), b.data(), blocks);
        EXPECT_EQ(a, b);
        // The feedback buffer after the chain must match too, not only the output.
        EXPECT_EQ(fa, fb);
        // The feedback is reset to the same IV before the decode pass.
        fa = iv, fb = iv;
        // Decoding uses the decryption keys on the original input; only agreement between the two
        // implementations is checked.
        pt.DecodeChain(dk, r, cts, fa.data(), in.data(), a.data(), blocks);
        b = in;
        ni->DecodeChain(dk, r, cts, fb.data(), b.data(), b.data(), blocks);
        EXPECT_EQ(a, b);
        EXPECT_EQ(fa, fb);
      }
      std::vector<uint8_t> a(in.size()), b(in.size());
      pt.EncodeEcb(ek, r, in.data(), a.data(), blocks);
      ni->EncodeEcb(ek, r, in.data(), b.data(), blocks);
      EXPECT_EQ(a, b);
      pt.DecodeEcb(dk, r, in.data(), a.data(), blocks);
      ni->DecodeEcb(dk, r, in.data(), b.data(), blocks);
      EXPECT_EQ(a, b);
      pt.EncodeBlock(ek, r, in.data(), a.data());
      ni->EncodeBlock(ek, r, in.data(), b.data());
      EXPECT_EQ(Hex(a.data(), 16), Hex(b.data(), 16));
      pt.DecodeBlock(dk, r, in.data(), a.data());
      ni->DecodeBlock(dk, r, in.data(), b.data());
      EXPECT_EQ(Hex(a.data(), 16), Hex(b.data(), 16));
    }
  }
}

TEST(RijndaelTest, SelfTestPasses) {
  EXPECT_TRUE(TCipher_Rijndael::SelfTest());
  // The active implementation is saved, the self-test is repeated with the portable rounds, and
  // the saved one is put back so later tests use it.
  const rijndael::RoundFunctions& saved = rijndael::ActiveRounds();
  rijndael::SetActiveRounds(rijndael::PortableRounds());
  EXPECT_TRUE(TCipher_Rijndael::SelfTest());
  rijndael::SetActiveRounds(saved);
}

}  // namespace
}  // namespace dbengine
