#include "richedit/RtfDocument.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>
#include <stdexcept>

#include "richedit/DibPicture.h"
#include "richedit/RichAttributes.h"
#include "richedit/RtfWriter.h"
#include "richedit/TextFormats.h"
#include "richedit/tests/ListFixture.h"
#include "richedit/tests/MergedCellRows.h"
#include "richedit/tests/RtfTrace.h"
#include "richedit/tests/StableSave.h"
#include "richedit/tests/TableShape.h"
#include "richedit/ObjectHooks.h"

namespace richedit {
namespace {

using testing::Trace;

#define HEAD                                                                          \
  "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}" \
  "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"

std::string PngHex(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(qRgb(10, 200, 30));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  std::string hex;
  RtfWriter::AppendHex(hex, std::string_view(png.constData(), png.size()));
  return hex;
}

std::string RoundTrip(const std::string& rtf) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  EXPECT_TRUE(ReadRtfInto(cursor, rtf, true).ok);
  return WriteRtf(doc);
}

// A table of three rows of three cells.
std::string Table3x3() {
  std::string rtf;
  for (int r = 0; r < 3; ++r) {
    rtf += "\\trowd\\cellx1000\\cellx2000\\cellx3000";
    for (int c = 0; c < 3; ++c) rtf += "\\pard\\intbl " + std::to_string(r) + std::to_string(c) + "\\cell ";
    rtf += "\\row\r\n";
  }
  return rtf;
}

// A table of two rows of two cells whose second cell holds a table of two
// rows of two cells, as other writers write it: the nested rows' edges at
// their end, an empty paragraph for readers without nested tables.
std::string NestedTable() {
  return "\\trowd\\cellx2000\\cellx5000\\pard\\intbl a\\cell"
         "\\pard\\intbl\\itap2 x\\nestcell y\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
         "\\pard\\intbl\\itap2 z\\nestcell w\\nestcell{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
         "\\pard\\intbl b\\cell\\row\r\n"
         "\\trowd\\cellx2000\\cellx5000\\pard\\intbl c\\cell d\\cell\\row\r\n";
}

// Cells merged across (\clmgf, \clmrg) and down (\clvmgf, \clvmrg), as
// word processors write them: every row has every column.
std::string MergedCellsTable() {
  return "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\pard\\intbl wide\\cell\\pard\\intbl\\cell"
         "\\pard\\intbl c\\cell\\row\r\n"
         "\\trowd\\clvmgf\\cellx1000\\clmgf\\clvmgf\\cellx2000\\clmrg\\clvmgf\\cellx3000\\pard\\intbl tall\\cell"
         "\\pard\\intbl block\\cell\\pard\\intbl\\cell\\row\r\n"
         "\\trowd\\clvmrg\\cellx1000\\clvmrg\\clmgf\\cellx2000\\clvmrg\\clmrg\\cellx3000\\pard\\intbl\\cell"
         "\\pard\\intbl\\cell\\pard\\intbl\\cell\\row\r\n"
         "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl a\\cell b\\cell c\\cell\\row\r\n";
}

struct TripCase {
  const char* name;
  std::string rtf;
  std::string trace = {};  // what the written text reads as, when not the original's trace
};

std::vector<TripCase> TripCases() {
  return {
      {"plain", HEAD "\\pard Hello\\par world}"},
      {"gbk_both_escapes", HEAD "\\pard\\f0 \\'d6\\'d0\\uc1\\u25991?\xb0\xa1 \\u-201?}"},
      {"attribute_runs", HEAD "\\pard\\b B\\b0\\i I\\i0\\ul U\\ulnone\\uldb D\\ulnone\\uld d\\ulnone"
                              "\\ulwave w\\ulnone\\ulw W\\ulnone\\strike S\\strike0\\super 2\\nosupersub"
                              "\\sub 3\\sub0\\fs21 h\\fs24\\cf1 r\\cf0\\highlight2 y\\highlight0 \\up6 u\\up0"
                              "\\dn4 n\\dn0\\revauth2 v}"},
      {"hidden_and_protected", HEAD "\\pard a{\\v <:TOTI 1<00001>/>}{\\protect P}{\\v\\protect\\cf1 hp}b}"},
      {"link", HEAD "\\pard {\\field{\\*\\fldinst{HYPERLINK \"http://a.b/c\"}}{\\fldrslt{\\ul\\cf2 here}}} x}"},
      {"link_then_text", HEAD "\\pard a{\\field{\\*\\fldinst HYPERLINK \"http://x/\"}{\\fldrslt b}}c\\par d}"},
      {"table_2x2", HEAD "\\pard before\\par\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row"
                         "\\trowd\\cellx1000\\cellx2000\\pard\\intbl c\\cell d\\par e\\cell\\row\\pard after}"},
      {"paragraphs", HEAD "\\pard\\qc\\li720\\ri360\\fi-360\\sb120\\sa240\\sl360\\slmult1\\tx1440 p\\par"
                          "\\pard\\qr\\sl-300\\slmult0 q\\par\\pard\\qj r}"},
      {"numbering", HEAD "\\pard{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}\\li720 one\\par two\\par"
                         "\\pard{\\*\\pn\\pnlvlbody\\pndec}\\li720 three\\par\\pard four}"},
      {"picture_png", HEAD "\\pard a{\\pict\\pngblip\\picw4\\pich3\\picwgoal60\\pichgoal45 " + PngHex(4, 3) + "}b}"},
      {"picture_unshown_kept", HEAD "\\pard{\\pict\\wmetafile8\\picw100\\pich100 0102030405}}"},
      {"unknown_group", HEAD "\\pard a{\\*\\foo bar {nested}}b}"},
      {"other_field", HEAD "\\pard {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}"},
      {"header_groups", "{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}{\\stylesheet{\\s0 Normal;}}\\pard t}"},
      {"object", HEAD "\\pard{\\object\\objemb{\\*\\objclass Zintrax.GifAnimator.1}{\\*\\objdata 01050000}"
                      "{\\result{\\pict\\pngblip " + PngHex(2, 2) + "}}}}"},
      {"bin_in_picture", HEAD "\\pard{\\pict\\jpegblip\\bin3 {}\\}x}"},
      {"unbalanced_braces", HEAD "\\pard {\\b a}}{\\i b"},
      {"table_first", HEAD "\\trowd\\cellx500\\pard\\intbl x\\cell\\row\\pard y}"},
      {"nul_and_controls", HEAD "\\pard a\\'00b\\'01c}"},
      {"western_code_page_1252", "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
                                 "{\\f1\\fswiss\\fcharset0 Arial;}}\\pard\\f1 \\'80\\'93q\\'94 caf\\'e9\\'81 \\u8482?\\u1078?}"},
      {"picture_given_twice", HEAD "\\pard a{\\*\\shppict{\\pict\\pngblip\\picw4\\pich3 " + PngHex(4, 3) + "}}"
                              "{\\nonshppict{\\pict\\wmetafile8\\picw9\\pich9 0102}}b}"},
      {"kept_groups_keep_their_format", HEAD "\\pard a{\\v{\\*\\foo x}}{\\protect{\\object\\objemb{\\*\\objclass X.Y}"
                                        "{\\*\\objdata 0102}}}{\\fs20\\b{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}}b}"},
      {"pictures_keep_their_format", HEAD "\\pard {\\field{\\*\\fldinst HYPERLINK \"http://x/\"}{\\fldrslt{\\pict\\pngblip "
                                     + PngHex(2, 2) + "}}} {\\v\\protect{\\pict\\pngblip " + PngHex(3, 1) + "}}"
                                     "{\\protect{\\pict\\wmetafile8\\picw9\\pich9 0102}}}"},
      {"lists_from_list_tables", testing::kListFixture},
      {"long_line", HEAD "\\pard " + std::string(9000, 'x') + "}"},
      // Paragraphs that share their format with the one before and ones that
      // change it, empty ones, list items among them and a table between.
      {"runs_of_paragraph_formats", HEAD "\\pard a\\par\\par b\\par\\pard\\qc c\\par\\par d\\par"
                                    "\\pard{\\*\\pn\\pnlvlbody\\pndec}\\li720 e\\par f\\par\\pard\\li720 g\\par\\par k\\par"
                                    "\\trowd\\cellx1000\\pard\\intbl\\qc h\\par\\cell\\row\\pard\\qc i\\par\\par"
                                    "\\pard j\\par\\par}"},
      // Tables after empty paragraphs, first, last and next to each other.
      {"table_after_an_empty_paragraph", HEAD "\\pard\\par" + Table3x3() + "\\pard after}"},
      {"table_after_two_empty_paragraphs", HEAD "\\pard\\par\\par" + Table3x3() + "\\pard after}"},
      {"table_after_five_empty_paragraphs", HEAD "\\pard\\par\\par\\par\\par\\par" + Table3x3() + "\\pard after}"},
      {"table_after_text_and_empty_paragraphs", HEAD "\\pard a\\par\\par\\par" + Table3x3() + "\\pard after}"},
      {"table_at_the_end", HEAD "\\pard a\\par\\par" + Table3x3() + "}"},
      {"table_alone", HEAD + Table3x3() + "}"},
      {"table_first_then_empty_paragraphs", HEAD + Table3x3() + "\\pard\\par\\par b}"},
      {"tables_apart_by_empty_paragraphs", HEAD + Table3x3() + "\\pard\\par" + Table3x3() + "\\pard\\par\\par" +
                                           Table3x3() + "\\pard x\\par" + Table3x3() + "}"},
      // Tables in cells, as other writers write them.
      {"nested_table", HEAD + NestedTable() + "\\pard after}"},
      {"nested_table_after_text_in_its_cell",
       HEAD "\\trowd\\cellx3000\\pard\\intbl a\\par\\pard\\intbl\\itap2 x\\nestcell y\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx900\\cellx1800\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\itap1 b\\cell\\row}"},
      {"nested_tables_three_deep",
       HEAD "\\trowd\\cellx4000\\pard\\intbl\\itap2 x\\nestcell\\pard\\intbl\\itap3 deep\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx500\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\itap2\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}\\pard\\intbl\\cell\\row"
       "\\pard z}"},
      // Saved with each cell merged across as one wide cell where the rows
      // before give the edges inside it.
      {"merged_cells", HEAD + MergedCellsTable() + "\\pard after}",
       Trace(HEAD "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000\\pard\\intbl wide\\cell\\pard\\intbl\\cell"
             "\\pard\\intbl c\\cell\\row\\trowd\\clvmgf\\cellx1000\\clvmgf\\cellx3000\\pard\\intbl tall\\cell"
             "\\pard\\intbl block\\cell\\row\\trowd\\clvmrg\\cellx1000\\clvmrg\\cellx3000\\pard\\intbl\\cell"
             "\\pard\\intbl\\cell\\row\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl a\\cell b\\cell c\\cell\\row"
             "\\pard after}")},
      {"cell_borders", HEAD "\\trowd\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clbrdrl\\brdrdb\\brdrw15\\clbrdrb\\brdrnone"
                       "\\cellx1000\\clbrdrr\\brdrdot\\brdrw5\\brdrcf2\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\\pard c}"},
      // As saves that flattened nested tables kept their row properties.
      {"nested_row_properties_of_no_row", HEAD "\\trowd\\cellx1000\\cellx2000\\pard\\intbl x\\cell y"
                                          "{\\f0 {\\*\\nesttableprops\\trowd\\cellx500\\nestrow}}\\cell\\row\\pard z}",
       Trace(HEAD "\\trowd\\cellx1000\\cellx2000\\pard\\intbl x\\cell y\\cell\\row\\pard z}")},
      {"empty_paragraphs_in_a_cell", HEAD "\\trowd\\cellx1000\\cellx2000\\pard\\intbl\\par\\par\\cell\\par b\\cell\\row\\pard c}"},
  };
}

class RtfTrip : public ::testing::TestWithParam<TripCase> {};

// What the written text holds reads exactly as the original did.
TEST_P(RtfTrip, WriteGivesBackWhatWasRead) {
  const std::string& rtf = GetParam().rtf;
  std::string written = RoundTrip(rtf);
  EXPECT_EQ(Trace(written), GetParam().trace.empty() ? Trace(rtf) : GetParam().trace) << written;
  // And writing is stable: a second trip gives the same text.
  EXPECT_EQ(RoundTrip(written), written);
  // And the written text's braces balance.
  testing::TraceSink sink;
  EXPECT_EQ(ReadRtf(written, sink).unbalancedBraces, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtfTrip, ::testing::ValuesIn(TripCases()),
                         [](const auto& info) { return std::string(info.param.name); });

std::string HostileFixture(const std::string& name) {
  std::ifstream in(std::string(QUILL_TEST_SOURCE_DIR) + "/fixtures/hostile/" + name, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A body saved without an edit reads back as the text it opened, and a
// second save writes the bytes of the first: over every text of the tests
// (the reader's own texts in RtfReaderTest).
TEST(RtfDocumentTest, SavingAnUnchangedBodyChangesNothing) {
  std::vector<std::pair<std::string, std::string>> corpus;
  for (const TripCase& c : TripCases()) corpus.emplace_back(c.name, c.rtf);
  corpus.emplace_back("list fixture", testing::kListFixture);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(QUILL_TEST_SOURCE_DIR) + "/fixtures/hostile"))
    corpus.emplace_back(entry.path().filename().string(), HostileFixture(entry.path().filename().string()));
  for (const auto& [name, rtf] : corpus) {
    SCOPED_TRACE(name);
    testing::ExpectStableSave(rtf);
  }
}

// Bodies come from other users: every cut and every damaged byte of the
// test texts must read without harm and write back balanced.
TEST(RtfDocumentTest, DamagedTextsReadSafely) {
  std::mt19937 rng(11);
  for (const TripCase& c : TripCases()) {
    SCOPED_TRACE(c.name);
    const std::string& rtf = c.rtf;
    for (size_t cut = 0; cut < rtf.size(); cut += 1 + rtf.size() / 40) {
      std::string damaged = rtf.substr(0, cut);
      if (cut % 3 == 0 && !damaged.empty()) damaged[rng() % damaged.size()] = static_cast<char>(rng());
      QTextDocument doc;
      QTextCursor cursor(&doc);
      ReadRtfInto(cursor, damaged, true);
      testing::TraceSink sink;
      EXPECT_EQ(ReadRtf(WriteRtf(doc), sink).unbalancedBraces, 0);
    }
  }
  // Numbers beyond every range.
  for (const char* word : {"\\fs", "\\cf", "\\li", "\\u", "\\bin", "\\cellx", "\\uc", "\\f"}) {
    std::string rtf = std::string(HEAD "\\pard ") + word + "99999999999999 x" + word + "-99999999999 y}";
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ReadRtfInto(cursor, rtf, true);
    WriteRtf(doc);
  }
}

TEST(RtfDocumentTest, TextAndPositionsCountHiddenRunsAndParagraphEnds) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ReadRtfInto(cursor, HEAD "\\pard ab{\\v <:TOBM 1/>}c\\par d}", true);
  EXPECT_EQ(doc.toPlainText(), "ab<:TOBM 1/>c\nd");
  QTextCursor at(&doc);
  at.setPosition(3);
  at.setPosition(4, QTextCursor::KeepAnchor);
  EXPECT_TRUE(IsHidden(at.charFormat()));
  at.setPosition(14);  // "d": 13 characters and one paragraph end before it
  at.setPosition(15, QTextCursor::KeepAnchor);
  EXPECT_EQ(at.selectedText(), "d");
}

// Of a picture given twice only the first takes a position: the text after
// it (and every jump link and bookmark that counts positions) stays where it
// was, and the skipped alternative is not handed on as a picture.
TEST(RtfDocumentTest, PictureGivenTwiceTakesOnePosition) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  for (const TripCase& c : TripCases())
    if (std::string(c.name) == "picture_given_twice") ReadRtfInto(cursor, c.rtf, true);
  EXPECT_EQ(doc.toPlainText(), QString("a") + QChar::ObjectReplacementCharacter + "b");
  std::string written = WriteRtf(doc);
  EXPECT_EQ(written.find("wmetafile"), std::string::npos) << written;
  EXPECT_EQ(written.find("\\pict"), written.rfind("\\pict")) << written;
}

