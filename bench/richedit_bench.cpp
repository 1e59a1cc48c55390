// Reading and writing a document body as RTF through the rich-edit layer,
// beside Qt's own HTML reading and writing (QTextDocument::setHtml/toHtml) of
// the same document, measured in the same run. The body is about 2 MB: text
// runs in several attributes (ASCII and GBK), tables, hidden mark-up and one
// 1920x1080 picture. A second document is one very long paragraph (100 000
// characters with periodic bold runs), loaded through the control (its lines
// object) beside QTextEdit::setHtml of the same document. Goals: our RTF at
// most as slow as Qt's HTML, each way and for each document. Times are the
// process CPU time of the fastest of a few rounds.
//
// Two bodies another user may write to hurt the reader: 12 MB that are not
// RTF (mostly bytes code page 936 cannot take), loaded through the control
// beside 12 MB of ASCII text, which needs no conversion; and link fields
// nested 20 000 deep beside the same 20 000 link fields one after another.
// Goals: each at most 1.5 times its reference (both were many times slower:
// the conversion restarted at each byte it could not take, and each nested
// field read its whole group again).
//
// A table in a table's cell of 16 000 rows that do not carry their own
// properties (other writers give a row's after its cells, some rows none;
// here only the last row has them), read by the reader alone beside the
// same table whose rows each carry theirs. Goal: at most 1.5 times as long
// per row (each row looked for its properties past all the rows after it:
// 16 000 rows took a minute).
//
// Qt's HTML names the picture (an <img> of a document resource) and carries
// no picture bytes, while the RTF carries and decodes them: the comparison
// leans towards HTML.

#include <QApplication>
#include <QBuffer>
#include <QTextEdit>
#include <QImage>
#include <QTextCursor>
#include <QTextDocument>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/BenchVerdict.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"
#include "richedit/RtfReader.h"
#include "richedit/RtfWriter.h"

namespace {

std::string PictureGroup() {
  QImage image(1920, 1080, QImage::Format_RGB32);
  std::mt19937 rng(7);
  for (int y = 0; y < image.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      // A photograph-like mix: smooth areas with a little noise in some of them.
      int n = (x / 64 + y / 64) % 5 == 0 ? static_cast<int>(rng() % 4) : 0;
      line[x] = qRgb((x / 8 + n) & 0xFF, (y / 5) & 0xFF, ((x + y) / 16) & 0xFF);
    }
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  std::string group = "{\\pict\\pngblip\\picw1920\\pich1080\\picwgoal14400\\pichgoal8100 ";
  richedit::RtfWriter::AppendHex(group, std::string_view(png.constData(), png.size()));
  group += "}";
  return group;
}

size_t g_pictureBytes = 0;

std::string Body(size_t target) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
      "{\\f1\\fswiss\\fcharset0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "\\viewkind4\\uc1\r\n";
  std::string picture = PictureGroup();
  g_pictureBytes = picture.size();
  rtf += "\\pard\\qc " + picture + "\\par\r\n";
  static const char* const kRuns[] = {
      "{\\f0 \\'d6\\'d0\\'ce\\'c4\\'ce\\'c4\\'b5\\'b5\\'ca\\'c7\\'d2\\'bb\\'b8\\'f6\\'b2\\'e2\\'ca\\'d4 }",
      "{\\f1\\b bold words in a row }",
      "{\\f1\\i\\cf1 italic red text }",
      "{\\f0\\ul underlined \\'d7\\'d6 }",
      "{\\f1 plain ascii sentence with some length to it, }",
      "{\\f1 link }{\\v\\protect <:TOTI 12345<00004>/>}{\\f1  }",
      "{\\f1\\highlight2 marked }",
  };
  std::mt19937 rng(3);
  int paragraph = 0;
  while (rtf.size() < target) {
    if (++paragraph % 40 == 0) {
      for (int r = 0; r < 5; ++r) {
        rtf += "\\trowd\\cellx2000\\cellx4000\\cellx6000\\cellx8000\r\n";
        for (int c = 0; c < 4; ++c) rtf += "\\pard\\intbl {\\f1 cell " + std::to_string(r * 4 + c) + "}\\cell ";
        rtf += "\\row\r\n";
      }
      rtf += "\\pard ";
    }
    rtf += "\\pard\\li360\\sa120 ";
    for (int i = 0; i < 12; ++i) rtf += kRuns[rng() % std::size(kRuns)];
    rtf += "\\par\r\n";
  }
  rtf += "}";
  return rtf;
}

