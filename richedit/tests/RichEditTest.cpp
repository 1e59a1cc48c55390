// The control on the offscreen platform: text access, protection, hidden
// runs, streams, insertions, find, links, clipboard and printing.
#include "richedit/RichEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPrinter>
#include <QTest>
#include <QTextBlock>
#include <functional>

#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"
#include "richedit/DibPicture.h"
#include "richedit/ObjectHooks.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEditStrings.h"
#include "richedit/TextFormats.h"

namespace richedit {
namespace {

// Opening of an RTF document with one font table entry; tests append a body and the closing brace.
#define HEAD                                                                          \
  "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}}"

// Fixture with a shown 500 by 300 control. Load clears the stream modes first, so a mode left set
// cannot turn a whole-document load into a selection load. It also lets events run so that layout
// is done before positions are read.
class RichEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    edit.resize(500, 300);
    edit.show();
    QApplication::processEvents();
  }
  void Load(const std::string& rtf) {
    edit.Lines().modes.clear();
    edit.Lines().LoadFromBytes(rtf);
    QApplication::processEvents();
  }
  std::string Text() { return platform::WideToUtf8(edit.GetAllText()); }
  // Centre of a character: the midpoint of its own and the next character's positions, at half the
  // caret's height. The mouse tests aim at this point.
  QPoint CharCentre(int index) {
    QPoint a = edit.GetCharPos(index), b = edit.GetCharPos(index + 1);
    int h = edit.cursorRect(edit.textCursor()).height();
    return QPoint((a.x() + b.x()) / 2, a.y() + h / 2);
  }

  TRichEdit20 edit;
};

TEST_F(RichEditTest, TextRangesCountParagraphEndsAndHiddenText) {
  // The hidden run counts as text. "ab" is 0-1, the 10-character hidden text 2-11, "c" 12, the
  // paragraph end 13 and "de" 14-15, 16 in all.
  Load(HEAD "\\pard ab{\\v <:TOBM 1/>}c\\par de}");
  EXPECT_EQ(Text(), "ab<:TOBM 1/>c\rde");
  EXPECT_EQ(edit.TextLength(), 16);
  EXPECT_EQ(edit.GetTextRange(2, 12), u"<:TOBM 1/>");
  EXPECT_EQ(edit.GetTextRange(5, 5), u"");
  // An end of -1 reads to the end of the text.
  EXPECT_EQ(edit.GetTextRange(14, -1), u"de");
  edit.SetSelection(14, 16, false);
  EXPECT_EQ(edit.GetSelTextW(), u"de");
  EXPECT_EQ(edit.LineFromChar(14), 1);
  EXPECT_EQ(edit.GetLineIndex(1), 14);
  EXPECT_EQ(edit.GetLineLength(15), 2);
  EXPECT_EQ(edit.GetCaretPos(), QPoint(2, 1));
  char16_t buffer[8];
  // With room for 1 character, the buffer gets "d" and a terminating zero right after it.
  EXPECT_EQ(edit.GetSelTextBufW(buffer, 1), 1);
  EXPECT_EQ(buffer[0], u'd');
  EXPECT_EQ(buffer[1], 0);
}

TEST_F(RichEditTest, EveryPositionHasOneCharacterInTables) {
  // A one-row, two-cell table between two paragraphs. The loop checks that every index reads back
  // exactly the character at that index of the whole text, so no position in the table is empty or
  // doubled.
  Load(HEAD "\\pard x\\par\\trowd\\cellx500\\cellx900\\pard\\intbl a\\cell bc\\cell\\row\\pard y}");
  std::u16string all = edit.GetAllText();
  ASSERT_EQ(static_cast<int>(all.size()), edit.TextLength());
  for (int i = 0; i < edit.TextLength(); ++i) EXPECT_EQ(edit.GetTextRange(i, i + 1), all.substr(i, 1)) << i;
  size_t b = all.find(u"bc");
  ASSERT_NE(b, std::u16string::npos);
  edit.SetSelection(static_cast<int>(b), static_cast<int>(b) + 2, false);
  EXPECT_EQ(edit.GetSelTextW(), u"bc");
}

