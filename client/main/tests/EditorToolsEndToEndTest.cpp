// The editor tools in the main window against a real server: a jump link to
// another node of a library (its hint on hover, following it, editing the
// link under the caret, the link surviving the server round trip), flex
// fields shown and hidden with their mark-up kept hidden and their tags
// protected, bookmarks, and the commands that change many places (replace
// all, Html ->Txt, the Chinese conversion) keeping every link working in one
// undo step.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "client/main/EditCommands.h"
#include "client/main/EditorTools.h"
#include "client/main/FindReplaceForm.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/LinkActions.h"
#include "client/main/Processfrm.h"
#include "client/main/TextToolActions.h"
#include "client/main/tests/EditorTestSupport.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/PathRoutines.h"
#include "platform/Paths.h"
#include "platform/tests/TestSupport.h"
#include "foundation/ProtocolWords.h"
#include "platform/CodePage.h"
#include "richedit/RichEdit.h"
#include "richedit/TextFormats.h"

namespace client {
namespace {

using editcore::TJumpLinkInfo;
using foundation::Ansi;

// Fixture for the link and tool tests. Each test opens the library "Links", and every node link
// points at its node "目标". The helpers append links at the end of the text and drive the viewport
// with synthetic mouse events.
class EditorToolsEndToEndTest : public testing::EditorEndToEndTest {
 protected:
  TQuillEditMainForm& OpenBody() { return EditorEndToEndTest::OpenBody("Links"); }
  // The target's TID as a wide string. It is the text that follows "<:TOTI" in each node link's
  // mark-up, so expected mark-up can be built from it.
  std::u16string TargetTid() const { return platform::AnsiToWide(target_->Info()->TID); }
  // Builds a fresh node link to "目标" with the given caption. Fields not set here keep their
  // defaults.
  TJumpLinkInfo NodeLink(const std::u16string& caption) const {
    TJumpLinkInfo link;
    link.Caption = caption;
    link.Target = TargetTid();
    link.Kind = editcore::jlNode;
    return link;
  }
  TLinkActions& Links() { return window_->EditorTools().Links(); }
  // Moves the caret to the end first, so InsertJumpLink appends the link after the text typed so
  // far rather than at wherever an earlier step left the caret.
  void AddLink(const std::u16string& caption) {
    Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
    Links().InsertJumpLink(NodeLink(caption));
  }
  // Sends a button-less MouseMove straight to the viewport, where hover is handled. sendEvent
  // delivers it synchronously, so the hint and the mouse cursor are already updated when this
  // returns.
  void MouseMove(const QPoint& p) {
    QWidget* viewport = Editor().viewport();
    QMouseEvent move(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
  }
  void Click(const QPoint& p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::mouseClick(Editor().viewport(), Qt::LeftButton, modifiers, p);
  }
  // Reads the format at i + 1 because a QTextCursor reports the format of the character before its
  // position, so position i + 1 describes character i.
  bool HiddenAt(int i) {
    QTextCursor c(Editor().document());
    c.setPosition(i + 1);
    return richedit::IsHidden(c.charFormat());
  }
  // Every link of the text resolves to the target node from its caption.
  void ExpectLinksWork(int count) {
    // Walks every "<:TOTI", which is the start of each link's mark-up. The final count catches a
    // link that was lost or duplicated.
    const std::u16string text = Editor().GetAllText();
    int found = 0;
    for (size_t f = text.find(u"<:TOTI"); f != std::u16string::npos;
         f = text.find(u"<:TOTI", f + 1)) {
      // LinkAt on the mark-up's first character yields the whole span: caption start, mark-up
      // start and end, and the mark-up text.
      const auto span = Links().LinkAt(static_cast<int>(f));
      ASSERT_TRUE(span);
      // The first character of the caption belongs to the link, the one
      // before it does not.
      const auto first = Links().LinkAt(span->captionStart);
      ASSERT_TRUE(first) << "caption start " << span->captionStart;
      EXPECT_EQ(first->markupStart, span->markupStart);
      if (span->captionStart > 0) {
        const auto before = Links().LinkAt(span->captionStart - 1);
        // The character before the caption may be plain text (no span) or part of another link,
        // but never this one. This catches a caption boundary that slipped one character to the
        // left.
        EXPECT_TRUE(!before || before->markupStart != span->markupStart);
      }
      // Parsing the mark-up alone must still name the target, so edits that move text around have
      // not damaged the TID.
      EXPECT_EQ(editcore::FollowActionOf(span->markup).node.tid, TargetTid());
      // Every mark-up character must stay hidden, not just the first, since a partly shown mark-up
      // would leak into the visible text.
      for (int i = span->markupStart; i < span->markupEnd; ++i)
        EXPECT_TRUE(HiddenAt(i)) << "mark-up stays hidden at " << i;
      ++found;
    }
    EXPECT_EQ(found, count);
  }

};

// The text is "看这里：", a link captioned "去目标", then "之后的字". The test checks the layout, hover, the
// Ctrl-click and the server round trip in that order.
TEST_F(EditorToolsEndToEndTest, ALinkToAnotherNodeShowsItsHintFollowsAndSurvivesTheServer) {
  auto& w = OpenBody();
  Type(u"看这里：");
  AddLink(u"去目标");
  Type(u"之后的字");
  const std::u16string text = Editor().GetAllText();
  // Expected mark-up for the three-character caption "去目标", including its length field 00006.
  const std::u16string markup = u"<:TOTI" + TargetTid() + u"<00006>/>";
  // An inserted link reads as caption, a space, the hidden mark-up, another space, and then
  // whatever is typed next.
  EXPECT_NE(text.find(u"去目标 " + markup + u" 之后的字"), std::u16string::npos)
      << platform::WideToUtf8(text);
  const int caption = Find(u"去目标");
  // All three caption characters stay visible.
  for (int i = caption; i < caption + 3; ++i) EXPECT_FALSE(HiddenAt(i));
  for (int i = Find(markup); i < Find(markup) + static_cast<int>(markup.size()); ++i)
    EXPECT_TRUE(HiddenAt(i)) << i;

  // Hover: the hand and the hint with the node's title; plain text: neither.
  MouseMove(PointOf(caption + 1));
  // caption + 1 is the middle character of "去目标", so the point lies well inside the link's box.
  EXPECT_EQ(Links().LinkUnderMouse(), markup);
  EXPECT_EQ(Editor().viewport()->cursor().shape(), Qt::PointingHandCursor);
  ASSERT_NE(Links().Hint(), nullptr);
  EXPECT_TRUE(Links().Hint()->isVisible());
  // With JumpByCtrl on, the hint first mentions holding Ctrl and then gives the node's title.
  EXPECT_EQ(Links().Hint()->ShownText(), QString::fromUtf8("链接到(按住Ctrl进行跳转)：\n文章：目标"));
  MouseMove(PointOf(caption));
  EXPECT_EQ(Links().LinkUnderMouse(), markup) << "the caption's first character is the link";
  // Optional picture: when QUILL_EDITOR_SHOT is set, the hint is drawn over the window grab at its
  // global position mapped into window coordinates, so both appear in one image.
  if (const char* shot = std::getenv("QUILL_EDITOR_SHOT")) {
    const QPixmap window = w.grab();
    QPixmap all(window.size());
    QPainter p(&all);
    p.drawPixmap(0, 0, window);
    p.drawPixmap(w.mapFromGlobal(Links().Hint()->pos()), Links().Hint()->grab());
    p.end();
    all.save(QString::fromUtf8(shot));
    // QUILL_SHOT_WAIT_MS keeps the event loop running for that many milliseconds, so a person can
    // watch the live window.
    if (const char* wait = std::getenv("QUILL_SHOT_WAIT_MS")) {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < std::atoi(wait)) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }
  // caption - 1 is "：", the last character typed before the link.
  MouseMove(PointOf(caption - 1));
  EXPECT_TRUE(Links().LinkUnderMouse().empty()) << "the text before the caption is no link";
  // Once the mouse is off every link, Hint() reads null, not merely hidden.
  EXPECT_EQ(Links().Hint(), nullptr);
  EXPECT_NE(Editor().viewport()->cursor().shape(), Qt::PointingHandCursor);

  // With JumpByCtrl on (the default) a plain click only moves the caret.
  Click(PointOf(caption + 1));
  // The plain click left the selection on "正文".
  EXPECT_EQ(w.Session().SelectedNode(), body_);
  // Clears recorded boxes, so the failure message of the next check lists only boxes raised by the
  // Ctrl-click.
  boxes_.Boxes.clear();
  // The Ctrl-click follows the link. "目标" must become both the tree's current item and its only
  // selected item.
  Click(PointOf(caption + 1), Qt::ControlModifier);
  EXPECT_EQ(w.Session().SelectedNode(), target_) << ::testing::PrintToString(boxes_.Texts());
  EXPECT_EQ(w.Tree()->currentItem(), ItemByTitle("目标"));
  EXPECT_EQ(w.Tree()->selectedItems(), QList<QTreeWidgetItem*>{ItemByTitle("目标")})
      << "the source is no longer selected";
  // A picture of the window after following the link, for a person to look at.
  if (const char* shot = std::getenv("QUILL_FOLLOW_SHOT")) w.grab().save(QString::fromUtf8(shot));

  // Leaving the body sent it; back on it the link is there and still works.
  w.SelectNode(ItemByTitle("正文"));
  ASSERT_EQ(w.Session().SelectedNode(), body_);
  // After the reload from the server, exactly one link is found and it still resolves to "目标".
  ExpectLinksWork(1);
  // Find + 2 is the caption's last character, which still hovers as the link.
  MouseMove(PointOf(Find(u"去目标") + 2));
  EXPECT_EQ(Links().LinkUnderMouse(), markup);
}

// A link to a TID missing from the tree. Both the hint and a Ctrl-click report that the node is
// gone, and the selection stays on "正文".
TEST_F(EditorToolsEndToEndTest, ALinkToANodeThatIsGoneSaysSoAndKeepsTheOpenNode) {
  auto& w = OpenBody();
  // A node deleted for good, or one this user may not see: not in the tree.
  TJumpLinkInfo gone = NodeLink(u"旧文章");
  gone.Target = u"99999";
  // Places the link at the very start of the text.
  Editor().SetSelection(0, 0, false);
  Links().InsertJumpLink(gone);
  boxes_.Boxes.clear();
  MouseMove(PointOf(Find(u"旧文章") + 1));
  ASSERT_NE(Links().Hint(), nullptr);
  EXPECT_EQ(Links().Hint()->ShownText(), QString::fromUtf8("文章已经不存在了。"));
  Click(PointOf(Find(u"旧文章") + 1), Qt::ControlModifier);
  // Exactly one box (the message); the click opens nothing.
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "文章已经不存在了。");
  EXPECT_EQ(w.Session().SelectedNode(), body_);
  EXPECT_EQ(w.Tree()->selectedItems(), QList<QTreeWidgetItem*>{ItemByTitle("正文")});
}

TEST_F(EditorToolsEndToEndTest, EditingALinkEditsTheOneUnderTheCaret) {
  OpenBody();
  std::vector<std::pair<std::u16string, std::u16string>> opened;
  // Replaces the dialog with a recorder, so the test sees exactly which mark-up and caption the
  // edit command hands over.
  Links().OpenJumpLinkDialog = [&](const std::u16string& markup, const std::u16string& caption) {
    opened.emplace_back(markup, caption);
  };
  // Marks the jump-link dialog as available; without it the link commands stay off (see the last
  // test).
  window_->EditorTools().JumpLinkDialogAvailable(true);
  // Two links with the same target and caption length.
  AddLink(u"甲甲");
  Type(u"和");
  AddLink(u"乙乙");
  Type(u"。");
  // The caret sits between the two characters of "乙乙". Both links have identical mark-up, so only
  // the caret's position tells them apart.
  Editor().SetSelection(Find(u"乙乙") + 1, Find(u"乙乙") + 1, false);
  window_->Action("Edit_EditLinkAction")->trigger();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].second, u"乙乙");
  // Both links share this mark-up, so the check that settles which link was picked is the caption
  // "乙乙" above.
  EXPECT_EQ(opened[0].first, u"<:TOTI" + TargetTid() + u"<00004>/>");
  // The dialog's record comes back and replaces that link.
  Editor().SetSelection(0, 0, false);  // the user clicked elsewhere meanwhile
  // The caret was moved to 0, yet the returned record replaces the "乙乙" link rather than being
  // inserted at the caret.
  Links().InsertJumpLink(NodeLink(u"丙丙丙"));
  const std::u16string text = Editor().GetAllText();
  EXPECT_NE(text.find(u"甲甲"), std::u16string::npos);
  EXPECT_EQ(text.find(u"乙乙"), std::u16string::npos);
  // The replacement sits where "乙乙" was, just before "。", with the length field 00006 for the
  // three characters of "丙丙丙".
  EXPECT_NE(text.find(u"丙丙丙 <:TOTI" + TargetTid() + u"<00006>/> 。"), std::u16string::npos)
      << platform::WideToUtf8(text);
  // Two links remain: "甲甲" and "丙丙丙".
  ExpectLinksWork(2);
}

