// Opening a long node body in the client's editor, beside the text control's
// own load of the same characters. The body is 4 MB of RTF as the editor
// writes it: 31 000 lines of mixed Chinese and Latin text, one paragraph
// each. Ours: the editor as the main window has it (shown, margins, word
// wrap off) loaded through the session's editor service, as a body that has
// come from the server is; the reference: a QTextEdit of the same size given
// the body's plain characters (setPlainText), which shows the first screen
// at once and lays the rest out in steps. For each the event loop is turned
// until the whole text is laid out, with a 1 ms timer in it; the figures are
// the longest time the loop did not turn (what the user waits with a frozen
// window) and the time until the last line was laid out.
//
// Goals: the longest pause of ours at most 3 times the reference's (it reads
// RTF, the reference takes the characters as they are), and within 0.5 s,
// stated beside a 0.5 s budget. Typing a character into the loaded body and
// saving it (writing the RTF the server gets) stay within 0.12 s, stated
// beside that budget too, and so does typing into the widest text of a
// table's column (which widens the column), printed beside Qt's own layout
// of the whole table after the same change. A body as long that cannot be read (its last object
// fails) is refused within the same 0.5 s. Times are wall times of the
// fastest of 3 rounds.
//
// Bodies without the breaks of ordinary text ("unbroken"): one paragraph of
// a 1 MB word (lines wrapped and not) and a million empty paragraphs, each
// opened and saved beside the same bytes as ordinary text; goals: the pause
// and the round trip within twice the ordinary text's, and the text read back
// from the save the text opened. Numbered bodies: 100 000 paragraphs
// numbered the old way ({\*\pn\pnlvlbody\pndec}), in a list of the list
// tables (\ls1\ilvl0) and as bullets (\pnlvlblt), each beside the same
// paragraphs without numbering, and 100 000 paragraphs with 3 226 small
// tables among them beside the same paragraphs alone; goals: the pause within
// the 0.5 s budget, the round trip within twice the plain paragraphs' (for
// the tables for information), and a second save of the first save's text
// the same bytes. In each of these bodies, once it is in,
// a key is typed half way through it and the body saved: the key within
// 0.12 s or twice a bare QTextEdit's key in the same characters (Qt's own
// layout of a very long paragraph is the floor), the save after it within
// 1.5 times the save of the body as opened (beside the 0.12 s budget: the
// save of a body of megabytes is the writer's work on all of it). "--unbroken-only[=part of a name]" runs these alone.
//
// Tables of shapes hard on Qt's layout (a cell merged down a long table,
// tables nested to the reader's depth) are described where they are
// measured; "--shapes-only[=part of a name]" runs them alone.
//
// Printing long lists (20 000 items in a list of the list tables and
// numbered the old way, beside the same paragraphs unnumbered): the copy of
// the text printing and the preview make within twice the unnumbered one's,
// 5 preview pages within twice the unnumbered ones' (one copy for all), and
// 40 000 list items printed to a PDF file within 2.5 times the unnumbered
// paragraphs' time (a mark is drawn as a text of its own beside each
// item's), the first page and the longest time between pages told to the
// progress window within twice theirs (Qt lays the text out in steps that
// grow, the same with marks or without). "--print-only" runs these alone.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QTimer>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "client/main/QtServices.h"
#include "client/main/tests/LongBodySupport.h"
#include "richedit/DocumentCopy.h"
#include "richedit/ListDocument.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "richedit/RtfDocument.h"
#include "richedit/ShownTableBounds.h"
#include "richedit/tests/ShapeBodies.h"

namespace {

using client::testing::TLoopClock;

struct TOpen {
  double pauseMs = 1e300;  // longest time the loop did not turn
  double laidOutMs = 1e300;  // until the whole text was laid out
  double stepMs = 1e300;  // longest pause after the load returned (a layout step)
  bool firstScreen = false;  // the first lines laid out when the load returned
};

bool LaidOut(QTextDocument& doc) {
  auto* layout = qobject_cast<QTextDocumentLayout*>(doc.documentLayout());
  return !layout || layout->layoutStatus() == 100;
}

// Runs `load` from the event loop and turns the loop until `doc` is laid out
// (and, given `editor`, its body read whole where it reads one in slices).
TOpen Measure(QTextDocument& doc, const std::function<void()>& load,
              const richedit::TCustomRichEdit20* editor = nullptr) {
  TOpen r;
  TLoopClock clock, steps;
  QElapsedTimer wall;
  QEventLoop loop;
  std::function<void()> wait = [&] {
    if (LaidOut(doc) && !(editor && editor->BodyReading())) {
      r.laidOutMs = wall.nsecsElapsed() / 1e6;
      loop.quit();
      return;
    }
    QTimer::singleShot(2, &loop, wait);
  };
  clock.Start();
  wall.start();
  QTimer::singleShot(0, &loop, [&] {
    load();
    steps.Start();
    const QTextBlock first = doc.firstBlock();
    r.firstScreen = first.layout() && first.layout()->lineCount() > 0;
    wait();
  });
  loop.exec();
  clock.Stop();
  steps.Stop();
  r.pauseMs = clock.LongestMs();
  r.stepMs = steps.LongestMs();
  return r;
}

void Best(TOpen& best, const TOpen& r) {
  best.pauseMs = std::min(best.pauseMs, r.pauseMs);
  best.laidOutMs = std::min(best.laidOutMs, r.laidOutMs);
  best.stepMs = std::min(best.stepMs, r.stepMs);
  best.firstScreen = r.firstScreen;
}

double WallMs(const std::function<void()>& f) {
  QElapsedTimer t;
  t.start();
  f();
  return t.nsecsElapsed() / 1e6;
}


// A body of one paragraph: `bytes` bytes of a base64-like text (letters and
// digits, no break opportunity in it), or with `words` the same bytes as
// ordinary words of seven letters, each after a space.
std::string OneParagraphBody(size_t bytes, bool words) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
                    "\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  rtf.reserve(rtf.size() + bytes + 16);
  unsigned k = 7;
  for (size_t i = 0; i < bytes; ++i) {
    k = k * 1103515245u + 12345u;
    rtf += words && i % 8 == 7 ? ' ' : kAlphabet[(k >> 16) % 62];
  }
  rtf += "\\par}";
  return rtf;
}

