/*
 * Checks ObjectDataOfGroup, which takes the bytes out of a group's \*\objdata hexadecimal, and
 * GifObjectGroup, whose output that function reads back. HimetricToTwips is checked by two worked
 * values.
 */
#include <gtest/gtest.h>

#include "richedit/EmbeddedObjectRtf.h"

namespace richedit {
namespace {

// Blanks, line breaks and either case of digits are skipped or taken. \objdatax is not mistaken
// for \objdata. Missing data, odd digits, \bin, non-hex characters and an unclosed group all give
// nullopt.
TEST(EmbeddedObjectRtf, ObjectDataOfGroup) {
  struct Case {
    const char* name;
    std::string group;
    std::optional<std::string> data;
  } cases[] = {
      {"plain", "{\\object{\\*\\objclass X}{\\*\\objdata 0102ff}}", std::string("\x01\x02\xff", 3)},
      {"lines and blanks", "{\\object{\\*\\objdata\r\n01 02\r\nAB\tcd\r\n}{\\result x}}",
       std::string("\x01\x02\xab\xcd", 4)},
      {"empty data", "{\\object{\\*\\objdata}}", std::string()},
      {"a longer word first", "{\\object{\\*\\objdatax 99}{\\*\\objdata 42}}", std::string("\x42")},
      {"no data", "{\\object{\\*\\objclass X}{\\result y}}", std::nullopt},
      {"odd digits", "{\\object{\\*\\objdata 012}}", std::nullopt},
      {"binary data", "{\\object{\\*\\objdata\\bin3 abc}}", std::nullopt},
      {"not hexadecimal", "{\\object{\\*\\objdata 01zz}}", std::nullopt},
      {"cut short", "{\\object{\\*\\objdata 0102", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ObjectDataOfGroup(c.group), c.data) << c.name;
}

TEST(EmbeddedObjectRtf, GifObjectGroupCarriesDataAndResult) {
  GifObjectGroupParts parts;
  parts.objectData = std::string("\x01\x05\x00\x00\xff", 5) + std::string(100, 'z');
  parts.widthTwips = 1440;
  parts.heightTwips = 720;
  parts.resultPng = "\x89PNG";
  parts.resultWidth = 96;
  parts.resultHeight = 48;
  std::string g = GifObjectGroup(parts);
  // The group begins with the object header, giving width and height in twips, then the class and
  // the data.
  EXPECT_EQ(g.rfind("{\\object\\objemb\\objw1440\\objh720{\\*\\objclass Zintrax.GifAnimator.1}"
                    "{\\*\\objdata\r\n0105",
                    0),
            0u)
      << g;
  EXPECT_NE(
      g.find("{\\result{\\pict\\pngblip\\picw96\\pich48\\picwgoal1440\\pichgoal720\r\n89504e47"),
      std::string::npos)
      << g;
  EXPECT_EQ(g.back(), '}');
  // The data comes back unchanged from the group that was built.
  EXPECT_EQ(ObjectDataOfGroup(g), parts.objectData);
  // Hexadecimal comes in lines of 128 digits.
  std::size_t data = g.find("\\objdata") + 8;
  EXPECT_EQ(g.substr(data, 2), "\r\n");
  // 105 bytes make 210 digits, so the first line holds a full 128 digits before its break.
  EXPECT_EQ(g.substr(data + 2 + 128, 2), "\r\n");

  parts.resultPng.clear();
  // With no result picture, the \result group is left out.
  EXPECT_EQ(GifObjectGroup(parts).find("\\result"), std::string::npos);
  EXPECT_EQ(HimetricToTwips(2540), 1440);
  // 79 × 1440 / 2540 ≈ 44.79, and the answer is 44, so the fraction is dropped.
  EXPECT_EQ(HimetricToTwips(79), 44);
}

}  // namespace
}  // namespace richedit