TEST_F(EditorToolsEndToEndTest, AFlexFieldHidesAndShowsItsContentsKeepingMarkupHidden) {
  OpenBody();
  Type(u"前言");
  // Supplies the field name "说明" that the insert action then uses, as SelectNewFlexTag does with
  // "域".
  Input("说明");
  window_->Action("Edit_InsertFlexAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  const int tag = Find(u"<说明");
  // The tag is strictly after position 0 because "前言" comes first.
  ASSERT_GT(tag, 0);
  // Inside the field, a link.
  const int dots = Find(u"......", tag);
  Editor().SetSelection(dots, dots, false);
  Links().InsertJumpLink(NodeLink(u"里面"));
  const int end = Find(u"</说明");
  ASSERT_GT(end, dots);
  // From after the start tag's ">" through the end tag's ">" (each right
  // after its mark-up's "/>").
  const int contentStart = Find(u"/>>", tag) + 3;
  const int contentEnd = Find(u"/>>", end) + 3;

  // A click on the start tag hides everything up to the end tag's ">".
  Click(PointOf(tag + 1));
  for (int i = contentStart; i < contentEnd; ++i)
    EXPECT_TRUE(HiddenAt(i)) << i << " of " << contentStart << ".." << contentEnd << " "
                             << platform::WideToUtf8(Editor().GetTextRange(i, i + 1));
  // The start tag stays visible, so it can be clicked again to show the contents.
  EXPECT_FALSE(HiddenAt(tag + 1));
  // Again: shown, the link's caption too, its mark-up still hidden.
  Click(PointOf(tag + 1));
  // Showing restores only what was visible before: the caption and the end tag reappear, while the
  // field's own "<:ENFX" mark-up stays hidden.
  EXPECT_FALSE(HiddenAt(Find(u"里面")));
  EXPECT_FALSE(HiddenAt(Find(u"</说明") + 1));
  EXPECT_TRUE(HiddenAt(Find(u"<:ENFX")));
  ExpectLinksWork(1);

  // The tags are protected: a Backspace into one asks, No keeps it; so
  // does a paste over it.
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDNO};
  // The caret is after "<说", so a Backspace would delete inside the tag.
  Editor().SetSelection(tag + 2, tag + 2, false);
  QTest::keyClick(&Editor(), Qt::Key_Backspace);
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
  EXPECT_EQ(Find(u"<说明"), tag);
  QApplication::clipboard()->setText(QStringLiteral("x"));
  Editor().SetSelection(tag, tag + 2, false);
  // A paste of "x" over the tag's two characters raises a second question, and the tag survives.
  Editor().paste();
  EXPECT_EQ(boxes_.Boxes.size(), 2u) << "a paste asks too";
  EXPECT_EQ(Find(u"<说明"), tag);
}

