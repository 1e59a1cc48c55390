// String formats against python3's base64, binascii.hexlify and
// binascii.b2a_uu (backtick=True, lines joined without breaks; XX is the same
// with the xxencode alphabet). Expected texts were produced with those.

#include <gtest/gtest.h>

#include <algorithm>

#include "dbengine/storage/cipher/StringFormat.h"

namespace dbengine {
namespace {

// Returns the bytes 0, 1, …, n-1.
std::string Bytes0To(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char(i);
  return s;
}

// A null field skips that format for the case. XX is checked only when UU is set.
struct FormatCase {
  std::string Data;
  const char* Mime64;
  const char* UU;
  const char* XX;
  const char* Hex;
};

// Names the case by its data in test names: printable text as it is, other bytes in hex.
void PrintTo(const FormatCase& c, std::ostream* os) {
  const bool text = std::all_of(c.Data.begin(), c.Data.end(),
                                [](char ch) { return ch >= ' ' && ch <= '~' && ch != ';'; });
  if (text) {
    *os << "'" << c.Data << "'";
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  *os << c.Data.size() << " bytes ";
  // At most 8 bytes are shown, with "..." after longer data; the 46-byte case prints "46 bytes
  // 0001020304050607...".
  for (size_t i = 0; i < c.Data.size() && i < 8; ++i)
    *os << kHex[uint8_t(c.Data[i]) >> 4] << kHex[uint8_t(c.Data[i]) & 15];
  if (c.Data.size() > 8) *os << "...";
}

// In "abc" the UU text "#86)C" starts with "#", the count character for 3 bytes. The 46-byte row
// spans two UU lines, "M" for 45 bytes and then "!" for one.
const FormatCase kFormatCases[] = {
    {"a", "YQ==", "!80``", "-ME++", "61"},
    {"ab", "YWI=", "\"86(`", "0MK6+", "6162"},
    {"abc", "YWJj", "#86)C", "1MK7X", "616263"},
    {"Hello, World!", "SGVsbG8sIFdvcmxkIQ==", "-2&5L;&\\L(%=O<FQD(0``", "BG4JgP4wg63RjQalY6E++",
     "48656C6C6F2C20576F726C6421"},
    {Bytes0To(46), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLQ==",
     "M``$\"`P0%!@<(\"0H+#`T.#Q`1$A,4%187&!D:&QP='A\\@(2(C)\"4F)R@I*BLL!+0``",
     "h++20+kE3-UQ60Ec91+oC1l+F2VAI3FML4-YO4lkR5VwU6G6X70Ia7mUd8Wgg-9E++", nullptr},
    {"\xC2\x41\x24\x35", "wkEkNQ==", nullptr, nullptr, "C2412435"},
    {std::string(4, '\0'), "AAAAAA==", nullptr, nullptr, "00000000"},
};

class FormatCaseTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCaseTest, EncodesAndDecodesLikePython) {
  const FormatCase& c = GetParam();
  const char* data = c.Data.data();
  int32_t len = int32_t(c.Data.size());
  EXPECT_EQ(StrToFormat(data, len, fmtMIME64), c.Mime64);
  // Length -1 reads up to the first zero byte, as the "ab\0cd" case in ErrorsAndEmptyResults
  // shows.
  EXPECT_EQ(FormatToStr(c.Mime64, -1, fmtMIME64), c.Data);
  if (c.UU) {
    EXPECT_EQ(StrToFormat(data, len, fmtUU), c.UU);
    EXPECT_EQ(FormatToStr(c.UU, -1, fmtUU), c.Data);
    EXPECT_EQ(StrToFormat(data, len, fmtXX), c.XX);
    EXPECT_EQ(FormatToStr(c.XX, -1, fmtXX), c.Data);
  }
  if (c.Hex) {
    std::string lower = c.Hex;
    for (char& ch : lower) ch = char(tolower(ch));
    EXPECT_EQ(StrToFormat(data, len, fmtHEX), c.Hex);
    EXPECT_EQ(StrToFormat(data, len, fmtHEXL), lower);
    // Hex decoding accepts either case: fmtHEX reads lowercase and fmtHEXL reads uppercase.
    EXPECT_EQ(FormatToStr(lower, fmtHEX), c.Data);
    EXPECT_EQ(FormatToStr(c.Hex, -1, fmtHEXL), c.Data);
  }
  // fmtCOPY returns the input unchanged.
  EXPECT_EQ(StrToFormat(data, len, fmtCOPY), c.Data);
}

INSTANTIATE_TEST_SUITE_P(Python, FormatCaseTest, ::testing::ValuesIn(kFormatCases));

TEST(StringFormatTest, LongInputsRoundTripInEveryFormat) {
  std::string data;
  // Bytes vary by 31 each, wrapping through the char cast.
  for (int i = 0; i < 1000; ++i) data += char(i * 31 + 7);
  for (int32_t f : {fmtCOPY, fmtHEX, fmtHEXL, fmtMIME64, fmtUU, fmtXX}) {
    // 1 to 3 bytes cover Base64 padding. 44 to 46 and 90 to 91 sit around the 45-byte UU line
    // boundary.
    for (size_t n : {1, 2, 3, 44, 45, 46, 90, 91, 1000}) {
      std::string part = data.substr(0, n);
      std::string text = StrToFormat(part, f);
      EXPECT_TRUE(IsValidFormat(text.data(), int32_t(text.size()), f)) << f << " " << n;
      EXPECT_EQ(FormatToStr(text, f), part) << f << " " << n;
    }
  }
}

TEST(StringFormatTest, HexDecodingRules) {
  struct {
    const char* Text;
    int32_t Format;
    const char* Bytes;
  } cases[] = {
      {"0x1F", fmtHEX, "\x1F"}, {"$1F", fmtHEX, "\x1F"},   {"1F", fmtHEX, "\x1F"},
      {"1 F", fmtHEX, "\x1F"},  {"1f", fmtHEXL, "\x1F"},   {"1F", fmtHEXL, "\x1F"},
      {"1F2", fmtHEX, "\x1F"},  {"AB$1F", fmtHEX, "\x1F"}, {"$1F$2E", fmtHEX, "\x1F\x2E"},
  };
  // A "0x" or "$" prefix and a blank between digits are accepted, and a trailing odd digit yields
  // no byte. In "AB$1F" only the digits after "$" give a byte, while in "$1F$2E" both parts do.
  for (auto& c : cases) EXPECT_EQ(FormatToStr(c.Text, -1, c.Format), c.Bytes) << c.Text;
  EXPECT_EQ(StrToFormat("\x1F", 1, fmtHEX), "1F");
  EXPECT_EQ(StrToFormat("\x1F", 1, fmtHEXL), "1f");
}

TEST(StringFormatTest, Mime64DecodingRules) {
  struct {
    const char* Text;
    const char* Bytes;
  } cases[] = {
      // Short texts are completed.
      {"QQ", "A"},
      {"QUI", "AB"},
      // Separators are skipped.
      {"SGVs\r\nbG8=", "Hello"},
      // "=" closes its group: texts written back to back give their bytes back
      // to back, with no zero bytes for the padding in between.
      {"QQ==QUJD", "AABC"},
      {"QUI=QUI=", "ABAB"},
      {"=QQ", "A"},
      // A lone character after a closed group holds no whole byte.
      {"QUJ=D", "AB"},
  };
  for (auto& c : cases) EXPECT_EQ(FormatToStr(c.Text, -1, fmtMIME64), c.Bytes) << c.Text;
}

TEST(StringFormatTest, ErrorsAndEmptyResults) {
  // An unknown format such as fmtNONE, a zero length and a null pointer all give an empty text
  // instead of an error.
  EXPECT_EQ(StrToFormat("abc", 3, fmtNONE), "");
  EXPECT_EQ(StrToFormat("abc", 0, fmtHEX), "");
  EXPECT_EQ(StrToFormat(nullptr, 5, fmtHEX), "");
  EXPECT_EQ(StrToFormat("ab\0cd", -1, fmtHEX), "6162");
  struct {
    const char* Text;
    int32_t Format;
    bool Decode;  // FormatToStr, else StrToFormat
    const char* Message;
  } errors[] = {
      {"abc", 99, false, "String Format \"99\" not exists."},
      {"12G4", fmtHEX, true, "Input is not an valid Hexadecimal Format."},
      // A count character above 45 (here "N", value 46).
      {"N```", fmtUU, true, "Input is not an valid UU Coding Format."},
  };
  // Each error must be an EStringFormat with this exact text. Format 99 raises, while fmtNONE
  // above yields empty.
  for (auto& c : errors) {
    try {
      c.Decode ? FormatToStr(c.Text, -1, c.Format) : StrToFormat(c.Text, -1, c.Format);
      ADD_FAILURE() << c.Text;
    } catch (const EStringFormat& e) {
      EXPECT_STREQ(e.what(), c.Message);
    }
  }
  EXPECT_THROW(FormatToStr("#86", -1, fmtUU), EStringFormat);  // line cut short
  EXPECT_THROW(FormatToStr("YQ==!", -1, fmtMIME64), EStringFormat);
  // With an unknown format only an empty text counts as valid.
  EXPECT_TRUE(IsValidFormat("", 0, 99));
  EXPECT_FALSE(IsValidFormat("ab", 2, 99));
  // Raw bytes of any value can be put into hex.
  EXPECT_TRUE(IsValidString("any\xFF", 4, fmtHEX));
  EXPECT_FALSE(IsValidFormat("#86", -1, fmtUU));
}

// Every line starts with its count character right where the previous line
// ended; separators are skipped only between the digits of a line.
TEST(StringFormatTest, UULinesStartWithTheirCount) {
  struct {
    const char* Text;
    int32_t Format;
    const char* Bytes;  // nullptr: the text is refused
  } cases[] = {
      {"#86)C!80``", fmtUU, "abc" "a"},
      {"#8 6)\tC", fmtUU, "abc"},
      {"#86\r\n)C", fmtUU, "abc"},
      {"`", fmtUU, ""},
      {"``!80``", fmtUU, "a"},
      {"1MK7X", fmtXX, "abc"},
      {"1MK\r\n7X", fmtXX, "abc"},
      {" ", fmtUU, nullptr},
      {"\t", fmtUU, nullptr},
      {"\r\n", fmtUU, nullptr},
      {" #86)C", fmtUU, nullptr},
      {"\r\n#86)C", fmtUU, nullptr},
      {"#86)C\r\n!80``", fmtUU, nullptr},
      {"#86)C\r\n", fmtUU, nullptr},
      {"#86)C ", fmtUU, nullptr},
      {" ", fmtXX, nullptr},
      {"\r\n1MK7X", fmtXX, nullptr},
      {"1MK7X\n", fmtXX, nullptr},
  };
  // Valid texts must pass IsValidFormat and decode. Refused ones must fail it and also raise the
  // matching UU or XX error when decoded.
  for (auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.Text)));
    if (c.Bytes) {
      EXPECT_TRUE(IsValidFormat(c.Text, -1, c.Format));
      EXPECT_EQ(FormatToStr(c.Text, -1, c.Format), c.Bytes);
    } else {
      EXPECT_FALSE(IsValidFormat(c.Text, -1, c.Format));
      try {
        FormatToStr(c.Text, -1, c.Format);
        ADD_FAILURE() << "no error";
      } catch (const EStringFormat& e) {
        std::string expected = std::string("Input is not an valid ") +
                               (c.Format == fmtUU ? "UU" : "XX") + " Coding Format.";
        EXPECT_EQ(e.what(), expected);
      }
    }
  }
}

