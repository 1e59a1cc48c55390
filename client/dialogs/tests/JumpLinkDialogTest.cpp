// The jump-link box over a scripted link: the tree it lists, the lists a
// target fills, the records it hands out, and reading an existing link back.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "client/core/AdjunctContainer.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Jumplinkfrm.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "platform/Base64.h"
#include "widgets/tests/FileDialogList.h"

namespace client {
namespace {

using testing::G;
using testing::Spec;
using testing::TFakeLink;
using testing::TNodeSpec;

// Copies the UTF-16 code units of a QString into a std::u16string, so titles can be compared with
// the u16string fields of the link records.
std::u16string U(const char* utf8) {
  const QString s = QString::fromUtf8(utf8);
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

// The library: 1 root; 2 with three bookmarks; 3 hidden from user 7; 4
// deleted with its child 5; 6 an HTML page; 15 with two bookmarks.
TNodeSpec Library() {
  // A BookMarks value of "3" makes the bookmark list read blank, 1, 2, 3, as the rich-text test
  // checks.
  TNodeSpec two = Spec("2", "1", G("笔记"));
  two.BookMarks = "3";
  TNodeSpec hidden = Spec("3", "1", G("机密"), {Spec("30", "3", G("机密子"))});
  hidden.OpenRights = "\n\n2:9\n\n";
  TNodeSpec deleted = Spec("4", "1", G("旧的"), {Spec("5", "4", G("旧的子"))});
  deleted.Deleted = "1";
  TNodeSpec page = Spec("6", "1", G("网页"));
  page.Style = "2";
  TNodeSpec fifteen = Spec("15", "1", G("目标"));
  fifteen.BookMarks = "2";
  return Spec("1", "0", G("资料库"), {two, hidden, deleted, page, fifteen});
}

// Wraps raw bytes as Base64 under BINARYSTREAM with status 1, the reply shape every handler here
// returns.
TServerReply Reply(const char* op, const std::string& bytes) {
  return TServerReply::Make(op, 1, {{"BINARYSTREAM", platform::Base64Encode(bytes)}});
}

// The attachments are added in b, a order, so the sorted list the box shows proves it sorts them.
std::string Container() {
  TAdjunctContainer c;
  c.Add("b.txt", "bee", false);
  // The bytes begin with a zero, so the length is passed explicitly; a plain C string would be
  // empty.
  c.Add("a.doc", std::string("\x00\x32\x76", 3), false);
  return c.Text();
}

class JumpLinkTest : public ::testing::Test {
 protected:
  // The fake link answers by operation name. The tree request gets Library(), attachment requests
  // get the container only for nodes 2 and 15 and an empty stream otherwise, and every document
  // request gets a page with one anchor.
  void SetUp() override {
    identity_.UserName = "wang";
    identity_.UserID = "7";
    identity_.SVRAddress = "127.0.0.1";
    link_.Handlers["GETDBTREE"] = [](const TRequestMessage&) {
      return Reply("GETDBTREE", testing::TreeFile(Library()));
    };
    link_.Handlers["GETDBADJUCT"] = [](const TRequestMessage& r) {
      return Reply("GETDBADJUCT",
                   r.Field("TID") == "2" || r.Field("TID") == "15" ? Container() : std::string());
    };
    link_.Handlers["GETDBDOC"] = [](const TRequestMessage&) {
      return Reply("GETDBDOC", "<html><a name=\"top\"></a></html>");
    };
    // The owner is shown at 800 by 600 so that the box's centred position can be checked.
    owner_.resize(800, 600);
    owner_.show();
  }
  // Clearing the exec hook stops one test's fake file dialog from reaching the next test.
  void TearDown() override { SetDialogExecHook(nullptr); }

  // Opens the editor over the owner with the fixture's link, identity and session. Each inserted
  // record is appended to links_ and each close is counted in closed_. An empty link text and
  // caption open a blank editor.
  TJumpLinkForm* Open(const std::u16string& linkText = {}, const std::u16string& caption = {}) {
    return ShowJumpLinkEditor(
        &owner_, link_, identity_, "lib.QLRY",
        [this](const editcore::TJumpLinkInfo& l) { links_.push_back(l); }, [this] { ++closed_; },
        linkText, caption, session_);
  }
  // Records a non-fatal failure naming the missing child, then returns null.
  template <class T>
  static T* Child(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
  }
  // Searches the whole tree for an exact title; it returns the first match or null, so an absent
  // node tests false.
  static QTreeWidgetItem* Item(TJumpLinkForm* box, const char* title) {
    const auto found =
        box->Tree()->findItems(QString::fromUtf8(title), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
  }
  static QStringList Items(QComboBox* box) {
    QStringList l;
    for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
    return l;
  }
  // Highlighting alone does not pick the target. The choose button does, and that is what sends
  // the attachment or document request.
  void Choose(TJumpLinkForm* box, const char* title) {
    box->Tree()->setCurrentItem(Item(box, title));
    Child<QPushButton>(box, "SelTreeBtn")->click();
  }

  // Collects the message boxes raised during a test, which are read back as Boxes with their text
  // and caption.
  testing::TBoxRecorder boxes_;
  TFakeLink link_;
  TIdentity identity_;
  QWidget owner_;
  std::vector<editcore::TJumpLinkInfo> links_;
  int closed_ = 0;
  // The session hooks start unset; tests fill NodePassword or Title before calling Open.
  TJumpLinkSession session_;
};

// Opening sends only the tree request, carrying the user name and host, with errors shown. Hidden
// node 3 and deleted node 4 drop out together with their children 30 and 5.
TEST_F(JumpLinkTest, TheTreeLeavesOutHiddenAndDeletedNodesWithTheirSubtrees) {
  TJumpLinkForm* box = Open();
  ASSERT_EQ(link_.Ops(), "GETDBTREE");
  EXPECT_EQ(link_.Sent[0].Field("USERNAME"), "wang");
  EXPECT_EQ(link_.Sent[0].Host, "127.0.0.1");
  EXPECT_TRUE(link_.Sent[0].ShowErrors);
  for (const char* shown : {"资料库", "笔记", "网页", "目标"})
    EXPECT_TRUE(Item(box, shown)) << shown;
  for (const char* gone : {"机密", "机密子", "旧的", "旧的子", "回收站"})
    EXPECT_FALSE(Item(box, gone)) << gone;
  EXPECT_EQ(box->size(), QSize(432, 293));
  // Centred on the owner: (800 − 432) / 2 = 184 and (600 − 293) / 2 = 153.
  EXPECT_EQ(box->pos(), QPoint((800 - 432) / 2, (600 - 293) / 2));
}

// Choosing node 2 sends one attachment request for TID 2 and fills the caption with the node's
// title.
TEST_F(JumpLinkTest, ARichTextTargetListsItsBookmarksAndAttachments) {
  TJumpLinkForm* box = Open();
  Choose(box, "笔记");
  EXPECT_EQ(link_.Ops(), "GETDBTREE GETDBADJUCT");
  EXPECT_EQ(link_.Last("GETDBADJUCT")->Field("TID"), "2");
  EXPECT_EQ(Child<QLineEdit>(box, "TitleTxtEdit")->text(), QStringLiteral("笔记"));
  EXPECT_EQ(Items(Child<QComboBox>(box, "BookMarkComboBox")), QStringList({"", "1", "2", "3"}));
  EXPECT_EQ(Items(Child<QComboBox>(box, "FJComboBox")), QStringList({"", "a.doc", "b.txt"}))
      << "sorted, names read through the container";
  EXPECT_FALSE(box->PageMarks());

  // The kind follows the choices: neither bookmark nor attachment gives 1, a bookmark alone gives
  // 5, and any attachment gives 6. Bookmark index 2 is "2" because index 0 is the blank entry.
  struct Case {
    int bookmark, adjunct;  // indexes in the lists
    int kind;
    const char16_t* bm;
    const char16_t* adj;
  } cases[] = {
      {0, 0, 1, u"", u""},
      {2, 0, 5, u"2", u""},
      {2, 1, 6, u"2", u"a.doc"},
      {0, 1, 6, u"", u"a.doc"},
  };
  for (const auto& c : cases) {
    Child<QComboBox>(box, "BookMarkComboBox")->setCurrentIndex(c.bookmark);
    Child<QComboBox>(box, "FJComboBox")->setCurrentIndex(c.adjunct);
    Child<QPushButton>(box, "InsertTitleLinkBtn")->click();
    ASSERT_FALSE(links_.empty());
    const auto& l = links_.back();
    EXPECT_EQ(l.Kind, c.kind);
    EXPECT_EQ(l.Caption, U("笔记"));
    EXPECT_EQ(l.Target, u"2");
    EXPECT_EQ(l.BookMark, c.bm);
    EXPECT_EQ(l.Adjunct, c.adj);
  }
  // Inserting hands a record to the callback but does not close the box.
  EXPECT_TRUE(box->isVisible()) << "the box stays open";
}

// An HTML page sends a document request instead of an attachment request, turns PageMarks on and
// leaves the attachment list empty.
TEST_F(JumpLinkTest, AnHtmlPageListsPageMarks) {
  TJumpLinkForm* box = Open();
  Choose(box, "网页");
  EXPECT_EQ(link_.Ops(), "GETDBTREE GETDBDOC");
  EXPECT_TRUE(box->PageMarks());
  EXPECT_EQ(Child<QComboBox>(box, "BookMarkComboBox")->itemText(0), "");
  EXPECT_EQ(Child<QComboBox>(box, "FJComboBox")->count(), 0);
  auto* marks = Child<QComboBox>(box, "BookMarkComboBox");
  marks->addItem("top");  // as the page's marks list it when the utility library is there
  marks->setCurrentIndex(marks->count() - 1);
  Child<QPushButton>(box, "InsertTitleLinkBtn")->click();
  ASSERT_EQ(links_.size(), 1u);
  // A link to a page mark has kind 7.
  EXPECT_EQ(links_[0].Kind, 7);
  EXPECT_EQ(links_[0].Target, u"6");
}

// A node marked with a password in the tree is requested with the digest the session holds for it.
TEST_F(JumpLinkTest, AProtectedTargetIsAskedForWithTheHeldPassword) {
  // 15 and 6 carry a password; the session holds digests for them.
  link_.Handlers["GETDBTREE"] = [](const TRequestMessage&) {
    TNodeSpec root = Library();
    for (auto& child : root.Children)
      if (child.TID == "15" || child.TID == "6") child.PassWord = "*";
    return Reply("GETDBTREE", testing::TreeFile(root));
  };
  session_.NodePassword = [](const AnsiString& tid) {
    return tid == "15" || tid == "6" || tid == "2" ? "digest" + tid : AnsiString();
  };
  TJumpLinkForm* box = Open();
  Choose(box, "目标");
  ASSERT_NE(link_.Last("GETDBADJUCT"), nullptr);
  EXPECT_EQ(link_.Last("GETDBADJUCT")->Field("NODEPASSWORD"), "digest15");
  Choose(box, "网页");
  ASSERT_NE(link_.Last("GETDBDOC"), nullptr);
  EXPECT_EQ(link_.Last("GETDBDOC")->Field("NODEPASSWORD"), "digest6");
  // A node without a password is asked for without one.
  Choose(box, "笔记");
  // Node 2 has no marker, so its request goes out with an empty password even though the session
  // has a digest for it.
  EXPECT_EQ(link_.Last("GETDBADJUCT")->Field("NODEPASSWORD"), "");
}

// Insert uses the highlighted node even when choose was never pressed, and keeps a caption the
// user typed.
TEST_F(JumpLinkTest, InsertTakesTheHighlightedNodeAndChoosingKeepsATypedCaption) {
  TJumpLinkForm* box = Open();
  auto* caption = Child<QLineEdit>(box, "TitleTxtEdit");
  auto* insert = Child<QPushButton>(box, "InsertTitleLinkBtn");
  // Highlighted, a caption typed, "插入" without "选择": the link goes in.
  box->Tree()->setCurrentItem(Item(box, "目标"));
  caption->setText(QStringLiteral("看这里"));
  insert->click();
  ASSERT_EQ(links_.size(), 1u);
  EXPECT_EQ(links_[0].Caption, U("看这里"));
  EXPECT_EQ(links_[0].Target, u"15");
  EXPECT_EQ(caption->text(), QStringLiteral("看这里")) << "the typed caption stays";

  // "选择" keeps a typed caption; an untouched one follows the choice.
  Choose(box, "笔记");
  // A typed caption survives choosing another node.
  EXPECT_EQ(caption->text(), QStringLiteral("看这里"));
  caption->clear();
  Choose(box, "笔记");
  // Once the caption is cleared, choosing fills it with the node's title again.
  EXPECT_EQ(caption->text(), QStringLiteral("笔记"));
  Choose(box, "目标");
  EXPECT_EQ(caption->text(), QStringLiteral("目标")) << "still the last choice's title";
  insert->click();
  ASSERT_EQ(links_.size(), 2u);
  EXPECT_EQ(links_[1].Caption, U("目标"));
}

// The session's Title hook overrides the server's title for the nodes it knows; nullopt keeps the
// server's title.
TEST_F(JumpLinkTest, ANodeRenamedInTheWindowShowsItsNewTitle) {
  session_.Title = [](const AnsiString& tid) -> std::optional<AnsiString> {
    if (tid == "2") return AText(QStringLiteral("新笔记"));
    return std::nullopt;
  };
  TJumpLinkForm* box = Open();
  EXPECT_EQ(Item(box, "笔记"), nullptr);
  ASSERT_NE(Item(box, "新笔记"), nullptr);
  Choose(box, "新笔记");
  EXPECT_EQ(Child<QLineEdit>(box, "TitleTxtEdit")->text(), QStringLiteral("新笔记"));
  EXPECT_NE(Item(box, "目标"), nullptr) << "the others keep the server's titles";
}

// Insert does nothing with no target, a caption without an address, or a cleared caption.
TEST_F(JumpLinkTest, NothingIsInsertedWithoutCaptionOrTarget) {
  TJumpLinkForm* box = Open();
  Child<QPushButton>(box, "InsertTitleLinkBtn")->click();
  Child<QLineEdit>(box, "FileUrlTxtEdit")->setText("site");
  Child<QPushButton>(box, "FileUrlBtn")->click();
  EXPECT_TRUE(links_.empty());
  Choose(box, "笔记");
  Child<QLineEdit>(box, "TitleTxtEdit")->clear();
  Child<QPushButton>(box, "InsertTitleLinkBtn")->click();
  EXPECT_TRUE(links_.empty());
  EXPECT_EQ(Child<QLineEdit>(box, "FileUrlTxtEdit")->maxLength(), 20);
  EXPECT_EQ(Child<QLineEdit>(box, "TitleTxtEdit")->maxLength(), 50);
}

TEST_F(JumpLinkTest, AFileOrUrlLinkIsKindTwoAndLongAddressesAreKept) {
  TJumpLinkForm* box = Open();
  // A 20-character prefix plus 400 characters gives an address of 420, which is handed out whole.
  const QString address = "https://example.org/" + QString(400, 'x');
  Child<QLineEdit>(box, "FileUrlTxtEdit")->setText("site");
  Child<QLineEdit>(box, "FileURLLinkEdit")->setText(address);
  Child<QPushButton>(box, "FileUrlBtn")->click();
  ASSERT_EQ(links_.size(), 1u);
  EXPECT_EQ(links_[0].Kind, 2);
  EXPECT_EQ(links_[0].Caption, u"site");
  EXPECT_EQ(links_[0].Target.size(), size_t(address.size()));
  EXPECT_TRUE(links_[0].BookMark.empty());
}

// The exec hook stands in for running the open dialog: it selects the file and accepts. The
// caption then takes the file name and the address takes the full path.
TEST_F(JumpLinkTest, OpenFileFillsCaptionAndAddress) {
  platform::testing::TempDir dir;
  const std::string path = dir / "报告.txt";
  platform::testing::WriteFile(path, "x");
  SetDialogExecHook([&](QDialog& d) {
    EXPECT_EQ(d.objectName(), "OpenDialog1");
    auto& files = static_cast<QFileDialog&>(d);
    files.selectFile(QString::fromStdString(path));
    return int(QDialog::Accepted);
  });
  TJumpLinkForm* box = Open();
  Child<QPushButton>(box, "OpenFileURLBtn")->click();
  EXPECT_EQ(Child<QLineEdit>(box, "FileUrlTxtEdit")->text(), QStringLiteral("报告.txt"));
  EXPECT_EQ(Child<QLineEdit>(box, "FileURLLinkEdit")->text(), QString::fromStdString(path));
}

// The file dialog lists sizes, dates and folders in Chinese, whatever the
// system's locale; cancelling it leaves the address alone.
TEST_F(JumpLinkTest, TheOpenFileDialogListsInChinese) {
  platform::testing::TempDir dir;
  widgets::testing::WriteListSamples(dir);
  // The hook checks the listing while the dialog is shown, then rejects, so the address must stay
  // empty.
  SetDialogExecHook([&](QDialog& d) {
    auto& files = static_cast<QFileDialog&>(d);
    files.setDirectory(QString::fromStdString(dir.path()));
    files.show();
    widgets::testing::ExpectChineseList(files);
    files.hide();
    return int(QDialog::Rejected);
  });
  TJumpLinkForm* box = Open();
  Child<QPushButton>(box, "OpenFileURLBtn")->click();
  EXPECT_TRUE(Child<QLineEdit>(box, "FileURLLinkEdit")->text().isEmpty());
}

// The markup names node 15, bookmark 2 and attachment a.doc. The box highlights that node, loads
// its lists and selects both entries, while the caption comes from the argument.
TEST_F(JumpLinkTest, EditingANodeLinkSelectsItsNodeBookmarkAndAttachment) {
  const std::u16string markup =
      std::u16string(u"<:TOTI15<:TOBM2<:TOAD") + u"a.doc" + editcore::LengthTail(4) + u"/>";
  TJumpLinkForm* box = Open(markup, u"看这里");
  EXPECT_EQ(box->Tree()->currentItem(), Item(box, "目标"));
  EXPECT_EQ(box->TargetTid(), "15");
  EXPECT_EQ(Child<QLineEdit>(box, "TitleTxtEdit")->text(), QStringLiteral("看这里"))
      << "the caption is the link's, not the node's title";
  EXPECT_EQ(Child<QComboBox>(box, "BookMarkComboBox")->currentText(), "2");
  EXPECT_EQ(Child<QComboBox>(box, "FJComboBox")->currentText(), "a.doc");
}

TEST_F(JumpLinkTest, EditingAFileLinkLeavesTheTreeAlone) {
  // A file link fills only the file fields, keeps the blank in the path and sends no request after
  // the tree.
  const std::u16string markup = u"<:TOFI/home/u/a b.txt" + editcore::LengthTail(4) + u"/>";
  TJumpLinkForm* box = Open(markup, u"文件");
  EXPECT_EQ(Child<QLineEdit>(box, "FileUrlTxtEdit")->text(), QStringLiteral("文件"));
  EXPECT_EQ(Child<QLineEdit>(box, "FileURLLinkEdit")->text(), "/home/u/a b.txt");
  EXPECT_TRUE(Child<QLineEdit>(box, "TitleTxtEdit")->text().isEmpty());
  EXPECT_EQ(link_.Ops(), "GETDBTREE");
}

// A refused reply brings up one error box with a fixed opening and caption. The attachment list
// stays empty, the bookmark list still has its 4 entries, and the box is enabled again.
TEST_F(JumpLinkTest, ARefusedRequestShowsTheServersErrorAndKeepsTheLists) {
  TJumpLinkForm* box = Open();
  link_.Handlers["GETDBADJUCT"] = [](const TRequestMessage&) {
    return TServerReply::Make("GETDBADJUCT", -41, {});
  };
  Choose(box, "笔记");
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  // rfind with position 0 returns 0 only when the text starts with the prefix.
  EXPECT_EQ(boxes_.Boxes[0].Text.rfind("抱歉，您所做的操作发生了以下错误：\n\n", 0), 0u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "错误");
  EXPECT_EQ(Child<QComboBox>(box, "FJComboBox")->count(), 0);
  EXPECT_EQ(Child<QComboBox>(box, "BookMarkComboBox")->count(), 4);
  EXPECT_TRUE(box->isEnabled()) << "enabled again after the choice";
}

// The close button and Escape each call the close callback once and hide the box, which can then
// be shown again.
TEST_F(JumpLinkTest, CloseAndEscapeHandTheBoxBackToTheOwner) {
  TJumpLinkForm* box = Open();
  Child<QPushButton>(box, "CloseBtn")->click();
  EXPECT_EQ(closed_, 1);
  EXPECT_FALSE(box->isVisible());
  box->show();
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_EQ(closed_, 2);
}

// With no handlers the tree request gets no answer, the tree stays empty, and choosing with
// nothing highlighted leaves the target empty.
TEST_F(JumpLinkTest, NoConnectionLeavesTheTreeEmpty) {
  link_.Handlers.clear();
  TJumpLinkForm* box = Open();
  EXPECT_EQ(box->Tree()->topLevelItemCount(), 0);
  Child<QPushButton>(box, "SelTreeBtn")->click();
  EXPECT_TRUE(box->TargetTid().empty());
}

}  // namespace
}  // namespace client