TEST_F(EditorToolsEndToEndTest, ReplaceAllKeepsEveryLinkWorkingInOneUndoStep) {
  OpenBody();
  // "TOTAL" puts a visible "TO" outside any link, next to captions that contain "TO" as well.
  Type(u"TOTAL 目标 ");
  AddLink(u"目标TO");
  Type(u"目标；");
  AddLink(u"看目标");
  Type(u"完");
  const std::u16string before = Editor().GetAllText();
  auto& commands = window_->EditorTools().Commands();
  window_->Action("Edit_SearchAction")->trigger();
  ASSERT_NE(commands.FindReplaceDialog(), nullptr);
  auto& dialog = *commands.FindReplaceDialog();
  // "TO" is also in every link's hidden mark-up: only visible text changes.
  dialog.SetFindText(QStringLiteral("TO"));
  dialog.SetReplaceText(QStringLiteral("to"));
  boxes_.Boxes.clear();
  // The single box that replace-all raises is answered Yes.
  boxes_.Answers = {platform::IDYES};
  // true means replace all; the single replace in a later test passes false.
  commands.FindReplaceDialogReplace(true);
  EXPECT_EQ(boxes_.Boxes.size(), 1u);
  // Only the visible "TO"s changed. The "TOTI" inside the mark-up is untouched, which
  // ExpectLinksWork confirms.
  EXPECT_NE(Find(u"toTAL 目标 目标to "), -1) << platform::WideToUtf8(Editor().GetAllText());
  ExpectLinksWork(2);
  // A longer Chinese text: the captions' length fields follow.
  window_->Action("Edit_SearchAction")->trigger();
  dialog.SetFindText(QString::fromUtf8("目标"));
  dialog.SetReplaceText(QString::fromUtf8("新的目标"));
  boxes_.Answers = {platform::IDYES};
  commands.FindReplaceDialogReplace(true);
  // "目标to" becomes "新的目标to" and its length field follows to 00010. "看目标" becomes "看新的目标", also
  // 00010.
  EXPECT_NE(Find(u"toTAL 新的目标 新的目标to <:TOTI" + TargetTid() + u"<00010>/> 新的目标；"), -1)
      << platform::WideToUtf8(Editor().GetAllText());
  EXPECT_NE(Find(u"看新的目标 <:TOTI" + TargetTid() + u"<00010>/>"), -1)
      << platform::WideToUtf8(Editor().GetAllText());
  ExpectLinksWork(2);
  // Each replace-all is one undo step.
  Editor().undo();
  Editor().undo();
  EXPECT_EQ(Editor().GetAllText(), before);
}

