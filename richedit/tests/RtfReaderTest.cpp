#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "richedit/RtfReader.h"
#include "richedit/tests/ListFixture.h"
#include "richedit/tests/RtfTrace.h"
#include "richedit/tests/StableSave.h"

namespace richedit {
namespace {

using testing::Trace;

// Font 0 is 宋体 (GBK name bytes), font 1 a Western font, font 2 a BIG5 one.
#define HEAD                                                                          \
  "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}" \
  "{\\f1\\fswiss\\fcharset0 Arial;}{\\f2\\fnil\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}" \
  "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"

struct ReadCase {
  const char* name;
  const char* rtf;
  const char* trace;
};

const ReadCase kCases[] = {
    {"plain", HEAD "\\pard Hello\\par world}",
     "T[Hello] font=宋体 cs=134\nP\nT[world] font=宋体 cs=134\nEND\n"},
    {"gbk_hex", HEAD "\\pard\\f0 \\'d6\\'d0\\'ce\\'c4}", "T[中文] font=宋体 cs=134\nEND\n"},
    {"gbk_raw_bytes", HEAD "\\pard\\f0 \xd6\xd0\xce\xc4}", "T[中文] font=宋体 cs=134\nEND\n"},
    {"unicode_uc1", HEAD "\\pard\\uc1\\u20013?\\u25991?}", "T[中文] font=宋体 cs=134\nEND\n"},
    {"unicode_uc2_skips_two_bytes", HEAD "\\pard\\uc2\\u20013\\'d6\\'d0 x}",
     "T[中 x] font=宋体 cs=134\nEND\n"},
    {"unicode_negative", HEAD "\\pard\\u-201?}", "T[\xef\xbc\xb7] font=宋体 cs=134\nEND\n"},
    {"big5_font", HEAD "\\pard\\f2 \\'a4\\'a4}", "T[中] font=新細明體 cs=136\nEND\n"},
    {"escapes", HEAD "\\pard a\\{b\\}c\\\\d\\tab e\\line f\\~g}",
     "T[a{b}c\\d\te\xe2\x80\xa8" "f\xc2\xa0g] font=宋体 cs=134\nEND\n"},
    {"attribute_runs", HEAD "\\pard\\b B\\b0\\i I\\i0\\ul U\\ulnone\\uldb D\\ulnone\\strike S\\strike0 "
     "\\super 2\\nosupersub\\sub 3\\sub0\\fs21 h\\fs24\\cf1 r\\cf0\\highlight2 y\\highlight0 \\up6 u\\up0}",
     "T[B] font=宋体 cs=134 b\nT[I] font=宋体 cs=134 i\nT[U] font=宋体 cs=134 ul1\n"
     "T[D] font=宋体 cs=134 ul3\nT[S] font=宋体 cs=134 strike\nT[2] font=宋体 cs=134 script2\n"
     "T[3] font=宋体 cs=134 script1\nT[h] font=宋体 cs=134 fs=21\nT[r] font=宋体 cs=134 cf=255\n"
     "T[y] font=宋体 cs=134 cb=16711680\nT[u] font=宋体 cs=134 off=6\nEND\n"},
    {"hidden_and_protected", HEAD "\\pard a{\\v <:TOTI 1<00001>/>}{\\protect P}b}",
     "T[a] font=宋体 cs=134\nT[<:TOTI 1<00001>/>] font=宋体 cs=134 hidden\n"
     "T[P] font=宋体 cs=134 protect\nT[b] font=宋体 cs=134\nEND\n"},
    {"link_field", HEAD "\\pard {\\field{\\*\\fldinst{HYPERLINK \"http://a.b/c\"}}{\\fldrslt{\\ul\\cf2 here}}} x}",
     "T[here] font=宋体 cs=134 ul1 cf=16711680 link=http://a.b/c\nT[ x] font=宋体 cs=134\nEND\n"},
    {"link_to_bookmark", HEAD "\\pard {\\field{\\*\\fldinst HYPERLINK \\\\l \"bm1\"}{\\fldrslt go}}}",
     "T[go] font=宋体 cs=134 link=#bm1\nEND\n"},
    {"other_field_kept", HEAD "\\pard {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}",
     "KEPT font=宋体 cs=134 shown=3 raw={\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}\nEND\n"},
    {"table_2x2", HEAD "\\pard before\\par\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row"
     "\\trowd\\cellx1000\\cellx2000\\pard\\intbl c\\cell d\\cell\\row\\pard after}",
     "T[before] font=宋体 cs=134\nP\nROW 1000 2000\nT[a] font=宋体 cs=134\nCELL\n"
     "T[b] font=宋体 cs=134\nCELL\nENDROW\nROW 1000 2000\nT[c] font=宋体 cs=134\nCELL\n"
     "T[d] font=宋体 cs=134\nCELL\nENDROW\nENDTABLE\nT[after] font=宋体 cs=134\nEND\n"},
    {"paragraph_attributes", HEAD "\\pard\\qc\\li720\\ri360\\fi-360\\sb120\\sa240\\sl360\\slmult1\\tx1440\\tx2880 p\\par}",
     "T[p] font=宋体 cs=134\nP align=2 li=720 ri=360 fi=-360 sb=120 sa=240 sl=360m tx=1440 tx=2880\nEND align=2 li=720 ri=360 fi=-360 sb=120 sa=240 sl=360m tx=1440 tx=2880\n"},
    {"bullets", HEAD "\\pard{\\pntext\\'b7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}\\li720 item\\par}",
     "T[item] font=宋体 cs=134\nP li=720 pn=1\nEND li=720 pn=1\n"},
    {"picture_png_hex", HEAD "\\pard{\\pict\\pngblip\\picw2\\pich1 89504e47\r\n0d0a}}",
     "PICT kind=3 bytes=6 w=2 h=1 font=宋体 cs=134\nEND\n"},
    {"picture_bin", HEAD "\\pard{\\pict\\jpegblip\\bin4 \x00}{\\}}",
     "PICT kind=4 bytes=4 w=0 h=0 font=宋体 cs=134\nEND\n"},
    {"unknown_group_kept", HEAD "\\pard a{\\*\\foo bar {nested}}b}",
     "T[a] font=宋体 cs=134\nKEPT font=宋体 cs=134 shown= raw={\\*\\foo bar {nested}}\nT[b] font=宋体 cs=134\nEND\n"},
    {"header_groups_kept", "{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset134 A;}}{\\stylesheet{\\s0 Normal;}}{\\*\\generator X;}\\pard t}",
     "HEADER {\\stylesheet{\\s0 Normal;}}\nHEADER {\\*\\generator X;}\nT[t] font=A cs=134\nEND\n"},
    {"object_kept", HEAD "\\pard{\\object\\objemb{\\*\\objclass Zintrax.GifAnimator.1}{\\*\\objdata 0105}"
     "{\\result{\\pict\\pngblip 00}}}}",
     "OBJ font=宋体 cs=134 class=Zintrax.GifAnimator.1 result=3 raw={\\object\\objemb{\\*\\objclass Zintrax.GifAnimator.1}"
     "{\\*\\objdata 0105}{\\result{\\pict\\pngblip 00}}}\nEND\n"},
    // Western fonts read through code page 1252: the euro sign and curly
    // quotes, not C1 controls; an undefined byte stays the control it names.
    {"cp1252_high_bytes", HEAD "\\pard\\f1 \\'80 \\'93q\\'94 \\'85\\'96\\'9f\\'e9\\'81}",
     "T[\xe2\x82\xac \xe2\x80\x9cq\xe2\x80\x9d \xe2\x80\xa6\xe2\x80\x93\xc5\xb8\xc3\xa9\xc2\x81] font=Arial cs=0\nEND\n"},
    {"cp1252_raw_bytes_under_ansicpg1252",
     "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}}\\pard \x93" "a\x94}",
     "T[\xe2\x80\x9c" "a\xe2\x80\x9d] font=Times\nEND\n"},
    {"symbol_font_bytes_as_they_are",
     "{\\rtf1\\ansi{\\fonttbl{\\f0\\fnil\\fcharset2 Symbol;}}\\pard\\f0 \\'b7\\'80}",
     "T[\xc2\xb7\xc2\x80] font=Symbol cs=2\nEND\n"},
    // \bin data is never text, in whatever group it stands.
    {"bin_in_objdata_outside_object", HEAD "\\pard a{\\*\\objdata \\bin4 WX}Z}b}",
     "T[ab] font=宋体 cs=134\nEND\n"},
    {"bin_in_skipped_groups", HEAD "\\pard a{\\nonshppict{\\pict\\wmetafile8\\bin3 x{y}}{\\pntext\\bin2 zz}"
     "{\\listtext\\bin1 w\\tab}b}",
     "T[ab] font=宋体 cs=134\nEND\n"},
    {"bin_in_body_dropped", HEAD "\\pard a\\bin2 xyb}", "T[ab] font=宋体 cs=134\nEND\n"},
    // A picture given twice: the first is the picture, the alternative is skipped.
    {"shppict_and_nonshppict", HEAD "\\pard a{\\*\\shppict{\\pict\\pngblip\\picw2\\pich1 89504e47}}"
     "{\\nonshppict{\\pict\\wmetafile8\\picw9\\pich9 0102{\\*\\blipuid 00}}}b}",
     "T[a] font=宋体 cs=134\nPICT kind=3 bytes=4 w=2 h=1 font=宋体 cs=134\nT[b] font=宋体 cs=134\nEND\n"},
    {"nonshppict_holding_a_field", HEAD "\\pard a{\\nonshppict{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}\\par}b}",
     "T[ab] font=宋体 cs=134\nEND\n"},
    // Kept groups and objects carry the format they stand in.
    {"kept_groups_keep_their_format", HEAD "\\pard a{\\v{\\*\\foo x}}{\\protect\\f1\\fs20{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}}",
     "T[a] font=宋体 cs=134\nKEPT font=宋体 cs=134 hidden shown= raw={\\*\\foo x}\n"
     "KEPT font=Arial cs=0 fs=20 protect shown=3 raw={\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}\nEND\n"},
    // Text after a surplus closing brace is still read, in the document's format.
    // The document's group ends at its closing brace; what follows is not read.
    {"surplus_closing_brace", HEAD "\\pard a}}b}", "T[a] font=宋体 cs=134\nEND\n"},
    {"missing_closing_braces", HEAD "\\pard {\\b a", "T[a] font=宋体 cs=134 b\nEND\n"},
    {"nul_byte_kept", HEAD "\\pard a\\'00b}", ""},  // expectation built in the test
    // A control word has at most 32 letters: a longer run of letters is one
    // word no one defined, passed over whole with its number, never text.
    {"word_of_32_letters", HEAD "\\pard x\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa7 y}", "T[xy] font=宋体 cs=134\nEND\n"},
    {"word_of_33_letters", HEAD "\\pard x\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa7 y}", "T[xy] font=宋体 cs=134\nEND\n"},
    {"long_word_then_symbol", HEAD "\\pard x\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\\{y}", "T[x{y] font=宋体 cs=134\nEND\n"},
    {"long_word_starts_a_group", HEAD "\\pard x{\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-12 y}z}", "T[xyz] font=宋体 cs=134\nEND\n"},
    {"long_word_in_unicode_fallback", HEAD "\\pard\\uc1\\u20013\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa x}", "T[中x] font=宋体 cs=134\nEND\n"},
    {"long_optional_destination", HEAD "\\pard x{\\*\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa hidden}y}",
     "T[x] font=宋体 cs=134\nKEPT font=宋体 cs=134 shown= raw={\\*\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa hidden}\nT[y] font=宋体 cs=134\nEND\n"},
};

class RtfRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RtfRead, Trace) {
  const ReadCase& c = GetParam();
  std::string rtf = c.rtf;
  if (std::string(c.name) == "picture_bin") rtf = std::string(HEAD "\\pard{\\pict\\jpegblip\\bin4 ") +
                                                  std::string("\0}{\\", 4) + "}}";
  std::string expected = c.trace;
  static const char kNul[] = "T[a\0b] font=宋体 cs=134\nEND\n";
  if (std::string(c.name) == "nul_byte_kept") expected = std::string(kNul, sizeof(kNul) - 1);
  EXPECT_EQ(Trace(rtf), expected);
}

// Each text saved without an edit reads back as it opened, and saves the same twice.
TEST_P(RtfRead, SavesStably) {
  testing::ExpectStableSave(GetParam().rtf);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtfRead, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lists of the list tables become the paragraphs' numbering: kind, level
// and start; the \listtext labels are not text.
TEST(RtfReadTest, ListTablesGiveParagraphNumbering) {
  const char* f = " font=Times New Roman cs=0\n";
  EXPECT_EQ(Trace(testing::kListFixture),
            std::string("T[one]") + f + "P li=709 fi=-283 pn=2\nT[two]" + f + "P li=709 fi=-283 pn=2\n"
            "T[sub a]" + f + "P li=1418 fi=-283 pn=3 lvl=1\nT[sub b]" + f +
            "P li=1418 fi=-283 pn=3 lvl=1\nT[three]" + f + "P li=709 fi=-283 pn=2\n"
            "T[sub again]" + f + "P li=1418 fi=-283 pn=3 lvl=1\nT[plain]" + f + "P\n"
            "T[dot]" + f + "P li=709 fi=-283 pn=1\nT[four]" + f + "P li=709 fi=-283 pn=6 start=4\n"
            "T[five]" + f + "P li=709 fi=-283 pn=6 start=4\nEND li=709 fi=-283 pn=6 start=4\n");
}

// A paragraph in a list the tables do not define keeps no numbering; a
// level beyond the defined ones takes the deepest one.
TEST(RtfReadTest, UndefinedListsAndLevels) {
  std::string head = "{\\rtf1{\\*\\listtable{\\list{\\listlevel\\levelnfc2}\\listid5}}"
                     "{\\*\\listoverridetable{\\listoverride\\listid5\\ls1}}";
  EXPECT_EQ(Trace(head + "\\pard\\ls9 a\\par\\pard\\ls1\\ilvl4 b\\par}"),
            "T[a]\nP\nT[b]\nP pn=5 lvl=4\nEND pn=5 lvl=4\n");
}

TEST(RtfReadTest, NotRtfIsRefused) {
  testing::TraceSink sink;
  EXPECT_FALSE(ReadRtf("plain text {\\rtf1}", sink).ok);
  EXPECT_EQ(sink.out, "");
  EXPECT_TRUE(ReadRtf("  \r\n{\\rtf1 x}", sink).ok);
}

TEST(RtfReadTest, CountsUnbalancedBraces) {
  testing::TraceSink sink;
  EXPECT_EQ(ReadRtf("{\\rtf1 a}}", sink).unbalancedBraces, 0);  // after the document: not read
  EXPECT_EQ(ReadRtf("{\\rtf1 {{a", sink).unbalancedBraces, 3);
  EXPECT_EQ(ReadRtf("{\\rtf1 {\\*\\x {a}", sink).unbalancedBraces, 2);
}

TEST(RtfReadTest, ReportsEachUnsupportedKeywordOnce) {
  testing::TraceSink sink;
  RtfReadResult r = ReadRtf("{\\rtf1\\ansi\\paperw1000 \\zzfoo a\\zzfoo\\caps b\\qq7 }", sink);
  EXPECT_EQ(r.unsupportedKeywords, (std::vector<std::string>{"zzfoo", "caps", "qq"}));
}

// A control word of megabytes of letters (and a number of megabytes of
// digits) is passed over in one step; the text around it is read, the word
// is reported once, cut to the letters a word may have.
TEST(RtfReadTest, OverlongControlWordIsPassedOverWhole) {
  const std::string letters(10 << 20, 'q');
  testing::TraceSink sink;
  RtfReadResult r = ReadRtf("{\\rtf1 a\\" + letters + " b\\" + letters + "123 c\\fs" +
                                std::string(1 << 20, '9') + " d}",
                            sink);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(sink.out.substr(0, sink.out.find(']') + 1), "T[abc]");
  EXPECT_NE(sink.out.find("T[d]"), std::string::npos);
  EXPECT_EQ(r.unsupportedKeywords, (std::vector<std::string>{std::string(32, 'q')}));
}

struct NestedCase {
  const char* name;
  const char* rtf;
  const char* expected;
};

// Nested rows as the reader hands them over: where each begins, with the
// edges known then, and where it ends, with its cells.
class NestedRowsSink : public RtfSink {
 public:
  void Text(const std::u16string& t, const RtfCharFormat&) override {
    out += platform::WideToUtf8(t);
  }
  void ParagraphEnd(const RtfParaFormat&) override {}
  void CellEnd(const RtfParaFormat&) override { out += "|"; }
  void RowEnd(const std::vector<int>&) override { out += "\n"; }
  void RowDefinition(const std::vector<RtfCell>& cells) override { defined_ = cells; }
  void NestedRowBegin(int depth, const std::vector<int>& edges) override {
    out += "[" + std::to_string(depth) + ":";
    for (int x : edges) out += " " + std::to_string(x);
    for (const RtfCell& c : defined_) out += c.mergeFirst ? " F" : c.merged ? " M" : "";
    defined_.clear();
    out += "]";
  }
  void NestedRowEnd(int depth, const std::vector<RtfCell>& cells) override {
    out += "[/" + std::to_string(depth) + ":";
    for (const RtfCell& c : cells) out += " " + std::to_string(c.right);
    out += "]";
  }
  void NestedTableEnd(int depth) override { out += "[end" + std::to_string(depth) + "]"; }
  void Picture(const RtfPicture&, const RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const RtfPicture&,
              const RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string&, const RtfCharFormat&) override {}

  std::string out;

 private:
  std::vector<RtfCell> defined_;
};

#define OUTER "{\\rtf1\\ansi\\trowd\\cellx6000\\pard\\intbl "
#define PROPS(edges) "{\\*\\nesttableprops\\trowd" edges "\\nestrow}{\\nonesttables\\par}"
#define ROW2 "\\pard\\intbl\\itap2 "
const NestedCase kNestedCases[] = {
    {"rows_without_their_own_take_the_next_given",
     OUTER ROW2
     "a\\nestcell b\\nestcell\\nestrow " ROW2 "c\\nestcell d\\nestcell\\nestrow " ROW2
     "e\\nestcell f\\nestcell" PROPS("\\cellx700\\cellx1400") "\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 700 1400]a|b|[/2:][2: 700 1400]c|d|[/2:][2: 700 1400]e|f|[/2: 700 1400][end2]x|\n"},
    {"each_row_its_own",
     OUTER ROW2 "a\\nestcell" PROPS("\\cellx100") ROW2 "b\\nestcell c\\nestcell" PROPS(
         "\\clmgf\\cellx300\\clmrg\\cellx600") "\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 100]a|[/2: 100][2: 300 600 F M]b|c|[/2: 300 600][end2]x|\n"},
    {"deeper_tables_given_first_are_passed_over",
     OUTER ROW2 "a\\nestcell\\pard\\intbl\\itap3 deep\\nestcell" PROPS("\\cellx200") ROW2
     "\\nestcell" PROPS("\\cellx900\\cellx1800") "\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 900 1800]a|[3: 200]deep|[/3: 200][end3]|[/2: 900 1800][end2]x|\n"},
    {"none_before_the_cell_ends",
     OUTER ROW2 "a\\nestcell\\nestrow " ROW2 "b\\nestcell\\nestrow \\pard\\intbl x\\cell " ROW2
                "c\\nestcell" PROPS("\\cellx500") "\\pard\\intbl y\\cell\\row\\pard}",
     "[2:]a|[/2:][2:]b|[/2:][end2]x|[2: 500]c|[/2: 500][end2]y|\n"},
    {"depth_set_again_before_the_group",
     OUTER ROW2 "a\\nestcell\\nestrow \\pard\\intbl\\itap3 b\\nestcell" PROPS(
         "\\cellx300") "\\pard\\intbl\\itap2\\nestcell" PROPS("\\cellx800") "\\pard\\intbl "
                                                                            "x\\cell\\row\\pard}",
     "[2: 800]a|[/2:][2: 800][3: 300]b|[/3: 300][end3]|[/2: 800][end2]x|\n"},
    {"text_inside_a_properties_group",
     OUTER ROW2 "{\\*\\nesttableprops\\trowd\\cellx100 in\\nestcell\\nestrow}" ROW2
                "b\\nestcell" PROPS("\\cellx400") "\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 400]in|[/2: 100][2: 400]b|[/2: 400][end2]x|\n"},
    {"rows_in_a_properties_group",
     OUTER "{\\*\\nesttableprops " ROW2 "a\\nestcell\\nestrow " ROW2 "b\\nestcell\\nestrow }" ROW2
           "c\\nestcell" PROPS("\\cellx300") "\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 300]a|[/2:][2: 300]b|[/2:][2: 300]c|[/2: 300][end2]x|\n"},
    {"in_a_link_result",
     OUTER "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt " ROW2 "a\\nestcell\\nestrow " ROW2
           "b\\nestcell" PROPS("\\cellx250") "}}\\pard\\intbl x\\cell\\row\\pard}",
     "[2: 250]a|[/2:][2: 250]b|[/2: 250][end2]x|\n"},
};

// A table in a table's cell whose rows do not each carry their properties
// (other writers give them after a row's cells, some rows none): a row
// takes the first given ahead for its depth before the cell holding the
// table ends.
TEST(RtfReadTest, NestedRowsTakeThePropertiesGivenAhead) {
  for (const NestedCase& c : kNestedCases) {
    SCOPED_TRACE(c.name);
    NestedRowsSink sink;
    ASSERT_TRUE(ReadRtf(c.rtf, sink).ok);
    EXPECT_EQ(sink.out, c.expected);
  }
}

// Many rows without properties before each row with them: every row takes
// those of the next row given, however far ahead (and ends with the last
// ones read).
TEST(RtfReadTest, LongNestedTablesTakeThePropertiesOfTheNextRowGiven) {
  std::string rtf = OUTER;
  std::string expected;
  for (int row = 1; row <= 3000; ++row) {
    rtf += ROW2 "a\\nestcell";
    const int given = (row + 999) / 1000 * 1000;  // the row whose properties it takes
    const int last = row / 1000 * 1000;           // the row whose properties were read last
    expected +=
        "[2: " + std::to_string(given) + "]a|[/2:" + (last ? " " + std::to_string(last) : "") + "]";
    rtf += row == given
               ? "{\\*\\nesttableprops\\trowd\\cellx" + std::to_string(given) + "\\nestrow}"
               : "\\nestrow ";
  }
  rtf += "\\pard\\intbl x\\cell\\row\\pard}";
  expected += "[end2]x|\n";
  NestedRowsSink sink;
  ASSERT_TRUE(ReadRtf(rtf, sink).ok);
  EXPECT_EQ(sink.out, expected);
}

TEST(RtfReadTest, LongLineIsNotCut) {
  std::string text(10000, 'x');
  EXPECT_EQ(Trace("{\\rtf1 " + text + "}"), "T[" + text + "]\nEND\n");
}

}  // namespace
}  // namespace richedit
