// Code page 1252 against python3's codec as the oracle: every byte the code
// page defines reads as python reads it and writes back as itself.
#include "richedit/WesternCodePage.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/tests/TestSupport.h"
#include "richedit/RtfWriter.h"

namespace richedit {
namespace {

TEST(WesternCodePageTest, MatchesPythonCodec) {
  std::string out;
  int rc = platform::testing::RunTool(
      {"python3", "-c",
       "print(' '.join(str(ord(bytes([b]).decode('cp1252', 'ignore') or '\\uffff')) "
       "for b in range(256)))"},
      "", &out);
  if (rc != 0) GTEST_SKIP() << "python3 is not available";
  std::istringstream in(out);
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    int expected = -1;
    ASSERT_TRUE(in >> expected) << b;
    SCOPED_TRACE(b);
    if (expected == 0xFFFF) {
      // Undefined in the code page: the C1 control of the same value, both ways.
      ++undefined;
      EXPECT_EQ(Cp1252ToUnicode(static_cast<unsigned char>(b)), b);
      EXPECT_EQ(UnicodeToCp1252(static_cast<char16_t>(b)), b);
      continue;
    }
    EXPECT_EQ(Cp1252ToUnicode(static_cast<unsigned char>(b)), expected);
    EXPECT_EQ(UnicodeToCp1252(static_cast<char16_t>(expected)), b);
  }
  EXPECT_EQ(undefined, 5);
  // C1 controls the code page puts other characters in place of have no byte.
  EXPECT_EQ(UnicodeToCp1252(0x0080), -1);
  EXPECT_EQ(UnicodeToCp1252(0x0093), -1);
  EXPECT_EQ(UnicodeToCp1252(0x4E2D), -1);
}

TEST(WesternCodePageTest, WriterPutsWesternTextInCodePage1252) {
  RtfWriter w;
  RtfCharFormat f;
  f.fontName = u"Arial";
  f.charset = 0;
  w.BeginParagraph(RtfParaFormat());
  w.Text(u"\u20ac\u201cq\u201d\u00e9\u0093\u4e2d", f);
  std::string rtf = w.Finish();
  EXPECT_NE(rtf.find("\\'80\\'93q\\'94\\'E9\\u147?\\u20013?"), std::string::npos) << rtf;
}

}  // namespace
}  // namespace richedit
