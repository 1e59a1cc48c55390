/*
 * Checks how file bytes become displayable UTF-8 text and how a file's head is read.
 * TextOfFileBytes keeps valid UTF-8 and decodes the rest from a code page, routing Big5 through a
 * replaceable converter; IsRtfBytes spots RTF; WholeCharacters trims a cut last character;
 * ReadFileHead reads at most a given number of bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/CodePage.h"
#include "utility/TextFileText.h"

using namespace utility;

TEST(TextFileText, Encodings) {
  const std::string gbk = platform::Utf8ToAnsi("中文");
  EXPECT_EQ(TextOfFileBytes("plain", false), "plain");
  EXPECT_EQ(TextOfFileBytes("中文", false), "中文");            // valid UTF-8 stays
  EXPECT_EQ(TextOfFileBytes(gbk, false), "中文");               // else code page 936
  EXPECT_EQ(TextOfFileBytes(platform::Utf8ToBig5("國"), true), "國");  // default: decoding only
  // The converter is global, so it is reset to nullptr at the end to keep later tests on the
  // default decoding.
  SetBig5ToGbConverter([](const std::string& s) { return "converted:" + platform::Big5ToUtf8(s); });
  EXPECT_EQ(TextOfFileBytes(platform::Utf8ToBig5("國"), true), "converted:國");
  SetBig5ToGbConverter(nullptr);
}

TEST(TextFileText, RtfAndWholeCharacters) {
  EXPECT_TRUE(IsRtfBytes("{\\rtf1 x}"));
  // Leading blanks before "{\rtf" still count as RTF.
  EXPECT_TRUE(IsRtfBytes("\r\n {\\rtf1"));
  EXPECT_FALSE(IsRtfBytes("rtf"));
  EXPECT_EQ(WholeCharacters("ab\xE4\xB8"), "ab");                  // cut UTF-8 sequence
  const std::string gbk = platform::Utf8ToAnsi("中文中文");
  EXPECT_EQ(WholeCharacters(gbk.substr(0, 7)), gbk.substr(0, 6));  // cut double-byte character
  EXPECT_EQ(WholeCharacters(gbk), gbk);
  // GBK whose only double-byte characters end the text: nothing is cut.
  for (const char* utf8 : {"abc中", "中", "x文字"}) {
    const std::string text = platform::Utf8ToAnsi(utf8);
    EXPECT_EQ(WholeCharacters(text), text) << utf8;
    // Cutting the last byte of a double-byte character removes both of its bytes.
    EXPECT_EQ(WholeCharacters(text.substr(0, text.size() - 1)),
              text.substr(0, text.size() - 2))
        << utf8 << " cut inside its last character";
  }
  // UTF-8 cut after one, two and three bytes of a four-byte character.
  for (std::size_t cut : {1u, 2u, 3u})
    EXPECT_EQ(WholeCharacters(std::string("ab\xF0\x9F\x98\x80").substr(0, 2 + cut)), "ab") << cut;
}

TEST(TextFileText, ReadFileHeadIsCapped) {
  // The process id keeps the folders of parallel runs apart.
  const auto dir = std::filesystem::temp_directory_path() / ("dravik_head_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the stream so the bytes are on disk before they are read.
    std::ofstream f(dir / "big.txt", std::ios::binary);
    f << std::string(1000, 'x');
  }
  std::string bytes = "old";
  EXPECT_TRUE(ReadFileHead((dir / "big.txt").string(), 100, bytes));
  EXPECT_EQ(bytes, std::string(100, 'x'));
  // A cap above the file's size reads the whole file.
  EXPECT_TRUE(ReadFileHead((dir / "big.txt").string(), 5000, bytes));
  EXPECT_EQ(bytes.size(), 1000u);
  bytes = "old";
  EXPECT_FALSE(ReadFileHead(dir.string(), 100, bytes));  // a folder
  EXPECT_FALSE(ReadFileHead((dir / "none.txt").string(), 100, bytes));
  // A failed read leaves the caller's string untouched.
  EXPECT_EQ(bytes, "old");
  std::filesystem::remove_all(dir);
}
