// Text, buffer and bit routines of the cipher library.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "dbengine/storage/cipher/CoderUtil.h"

namespace dbengine {
namespace {

TEST(CoderUtilTest, InsertCRAndDeleteCR) {
  // A CRLF follows every full piece of Len characters, so a text of 6 with Len 3 ends in one. A
  // Len equal to or above the text's length, zero or negative leaves the text unchanged.
  EXPECT_EQ(InsertCR("abcdef", 3), "abc\r\ndef\r\n");
  EXPECT_EQ(InsertCR("abcdefg", 3), "abc\r\ndef\r\ng");
  EXPECT_EQ(InsertCR("abcdef", 6), "abcdef");
  EXPECT_EQ(InsertCR("abcdef", 0), "abcdef");
  EXPECT_EQ(InsertCR("abcdef", -2), "abcdef");
  // DeleteCR drops every CR and LF, whether paired or alone.
  EXPECT_EQ(DeleteCR("a\r\nb\nc\r"), "abc");
}

TEST(CoderUtilTest, InsertAndRemoveBlocks) {
  // Each piece of Len characters is wrapped, but a text no longer than Len stays unwrapped.
  EXPECT_EQ(InsertBlocks("abcdefg", "<", ">", 3), "<abc><def><g>");
  EXPECT_EQ(InsertBlocks("abc", "<", ">", 3), "abc");
  EXPECT_EQ(RemoveBlocks("<abc><def><g>", "<", ">"), "abcdefg");
  // Only what stands between a begin marker and the next end marker is kept: the unclosed <cd and
  // text outside blocks are dropped, and a text with no block gives empty.
  EXPECT_EQ(RemoveBlocks("junk<ab>junk<cd", "<", ">"), "abcd");
  EXPECT_EQ(RemoveBlocks("no blocks", "<", ">"), "");
  // With an empty begin marker each piece before an end marker counts; with both markers empty the
  // text comes back whole.
  EXPECT_EQ(RemoveBlocks("ab>cd>", "", ">"), "abcd");
  EXPECT_EQ(RemoveBlocks("abc", "", ""), "abc");
}

TEST(CoderUtilTest, ShortClassName) {
  // The short name is the part after the underscore. A name without one is kept whole, and null
  // gives empty.
  EXPECT_EQ(GetShortClassName("TCipher_Rijndael"), "Rijndael");
  EXPECT_EQ(GetShortClassName("THash_RipeMD256"), "RipeMD256");
  EXPECT_EQ(GetShortClassName("TProtection"), "TProtection");
  EXPECT_EQ(GetShortClassName(nullptr), "");
}

TEST(CoderUtilTest, TrimTakesControlCharactersForBlanks) {
  struct {
    std::string Value, Trimmed;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {std::string("\0\x01\x1F ", 4), ""},
      {" a b ", "a b"},
      {"\ta\r\n", "a"},
      {"\x7F", "\x7F"},
      {"\xA0x\xFF", "\xA0x\xFF"},
      {std::string("a\0", 2), "a"},
  };
  // Every byte up to 0x20, zero included, counts as blank at either end, while 0x7F and bytes from
  // 0x80 are kept.
  for (auto& c : cases) EXPECT_EQ(Trim(c.Value), c.Trimmed) << c.Value;
}

TEST(CoderUtilTest, XORBuffersAndMemCompare) {
  uint8_t a[7] = {1, 2, 3, 4, 5, 6, 7}, b[7] = {7, 6, 5, 4, 3, 2, 1}, d[7];
  XORBuffers(a, b, 7, d);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(d[i], a[i] ^ b[i]);
  XORBuffers(a, b, 7, a);  // into a source
  for (int i = 0; i < 7; ++i) EXPECT_EQ(a[i], d[i]);
  EXPECT_EQ(MemCompare("abc", "abc", 3), 0);
  EXPECT_EQ(MemCompare("abc", "abd", 0), 0);
  // The result is the difference of the first unequal bytes read as unsigned: 'c' - 'd' is -1 and
  // 0xFF - 0x01 is 254. Length 0 compares nothing.
  EXPECT_EQ(MemCompare("abc", "abd", 3), -1);
  EXPECT_EQ(MemCompare("\xFF", "\x01", 1), 254);
}

TEST(CoderUtilTest, RndXORBuffer) {
  // A null buffer or a zero size returns the seed untouched.
  EXPECT_EQ(RndXORBuffer(42, nullptr, 10), 42);
  uint8_t buf[3] = {0, 0, 0};
  EXPECT_EQ(RndXORBuffer(42, buf, 0), 42);
  // seed ^= byte; seed = seed * 134775813 + 1; byte = seed >> 24.
  uint32_t seed = 42;
  uint8_t expected[3];
  // The buffer is all zero, so seed ^= byte changes nothing and the expected bytes follow from the
  // recurrence alone; the function returns the last seed.
  for (int i = 0; i < 3; ++i) {
    seed = seed * 134775813u + 1u;
    expected[i] = uint8_t(seed >> 24);
  }
  EXPECT_EQ(uint32_t(RndXORBuffer(42, buf, 3)), seed);
  EXPECT_EQ(0, std::memcmp(buf, expected, 3));
}

TEST(CoderUtilTest, BitRoutines) {
  struct {
    uint32_t Value, Shift, Rol, Ror;
  } rot[] = {{0x80000001, 0, 0x80000001, 0x80000001},
             {0x80000001, 1, 0x00000003, 0xC0000000},
             {0x80000001, 32, 0x80000001, 0x80000001},
             {0x12345678, 8, 0x34567812, 0x78123456}};
  for (auto& r : rot) {
    // A shift of 32 leaves the value unchanged, the same as a shift of 0.
    EXPECT_EQ(ROL(r.Value, r.Shift), r.Rol);
    EXPECT_EQ(ROR(r.Value, r.Shift), r.Ror);
  }
  // The first argument is rotated by the third, then the second is added or subtracted: ROL(1, 1)
  // = 2 plus 5 gives 7, and ROR(2, 1) = 1 minus 1 gives 0.
  EXPECT_EQ(ROLADD(1, 5, 1), 7u);
  EXPECT_EQ(ROLSUB(1, 1, 1), 1u);
  EXPECT_EQ(RORADD(2, 1, 1), 2u);
  EXPECT_EQ(RORSUB(2, 1, 1), 0u);
  // SwapBits reverses the order of all 32 bits.
  EXPECT_EQ(SwapBits(1), 0x80000000u);
  EXPECT_EQ(SwapBits(0x0000000F), 0xF0000000u);
  struct {
    uint32_t Value;
    int32_t LS, MS, One;
  } bits[] = {
      {0, 0, 0, 0}, {1, 0, 0, 0}, {0x80, 7, 7, 7}, {0x90, 4, 7, 0}, {0x80000000, 31, 31, 31}};
  // 0 and 1 both give 0, so a zero result does not prove bit 0 is set. OneBit gives 0 for 0x90,
  // which has bits 4 and 7 set.
  for (auto& b : bits) {
    EXPECT_EQ(LSBit(b.Value), b.LS) << b.Value;
    EXPECT_EQ(MSBit(b.Value), b.MS) << b.Value;
    EXPECT_EQ(OneBit(b.Value), b.One) << b.Value;
  }
  EXPECT_EQ(SwapInteger(0x12345678), 0x78563412u);
  uint32_t words[3] = {0x01020304, 0x05060708, 0x0A0B0C0D}, out[3];
  SwapIntegerBuffer(words, out, 3);
  EXPECT_EQ(out[0], 0x04030201u);
  EXPECT_EQ(out[2], 0x0D0C0B0Au);
  // A count of zero leaves the words alone.
  SwapIntegerBuffer(words, words, 0);
  EXPECT_EQ(words[0], 0x01020304u);
  EXPECT_GE(CPUType(), 4);
  EXPECT_GT(PerfFreq(), 0);
}

TEST(CoderUtilTest, ProgressFiguresAboveInt32AreSaturated) {
  std::vector<std::pair<int32_t, int32_t>> seen;
  Progress = [&](const void*, int32_t cur, int32_t max) { seen.emplace_back(cur, max); };
  // Figures above INT32_MAX reach the hook as INT32_MAX, and with no hook set DoProgress does
  // nothing.
  DoProgress(nullptr, 7, 9);
  DoProgress(nullptr, 5000000000LL, 6000000000LL);
  Progress = nullptr;
  DoProgress(nullptr, 1, 1);  // no hook: nothing happens
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(7, 9));
  EXPECT_EQ(seen[1], std::make_pair(INT32_MAX, INT32_MAX));
}

TEST(CoderUtilTest, TestVectorAndTablesCheck) {
  // Only the first and last of the 32 test vector bytes are checked; InitTestIsOk must report
  // success.
  EXPECT_EQ(GetTestVector()[0], 0x30);
  EXPECT_EQ(GetTestVector()[31], 0xB1);
  EXPECT_TRUE(InitTestIsOk());
}

}  // namespace
}  // namespace dbengine
