/*
 * Tests Base64Encode and Base64Decode against the RFC 4648 vectors and python3's base64 module.
 * Encoded text is broken with CR LF after each 76 characters, and Base64EncodedLength predicts its
 * size. The decoder skips characters outside the alphabet and decodes a partial tail.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/Base64.h"
#include "platform/tests/TestSupport.h"

namespace platform {
namespace {

struct Vector {
  const char* plain;
  const char* encoded;
};

// RFC 4648 section 10.
const Vector kRfc4648[] = {{"", ""},
                           {"f", "Zg=="},
                           {"fo", "Zm8="},
                           {"foo", "Zm9v"},
                           {"foob", "Zm9vYg=="},
                           {"fooba", "Zm9vYmE="},
                           {"foobar", "Zm9vYmFy"}};

TEST(Base64, Rfc4648VectorsBothWays) {
  for (const auto& v : kRfc4648) {
    EXPECT_EQ(Base64Encode(std::string(v.plain)), v.encoded) << v.plain;
    EXPECT_EQ(Base64Decode(v.encoded), v.plain) << v.encoded;
  }
}

// Line breaking at 76 characters, for the lengths around each boundary.
TEST(Base64, LineBreaksAfterEvery76Characters) {
  struct Case {
    size_t bytes;
    std::vector<size_t> lines;  // lengths of the lines ended by CR LF, then the tail
    bool endsWithBreak;
  };
  // Each 3 bytes give 4 characters, so 57 bytes fill one 76-character line. 54 bytes give 72
  // characters and no break; 55 to 57 give 76 plus CR LF; 58 give 76, CR LF and a 4-character
  // tail. A full last line also ends with CR LF.
  const Case cases[] = {
      {54, {72}, false},    {55, {76}, true},      {56, {76}, true},          {57, {76}, true},
      {58, {76, 4}, false}, {114, {76, 76}, true}, {115, {76, 76, 4}, false},
  };
  for (const auto& c : cases) {
    std::string data(c.bytes, 'x');
    std::string text = Base64Encode(data);
    EXPECT_EQ(text.size(), Base64EncodedLength(c.bytes)) << c.bytes;
    size_t pos = 0;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      size_t crlf = text.find("\r\n", pos);
      size_t len = (crlf == std::string::npos ? text.size() : crlf) - pos;
      EXPECT_EQ(len, c.lines[i]) << c.bytes << " line " << i;
      // pos steps over the CR LF after each broken line, so after the loop it must land exactly at
      // the end.
      pos += len + (crlf == std::string::npos ? 0 : 2);
    }
    EXPECT_EQ(pos, text.size()) << c.bytes;
    EXPECT_EQ(text.size() >= 2 && text.substr(text.size() - 2) == "\r\n", c.endsWithBreak)
        << c.bytes;
    EXPECT_EQ(Base64Decode(text), data);
  }
}

TEST(Base64, DecoderSkipsForeignCharactersAndKeepsPartialTail) {
  // Padding ends a group but not the text: "Zm8=" gives "fo" and decoding goes on with "Zm9v". A
  // lone "Z" holds only 6 bits, less than a byte, so it gives nothing.
  const Vector cases[] = {
      {"foobar", "Zm9v\r\nYmFy"},
      {"foobar", " Z m9v\tYm Fy\n"},
      {"fo", "Zm8"},
      {"f", "Zg"},
      {"", "Z"},
      {"fofoo", "Zm8=Zm9v"},
      {"", "@@@!!"},
  };
  for (const auto& v : cases) EXPECT_EQ(Base64Decode(v.encoded), v.plain) << v.encoded;
}

// python3's base64 module as the oracle, with CR LF put after every 76 characters.
TEST(Base64, MatchesPythonForRandomData) {
  testing::TempDir dir;
  std::mt19937 rng(7);
  std::string data(5000, '\0');
  for (auto& c : data) c = static_cast<char>(rng());
  testing::WriteFile(dir / "in.bin", data);
  std::string expected;
  ASSERT_EQ(testing::RunTool({"python3", "-c",
                              "import base64,sys; e=base64.b64encode(open(sys.argv[1],'rb')"
                              ".read()).decode(); sys.stdout.write(''.join(e[i:i+76]+('\\r\\n' "
                              "if len(e[i:i+76])==76 else '') for i in range(0,len(e),76)))",
                              dir / "in.bin"},
                             "", &expected),
            0);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Base64Encode(data), expected);
  EXPECT_EQ(Base64Decode(expected), data);
  // Without line breaks, 5000 bytes give (5000 + 2) / 3 * 4 = 6668 characters.
  EXPECT_EQ(Base64Encode(data, false).size(), (data.size() + 2) / 3 * 4);
}

}  // namespace
}  // namespace platform