// Lists read from the list tables count in Qt as they do elsewhere: the
// numbers count on across a deeper level, a deeper level restarts after an
// item of its parent, and each kind has its own list. Qt is given no style
// to draw a marker of: the marks are the control's own (NumberingMarks.h).
TEST(RtfDocumentTest, ListsBecomeQtLists) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ReadRtfInto(cursor, testing::kListFixture, true);
  struct Expect {
    const char* text;
    int kind;  // the list's numbering kind
    int item;
  };
  const Expect expected[] = {{"one", nsArabicNumbers, 0},   {"two", nsArabicNumbers, 1},
                             {"sub a", nsLoCaseLetter, 0},  {"sub b", nsLoCaseLetter, 1},
                             {"three", nsArabicNumbers, 2}, {"sub again", nsLoCaseLetter, 0},
                             {"plain", nsNoneA, -1},        {"dot", nsBulletA, 0},
                             {"four", nsUpCaseRoman, 0},    {"five", nsUpCaseRoman, 1}};
  QTextBlock block = doc.firstBlock();
  QTextList* numbers = block.textList();
  ASSERT_EQ(doc.blockCount(), static_cast<int>(std::size(expected)) + 1);
  EXPECT_EQ(doc.lastBlock().textList(), nullptr);
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.text);
    ASSERT_TRUE(block.isValid());
    EXPECT_EQ(block.text(), e.text);
    QTextList* list = block.textList();
    if (e.item < 0) {
      EXPECT_EQ(list, nullptr);
    } else {
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->format().intProperty(kListNumbering), e.kind);
      EXPECT_EQ(list->format().style(), QTextListFormat::ListStyleUndefined);
      EXPECT_EQ(list->itemNumber(block), e.item);
      if (e.kind == nsArabicNumbers) EXPECT_EQ(list, numbers);
    }
    block = block.next();
  }
}

