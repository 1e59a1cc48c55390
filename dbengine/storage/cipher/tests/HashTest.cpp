// Hashes and checksums against their published vectors, Crypto++ (RIPEMD-256,
// MD4) and zlib (CRC-32), plus the library's own test digests.

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md4.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/cipher/HashMD4.h"
#include "dbengine/storage/cipher/Mac.h"
#include "dbengine/storage/cipher/StringFormat.h"
#include "dbengine/storage/cipher/tests/TestUtil.h"

namespace dbengine {
namespace {

using testing::Hex;
using testing::RandomBytes;
using testing::SetStreamBytes;

// Reference digest from a Crypto++ hash: the raw bytes of that hash's own digest size over size
// bytes of data.
template <class Oracle>
std::string OracleDigest(const void* data, size_t size) {
  Oracle h;
  std::string out(h.DigestSize(), '\0');
  h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                    static_cast<const CryptoPP::byte*>(data), size);
  return out;
}

// A null RipeMD256 means only the Crypto++ comparison applies to that message.
struct DigestCase {
  const char* Message;
  const char* MD4;        // RFC 1320 appendix A.5
  const char* RipeMD256;  // the designers' published list
};

// Names the case by its message (the start of a long one) in test names.
void PrintTo(const DigestCase& c, std::ostream* os) {
  // Messages over 16 characters are cut to 16 and marked with "...".
  const std::string m = c.Message;
  *os << "'" << (m.size() > 16 ? m.substr(0, 16) + "..." : m) << "'";
}

const DigestCase kDigestCases[] = {
    {"", "31d6cfe0d16ae931b73c59d7e0c089c0",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"a", "bde52cb31de33e46245e05fbdbd6fb24",
     "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
    {"abc", "a448017aaf21d8525fc10ae87aa6729d",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"message digest", "d9130a8164549fe818874806e1c7014b",
     "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
    {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9", nullptr},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "043f8582f241db351ce627e153e7f0e4", nullptr},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "e33b4ddc9c38f2199c3e7b164fcc0536", nullptr},
};

class DigestVectorTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestVectorTest, MatchesPublishedAndCryptopp) {
  const DigestCase& c = GetParam();
  std::string m = c.Message;
  // MD4 is checked against its published value. RIPEMD-256 is checked against its published value
  // where one is listed, and against Crypto++ for every message.
  EXPECT_EQ(Hex(THash_MD4::CalcString(m, nullptr, fmtCOPY)), c.MD4);
  std::string ripe = THash_RipeMD256::CalcString(m, nullptr, fmtCOPY);
  if (c.RipeMD256) {
    EXPECT_EQ(Hex(ripe), c.RipeMD256);
  }
  EXPECT_EQ(Hex(ripe), Hex(OracleDigest<CryptoPP::RIPEMD256>(m.data(), m.size())));
}

INSTANTIATE_TEST_SUITE_P(Published, DigestVectorTest, ::testing::ValuesIn(kDigestCases));

TEST(HashTest, RipeMD256AndMD4MatchCryptoppAtBlockEdgesAndInPieces) {
  std::mt19937 rng(5);
  // Sizes sit around the 64-byte block: 55 still fits the padding and the 8-byte length in the
  // last block, while 56 and 57 need another block. 119, 120 and 128 repeat this one block later,
  // and 1000 and 4099 cover many blocks with tails.
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000, 4099}) {
    auto data = RandomBytes(rng, n);
    EXPECT_EQ(Hex(THash_RipeMD256::CalcBuffer(data.data(), int32_t(n), nullptr, fmtCOPY)),
              Hex(OracleDigest<CryptoPP::RIPEMD256>(data.data(), n)))
        << n;
    EXPECT_EQ(Hex(THash_MD4::CalcBuffer(data.data(), int32_t(n), nullptr, fmtCOPY)),
              Hex(OracleDigest<CryptoPP::Weak::MD4>(data.data(), n)))
        << n;
    // Fed in uneven pieces, the digest is the same.
    THash_RipeMD256 h;
    h.Init();
    size_t pos = 0, step = 1;
    while (pos < n) {
      size_t k = std::min(step, n - pos);
      h.Calc(data.data() + pos, int32_t(k));
      pos += k;
      // Piece sizes grow 1, 4, 13, 40, 121 and so on, so the pieces cross block boundaries at
      // uneven points.
      step = step * 3 + 1;
    }
    h.Done();
    EXPECT_EQ(Hex(h.DigestStr(fmtCOPY)), Hex(OracleDigest<CryptoPP::RIPEMD256>(data.data(), n)));
  }
}

TEST(HashTest, CalcIgnoresEmptyAndNegativeSizes) {
  const char* data = "abc";
  THash_RipeMD256 r;
  THash_MD4 m;
  THash_XOR32 x;
  THash_CRC32 c;
  for (THash* h : std::initializer_list<THash*>{&r, &m, &x, &c}) {
    h->Init();
    // Calls with size 0 or a negative size must add nothing, so each digest must equal that of
    // "abc" alone.
    h->Calc(data, 3);
    h->Calc(data, 0);
    h->Calc(data, -5);
    h->Done();
    std::string withNoise = h->DigestStr(fmtCOPY);
    h->Init();
    h->Calc(data, 3);
    h->Done();
    EXPECT_EQ(withNoise, h->DigestStr(fmtCOPY)) << h->ClassName();
  }
}

TEST(HashTest, LibraryTestDigestsAndSelfTests) {
  struct {
    THashClass Class;
    const char* Digest;
  } cases[] = {
      {THash_MD4::ClassType(), "25eabfcc8cc96fd92dcf7ebd7f877c7c"},
      {THash_RipeMD256::ClassType(),
       "c3b1d7aca89a477a38d36d39ef00fb45fc4ec31a7121db9e1c76c5de998818c2"},
      {THash_XOR32::ClassType(), "8dad897f"},
      {THash_CRC32::ClassType(), "58ee1f31"},
  };
  for (auto& c : cases) {
    // These are digests of the 32-byte library test vector; SelfTest must pass for each class as
    // well.
    EXPECT_EQ(Hex(THash::CalcBuffer(c.Class, GetTestVector(), 32, nullptr, fmtCOPY)), c.Digest)
        << c.Class->ClassName;
    EXPECT_TRUE(THash::SelfTest(c.Class)) << c.Class->ClassName;
  }
}

TEST(HashTest, XOR32Values) {
  struct {
    const char* Data;
    int32_t Size;
    uint32_t Value;
  } cases[] = {
      {"abc", 3, 0x000C2F42},
      {"abcd", 4, 0x000C2843},
      // A single byte pairs with a zero byte instead of whatever follows it.
      {"a\x7F", 1, 0x00000061},
      {"", 0, 0},
  };
  for (auto& c : cases) {
    THash_XOR32 h;
    h.Init();
    h.Calc(c.Data, c.Size);
    h.Done();
    EXPECT_EQ(h.Value(), c.Value) << c.Data;
  }
  // The digest bytes are Value in little-endian order, so 0x000C2F42 gives 42 2f 0c 00.
  EXPECT_EQ(Hex(THash_XOR32::CalcString("abc", nullptr, fmtCOPY)), "422f0c00");
}

// Long buffers take the folding path, short ones and the tails the byte-wise
// one: every length around the lane sizes, from every alignment and with
// any running value, gives zlib's value.
TEST(HashTest, CRC32OfEveryLengthAndAlignmentMatchesZlib) {
  std::mt19937 rng(31);
  const auto data = RandomBytes(rng, 5000);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n : {511u, 512u, 513u, 2048u, 2063u, 4096u, 4980u}) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t offset = 0; offset < 16 && offset + n <= data.size(); offset += 3) {
      const uint32_t start = static_cast<uint32_t>(rng());
      // zlib inverts the running value on entry and exit, so feeding ~start and inverting the
      // result gives the raw running value that CRC32 keeps.
      const uint32_t want = ~uint32_t(::crc32(~start, data.data() + offset, uInt(n)));
      ASSERT_EQ(CRC32(start, data.data() + offset, int32_t(n)), want)
          << "length " << n << ", offset " << offset;
    }
}

