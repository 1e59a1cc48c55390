// The eight chaining modes against a reference built on Crypto++'s AES block
// function (keys of 16 and 24 bytes, where this cipher is AES), Crypto++'s own
// CBC, CFB-8 and ECB, and golden values of the engine's 32-byte-key chain.

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/RijndaelRounds.h"
#include "dbengine/storage/cipher/StringFormat.h"
#include "dbengine/storage/cipher/tests/TestUtil.h"

namespace dbengine {

// Test names show a mode by its name: the enum's uint8_t base would print as a raw character.
static void PrintTo(TCipherMode m, std::ostream* os) {
  // The names are indexed by the mode's numeric value, so they must stay in TCipherMode's
  // declaration order. A value past the eighth prints as "mode" and its number instead of reading
  // beyond the table.
  static const char* const kNames[] = {"cmCTS", "cmCBC",    "cmCFB",    "cmOFB",
                                       "cmECB", "cmCTSMAC", "cmCBCMAC", "cmCFBMAC"};
  *os << (m < std::size(kNames) ? kNames[m] : "mode " + std::to_string(int(m)));
}

namespace {

using testing::FromHex;
using testing::Hex;
using testing::RandomBytes;
using testing::SetStreamBytes;
using testing::StreamBytes;
using Bytes = std::vector<uint8_t>;

// Reference chaining over Crypto++'s AES, written from the modes' definitions.
class Reference {
 public:
  // The key goes straight into Crypto++'s AES schedule. The chain starts at E(FF..FF): sixteen
  // 0xFF bytes encoded once, the starting feedback that the cipher under test is compared against.
  explicit Reference(const Bytes& key) : aes_(key.data(), key.size()) {
    F_.assign(16, 0xFF);
    F_ = E(F_);
  }
  // Encodes exactly one 16-byte block, so b must hold at least 16 bytes. It leaves F_ alone, so
  // callers can draw keystream from it without moving the chain.
  Bytes E(const Bytes& b) {
    Bytes out(16);
    aes_.ProcessBlock(b.data(), out.data());
    return out;
  }
  Bytes F() const { return F_; }

  // Runs one mode over the whole input and moves F_ the way the cipher's feedback should move. The
  // output starts as a copy, so the MAC modes, which write nothing, return the input unchanged.
  // For 21 bytes in cmCTS, one full block is chained and the last 5 bytes go through tail.
  Bytes Encode(TCipherMode mode, const Bytes& in) {
    Bytes out = in;
    size_t full = in.size() / 16 * 16;
    // Codes a last piece shorter than a block by XOR with E(F_) and folds that keystream into F_;
    // the two block MAC modes only move F_. With no piece left (from equal to the size) nothing
    // changes, so whole-block inputs end on the last block's feedback.
    auto tail = [&](size_t from) {
      if (from >= in.size()) return;
      Bytes k = E(F_);
      if (mode != cmCTSMAC && mode != cmCBCMAC)
        for (size_t i = from; i < in.size(); ++i) out[i] = in[i] ^ k[i - from];
      for (int i = 0; i < 16; ++i) F_[i] ^= k[i];
    };
    switch (mode) {
      case cmCTS:
      case cmCBC:
      case cmCTSMAC:
      case cmCBCMAC:
        // cmCTS and cmCTSMAC fold each cipher block into F_ by XOR, while cmCBC and cmCBCMAC
        // replace F_ with it. The MAC forms compute the same blocks but write none of them.
        for (size_t b = 0; b < full; b += 16) {
          Bytes x(16);
          for (int i = 0; i < 16; ++i) x[i] = in[b + i] ^ F_[i];
          Bytes c = E(x);
          if (mode == cmCTS || mode == cmCBC) std::copy(c.begin(), c.end(), out.begin() + b);
          if (mode == cmCTS || mode == cmCTSMAC)
            for (int i = 0; i < 16; ++i) F_[i] ^= c[i];
          else
            F_ = c;
        }
        tail(full);
        break;
      case cmECB:
        // Each block is encoded on its own and F_ is not touched, so in ECB only a tail can move
        // the chain.
        for (size_t b = 0; b < full; b += 16) {
          Bytes c = E(Bytes(in.begin() + b, in.begin() + b + 16));
          std::copy(c.begin(), c.end(), out.begin() + b);
        }
        tail(full);
        break;
      case cmCFB:
      case cmOFB:
      case cmCFBMAC:
        // Byte-wise feedback: encode F_, XOR the first keystream byte into the data, shift F_ left
        // by one byte, then append the coded byte (CFB, CFBMAC) or the keystream byte (OFB). For
        // cmCFB this is CFB-8.
        for (size_t i = 0; i < in.size(); ++i) {
          Bytes k = E(F_);
          uint8_t o = in[i] ^ k[0];
          F_.erase(F_.begin());
          F_.push_back(mode == cmOFB ? k[0] : o);
          if (mode != cmCFBMAC) out[i] = o;
        }
        break;
    }
    return out;
  }

