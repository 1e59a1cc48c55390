// Bodies written to hurt the reader: each fixture in fixtures/hostile/ once
// crashed, hung or exhausted the control. Every one must load quickly into
// a bounded document (checked by sizes and values, not by time), and a body
// that cannot be read must fail as the control's loads fail.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextTable>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "platform/CodePage.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"
#include "richedit/TextFormats.h"
#include "richedit/tests/StableSave.h"

namespace richedit {
namespace {

std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QUILL_TEST_SOURCE_DIR) + "/fixtures/hostile/" + name,
                   std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The formats of the characters that are not text (objects, kept groups).
std::vector<QTextCharFormat> Objects(QTextDocument& doc) {
  std::vector<QTextCharFormat> out;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().objectType() != QTextFormat::NoObject)
        out.push_back(it.fragment().charFormat());
  return out;
}

QTextTable* FirstTable(QTextDocument& doc) {
  for (QTextFrame* f : doc.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(f)) return t;
  return nullptr;
}

// Lays the control out and paints it offscreen, as a colleague's client
// shows the body.
void Paint(TRichEdit20& edit) {
  QImage target(edit.size(), QImage::Format_ARGB32_Premultiplied);
  edit.render(&target);
}

struct Case {
  const char* file;
  const char* text;  // the document's plain text after loading (null: not compared)
  std::function<void(TRichEdit20&, const std::string& body)> check;
};

// A \bin claim beyond the text keeps the group as long as the text has it,
// and writing it back gives a text as short that reads the same.
void BinClaimBounded(TRichEdit20& edit, const std::string& body) {
  size_t kept = 0;
  for (const QTextCharFormat& f : Objects(*edit.document())) kept += f.property(kRawGroup).toByteArray().size();
  for (const QByteArray& g : edit.document()->property(kHeaderGroupsProperty).value<QByteArrayList>())
    kept += g.size();
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, body.size() + 8);
  std::string written = edit.Lines().SaveToBytes();
  EXPECT_LT(written.size(), body.size() + 1024);
  const QString text = edit.document()->toPlainText();
  TRichEdit20 again;
  again.Lines().LoadFromBytes(written);
  EXPECT_EQ(again.document()->toPlainText(), text);
}