TEST_F(EditorToolsEndToEndTest, TextToolsChangeVisibleTextOnlyAndKeepTheLinks) {
  OpenBody();
  // The visible text holds the HTML-special characters <, >, & and quotes, so Html ->Txt has
  // something to escape.
  Type(u"简体 <b> & \"x\"");
  AddLink(u"汉语");
  Type(u"完");
  const std::u16string before = Editor().GetAllText();
  // The conversion turns simplified "简体" into "簡體" and the caption "汉语" into "漢語", and it leaves
  // the mark-up as it was.
  window_->Action("Edit_GB2Big5Action")->trigger();
  EXPECT_NE(Find(u"簡體"), -1) << platform::WideToUtf8(Editor().GetAllText());
  EXPECT_NE(Find(u"漢語 <:TOTI"), -1);
  ExpectLinksWork(1);
  Editor().undo();
  EXPECT_EQ(Editor().GetAllText(), before);
  // Visible specials become entities and visible spaces become &nbsp;. The space between the
  // caption and the mark-up stays plain because it belongs to the link.
  window_->Action("Edit_Html2TxtAction")->trigger();
  EXPECT_NE(Find(u"简体&nbsp;&lt;b&gt;&nbsp;&amp;&nbsp;&quot;x&quot;汉语 <:TOTI"), -1)
      << platform::WideToUtf8(Editor().GetAllText());
  ExpectLinksWork(1);
  Editor().undo();
  EXPECT_EQ(Editor().GetAllText(), before);
}