 private:
  CryptoPP::AES::Encryption aes_;
  Bytes F_;
};

// kSizes covers no data, pieces below one block, exactly one block, blocks with tails (21 = 16 +
// 5, 37 = 32 + 5, 100 = 96 + 4) and whole blocks only (64).
const TCipherMode kModes[] = {cmCTS, cmCBC, cmCFB, cmOFB, cmECB, cmCTSMAC, cmCBCMAC, cmCFBMAC};
const size_t kSizes[] = {0, 1, 5, 15, 16, 21, 37, 64, 100};

// Holds because the three MAC modes are the last values of TCipherMode, as the name table shows.
bool IsMac(TCipherMode m) {
  return m >= cmCTSMAC;
}

class ModeTest : public ::testing::TestWithParam<std::tuple<TCipherMode, size_t>> {};

TEST_P(ModeTest, MatchesReferenceAndDecodesBack) {
  auto [mode, keySize] = GetParam();
  // Each parameter pair gets its own reproducible data; cmCBC, value 1 in the name table, with a
  // 24-byte key seeds 124.
  std::mt19937 rng(unsigned(mode) * 100 + unsigned(keySize));
  Bytes key = RandomBytes(rng, keySize);
  for (size_t size : kSizes) {
    Bytes plain = RandomBytes(rng, size);
    // A new reference and a new cipher are made for every size, so both chains start from their
    // initial feedback.
    Reference ref(key);
    Bytes expected = ref.Encode(mode, plain);
    TCipher_Rijndael c;
    c.Init(key.data(), int32_t(keySize), nullptr);
    c.SetMode(mode);
    Bytes got(size);
    c.EncodeBuffer(plain.data(), got.data(), int32_t(size));
    EXPECT_EQ(Hex(got), Hex(expected)) << "size " << size;
    // Equal output shows both chains started alike; equal feedback afterwards shows they moved
    // alike, tail included.
    EXPECT_EQ(Hex(c.Feedback(), 16), Hex(ref.F())) << "size " << size;
    // Done returns the chain to its start, so decoding runs from the feedback that encoding began
    // with.
    c.Done();
    Bytes back = got;
    c.DecodeBuffer(back.data(), back.data(), int32_t(size));
    if (IsMac(mode)) {
      // Decoding in a MAC mode runs the encoding steps and leaves data alone.
      EXPECT_EQ(back, got);
      EXPECT_EQ(Hex(c.Feedback(), 16), Hex(ref.F()));
    } else {
      EXPECT_EQ(back, plain) << "size " << size;
    }
  }
}

// Eight modes times two key sizes give sixteen runs; 32-byte keys are checked against golden
// values further down instead.
INSTANTIATE_TEST_SUITE_P(AllModes, ModeTest,
                         ::testing::Combine(::testing::ValuesIn(kModes),
                                            ::testing::Values(size_t(16), size_t(24))));

TEST(CipherModesTest, StandardModesMatchCryptopp) {
  std::mt19937 rng(21);
  Bytes key = RandomBytes(rng, 16);
  Bytes plain = RandomBytes(rng, 96);
  TCipher_Rijndael c;
  c.Init(key.data(), 16, nullptr);
  // Crypto++'s CBC and CFB take the cipher's own init vector, so both chains start from the same
  // value; ECB needs none.
  Bytes iv(c.InitVector(), c.InitVector() + 16);
  struct {
    TCipherMode Mode;
    std::unique_ptr<CryptoPP::StreamTransformation> Oracle;
  } cases[] = {
      {cmCBC,
       std::make_unique<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(key.data(), 16, iv.data())},
      {cmCFB, std::make_unique<CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption>(key.data(), 16,
                                                                              iv.data(), 1)},
      {cmECB, std::make_unique<CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption>(key.data(), 16)},
  };
  // Each Crypto++ object is used once, from its fresh state, and c.Done() puts the engine back at
  // its chain start before every mode. 96 bytes are six whole blocks, so no tail is coded.
  // Crypto++'s CFB with a feedback size of 1 is expected to equal the byte-wise cmCFB.
  for (auto& m : cases) {
    Bytes expected(96), got(96);
    m.Oracle->ProcessData(expected.data(), plain.data(), 96);
    c.Done();
    c.SetMode(m.Mode);
    c.EncodeBuffer(plain.data(), got.data(), 96);
    EXPECT_EQ(got, expected) << int(m.Mode);
  }
}

// The cipher must carry its chain across calls: 21 bytes coded as 16 and then 5 must equal one
// call, covering both the chained block and the 5-byte tail.
TEST(CipherModesTest, CodingInPiecesEqualsOneCall) {
  std::mt19937 rng(4);
  Bytes key = RandomBytes(rng, 32);
  Bytes plain = RandomBytes(rng, 21);
  for (TCipherMode mode : kModes) {
    TCipher_Rijndael whole, pieces;
    whole.Init(key.data(), 32, nullptr);
    pieces.Init(key.data(), 32, nullptr);
    whole.SetMode(mode);
    pieces.SetMode(mode);
    Bytes a(21), b(21);
    whole.EncodeBuffer(plain.data(), a.data(), 21);
    pieces.EncodeBuffer(plain.data(), b.data(), 16);
    pieces.EncodeBuffer(plain.data() + 16, b.data() + 16, 5);
    EXPECT_EQ(a, b) << int(mode);
    // MAC modes leave the data as it was, so there is nothing to decode back.
    if (IsMac(mode)) continue;
    // Decoding in pieces of 16 and 5 as well.
    pieces.Done();
    // Done comes first, so decoding starts from the feedback the encoding started from; a holds
    // the one-call result, already shown equal to the piecewise one.
    pieces.DecodeBuffer(a.data(), b.data(), 16);
    pieces.DecodeBuffer(a.data() + 16, b.data() + 16, 5);
    EXPECT_EQ(b, plain) << int(mode);
  }
}

// There is no SetMode here: the default mode is cmCTS, whose last piece under 16 bytes is coded by
// the tail rule.
TEST(CipherModesTest, CtsEdgeCases) {
  Bytes key = FromHex("000102030405060708090a0b0c0d0e0f");
  TCipher_Rijndael c;
  c.Init(key.data(), 16, nullptr);
  // Snapshot of the starting feedback, taken before any coding moves it.
  Bytes f0(c.Feedback(), c.Feedback() + 16);
  // Nothing to code: data and chain unchanged.
  Bytes none;
  c.EncodeBuffer(none.data(), none.data(), 0);
  EXPECT_EQ(Bytes(c.Feedback(), c.Feedback() + 16), f0);
  // Five bytes: XOR with E(F); F becomes F ^ E(F).
  Reference ref(key);
  // The reference's E serves only as a plain block function here, applied to the cipher's own
  // starting feedback.
  Bytes k = ref.E(f0);
  Bytes five = {1, 2, 3, 4, 5};
  c.EncodeBuffer(five.data(), five.data(), 5);
  // Each coded byte is plain ^ keystream, for example byte 0 is 1 ^ k[0]. The feedback becomes f0
  // ^ k, with the keystream folded in.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(five[i], uint8_t((i + 1) ^ k[i]));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(c.Feedback()[i], uint8_t(f0[i] ^ k[i]));
}

// Golden values of an independent byte-wise Python model of this cipher
// (FIPS-197 rounds with the 256-bit schedule of TCipher_Rijndael), cmCTS from
// the initial feedback E(FF..FF), over 37 bytes (i * 7 + 3) & 0xFF.
TEST(CipherModesTest, EngineChainGoldenValues) {
  struct {
    size_t KeySize;
    const char* Cipher;
  } cases[] = {
      {32, "2202e6ff2be0886775c0ab227bc1ced7674c813339ac60d95eceb78be97bd0e60bf619c852"},
      {17, "ed14b4c844f04202eb856eb15d4dfc90acfd0dc9cc1fe8bf7a66d437ce40427a1404ce70b4"},
  };
  Bytes data(37);
  // The bytes run 3, 10, 17 and so on up to 36 * 7 + 3 = 255, so no value wraps.
  for (int i = 0; i < 37; ++i) data[i] = uint8_t(i * 7 + 3);
  // The round implementation is switched for this test and restored at its end, so later tests run
  // with the one selected before.
  const rijndael::RoundFunctions& saved = rijndael::ActiveRounds();
  std::vector<const rijndael::RoundFunctions*> impls = {&rijndael::PortableRounds()};
  // AesNiRounds is null when that implementation is not available, and then only the portable
  // rounds are checked; both must give the same golden text.
  if (rijndael::AesNiRounds()) impls.push_back(rijndael::AesNiRounds());
  for (auto* impl : impls) {
    for (auto& c : cases) {
      rijndael::SetActiveRounds(*impl);
      SCOPED_TRACE(impl->Name);
      // Key bytes are 0, 1, 2 and so on; the 17-byte key gives a length that is not a multiple of
      // four.
      Bytes key(c.KeySize);
      for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(i);
      TCipher_Rijndael cipher;
      cipher.Init(key.data(), int32_t(key.size()), nullptr);
      Bytes out = data;
      cipher.EncodeBuffer(out.data(), out.data(), 37);
      EXPECT_EQ(Hex(out), c.Cipher);
      // A separate decoder made from the same key starts at the same initial feedback without
      // needing Done.
      TCipher_Rijndael decoder;
      decoder.Init(key.data(), int32_t(key.size()), nullptr);
      decoder.DecodeBuffer(out.data(), out.data(), 37);
      EXPECT_EQ(out, data);
    }
  }
  rijndael::SetActiveRounds(saved);
}

TEST(CipherModesTest, PasswordKeyIsRipeMD256OfThePasswordBytes) {
  // A page key phrase may hold a zero byte; every byte is hashed.
  for (std::string password : {std::string("secret"), std::string("page\0key", 8),
                               std::string(200, 'x'), std::string("\xC3\xDC\xC2\xEB")}) {
    // The expected key is the 32-byte RIPEMD-256 digest of all the password bytes, zero and
    // non-ASCII bytes included.
    std::string digest(32, '\0');
    CryptoPP::RIPEMD256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                          reinterpret_cast<const CryptoPP::byte*>(password.data()),
                                          password.size());
    TCipher_Rijndael fromPassword(password);
    TCipher_Rijndael fromKey;
    fromKey.Init(digest.data(), 32, nullptr);
    // GetFlag(0) tells the two objects apart by how they got their key; everything else checked
    // below must agree.
    EXPECT_TRUE(fromPassword.GetFlag(0));
    EXPECT_FALSE(fromKey.GetFlag(0));
    EXPECT_EQ(fromPassword.Rounds(), 14);
    EXPECT_EQ(Hex(fromPassword.InitVector(), 16), Hex(fromKey.InitVector(), 16));
    // After InitKey the chain stands at its start: Done changes nothing.
    EXPECT_EQ(Hex(fromPassword.Feedback(), 16), Hex(fromPassword.InitVector(), 16));
    Bytes data(4096);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes a = data, b = data;
    fromPassword.EncodeBuffer(a.data(), a.data(), 4096);
    fromKey.EncodeBuffer(b.data(), b.data(), 4096);
    // Equality over all 256 blocks shows the password object codes exactly like Init with the
    // digest.
    EXPECT_EQ(a, b);
  }
}

TEST(CipherModesTest, SamePasswordSameResultAndReuseAfterDoneEqualsFreshObject) {
  // The record is 37 bytes, two blocks and a 5-byte tail; with a digit appended it is 38, so the
  // tail path runs every time.
  std::string record = "a record of thirty-seven bytes, ok!!!";
  TCipher_Rijndael a("pw"), b("pw");
  EXPECT_EQ(a.EncodeString(record), b.EncodeString(record));
  TCipher_Rijndael reused("pw");
  for (int i = 0; i < 3; ++i) {
    // Done before each use returns the reused object to the chain start, so it must code like an
    // object made just now.
    reused.Done();
    TCipher_Rijndael fresh("pw");
    std::string text = record + std::to_string(i);
    EXPECT_EQ(reused.EncodeString(text), fresh.EncodeString(text));
  }
}

TEST(CipherModesTest, CodingWithoutKeyRaisesCode3) {
  // An empty password leaves no key, so every coding call raises ECipherException with code 3.
  TCipher_Rijndael c("");
  EXPECT_FALSE(c.Initialized());
  uint8_t buf[16] = {};
  try {
    c.EncodeBuffer(buf, buf, 16);
    ADD_FAILURE();
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.Errorcode, 3);
    EXPECT_STREQ(e.what(), "TCipher_Rijndael is not initialized call Init() or InitKey() before.");
  }
  EXPECT_THROW(c.DecodeBuffer(buf, buf, 16), ECipherException);
  EXPECT_THROW(c.CodeInit(paEncode), ECipherException);
  // Protect takes the key away again.
  TCipher_Rijndael keyed("pw");
  // Protect clears the key of a keyed object, after which coding raises just as if no key had been
  // given.
  keyed.Protect();
  EXPECT_THROW(keyed.EncodeBuffer(buf, buf, 16), ECipherException);
}