const Case kCases[] = {
    {"object_after_document.rtf", "", nullptr},
    {"field_after_document.rtf", "", nullptr},
    {"text_after_document.rtf", "kept", nullptr},
    {"bin_claim_kept_group.rtf", "", BinClaimBounded},
    {"bin_claim_object.rtf", "a\xEF\xBF\xBC", BinClaimBounded},
    {"bin_claim_field.rtf", "a\xEF\xBF\xBC", BinClaimBounded},
    {"bin_claim_stylesheet.rtf", "", BinClaimBounded},
    {"bin_count_overflow.rtf", "\xEF\xBF\xBC", nullptr},
    {"bin_twenty_digits_in_field.rtf", "a\xEF\xBF\xBC", nullptr},
    // Each field's instruction holds the next field, none is closed: all of
    // it is the first link's instruction, which shows nothing.
    {"unclosed_nested_links.rtf", "", nullptr},
    {"object_scaled_result.rtf", "\xEF\xBF\xBC",
     [](TRichEdit20& edit, const std::string&) {
       std::vector<QTextCharFormat> objects = Objects(*edit.document());
       ASSERT_EQ(objects.size(), 1u);
       // The 2x2 picture stays 2x2; it is drawn at its bounded display size.
       QImage shown = objects[0].property(kShownImage).value<QImage>();
       EXPECT_EQ(shown.size(), QSize(2, 2));
       QSizeF size = objects[0].property(kShownSize).toSizeF();
       EXPECT_GT(size.width(), 2);
       EXPECT_LE(size.width(), 32767);
       EXPECT_LE(size.height(), 32767);
     }},
    {"numbering_start_overflow.rtf", "one\ntwo\n",
     [](TRichEdit20& edit, const std::string&) {
       EXPECT_EQ(ParaOf(edit.document()->firstBlock()).numberingStart, 32767);
       EXPECT_NE(edit.Lines().SaveToBytes().find("\\levelstartat32767"), std::string::npos);
     }},
    {"cell_edges_overflow.rtf", "\na\nb\n",
     [](TRichEdit20& edit, const std::string&) {
       QTextTable* table = FirstTable(*edit.document());
       ASSERT_NE(table, nullptr);
       EXPECT_EQ(table->format().property(kTableCellRight).value<QList<int>>(),
                 (QList<int>{-31680, 31680}));
     }},
    {"offset_overflow.rtf", "ab",
     [](TRichEdit20& edit, const std::string&) {
       QTextCursor c(edit.document());
       c.setPosition(1);
       EXPECT_EQ(FromQt(c.charFormat()).offsetHalfPoints, 3276);
       c.setPosition(2);
       EXPECT_EQ(FromQt(c.charFormat()).offsetHalfPoints, -3276);
     }},
    // Paragraphs spaced by the largest numbers: measures are kept within
    // what a page can show (22 inches), else laying them out took minutes.
    {"extreme_spacing.rtf", nullptr,
     [](TRichEdit20& edit, const std::string&) {
       for (QTextBlock b = edit.document()->begin(); b.isValid(); b = b.next()) {
         const RtfParaFormat p = ParaOf(b);
         for (int v : {p.lineSpacing, p.spaceBefore, p.spaceAfter, p.leftIndent, p.firstIndent}) {
           EXPECT_GE(v, -31680);
           EXPECT_LE(v, 31680);
         }
       }
     }},
    // The largest font at 132 lines' spacing in cells a fifteenth of a pixel
    // wide: the cells pass the height at which Qt's unpaged layout never ends.
    {"tall_lines_in_narrow_cells.rtf", nullptr, nullptr},
    {"line_spacing_overflow.rtf", "a\n",
     [](TRichEdit20& edit, const std::string&) {
       EXPECT_EQ(ParaOf(edit.document()->firstBlock()).lineSpacing, -31680);
     }},
};

TEST(HostileBody, EachFixtureLoadsBounded) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const std::string body = Fixture(c.file);
    TRichEdit20 edit;
    edit.resize(300, 200);
    ASSERT_NO_THROW(edit.Lines().LoadFromBytes(body));
    if (c.text) EXPECT_EQ(edit.document()->toPlainText(), QString::fromUtf8(c.text));
    // Painting reaches the numbering marks and the kept objects.
    Paint(edit);
    if (c.check) c.check(edit, body);
  }
}

// Flows taller than Qt's unpaged layout can finish (8 388 607 pixels): the
// control gives them pages, so the layout ends and the height is all there.
TEST(HostileBody, FlowsTallerThanAnUnpagedLayoutLayOut) {
  struct Tall {
    const char* name;
    std::string body;
    double atLeast;  // pixels the laid-out document is at least high
  };
  std::string paragraphs = "{\\rtf1\\fs3276 ";
  for (int i = 0; i < 4000; ++i) paragraphs += "a\\par ";
  std::string words = "{\\rtf1\\trowd\\cellx2000\\intbl\\fs3276 ";
  for (int i = 0; i < 6000; ++i) words += "a ";
  const Tall cases[] = {
      {"paragraphs at the largest font", paragraphs + "}", 8388607.0},
      {"a cell of words wrapped one to a line", words + "\\cell\\row}", 8388607.0},
  };
  for (const Tall& c : cases) {
    SCOPED_TRACE(c.name);
    TRichEdit20 edit;
    edit.resize(300, 200);
    ASSERT_NO_THROW(edit.Lines().LoadFromBytes(c.body));
    Paint(edit);
    EXPECT_GT(edit.document()->documentLayout()->documentSize().height(), c.atLeast);
  }
}