// What a reader shows of each paragraph's numbering: its kind, level,
// start, level text, gap and its number in its list (lists told apart by
// their first paragraph).
std::vector<std::string> Numbering(QTextDocument& doc) {
  std::vector<std::string> out;
  for (QTextBlock b = doc.firstBlock(); b.isValid(); b = b.next()) {
    const RtfParaFormat pf = ParaOf(b);
    QTextList* list = b.textList();
    std::string d = b.text().toStdString() + ":" + std::to_string(pf.numbering);
    if (list)
      d += " lvl" + std::to_string(pf.numberingLevel) + " start" + std::to_string(pf.numberingStart) + " text" +
           QString::fromStdU16String(pf.numberingText).toStdString() + " tab" + std::to_string(pf.numberingTab) +
           " item" + std::to_string(list->itemNumber(b)) + " of " + list->item(0).text().toStdString();
    out.push_back(d);
  }
  return out;
}

size_t Count(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// A list's numbering is written once, in the list tables, not again in
// each paragraph (other readers take minutes over a long list so written);
// stored bodies numbered paragraph by paragraph read as before, and every
// body reads back with the numbering it had.
TEST(RtfDocumentTest, AListsNumberingIsWrittenOnce) {
  struct Case {
    const char* name;
    std::string rtf;
    size_t pnGroups;  // {\*\pn} groups written: only for a gap after the number
  };
  const Case cases[] = {
      {"paragraph numbering", HEAD "\\pard{\\*\\pn\\pnlvlbody\\pndec}\\li720 one\\par{\\*\\pn\\pnlvlbody\\pndec}two\\par"
                              "{\\*\\pn\\pnlvlbody\\pndec}three\\par\\pard{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}dot\\par"
                              "{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}dot\\par\\pard plain\\par"
                              "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart4}again\\par\\pard end}",
       0},
      {"list tables", testing::kListFixture, 0},
      {"a gap after the number", HEAD "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pntab360}one\\par{\\*\\pn\\pnlvlbody\\pndec\\pntab360}two}",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument opened;
    QTextCursor at(&opened);
    ASSERT_TRUE(ReadRtfInto(at, c.rtf, true).ok);
    const std::string written = WriteRtf(opened);
    EXPECT_EQ(Count(written, "{\\*\\pn"), c.pnGroups) << written;
    EXPECT_EQ(Count(written, "{\\list\\listtemplateid"), Count(written, "{\\listoverride\\listid"));
    QTextDocument again;
    QTextCursor at2(&again);
    ASSERT_TRUE(ReadRtfInto(at2, written, true).ok);
    EXPECT_EQ(Numbering(again), Numbering(opened));
  }
}

// A level's own text goes from reading to writing: "a)" stays "a)", a
// nested bullet level keeps its own bullet, a level number of the level
// above stays in its place; levels as the writer makes them stay plain.
TEST(RtfDocumentTest, ListLevelTextIsKept) {
  const std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}}"
      "{\\*\\listtable"
      "{\\list{\\listlevel\\levelnfc4\\levelstartat1{\\leveltext \\'02\\'00);}{\\levelnumbers\\'01;}}"
      "{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext \\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}}"
      "\\listid1}"
      "{\\list{\\listlevel\\levelnfc23{\\leveltext \\'01\\u8226 ?;}{\\levelnumbers;}}"
      "{\\listlevel\\levelnfc23{\\leveltext \\'01\\u9702 ?;}{\\levelnumbers;}}\\listid2}"
      "{\\list{\\listlevel\\levelnfc0{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}}\\listid3}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}{\\listoverride\\listid2\\ls2}"
      "{\\listoverride\\listid3\\ls3}}"
      "\\pard\\ls1\\ilvl0 first\\par\\pard\\ls1\\ilvl1 inner\\par"
      "\\pard\\ls2\\ilvl0 dot\\par\\pard\\ls2\\ilvl1 circle\\par\\pard\\ls3 number\\par}";
  const std::u16string expected[] = {std::u16string(u"\x00)", 2), std::u16string(u"\x00.\x01.", 4), u"",
                                     u"\u25E6", u""};
  std::string written = rtf;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ReadRtfInto(cursor, written, true);
    QTextBlock block = doc.firstBlock();
    for (const std::u16string& text : expected) {
      EXPECT_EQ(ParaOf(block).numberingText, text) << block.text().toStdString();
      block = block.next();
    }
    written = WriteRtf(doc);
  }
  // Other readers take the labels from the level texts and \listtext.
  EXPECT_NE(written.find("{\\leveltext\\'02\\'00);}{\\levelnumbers\\'01;}"), std::string::npos);
  EXPECT_NE(written.find("{\\leveltext\\'04\\'00.\\'01.;}{\\levelnumbers\\'01\\'03;}"), std::string::npos);
  EXPECT_NE(written.find("{\\leveltext\\'01\\u9702 ?;}"), std::string::npos);
  EXPECT_NE(written.find("{\\listtext a)\\tab}"), std::string::npos);
  EXPECT_NE(written.find("{\\listtext a.1.\\tab}"), std::string::npos);
  EXPECT_NE(written.find("{\\listtext \\u9702"), std::string::npos);
}