TEST(HashTest, CRC32OfAWholeBufferIsZlibsValue) {
  // CRC32Of gives zlib's finished value, and no data gives 0.
  EXPECT_EQ(CRC32Of("123456789", 9), 0xCBF43926u);  // the standard check value
  EXPECT_EQ(CRC32Of(nullptr, 0), 0u);
  std::mt19937 rng(5);
  for (size_t n : {1u, 63u, 64u, 3000u}) {
    const auto data = RandomBytes(rng, n);
    EXPECT_EQ(CRC32Of(data.data(), n), uint32_t(::crc32(0, data.data(), uInt(n)))) << n;
  }
}

TEST(HashTest, CRC32MatchesZlibAndGivesEightCharacterTexts) {
  // With fmtDEFAULT the four digest bytes become eight characters ending in "==", as MIME Base 64
  // writes 4 bytes. fmtHEX lists the bytes in memory order, with the lowest byte of zlib's value
  // first.
  EXPECT_EQ(THash_CRC32::CalcString("abc", nullptr, fmtDEFAULT), "wkEkNQ==");
  EXPECT_EQ(THash_CRC32::CalcBuffer("", 0, nullptr, fmtDEFAULT), "AAAAAA==");
  EXPECT_EQ(THash_CRC32::CalcString("abc", nullptr, fmtHEX), "C2412435");
  std::mt19937 rng(9);
  for (size_t n : {1, 2, 7, 100, 4096, 5000}) {
    auto data = RandomBytes(rng, n);
    uint32_t z = uint32_t(::crc32(0, data.data(), uInt(n)));
    // The raw running value, split at any point, is zlib's CRC without the
    // inversions.
    uint32_t raw = CRC32(0xFFFFFFFF, data.data(), int32_t(n / 3));
    raw = CRC32(raw, data.data() + n / 3, int32_t(n - n / 3));
    EXPECT_EQ(~raw, z);
    std::string digest = THash_CRC32::CalcBuffer(data.data(), int32_t(n), nullptr, fmtCOPY);
    uint32_t v;
    // The fmtCOPY digest holds zlib's value in the host's byte order.
    std::memcpy(&v, digest.data(), 4);
    EXPECT_EQ(v, z);
    std::string text = THash_CRC32::CalcBuffer(data.data(), int32_t(n), nullptr, fmtDEFAULT);
    EXPECT_EQ(text.size(), 8u);
    EXPECT_EQ(text.substr(6), "==");
  }
  // A null buffer or a zero size returns the running value unchanged.
  EXPECT_EQ(CRC32(0x12345678, nullptr, 10), 0x12345678u);
  EXPECT_EQ(CRC32(0x12345678, "x", 0), 0x12345678u);
}

