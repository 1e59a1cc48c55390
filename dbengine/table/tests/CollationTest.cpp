#include <gtest/gtest.h>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dbengine/table/Collation.h"
#include "platform/CodePage.h"

namespace dbengine {
namespace {

// ICU itself, set up as the engine means to use it: the oracle of these tests.
class IcuOracle {
 public:
  IcuOracle() {
    UErrorCode status = U_ZERO_ERROR;
    FCase.reset(icu::Collator::createInstance(icu::Locale("zh"), status));
    EXPECT_TRUE(U_SUCCESS(status));
    FCase->setStrength(icu::Collator::TERTIARY);
    FNoCase.reset(FCase->clone());
    FNoCase->setStrength(icu::Collator::SECONDARY);
  }
  int Compare(const std::u16string& a, const std::u16string& b, bool ignoreCase) const {
    UErrorCode status = U_ZERO_ERROR;
    const auto r = (ignoreCase ? FNoCase : FCase)
                       ->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                 static_cast<int32_t>(b.size()), status);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }

 private:
  std::unique_ptr<icu::Collator> FCase, FNoCase;
};

int Sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string Ansi(const char* utf8) {
  return platform::Utf8ToAnsi(utf8);
}

const TvzCollation& C() {
  return TvzCollation::Instance();
}

TEST(Collation, ChineseTextsSortByPinyin) {
  // a, bu, ma, shu, wen, zhong
  const char* ordered[] = {"阿", "不", "妈", "书", "文", "中"};
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(C().CompareAnsi(Ansi(ordered[i]), Ansi(ordered[i + 1]), false), 0)
        << ordered[i] << " " << ordered[i + 1];
    EXPECT_GT(C().CompareWide(platform::Utf8ToWide(ordered[i + 1]),
                              platform::Utf8ToWide(ordered[i]), true),
              0);
  }
}

TEST(Collation, TableOfKnownSigns) {
  const struct {
    const char *a, *b;
    bool ignoreCase;
    int sign;
  } cases[] = {
      {"abc", "ABC", true, 0},      {"abc", "ABC", false, -1},
      {"Abc", "abd", true, -1},     {"Abc", "abd", false, -1},
      {"", "a", false, -1},         {"a", "", true, 1},
      {"a b", "ab", false, -1},     {"10", "9", false, -1},
      {"中文", "中文", false, 0},   {"中文A", "中文a", true, 0},
      {"中文A", "中文a", false, 1}, {"abc", "中", false, 1},  // Han before Latin in this order
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sign(C().CompareAnsi(Ansi(c.a), Ansi(c.b), c.ignoreCase)), c.sign)
        << c.a << " / " << c.b << " ignoreCase=" << c.ignoreCase;
    EXPECT_EQ(
        Sign(C().CompareWide(platform::Utf8ToWide(c.a), platform::Utf8ToWide(c.b), c.ignoreCase)),
        c.sign)
        << c.a << " / " << c.b;
  }
}

// The ASCII fast path must give exactly ICU's signs, case-sensitive or not.
TEST(Collation, AsciiFastPathAgreesWithIcu) {
  ASSERT_TRUE(C().HasAsciiFastPath());
  IcuOracle icu;
  std::mt19937 random(2024);
  // A small alphabet makes equal prefixes and case twins frequent.
  const std::string alphabet = "aAbBzZ09 -_.,'!~";
  std::uniform_int_distribution<int> length(0, 6), pick(0, 94), small(0, 15), coin(0, 1);
  for (int round = 0; round < 40000; ++round) {
    std::string a, b;
    const bool narrow = coin(random);
    for (int i = length(random); i > 0; --i)
      a += narrow ? alphabet[static_cast<size_t>(small(random))]
                  : static_cast<char>(0x20 + pick(random));
    for (int i = length(random); i > 0; --i)
      b += narrow ? alphabet[static_cast<size_t>(small(random))]
                  : static_cast<char>(0x20 + pick(random));
    const std::u16string wa(a.begin(), a.end()), wb(b.begin(), b.end());
    for (bool ignoreCase : {false, true}) {
      const int expected = icu.Compare(wa, wb, ignoreCase);
      ASSERT_EQ(Sign(C().CompareAnsi(a, b, ignoreCase)), expected)
          << "'" << a << "' '" << b << "' ignoreCase=" << ignoreCase;
      ASSERT_EQ(Sign(C().CompareWide(wa, wb, ignoreCase)), expected);
    }
  }
}

// Mixed texts (ASCII, Chinese, full-width, controls) go through ICU after the
// table decode, which must agree with the platform's converter.
TEST(Collation, MixedTextsAgreeWithIcu) {
  IcuOracle icu;
  const char* pieces[] = {"a",  "B",  " ",    "1", "中", "文", "书",
                          "Ａ", "ａ", "\x01", "é", "。", "丂"};
  std::vector<std::string> ansiPieces;
  for (const char* p : pieces) ansiPieces.push_back(Ansi(p));
  std::mt19937 random(77);
  std::uniform_int_distribution<int> length(0, 5), pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string a, b;
    for (int i = length(random); i > 0; --i) a += ansiPieces[static_cast<size_t>(pick(random))];
    for (int i = length(random); i > 0; --i) b += ansiPieces[static_cast<size_t>(pick(random))];
    const std::u16string wa = platform::AnsiToWide(a), wb = platform::AnsiToWide(b);
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(Sign(C().CompareAnsi(a, b, ignoreCase)), icu.Compare(wa, wb, ignoreCase))
          << platform::AnsiToUtf8(a) << " / " << platform::AnsiToUtf8(b);
    }
  }
}

