// LibreOffice as an outside reader of our RTF: a batch of documents written
// by our writer goes through one headless soffice call to plain text, which
// must hold the text we wrote (and, for lists, the labels other readers
// show). Skips itself when soffice is not installed.
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RtfDocument.h"
#include "richedit/tests/ListFixture.h"

namespace richedit {
namespace {

#define HEAD "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}" \
             "{\\colortbl ;\\red255\\green0\\blue0;}"

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Non-empty lines, trimmed, without object characters.
std::vector<std::string> Lines(std::string text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t at;
    while ((at = line.find("\xEF\xBF\xBC")) != std::string::npos) line.erase(at, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(LibreOfficeOracleTest, ReadsWhatWeWrite) {
  if (!OnPath("soffice")) GTEST_SKIP() << "soffice is not installed";
  const std::pair<const char*, std::string> cases[] = {
      {"plain", HEAD "\\pard Hello\\par world}"},
      {"gbk", HEAD "\\pard\\f0 \\'d6\\'d0\\'ce\\'c4 \\uc1\\u25991?\\u-201? \\u8364?}"},
      {"attributes", HEAD "\\pard\\b bold\\b0  \\i it\\i0  \\ul u\\ulnone  \\cf1 red\\cf0  \\super 2\\nosupersub\\par"
                          "\\qc\\li720 centred}"},
      {"hidden", HEAD "\\pard a{\\v <:TOTI 1<00001>/>}{\\protect P}b}"},
      {"link", HEAD "\\pard go {\\field{\\*\\fldinst HYPERLINK \"http://a.b/\"}{\\fldrslt here}} now}"},
      {"table", HEAD "\\pard before\\par\\trowd\\cellx1000\\cellx2000\\pard\\intbl a\\cell b\\cell\\row"
                     "\\trowd\\cellx1000\\cellx2000\\pard\\intbl c\\cell \\'d6\\'d0\\cell\\row\\pard after}"},
      {"picture", HEAD "\\pard x{\\pict\\dibitmap0 28000000010000000100000001001800000000000400000000000000"
                       "00000000000000000000000056341200}y}"},
      {"unknown", HEAD "\\pard a{\\*\\foo kept}b}"},
      {"western", "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
                  "\\pard\\f0 \\'80 \\'93q\\'94 caf\\'e9}"},
      {"lists", testing::kListFixture},  // with the labels LibreOffice shows
  };
  platform::testing::TempDir dir;
  std::vector<std::string> argv = {"timeout", "240", "soffice", "--headless", "--norestore",
                                   "-env:UserInstallation=file://" + dir / "profile",
                                   "--convert-to", "txt:Text (encoded):UTF8", "--outdir",
                                   dir / "txt"};
  std::vector<std::vector<std::string>> expected;
  for (const auto& [name, rtf] : cases) {
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ReadRtfInto(cursor, rtf, true);
    platform::testing::WriteFile(dir / (std::string(name) + ".rtf"), WriteRtf(doc));
    expected.push_back(Lines(doc.toPlainText().toStdString()));
    if (std::string(name) == "lists")
      expected.back().assign(std::begin(testing::kListFixtureLabels), std::end(testing::kListFixtureLabels));
    argv.push_back(dir / (std::string(name) + ".rtf"));
  }
  std::string output;
  int rc = platform::testing::RunTool(argv, dir.path(), &output);
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    std::string txt = platform::testing::ReadFile(dir / ("txt/" + std::string(cases[i].first) + ".txt"));
    EXPECT_EQ(Lines(txt), expected[i]);
  }
}

}  // namespace
}  // namespace richedit