TEST(CipherModesTest, MacModesAndCalcMAC) {
  TCipher_Rijndael c("pw");
  c.SetMode(cmCBCMAC);
  Bytes f0(c.Feedback(), c.Feedback() + 16);
  // In a MAC mode EncodeString returns nothing, while the feedback still moves over the 32 bytes.
  EXPECT_EQ(c.EncodeString("thirty-two bytes of message data"), "");
  EXPECT_NE(Bytes(c.Feedback(), c.Feedback() + 16), f0);

  // CalcMAC: the feedback reached is encoded once more from the chain start.
  std::string message(32, 'm');
  TCipher_Rijndael mac("pw");
  mac.SetMode(cmCBC);
  std::string coded = mac.EncodeString(message);
  // CalcMAC encodes the reached feedback once more from the chain start. After two CBC blocks the
  // feedback is the second cipher block, coded bytes 16 to 31, so a fresh cipher encoding that
  // block gives the expected MAC. Afterwards the chain stands back at the init vector.
  std::string result = mac.CalcMAC(fmtCOPY);
  TCipher_Rijndael check("pw");
  check.SetMode(cmCBC);
  std::string expectedBlock = check.EncodeString(coded.substr(16, 16));
  EXPECT_EQ(Hex(result), Hex(expectedBlock));
  EXPECT_EQ(Hex(mac.Feedback(), 16), Hex(mac.InitVector(), 16));
  // The 16-byte MAC in fmtHEX takes two characters per byte, 32 in all.
  EXPECT_EQ(mac.CalcMAC(fmtHEX).size(), 32u);

  // OFB and ECB are refused with code 4 and the message listing the allowed modes.
  for (TCipherMode bad : {cmOFB, cmECB}) {
    TCipher_Rijndael b("pw");
    b.SetMode(bad);
    try {
      b.CalcMAC(fmtHEX);
      ADD_FAILURE();
    } catch (const ECipherException& e) {
      EXPECT_EQ(e.Errorcode, 4);
      EXPECT_STREQ(e.what(),
                   "Invalid Ciphermode selected to produce a MAC.\nPlease use Modes cmCBC, cmCTS, "
                   "cmCFB, cmCBCMAC, cmCFBMAC or cmCTSMAC for CalcMAC.");
    }
  }
}