// Qt measures a table cell's widths with unbroken lines on an unpaged flow,
// which never ends past 8 388 607 pixels: a body whose cells are that tall
// even unbroken cannot be shown, and fails as unreadable bodies fail.
TEST(HostileBody, CellsTooTallToMeasureAreRefused) {
  struct Cell {
    const char* name;
    int paragraphs;
    const char* format;
    bool refused;
  };
  const Cell cases[] = {
      {"many paragraphs of 22-inch lines", 5000, "\\sl-31680", true},
      {"many paragraphs at the largest font", 4000, "\\fs3276", true},
      {"a long but ordinary cell", 5000, "\\fs24", false},
      {"a few tall lines", 20, "\\sl-31680", false},
  };
  for (const Cell& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = std::string("{\\rtf1\\trowd\\cellx2000\\intbl") + c.format + " ";
    for (int i = 0; i < c.paragraphs; ++i) body += "a\\par ";
    body += "b\\cell\\row}";
    TRichEdit20 edit;
    edit.resize(300, 200);
    if (c.refused) {
      EXPECT_THROW(edit.Lines().LoadFromBytes(body), EOutOfResources);
      EXPECT_EQ(edit.document()->toPlainText(), QString());
    } else {
      ASSERT_NO_THROW(edit.Lines().LoadFromBytes(body));
      EXPECT_NE(FirstTable(*edit.document()), nullptr);
    }
    Paint(edit);
  }
  // Found by fuzzing: a cell's line and line break at a huge proportional
  // spacing. The reader refuses it by throwing (which the round-trip fuzz
  // target took for a crash), the control as unreadable.
  const std::string spaced = "{\\rtf\\sl214741\\fs4744\\slmult\\intbl\x0b\\line\\par";
  QTextDocument doc;
  QTextCursor c(&doc);
  EXPECT_THROW(ReadRtfInto(c, spaced, true), std::runtime_error);
  TRichEdit20 edit;
  EXPECT_THROW(edit.Lines().LoadFromBytes(spaced), EOutOfResources);
  EXPECT_EQ(edit.document()->toPlainText(), QString());
}

// Each cell of a table is measured on its own: many tall cells are shown,
// one too tall among them is refused wherever it stands.
TEST(HostileBody, EachCellOfATableIsMeasuredOnItsOwn) {
  struct Table {
    const char* name;
    int paragraphs[4];  // of the cells of two rows of two
    bool refused;
  };
  const Table cases[] = {
      {"four tall cells, none too tall", {300, 300, 300, 300}, false},
      {"the last of four cells too tall", {300, 300, 300, 600}, true},
      {"the first of four cells too tall", {600, 10, 10, 10}, true},
  };
  for (const Table& t : cases) {
    SCOPED_TRACE(t.name);
    std::string body = "{\\rtf1 ";
    for (int row = 0; row < 2; ++row) {
      body += "\\trowd\\cellx2000\\cellx4000";
      for (int cell = 0; cell < 2; ++cell) {
        body += "\\pard\\intbl\\fs3276 ";
        for (int i = 0; i < t.paragraphs[row * 2 + cell]; ++i) body += "a\\par ";
        body += "b\\cell ";
      }
      body += "\\row ";
    }
    body += "}";
    TRichEdit20 edit;
    edit.resize(300, 200);
    if (t.refused) {
      EXPECT_THROW(edit.Lines().LoadFromBytes(body), EOutOfResources);
      EXPECT_EQ(edit.document()->toPlainText(), QString());
    } else {
      ASSERT_NO_THROW(edit.Lines().LoadFromBytes(body));
      ASSERT_NE(FirstTable(*edit.document()), nullptr);
      EXPECT_EQ(FirstTable(*edit.document())->rows(), 2);
    }
  }
}