// One paragraph of `chars` characters: plain words with a bold run after
// every `every` of them.
std::string LongParagraph(size_t chars, size_t every = 180) {
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
      "{\\f1\\fswiss\\fcharset0 Arial;}}\\viewkind4\\uc1\r\n\\pard\\f1 ";
  static const char kWords[] = "the quick brown fox jumps over a lazy dog and runs on ";
  size_t n = 0;
  int run = 0;
  while (n < chars) {
    std::string plain;
    while (plain.size() < every) plain += kWords;
    plain.resize(every);
    std::string bold = "{\\b bold run " + std::to_string(++run) + "}";
    size_t boldChars = bold.size() - 4;
    if (n + plain.size() > chars) plain.resize(chars - n);
    rtf += plain;
    n += plain.size();
    if (n + boldChars > chars) break;
    rtf += bold;
    n += boldChars;
  }
  rtf += "\\par}";
  return rtf;
}

// A one-cell table holding a table of `rows` rows of two cells; only the
// last row carries its properties unless `eachGiven`.
std::string NestedTable(int rows, bool eachGiven) {
  std::string rtf = "{\\rtf1\\ansi\\trowd\\cellx6000\\pard\\intbl ";
  for (int i = 0; i < rows; ++i) {
    rtf += "\\pard\\intbl\\itap2 a\\nestcell b\\nestcell";
    if (eachGiven || i + 1 == rows)
      rtf += "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables\\par}";
    else rtf += "\\nestrow ";
  }
  return rtf + "\\pard\\intbl x\\cell\\row\\pard}";
}

// Counts the nested rows that begin with their edges known; keeps nothing else.
class NestedRowCounter : public richedit::RtfSink {
 public:
  void NestedRowBegin(int, const std::vector<int>& edges) override { defined += !edges.empty(); }
  void Text(const std::u16string&, const richedit::RtfCharFormat&) override {}
  void ParagraphEnd(const richedit::RtfParaFormat&) override {}
  void CellEnd(const richedit::RtfParaFormat&) override {}
  void RowEnd(const std::vector<int>&) override {}
  void Picture(const richedit::RtfPicture&, const richedit::RtfCharFormat&) override {}
  void Object(const std::string&, const std::string&, const richedit::RtfPicture&,
              const richedit::RtfCharFormat&) override {}
  void OpaqueGroup(const std::string&, const std::u16string&, const richedit::RtfCharFormat&) override {}
  int defined = 0;
};