TEST_F(EditorToolsEndToEndTest, BookmarksAreAddedUpToNineAndClearedWithTheirPicturesOnly) {
  auto& w = OpenBody();
  Type(u"开头");
  // Ten adds are made; the tenth leaves the marks at nine.
  for (int n = 1; n <= 10; ++n) {
    Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
    w.Action("BM_AddAction")->trigger();
    Type(u"段");
  }
  // The node's BookMarks field holds the count as text, and the node's info is flagged as changed.
  EXPECT_EQ(body_->Info()->BookMarks, "9");
  EXPECT_TRUE(body_->Info()->InfoChanged);
  EXPECT_TRUE(w.Action("BookMark9Action")->isChecked());
  EXPECT_EQ(Find(u"<BM9/>") >= 0, true);
  const int mark3 = Find(u"<BM3/>");
  // Each mark is preceded by an object character U+FFFC (its picture), and the mark text itself is
  // hidden.
  EXPECT_EQ(Editor().GetTextRange(mark3 - 1, mark3), u"\uFFFC") << "the picture before the mark";
  EXPECT_TRUE(HiddenAt(mark3));
  Editor().SetSelection(0, 0, false);
  // Jumping to bookmark 3 from position 0 puts the caret at the start of "<BM3/>".
  w.Action("BookMark3Action")->trigger();
  EXPECT_EQ(Editor().GetSelStart(), mark3);
  // An object character of the user's own stays.
  Type(u"\uFFFC");
  // Clearing removes every mark and the picture before it. The U+FFFC the user typed at the end
  // has no mark after it, so it is kept.
  w.Action("BM_ClearAction")->trigger();
  const std::u16string text = Editor().GetAllText();
  EXPECT_EQ(text.find(u"<BM"), std::u16string::npos);
  // All ten "段" remain, including the one typed after the add that made no mark.
  EXPECT_EQ(text, u"开头段段段段段段段段段段\uFFFC");
  EXPECT_EQ(body_->Info()->BookMarks, "0");
  // No bookmark action is checked after the clear.
  for (int n = 1; n <= 9; ++n)
    EXPECT_FALSE(w.Action(("BookMark" + std::to_string(n) + "Action").c_str())->isChecked());
}

TEST_F(EditorToolsEndToEndTest, ASingleReplaceGoesOnFromTheCaretAndCleanUpsSkipHiddenText) {
  OpenBody();
  Type(u"one cat, two cat ");
  AddLink(u"a cat");
  // Four paragraph breaks before "end" give the blank-line cleanup something to shrink.
  Type(u"\r\r\r\rend");
  auto& commands = window_->EditorTools().Commands();
  window_->Action("Edit_SearchAction")->trigger();
  auto& dialog = *commands.FindReplaceDialog();
  dialog.SetFindText(QStringLiteral("cat"));
  dialog.SetReplaceText(QStringLiteral("dog"));
  // The caret after the first "cat": the second one is replaced.
  Editor().SetSelection(Find(u"cat") + 3, Find(u"cat") + 3, false);
  boxes_.Answers = {platform::IDYES};
  // false means replace one match, starting from the caret.
  commands.FindReplaceDialogReplace(false);
  EXPECT_NE(Find(u"one cat, two dog "), -1) << platform::WideToUtf8(Editor().GetAllText());
  // Find moves on from the selection; past the last match it says so.
  window_->Action("Edit_SearchAction")->trigger();
  dialog.SetFindText(QStringLiteral("cat"));
  Editor().SetSelection(0, 0, false);
  // Starting from position 0, the first find selects the "cat" of "one cat". The second selects
  // the one in the link's caption, and the third has nothing left.
  commands.FindReplaceDialogFind();
  EXPECT_EQ(Editor().GetSelStart(), Find(u"cat"));
  commands.FindReplaceDialogFind();
  EXPECT_EQ(Editor().GetSelStart(), Find(u"a cat") + 2) << "the link's caption is searched too";
  boxes_.Boxes.clear();
  commands.FindReplaceDialogFind();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  // The not-found message quotes the search text.
  EXPECT_EQ(boxes_.Boxes[0].Text, "“cat”没有找到。");

  // Blank lines shrink to one; blanks go from the visible text only, the
  // link keeps its mark-up and works; each command is one undo step.
  const std::u16string before = Editor().GetAllText();
  // Four breaks become two, which leaves one blank line before "end".
  window_->Action("Edit_DelNullLineAction")->trigger();
  EXPECT_NE(Find(u"\r\rend"), -1);
  EXPECT_EQ(Find(u"\r\r\rend"), -1);
  window_->Action("Edit_DelSpaceAction")->trigger();
  // Every visible space goes, including the one in the caption "a cat", whose length field drops
  // to 00004. The spaces around the hidden mark-up stay.
  EXPECT_NE(Find(u"onecat,twodogacat <:TOTI" + TargetTid() + u"<00004>/>\r\rend"), -1)
      << platform::WideToUtf8(Editor().GetAllText());
  Editor().undo();
  // Two undos revert the two cleanups.
  Editor().undo();
  EXPECT_EQ(Editor().GetAllText(), before);
}