TEST(RtfDocumentTest, TableBecomesQtTable) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  for (const TripCase& c : TripCases())
    if (std::string(c.name) == "table_2x2") ReadRtfInto(cursor, c.rtf, true);
  QTextTable* table = nullptr;
  for (QTextFrame* f : doc.rootFrame()->childFrames())
    if ((table = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rows(), 2);
  EXPECT_EQ(table->columns(), 2);
  QTextCursor c = table->cellAt(1, 1).firstCursorPosition();
  c.setPosition(table->cellAt(1, 1).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  EXPECT_EQ(c.selectedText(), QString("d") + QChar::ParagraphSeparator + "e");
}

QString CellText(QTextTable* table, int row, int column) {
  QTextCursor c = table->cellAt(row, column).firstCursorPosition();
  c.setPosition(table->cellAt(row, column).lastCursorPosition().position(), QTextCursor::KeepAnchor);
  return c.selectedText();
}

// A table in a table's cell is a table in that cell, its rows' edges those
// given at their end (merged cells and borders with them); the outer row
// keeps its own cells.
TEST(RtfDocumentTest, NestedTableBecomesATableInItsCell) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ASSERT_TRUE(ReadRtfInto(cursor, HEAD + NestedTable() + "\\pard after}", true).ok);
  QTextTable* outer = nullptr;
  for (QTextFrame* f : doc.rootFrame()->childFrames())
    if ((outer = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->rows(), 2);
  EXPECT_EQ(outer->columns(), 2);
  EXPECT_EQ(CellText(outer, 0, 0), QString("a"));
  EXPECT_EQ(CellText(outer, 1, 0), QString("c"));
  EXPECT_EQ(CellText(outer, 1, 1), QString("d"));
  QTextTable* inner = nullptr;
  for (QTextFrame* f : outer->childFrames())
    if ((inner = qobject_cast<QTextTable*>(f))) break;
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(outer->cellAt(inner->firstPosition()).column(), 1);
  EXPECT_EQ(inner->rows(), 2);
  EXPECT_EQ(inner->columns(), 2);
  EXPECT_EQ(CellText(inner, 0, 0), QString("x"));
  EXPECT_EQ(CellText(inner, 0, 1), QString("y"));
  EXPECT_EQ(CellText(inner, 1, 0), QString("z"));
  EXPECT_EQ(CellText(inner, 1, 1), QString("w"));
  EXPECT_EQ(inner->format().property(kTableCellRight).value<QList<int>>(), QList<int>({1000, 2000}));
  // Its rows' edges, given at their end, place its cells: merged cells too.
  QTextDocument merged;
  QTextCursor at(&merged);
  ASSERT_TRUE(ReadRtfInto(at, HEAD "\\trowd\\cellx3000\\pard\\intbl\\itap2 wide\\nestcell"
                                   "{\\*\\nesttableprops\\trowd\\clbrdrb\\brdrs\\cellx2000\\nestrow}{\\nonesttables\\par}"
                                   "\\pard\\intbl\\itap2 p\\nestcell q\\nestcell"
                                   "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
                                   "\\pard\\intbl\\cell\\row}", true).ok);
  QTextTable* mergedInner = nullptr;
  for (QTextFrame* top : merged.rootFrame()->childFrames())
    for (QTextFrame* f : top->childFrames())
      if (!mergedInner) mergedInner = qobject_cast<QTextTable*>(f);
  ASSERT_NE(mergedInner, nullptr);
  EXPECT_EQ(mergedInner->columns(), 2);
  EXPECT_EQ(mergedInner->cellAt(0, 0).columnSpan(), 2);
  EXPECT_EQ(CellText(mergedInner, 0, 0), QString("wide"));
  EXPECT_EQ(CellText(mergedInner, 1, 1), QString("q"));
  EXPECT_EQ(CellBordersOf(mergedInner->cellAt(0, 0).format().toTableCellFormat())[2].style, "brdrs");

  // Written in the form other readers take: no empty paragraph of Qt's
  // before the inner table, its rows' edges at their end.
  const std::string written = WriteRtf(doc);
  EXPECT_NE(written.find("\\pard\\intbl{\\f0 a}\\cell \\pard\\intbl\\itap2{\\f0 x}\\nestcell "), std::string::npos) << written;
  EXPECT_NE(written.find("{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"), std::string::npos);
  EXPECT_NE(written.find("\\pard\\intbl{\\f0 b}\\cell \\row"), std::string::npos);
}

// A table of `rows` rows of `columns` cells, each holding "r.c".
std::string TableRtf(int rows, int columns, const std::string& after = "\\pard after") {
  std::string rtf = HEAD;
  for (int r = 0; r < rows; ++r) {
    rtf += "\\trowd";
    for (int c = 0; c < columns; ++c) rtf += "\\cellx" + std::to_string(1000 * (c + 1));
    for (int c = 0; c < columns; ++c) rtf += "\\pard\\intbl " + std::to_string(r) + "." + std::to_string(c) + "\\cell ";
    rtf += "\\row\r\n";
  }
  return rtf + after + "}";
}

std::vector<QTextTable*> TablesOf(QTextDocument& doc) {
  std::vector<QTextTable*> tables;
  for (QTextFrame* f : doc.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) tables.push_back(t);
  return tables;
}

void ExpectCells(QTextTable* table, int rows, int columns, const std::string& what) {
  ASSERT_EQ(table->rows(), rows) << what;
  ASSERT_EQ(table->columns(), columns) << what;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      QTextCursor cell = table->cellAt(r, c).firstCursorPosition();
      cell.setPosition(table->cellAt(r, c).lastCursorPosition().position(), QTextCursor::KeepAnchor);
      ASSERT_EQ(cell.selectedText(), QString("%1.%2").arg(r).arg(c)) << what << " row " << r << " cell " << c;
    }
}