// A body of `paragraphs` short paragraphs of a hanging indent, numbered as
// `numbering` says: "" none, "pn" the old way, "ls" a list of the list
// tables, "bullet" bullets.
std::string NumberedBody(int paragraphs, const std::string& numbering) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                    "{\\f1\\fnil\\fcharset2 Symbol;}}";
  if (numbering == "ls")
    rtf += "{\\*\\listtable{\\list{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext \\'02\\'00.;}"
           "{\\levelnumbers\\'01;}\\fi-360\\li720}\\listid1}}"
           "{\\*\\listoverridetable{\\listoverride\\listid1\\ls1}}";
  rtf += "\\viewkind4\\uc1\\f0\\fs18 ";
  std::string para = "\\pard";
  if (numbering == "pn") para += "{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent360{\\pntxta .}}";
  if (numbering == "bullet") para += "{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb\\'b7}}";
  if (numbering == "ls") para += "\\ls1\\ilvl0";
  para += "\\fi-360\\li720 item ";
  rtf.reserve(static_cast<size_t>(paragraphs) * (para.size() + 16) + 256);
  for (int i = 0; i < paragraphs; ++i) rtf += para + std::to_string(i + 1) + "\\par\r\n";
  rtf += "}";
  return rtf;
}

// A key typed into `editor` at `position` as the user types it (a letter
// unless told), the window painted after it.
double KeyMs(QTextEdit& editor, int position, Qt::Key key = Qt::Key_X,
             const QString& text = QStringLiteral("x")) {
  QTextCursor c = editor.textCursor();
  c.setPosition(position);
  editor.setTextCursor(c);
  QCoreApplication::processEvents();
  return WallMs([&] {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(&editor, &press);
    QCoreApplication::sendEvent(&editor, &release);
    editor.viewport()->repaint();
    QCoreApplication::processEvents();
  });
}

// Keys that come faster than the editor lays the text out: `count` letters
// typed at `position` all waiting in the event queue when the first is
// taken, as they do when the user types on while a key is laid out. The
// figures: the longest time the loop did not turn until all are in and laid
// out, and whether they stand in the text, in order, where they were typed.
struct TBurst {
  double pauseMs = 1e300;
  bool landed = false;
};

TBurst BurstMs(QTextEdit& editor, int position, int count) {
  QTextCursor c = editor.textCursor();
  c.setPosition(position);
  editor.setTextCursor(c);
  QCoreApplication::processEvents();
  QString typed;
  for (int i = 0; i < count; ++i) typed += QChar(u'a' + i % 26);
  TBurst r;
  TLoopClock clock;
  QEventLoop loop;
  std::function<void()> wait = [&] {
    if (LaidOut(*editor.document()) && editor.textCursor().position() == position + count) {
      loop.quit();
      return;
    }
    QTimer::singleShot(2, &loop, wait);
  };
  clock.Start();
  QTimer::singleShot(0, &loop, [&] {
    for (QChar ch : typed) {
      const Qt::Key key = static_cast<Qt::Key>(Qt::Key_A + (ch.unicode() - u'a'));
      QCoreApplication::postEvent(
          &editor, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, QString(ch)));
      QCoreApplication::postEvent(
          &editor, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, QString(ch)));
    }
    wait();
  });
  loop.exec();
  clock.Stop();
  r.pauseMs = clock.LongestMs();
  r.landed = editor.document()->toPlainText().mid(position, count) == typed;
  return r;
}

// A body of `paragraphs` empty paragraphs, one \par each.
std::string ParagraphsBody(int paragraphs) {
  std::string rtf = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
                    "\\viewkind4\\uc1\\pard\\f0\\fs18 ";
  rtf.reserve(rtf.size() + static_cast<size_t>(paragraphs) * 6 + 8);
  for (int i = 0; i < paragraphs; ++i) rtf += "\\par\r\n";
  rtf += "}";
  return rtf;
}