// Wide texts with combining marks, which form single elements with the letter
// before them in the Chinese order (pinyin tones), and other non-ASCII pieces.
TEST(Collation, WideTextsWithCombiningMarksAgreeWithIcu) {
  IcuOracle icu;
  const std::u16string pieces[] = {u"a",      u"A",      u"b",      u"u",      u"e",
                                   u"\u0300", u"\u0301", u"\u0308", u"\u00FC", u"\u00E0",
                                   u"中",     u"\u0001", u" ",      u"-",      u"\uFDD0"};
  std::mt19937 random(31);
  std::uniform_int_distribution<int> length(0, 5), pick(0, std::size(pieces) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::u16string a, b;
    for (int i = length(random); i > 0; --i) a += pieces[static_cast<size_t>(pick(random))];
    for (int i = length(random); i > 0; --i) b += pieces[static_cast<size_t>(pick(random))];
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(Sign(C().CompareWide(a, b, ignoreCase)), icu.Compare(a, b, ignoreCase))
          << platform::WideToUtf8(a) << " / " << platform::WideToUtf8(b);
    }
  }
}

// Texts that begin alike are compared from where they part: the answer must
// be ICU's on the whole decoded texts. Pairs share starts of every kind (ASCII,
// Chinese, a two-byte character cut between its bytes, bytes that start no
// character), then differ in a character that may or may not join the one
// before it (combining marks and pinyin letters of the code page, case twins,
// trail-range ASCII after a lead byte), or one text simply ends.
TEST(Collation, TextsThatBeginAlikeAgreeWithIcuOnTheWholeTexts) {
  ASSERT_TRUE(C().SkipsEqualStarts());
  IcuOracle icu;
  std::vector<std::string> pieces;
  for (const char* p : {"a", "A", "b", "B", "z", "0", " ", "-", "@", "~", "\x7F", "\x01", "中",
                        "文", "书", "馆", "Ａ", "ａ", "é", "à", "ǖ", "ü", "。", "丂", "\u0101",
                        "\u01CE", "\u0251", "\u0261", "\u02CA", "\u02C7"})
    pieces.push_back(Ansi(p));
  // Bytes the code page reads oddly: a lead byte before a byte that is no trail, a
  // lone lead at the end, unassigned singles, a pair the code page leaves unmapped.
  for (const char* raw : {"\x81", "\x80", "\xFF", "\xFE", "\x81\x7F", "\xA1\x40", "\xD6",
                          "\xD0", "\x40", "\x41", "\xA2\xA0"})
    pieces.push_back(raw);
  std::mt19937 random(936);
  std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 4), coin(0, 3);
  const auto text = [&](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += pieces[pick(random)];
    return t;
  };
  for (int round = 0; round < 60000; ++round) {
    const std::string start = text(length(random) + coin(random));
    std::string a = start + text(length(random)), b = start + text(length(random));
    if (coin(random) == 0 && !a.empty()) b = a.substr(0, a.size() - 1);  // cut anywhere
    if (coin(random) == 0 && !b.empty()) b.back() = a.empty() ? 'x' : a.back();
    std::u16string wa, wb;
    TvzCollation::DecodeAnsi(a, wa);
    TvzCollation::DecodeAnsi(b, wb);
    for (bool ignoreCase : {false, true}) {
      ASSERT_EQ(Sign(C().CompareAnsi(a, b, ignoreCase)), icu.Compare(wa, wb, ignoreCase))
          << platform::AnsiToUtf8(a) << " / " << platform::AnsiToUtf8(b)
          << " ignoreCase=" << ignoreCase;
      ASSERT_EQ(Sign(C().CompareAnsi(b, a, ignoreCase)), icu.Compare(wb, wa, ignoreCase));
    }
  }
}

TEST(Collation, DecodeMatchesThePlatformConverter) {
  std::string all;
  for (unsigned lead = 0x81; lead <= 0xFE; lead += 3)
    for (unsigned trail = 0x40; trail <= 0xFE; trail += 5)
      if (trail != 0x7F) all += {static_cast<char>(lead), static_cast<char>(trail)};
  all += "plain ascii";
  std::u16string decoded;
  TvzCollation::DecodeAnsi(all, decoded);
  EXPECT_EQ(decoded, platform::AnsiToWide(all));
  // A lead byte at the end stands alone.
  TvzCollation::DecodeAnsi("a\x81", decoded);
  EXPECT_EQ(decoded, (std::u16string{u'a', u'\xFFFD'}));
}

TEST(Collation, SortedCorpusIsTotallyOrdered) {
  const char* words[] = {"Zebra", "apple", "Apple", "中国", "中文", "阿姨", "书籍", "book",
                         "Book",  "10",    "9",     "文学", "北京", "a b",  "ab",   ""};
  std::vector<std::string> keys;
  for (const char* w : words) keys.push_back(Ansi(w));
  for (bool ignoreCase : {false, true}) {
    std::sort(keys.begin(), keys.end(), [&](const std::string& x, const std::string& y) {
      return C().CompareAnsi(x, y, ignoreCase) < 0;
    });
    for (size_t i = 0; i < keys.size(); ++i)
      for (size_t j = i + 1; j < keys.size(); ++j)
        EXPECT_LE(C().CompareAnsi(keys[i], keys[j], ignoreCase), 0);
  }
}

TEST(Collation, SharedByManyThreads) {
  std::vector<std::string> keys;
  for (const char* w : {"中国", "中文", "abc", "ABC", "阿姨", "zeta"}) keys.push_back(Ansi(w));
  std::vector<int> expected;
  for (const auto& a : keys)
    for (const auto& b : keys) expected.push_back(Sign(C().CompareAnsi(a, b, true)));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 300; ++round) {
        size_t k = 0;
        for (const auto& a : keys)
          for (const auto& b : keys)
            if (Sign(C().CompareAnsi(a, b, true)) != expected[k++])
              ++mismatches[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace dbengine