// Rows whose cells outnumber their edges, with and without a row definition
// of their own: the columns the cells ask for are added to a table whose
// width constraints Qt keeps in a list of their own, which once fell short of
// the columns and had Qt write past it (the heap corrupted, the client
// aborted). Each body reads, shows and saves stably.
TEST(HostileBody, CellsBeyondTheirRowsEdgesRead) {
  struct Body {
    const char* name;
    const char* rtf;
    const char* text;  // the document's characters after reading, line ends left out
  };
  const Body cases[] = {
      {"a row without \\trowd whose cells outnumber its edges",
       "{\\rtf1 \\cellx\\cell x\\row\\cellx5\\cell\\cell\\cell y\\par}", "xy"},
      {"a first row of more cells than edges",
       "{\\rtf1\\trowd\\cellx1000\\intbl a\\cell b\\cell c\\cell\\row}", "abc"},
      {"a second row of more cells, then one of a new edge",
       "{\\rtf1\\trowd\\cellx1000\\intbl a\\cell\\row\\trowd\\cellx1000\\intbl b\\cell c\\cell\\row"
       "\\trowd\\cellx500\\cellx3000\\intbl d\\cell e\\cell\\row}",
       "abcde"},
      {"a nested row of more cells than edges",
       "{\\rtf1\\trowd\\cellx4000\\intbl a\\par\\itap2 b\\nestcell c\\nestcell d\\nestcell"
       "{\\*\\nesttableprops\\trowd\\cellx1000\\nestrow}{\\nonesttables\\par}\\itap1\\cell\\row}",
       "abcd"},
  };
  for (const Body& c : cases) {
    SCOPED_TRACE(c.name);
    QTextDocument doc;
    QTextCursor at(&doc);
    ASSERT_TRUE(ReadRtfInto(at, c.rtf, true).ok);
    EXPECT_EQ(doc.toPlainText().remove(QChar(u'\n')), QString::fromUtf8(c.text));
    testing::ExpectStableSave(c.rtf);
    TRichEdit20 edit;
    edit.resize(300, 200);
    ASSERT_NO_THROW(edit.Lines().LoadFromBytes(c.rtf));
    Paint(edit);
  }
}

// Link fields nested 20 000 deep, closed: each group's text is read once.
TEST(HostileBody, DeepNestedLinksLoad) {
  const int depth = 20000;
  std::string body = "{\\rtf1 ";
  for (int i = 0; i < depth; ++i) body += "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt ";
  body += "x";
  for (int i = 0; i < depth; ++i) body += "}}";
  body += "}";
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(body);
  EXPECT_EQ(edit.document()->toPlainText(), QStringLiteral("x"));
  QTextCursor c(edit.document());
  c.setPosition(1);
  EXPECT_EQ(c.charFormat().anchorHref(), QStringLiteral("u"));
}

// Fields other than links nested as deep are kept whole once, outermost;
// the text they show is looked for some levels deep only.
TEST(HostileBody, DeepNestedKeptFieldsLoad) {
  for (int depth : {20, 20000}) {
    SCOPED_TRACE(depth);
    std::string body = "{\\rtf1 ";
    for (int i = 0; i < depth; ++i) body += "{\\field{\\*\\fldinst PAGE}{\\fldrslt ";
    body += "x";
    for (int i = 0; i < depth; ++i) body += "}}";
    body += "}";
    TRichEdit20 edit;
    edit.Lines().LoadFromBytes(body);
    std::vector<QTextCharFormat> objects = Objects(*edit.document());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].stringProperty(kShownText), depth < 32 ? QStringLiteral("x") : QString());
    EXPECT_EQ(static_cast<size_t>(objects[0].property(kRawGroup).toByteArray().size()),
              body.size() - 8);
  }
}

