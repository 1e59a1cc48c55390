#include <gtest/gtest.h>

#include <QFile>
#include <QPageRanges>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <string>
#include <utility>
#include <vector>

#include "richedit/PrintedPages.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"

namespace richedit {
namespace {

// Pages in a PDF file as Qt writes them.
int PdfPages(const QString& file) {
  QFile pdf(file);
  if (!pdf.open(QIODevice::ReadOnly)) return -1;
  return static_cast<int>(QString::fromLatin1(pdf.readAll())
                              .count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))));
}

// A long text printed to a PDF file tells of each page as it is printed:
// the pages printed so far, one more each time, and how many there are
// once the text is laid out to its end (0 before); a page range counts its
// own pages. Told to stop, the print stops there and says so.
TEST(PrintedPagesTest, EachPagePrintedIsToldAndThePrintStopsWhenAsked) {
  std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}";
  for (int i = 1; i <= 400; ++i)
    rtf += "\\pard{\\*\\pn\\pnlvlbody\\pndec{\\pntxta .}}\\fi-360\\li720\\fs24 item\\par\r\n";
  TRichEdit20 edit;
  edit.Lines().LoadFromBytes(rtf + "}");
  const struct {
    const char* name;
    int from, to;   // page range, 0: all
    int stopAfter;  // 0: never
  } cases[] = {{"all", 0, 0, 0}, {"pages 2 to 3", 2, 3, 0}, {"stopped after two", 0, 0, 2}};
  int all = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("printed.pdf"));
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
    if (c.from) {
      QPageRanges ranges;
      ranges.addRange(c.from, c.to);
      printer.setPageRanges(ranges);
    }
    std::vector<std::pair<int, int>> told;
    const bool done = edit.Print(QStringLiteral("list"), printer, [&](int printed, int total) {
      told.emplace_back(printed, total);
      return printed != c.stopAfter;
    });
    ASSERT_FALSE(told.empty());
    for (size_t i = 0; i < told.size(); ++i) {
      EXPECT_EQ(told[i].first, static_cast<int>(i) + 1);
      EXPECT_TRUE(told[i].second == 0 || told[i].second == told.back().second) << i;
    }
    if (c.stopAfter) {
      EXPECT_FALSE(done);
      EXPECT_EQ(told.size(), static_cast<size_t>(c.stopAfter));
      continue;
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(told.back().second, static_cast<int>(told.size())) << "known at the end";
    EXPECT_EQ(PdfPages(file), static_cast<int>(told.size()));
    if (!c.from)
      all = static_cast<int>(told.size());
    else
      EXPECT_EQ(told.size(), static_cast<size_t>(c.to - c.from + 1));
  }
  EXPECT_GE(all, 4) << "a text of several pages";
}

}  // namespace
}  // namespace richedit