TEST(HashTest, CRC16IsArcWithoutInversion) {
  struct {
    uint16_t Start;
    const char* Data;
    uint16_t Value;
  } cases[] = {
      {0, "abc", 0x9738},
      {0, "123456789", 0xBB3D},
      {0, "", 0},
      {0x1234, "", 0x1234},
  };
  // The start value is 0 and there is no final inversion; 0xBB3D is the standard check value for
  // "123456789".
  for (auto& c : cases)
    EXPECT_EQ(CRC16(c.Start, c.Data, int32_t(std::strlen(c.Data))), c.Value) << c.Data;
  // Running values chain.
  EXPECT_EQ(CRC16(CRC16(0, "1234", 4), "56789", 5), 0xBB3D);
}

TEST(HashTest, CalcStreamAndCalcFile) {
  std::mt19937 rng(1);
  auto data = RandomBytes(rng, 10000);
  std::string bytes(data.begin(), data.end());
  std::string expected = THash_RipeMD256::CalcString(bytes, nullptr, fmtHEX);

  platform::TMemoryStream stream;
  SetStreamBytes(stream, bytes);
  stream.SetPosition(500);
  std::vector<std::pair<int32_t, int32_t>> progress;
  Progress = [&](const void*, int32_t cur, int32_t max) { progress.emplace_back(cur, max); };
  // Position 500 does not limit a size of -1: the digest covers the whole stream from its start,
  // as expected shows. Progress starts with (0, total), reaches (total, total) and ends with (0,
  // 0).
  EXPECT_EQ(THash_RipeMD256::CalcStream(&stream, -1, nullptr, fmtHEX), expected);
  Progress = nullptr;
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(0, 10000));
  EXPECT_EQ(progress[progress.size() - 2], std::make_pair(10000, 10000));
  EXPECT_EQ(progress.back(), std::make_pair(0, 0));

  // From the current position, and a stream that ends early hashes what it has.
  stream.SetPosition(9000);
  // Only 1000 bytes remain after position 9000, fewer than the 5000 asked for, and the digest is
  // of those 1000.
  EXPECT_EQ(THash_RipeMD256::CalcStream(&stream, 5000, nullptr, fmtHEX),
            THash_RipeMD256::CalcString(bytes.substr(9000), nullptr, fmtHEX));

  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string file = tmp.path() + "/data.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(THash_RipeMD256::CalcFile(file, nullptr, fmtHEX), expected);
  // A missing file raises EStreamError.
  EXPECT_THROW(THash_RipeMD256::CalcFile(file + ".missing", nullptr, fmtHEX),
               platform::EStreamError);
}