TEST_F(EditorToolsEndToEndTest, InputMethodTextAndDropsOverAFlexTagAskFirst) {
  OpenBody();
  // The helper queues the answers No and then Yes for the next two protection questions.
  const int tag = SelectNewFlexTag();
  ASSERT_GE(tag, 0);
  // A commit-only input method event, the way an input method delivers a finished character.
  QInputMethodEvent typed;
  typed.setCommitString(QString::fromUtf8("字"));
  QCoreApplication::sendEvent(&Editor(), &typed);
  // The first question was answered No, so the tag is unchanged.
  EXPECT_EQ(Find(u"<域"), tag) << "No keeps the tag";
  // Selects the tag again before the second attempt.
  Editor().SetSelection(tag, tag + 2, false);
  QCoreApplication::sendEvent(&Editor(), &typed);
  EXPECT_EQ(boxes_.Boxes.size(), 2u);
  // The second question was answered Yes, so "字" replaces the tag.
  EXPECT_EQ(Find(u"<域"), -1) << "Yes lets the change through";
}

TEST_F(EditorToolsEndToEndTest, BookmarkLinksScrollAndWithoutCtrlAPlainClickFollows) {
  // Written before OpenBody starts the window, so the window starts with Ctrl not needed for
  // jumping.
  foundation::WriteConfig(foundation::CFGFORMSETING, "JumpByCtrl", "0");
  auto& w = OpenBody();
  Type(u"跳到");
  TJumpLinkInfo link;
  link.Caption = u"书签一";
  // The link targets bookmark "1", the first and only one added below.
  link.BookMark = u"1";
  link.Kind = editcore::jlBookmark;
  Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
  Links().InsertJumpLink(link);
  // Three breaks put the bookmark well apart from the link.
  Type(u"\r\r\r正文");
  Editor().SetSelection(Editor().TextLength(), Editor().TextLength(), false);
  w.Action("BM_AddAction")->trigger();
  MouseMove(PointOf(Find(u"书签一") + 1));
  ASSERT_NE(Links().Hint(), nullptr);
  // With JumpByCtrl off, the hint drops the Ctrl note.
  EXPECT_EQ(Links().Hint()->ShownText(), QString::fromUtf8("链接到：\n书签：1"));
  Editor().SetSelection(0, 0, false);
  Click(PointOf(Find(u"书签一") + 1));
  // The plain click follows the link and puts the caret right after "<BM1/>", which is six
  // characters long.
  EXPECT_EQ(Editor().GetSelStart(), Find(u"<BM1/>") + 6) << "after the bookmark's mark";
}

TEST_F(EditorToolsEndToEndTest, TextFilesGoInAsTheirTextAndRtfAsRichText) {
  OpenBody();
  auto& tools = window_->EditorTools().TextTools();
  // A folder under the fixture's directory that holds the files to insert.
  const std::string folder = dir_ / "files";
  std::filesystem::create_directories(folder);
  const auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return platform::AnsiString(folder + "/" + name);
  };
  // The first file is in the local code page with CRLF line ends, and the second is in Big5.
  const auto gbk = write("gbk.txt", platform::Utf8ToAnsi("第一行\r\n第二行"));
  const auto big5 = write("big5.txt", platform::Utf8ToBig5("漢字"));
  const auto rtf = write("rich.rtf", "{\\rtf1\\ansi {\\b bold} plain\\par}");
  // Each entry is a path and its Big5 flag. The chooser hands them out in order and returns false
  // once the list is empty, which acts as a cancel.
  std::deque<std::pair<platform::AnsiString, bool>> chosen = {{gbk, false}, {big5, true}, {rtf, false}};
  tools.ChooseTextFile = [&](platform::AnsiString& path, bool& isBig5) {
    if (chosen.empty()) return false;
    std::tie(path, isBig5) = chosen.front();
    chosen.pop_front();
    return true;
  };
  // Three inserts at the caret, one per file.
  for (int i = 0; i < 3; ++i) window_->Action("Edit_InsertTxtAction")->trigger();
  window_->Action("Edit_InsertTxtAction")->trigger();  // cancelled: nothing
  // CRLF comes in as a single \r break, and the Big5 "漢字" is expected to arrive as "汉字".
  EXPECT_NE(Find(u"第一行\r第二行汉字"), -1) << platform::WideToUtf8(Editor().GetAllText());
  const int bold = Find(u"bold");
  ASSERT_NE(bold, -1) << platform::WideToUtf8(Editor().GetAllText());
  EXPECT_EQ(Find(u"\\rtf"), -1) << "RTF goes in as rich text";
  Editor().SetSelection(bold, bold + 4, false);
  // The RTF's bold word keeps its bold style.
  EXPECT_TRUE(Editor().SelAttributes().GetStyle().count(richedit::fsBold));
}