TEST(CipherModesTest, StreamsFilesAndStringsCodeLikeBuffers) {
  std::mt19937 rng(8);
  // 10000 bytes are exactly 625 whole blocks.
  Bytes raw = RandomBytes(rng, 10000);
  std::string plain(raw.begin(), raw.end());
  TCipher_Rijndael ref("pw");
  std::string expected = ref.EncodeString(plain);

  // In place in one stream, from position 0 with a negative size.
  platform::TMemoryStream stream;
  SetStreamBytes(stream, plain);
  TCipher_Rijndael c("pw");
  c.EncodeStream(&stream, nullptr, -1);
  EXPECT_EQ(StreamBytes(stream), expected);
  c.Done();
  // Encoding moved the position, so it is set back to 0 before the stream is decoded in place.
  stream.SetPosition(0);
  c.DecodeStream(&stream, &stream, -1);
  EXPECT_EQ(StreamBytes(stream), plain);

  // A MAC mode writes nothing.
  c.Done();
  c.SetMode(cmCTSMAC);
  platform::TMemoryStream untouched;
  SetStreamBytes(untouched, plain);
  c.EncodeStream(&untouched, nullptr, -1);
  EXPECT_EQ(StreamBytes(untouched), plain);
  c.SetMode(cmCTS);

  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string dir = tmp.path(), src = dir + "/plain.bin", dst = dir + "/coded.bin";
  // Each ofstream is a temporary closed at the end of its statement, so the file is complete
  // before it is coded.
  std::ofstream(src, std::ios::binary) << plain;
  // A longer existing destination is cut to the coded size.
  std::ofstream(dst, std::ios::binary) << plain << plain;
  TCipher_Rijndael f("pw");
  // dst held 20000 bytes before; only the 10000 coded bytes may remain.
  f.EncodeFile(src, dst);
  EXPECT_EQ(testing::ReadFile(dst), expected);
  EXPECT_EQ(testing::ReadFile(src), plain);
  // In place (no destination), then back.
  f.Done();
  // An empty destination name codes src in place.
  f.EncodeFile(src, "");
  EXPECT_EQ(testing::ReadFile(src), expected);
  f.Done();
  // Giving the same name as source and destination also codes in place.
  f.DecodeFile(src, src);
  EXPECT_EQ(testing::ReadFile(src), plain);
  // Names differing only in case are different files here.
  std::string upper = dir + "/PLAIN.bin";
  f.Done();
  f.EncodeFile(src, upper);
  EXPECT_EQ(testing::ReadFile(src), plain);
  EXPECT_EQ(testing::ReadFile(upper), expected);
  // A missing source raises EStreamError.
  EXPECT_THROW(f.EncodeFile(dir + "/missing", dst), platform::EStreamError);
}