TEST(HashTest, ChainedProtectionScramblesTheDigest) {
  auto cipher = std::make_shared<TCipher_Rijndael>("secret");
  std::string plain = THash_CRC32::CalcString("abc", nullptr, fmtCOPY);
  // The plain CRC32 digest is 4 bytes, shorter than one block, so the cipher codes all of it as a
  // tail.
  std::string scrambled = THash_CRC32::CalcString("abc", cipher, fmtCOPY);
  // The digest went through the cipher's scramble action: a fresh cmCTS
  // chain over 4 bytes.
  TCipher_Rijndael reference("secret");
  EXPECT_EQ(scrambled, reference.EncodeString(plain));
}

TEST(HashTest, MacKeysTheStartingState) {
  std::string plain = THash_RipeMD256::CalcString("data", nullptr, fmtCOPY);
  // An empty key leaves the digest equal to the plain hash. Equal keys give equal digests and
  // different keys give different ones.
  EXPECT_EQ(THash_RipeMD256::CalcString("data", std::make_shared<TMAC>(""), fmtCOPY), plain);
  std::string keyed1 = THash_RipeMD256::CalcString("data", std::make_shared<TMAC>("k1"), fmtCOPY);
  std::string keyed2 = THash_RipeMD256::CalcString("data", std::make_shared<TMAC>("k2"), fmtCOPY);
  EXPECT_NE(keyed1, plain);
  EXPECT_NE(keyed1, keyed2);
  EXPECT_EQ(keyed1, THash_RipeMD256::CalcString("data", std::make_shared<TMAC>("k1"), fmtCOPY));
  // With a protection of its own, the MAC scrambles the finished digest.
  auto cipher = std::make_shared<TCipher_Rijndael>("p");
  auto mac = std::make_shared<TMAC>("k1", cipher);
  EXPECT_NE(THash_RipeMD256::CalcString("data", mac, fmtCOPY), keyed1);
}