TEST_F(RichEditTest, TypedTextKeepsTheDefaultFontThroughRtf) {
  // A 9-point default font on the document must become the size of typed text after a save and a
  // reload into another control.
  QFont font = edit.document()->defaultFont();
  font.setPointSize(9);
  edit.document()->setDefaultFont(font);
  edit.SetSelStart(0);
  QTest::keyClicks(edit.viewport(), "typed");
  TRichEdit20 other;
  other.Lines().LoadFromBytes(edit.Lines().SaveToBytes());
  other.SetSelection(0, 5, false);
  EXPECT_EQ(other.SelAttributes().GetSize(), 9);
  EXPECT_EQ(other.GetAllText(), u"typed");
}

TEST_F(RichEditTest, EmptyControl) {
  EXPECT_EQ(edit.GetTextRange(0, -1), u"");
  EXPECT_EQ(edit.Lines().GetCount(), 0);
  EXPECT_EQ(edit.GetZoom(), 1.0);
}

// Emptying the control moves the caret home; whoever shows the caret's place
// hears of it, and only when the caret did move.
TEST_F(RichEditTest, ClearReportsTheCaretMovingHome) {
  // A first Clear on an empty control must report nothing. Then both a range and a bare caret away
  // from 0 must give exactly one report and leave the selection at 0,0.
  int reports = 0;
  edit.OnSelectionChange = [&reports](TCustomRichEdit20&) { ++reports; };
  edit.Clear();
  EXPECT_EQ(reports, 0) << "the caret was already home";
  for (const TCharRange before : {TCharRange{5, 9}, TCharRange{7, 7}}) {
    edit.SetSelText(u"some text");
    edit.SetSelection(before.cpMin, before.cpMax, false);
    reports = 0;
    edit.Clear();
    EXPECT_EQ(reports, 1) << before.cpMin << "-" << before.cpMax;
    EXPECT_EQ(edit.GetSelection(), (TCharRange{0, 0}));
    EXPECT_EQ(edit.GetTextRange(0, -1), u"");
  }
}

TEST_F(RichEditTest, CaretDoesNotStopInsideHiddenRuns) {
  Load(HEAD "\\pard ab{\\v HIDDEN}cd}");
  // "HIDDEN" occupies 2 to 7. One Right from 2 lands at 8, and one Left from 8 goes back to 2.
  edit.SetSelStart(2);
  QTest::keyClick(edit.viewport(), Qt::Key_Right);
  EXPECT_EQ(edit.GetSelStart(), 8);  // straight past the hidden run
  QTest::keyClick(edit.viewport(), Qt::Key_Right);
  EXPECT_EQ(edit.GetSelStart(), 9);
  edit.SetSelStart(8);
  QTest::keyClick(edit.viewport(), Qt::Key_Left);
  EXPECT_EQ(edit.GetSelStart(), 2);
}

TEST_F(RichEditTest, HiddenTextTakesNoRoom) {
  // The hidden run must add at most one pixel between the visible characters on either side of it.
  Load(HEAD "\\pard ab{\\v <:TOTI 123456789012345678901234567890<00003>/>}cd}");
  int before = edit.GetCharPos(2).x();
  int after = edit.GetCharPos(2 + 41).x();
  EXPECT_LE(after - before, 1);
}

// One named way of editing, run against a control loaded with protected text.
struct ProtectedEdit {
  const char* name;
  std::function<void(TRichEdit20&)> act;
};

