// The numbering marks of a printed text, read back from a PDF the control
// printed by poppler's pdftotext (words with their boxes): each numbered
// paragraph has its mark once, with the text the screen shows, where the
// screen has it (its hanging indent left of the first line). Skips itself
// when pdftotext is not installed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/TestSupport.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/tests/ListFixture.h"

namespace richedit {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t at = 0; at <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// A printed line: its words, and the left and right ends of each (points
// from the page's left edge).
struct Line {
  QStringList words;
  std::vector<double> lefts, rights;
};

// The lines of the PDF's pages, top to bottom, page after page, without the
// pages' numbers. Words are put in lines by their places (pdftotext's own
// order may read a column of marks first).
std::vector<Line> PrintedLines(const std::string& bboxHtml) {
  static const QRegularExpression word(
      R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>|<page )re");
  struct Word {
    int page;
    double left, top, bottom, right;
    QString text;
  };
  std::vector<Word> words;
  int page = 0;
  for (auto it = word.globalMatch(QString::fromStdString(bboxHtml)); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(0) == "<page ") {
      ++page;
      continue;
    }
    QString text = m.captured(5);
    text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">");
    words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(),
                     m.captured(4).toDouble(), m.captured(3).toDouble(), text});
  }
  std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) {
    return a.page != b.page ? a.page < b.page : a.top < b.top;
  });
  // A word (a mark in a font of its own too) whose middle is beside the
  // line's first word is on that line.
  std::vector<std::vector<Word>> rows;
  for (const Word& w : words) {
    const double middle = (w.top + w.bottom) / 2;
    if (rows.empty() || rows.back()[0].page != w.page || middle < rows.back()[0].top ||
        middle > rows.back()[0].bottom)
      rows.emplace_back();
    rows.back().push_back(w);
  }
  std::vector<Line> lines;
  for (auto& row : rows) {
    std::stable_sort(row.begin(), row.end(),
                     [](const Word& a, const Word& b) { return a.left < b.left; });
    static const QRegularExpression number("^[0-9]+$");
    if (row.size() == 1 && number.match(row[0].text).hasMatch()) continue;
    Line& line = lines.emplace_back();
    for (const Word& w : row) {
      line.words << w.text;
      line.lefts.push_back(w.left);
      line.rights.push_back(w.right);
    }
  }
  return lines;
}

#define HEAD "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"