double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F>
double BestMs(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    double t0 = CpuMs();
    f();
    best = std::min(best, CpuMs() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int rounds = 3;
  std::string rtf = Body(2 * 1024 * 1024);

  QTextDocument doc;
  double rtfRead = BestMs(rounds, [&] {
    QTextCursor cursor(&doc);
    richedit::ReadRtfInto(cursor, rtf, true);
  });
  std::string written;
  double rtfWrite = BestMs(rounds, [&] { written = richedit::WriteRtf(doc); });

  QString html;
  double htmlWrite = BestMs(rounds, [&] { html = doc.toHtml(); });
  QTextDocument htmlDoc;
  double htmlRead = BestMs(rounds, [&] { htmlDoc.setHtml(html); });

  // The long paragraph, through the control and through a QTextEdit, both
  // shown, until the events the load causes (layout, painting) are done.
  std::string longRtf = LongParagraph(100000);
  richedit::TRichEdit20 control;
  control.resize(800, 600);
  QTextEdit plainEdit;
  plainEdit.resize(800, 600);
  control.show();
  plainEdit.show();
  QCoreApplication::processEvents();
  control.Lines().LoadFromBytes(longRtf);
  QString longHtml = control.document()->toHtml();
  double longRead = BestMs(rounds + 2, [&] {
    control.Lines().LoadFromBytes(longRtf);
    QCoreApplication::processEvents();
  });
  double longHtmlRead = BestMs(rounds + 2, [&] {
    plainEdit.setHtml(longHtml);
    QCoreApplication::processEvents();
  });

  std::printf("body: %.2f MB RTF (1920x1080 picture %.2f MB of it; %d characters, %d paragraphs), "
              "written back %.2f MB; HTML %.2f MB\n",
              rtf.size() / 1048576.0, g_pictureBytes / 1048576.0, doc.characterCount(), doc.blockCount(),
              written.size() / 1048576.0, html.toUtf8().size() / 1048576.0);
  std::printf("read:  our RTF %8.1f ms   Qt HTML setHtml %8.1f ms\n", rtfRead, htmlRead);
  std::printf("write: our RTF %8.1f ms   Qt HTML toHtml  %8.1f ms\n", rtfWrite, htmlWrite);
  std::printf("long paragraph: %.2f MB RTF, %d characters, %d paragraph(s), HTML %.2f MB\n",
              longRtf.size() / 1048576.0, control.document()->characterCount(),
              control.document()->blockCount(), longHtml.toUtf8().size() / 1048576.0);
  std::printf("load:  control %8.1f ms   QTextEdit setHtml %8.1f ms\n", longRead, longHtmlRead);
  // Hostile bodies.
  std::string notRtf(12 << 20, '\0');
  std::mt19937 bytes(11);
  for (size_t i = 0; i < notRtf.size(); ++i)
    notRtf[i] = i % 1000 == 999 ? '\n' : static_cast<char>(0x80 | (bytes() & 0x7F));
  richedit::TRichEdit20 hostile;
  hostile.Lines().LoadFromBytes(notRtf);
  std::string ascii(notRtf.size(), 'a');
  for (size_t i = 999; i < ascii.size(); i += 1000) ascii[i] = '\n';
  double plainLoad = BestMs(rounds, [&] { hostile.Lines().LoadFromBytes(notRtf); });
  double plainSet = BestMs(rounds, [&] { hostile.Lines().LoadFromBytes(ascii); });
  const int depth = 20000;
  std::string nested = "{\\rtf1 ", flat = "{\\rtf1 ";
  for (int i = 0; i < depth; ++i) {
    nested += "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt ";
    flat += "{\\field{\\*\\fldinst HYPERLINK \"u\"}{\\fldrslt x}}";
  }
  nested += "x";
  for (int i = 0; i < depth; ++i) nested += "}}";
  nested += "}";
  flat += "}";
  double nestedLoad = BestMs(rounds, [&] { hostile.Lines().LoadFromBytes(nested); });
  double flatLoad = BestMs(rounds, [&] { hostile.Lines().LoadFromBytes(flat); });
  std::printf("12 MB not RTF: control %8.1f ms   12 MB ASCII %8.1f ms\n", plainLoad, plainSet);
  std::printf("links %d deep: control %8.1f ms   %d in a row %8.1f ms\n", depth, nestedLoad, depth,
              flatLoad);

  const int nestedRows = 16000;
  const std::string lastGiven = NestedTable(nestedRows, false), eachGiven = NestedTable(nestedRows, true);
  NestedRowCounter lastRows, eachRows;
  double lastGivenRead = BestMs(rounds, [&] {
    lastRows.defined = 0;
    richedit::ReadRtf(lastGiven, lastRows);
  });
  double eachGivenRead = BestMs(rounds, [&] {
    eachRows.defined = 0;
    richedit::ReadRtf(eachGiven, eachRows);
  });
  std::printf("nested table of %d rows: properties of the last row only %8.1f ms (%.2f us a row)   "
              "of each row %8.1f ms (%.2f us a row); rows with their edges %d and %d\n",
              nestedRows, lastGivenRead, lastGivenRead * 1000 / nestedRows, eachGivenRead,
              eachGivenRead * 1000 / nestedRows, lastRows.defined, eachRows.defined);

  bench::TVerdicts v(argv[0]);
  v.AtMost("2 MB body read: RTF / Qt setHtml", rtfRead, htmlRead, 1.0);
  v.AtMost("2 MB body write: RTF / Qt toHtml", rtfWrite, htmlWrite, 1.0);
  v.AtMost("long paragraph load: control / QTextEdit setHtml", longRead, longHtmlRead, 1.0);
  v.AtMost("12 MB not RTF load: code page 936 / ASCII", plainLoad, plainSet, 1.5);
  v.AtMost("links 20 000 deep / in a row", nestedLoad, flatLoad, 1.5);
  v.AtMost("nested rows a row: without own properties / with", lastGivenRead, eachGivenRead, 1.5);
  v.Print();
  return 0;
}
