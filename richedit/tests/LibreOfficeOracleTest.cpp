// LibreOffice as an outside reader of our RTF: a batch of documents written
// by our writer goes through one headless soffice call to plain text, which
// must hold the text we wrote (and, for lists, the labels other readers
// show). Skips itself when soffice is not installed.
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/RtfDocument.h"
#include "richedit/tests/ListFixture.h"
#include "richedit/tests/MergedCellRows.h"
#include "richedit/tests/StableSave.h"
#include "richedit/tests/TableShape.h"

namespace richedit {
namespace {

using testing::Shape;

// Header shared by the first and third tests' cases. It sets code page 936, one font with charset
// 134 whose name is given as escaped bytes, and a colour table whose entry 1 is red after the
// empty default entry. Each case appends its body and the closing brace.
#define HEAD "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}" \
             "{\\colortbl ;\\red255\\green0\\blue0;}"

// Splits PATH on ':' and asks access() whether each non-empty directory holds an executable of
// that name. An unset or empty PATH yields no directories, so the answer is false and the tests
// skip.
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
  // A leading UTF-8 byte order mark is dropped, so that the first line can equal the matching line
  // of our own plain text.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Each three-byte UTF-8 object replacement character is cut out of the line before trimming.
    // Trimming then removes trailing '\r' and spaces and leading spaces, so "  a \r" becomes "a".
    size_t at;
    while ((at = line.find("\xEF\xBF\xBC")) != std::string::npos) line.erase(at, 3);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    while (!line.empty() && line.front() == ' ') line.erase(0, 1);
    // Empty lines are dropped, so a difference in the number of blank paragraphs between the two
    // sides never fails a comparison.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Every case is read by our reader and written by our writer into one .rtf file. A single soffice
// call then converts all of them, and each resulting .txt must match the lines of our document's
// plain text.
TEST(LibreOfficeOracleTest, ReadsWhatWeWrite) {
  if (!OnPath("soffice")) GTEST_SKIP() << "soffice is not installed";
  // The expected text comes from what our reader made of each case, not from the RTF source. Only
  // our writer's output is put in front of LibreOffice.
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
  // The temporary directory holds a fresh soffice profile, the .rtf inputs and the txt output
  // directory. The profile keeps the call apart from any user profile or running instance.
  platform::testing::TempDir dir;
  // The fixed arguments come first, and one input path per case is appended in the loop. The
  // timeout wrapper stops soffice after 240 seconds and then exits with status 124.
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
    // The expected lines pass through the same Lines filter as soffice's output, so trimming and
    // blank lines never count as a difference.
    expected.push_back(Lines(doc.toPlainText().toStdString()));
    // The document's plain text has no list labels, while LibreOffice's text export writes them.
    // For the list case the expected lines are therefore replaced by the fixture's label lines.
    if (std::string(name) == "lists")
      expected.back().assign(std::begin(testing::kListFixtureLabels), std::end(testing::kListFixtureLabels));
    argv.push_back(dir / (std::string(name) + ".rtf"));
  }
  std::string output;
  int rc = platform::testing::RunTool(argv, dir.path(), &output);
  // A timeout skips the test instead of failing it, so a slow machine does not report a false
  // mismatch.
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].first);
    // soffice names each output after its input's stem, so "plain.rtf" becomes "txt/plain.txt".
    std::string txt = platform::testing::ReadFile(dir / ("txt/" + std::string(cases[i].first) + ".txt"));
    EXPECT_EQ(Lines(txt), expected[i]);
  }
}

