/*
 * Checks the string list: splitting text on any line break and joining with CRLF, comma text with
 * quoting in both directions, name=value lookups by case-insensitive name, case-insensitive search
 * and sort, and saving to and loading from files.
 */
#include <gtest/gtest.h>

#include "platform/StringList.h"
#include "platform/tests/TestSupport.h"

namespace platform {
namespace {

TEST(StringList, TextJoinsWithCrLfAndSplitsAnyBreak) {
  TStringList l;
  // CRLF, LF and a bare CR each end a line. The final break adds no empty item, which gives four
  // items.
  l.SetText("a\r\nb\nc\rd\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[3], "d");
  EXPECT_EQ(l.Text(), "a\r\nb\r\nc\r\nd\r\n");
  l.SetText("x\r\n\r\ny");
  EXPECT_EQ(l.Count(), 3);  // an empty line in the middle stays
  l.SetText("");
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.Text(), "");
}

TEST(StringList, CommaTextQuotingBothWays) {
  struct Case {
    std::vector<std::string> items;
    const char* comma;
  };
  // An item containing a blank, quote or comma is quoted, with inner quotes doubled. A list of one
  // empty item is written as "" so that it reads back as one item instead of none.
  const Case cases[] = {
      {{"a", "b"}, "a,b"},
      {{"a b", "c"}, "\"a b\",c"},
      {{"say \"hi\"", "x,y"}, "\"say \"\"hi\"\"\",\"x,y\""},
      {{""}, "\"\""},
      {{"a", "", "b"}, "a,,b"},
      {{"\xD6\xD0\xCE\xC4", "z"}, "\xD6\xD0\xCE\xC4,z"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    TStringList l;
    for (const auto& s : c.items) l.Add(s);
    EXPECT_EQ(l.CommaText(), c.comma);
    TStringList back;
    back.SetCommaText(c.comma);
    EXPECT_EQ(back.Items(), c.items) << c.comma;
  }
}

TEST(StringList, CommaTextReadsBlanksAsSeparators) {
  TStringList l;
  // Outside quotes, a blank separates items as a comma does, and extra blanks around items are
  // dropped. A trailing comma adds an empty last item.
  l.SetCommaText(" a b , c,");
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"a", "b", "c", ""}));
  l.SetCommaText("\"open");  // an unterminated quote takes the rest
  EXPECT_EQ(l.Items(), (std::vector<std::string>{"open"}));
}

TEST(StringList, NameValuePairs) {
  TStringList l;
  l.Add("Host=127.0.0.1");
  l.Add("port=5764");
  l.Add("novalue");
  EXPECT_EQ(l.Values("PORT"), "5764");
  EXPECT_EQ(l.Values("missing"), "");
  EXPECT_EQ(l.IndexOfName("host"), 0);
  EXPECT_EQ(l.IndexOfName("hos"), -1);  // a name matches whole, not by its start
  EXPECT_EQ(l.IndexOfName("host="), -1);
  EXPECT_EQ(l.Names(2), "");
  l.SetValues("Port", "5774");
  EXPECT_EQ(l[1], "Port=5774");
  l.SetValues("New", "1");
  EXPECT_EQ(l.Count(), 4);
  // Setting an empty value removes the whole pair.
  l.SetValues("host", "");
  EXPECT_EQ(l.IndexOfName("Host"), -1);
  EXPECT_EQ(l.ValueFromIndex(0), "5774");
  EXPECT_THROW(l[99], Exception);
  EXPECT_THROW(l.Insert(99, "x"), Exception);
}

TEST(StringList, IndexOfSortAndFiles) {
  testing::TempDir dir;
  TStringList l;
  l.SetCommaText("b,A,c");
  // IndexOf ignores case, and Sort orders without regard to case, putting A before b.
  EXPECT_EQ(l.IndexOf("a"), 1);
  l.Sort();
  EXPECT_EQ(l.CommaText(), "A,b,c");
  l.SaveToFile((dir / "l.txt"));
  TStringList back;
  back.LoadFromFile((dir / "l.txt"));
  EXPECT_EQ(back.Text(), "A\r\nb\r\nc\r\n");
  EXPECT_THROW(back.LoadFromFile((dir / "none")), EStreamError);
}

}  // namespace
}  // namespace platform