TEST_F(EditorToolsEndToEndTest, TheWordProcessorsFileIsPrivateAndStaysWhileTheProgramRuns) {
  OpenBody();
  Type(u"外部编辑");
  auto& tools = window_->EditorTools().TextTools();
  // A program that changes the file: the reload is offered.
  tools.WordProcessorCommand = [] { return QStringLiteral("touch"); };
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDYES};
  window_->Action("Edit_RunWordAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "提示");
  EXPECT_NE(Find(u"外部编辑"), -1) << "the file read back";
  // The window is enabled again once the wait is over.
  EXPECT_TRUE(window_->isEnabled());

  // The user stops watching while the program still runs: the file stays
  // until the program ends, and nothing is asked.
  const QString file =
      QString::fromStdString(platform::AnsiToUtf8(editcore::CreateExternalEditFile(".rtf")));
  // After 200 ms, any visible wait window is closed, as a user would close it, while the program
  // still sleeps.
  QTimer::singleShot(200, window_.get(), [this] {
    for (auto* wait : window_->findChildren<TWaitEditFrm*>())
      if (wait->isVisible()) wait->close();
  });
  bool changed = true;
  // Runs sh -c "sleep 1", with the trailing "sh" taken as $0, so the program lasts about a second.
  // changed starts at true.
  const auto end = tools.RunEditorAndWait({QStringLiteral("sh"), QStringLiteral("-c"), QStringLiteral("sleep 1"), QStringLiteral("sh")}, file,
                                          changed, true);
  EXPECT_EQ(end, editcore::TWaitEnd::WindowClosed);
  EXPECT_TRUE(QFile::exists(file)) << "the program may still be writing it";
  EXPECT_TRUE(window_->isEnabled());
  // The file is removed only after the program ends, within five seconds.
  QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(file), 5000);
}

TEST_F(EditorToolsEndToEndTest, APageSourceEditedOutsideIsTakenBackOnlyWhenChangedAndWanted) {
  OpenBody();
  auto& tools = window_->EditorTools().TextTools();
  const platform::AnsiString path = editcore::CreateExternalEditFile(".htm");
  // Each case records whether the outside edit changes the file, how the question is answered, and
  // whether the editor takes the page back.
  struct Case {
    bool changes;
    int answer;
    bool takenBack;
  };
  // Three cases: unchanged (no question asked), changed but answered No, and changed and answered
  // Yes.
  for (const Case& c : {Case{false, platform::IDYES, false}, Case{true, platform::IDNO, false},
                        Case{true, platform::IDYES, true}}) {
    SCOPED_TRACE(::testing::Message() << c.changes << " " << c.answer);
    // Clearing and resetting the modified flag each round makes the flag reflect only this round.
    Editor().Clear();
    Editor().SetModified(false);
    int waited = -1;
    tools.EditExternally = [&](const platform::AnsiString& f) {
      EXPECT_EQ(f, path);
      // Records the progress window's depth while the outside edit runs; the expected value is 1.
      waited = window_->Progress()->Depth();
      if (c.changes) {
        std::ofstream out(platform::ToSysPath(f), std::ios::binary | std::ios::trunc);
        out << "<html><body>" << Ansi("改过的") << "</body></html>";  // the page's own code page
      }
      return c.changes;
    };
    boxes_.Boxes.clear();
    boxes_.Answers = {c.answer};
    window_->HtmlView()->EditPageSource(path);
    EXPECT_EQ(waited, 1) << "the progress window says why the window waits";
    EXPECT_EQ(window_->Progress()->Depth(), 0);
    // A question is asked only when the file changed.
    ASSERT_EQ(boxes_.Boxes.size(), c.changes ? 1u : 0u);
    EXPECT_EQ(Find(u"改过的") != -1, c.takenBack);
    EXPECT_EQ(Editor().GetModified(), c.takenBack);
  }
  std::remove(platform::ToSysPath(path).c_str());
}