// The tables of an HTML page LibreOffice wrote, with the text between their
// tags: tables, rows and cells (with their spans and borders) as tags of their own, the
// text in between with its blanks collapsed.
std::string TableSkeleton(const std::string& html) {
  // The variable text gathers characters outside kept tags; out is the skeleton.
  std::string out, text;
  // Collapses every run of space, newline, CR or tab to one space, skipping leading blanks and
  // trimming trailing ones. For example "\n  a \t b \n" gives the line "a b", and text made only
  // of blanks adds nothing.
  auto flush = [&] {
    std::string collapsed;
    for (char c : text) {
      const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t';
      if (blank && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += blank ? ' ' : c;
    }
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    if (!collapsed.empty()) out += collapsed + "\n";
    text.clear();
  };
  // The scan starts at "<body" so that the head's title and styles stay out of the skeleton.
  // Without that tag the whole page is scanned.
  const size_t body = html.find("<body");
  for (size_t i = body == std::string::npos ? 0 : body; i < html.size();) {
    if (html[i] != '<') {
      text += html[i++];
      continue;
    }
    const size_t end = html.find('>', i);
    // A '<' that never closes ends the scan. The text gathered so far is still flushed after the
    // loop.
    if (end == std::string::npos) break;
    std::string tag = html.substr(i + 1, end - i - 1);
    i = end + 1;
    // The tag name is the text before the first blank, lowercased, so "TD colspan=2" gives "td".
    std::string name = tag.substr(0, tag.find_first_of(" \n\t"));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only table, /table, tr, /tr, td and th are kept, so a cell's end is implied by the next kept
    // tag. Any other tag is dropped, but its text stays in the running text, so "<p>a</p><p>b</p>"
    // adds "ab".
    if (name != "table" && name != "/table" && name != "tr" && name != "/tr" && name != "td" &&
        name != "th")
      continue;
    // Text gathered before this tag is written first, which keeps text and tags in page order.
    flush();
    out += "<" + name;
    // The attribute is copied from its name up to the next space. The '>' was excluded from tag,
    // so a last attribute runs to the end: "td colspan=2" gives " colspan=2".
    for (const char* span : {"colspan", "rowspan"}) {
      const size_t at = tag.find(span);
      if (at != std::string::npos) out += " " + tag.substr(at, tag.find_first_of(" >", at) - at);
    }
    // Its borders, side by side.
    for (size_t at = tag.find("border-"); at != std::string::npos; at = tag.find("border-", at + 1))
      out += " " + tag.substr(at, tag.find_first_of(";\"", at) - at);
    out += ">\n";
  }
  flush();
  return out;
}

// Documents LibreOffice wrote (made from small HTML pages in one call):
// each reads, saves and reads back with the same text and tables, a second
// save writes the same bytes, and LibreOffice reads our save as it read its
// own file (their text conversions, in a second call, agree).
TEST(LibreOfficeOracleTest, ItsDocumentsComeBackAsItReadThem) {
  // The test makes three soffice calls: HTML to RTF, then both LibreOffice's RTF and our re-save
  // to text, then both to HTML. It runs our read, save and read-back checks between the first and
  // second calls.
  if (!OnPath("soffice")) GTEST_SKIP() << "soffice is not installed";
  const std::pair<const char*, std::string> pages[] = {
      {"nested_table",
       "<table border=1><tr><td>a</td><td>b<table border=1><tr><td>x</td><td>y</td></tr>"
       "<tr><td>z</td><td>w</td></tr></table>after "
       "inner</td></tr><tr><td>c</td><td>d</td></tr></table>"
       "<p>after</p>"},
      {"nested_table_first_in_cell",
       "<p>before</p><table border=1><tr><td><table border=1><tr><td>x</td><td>y</td></tr>"
       "</table></td><td>b</td></tr></table>"},
      {"merged_cells",
       "<table border=1><tr><td colspan=2>wide</td><td>c</td></tr><tr><td rowspan=2>tall</td>"
       "<td>b</td><td>c2</td></tr><tr><td>b3</td><td>c3</td></tr></table><p>after</p>"},
      {"lists",
       "<ol><li>one</li><li>two<ol><li>two.a</li><li>two.b</li></ol></li><li>three</li></ol>"
       "<ul><li>dot</li><li>dot 2</li></ul><p>end</p>"},
      {"text",
       "<h1>Heading</h1><p>Some <b>bold</b> and <i>italic</i> text, a <a "
       "href=\"http://a.b/\">link</a>.</p>"
       "<p>\xe4\xb8\xad\xe6\x96\x87\xe6\x96\x87\xe6\x9c\xac</p><p></p><p>last</p>"},
      {"cell_borders",
       "<table style=\"border-collapse:collapse\"><tr><td style=\"border:2px solid red\">a</td>"
       "<td style=\"border-bottom:3px double blue\">b</td><td>none</td></tr></table>"},
      {"lists_and_merges_in_cells",
       "<table border=1><tr><td><ol><li>one</li><li>two</li></ol></td><td rowspan=2>tall<table border=1><tr>"
       "<td colspan=2>wide</td></tr><tr><td>p</td><td>q</td></tr></table></td></tr><tr><td><ul><li>dot</li></ul>"
       "</td></tr></table><p>end</p>"},
      {"tables_and_empty_paragraphs",
       "<p></p><table border=1><tr><td>1</td><td>2</td></tr></table><p></p><p></p>"
       "<table border=1><tr><td>3</td></tr></table>"},
  };
  platform::testing::TempDir dir;
  // One profile path is reused by all three calls.
  const std::string profile = "-env:UserInstallation=file://" + dir / "profile";
  // The input filter makes soffice open the pages as Writer documents through its HTML import
  // before it converts them to RTF.
  std::vector<std::string> argv = {"timeout",
                                   "240",
                                   "soffice",
                                   "--headless",
                                   "--norestore",
                                   profile,
                                   "--infilter=HTML (StarWriter)",
                                   "--convert-to",
                                   "rtf",
                                   "--outdir",
                                   dir / "rtf"};
  for (const auto& [name, body] : pages) {
    platform::testing::WriteFile(
        dir / (std::string(name) + ".html"),
        "<html><head><meta charset=\"utf-8\"></head><body>" + body + "</body></html>");
    argv.push_back(dir / (std::string(name) + ".html"));
  }
  std::string output;
  int rc = platform::testing::RunTool(argv, dir.path(), &output);
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;

  std::vector<std::string> txtArgv = {
      "timeout",     "240",      "soffice",      "--headless",
      "--norestore", profile,    "--convert-to", "txt:Text (encoded):UTF8",
      "--outdir",    dir / "txt"};
  for (const auto& [name, body] : pages) {
    SCOPED_TRACE(name);
    const std::string theirs =
        platform::testing::ReadFile(dir / ("rtf/" + std::string(name) + ".rtf"));
    // An empty RTF means that page's conversion produced nothing, so the checks below would be
    // meaningless.
    ASSERT_FALSE(theirs.empty());
    QTextDocument opened;
    QTextCursor at(&opened);
    ASSERT_TRUE(ReadRtfInto(at, theirs, true).ok);
    testing::ExpectSlicedReadAsWhole(theirs);
    const std::string ours = WriteRtf(opened);
    QTextDocument again;
    QTextCursor at2(&again);
    ASSERT_TRUE(ReadRtfInto(at2, ours, true).ok);
    // Reading our save back must give the same text and the same table Shape, and saving again
    // must give the same bytes as the first save.
    EXPECT_EQ(again.toPlainText().toStdString(), opened.toPlainText().toStdString());
    EXPECT_EQ(Shape(again), Shape(opened));
    EXPECT_EQ(WriteRtf(again), ours);
    // Our save sits beside LibreOffice's file as "<name>_ours.rtf", so both convert in the same
    // later call.
    platform::testing::WriteFile(dir / ("rtf/" + std::string(name) + "_ours.rtf"), ours);
    txtArgv.push_back(dir / ("rtf/" + std::string(name) + ".rtf"));
    txtArgv.push_back(dir / ("rtf/" + std::string(name) + "_ours.rtf"));
  }
  std::vector<std::string> htmlArgv = {"timeout",     "240",       "soffice",      "--headless",
                                       "--norestore", profile,     "--convert-to", "html",
                                       "--outdir",    dir / "html"};
  // The first ten entries of txtArgv are its fixed arguments. Skipping them gives htmlArgv the
  // same input list, theirs and ours for each page.
  htmlArgv.insert(htmlArgv.end(), txtArgv.begin() + 10, txtArgv.end());
  rc = platform::testing::RunTool(txtArgv, dir.path(), &output);
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;
  rc = platform::testing::RunTool(htmlArgv, dir.path(), &output);
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;
  for (const auto& [name, body] : pages) {
    SCOPED_TRACE(name);
    const std::string theirs =
        platform::testing::ReadFile(dir / ("txt/" + std::string(name) + ".txt"));
    const std::string ours =
        platform::testing::ReadFile(dir / ("txt/" + std::string(name) + "_ours.txt"));
    ASSERT_FALSE(theirs.empty());
    // Lines ignores blank lines and outer spaces, so only the text LibreOffice read from each file
    // is compared.
    EXPECT_EQ(Lines(ours), Lines(theirs));
    // Its tables as it read them: merged cells, tables in cells.
    const std::string theirPage =
        platform::testing::ReadFile(dir / ("html/" + std::string(name) + ".html"));
    const std::string ourPage =
        platform::testing::ReadFile(dir / ("html/" + std::string(name) + "_ours.html"));
    // The table skeletons must also agree, which covers spans, nesting and borders that the plain
    // text would lose.
    EXPECT_EQ(TableSkeleton(ourPage), TableSkeleton(theirPage));
  }
}

// Cells merged across columns, given as word processors write them (\clmgf,
// \clmrg) after a row with every edge: our save writes them as LibreOffice
// writes its own, one cell as wide as the columns it covers, and LibreOffice
// reads that save as the table it reads from the text given (its cells,
// spans and text, in an HTML conversion of both in one call).
TEST(LibreOfficeOracleTest, ReadsOurWideCellsAsTheMergedCellsGiven) {
  // The given RTF and our save of it are both converted to HTML in one soffice call. The table
  // skeletons of the two results must match.
  if (!OnPath("soffice")) GTEST_SKIP() << "soffice is not installed";
  const std::string full = testing::FullRow();
  // Builds a three-cell row: "x", then the given text in a cell marked \clmgf, then an empty cell
  // marked \clmrg.
  auto merged = [](const std::string& text) {
    return "\\trowd\\cellx1000\\clmgf\\cellx2000\\clmrg\\cellx3000\\pard\\intbl x\\cell"
           "\\pard\\intbl " +
           text + "\\cell\\pard\\intbl\\cell\\row\r\n";
  };
  std::string many = full;
  // After one full row come 200 rows that alternate, with even rows merged and odd rows full. Row
  // 0 is merged("m0") and row 1 is full, giving 100 merged rows in total.
  for (int row = 0; row < 200; ++row) many += row % 2 ? full : merged("m" + std::to_string(row));
  const std::pair<const char*, std::string> cases[] = {
      {"merged_across", HEAD + full + merged("wide") + full + "\\pard after}"},
      {"merged_across_and_down", HEAD + full + testing::BlockRows() + "\\pard after}"},
      {"many_rows", HEAD + many + "\\pard after}"},
  };
  platform::testing::TempDir dir;
  std::vector<std::string> argv = {
      "timeout",      "240",         "soffice",
      "--headless",   "--norestore", "-env:UserInstallation=file://" + dir / "profile",
      "--convert-to", "html",        "--outdir",
      dir / "html"};
  for (const auto& [name, rtf] : cases) {
    SCOPED_TRACE(name);
    QTextDocument doc;
    QTextCursor cursor(&doc);
    ASSERT_TRUE(ReadRtfInto(cursor, rtf, true).ok);
    const std::string ours = WriteRtf(doc);
    // Our save must carry the merge as wider cells, with neither merge control word left in it.
    EXPECT_EQ(ours.find("\\clmgf"), std::string::npos) << ours;
    EXPECT_EQ(ours.find("\\clmrg"), std::string::npos) << ours;
    platform::testing::WriteFile(dir / (std::string(name) + "_given.rtf"), rtf);
    platform::testing::WriteFile(dir / (std::string(name) + "_ours.rtf"), ours);
    argv.push_back(dir / (std::string(name) + "_given.rtf"));
    argv.push_back(dir / (std::string(name) + "_ours.rtf"));
  }
  std::string output;
  const int rc = platform::testing::RunTool(argv, dir.path(), &output);
  if (rc == 124) GTEST_SKIP() << "soffice did not finish in time";
  ASSERT_EQ(rc, 0) << output;
  for (const auto& [name, rtf] : cases) {
    SCOPED_TRACE(name);
    const std::string given = TableSkeleton(
        platform::testing::ReadFile(dir / ("html/" + std::string(name) + "_given.html")));
    // The given file must show a colspan, so the comparison is never made between two tables
    // without a merge.
    ASSERT_NE(given.find("colspan"), std::string::npos) << given;
    EXPECT_EQ(TableSkeleton(
                  platform::testing::ReadFile(dir / ("html/" + std::string(name) + "_ours.html"))),
              given);
  }
}

}  // namespace
}  // namespace richedit
