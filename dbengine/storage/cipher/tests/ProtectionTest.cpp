// The coder base (chains, buffer, stream and file coding) and the cipher and
// hash registries.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRegistry.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/storage/cipher/HashMD4.h"
#include "dbengine/storage/cipher/tests/TestUtil.h"

namespace dbengine {
namespace {

// Adds 1 to every byte when encoding, subtracts when decoding, and records
// the calls it saw.
class CountingCoder : public TProtection {
 public:
  using TProtection::TProtection;
  // CodeInit logs "i" before calling the base, so Log reads in call order. One CodeBuffer call
  // over a single buffer logs "ibd".
  void CodeInit(TPAction a) override {
    Log += "i";
    TProtection::CodeInit(a);
  }
  // The base CodeDone runs first and "d" is appended after it, so "d" is logged only when the base
  // call returns.
  void CodeDone(TPAction a) override {
    TProtection::CodeDone(a);
    Log += "d";
  }
  // "b" is logged before the Throw check, so a failing call still shows in Log. The throw comes
  // before any byte changes, before Bytes grows and before the base CodeBuf is reached.
  void CodeBuf(void* b, int32_t n, TPAction a) override {
    Log += "b";
    if (Throw) throw platform::Exception("boom");
    auto p = static_cast<uint8_t*>(b);
    // The cast to uint8_t wraps, so 0xFF encodes to 0x00 and 0x00 decodes to 0xFF. Every action
    // other than paDecode adds one, paCalc included.
    for (int32_t i = 0; i < n; ++i) p[i] = uint8_t(p[i] + (a == paDecode ? -1 : 1));
    Bytes += n;
    // The base call comes after this coder's own change. In CodeStringAndChains the chained inner
    // coder logs its own calls, and both coders add one.
    TProtection::CodeBuf(b, n, a);
  }
  // One letter per call: "i" for CodeInit, "b" for each CodeBuf, "d" for CodeDone.
  std::string Log;
  // Total bytes seen by CodeBuf over all calls, used to check how much of a stream or file was
  // coded.
  int64_t Bytes = 0;
  // When set, the next CodeBuf throws platform::Exception and codes nothing.
  bool Throw = false;
};

// Each coder is built with the previous one as its chained coder, giving c -> b -> a. The test
// then tries to close this chain into a loop from a.
TEST(ProtectionTest, CircularChainsAreRefused) {
  auto a = std::make_shared<CountingCoder>();
  auto b = std::make_shared<CountingCoder>(a);
  auto c = std::make_shared<CountingCoder>(b);
  const char* text = "Circular Protection detected, Protection Object is invalid.";
  try {
    // A self-link is the shortest loop, and the exact message text is checked for it.
    a->SetProtection(a);
    ADD_FAILURE();
  } catch (const EProtection& e) {
    EXPECT_STREQ(e.what(), text);
  }
  // Linking a to c would give a -> c -> b -> a. After both refusals a still has no chained coder,
  // so a refused SetProtection leaves the old link as it was.
  EXPECT_THROW(a->SetProtection(c), EProtection);
  EXPECT_EQ(a->GetProtection(), nullptr);
  // A chain that does not lead back is fine, and setting the same coder again
  // changes nothing.
  auto d = std::make_shared<CountingCoder>();
  a->SetProtection(d);
  // Setting the coder a already holds must neither throw nor count as a loop.
  a->SetProtection(d);
  EXPECT_EQ(a->GetProtection(), d);
  // The chain keeps its coders alive.
  std::weak_ptr<CountingCoder> weak = d;
  // After the reset, a's link is the only owner left. The weak pointer staying alive shows that
  // SetProtection keeps a shared reference, and clearing the link with nullptr lets it go.
  d.reset();
  EXPECT_FALSE(weak.expired());
  a->SetProtection(nullptr);
  EXPECT_TRUE(weak.expired());
}

// CodeBuffer must bracket the work as init, buffer, done. The second run shows that CodeDone still
// runs when CodeBuf throws, and that the exception still reaches the caller.
TEST(ProtectionTest, CodeBufferRunsCodeDoneAlsoAfterAFailure) {
  CountingCoder c;
  char buf[4] = {};
  c.CodeBuffer(buf, 4, paEncode);
  EXPECT_EQ(c.Log, "ibd");
  c.Log.clear();
  c.Throw = true;
  EXPECT_THROW(c.CodeBuffer(buf, 4, paEncode), platform::Exception);
  EXPECT_EQ(c.Log, "ibd");
}

TEST(ProtectionTest, CodeStreamSizesAndInPlaceCoding) {
  // Worked cases on "abcdefghij". Size -1 codes the whole stream from position 0 whatever Start
  // is, giving 10 bytes. Size 4 from position 3 turns "defg" into "efgh". Size 100 from position 8
  // codes only "ij" into "jk", 2 bytes.
  struct {
    int64_t Start, Size;
    const char* Expected;
    int64_t Coded;
  } cases[] = {
      {3, -1, "bcdefghijk", 10},  // whole source from position 0
      {3, 4, "abcefghhij", 4},    // from the current position
      {8, 100, "abcdefghjk", 2},  // stops when the source ends
  };
  for (auto& c : cases) {
    platform::TMemoryStream s;
    testing::SetStreamBytes(s, "abcdefghij");
    s.SetPosition(c.Start);
    CountingCoder coder;
    // With a null destination each coded piece is written back over the source where it was read.
    coder.CodeStream(&s, nullptr, c.Size, paEncode);
    EXPECT_EQ(testing::StreamBytes(s), c.Expected);
    EXPECT_EQ(coder.Bytes, c.Coded);
  }
  // paCalc reads only.
  platform::TMemoryStream s;
  testing::SetStreamBytes(s, "abc");
  CountingCoder calc;
  // With paCalc all 3 bytes reach CodeBuf; only that count is checked here.
  calc.CodeStream(&s, nullptr, -1, paCalc);
  EXPECT_EQ(calc.Bytes, 3);
  CountingCoder none;
  // A null source codes nothing, and not even CodeInit is called, so the log stays empty.
  none.CodeStream(nullptr, &s, -1, paEncode);
  EXPECT_EQ(none.Log, "");
}

// CodeStreamPieces runs twice: once to the end, and once with the callback throwing on its second
// piece.
TEST(ProtectionTest, StreamPiecesReportProgressAndEndItAlsoOnAFailure) {
  std::string data(10000, 'x');
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    platform::TMemoryStream s;
    testing::SetStreamBytes(s, data);
    std::vector<std::pair<int32_t, int32_t>> progress;
    std::vector<int32_t> pieces;
    // Progress is not local to the test, so it is set for each run and cleared again after the
    // run, before any checks.
    Progress = [&](const void*, int32_t cur, int32_t max) { progress.emplace_back(cur, max); };
    auto run = [&] {
      // Source and destination are the same stream, so each piece the callback changes is written
      // back where it was read.
      CodeStreamPieces(nullptr, &s, &s, -1, [&](uint8_t* p, int32_t n) {
        pieces.push_back(n);
        if (fail && pieces.size() == 2) throw platform::Exception("boom");
        for (int32_t i = 0; i < n; ++i) p[i] = 'y';
      });
    };
    if (fail)
      EXPECT_THROW(run(), platform::Exception);
    else
      run();
    Progress = nullptr;
    // The first report is (0, 10000), nothing done out of the total size. The last is (0, 0), and
    // it is sent on the failing run as well.
    EXPECT_EQ(progress.front(), std::make_pair(0, 10000));
    EXPECT_EQ(progress.back(), std::make_pair(0, 0));
    if (fail) {
      // Pieces are at most 4096 bytes: 10000 = 4096 + 4096 + 1808. When the second piece throws,
      // only the first has been written back, so 4096 'y' are followed by 5904 untouched 'x'.
      EXPECT_EQ(pieces, (std::vector<int32_t>{4096, 4096}));
      EXPECT_EQ(testing::StreamBytes(s), std::string(4096, 'y') + std::string(5904, 'x'));
    } else {
      EXPECT_EQ(pieces, (std::vector<int32_t>{4096, 4096, 1808}));
      EXPECT_EQ(testing::StreamBytes(s), std::string(10000, 'y'));
    }
  }
}

TEST(ProtectionTest, CodeStringAndChains) {
  auto inner = std::make_shared<CountingCoder>();
  // inner becomes outer's chained coder.
  CountingCoder outer(inner);
  // An empty input gives an empty text without calling CodeInit.
  EXPECT_EQ(outer.CodeString("", paEncode, fmtHEX), "");
  EXPECT_EQ(outer.Log, "");
  // Both coders add one; the text comes out in hexadecimal.
  EXPECT_EQ(outer.CodeString("AB", paEncode, fmtHEX), "4344");
  // Decoding turns the hex text back into "CD", and both coders subtract one to give "AB". Each
  // non-empty call leaves one "ibd" in the inner log.
  EXPECT_EQ(outer.CodeString("4344", paDecode, fmtHEX), "AB");
  EXPECT_EQ(inner->Log, "ibdibd");
}

TEST(ProtectionTest, CodeFileSeparateAndInPlace) {
  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string dir = tmp.path(), src = dir + "/a.txt", dst = dir + "/b.txt";
  std::ofstream(src, std::ios::binary) << "abc";
  std::ofstream(dst, std::ios::binary) << "much longer old content";
  CountingCoder c;
  // The old, longer content of the destination is gone entirely, so the destination is replaced
  // rather than overwritten from its start.
  c.CodeFile(src, dst, paEncode);
  EXPECT_EQ(testing::ReadFile(dst), "bcd");
  EXPECT_EQ(testing::ReadFile(src), "abc");
  // A destination of blanks alone codes the source in place.
  c.CodeFile(src, "  ", paEncode);
  EXPECT_EQ(testing::ReadFile(src), "bcd");
  // The same file named through "/./" is recognised as the source, so it is coded in place; here
  // that decodes it back to "abc".
  c.CodeFile(src, dir + "/./a.txt", paDecode);
  EXPECT_EQ(testing::ReadFile(src), "abc");
  CountingCoder calc;
  // paCalc with an empty destination reads the 3 bytes and leaves the file unchanged.
  calc.CodeFile(src, "", paCalc);
  EXPECT_EQ(calc.Bytes, 3);
  EXPECT_EQ(testing::ReadFile(src), "abc");
}

// A checksum opens the file for reading only, so it runs beside a reader
// that lets no one write, whatever the destination names.
TEST(ProtectionTest, AChecksumOfAFileOnlyReadsIt) {
  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string src = tmp.path() + "/a.txt";
  std::ofstream(src, std::ios::binary) << "abc";
  // This reader stays open for the whole loop and denies write sharing. The three CodeFile calls
  // below must still succeed, so paCalc must not open the source for writing.
  platform::TFileStream reader(src, platform::fmOpenRead | platform::fmShareDenyWrite);
  // The destinations are empty, the source itself, and the source through "/./".
  for (const std::string& dest : {std::string(), src, tmp.path() + "/./a.txt"}) {
    SCOPED_TRACE(dest);
    CountingCoder calc;
    calc.CodeFile(src, dest, paCalc);
    EXPECT_EQ(calc.Bytes, 3);
  }
  EXPECT_EQ(testing::ReadFile(src), "abc");
}

TEST(ProtectionTest, FileNamesAreAnsiTexts) {
  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string dir = tmp.path();
  // The name is in code page 936 ("\xD6\xD0" is U+4E2D); on disk it is UTF-8.
  std::string ansi = dir + "/\xD6\xD0.txt";
  std::string onDisk = dir + "/\xE4\xB8\xAD.txt";
  std::ofstream(onDisk, std::ios::binary) << "abc";
  // The two ANSI spellings, one with "/./", count as the same file.
  EXPECT_TRUE(SameFileName(ansi, dir + "/./\xD6\xD0.txt"));
  CountingCoder c;
  // The ANSI names lead to the file created under its UTF-8 name, which is then coded in place.
  c.CodeFile(ansi, dir + "/./\xD6\xD0.txt", paEncode);
  EXPECT_EQ(testing::ReadFile(onDisk), "bcd");
}

// A destination name of nothing but blanks and control characters means "code
// the source in place"; no file of that name is made.
TEST(ProtectionTest, BlankDestinationsCodeInPlace) {
  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string dir = tmp.path(), src = dir + "/a.txt";
  // Relative names resolve inside the temporary folder, should one be made.
  struct CwdGuard {
    // Saves the working directory; the destructor restores it when the test ends, even after a
    // fatal assertion returns early.
    std::filesystem::path Old = std::filesystem::current_path();
    ~CwdGuard() { std::filesystem::current_path(Old); }
  } cwd;
  // Inside the temporary folder, a file wrongly made under a blank name would be seen by the entry
  // count below.
  std::filesystem::current_path(dir);
  // The set covers empty, spaces and tabs, line breaks, other control characters and a lone NUL
  // byte; each must mean no name at all.
  const std::string blanks[] = {"", " \t", "\r\n", "\n", "\x01", " \x1F\x0B ", std::string(1, '\0')};
  for (const std::string& blank : blanks) {
    SCOPED_TRACE(testing::Hex(blank));
    // The file is rewritten each round, so every round starts from "abc".
    std::ofstream(src, std::ios::binary | std::ios::trunc) << "abc";
    CountingCoder c;
    c.CodeFile(src, blank, paEncode);
    EXPECT_EQ(testing::ReadFile(src), "bcd");

    // A separate cipher with the same password encodes "bcd" as a string, giving the bytes an
    // in-place file encode must produce.
    TCipher_Rijndael reference("pw");
    std::string expected = reference.EncodeString("bcd");
    TCipher_Rijndael f("pw");
    f.EncodeFile(src, blank);
    EXPECT_EQ(testing::ReadFile(src), expected);
    f.Done();
    f.DecodeFile(src, blank);
    EXPECT_EQ(testing::ReadFile(src), "bcd");

    // Only a.txt may exist, so no file was made for the blank name.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
  }
  // A name with a printable character is a file of its own.
  CountingCoder c;
  // "\x7F" is not among the blanks, so it names a file of its own. That file gets src's "bcd"
  // coded once more, "cde".
  c.CodeFile(src, "\x7F", paEncode);
  EXPECT_EQ(testing::ReadFile(dir + "/\x7F"), "cde");
}

TEST(ProtectionTest, AFileThatCannotBeReadRaises) {
  testing::TempDir tmp;
  ASSERT_TRUE(std::filesystem::is_directory(tmp.path()));
  std::string dir = tmp.path();
  // A folder opens for reading but refuses every read.
  auto expectReadError = [](const auto& run) {
    try {
      run();
      ADD_FAILURE() << "no error raised";
    } catch (const platform::EStreamError& e) {
      EXPECT_STREQ(e.what(), "Stream read error");
    }
  };
  CountingCoder c;
  // Each route must report the read failure instead of yielding an empty result: coding into a
  // separate file, paCalc in place, a hash of a file, a cipher file encode, and the same encode in
  // cmCBCMAC mode with an empty destination.
  expectReadError([&] { c.CodeFile(dir, dir + "/coded.bin", paEncode); });
  expectReadError([&] { c.CodeFile(dir, "", paCalc); });
  expectReadError([&] { THash_RipeMD256::CalcFile(dir, nullptr, fmtHEX); });
  TCipher_Rijndael f("pw");
  expectReadError([&] { f.EncodeFile(dir, dir + "/coded.bin"); });
  f.SetMode(cmCBCMAC);
  expectReadError([&] { f.EncodeFile(dir, ""); });
}

TEST(ProtectionTest, IdentityIsComplementedCrc16OfTheClassName) {
  // The complement of CRC16 with start value 0x1234 over all 16 characters of the class name. The
  // static and instance forms must agree.
  uint16_t expected = uint16_t(~CRC16(0x1234, "TCipher_Rijndael", 16));
  EXPECT_EQ(TProtection::Identity("TCipher_Rijndael"), expected);
  TCipher_Rijndael c;
  EXPECT_EQ(c.Identity(), expected);
}

TEST(CipherRegistryTest, RijndaelIsRegisteredAtStartUp) {
  auto list = CipherList();
  ASSERT_FALSE(list.empty());
  // The registered name drops "TCipher_". Lookups ignore case and also accept the full class name.
  EXPECT_EQ(list[0].Name, "Rijndael");
  EXPECT_EQ(list[0].Description, "");
  for (const char* name : {"Rijndael", "rijndael", "TCipher_Rijndael", "RIJNDAEL"})
    EXPECT_EQ(GetCipherClass(name), TCipher_Rijndael::ClassType()) << name;
  EXPECT_EQ(GetCipherClass("Blowfish"), nullptr);
  EXPECT_EQ(GetCipherName(TCipher_Rijndael::ClassType()), "Rijndael");
  EXPECT_EQ(DefaultCipherClass(), TCipher_Rijndael::ClassType());
  // A null default falls back to Rijndael instead of leaving no default.
  SetDefaultCipherClass(nullptr);
  EXPECT_EQ(DefaultCipherClass(), TCipher_Rijndael::ClassType());
  EXPECT_EQ(TCipher::MaxKeySize(TCipher_Rijndael::ClassType()), 32);
}

TEST(CipherRegistryTest, RegisterReplacesAndUnregisterRemoves) {
  // A null class is refused.
  EXPECT_FALSE(RegisterCipher(nullptr, "x", "y"));
  // Registering a class already in the list replaces its entry: the list still holds one entry,
  // and the name is trimmed to "AES".
  EXPECT_TRUE(RegisterCipher(TCipher_Rijndael::ClassType(), " AES ", "the block cipher"));
  auto list = CipherList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "AES");
  EXPECT_EQ(GetCipherClass("aes"), TCipher_Rijndael::ClassType());
  std::vector<std::pair<AnsiString, TCipherClass>> names;
  CipherNames(&names);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].first, "AES");
  EXPECT_TRUE(UnregisterCipher(TCipher_Rijndael::ClassType()));
  // A second removal of the same class reports false.
  EXPECT_FALSE(UnregisterCipher(TCipher_Rijndael::ClassType()));
  EXPECT_EQ(GetCipherClass("Rijndael"), nullptr);
  // GetCipherName still names a class that is no longer registered.
  EXPECT_EQ(GetCipherName(TCipher_Rijndael::ClassType()), "Rijndael");
  // An empty name makes the registry use the name taken from the class, "Rijndael" again.
  EXPECT_TRUE(RegisterCipher(TCipher_Rijndael::ClassType(), "", ""));
  EXPECT_EQ(CipherList()[0].Name, "Rijndael");
  // Create with a password returns a cipher that is already keyed.
  auto created = GetCipherClass("Rijndael")->Create("pw", nullptr);
  EXPECT_TRUE(created->Initialized());
}