TEST_F(EditorToolsEndToEndTest, TheSelectionBecomesTheTitleAndTheBrowserViewShowsVisibleTextOnly) {
  auto& w = OpenBody();
  // Two leading blanks: the range 0..2 is blank only, and 0..7 spans "  新标题  ".
  Type(u"  新标题  后文 ");
  AddLink(u"目标");
  // A blank or too long selection is no title.
  Editor().SetSelection(0, 2, false);
  w.Action("Edit_SelAsTitleAction")->trigger();
  EXPECT_EQ(body_->Info()->Title, Ansi("正文"));
  Editor().SetSelection(0, 7, false);
  w.Action("Edit_SelAsTitleAction")->trigger();
  // The selection is trimmed of its blanks before it becomes the title.
  EXPECT_EQ(body_->Info()->Title, Ansi("新标题"));
  EXPECT_TRUE(body_->Info()->InfoChanged);
  EXPECT_EQ(Editor().GetSelection(), (richedit::TCharRange{0, 7})) << "the selection stays";
  // A duplicate asks; No keeps the old title.
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDNO};
  // Selects the caption "目标", which is already the other node's title, so the title counts as a
  // duplicate.
  Editor().SetSelection(Find(u"目标"), Find(u"目标") + 2, false);
  w.Action("Edit_SelAsTitleAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(body_->Info()->Title, Ansi("新标题"));

  // Viewing in the browser writes html/HtmlTemp.htm in the client's temp directory.
  w.Action("Edit_ViewInBrosAction")->trigger();
  const std::string page = platform::testing::ReadFile(
      platform::ToSysPath(foundation::GetTempDir(foundation::kProgramClient) + "html/HtmlTemp.htm"));
  // The page holds only visible text, the link's caption included.
  EXPECT_NE(page.find("新标题  后文 目标 "), std::string::npos) << page;
  EXPECT_EQ(page.find("<:TO"), std::string::npos) << "no hidden mark-up in the page";
  ASSERT_NE(w.HtmlView(), nullptr);
  EXPECT_NE(w.HtmlView()->View(), nullptr);
  w.HtmlView()->Close();

  // Without a printer the set-up says so.
  w.EditorTools().Commands().SetupPrinter = [](QWidget*) { return false; };
  boxes_.Boxes.clear();
  w.Action("File_SetupPrinterAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "没找到您电脑上的打印机！");
}

// ---- without a server ----

TEST(EditorLinkTargets, OnlyWebAndMailTargetsOpenDirectlyOthersAskAndNothingIsExecuted) {
  // No server is involved: a bare window whose message boxes are recorded.
  testing::TBoxRecorder boxes;
  TQuillEditMainForm w;
  auto& links = w.EditorTools().Links();
  std::vector<QUrl> opened;
  // Stubs OpenUrl to record each URL and report success, so nothing is really opened.
  links.OpenUrl = [&](const QUrl& url) {
    opened.push_back(url);
    return true;
  };
  // Web and mail targets open without asking. A space inside the URL and surrounding quotes are
  // accepted, and the quotes are stripped.
  links.OpenTarget(u"http://example.org/a b");
  links.OpenTarget(u"\"https://example.org\"");
  links.OpenTarget(u"mailto:admin@example.org");
  EXPECT_TRUE(boxes.Boxes.empty());
  // The two local targets are answered in order: No for the program, Yes for the document.
  boxes.Answers = {platform::IDNO, platform::IDYES};
  links.OpenTarget(u"/usr/bin/xterm");
  links.OpenTarget(u"\"/home/user/报告.doc\"");
  // An empty target neither asks nor opens anything.
  links.OpenTarget(u"");
  ASSERT_EQ(boxes.Boxes.size(), 2u);
  EXPECT_NE(boxes.Boxes[0].Text.find("/usr/bin/xterm"), std::string::npos);
  // Four URLs open: the three web and mail targets plus the document as a local file URL.
  ASSERT_EQ(opened.size(), 4u);
  EXPECT_EQ(opened[0].scheme(), "http");
  EXPECT_EQ(opened[1].toString(), "https://example.org");
  EXPECT_EQ(opened[2].scheme(), "mailto");
  EXPECT_TRUE(opened[3].isLocalFile());
  EXPECT_EQ(opened[3].toLocalFile(), QString::fromUtf8("/home/user/报告.doc"));
}

TEST(EditorLinkTargets, CommandsDoNothingWhileNoWritableNodeIsOpen) {
  testing::TBoxRecorder boxes;
  TQuillEditMainForm w;
  // Text is typed straight into a window with no node open.
  w.Editor()->SetSelText(u"text with  blanks");
  w.Action("Edit_DelSpaceAction")->trigger();
  w.Action("Edit_GB2Big5Action")->trigger();
  w.Action("BM_AddAction")->trigger();
  // The link insert is refused as well, so the text stays exactly as typed.
  w.EditorTools().Links().InsertJumpLink(TJumpLinkInfo{u"a", u"1", {}, {}, 1});
  EXPECT_EQ(w.Editor()->GetAllText(), u"text with  blanks");
  EXPECT_FALSE(w.Action("Edit_InsertLinkAction")->isEnabled()) << "no jump-link editor yet";
}

}  // namespace
}  // namespace client