// Every coder action starts a chain of its own (paWipe from a random
// feedback); paCalc runs on from where the chain stands.
TEST(CipherModesTest, CoderActionsRestartTheChainExceptCalc) {
  const std::string text(32, 't');
  TCipher_Rijndael ref("pw");
  const std::string fresh = ref.EncodeString(text);
  TCipher_Rijndael c("pw");
  // Each paEncode restarts the chain, so it gives the fresh result even right after paWipe, which
  // codes from a random feedback and so differs.
  for (TPAction action : {paEncode, paWipe, paEncode}) {
    std::string data = text;
    c.CodeBuffer(data.data(), int32_t(data.size()), action);
    if (action == paWipe)
      EXPECT_NE(data, fresh);
    else
      EXPECT_EQ(data, fresh);
  }
  std::string first = text.substr(0, 16), second = text.substr(16);
  c.CodeBuffer(first.data(), 16, paCalc);
  c.CodeBuffer(second.data(), 16, paCalc);
  // The joined pieces equal the fresh result: the last paEncode left the chain at its start, and
  // the second paCalc went on from where the first stopped.
  EXPECT_EQ(first + second, fresh);
}

TEST(CipherModesTest, CoderActionsThroughTheProtectionInterface) {
  TCipher_Rijndael c("pw");
  // CodeString codes and then converts to the given format, here hex text of the cipher bytes;
  // paDecode reverses both steps.
  std::string hex = c.CodeString("hello world", paEncode, fmtHEX);
  TCipher_Rijndael ref("pw");
  EXPECT_EQ(hex, StrToFormat(ref.EncodeString("hello world"), fmtHEX));
  EXPECT_EQ(c.CodeString(hex, paDecode, fmtHEX), "hello world");
  // Empty input gives empty text.
  EXPECT_EQ(c.CodeString("", paEncode, fmtHEX), "");
  // Without the action among its actions the cipher passes data through.
  c.Actions.Exclude(paEncode);
  EXPECT_EQ(c.CodeString("abc", paEncode, fmtCOPY), "abc");
}

}  // namespace
}  // namespace dbengine