TEST(StringFormatTest, ConvertFormat) {
  // ConvertFormat decodes from the first format and encodes into the second.
  EXPECT_EQ(ConvertFormat("C2412435", -1, fmtHEX, fmtMIME64), "wkEkNQ==");
  EXPECT_EQ(ConvertFormat("wkEkNQ==", -1, fmtMIME64, fmtHEXL), "c2412435");
  // Equal formats return the text unchanged.
  EXPECT_EQ(ConvertFormat("same", -1, fmtUU, fmtUU), "same");
  EXPECT_EQ(ConvertFormat("x", -1, fmtNONE, fmtHEX), "");
}

TEST(StringFormatTest, RegistryAndDefault) {
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);
  EXPECT_EQ(StrToFormat("\xC2\x41\x24\x35", 4, fmtDEFAULT), "wkEkNQ==");
  // A known format becomes the default and is returned.
  EXPECT_EQ(SetDefaultStringFormat(fmtHEX), fmtHEX);
  EXPECT_EQ(StrToFormat("\x1F", 1, fmtDEFAULT), "1F");
  // An unknown identifier returns 0 and leaves MIME64 as the default, although HEX was set before.
  EXPECT_EQ(SetDefaultStringFormat(12345), 0);
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);
  // fmtDEFAULT is returned as given, and the default reads as MIME64.
  EXPECT_EQ(SetDefaultStringFormat(fmtDEFAULT), fmtDEFAULT);
  EXPECT_EQ(DefaultStringFormat(), fmtMIME64);

  std::vector<std::pair<AnsiString, TStringFormatClass>> names;
  GetStringFormats(&names);
  // Six formats, with descriptions, in registration order.
  ASSERT_EQ(names.size(), 6u);
  const char* expected[] = {"copy Input to Output", "Hexadecimal", "Hexadecimal lowercase",
                            "MIME Base 64",         "UU Coding",   "XX Coding"};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(names[i].first, expected[i]);
  EXPECT_EQ(StringFormat(fmtXX), StringFormatClass_XX());
  EXPECT_EQ(StringFormat(77), nullptr);
  // Registering a class with a known identifier replaces it in place.
  TStringFormatClass again[] = {StringFormatClass_HEX(), nullptr};
  // Two entries, the last null. Registering HEX again keeps the count at six.
  RegisterStringFormats(again, 2);
  names.clear();
  GetStringFormats(&names);
  EXPECT_EQ(names.size(), 6u);
  // A null output list is accepted.
  GetStringFormats(nullptr);
}

}  // namespace
}  // namespace dbengine