// Every way of changing protected text is refused when no handler allows it.
TEST_F(RichEditTest, ProtectedTextRefusedWithoutHandler) {
  // Each way is tried on a fresh load of "ab", protected "PRO" at 2-4, then "cd". Afterwards the
  // text must be unchanged and index 3 must not be bold, which catches the attribute attempt.
  const ProtectedEdit edits[] = {
      {"typing", [](TRichEdit20& e) { e.SetSelStart(3); QTest::keyClicks(e.viewport(), "x"); }},
      {"backspace", [](TRichEdit20& e) { e.SetSelStart(3); QTest::keyClick(e.viewport(), Qt::Key_Backspace); }},
      {"delete", [](TRichEdit20& e) { e.SetSelStart(2); QTest::keyClick(e.viewport(), Qt::Key_Delete); }},
      {"cut", [](TRichEdit20& e) { e.SetSelection(1, 4, false); QTest::keySequence(e.viewport(), QKeySequence::Cut); }},
      {"paste", [](TRichEdit20& e) {
         QApplication::clipboard()->setText("zz");
         e.SetSelection(2, 5, false);
         QTest::keySequence(e.viewport(), QKeySequence::Paste);
       }},
      {"SetSelText", [](TRichEdit20& e) { e.SetSelection(2, 3, false); e.SetSelText(u"q"); }},
      {"SetAllText", [](TRichEdit20& e) { e.SetAllText(u"new"); }},
      {"attribute", [](TRichEdit20& e) { e.SetSelection(2, 4, false); e.SelAttributes().SetStyle({fsBold}); }},
      {"stream into the selection", [](TRichEdit20& e) {
         e.SetSelection(2, 4, false);
         e.Lines().modes = {smSelection};
         // Loading into a selection that touches protected text throws EOutOfResources. The modes
         // are cleared afterwards so later loads are whole-document ones.
         EXPECT_THROW(e.Lines().LoadFromBytes(HEAD " x}"), EOutOfResources);
         e.Lines().modes.clear();
       }},
  };
  for (const ProtectedEdit& c : edits) {
    SCOPED_TRACE(c.name);
    Load(HEAD "\\pard ab{\\protect PRO}cd}");
    c.act(edit);
    EXPECT_EQ(Text(), "abPROcd");
    EXPECT_FALSE(platform::WideToUtf8(std::u16string(1, u'x')).empty());
    QTextCursor at(edit.document());
    at.setPosition(3);
    EXPECT_FALSE(at.charFormat().fontWeight() > QFont::Normal);
  }
}

TEST_F(RichEditTest, ProtectChangeHandlersDecide) {
  Load(HEAD "\\pard ab{\\protect PRO}cd}");
  std::vector<TProtectMessage> asked;
  // The extended handler gets the message kind and the protected range 2..3. Here it allows
  // everything but a key press, so the Backspace is refused.
  edit.OnProtectChangeEx = [&](TCustomRichEdit20&, TProtectMessage m, int s, int e, bool& allow) {
    asked.push_back(m);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 3);
    allow = m != TProtectMessage::keyDown;
  };
  edit.SetSelStart(3);
  QTest::keyClick(edit.viewport(), Qt::Key_Backspace);
  EXPECT_EQ(Text(), "abPROcd");
  edit.SetSelection(2, 3, false);
  EXPECT_TRUE(edit.SetSelText(u"p"));
  // The replaceSel message is allowed, so "P" at 2 becomes "p".
  EXPECT_EQ(Text(), "abpROcd");
  EXPECT_EQ(asked, (std::vector<TProtectMessage>{TProtectMessage::keyDown, TProtectMessage::replaceSel}));
  // Plain OnProtectChange serves when the extended handler is missing.
  edit.OnProtectChangeEx = nullptr;
  int calls = 0;
  // With OnProtectChangeEx cleared, this handler is asked exactly once, for replacing "R" at 3,
  // and it allows the change.
  edit.OnProtectChange = [&](TCustomRichEdit20&, int, int, bool& allow) { ++calls, allow = true; };
  edit.SetSelection(3, 4, false);
  EXPECT_TRUE(edit.SetSelText(u"r"));
  EXPECT_EQ(calls, 1);
  // Text beside protected text is free.
  edit.SetSelStart(7);
  QTest::keyClicks(edit.viewport(), "!");
  EXPECT_EQ(Text(), "abprOcd!");
  EXPECT_EQ(calls, 1);
}