TEST(CipherRegistryTest, HashRegistry) {
  // The hash list starts empty, yet RipeMD256 is the default without being registered.
  EXPECT_TRUE(HashList().empty());
  EXPECT_EQ(DefaultHashClass(), THash_RipeMD256::ClassType());
  // An empty name gives "CRC32", the part of the class name after "_"; the lookup also accepts
  // "hash_crc32", the class name without its "T" in any case.
  EXPECT_TRUE(RegisterHash(THash_CRC32::ClassType(), "", "CRC-32"));
  EXPECT_EQ(HashList()[0].Name, "CRC32");
  EXPECT_EQ(GetHashClass("hash_crc32"), THash_CRC32::ClassType());
  EXPECT_EQ(GetHashName(THash_MD4::ClassType()), "MD4");
  // A cipher built while MD4 is the default takes MD4 as its hash class.
  SetDefaultHashClass(THash_MD4::ClassType());
  TCipher_Rijndael withMd4;
  EXPECT_EQ(withMd4.HashClass(), THash_MD4::ClassType());
  // A null default restores RipeMD256.
  SetDefaultHashClass(nullptr);
  EXPECT_EQ(DefaultHashClass(), THash_RipeMD256::ClassType());
  EXPECT_TRUE(UnregisterHash(THash_CRC32::ClassType()));
  // A class name without "_" loses only its leading "T".
  EXPECT_TRUE(RegisterHash(TChecksum::ClassType(), "", ""));
  EXPECT_EQ(HashList()[0].Name, "Checksum");
  EXPECT_TRUE(UnregisterHash(TChecksum::ClassType()));
}

TEST(CipherRegistryTest, HashClassOfACipherChangesItsKey) {
  TCipher_Rijndael a, b;
  b.SetHashClass(THash_MD4::ClassType());
  a.InitKey("pw", nullptr);
  b.InitKey("pw", nullptr);
  // The default RipeMD256 digest is 32 bytes, so the derived key is 32 bytes and gives 14 rounds.
  EXPECT_EQ(a.Rounds(), 14);
  EXPECT_EQ(b.Rounds(), 10);  // a 16-byte digest gives a 16-byte key
  // A null hash class falls back to the current default.
  b.SetHashClass(nullptr);
  EXPECT_EQ(b.HashClass(), THash_RipeMD256::ClassType());
}

TEST(CipherRegistryTest, LibrarySelfTestPasses) {
  EXPECT_TRUE(CipherLibrarySelfTest());
  // The base TCipher class has no self-test of its own and reports failure.
  EXPECT_FALSE(TCipher::SelfTest(TCipher::ClassType()));
}

}  // namespace
}  // namespace dbengine