TEST(HashTest, ScrambleActionReplacesPiecesWithDigests) {
  THash_CRC32 h;
  std::string buffer = "abcdefgh";
  // CRC32's digest is 4 bytes, so the 8 bytes form two pieces. The first becomes the CRC of "abcd"
  // in host byte order, and the second changes too.
  h.CodeBuffer(buffer.data(), int32_t(buffer.size()), paScramble);
  uint32_t first = uint32_t(::crc32(0, reinterpret_cast<const Bytef*>("abcd"), 4));
  uint32_t got;
  std::memcpy(&got, buffer.data(), 4);
  EXPECT_EQ(got, first);
  EXPECT_NE(buffer.substr(4), "efgh");
  // Encode and decode are the same operation.
  std::string data = "some text to code", copy = data;
  THash_RipeMD256 e;
  e.CodeBuffer(copy.data(), int32_t(copy.size()), paEncode);
  EXPECT_NE(copy, data);
  // Encoding XORs a digest-derived key stream, so the same call decodes, because each CodeBuffer
  // starts over from the same state.
  e.CodeBuffer(copy.data(), int32_t(copy.size()), paDecode);
  EXPECT_EQ(copy, data);
}

// A made-up hash with a digest longer than any of the library's: FNV-1a over
// the input, spread over 100 bytes by Done.
constexpr int32_t kWideDigestSize = 100;
uint32_t WideStep(uint32_t state, const uint8_t* data, size_t size) {
  // FNV-1a step: XOR each byte into the state, then multiply by 16777619 modulo 2^32.
  for (size_t i = 0; i < size; ++i) state = (state ^ data[i]) * 16777619u;
  return state;
}
void WideSpread(uint32_t state, uint8_t* digest) {
  // Byte i is the low byte of state shifted right by 8 * (i % 4), plus i, modulo 256; for i = 5
  // that is byte 1 of state plus 5.
  for (int32_t i = 0; i < kWideDigestSize; ++i) digest[i] = uint8_t((state >> (8 * (i % 4))) + i);
}

class WideHash : public THash {
 public:
  using THash::THash;
  void Init() override {
    // FNV-1a's starting value is set and the digest cleared, so a reused object starts over
    // exactly like a new one.
    State = 2166136261u;
    std::memset(Digest, 0, sizeof Digest);
    THash::Init();
  }
  void Calc(const void* Data, int32_t DataSize) override {
    if (DataSize > 0) State = WideStep(State, static_cast<const uint8_t*>(Data), size_t(DataSize));
  }
  void Done() override {
    WideSpread(State, Digest);
    THash::Done();
  }
  // The base class takes the paEncode and paDecode key from these two, so all 100 digest bytes are
  // used.
  const uint8_t* DigestKey() const override { return Digest; }
  int32_t DigestKeySize() const override { return kWideDigestSize; }

 private:
  uint32_t State = 0;
  uint8_t Digest[kWideDigestSize] = {};
};

TEST(HashTest, EncodeKeysWithTheWholeDigestOfAnyLength) {
  std::mt19937 rng(21);
  std::vector<uint8_t> raw = RandomBytes(rng, 250);  // two whole digests and a part
  std::string data(raw.begin(), raw.end());

  // Each piece is XORed with the digest of the previous digest.
  std::string expected = data;
  // The running state is not reset between pieces: each step feeds the previous digest, all zero
  // for the first piece, into the same state. The 250 bytes take pieces of 100, 100 and 50.
  uint32_t state = 2166136261u;
  uint8_t digest[kWideDigestSize] = {};
  for (size_t pos = 0; pos < expected.size(); pos += kWideDigestSize) {
    state = WideStep(state, digest, sizeof digest);
    WideSpread(state, digest);
    for (size_t i = 0; i < kWideDigestSize && pos + i < expected.size(); ++i)
      expected[pos + i] = char(uint8_t(expected[pos + i]) ^ digest[i]);
  }

  std::string coded = data;
  WideHash h;
  h.CodeBuffer(coded.data(), int32_t(coded.size()), paEncode);
  EXPECT_EQ(Hex(coded), Hex(expected));
  // Decoding with the same object restores the data, so each CodeBuffer call begins again from the
  // initial state.
  h.CodeBuffer(coded.data(), int32_t(coded.size()), paDecode);
  EXPECT_EQ(Hex(coded), Hex(data));
}

}  // namespace
}  // namespace dbengine