TEST_F(RichEditTest, RefusedSelectionLoadChangesNothing) {
  Load(HEAD "\\pard keep {\\b this}}");
  edit.SetSelection(0, 4, false);
  edit.Lines().modes = {smSelection};
  // A selection load of bytes that are not RTF throws and must leave "keep this" as it was.
  EXPECT_THROW(edit.Lines().LoadFromBytes("not rtf at all {\\b x}"), EOutOfResources);
  edit.Lines().modes.clear();
  EXPECT_EQ(Text(), "keep this");
  // As a whole document the same bytes are plain text.
  Load("not rtf at all\r\nline 2\rline 3\nline 4");
  // CR LF, CR and LF each become one paragraph end.
  EXPECT_EQ(Text(), "not rtf at all\rline 2\rline 3\rline 4");
}

TEST_F(RichEditTest, InsertRtfRefusedIntoSelectionKeepsDocument) {
  Load(HEAD "\\pard body}");
  // InsertRtfString with text that is not RTF throws, and must still leave the modes empty so the
  // next load is not a selection load.
  EXPECT_THROW(edit.InsertRtfString("garbage"), EOutOfResources);
  EXPECT_EQ(Text(), "body");
  EXPECT_TRUE(edit.Lines().modes.empty());
}

// The control's text reads a line break inside a paragraph as the character
// 11; text given back in that form keeps the break, whichever way it comes in.
TEST_F(RichEditTest, TheLineBreakCharacterComesBackAsALineBreak) {
  // Each case replaces indices 0 to 3 ("a", the line break, "b", the paragraph end) with the same
  // content in another form. The first block must then hold U+2028, Qt's line separator, rather
  // than a literal character 11.
  const struct {
    const char* name;
    std::function<void(TRichEdit20&)> put;
  } cases[] = {
      {"SetSelText", [](TRichEdit20& e) { e.SetSelText(u"a\vb\r"); }},
      {"SetAllText", [](TRichEdit20& e) { e.SetAllText(u"a\vb\rnext"); }},
      {"RTF byte into the selection", [](TRichEdit20& e) {
         e.Lines().modes = {smSelection};
         e.Lines().LoadFromBytes(HEAD "\\pard a\\'0bb\\par }");
       }},
      {"RTF \\u into the selection", [](TRichEdit20& e) {
         e.Lines().modes = {smSelection};
         e.Lines().LoadFromBytes(HEAD "\\pard a\\u11?b\\par }");
       }},
      {"what the selection read", [](TRichEdit20& e) {
         e.SetSelText(e.GetSelTextW());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(HEAD "\\pard a\\line b\\par next}");
    edit.SetSelection(0, 4, false);
    c.put(edit);
    edit.Lines().modes.clear();
    EXPECT_EQ(edit.GetAllText(), u"a\vb\rnext");
    EXPECT_EQ(edit.document()->firstBlock().text(), QStringLiteral("a\u2028b"))
        << "a line break, not a character";
  }
}

TEST_F(RichEditTest, LinesAreParagraphsAndAreNeverCut) {
  // 6000 bytes plus a two-byte character must come back whole as one line.
  std::string longLine(6000, 'x');
  longLine += "\xd6\xd0";  // and a GBK character at the end
  edit.Lines().SetTextStr("12345\r\n" + longLine + "\r\n");
  EXPECT_EQ(edit.Lines().GetCount(), 2);
  // A line read back ends in "\r" unless it is the last line of the text.
  EXPECT_EQ(edit.Lines().Get(0), "12345\r");
  EXPECT_EQ(edit.Lines().Get(1), longLine);
  edit.Lines().Put(0, "ab");
  edit.Lines().Insert(1, "mid");
  edit.Lines().Add("end");
  EXPECT_EQ(edit.Lines().GetCount(), 4);
  EXPECT_EQ(edit.Lines().Get(0), "ab\r");
  EXPECT_EQ(edit.Lines().Get(1), "mid\r");
  EXPECT_EQ(edit.Lines().Get(3), "end");
  // After "mid" is deleted the indices shift, so Delete(2) removes "end". Traced: ab, mid, long,
  // end becomes ab, long, end, then ab, long.
  edit.Lines().Delete(1);
  edit.Lines().Delete(2);
  EXPECT_EQ(edit.Lines().GetTextStr(), "ab\r\n" + longLine + "\r\n");
  // A negative index inserts nothing, and the count stays 2.
  edit.Lines().Insert(-1, "never");
  EXPECT_EQ(edit.Lines().GetCount(), 2);
}

TEST_F(RichEditTest, NulBytesAndBinarySurvive) {
  std::string rtf = HEAD "\\pard a\\'00b{\\pict\\jpegblip\\bin5 ";
  // Five raw bytes after \bin5, among them a NUL, braces and a backslash, must be read as picture
  // data, not as RTF syntax.
  rtf += std::string("\x00{}\\\x01", 5);
  rtf += "}c}";
  Load(rtf);
  EXPECT_EQ(edit.GetTextRange(0, 3), std::u16string(u"a\0b", 3));
  std::string saved = edit.Lines().SaveToBytes();
  // The NUL character in the text is written back as the escape \'00.
  EXPECT_NE(saved.find("\\'00"), std::string::npos);
  // The picture bytes (not a picture Qt shows) come back byte for byte.
  EXPECT_NE(saved.find("\\bin5 " + std::string("\x00{}\\\x01", 5)), std::string::npos);
  // Plain text with a NUL byte keeps it and what follows.
  edit.Lines().format = sfPlainText;
  edit.Lines().LoadFromBytes(std::string("x\0y", 3));
  edit.Lines().format = sfDefault;
  EXPECT_EQ(edit.GetAllText(), std::u16string(u"x\0y", 3));
}

TEST_F(RichEditTest, NoLimitBelowTheBodySize) {
  // A maximum length of 5 must not cut a 50000-character load. Only typing is stopped: an "f"
  // typed after "abcde" is refused.
  edit.DoSetMaxLength(5);
  std::string body = HEAD "\\pard " + std::string(50000, 'y') + "}";
  Load(body);
  EXPECT_EQ(edit.TextLength(), 50000);
  // The limit stops typing only.
  Load(HEAD "\\pard abcde}");
  edit.SetSelStart(5);
  QTest::keyClicks(edit.viewport(), "f");
  EXPECT_EQ(Text(), "abcde");
}

TEST_F(RichEditTest, PlainTextStreams) {
  edit.Lines().format = sfPlainText;
  // The two bytes \xd6\xd0 read as the one character 中, and CR LF becomes one paragraph end that
  // is written back as CR LF.
  edit.Lines().LoadFromBytes("\xd6\xd0\r\nb");
  EXPECT_EQ(platform::WideToUtf8(edit.GetAllText()), "中\rb");
  EXPECT_EQ(edit.Lines().SaveToBytes(), "\xd6\xd0\r\nb");
  // With smUnicode the save is UTF-16 little-endian: two bytes per character, low byte first, with
  // CR and LF as separate characters.
  edit.Lines().modes = {smUnicode};
  EXPECT_EQ(edit.Lines().SaveToBytes(), std::string("\x2d\x4e\r\0\n\0b\0", 8));
  edit.Lines().modes.clear();
}

TEST_F(RichEditTest, PictureInsertionKeepsTheCaretAfterThePicture) {
  Load(HEAD "\\pard abcd}");
  edit.SetSelStart(2);
  // A 4 by 4 picture inserted at 2 takes one character position, so the caret ends at 3 and the
  // length goes from 4 to 5.
  QImage image(4, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  EXPECT_TRUE(edit.InsertBitmapByBitMap(image));
  EXPECT_EQ(edit.GetSelStart(), 3);
  EXPECT_EQ(edit.TextLength(), 5);
  QTextCursor at(edit.document());
  at.setPosition(3);
  EXPECT_TRUE(at.charFormat().isImageFormat());
  EXPECT_TRUE(edit.Lines().modes.empty());
}

TEST_F(RichEditTest, InsertRtfLandsBeforeTheSelectionWithTheCaretInFront) {
  Load(HEAD "\\pard one two}");
  edit.SetSelection(4, 7, false);
  // The RTF goes in front of the selected "two" instead of replacing it, and the caret ends at 4
  // with nothing selected, in front of the inserted text.
  EXPECT_TRUE(edit.InsertRtfString(HEAD "{\\b NEW }}"));
  EXPECT_EQ(Text(), "one NEW two");
  EXPECT_EQ(edit.GetSelStart(), 4);
  EXPECT_EQ(edit.GetSelLength(), 0);
  platform::TMemoryStream out;
  // Selecting 4..7 again now covers "NEW", whose bold mark must appear in the selected RTF.
  edit.SetSelection(4, 7, false);
  EXPECT_TRUE(edit.GetSelectedRtfStream(out));
  std::string rtf(out.Memory(), static_cast<size_t>(out.Size()));
  EXPECT_NE(rtf.find("\\b NEW"), std::string::npos);
  EXPECT_TRUE(edit.Lines().modes.empty());
}

TEST_F(RichEditTest, PictureFilesByExtension) {
  platform::testing::TempDir dir;
  QImage image(3, 3, QImage::Format_RGB32);
  image.fill(Qt::blue);
  // The hook counts the files sent to it. Only a.gif reaches it, although its data is PNG;
  // a.GIF.bmp is inserted as a picture, giving a text length of 2.
  ASSERT_TRUE(image.save(QString::fromStdString(dir / "a.GIF.bmp"), "BMP"));
  ASSERT_TRUE(image.save(QString::fromStdString(dir / "a.gif"), "PNG"));  // content decides
  platform::testing::WriteFile(dir / "broken.png", "not a picture");

  int objects = 0;
  // The hook answers each picture-file object with a kept RTF group, which must come back verbatim
  // in the saved RTF.
  SetObjectHooks({[&](const ObjectSource& s, QTextDocument&) -> std::optional<QTextCharFormat> {
                    ++objects;
                    EXPECT_EQ(s.kind, ObjectSource::Kind::pictureFile);
                    QTextCharFormat f;
                    f.setObjectType(kKeptGroupObject);
                    f.setProperty(kRawGroup, QByteArray("{\\object\\objemb{\\*\\objclass X}}"));
                    return f;
                  },
                  nullptr});
  Load(HEAD "\\pard }");
  EXPECT_TRUE(edit.InsertBitmapByFile(QString::fromStdString(dir / "a.gif")));
  EXPECT_EQ(objects, 1);
  EXPECT_TRUE(edit.InsertBitmapByFile(QString::fromStdString(dir / "a.GIF.bmp")));
  EXPECT_EQ(objects, 1);
  EXPECT_EQ(edit.TextLength(), 2);
  EXPECT_NE(edit.Lines().SaveToBytes().find("{\\object\\objemb{\\*\\objclass X}}"), std::string::npos);
  // A missing file returns false, a file with bad content throws EInvalidGraphic, and with objects
  // turned off InsertGif throws EAssertionFailed.
  EXPECT_FALSE(edit.InsertBitmapByFile(QString::fromStdString(dir / "missing.png")));
  EXPECT_THROW(edit.InsertBitmapByFile(QString::fromStdString(dir / "broken.png")), EInvalidGraphic);
  edit.SetAllowObjects(false);
  EXPECT_THROW(edit.InsertGif(QString::fromStdString(dir / "a.gif")), EAssertionFailed);
  // Hooks are reset so that later tests see none.
  SetObjectHooks({});
}

TEST_F(RichEditTest, WordAtMouseEx) {
  Load(HEAD "\\pard abcdefghij{\\v <:TOTI 7<00010>/>} tail\\par plain line}");
  platform::AnsiString text = "untouched";
  // At "j" (index 9) the call returns 9 and fills a text that starts at "i" and carries the hidden
  // run and " tail". At index 30 it returns -1 and leaves the text untouched.
  EXPECT_EQ(edit.WordAtMouseEx(CharCentre(9).x(), CharCentre(9).y(), text), 9);
  EXPECT_EQ(text, "ij<:TOTI 7<00010>/> tail");
  text = "untouched";
  QPoint second = CharCentre(30);
  EXPECT_EQ(edit.WordAtMouseEx(second.x(), second.y(), text), -1);
  EXPECT_EQ(text, "untouched");
}

TEST_F(RichEditTest, WordAtMouseAndCursor) {
  Load(HEAD "\\pard alpha beta gamma}");
  QPoint p = CharCentre(7);
  // A point in "beta" gives the word with the space in front of it, a point in "alpha" gives the
  // word with the space after it, and WordAtCursor gives the bare word.
  EXPECT_EQ(edit.WordAtMouse(p.x(), p.y()), " beta");
  p = CharCentre(1);
  EXPECT_EQ(edit.WordAtMouse(p.x(), p.y()), "alpha ");
  edit.SetSelStart(8);
  EXPECT_EQ(edit.WordAtCursor(), u"beta");
}

TEST_F(RichEditTest, Find) {
  // Indices: "Abc" 0, "abc" 4, "xabc" 8 with its "abc" at 9, "ABC" 13. A whole-word search from 5
  // skips the "abc" inside "xabc" and finds 13, and a backward search finds the last match, also
  // 13.
  Load(HEAD "\\pard Abc abc xabc ABC}");
  struct Case {
    const char16_t* text;
    int start, length;
    TRichSearchTypes options;
    int found;
  } cases[] = {
      {u"abc", 0, 100, {}, 0},
      {u"abc", 1, 100, {}, 4},
      {u"abc", 0, 100, {stRichMatchCase}, 4},
      {u"abc", 5, 100, {stRichWholeWord}, 13},
      {u"abc", 0, 100, {stRichBackward}, 13},
      {u"abc", 0, -100, {}, 0},  // a negative length searches the same range
      {u"abc", 5, 4, {}, -1},    // "bc x" holds no match
      {u"zzz", 0, 100, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.text) + " from " + std::to_string(c.start));
    EXPECT_EQ(edit.RichFindText(c.text, c.start, c.length, c.options), c.found);
  }
  // A failed search with stRichSetSelection leaves the selection at 1..1; a successful one selects
  // the match, 8 to 12.
  edit.SetSelection(1, 1, false);
  EXPECT_EQ(edit.RichFindText(u"zzz", 0, 100, {stRichSetSelection}), -1);
  EXPECT_EQ(edit.GetSelection(), (TCharRange{1, 1}));
  EXPECT_EQ(edit.RichFindText(u"xabc", 0, 100, {stRichSetSelection}), 8);
  EXPECT_EQ(edit.GetSelection(), (TCharRange{8, 12}));
}

TEST_F(RichEditTest, LinkClickNeedsSamePressAndReleaseButton) {
  // "go " is 0-2 and the link text "here" is 3-6, so the reported range is 3 to 7, and the
  // callback receives "here".
  Load(HEAD "\\pard go {\\field{\\*\\fldinst HYPERLINK \"http://x.y\"}{\\fldrslt here}} now}");
  std::vector<std::pair<std::u16string, TMouseButton>> clicks;
  edit.OnURLClick = [&](TCustomRichEdit20&, const std::u16string& url, TMouseButton b, TCharRange r) {
    clicks.push_back({url, b});
    EXPECT_EQ(r, (TCharRange{3, 7}));
  };
  QPoint at = CharCentre(4);
  QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, at);
  // A left press with a right release must report no click.
  QTest::mouseRelease(edit.viewport(), Qt::RightButton, {}, at);
  EXPECT_TRUE(clicks.empty());
  QTest::mousePress(edit.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(edit.viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_EQ(clicks[0].first, u"here");
  EXPECT_EQ(clicks[0].second, TMouseButton::mbLeft);
}

TEST_F(RichEditTest, AutoDetectedUrlsAreLinksButNotWrittenAsFields) {
  edit.SetSelStart(0);
  // A typed URL becomes an anchor (index 6 lies inside it), but saving writes no HYPERLINK field.
  QTest::keyClicks(edit.viewport(), "see http://q.r ok");
  QTextCursor at(edit.document());
  at.setPosition(6);
  EXPECT_TRUE(at.charFormat().isAnchor());
  EXPECT_EQ(edit.Lines().SaveToBytes().find("HYPERLINK"), std::string::npos);
}

TEST_F(RichEditTest, ClipboardCarriesOurRtf) {
  // The text is "x", hidden "HID", protected "P", then "y". Copying 0..6 must put RTF that keeps
  // the \v mark on the clipboard, and after pasting at 6, index 8 must be hidden.
  Load(HEAD "\\pard x{\\v HID}{\\protect P}y}");
  edit.SetSelection(0, 6, false);
  edit.copy();
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_TRUE(mime->hasFormat("text/rtf"));
  EXPECT_NE(mime->data("text/rtf").indexOf("\\v"), -1);
  edit.SetSelStart(6);
  edit.paste();
  EXPECT_EQ(Text(), "xHIDPyxHIDPy");
  QTextCursor at(edit.document());
  at.setPosition(8);
  EXPECT_TRUE(IsHidden(at.charFormat()));
}

TEST_F(RichEditTest, UnsupportedKeywordsAreReported) {
  std::vector<std::string> words;
  edit.OnUnsupportedKW = [&](TCustomRichEdit20&, const platform::AnsiString& w) { words.push_back(w); };
  // The unknown keyword appears twice but is reported once.
  Load(HEAD "\\pard\\zzunknown a\\zzunknown}");
  EXPECT_EQ(words, std::vector<std::string>{"zzunknown"});
}

TEST_F(RichEditTest, PrintsToPdf) {
  platform::testing::TempDir dir;
  Load(HEAD "\\pard first page\\page second}");
  // The \page break gives a second page. The test checks only for a PDF header and a page object.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "out.pdf"));
  edit.Print("caption", printer);
  std::string pdf = platform::testing::ReadFile(dir / "out.pdf");
  ASSERT_GT(pdf.size(), 100u);
  EXPECT_EQ(pdf.substr(0, 4), "%PDF");
  EXPECT_NE(pdf.find("/Type /Page"), std::string::npos);
}

// The control lays its text out on very tall pages of its own; printing
// without a page set up still breaks the text onto the printer's pages.
TEST_F(RichEditTest, LongTextPrintsOnThePrintersPages) {
  platform::testing::TempDir dir;
  std::string body = HEAD;
  for (int i = 0; i < 200; ++i) body += "\\pard line " + std::to_string(i) + "\\par";
  Load(body + "}");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(dir / "out.pdf"));
  edit.Print("caption", printer);
  std::string pdf = platform::testing::ReadFile(dir / "out.pdf");
  int pages = 0;
  // Counts "/Type /Page" but not "/Type /Pages", the page tree node that shares the prefix. 200
  // paragraphs must give between 3 and 20 pages.
  for (size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  EXPECT_GE(pages, 3);
  EXPECT_LE(pages, 20);
}

TEST_F(RichEditTest, SelLengthAndSelStart) {
  Load(HEAD "\\pard 0123456789}");
  edit.SetSelection(3, 6, false);
  // SetSelLength(0) collapses the selection at its start, SetSelStart leaves a bare caret, and a
  // later SetSelLength extends from that caret.
  edit.SetSelLength(0);
  EXPECT_EQ(edit.GetSelection(), (TCharRange{3, 3}));
  edit.SetSelStart(7);
  EXPECT_EQ(edit.GetSelection(), (TCharRange{7, 7}));
  edit.SetSelLength(2);
  EXPECT_EQ(edit.GetSelection(), (TCharRange{7, 9}));
}

TEST_F(RichEditTest, ClearEmptiesAndResetsModified) {
  Load(HEAD "\\pard x}");
  // Clear also resets a Modified flag that was set.
  edit.SetModified(true);
  edit.Clear();
  EXPECT_EQ(edit.TextLength(), 0);
  EXPECT_FALSE(edit.GetModified());
}

}  // namespace
}  // namespace richedit