// Merged cells stay merged: given as merged cells, or (as the office suite
// writes cells merged across) as cells whose edges span edges of other
// rows. Each is a Qt cell spanning its columns and rows, with the text it
// had; the table reads back as it was read.
TEST(RtfDocumentTest, MergedCellsStayMerged) {
  struct Case {
    const char* name;
    std::string rtf;
    int rows, columns;
    std::vector<std::tuple<int, int, int, int, const char*>> cells;  // row, column, rows, columns, text
  };
  const Case cases[] = {
      {"merge words", HEAD + MergedCellsTable() + "}", 4, 3,
       {{0, 0, 1, 2, "wide"}, {0, 2, 1, 1, "c"}, {1, 0, 2, 1, "tall"}, {1, 1, 2, 2, "block"}, {3, 0, 1, 1, "a"},
        {3, 2, 1, 1, "c"}}},
      {"edges spanning other rows' edges",
       HEAD "\\trowd\\cellx917\\cellx1353\\pard\\intbl wide\\cell c\\cell\\row"
            "\\trowd\\clvmgf\\cellx511\\cellx918\\cellx1353\\pard\\intbl tall\\cell b\\cell c2\\cell\\row"
            "\\trowd\\clvmrg\\cellx511\\cellx917\\cellx1353\\pard\\intbl\\cell b3\\cell c3\\cell\\row"
            "\\trowd\\cellx1353\\pard\\intbl whole\\cell\\row}",
       4, 3,
       {{0, 0, 1, 2, "wide"}, {0, 2, 1, 1, "c"}, {1, 0, 2, 1, "tall"}, {1, 1, 1, 1, "b"}, {2, 1, 1, 1, "b3"},
        {3, 0, 1, 3, "whole"}}},
      // A row's last cell reaches the table's right side, as the office
      // suite reads rows of other lengths.
      {"a row ending short", HEAD "\\trowd\\cellx1000\\cellx2000\\pard\\intbl 1\\cell 2\\cell\\row"
                             "\\trowd\\cellx1500\\pard\\intbl a\\cell\\row}",
       2, 2, {{0, 0, 1, 1, "1"}, {0, 1, 1, 1, "2"}, {1, 0, 1, 2, "a"}}},
      {"a row ending beyond", HEAD "\\trowd\\cellx316\\pard\\intbl 3\\cell\\row"
                              "\\trowd\\cellx271\\cellx572\\pard\\intbl 1\\cell 2\\cell\\row}",
       2, 2, {{0, 0, 1, 2, "3"}, {1, 0, 1, 1, "1"}, {1, 1, 1, 1, "2"}}},
      {"text in a covered cell follows the merged cell's",
       HEAD "\\trowd\\clvmgf\\cellx1000\\pard\\intbl top\\cell\\row\\trowd\\clvmrg\\cellx1000\\pard\\intbl under\\cell\\row}",
       2, 1, {{0, 0, 2, 1, "top\u2029under"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ASSERT_TRUE(ReadRtfInto(cursor, c.rtf, true).ok);
    auto tables = TablesOf(doc);
    ASSERT_EQ(tables.size(), 1u);
    QTextTable* table = tables[0];
    EXPECT_EQ(table->rows(), c.rows);
    EXPECT_EQ(table->columns(), c.columns);
    for (const auto& [row, column, rows, columns, text] : c.cells) {
      SCOPED_TRACE(std::to_string(row) + "," + std::to_string(column));
      const QTextTableCell cell = table->cellAt(row, column);
      EXPECT_EQ(cell.row(), row);
      EXPECT_EQ(cell.column(), column);
      EXPECT_EQ(cell.rowSpan(), rows);
      EXPECT_EQ(cell.columnSpan(), columns);
      EXPECT_EQ(CellText(table, row, column), QString::fromUtf8(text).replace(QChar(u'|'), QChar::ParagraphSeparator));
    }
    const std::string written = WriteRtf(doc);
    QTextDocument again;
    QTextCursor at(&again);
    ASSERT_TRUE(ReadRtfInto(at, written, true).ok);
    auto reread = TablesOf(again);
    ASSERT_EQ(reread.size(), 1u);
    for (int r = 0; r < table->rows(); ++r)
      for (int k = 0; k < table->columns(); ++k) {
        const QTextTableCell a = table->cellAt(r, k), b = reread[0]->cellAt(r, k);
        EXPECT_TRUE(a.row() == b.row() && a.column() == b.column() && a.rowSpan() == b.rowSpan() &&
                    a.columnSpan() == b.columnSpan())
            << r << "," << k;
      }
    EXPECT_EQ(again.toPlainText(), doc.toPlainText());
    EXPECT_EQ(WriteRtf(again), written);
  }
}

// Cell borders are kept with their cells and written back as they came,
// a merged cell's on the one wide cell it is written as.
TEST(RtfDocumentTest, CellBordersAreKept) {
  const std::string rtf =
      HEAD "\\trowd\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clbrdrl\\brdrdb\\brdrw15\\clbrdrb\\brdrnone\\cellx1000"
           "\\clbrdrr\\brdrdot\\brdrw5\\brdrcf2\\cellx2000\\pard\\intbl a\\cell b\\cell\\row"
           "\\trowd\\clmgf\\clbrdrb\\brdrs\\brdrw20\\cellx1000\\clmrg\\clbrdrb\\brdrs\\brdrw20\\cellx2000"
           "\\pard\\intbl wide\\cell\\cell\\row\\pard c}";
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ASSERT_TRUE(ReadRtfInto(cursor, rtf, true).ok);
  QTextTable* table = TablesOf(doc)[0];
  const auto first = CellBordersOf(table->cellAt(0, 0).format().toTableCellFormat());
  EXPECT_EQ(first[0], (RtfBorder{"brdrs", 10, MakeRtfColor(255, 0, 0)}));
  EXPECT_EQ(first[1], (RtfBorder{"brdrdb", 15, std::nullopt}));
  EXPECT_EQ(first[2], (RtfBorder{"brdrnone", 0, std::nullopt}));
  EXPECT_TRUE(first[3].style.empty());
  const std::string written = WriteRtf(doc);
  for (const char* words : {"\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clbrdrl\\brdrdb\\brdrw15\\clbrdrb\\brdrnone\\cellx1000",
                            "\\clbrdrr\\brdrdot\\brdrw5\\brdrcf2\\cellx2000",
                            "\\trowd\\clbrdrb\\brdrs\\brdrw20\\cellx2000"})
    EXPECT_NE(written.find(words), std::string::npos) << words << "\n" << written;
  EXPECT_EQ(RoundTrip(written), written);
}

// Long tables are read in batches of rows: whatever the count, the table has
// exactly the rows the text gave, each in its place, and writes back the same.
TEST(RtfDocumentTest, TablesOfEveryLengthKeepTheirRows) {
  for (int rows : {1, 2, 3, 4, 5, 63, 64, 65, 1023, 1024, 1025, 2049, 2500}) {
    const std::string what = std::to_string(rows) + " rows";
    const std::string rtf = TableRtf(rows, 3);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ASSERT_TRUE(ReadRtfInto(cursor, rtf, true).ok) << what;
    auto tables = TablesOf(doc);
    ASSERT_EQ(tables.size(), 1u) << what;
    ExpectCells(tables[0], rows, 3, what);
    EXPECT_TRUE(doc.lastBlock().text() == "after") << what;
    EXPECT_EQ(Trace(WriteRtf(doc)), Trace(rtf)) << what;
  }
}

// Rows are reserved by the row ends the text holds; words that only look
// like one (an escaped backslash before "row", a longer word) or row ends of
// a later table change no table.
TEST(RtfDocumentTest, LookAlikeRowEndsChangeNoTable) {
  struct Case {
    const char* name;
    std::string after;
    const char* lastText;
  };
  const Case cases[] = {
      {"escaped backslashes", "\\pard after \\\\row\\\\row \\\\\\\\", "after \\row\\row \\\\"},
      {"longer words", "\\pard after\\rowx\\rowd1 end", "afterend"},
      {"a later table", "\\pard between\\par\\trowd\\cellx1000\\pard\\intbl 0.0\\cell\\row\\pard after",
       "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ASSERT_TRUE(ReadRtfInto(cursor, TableRtf(300, 2, c.after), true).ok);
    auto tables = TablesOf(doc);
    ASSERT_FALSE(tables.empty());
    ExpectCells(tables[0], 300, 2, c.name);
    EXPECT_EQ(doc.lastBlock().text(), QString(c.lastText));
  }
}

// A whole text read replaces the history, and the document records edits
// again afterwards: typing after the read is taken back alone.
TEST(RtfDocumentTest, AWholeReadLeavesUndoOn) {
  QTextDocument doc;
  doc.setPlainText("old");
  QTextCursor cursor(&doc);
  ASSERT_TRUE(ReadRtfInto(cursor, TableRtf(3, 2), true).ok);
  EXPECT_TRUE(doc.isUndoRedoEnabled());
  EXPECT_FALSE(doc.isUndoAvailable());
  QTextCursor typing(&doc);
  typing.movePosition(QTextCursor::End);
  typing.insertText("x");
  ASSERT_TRUE(doc.isUndoAvailable());
  doc.undo();
  EXPECT_EQ(doc.lastBlock().text(), QString("after"));
  ExpectCells(TablesOf(doc)[0], 3, 2, "after undo");
}

// A second table after the first, and a row that widens a table, start from
// the rows the text filled.
TEST(RtfDocumentTest, TablesAfterTablesAndWiderRows) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  std::string second = TableRtf(70, 2);
  second = second.substr(std::string(HEAD).size());  // no second header
  ASSERT_TRUE(ReadRtfInto(cursor, TableRtf(130, 2, "\\pard between\\par " + second.substr(0, second.size() - 1)), true).ok);
  auto tables = TablesOf(doc);
  ASSERT_EQ(tables.size(), 2u);
  ExpectCells(tables[0], 130, 2, "first");
  ExpectCells(tables[1], 70, 2, "second");

  std::string widening = TableRtf(40, 2, "");
  widening.pop_back();
  widening += "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl 40.0\\cell 40.1\\cell 40.2\\cell\\row\\pard after}";
  QTextDocument wide;
  QTextCursor at(&wide);
  ASSERT_TRUE(ReadRtfInto(at, widening, true).ok);
  tables = TablesOf(wide);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]->rows(), 41);
  EXPECT_EQ(tables[0]->columns(), 3);
}

// A pasted text whose read fails inside a long table is taken back whole,
// with no rows of it left over, with and without the undo history.
TEST(RtfDocumentTest, AFailedReadInsideATableLeavesNoRows) {
  ObjectHooks throwing;
  throwing.create = [](const ObjectSource&, QTextDocument&) -> std::optional<QTextCharFormat> {
    throw std::bad_alloc();
  };
  std::string rtf = TableRtf(100, 2, "");
  rtf.pop_back();
  rtf += "\\trowd\\cellx1000\\cellx2000\\pard\\intbl x{\\object{\\*\\objclass X}}\\cell y\\cell\\row}";
  for (bool undo : {true, false}) {
    QTextDocument doc;
    doc.setUndoRedoEnabled(undo);
    doc.setPlainText("keep this");
    QTextCursor cursor(&doc);
    cursor.setPosition(4);
    SetObjectHooks(throwing);
    EXPECT_ANY_THROW(ReadRtfInto(cursor, rtf, false));
    SetObjectHooks({});
    EXPECT_TRUE(TablesOf(doc).empty()) << (undo ? "with" : "without") << " undo";
    EXPECT_EQ(doc.toPlainText(), "keep this") << (undo ? "with" : "without") << " undo";
  }
}

TEST(RtfDocumentTest, DibPictureShowsAndKeepsItsBytes) {
  QImage image(3, 2, QImage::Format_RGB888);
  image.fill(qRgb(1, 2, 3));
  image.setPixel(0, 0, qRgb(200, 100, 50));
  std::string dib = DibFromImage(image);
  std::string rtf = DibPictureRtf(dib);
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ReadRtfInto(cursor, rtf, true);
  QTextCursor at(&doc);
  at.setPosition(1, QTextCursor::KeepAnchor);
  ASSERT_TRUE(at.charFormat().isImageFormat());
  QImage shown = doc.resource(QTextDocument::ImageResource,
                              QUrl(at.charFormat().toImageFormat().name())).value<QImage>();
  ASSERT_EQ(shown.size(), QSize(3, 2));
  EXPECT_EQ(shown.pixel(0, 0), qRgb(200, 100, 50));
  std::string written = WriteRtf(doc);
  std::string hex;
  RtfWriter::AppendHex(hex, dib);
  EXPECT_NE(written.find("\\dibitmap0 " + hex + "}"), std::string::npos);
}

TEST(RtfDocumentTest, NotRtfChangesNothing) {
  QTextDocument doc;
  doc.setPlainText("keep");
  QTextCursor cursor(&doc);
  cursor.select(QTextCursor::Document);
  EXPECT_FALSE(ReadRtfInto(cursor, "no rtf here", false).ok);
  EXPECT_EQ(doc.toPlainText(), "keep");
}

TEST(RtfDocumentTest, RangeWritesOnlyTheSelection) {
  QTextDocument doc;
  QTextCursor cursor(&doc);
  ReadRtfInto(cursor, HEAD "\\pard one {\\b two} three}", true);
  std::string part = WriteRtfRange(doc, 4, 7);
  EXPECT_EQ(Trace(part), "T[two] font=宋体 cs=134 b\nEND\n");
}

// A text of many paragraphs read in slices makes the document a whole read
// makes, however the slices fall (inside a table too), header groups, tables,
// pictures, kept groups, numbering and the last paragraph's format included;
// the document's undo is back on after the last slice, or when a read is
// dropped halfway. A text with fewer paragraph ends than asked for is left to
// the whole read, and so is one whose table a whole read refuses (nothing of
// the document touched).
TEST(RtfDocumentTest, ASlicedReadMakesWhatAWholeReadMakes) {
  std::string rtf = HEAD "{\\stylesheet{\\s0 Normal;}}"
                        "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}}"
                        "\\listid3}}{\\*\\listoverridetable{\\listoverride\\listid3\\ls1}}\\pard\\f0 ";
  for (int i = 0; i < 300; ++i) {
    rtf += i % 7 == 0 ? "\\pard\\qc " : i % 7 == 1 ? "\\pard\\li360 " : "";
    rtf += "line " + std::to_string(i) + " {\\b bold \\cf1 red} \\'d6\\'d0";
    rtf += i % 11 == 0 ? "\\line more" : "";
    rtf += "\\par\r\n";
    if (i == 40) {
      // A table long enough for the steps to end inside it.
      for (int row = 0; row < 120; ++row)
        rtf += "\\trowd\\cellx1500\\cellx3000\\pard\\intbl r" + std::to_string(row) +
               "\\cell\\pard\\intbl {\\i x}\\cell\\row\r\n";
      rtf += "\\pard ";
    }
    if (i == 90) rtf += "a{\\pict\\pngblip\\picw2\\pich2 " + PngHex(2, 2) + "}b\\par ";
    if (i == 120) rtf += "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\par ";
    if (i >= 150 && i < 160) rtf += "{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}\\pard\\pnlvlbody ";
    if (i == 160) rtf += "\\pard ";
    if (i >= 170 && i < 180) rtf += "\\pard\\ls1\\ilvl0 ";
    if (i == 180) rtf += "\\pard ";
  }
  rtf += "\\pard\\qr last}";
  QTextDocument whole;
  QTextCursor c(&whole);
  ReadRtfInto(c, rtf, true);
  const std::string expected = WriteRtf(whole);

  for (const int budgetMs : {0, 1000}) {
    SCOPED_TRACE(budgetMs);
    QTextDocument doc;
    doc.setPlainText("the text read over");
    std::unique_ptr<TSlicedRtfRead> sliced = TSlicedRtfRead::Prepare(rtf, 300);
    ASSERT_TRUE(sliced);
    EXPECT_TRUE(sliced->Result().ok);
    EXPECT_EQ(sliced->Result().end, rtf.size());
    sliced->Begin(doc);
    EXPECT_FALSE(doc.isUndoRedoEnabled());
    int steps = 1;
    std::vector<std::pair<int, int>> ranges;
    while (!sliced->Step(budgetMs, [&](int from, int to) { ranges.emplace_back(from, to); })) ++steps;
    if (budgetMs == 0) {
      EXPECT_GT(steps, 2);
    } else {
      EXPECT_EQ(steps, 1);
    }
    // The ranges given follow on from each other up to the text's end.
    ASSERT_EQ(ranges.size(), static_cast<size_t>(steps));
    EXPECT_EQ(ranges.front().first, 0);
    for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
    EXPECT_EQ(ranges.back().second, doc.characterCount() - 1);
    EXPECT_TRUE(sliced->Done());
    EXPECT_TRUE(doc.isUndoRedoEnabled());
    EXPECT_EQ(doc.toPlainText(), whole.toPlainText());
    EXPECT_EQ(WriteRtf(doc), expected);
  }

  {
    QTextDocument doc;
    auto sliced = TSlicedRtfRead::Prepare(rtf, 300);
    ASSERT_TRUE(sliced);
    sliced->Begin(doc);
    EXPECT_FALSE(sliced->Step(0));
    sliced.reset();
    EXPECT_TRUE(doc.isUndoRedoEnabled()) << "a read dropped halfway";
  }

  std::string many, pards, tall;
  for (int i = 0; i < 300; ++i) many += "\\par ";
  for (int i = 0; i < 300; ++i) pards += "\\pard x";
  for (int i = 0; i < 5000; ++i) tall += "a\\par ";
  EXPECT_FALSE(TSlicedRtfRead::Prepare(HEAD + pards + "}", 300)) << "\\pard is no paragraph end";
  EXPECT_FALSE(TSlicedRtfRead::Prepare(many, 300)) << "not RTF";
  {
    // A cell too tall to lay out: refused before the document is touched.
    auto sliced = TSlicedRtfRead::Prepare(
        HEAD + many + "\\trowd\\cellx2000\\intbl\\sl-31680 " + tall + "b\\cell\\row}", 300);
    ASSERT_TRUE(sliced);
    QTextDocument doc;
    doc.setPlainText("kept");
    EXPECT_FALSE(sliced->Begin(doc));
    EXPECT_EQ(doc.toPlainText(), "kept");
    EXPECT_TRUE(doc.isUndoRedoEnabled());
  }
  EXPECT_FALSE(TSlicedRtfRead::Prepare(HEAD + many + "}", 301))
      << "fewer paragraph ends than asked for";
  EXPECT_TRUE(TSlicedRtfRead::Prepare(HEAD + many + "}", 300));
}

// Long bodies of tables of every kind the whole read keeps, each table among
// paragraphs many times over so that the steps end at every place in it: read
// in slices (one and many) they save the bytes and hold the paragraphs a whole
// read gives (the slices once dropped borders, merges and nested tables, and
// added or lost a paragraph at each merged or nested table).
TEST(RtfDocumentTest, ASlicedReadKeepsWhatTablesHold) {
  const std::string picture = "{\\pict\\pngblip\\picw2\\pich2 " + PngHex(2, 2) + "}";
  const std::string object = "{\\object\\objemb{\\*\\objclass X.Y}{\\*\\objdata 01050000}}";
  const std::pair<const char*, std::string> tables[] = {
      {"cells merged across and down", MergedCellsTable()},
      {"a table nested in a cell", NestedTable()},
      {"cell borders",
       "\\trowd\\clbrdrt\\brdrs\\brdrw10\\brdrcf1\\clbrdrl\\brdrdb\\brdrw15\\cellx1000"
       "\\clbrdrr\\brdrdot\\cellx2000\\pard\\intbl a\\cell b\\cell\\row\r\n"},
      {"a row defined after it began",
       "\\pard\\intbl a\\cell b\\cell\\trowd\\clbrdrb\\brdrs\\cellx1000\\cellx2000\\row\r\n"},
      {"numbering, a picture, an object and a kept group in cells",
       "\\trowd\\cellx2000\\cellx4000\\pard\\intbl\\ls1\\ilvl0 one\\par"
       "\\pard\\intbl\\ls1\\ilvl0 two\\cell\\pard\\intbl a" +
           picture + object + "{\\*\\foo kept}\\cell\\row\r\n"},
  };
  const std::string lists =
      "{\\*\\listtable{\\list{\\listlevel\\levelnfc0{\\leveltext \\'02\\'00.;}"
      "{\\levelnumbers\\'01;}}\\listid1}}"
      "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}";
  for (const auto& [name, table] : tables) {
    SCOPED_TRACE(name);
    std::string rtf = HEAD + lists + "\\pard ";
    for (int i = 0; i < 37; ++i) {
      for (int line = 0; line <= i % 5; ++line)
        rtf += "\\pard line " + std::to_string(i) + "\\par\r\n";
      rtf += table;
    }
    rtf += "\\pard end}";
    testing::ExpectSlicedReadAsWhole(rtf);
  }
}

// ---- cells merged across, as they are saved ----------------------------

// A save writes a cell merged across as one cell as wide as the columns it
// covers wherever rows before it in its table give the edges inside it, and
// as \clmgf and \clmrg where none does (the table would lose a column). The
// save reads back as the same table, and saves again to the same bytes.
TEST(RtfDocumentTest, MergesAcrossAreSavedAsWideCells) {
  const std::string full = testing::FullRow();
  const std::string mergedFirstTwo =
      "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\cellx3000"
      "\\pard\\intbl w\\cell\\pard\\intbl\\cell\\pard\\intbl c\\cell\\row\r\n";
  const std::string mergedAll =
      "\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\clmrg\\cellx3000\\pard\\intbl all\\cell"
      "\\pard\\intbl\\cell\\pard\\intbl\\cell\\row\r\n";
  struct Case {
    const char* name;
    std::string rtf;
    size_t mergeWords;  // \clmgf in the save: merges that stay so
  };
  const Case cases[] = {
      // The first row has nothing before it; the rows below are wide.
      {"merged_across_and_down", HEAD + MergedCellsTable() + "\\pard after}", 1},
      {"after_a_full_row",
       HEAD + full + mergedFirstTwo + mergedAll + mergedFirstTwo + "\\pard after}", 0},
      // The first row, which has none before it, gives the edges inside for the rows below.
      {"every_row_merged_alike",
       HEAD + mergedFirstTwo + mergedFirstTwo + mergedFirstTwo + "\\pard after}", 1},
      // The rows of the table before do not count for this one.
      {"tables_apart",
       HEAD + full + "\\pard between\\par" + mergedFirstTwo + mergedFirstTwo + "\\pard after}", 1},
      {"across_and_down_after_a_full_row", HEAD + full + testing::BlockRows() + "\\pard after}", 0},
      {"in_a_table_in_a_cell",
       HEAD "\\trowd\\cellx5000\\pard\\intbl\\itap2 x\\nestcell y\\nestcell"
            "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}"
            "\\pard\\intbl\\itap2 wide\\nestcell\\nestcell"
            "{\\*\\nesttableprops\\trowd\\clmgf\\cellx1000\\clmrg\\cellx2000\\nestrow}"
            "{\\nonesttables\\par}\\pard\\intbl\\itap1 b\\cell\\row\\pard after}",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument opened;
    QTextCursor at(&opened);
    ASSERT_TRUE(ReadRtfInto(at, c.rtf, true).ok);
    const std::string saved = WriteRtf(opened);
    EXPECT_EQ(Count(saved, "\\clmgf"), c.mergeWords) << saved;
    QTextDocument again;
    QTextCursor at2(&again);
    ASSERT_TRUE(ReadRtfInto(at2, saved, true).ok);
    EXPECT_EQ(testing::Shape(again), testing::Shape(opened)) << saved;
    EXPECT_EQ(again.toPlainText(), opened.toPlainText());
    EXPECT_EQ(WriteRtf(again), saved);
  }
}

// Rows of other lengths, given to the writer: the right side of a shorter
// row is no edge readers keep (a longer row moves it), so a cell merged
// across it stays \clmgf and \clmrg; written wide, it read as a column less.
TEST(RtfDocumentTest, AMergeAcrossARowsRightSideStaysMerged) {
  RtfWriter w;
  auto row = [&](const std::vector<RtfCell>& cells) {
    w.RowBegin(cells);
    for (size_t i = 0; i < cells.size(); ++i) {
      RtfParaFormat pf;
      pf.inTable = true;
      w.BeginParagraph(pf);
      w.Text(u"x", RtfCharFormat());
      w.CellEnd();
    }
    w.RowEnd(cells);
  };
  RtfCell first{2000}, covered{3000};
  first.mergeFirst = true;
  covered.merged = true;
  row({RtfCell{1000}, RtfCell{2000}});
  row({first, covered});
  const std::string rtf = w.Finish();
  EXPECT_NE(rtf.find("\\trowd\\clmgf\\cellx2000\\clmrg\\cellx3000"), std::string::npos) << rtf;
}

}  // namespace
}  // namespace richedit