// A picture begun inside another ends with its own group, once: the groups
// that follow in the outer picture do not end it again (each of them did,
// with all the text read since in its bytes: some kilobytes of body grew
// into megabytes of kept pictures).
TEST(HostileBody, APictureInsideAPictureEndsOnce) {
  for (int groups : {3, 3000}) {
    SCOPED_TRACE(groups);
    const std::string inner = "{\\pict\\pngblip 0011}";
    std::string body = "{\\rtf1 a{\\pict\\pngblip " + inner;
    for (int i = 0; i < groups; ++i) body += "{00}";
    body += "}b}";
    QTextDocument doc;
    QTextCursor c(&doc);
    ASSERT_TRUE(ReadRtfInto(c, body, true).ok);
    const std::vector<QTextCharFormat> objects = Objects(doc);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].property(kRawGroup).toByteArray(), QByteArray::fromStdString(inner));
    EXPECT_EQ(doc.toPlainText(), QStringLiteral("a\uFFFCb"));
    // What is written back is as long as what was read, give or take.
    EXPECT_LT(WriteRtf(doc).size(), body.size() + 1024);
  }
}

// A body whose reading fails (here the object hook runs out of memory) fails
// as the control's loads fail and leaves nothing of it behind.
TEST(HostileBody, FailedReadLeavesNothing) {
  ObjectHooks throwing;
  throwing.create = [](const ObjectSource&, QTextDocument&) -> std::optional<QTextCharFormat> {
    throw std::bad_alloc();
  };
  SetObjectHooks(throwing);
  const std::string body = "{\\rtf1 before{\\object{\\*\\objclass X}}after\\par more}";
  TRichEdit20 edit;
  EXPECT_THROW(edit.Lines().LoadFromBytes(body), EOutOfResources);
  EXPECT_EQ(edit.document()->toPlainText(), QString());

  SetObjectHooks({});
  edit.Lines().LoadFromBytes("{\\rtf1 keep this}");
  SetObjectHooks(throwing);
  edit.SetSelection(5, 9, false);
  edit.Lines().modes.insert(smSelection);
  EXPECT_THROW(edit.Lines().LoadFromBytes(body), EOutOfResources);
  EXPECT_EQ(edit.document()->toPlainText(), QStringLiteral("keep this"));
  // A read that fails before it changed anything takes back no earlier edit.
  QTextCursor(edit.document()).insertText(QStringLiteral("!"));
  edit.SetSelection(2, 2, false);
  EXPECT_THROW(edit.Lines().LoadFromBytes("{\\rtf1{\\object{\\*\\objclass X}}}"), EOutOfResources);
  EXPECT_EQ(edit.document()->toPlainText(), QStringLiteral("!keep this"));
  SetObjectHooks({});
}

// Bytes that are not RTF are plain text in code page 936: read in one pass,
// to the same text as the platform's conversion gives (the oracle here),
// bytes it cannot take included.
TEST(HostileBody, PlainTextBodyReadsAsTheConversion) {
  std::string bytes;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    unsigned char b = static_cast<unsigned char>(x >> 16);
    // Mostly bytes of 0x80 and up, some line ends and ASCII among them.
    if ((x >> 28) == 0) b = "\r\nab"[(x >> 8) & 3];
    bytes.push_back(static_cast<char>(b));
  }
  bytes[0] = 'x';  // not RTF
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(bytes);
  std::u16string wide = platform::AnsiToWide(bytes);
  QString expected = QString::fromUtf16(wide.data(), static_cast<qsizetype>(wide.size()));
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  expected.replace(QChar(u'\r'), QChar(u'\n'));
  EXPECT_EQ(edit.document()->toPlainText(), expected);
}

// A 12 MB body of such bytes loads whole.
TEST(HostileBody, LargePlainTextBodyLoads) {
  std::string bytes(12 << 20, '\0');
  uint32_t x = 1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(0x80 | (x >> 24));
    if (i % 1000 == 999) bytes[i] = '\n';
  }
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(bytes);
  EXPECT_EQ(edit.document()->blockCount(), static_cast<int>(bytes.size() / 1000) + 1);
}

}  // namespace
}  // namespace richedit