// Printing and previewing long lists, each beside the same paragraphs
// unnumbered: the copy of the text that printing and the preview make
// (best of 3), 5 pages of the preview drawn one after another (the copy is
// made once for them), and the whole text printed to a PDF file with the
// time to its first page and the longest between pages (the progress
// window's word). Qt's own copy (clone()) of a shorter list for
// information: it grows with the square of the list's length.
void PrintFigures(bench::TVerdicts& v) {
  struct TPrintCase {
    const char* name;
    int items;
    std::string numbering;
  };
  const TPrintCase cases[] = {{"20 000 list items (ls)", 20000, "ls"},
                              {"20 000 items numbered the old way (pn)", 20000, "pn"}};
  auto loaded = [](richedit::TRichEdit20& editor, const std::string& rtf) {
    editor.Lines().LoadFromBytes(rtf);
    editor.FinishReading();
  };
  auto copyMs = [](const QTextDocument& doc) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) best = std::min(best, WallMs([&] { richedit::CopyDocument(doc); }));
    return best;
  };
  auto previewMs = [](richedit::TRichEdit20& editor) {
    QImage page(600, 800, QImage::Format_RGB32);
    return WallMs([&] {
      for (int i = 1; i <= 5; ++i) {
        QPainter painter(&page);
        editor.PrintPreview(painter, QRect(0, 0, 600, 800), i);
      }
    });
  };
  struct TPrinted {
    double ms = 0, firstMs = 0, longestMs = 0;  // all, to the first page, longest after it
    int pages = 0;
  };
  auto printed = [](richedit::TRichEdit20& editor) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = QDir::temp().filePath(QStringLiteral("open_bench_print.pdf"));
    printer.setOutputFileName(file);
    TPrinted r;
    QElapsedTimer since;
    since.start();
    r.ms = WallMs([&] {
      editor.Print(QStringLiteral("bench"), printer, [&](int done, int) {
        double& longest = done == 1 ? r.firstMs : r.longestMs;
        longest = std::max(longest, since.nsecsElapsed() / 1e6);
        since.restart();
        r.pages = done;
        return true;
      });
    });
    QFile::remove(file);
    return r;
  };
  richedit::TRichEdit20 plain;
  for (const TPrintCase& c : cases) {
    richedit::TRichEdit20 editor;
    loaded(editor, NumberedBody(c.items, c.numbering));
    loaded(plain, NumberedBody(c.items, ""));
    const double ours = copyMs(*editor.document()), reference = copyMs(*plain.document());
    const double preview = previewMs(editor), plainPreview = previewMs(plain);
    std::printf(
        "%s: copy %8.1f ms (unnumbered %8.1f ms), 5 preview pages %8.1f ms (unnumbered %8.1f ms)\n",
        c.name, ours, reference, preview, plainPreview);
    v.AtMost(std::string(c.name) + ": copy to print / the same paragraphs unnumbered", ours,
             reference, 2.0);
    v.AtMost(std::string(c.name) + ": 5 preview pages / the same unnumbered", preview, plainPreview,
             2.0);
  }
  {
    richedit::TRichEdit20 editor;
    loaded(editor, NumberedBody(40000, "ls"));
    loaded(plain, NumberedBody(40000, ""));
    const TPrinted ours = printed(editor), reference = printed(plain);
    std::printf(
        "40 000 list items printed: %d pages in %8.1f ms, the first after %8.1f ms, then at most "
        "%8.1f ms between pages; unnumbered: %d pages in %8.1f ms, the first after %8.1f ms, then "
        "at most %8.1f ms\n",
        ours.pages, ours.ms, ours.firstMs, ours.longestMs, reference.pages, reference.ms,
        reference.firstMs, reference.longestMs);
    // Each item's mark is drawn as a text of its own beside the item's.
    v.AtMost("40 000 list items printed / the same unnumbered", ours.ms, reference.ms, 2.5);
    v.AtMost("40 000 list items printed: first page / the same unnumbered", ours.firstMs,
             reference.firstMs, 2.0);
    v.AtMost("40 000 list items printed: longest between pages / the same unnumbered",
             ours.longestMs, reference.longestMs, 2.0);
    v.Info("40 000 list items printed: longest between pages / 0.5 s budget", ours.longestMs, 500);
  }
  {
    constexpr int kShort = 4000;
    richedit::TRichEdit20 editor;
    loaded(editor, NumberedBody(kShort, "ls"));
    const double qts = WallMs([&] { std::unique_ptr<QTextDocument>(editor.document()->clone()); });
    const double ours = copyMs(*editor.document());
    std::printf("4 000 list items: Qt's clone %8.1f ms, our copy %8.1f ms\n", qts, ours);
    v.Info("4 000 list items: Qt's clone / our copy", qts, ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "--print-only") {
    bench::TVerdicts v(argv[0]);
    PrintFigures(v);
    v.Print();
    return 0;
  }
  const int rounds = 3;
  const std::string body = client::testing::LongMixedBody(31000);

  // The editor as the main window sets it up.
  richedit::TRichEdit20 editor;
  editor.resize(800, 600);
  client::SetEditorMargins(editor);
  editor.SetWordWrap(false);
  editor.show();
  client::TRichEditDocument document(editor);
  QTextEdit plain;
  plain.resize(800, 600);
  plain.setLineWrapMode(QTextEdit::NoWrap);
  plain.show();
  QCoreApplication::processEvents();

  // Bodies without the breaks ordinary text has: one paragraph of 1 MB of
  // letters and digits (a pasted base64 text), with the editor's lines wrapped
  // and not, and a million empty paragraphs; each beside the same bytes as
  // ordinary text (the same paragraph with a space every eighth byte; lines
  // of mixed text as above). Opened as above (fastest of 2 rounds), then
  // saved: the round trip is the open until all is laid out plus the save,
  // and the text read back from the saved body must be the text opened.
  struct TBodyFigure {
    TOpen open;
    double save = 1e300;
    bool same = true;
    bool stable = true;  // the save read and saved again: the same bytes
    double key = 1e300, keySave = 1e300, bareKey = 0;  // a key typed in, the save after it
    // Return, BackSpace and Delete that split and join paragraphs half way
    // through (bodies of many paragraphs), a burst of keys (one paragraph).
    double returnKey = 0, backspaceKey = 0, deleteKey = 0;
    TBurst burst;
  };
  // `besideBare`: the key also timed in a bare QTextEdit given the same
  // characters (not for a text taller than 8 388 607 pixels, a million
  // lines: Qt's layout of it without a page height never ends).
  auto openAndSave = [&](const std::string& rtf, bool wrap, bool keyed, bool besideBare,
                         bool paragraphKeys, bool burst) {
    TBodyFigure f;
    editor.SetWordWrap(wrap);
    std::string saved;
    for (int i = 0; i < 2; ++i) {
      document.Clear();
      QCoreApplication::processEvents();
      Best(f.open, Measure(*editor.document(), [&] { document.LoadRichText(rtf); }, &editor));
      const QString opened = editor.document()->toPlainText();
      f.save = std::min(f.save, WallMs([&] { saved = document.SaveRichText(); }));
      richedit::TListDocument back;
      QTextCursor c(&back);
      richedit::ReadRtfInto(c, saved, true);
      f.same = f.same && back.toPlainText() == opened;
    }
    if (keyed) {
      // Half way through the body that is in, then its save; beside a bare
      // QTextEdit given the same characters.
      const int middle = editor.document()->characterCount() / 2;
      for (int i = 0; i < 3; ++i) {
        f.key = std::min(f.key, KeyMs(editor, middle));
        f.keySave = std::min(f.keySave, WallMs([&] { (void)document.SaveRichText(); }));
      }
    }
    if (keyed && paragraphKeys) {
      // At the start of the middle paragraph: a Return splits it off the one
      // before, BackSpace joins it to it again, Delete at its end joins the
      // one after it.
      f.returnKey = f.backspaceKey = f.deleteKey = 1e300;
      QTextDocument& doc = *editor.document();
      const auto middleBlock = [&] { return doc.findBlockByNumber(doc.blockCount() / 2); };
      for (int i = 0; i < 3; ++i) {
        f.returnKey = std::min(f.returnKey, KeyMs(editor, middleBlock().position(), Qt::Key_Return,
                                                  QStringLiteral("\r")));
        f.backspaceKey = std::min(f.backspaceKey,
                                  KeyMs(editor, middleBlock().position(), Qt::Key_Backspace, {}));
        const QTextBlock b = middleBlock();
        f.deleteKey =
            std::min(f.deleteKey, KeyMs(editor, b.position() + b.length() - 1, Qt::Key_Delete, {}));
      }
    }
    if (keyed && burst) f.burst = BurstMs(editor, editor.document()->characterCount() / 2, 50);
    if (keyed && besideBare) {
      const QString opened = editor.document()->toPlainText();
      const int middle = editor.document()->characterCount() / 2;
      QTextEdit bare;
      bare.resize(800, 600);
      bare.setLineWrapMode(wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
      // Breaking where it must as the editor does: at a word's end Qt takes
      // seconds to find no break in a 1 MB word.
      bare.setWordWrapMode(editor.wordWrapMode());
      bare.show();
      bare.setPlainText(opened);
      // Laid out as far as the key (Qt lays a long text out from its start,
      // in steps).
      QEventLoop settle;
      std::function<void()> wait = [&] {
        const QTextBlock at = bare.document()->findBlock(middle);
        if (LaidOut(*bare.document()) || (at.layout() && at.layout()->lineCount() > 0)) settle.quit();
        else QTimer::singleShot(2, &settle, wait);
      };
      QTimer::singleShot(0, &settle, wait);
      settle.exec();
      f.bareKey = 1e300;
      for (int i = 0; i < 3; ++i) f.bareKey = std::min(f.bareKey, KeyMs(bare, middle));
    }
    // The first save read into the editor and saved again: the same bytes.
    document.Clear();
    QCoreApplication::processEvents();
    Measure(*editor.document(), [&] { document.LoadRichText(saved); }, &editor);
    f.stable = document.SaveRichText() == saved;
    document.Clear();
    editor.SetWordWrap(false);
    QCoreApplication::processEvents();
    return f;
  };
  const std::string unbrokenWord = OneParagraphBody(1 << 20, false);
  const std::string wordsParagraph = OneParagraphBody(1 << 20, true);
  const std::string paragraphs = ParagraphsBody(1000000);
  // 200 000 paragraphs after a line of text, a 3 x 3 table and a picture,
  // beside the same paragraphs alone: the table and the picture come in
  // with the slices, not in one pause.
  const std::string fewParagraphs = ParagraphsBody(200000);
  const std::string withTable = [&] {
    std::string rtf = fewParagraphs.substr(0, fewParagraphs.size() - 1);
    std::string head = "line\\par ";
    for (int row = 0; row < 3; ++row) {
      head += "\\trowd\\cellx1500\\cellx3000\\cellx4500";
      for (int cell = 0; cell < 3; ++cell) head += "\\pard\\intbl c\\cell ";
      head += "\\row ";
    }
    head += "\\pard {\\pict\\pngblip\\picw1\\pich1 89504e470d0a1a0a}\\par ";
    const size_t at = rtf.find("\\fs18 ") + 6;
    return rtf.insert(at, head) + "}";
  }();
  // 100 000 paragraphs with a small table after every 31st, 3 226 tables,
  // beside the same paragraphs alone: the tables are checked before the first
  // slice, in time that grows with their number only.
  const std::string plainParagraphs = ParagraphsBody(100000);
  const std::string manyTables = [&] {
    std::string rtf = ParagraphsBody(0);
    rtf.pop_back();
    const std::string table =
        "\\trowd\\cellx1500\\cellx3000\\pard\\intbl a\\cell b\\cell\\row"
        "\\trowd\\cellx1500\\cellx3000\\pard\\intbl c\\cell d\\cell\\row\\pard ";
    for (int i = 0; i < 100000; ++i) rtf += i % 31 == 0 ? table + "\\par\r\n" : "\\par\r\n";
    return rtf + "}";
  }();
  const std::string mixedSample = client::testing::LongMixedBody(1000);
  const std::string sameBytesMixed = client::testing::LongMixedBody(
      static_cast<int>(paragraphs.size() / (static_cast<double>(mixedSample.size()) / 1000)));
  constexpr int kListParagraphs = 100000;
  const std::string plainItems = NumberedBody(kListParagraphs, "");
  const std::string pnItems = NumberedBody(kListParagraphs, "pn");
  const std::string lsItems = NumberedBody(kListParagraphs, "ls");
  const std::string bulletItems = NumberedBody(kListParagraphs, "bullet");
  struct TUnbrokenCase {
    const char* name;
    const std::string* body;
    const std::string* reference;
    bool wrap;
    bool numbered;  // judged by the long-text pause; else beside the ordinary text's pause
    TBodyFigure ours{}, ordinary{};
    // The reference's name in the verdicts of a body judged by the long-text pause.
    const char* referenceName = "the same paragraphs unnumbered";
    // The round trip stated beside the reference's for information only: Qt's
    // own layout of thousands of tables takes longer than that of paragraphs.
    bool roundTripInfo = false;
  };
  std::vector<TUnbrokenCase> unbroken = {
      {"unbroken 1 MB word, lines wrapped", &unbrokenWord, &wordsParagraph, true, false},
      {"unbroken 1 MB word, lines not wrapped", &unbrokenWord, &wordsParagraph, false, false},
      {"unbroken run of a million paragraphs", &paragraphs, &sameBytesMixed, false, false},
      {"200 000 paragraphs with a table and a picture", &withTable, &fewParagraphs, false, false},
      // As the main window has it by default.
      {"unbroken run of a million paragraphs, lines wrapped", &paragraphs, &sameBytesMixed, true, false},
      {"100 000 paragraphs numbered the old way (pn)", &pnItems, &plainItems, false, true},
      {"100 000 paragraphs of a list-table list (ls)", &lsItems, &plainItems, false, true},
      {"100 000 bulleted paragraphs (pnlvlblt)", &bulletItems, &plainItems, false, true},
      {"100 000 paragraphs with 3 226 small tables", &manyTables, &plainParagraphs, false, true, {}, {},
       "the same paragraphs without tables", true},
  };
  // Goals: each body's longest pause and its round trip within twice those
  // of the same bytes as ordinary text (a numbered body's pause within the
  // 0.5 s budget: unnumbered, the same paragraphs come in in slices); the
  // pause beside the 0.5 s budget for information (one paragraph of 1 MB of
  // ordinary words is over it too: Qt lays a paragraph out whole). A key
  // typed in each body within 0.12 s or twice a bare QTextEdit's key in the
  // same characters, whichever is more; the save after it within 1.5 times
  // the save of the body as opened.
  auto unbrokenVerdicts = [&unbroken](bench::TVerdicts& v) {
    for (const TUnbrokenCase& u : unbroken) {
      const bool ran = u.ours.open.pauseMs < 1e300;
      const std::string name = u.name;
      if (u.numbered) {
        v.AtMost(name + ": open pause / 0.5 s budget", ran ? u.ours.open.pauseMs : 0, 500, 1.0);
        v.Info(name + ": open pause / " + u.referenceName, ran ? u.ours.open.pauseMs : 0,
               u.ordinary.open.pauseMs);
      } else {
        v.AtMost(name + ": open pause / ordinary text", ran ? u.ours.open.pauseMs : 0, u.ordinary.open.pauseMs,
                 2.0);
      }
      const std::string roundTrip =
          name + (u.numbered ? std::string(": round trip / ") + u.referenceName
                             : ": round trip / ordinary text");
      if (u.roundTripInfo)
        v.Info(roundTrip, ran ? u.ours.open.laidOutMs + u.ours.save : 0,
               u.ordinary.open.laidOutMs + u.ordinary.save);
      else
        v.AtMost(roundTrip, ran ? u.ours.open.laidOutMs + u.ours.save : 0,
                 u.ordinary.open.laidOutMs + u.ordinary.save, 2.0);
      v.AtLeast(name + ": text read back from the save is the text opened", ran && u.ours.same ? 1 : 0.5,
                ran ? 1 : 0, 1.0);
      v.AtLeast(name + ": its save opened and saved again is the same bytes", ran && u.ours.stable ? 1 : 0.5,
                ran ? 1 : 0, 1.0);
      if (!u.numbered) v.Info(name + ": open pause / 0.5 s budget", ran ? u.ours.open.pauseMs : 0, 500);
      const double keyBudget = std::max(120.0, 2 * u.ours.bareKey);
      v.AtMost(name + ": a key / max(0.12 s, 2x a bare QTextEdit's key)", ran ? u.ours.key : 0, keyBudget, 1.0);
      v.Info(name + ": a key / a bare QTextEdit's key", ran ? u.ours.key : 0, u.ours.bareKey);
      v.AtMost(name + ": saving after the key / saving the body as opened", ran ? u.ours.keySave : 0, u.ours.save,
               1.5);
      v.Info(name + ": saving after the key / 0.12 s budget", ran ? u.ours.keySave : 0, 120);
      if (u.ours.returnKey > 0) {
        const struct {
          const char* key;
          double ms;
        } paragraphKeys[] = {{"Return", u.ours.returnKey},
                             {"BackSpace joining two paragraphs", u.ours.backspaceKey},
                             {"Delete joining two paragraphs", u.ours.deleteKey}};
        for (const auto& k : paragraphKeys) {
          v.AtMost(
              name + ": " + k.key + " / the key budget (max(0.12 s, 2x a bare QTextEdit's key))",
              k.ms, keyBudget, 1.0);
          v.Info(name + ": " + k.key + " / a letter", k.ms, u.ours.key);
        }
      }
      if (u.ours.burst.pauseMs < 1e300) {
        v.AtMost(name + ": a burst of 50 keys, longest pause / max(0.5 s budget, 2x one key)",
                 u.ours.burst.pauseMs, std::max(500.0, 2 * u.ours.key), 1.0);
        v.Info(name + ": a burst of 50 keys, longest pause / 50 keys one by one",
               u.ours.burst.pauseMs, 50 * u.ours.key);
        v.AtLeast(name + ": a burst of 50 keys all in the text, in order",
                  u.ours.burst.landed ? 1 : 0.5, 1, 1.0);
      }
    }
  };
  // Tables whose shape is hard on Qt's layout. One cell merged down a table
  // of 800, 2 000 and 8 000 rows whose covered cells each hold a word (and
  // the 2 000 rows with no cell saying it starts the merge), beside the
  // same table unmerged; tables nested 4 and 8 deep (the reader's depth)
  // with 1 000 paragraphs in the innermost cell, beside the same tables only
  // as deep as the editor shows tables (kShownTableDepth), and bodies of
  // some 320 KB and 1.3 MB whose paragraphs all stand 8 deep. Each opened as
  // above (fastest of 3), saved, and the save opened and saved again.
  // Goals: the merged tables' open pause within twice their reference's and,
  // up to 2 000 rows, within the 0.5 s budget; the nested ones with 1 000
  // paragraphs within the budget and within 1.5 times their reference (a
  // depth past the shown one costs nothing more); the 1.3 MB body's pause
  // within 5 times the 320 KB one's (4 times the bytes: linear); every
  // second save the bytes of the first.
  struct TShapeCase {
    std::string name;
    std::string body, reference;
    std::string referenceName;
    double budget;  // ms the pause is judged against; 0: none
    double ratio;   // the goal beside the reference; 0: none
    TOpen open{}, ref{};
    bool stable = false;
  };
  std::vector<TShapeCase> shapes;
  {
    using richedit::testing::MergedText;
    for (int rows : {800, 2000, 8000}) {
      const std::string n = std::to_string(rows);
      shapes.push_back(
          {"merged down " + n + " rows, a word in each covered cell",
           richedit::testing::MergedDownBody(rows, MergedText::coveredWords),
           richedit::testing::MergedDownBody(rows, MergedText::coveredWords, true, false),
           "the same table unmerged", rows <= 2000 ? 500.0 : 0.0, 2.0});
    }
    shapes.push_back(
        {"merged down 2000 rows without a first cell, a word in each",
         richedit::testing::MergedDownBody(2000, MergedText::coveredWords, false),
         richedit::testing::MergedDownBody(2000, MergedText::coveredWords, true, false),
         "the same table unmerged", 500, 2.0});
    for (int depth : {4, 8})
      shapes.push_back({"nested " + std::to_string(depth) + " deep, 1000 paragraphs innermost",
                        richedit::testing::NestedBody(depth, 1000),
                        richedit::testing::NestedBody(richedit::kShownTableDepth, 1000),
                        "the same paragraphs as deep as the editor shows tables", 500, 1.5});
    const std::string small = richedit::testing::NestedBody(8, 12000);
    shapes.push_back(
        {"nested 8 deep, " + std::to_string(small.size() / 1024) + " KB", small, "", "", 0, 0});
    const std::string large = richedit::testing::NestedBody(8, 48000);
    shapes.push_back({"nested 8 deep, " + std::to_string(large.size() / 1024) + " KB", large, small,
                      "the body of a quarter of its bytes", 0, 5.0});
  }
  auto openShape = [&](const std::string& rtf, bool* stable) {
    TOpen best;
    std::string saved;
    for (int i = 0; i < rounds; ++i) {
      document.Clear();
      QCoreApplication::processEvents();
      Best(best, Measure(*editor.document(), [&] { document.LoadRichText(rtf); }));
    }
    if (stable) {
      saved = document.SaveRichText();
      document.Clear();
      QCoreApplication::processEvents();
      Measure(*editor.document(), [&] { document.LoadRichText(saved); });
      *stable = document.SaveRichText() == saved;
    }
    document.Clear();
    QCoreApplication::processEvents();
    return best;
  };
  // "--shapes-only[=part of a name]": these tables alone (those named so).
  const std::string shapesOnly =
      argc > 1 && std::string(argv[1]).rfind("--shapes-only", 0) == 0 ? argv[1] : "";
  const std::string shapeName =
      shapesOnly.find('=') != std::string::npos ? shapesOnly.substr(shapesOnly.find('=') + 1) : "";
  auto runShapes = [&] {
    for (TShapeCase& c : shapes) {
      if (c.name.find(shapeName) == std::string::npos) continue;
      c.open = openShape(c.body, &c.stable);
      if (!c.reference.empty()) c.ref = openShape(c.reference, nullptr);
      std::printf(
          "%s (%.0f KB): open pause %8.1f ms, laid out %8.1f ms, saved again %s; %s: open pause "
          "%8.1f ms\n",
          c.name.c_str(), c.body.size() / 1024.0, c.open.pauseMs, c.open.laidOutMs,
          c.stable ? "the same bytes" : "DIFFERENT BYTES",
          c.reference.empty() ? "no reference" : c.referenceName.c_str(),
          c.reference.empty() ? 0.0 : c.ref.pauseMs);
      std::fflush(stdout);
    }
  };
  auto shapeVerdicts = [&shapes](bench::TVerdicts& v) {
    for (const TShapeCase& c : shapes) {
      const bool ran = c.open.pauseMs < 1e300;
      if (c.budget > 0)
        v.AtMost(c.name + ": open pause / 0.5 s budget", ran ? c.open.pauseMs : 0, c.budget, 1.0);
      else
        v.Info(c.name + ": open pause / 0.5 s budget", ran ? c.open.pauseMs : 0, 500);
      if (c.ratio > 0)
        v.AtMost(c.name + ": open pause / " + c.referenceName, ran ? c.open.pauseMs : 0,
                 c.ref.pauseMs < 1e300 ? c.ref.pauseMs : 0, c.ratio);
      v.AtLeast(c.name + ": its save opened and saved again is the same bytes",
                ran && c.stable ? 1 : 0.5, ran ? 1 : 0, 1.0);
    }
  };
  if (!shapesOnly.empty()) {
    runShapes();
    bench::TVerdicts v(argv[0]);
    shapeVerdicts(v);
    v.Print();
    return 0;
  }

  // "--unbroken-only[=part of a name]": these bodies alone (those named so).
  const std::string only = argc > 1 && std::string(argv[1]).rfind("--unbroken-only", 0) == 0 ? argv[1] : "";
  const std::string onlyName = only.find('=') != std::string::npos ? only.substr(only.find('=') + 1) : "";
  for (TUnbrokenCase& u : unbroken) {
    if (std::string(u.name).find(onlyName) == std::string::npos) continue;
    const bool million = u.body == &paragraphs;
    const bool oneParagraph = u.body == &unbrokenWord;
    u.ours = openAndSave(*u.body, u.wrap, true, !million, million, oneParagraph);
    u.ordinary = openAndSave(*u.reference, u.wrap, false, false, false, false);
    std::printf("%s (%.2f MB RTF): open pause %8.1f ms, laid out %8.1f ms, save %8.1f ms, text back %s, "
                "saved again %s; a key %8.1f ms (bare QTextEdit %8.1f ms), save after it %8.1f ms; "
                "the reference: open pause %8.1f ms, laid out %8.1f ms, save %8.1f ms\n",
                u.name, u.body->size() / 1048576.0, u.ours.open.pauseMs, u.ours.open.laidOutMs, u.ours.save,
                u.ours.same ? "the same" : "DIFFERENT", u.ours.stable ? "the same bytes" : "DIFFERENT BYTES",
                u.ours.key, u.ours.bareKey, u.ours.keySave, u.ordinary.open.pauseMs, u.ordinary.open.laidOutMs,
                u.ordinary.save);
    if (million)
      std::printf("  %s: Return %8.1f ms, BackSpace joining %8.1f ms, Delete joining %8.1f ms\n",
                  u.name, u.ours.returnKey, u.ours.backspaceKey, u.ours.deleteKey);
    if (oneParagraph)
      std::printf("  %s: a burst of 50 keys, longest pause %8.1f ms, the keys %s\n", u.name,
                  u.ours.burst.pauseMs,
                  u.ours.burst.landed ? "all in, in order" : "NOT ALL IN ORDER");
    std::fflush(stdout);
  }
  if (!only.empty()) {
    bench::TVerdicts v(argv[0]);
    unbrokenVerdicts(v);
    v.Print();
    return 0;
  }

  // The body read alone into a document that is not shown.
  double readOnly = 1e300;
  for (int i = 0; i < rounds; ++i) {
    QTextDocument bare;
    QTextCursor c(&bare);
    readOnly = std::min(readOnly, WallMs([&] { richedit::ReadRtfInto(c, body, true); }));
  }

  TOpen ours, reference;
  QString characters;
  for (int i = 0; i < rounds; ++i) {
    document.Clear();
    plain.clear();
    QCoreApplication::processEvents();
    Best(ours, Measure(*editor.document(), [&] { document.LoadRichText(body); }));
    if (characters.isEmpty()) characters = editor.document()->toPlainText();
    Best(reference, Measure(*plain.document(), [&] { plain.setPlainText(characters); }));
  }

  // A body as long whose last object cannot be made (the object's module
  // fails): the read is refused, and the window waits until it is.
  TOpen refused;
  {
    richedit::ObjectHooks failing;
    failing.create = [](const richedit::ObjectSource&, QTextDocument&) -> std::optional<QTextCharFormat> {
      throw std::bad_alloc();
    };
    std::string unreadable = body;
    unreadable.insert(unreadable.size() - 1, "{\\object{\\*\\objclass X}}");
    richedit::SetObjectHooks(failing);
    for (int i = 0; i < rounds; ++i) {
      Best(refused, Measure(*editor.document(), [&] {
        try {
          editor.Lines().LoadFromBytes(unreadable);
        } catch (const richedit::EOutOfResources&) {
        }
      }));
    }
    richedit::SetObjectHooks({});
    document.LoadRichText(body);
  }

  // Typing at the end of the loaded body, then saving it as the session does.
  double edit = 1e300, save = 1e300;
  for (int i = 0; i < rounds; ++i) {
    edit = std::min(edit, WallMs([&] {
      editor.SetSelection(editor.TextLength(), editor.TextLength(), true);
      editor.SetSelText(u"x");
      QCoreApplication::processEvents();
    }));
    std::string saved;
    save = std::min(save, WallMs([&] { saved = document.SaveRichText(); }));
    if (saved.size() < body.size()) std::printf("the saved body is shorter than the read one\n");
  }

  // Table bodies: one long table, in plain and in large fonts, at sizes users
  // paste. Each is opened in the editor as above (the longest pause), and read
  // alone into a document that is not shown.
  struct TTableFigure {
    int rows;
    bool large;
    double bytes = 0, read = 1e300, pause = 1e300, laidOut = 1e300, caret = 1e300, typing = 1e300, widest = 1e300,
           whole = 1e300;
  };
  std::vector<TTableFigure> tables;
  for (bool large : {false, true})
    for (int rows : {550, 2200, 4400}) tables.push_back({rows, large});
  for (TTableFigure& t : tables) {
    const std::string table = client::testing::TableBody(t.rows, t.large);
    t.bytes = table.size();
    for (int i = 0; i < rounds; ++i) {
      QTextDocument bare;
      QTextCursor c(&bare);
      t.read = std::min(t.read, WallMs([&] { richedit::ReadRtfInto(c, table, true); }));
      document.Clear();
      QCoreApplication::processEvents();
      TOpen r = Measure(*editor.document(), [&] { document.LoadRichText(table); });
      t.pause = std::min(t.pause, r.pauseMs);
      t.laidOut = std::min(t.laidOut, r.laidOutMs);
      // A character typed into a cell half way down the table.
      const QTextBlock middle = editor.document()->findBlockByNumber(editor.document()->blockCount() / 2);
      // The caret put there first: the window scrolls and paints the rows
      // it comes to (timed apart), then the character is typed.
      t.caret = std::min(t.caret, WallMs([&] {
        editor.SetSelection(middle.position() + 1, middle.position() + 1, true);
        QCoreApplication::processEvents();
      }));
      t.typing = std::min(t.typing, WallMs([&] {
        editor.SetSelText(u"x");
        QCoreApplication::processEvents();
      }));
      // A character typed into the widest text of the first column: with
      // lines not wrapped the column widens, and the table is laid out whole.
      QTextBlock widest;
      qreal widestWidth = -1;
      for (QTextBlock b = editor.document()->firstBlock(); b.isValid(); b = b.next()) {
        if (!editor.document()->frameAt(b.position())->parentFrame()) continue;
        auto* table = qobject_cast<QTextTable*>(editor.document()->frameAt(b.position()));
        if (!table || table->cellAt(b.position()).column() != 0 || !b.layout() || b.layout()->lineCount() == 0)
          continue;
        if (b.layout()->lineAt(0).naturalTextWidth() > widestWidth) {
          widestWidth = b.layout()->lineAt(0).naturalTextWidth();
          widest = b;
        }
      }
      if (widest.isValid()) {
        const int end = widest.position() + widest.length() - 1;
        editor.SetSelection(end, end, true);
        QCoreApplication::processEvents();
        t.widest = std::min(t.widest, WallMs([&] {
          editor.SetSelText(u"x");
          QCoreApplication::processEvents();
        }));
        // The reference: Qt's own layout of the whole table after it.
        auto* table = qobject_cast<QTextTable*>(editor.document()->frameAt(widest.position()));
        t.whole = std::min(t.whole, WallMs([&] {
          editor.document()->markContentsDirty(table->firstPosition(),
                                               table->lastPosition() - table->firstPosition() + 1);
          QCoreApplication::processEvents();
        }));
      }
    }
    std::printf("table body %5d rows, %s fonts, %7.0f KB: read %8.1f ms, open pause %8.1f ms, laid out %8.1f ms, "
                "caret to a cell half way down %6.1f ms, typing in it %6.1f ms, into a column's widest text %6.1f ms "
                "(Qt's layout of the whole table %6.1f ms)\n",
                t.rows, t.large ? "large" : "plain", t.bytes / 1024.0, t.read, t.pause, t.laidOut, t.caret, t.typing,
                t.widest, t.whole);
  }
  // The largest plain table again with one cell too tall to lay out (lines at
  // a large size): the read is refused before any layout.
  TOpen tallRefused;
  double tallBytes = 0;
  {
    std::string tall = client::testing::TableBody(2200, false);
    std::string cell = "\\trowd\\cellx3000\\pard\\intbl\\fs144 ";
    for (int i = 0; i < 12000; ++i) cell += "x\\line ";
    cell += "\\cell\\row\r\n";
    tall.insert(tall.rfind("\\pard\\par}"), cell);
    tallBytes = tall.size();
    for (int i = 0; i < rounds; ++i) {
      document.Clear();
      QCoreApplication::processEvents();
      Best(tallRefused, Measure(*editor.document(), [&] { document.LoadRichText(tall); }));
    }
    std::printf("table body with a cell too tall to show, %7.0f KB: longest pause until refused %8.1f ms\n",
                tallBytes / 1024.0, tallRefused.pauseMs);
  }
  runShapes();
  document.LoadRichText(body);

  std::printf("body: %.2f MB RTF, %d characters, %d paragraphs\n", body.size() / 1048576.0,
              editor.document()->characterCount(), editor.document()->blockCount());
  std::printf("read into a document not shown: %8.1f ms\n", readOnly);
  std::printf("open, longest pause:  editor %8.1f ms   QTextEdit setPlainText %8.1f ms\n", ours.pauseMs,
              reference.pauseMs);
  std::printf("open, all laid out:   editor %8.1f ms   QTextEdit setPlainText %8.1f ms\n", ours.laidOutMs,
              reference.laidOutMs);
  std::printf("open, longest layout step after the load: editor %8.1f ms   QTextEdit %8.1f ms\n",
              ours.stepMs, reference.stepMs);
  std::printf("first lines shown when the load returns: editor %s, QTextEdit %s\n",
              ours.firstScreen ? "yes" : "no", reference.firstScreen ? "yes" : "no");
  std::printf("a body as long that cannot be read, longest pause until refused: %8.1f ms\n", refused.pauseMs);
  std::printf("typing a character at the end %8.1f ms, saving %8.1f ms\n", edit, save);

  bench::TVerdicts v(argv[0]);
  v.Info("4 MB body read, not shown / open pause", readOnly, ours.pauseMs);
  v.AtMost("4 MB body open: longest pause / QTextEdit setPlainText", ours.pauseMs, reference.pauseMs, 3.0);
  v.AtMost("4 MB body open: longest pause / 0.5 s budget", ours.pauseMs, 500, 1.0);
  v.AtMost("4 MB unreadable body: longest pause / 0.5 s budget", refused.pauseMs, 500, 1.0);
  v.AtMost("4 MB body: typing a character / 0.12 s budget", edit, 120, 1.0);
  v.AtMost("4 MB body: saving / 0.12 s budget", save, 120, 1.0);
  for (const TTableFigure& t : tables) {
    if (t.rows != 2200) continue;
    const std::string name = std::string(t.large ? "large" : "plain") + "-font table body of " +
                             std::to_string(static_cast<int>(t.bytes / 1024)) + " KB";
    v.Info(name + ": read, not shown / open pause", t.read, t.pause);
    v.AtMost(name + ": longest pause / 0.5 s budget", t.pause, 500, 1.0);
    v.AtMost(name + ": typing a character into a cell / 0.12 s budget", t.typing, 120, 1.0);
    v.AtMost(name + ": typing into a column's widest text (the column widens) / 0.12 s budget", t.widest, 120, 1.0);
    v.Info(name + ": typing into a column's widest text / Qt's layout of the whole table", t.widest, t.whole);
  }
  v.AtMost("table body with a cell too tall: longest pause until refused / 0.5 s budget", tallRefused.pauseMs,
           500, 1.0);
  unbrokenVerdicts(v);
  shapeVerdicts(v);
  PrintFigures(v);
  v.Print();
  return ours.firstScreen ? 0 : 1;
}
