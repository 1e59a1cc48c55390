#pragma once
// A long body as users keep them: lines of mixed Chinese (code page 936) and
// Latin text, each its own paragraph, in RTF as the editor writes it, and a
// clock in the event loop that measures how long the window stops answering.
// Shared by the window's end-to-end test of opening such a body and by the
// open-path benchmark.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <string>

namespace client::testing {

// `lines` paragraphs of about 128 RTF bytes each (30 000 make 3.85 MB), with
// a bold or coloured run on every tenth line and the text's characters
// changing from line to line.
inline std::string LongMixedBody(int lines) {
  static const char* const kChinese[] = {
      "\\'cd\\'bc\\'ca\\'e9\\'b9\\'dd", "\\'b7\\'fe\\'ce\\'f1\\'c6\\'f7", "\\'ce\\'c4\\'b5\\'b5",
      "\\'c4\\'da\\'c8\\'dd",           "\\'b1\\'ea\\'cc\\'e2",           "\\'c1\\'b4\\'bd\\'d3",
      "\\'ca\\'e9\\'c7\\'a9",           "\\'d6\\'d0\\'ce\\'c4",           "\\'b2\\'e2\\'ca\\'d4",
      "\\'d5\\'fd\\'ce\\'c4",           "\\'b1\\'e0\\'bc\\'ad",           "\\'b1\\'a3\\'b4\\'e6"};
  static const char* const kLatin[] = {"library", "server", "node", "body", "text",  "line",
                                       "quick",   "brown",  "fox",  "saved", "open", "window"};
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
      "{\\f1\\fswiss\\fcharset0 Arial;}}{\\colortbl ;\\red255\\green0\\blue0;}"
      "\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  rtf.reserve(static_cast<size_t>(lines) * 130 + 256);
  unsigned k = 1;
  for (int line = 0; line < lines; ++line) {
    rtf += std::to_string(line + 1);
    rtf += ' ';
    for (int w = 0; w < 3; ++w) {
      k = k * 1103515245u + 12345u;
      rtf += kChinese[(k >> 16) % 12];
      rtf += kChinese[(k >> 20) % 12];
      rtf += ' ';
      rtf += kLatin[(k >> 24) % 12];
      rtf += ' ';
    }
    if (line % 10 == 3) rtf += "{\\b bold words}";
    if (line % 10 == 7) rtf += "{\\cf1 red words}";
    rtf += "\\par\r\n";
  }
  rtf += "}";
  return rtf;
}

// A body of one long table as users paste them from a spreadsheet: `rows`
// rows of 6 bordered cells of mixed text, about 165 RTF bytes a row in plain
// fonts; with `largeFonts` every cell's text is set in sizes of 24 to 72
// points, as headings and signs are.
inline std::string TableBody(int rows, bool largeFonts) {
  static const char* const kWords[] = {"\\'b1\\'ea\\'cc\\'e2", "node", "\\'ce\\'c4\\'b5\\'b5", "total",
                                       "\\'d5\\'fd\\'ce\\'c4", "42.5"};
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
      "{\\f1\\fswiss\\fcharset0 Arial;}}\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  rtf.reserve(static_cast<size_t>(rows) * 420 + 256);
  static const char* const kSizes[] = {"\\fs48 ", "\\fs96 ", "\\fs144 ", "\\fs72 "};
  for (int row = 0; row < rows; ++row) {
    rtf += "\\trowd\\trgaph108\\trleft-108";
    for (int cell = 0; cell < 6; ++cell)
      rtf += "\\clbrdrt\\brdrs\\clbrdrb\\brdrs\\cellx" + std::to_string(1500 * (cell + 1));
    for (int cell = 0; cell < 6; ++cell) {
      rtf += "\\pard\\intbl ";
      if (largeFonts) rtf += kSizes[(row + cell) % 4];
      rtf += std::to_string(row + 1);
      rtf += ' ';
      rtf += kWords[(row * 7 + cell) % 6];
      rtf += "\\cell ";
    }
    rtf += "\\row\r\n";
  }
  rtf += "\\pard\\par}";
  return rtf;
}

// Counts the turns of the event loop (nested loops included), as a timer of
// 1 ms sees them, and keeps the longest time the loop did not turn between
// Start and Stop.
class TLoopClock : public QObject {
 public:
  TLoopClock() {
    timer_.setInterval(1);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
  }

  void Start() {
    turns_ = 0;
    longestNs_ = 0;
    lastNs_ = 0;  // the pause before the first turn counts too
    clock_.start();
    timer_.start();
  }
  // The pause since the last turn counts too.
  void Stop() {
    timer_.stop();
    longestNs_ = std::max(longestNs_, clock_.nsecsElapsed() - lastNs_);
  }
  int Turns() const { return turns_; }
  double LongestMs() const { return longestNs_ / 1e6; }

 private:
  void Tick() {
    const qint64 now = clock_.nsecsElapsed();
    longestNs_ = std::max(longestNs_, now - lastNs_);
    lastNs_ = now;
    ++turns_;
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 lastNs_ = 0;
  qint64 longestNs_ = 0;
  int turns_ = 0;
};

}  // namespace client::testing