// Paragraphs numbered from the menu, by the old paragraph numbering, by a
// list table (one list starts at 4) and bullets, and a run of numbers over
// more than one page, printed to a PDF: every line reads as the screen
// shows it, mark first, and the text stands the hanging indent right of it
// (right of its end, for a mark wider than that).
TEST(PrintedMarks, EachNumberedParagraphIsPrintedWithItsMark) {
  if (!OnPath("pdftotext")) GTEST_SKIP() << "pdftotext is not installed";
  std::vector<const char*> longLabels;
  std::vector<std::string> longTexts;
  std::string longRtf = HEAD "\\pard\\fs24 ";
  for (int i = 1; i <= 70; ++i) {
    longTexts.push_back(std::to_string(i) + ". item" + std::to_string(i));
    longRtf += "item" + std::to_string(i) + (i < 70 ? "\\par " : "}");
  }
  for (const std::string& t : longTexts) longLabels.push_back(t.c_str());
  const struct {
    const char* name;
    const char* rtf;
    std::vector<int> menuNumbered;  // paragraphs numbered as the menu does
    std::vector<const char*> labels;
    double hanging;  // points between a mark and its text
    double indent;   // points between a line without a mark and a mark (-1: none)
  } cases[] = {
      {"menu",
       HEAD "\\pard\\fs24 one\\par two\\par three\\par four}",
       {0, 1, 3},
       {"1. one", "2. two", "three", "1. four"},
       10,
       0},
      {"old-numbering",
       HEAD "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 one\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pndec\\pnstart1{\\pntxta .}}\\fi-360\\li720 two\\par"
            "\\pard plain\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 three\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnucrm\\pnstart3{\\pntxta .}}\\fi-360\\li720 four\\par"
            "\\pard{\\*\\pn\\pnlvlbody\\pnlcltr{\\pntxta .}}\\fi-360\\li720 letter\\par\\pard end}",
       {},
       {"1. one", "2. two", "plain", "III. three", "IV. four", "a. letter", "end"},
       18,
       18},
      {"list-tables",
       testing::kListFixture,
       {},
       std::vector<const char*>(std::begin(testing::kListFixtureLabels),
                                std::end(testing::kListFixtureLabels)),
       283 / 20.0,
       -1},
      {"bullets",
       HEAD "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 a\\par"
            "\\pard{\\*\\pn\\pnlvlblt\\pnf0\\pnindent360{\\pntxtb\\'b7}}\\fi-360\\li720 b}",
       {},
       {"\xe2\x80\xa2 a", "\xe2\x80\xa2 b"},
       18,
       -1},
      {"pages", longRtf.c_str(), {}, longLabels, 10, -1},
  };
  platform::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TRichEdit20 edit;
    edit.Lines().LoadFromBytes(c.rtf);
    std::vector<int> numbered = c.menuNumbered;
    if (std::string(c.name) == "pages")
      for (int i = 0; i < edit.document()->blockCount(); ++i) numbered.push_back(i);
    for (int p : numbered) {
      const int at = edit.document()->findBlockByNumber(p).position();
      edit.SetSelection(at, at, false);
      edit.Paragraph().SetNumbering(nsArabicNumbers);
    }
    // As the client prints (at the screen's resolution) and at a printer's.
    for (bool high : {false, true}) {
      SCOPED_TRACE(high ? "high resolution" : "screen resolution");
      const std::string pdf = dir / (std::string(c.name) + (high ? "-high" : "") + ".pdf");
      {
        QPrinter printer(high ? QPrinter::HighResolution : QPrinter::ScreenResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setPageSize(QPageSize(QPageSize::A5));
        edit.Print(c.name, printer);
      }
      if (const char* keep = std::getenv("QUILL_PRINTED_MARKS"))
        QFile::copy(QString::fromStdString(pdf),
                    QString::fromLocal8Bit(keep) + u'/' +
                        QString::fromStdString(std::filesystem::path(pdf).filename()));
      std::string html;
      ASSERT_EQ(platform::testing::RunTool({"pdftotext", "-bbox", pdf, "-"}, "", &html), 0);
      const std::vector<Line> lines = PrintedLines(html);
      std::vector<std::string> read;
      for (const Line& l : lines) read.push_back(l.words.join(u' ').toStdString());
      EXPECT_EQ(read, std::vector<std::string>(c.labels.begin(), c.labels.end()));
      if (std::string(c.name) == "pages") {
        EXPECT_NE(html.find("<page", html.find("<page") + 1), std::string::npos) << "two pages";
      }
      // Where the marks stand: the hanging indent left of their text, and
      // (Qt lays paragraphs' indents out unscaled for a printer's
      // resolution) at the screen's resolution as far from the margin as
      // on screen.
      double margin = -1;
      for (const Line& l : lines)
        if (margin < 0 && !(l.words[0].endsWith(u'.') || l.words[0] == QChar(0x2022)))
          margin = l.lefts[0];
      for (size_t i = 0; i < lines.size() && i < c.labels.size(); ++i) {
        const QString first = lines[i].words[0];
        if (lines[i].words.size() < 2 || !(first.endsWith(u'.') || first == QChar(0x2022)))
          continue;
        // A mark wider than the hanging indent ("10." in 10 points) ends
        // before its text instead.
        if (lines[i].rights[0] - lines[i].lefts[0] > c.hanging + 0.6) {
          EXPECT_LE(lines[i].rights[0], lines[i].lefts[1]) << read[i];
          continue;
        }
        EXPECT_NEAR(lines[i].lefts[1] - lines[i].lefts[0], c.hanging, 0.6) << read[i];
        if (!high && c.indent >= 0 && margin >= 0) {
          EXPECT_NEAR(lines[i].lefts[0] - margin, c.indent, 0.6) << read[i];
        }
      }
    }
  }
}
#undef HEAD

}  // namespace
}  // namespace richedit
