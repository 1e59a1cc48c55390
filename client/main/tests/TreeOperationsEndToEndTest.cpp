// The main window's tree commands end to end against a real server on free
// ports: adding (with the rights dialog and numbered titles), renaming in
// place, deleting into the recycle bin and for good, moves by drop and by
// cut and paste (never into a node's own subtree), the batch move accepted
// and refused, and rights that hide nodes from a second user. After each
// change the window's tree is compared with the tree the server now sends.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <map>

#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/Batchmovefrm.h"
#include "client/dialogs/Rightsfrm.h"
#include "client/core/TreeOperations.h"
#include "client/main/TreeOperations.h"
#include "client/main/tests/MainWindowTestSupport.h"
#include "richedit/RichEdit.h"
#include "foundation/RightsLevel.h"
#include "platform/Base64.h"

namespace client::testing {
namespace {

using TGroup = TRightsEditorModel::TGroup;

// Children per parent, in order: "parent: a b c" lines.
std::string Arrangement(const std::vector<std::pair<std::string, std::string>>& childParent) {
  std::map<std::string, std::string> lines;
  for (const auto& [child, parent] : childParent) lines[parent] += " " + child;
  std::string s;
  for (const auto& [parent, children] : lines) s += parent + ":" + children + "\n";
  return s;
}

class TreeOperationsEndToEndTest : public MainWindowEndToEndTest {
 protected:
  void SetUp() override {
    MainWindowEndToEndTest::SetUp();
    // A department, so the rights dialog's lists are complete.
    tagUSERRECORD dept = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(dept.Name, "Sales");
    ASSERT_EQ(srv_->Api().Call(server::TAccountExport::DeptAdd, dept).value_or(0), 1);
  }
  // Renames the selected node in place as a user types.
  void RenameTo(const char* utf8Title) {
    window_->Action("Tree_ModifyAction")->trigger();
    QLineEdit* editor = nullptr;
    for (QLineEdit* e : window_->Tree()->viewport()->findChildren<QLineEdit*>())
      if (e->isVisible()) editor = e;
    ASSERT_NE(editor, nullptr) << "editing in place";
    editor->setText(QString::fromUtf8(utf8Title));
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits the edit from the event loop and frees the editor.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // A new library with the window's user logged in; answers the root node.
  TQuillEditMainForm& OpenNew(const char* name) {
    auto& w = StartWindow();
    Input(name);
    w.Action("DB_NewAction")->trigger();
    EXPECT_EQ(w.Session().OpenedDBName(), std::string(name) + ".QLRY");
    w.SelectNode(ItemByTitle(name));
    return w;
  }
  TTreeOperations& Ops() { return window_->TreeOps(); }
  TTreeNode* Node(const char* utf8Title) { return window_->NodeOf(ItemByTitle(utf8Title)); }
  void Select(const char* utf8Title) {
    QTreeWidgetItem* item = ItemByTitle(utf8Title);
    ASSERT_NE(item, nullptr) << utf8Title;
    window_->SelectNode(item);
  }
  // The next administrator check is passed with the administrator's password.
  void AnswerAdminCheck() {
    dialogs_.push_back([](QDialog& d) {
      auto& form = dynamic_cast<TAdminLoginForm&>(d);
      form.findChild<QLineEdit*>("Edit_AdminName")->setText("admin");
      form.findChild<QLineEdit*>("Edit_PSW")->setText(server::testing::kAdminPassword);
      form.Image1Click();
      return form.result();
    });
  }

  // The rights dialog: loaded, then filled by the test (which closes it).
  void Rights(std::function<void(TRightsForm&)> fill) {
    dialogs_.push_back([fill](QDialog& d) {
      auto& form = dynamic_cast<TRightsForm&>(d);
      form.Load();
      fill(form);
      return form.result();
    });
  }
  // Chooses the listed user into the group.
  static void Choose(TRightsForm& form, TGroup g, const char* user) {
    form.ClickDepartment(g, "0");
    auto* persons = form.findChild<QListWidget*>(g == TRightsEditorModel::kReadWrite
                                                     ? "LBRWAllPersons"
                                                     : "LBROAllPersons");
    const auto found = persons->findItems(QString::fromUtf8(user), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << user;
    persons->setCurrentItem(found.front());
    form.AddPerson(g);
  }
  static void Ok(TRightsForm& form) { form.findChild<QPushButton*>("OKBtn")->click(); }
  // A new node below the selected one, read-write for wang only.
  void AddChild() {
    Rights([](TRightsForm& f) {
      Choose(f, TRightsEditorModel::kReadWrite, "wang");
      Ok(f);
    });
    window_->Action("Tree_AddSubAction")->trigger();
  }

  // What the window shows and what the server now sends, by parent.
  std::string WindowArrangement() {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (TTreeNode* n : window_->Session().Tree().Nodes())
      if (n->Parent()) pairs.emplace_back(n->Info()->TID, n->Parent()->Info()->TID);
    return Arrangement(pairs);
  }
  std::string ServerArrangement(const std::string& user = "wang") {
    const auto tree =
        Tree(user, window_->Session().Identity().UserID, window_->Session().OpenedDBName());
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& n : tree.Nodes)
      if (!n.TreeParent.empty()) pairs.emplace_back(n.TID, n.TreeParent);
    return Arrangement(pairs);
  }
};

TEST_F(TreeOperationsEndToEndTest, AddRenameAndDeleteToTheBinAndForGood) {
  auto& w = OpenNew("Ops");
  boxes_.Boxes.clear();
  AddChild();
  AddChild();
  EXPECT_TRUE(dialogs_.empty());
  ASSERT_NE(ItemByTitle("新标题"), nullptr);
  ASSERT_NE(ItemByTitle("新标题1"), nullptr) << "only a duplicate gets a number";
  EXPECT_EQ(ItemByTitle("新标题")->parent(), ItemByTitle("Ops"));
  const std::string wangRights = "\n\n2:" + w.Session().Identity().UserID + "\n\n";
  EXPECT_EQ(Node("新标题")->Info()->OpenRights, wangRights);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());

  // Rename in place; the name reaches the server with the next save.
  Select("新标题");
  RenameTo("第一章");
  ASSERT_NE(ItemByTitle("第一章"), nullptr);
  EXPECT_TRUE(Node("第一章")->Info()->InfoChanged);
  w.Action("Edit_SaveDocAction")->trigger();
  EXPECT_FALSE(Node("第一章")->Info()->InfoChanged);
  const std::string tid = Node("第一章")->Info()->TID;
  EXPECT_EQ(Tree("wang", w.Session().Identity().UserID, "Ops.QLRY").Find(tid)->Title,
            Ansi("第一章"));

  // A duplicate name is asked about; "No" keeps the old one.
  Select("新标题1");
  boxes_.Boxes.clear();
  boxes_.Answers.push_back(platform::IDNO);
  RenameTo("第一章");
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "提示");
  EXPECT_NE(ItemByTitle("新标题1"), nullptr) << "the old title is back";

  // Delete into the recycle bin, then for good.
  Select("第一章");
  boxes_.Boxes.clear();
  w.Action("Tree_DelAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u) << ::testing::PrintToString(boxes_.Texts());
  ASSERT_NE(ItemByTitle("第一章"), nullptr) << "the bin shows its new child";
  EXPECT_EQ(ItemByTitle("第一章")->parent(), ItemByTitle("回收站"));
  EXPECT_EQ(w.Session().SelectedNode(), Node("Ops")) << "the parent is selected";
  EXPECT_EQ(Tree("wang", w.Session().Identity().UserID, "Ops.QLRY").Find(tid)->Deleted, 1);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
  Select("第一章");
  w.Action("Tree_DelAction")->trigger();
  EXPECT_EQ(ItemByTitle("第一章"), nullptr);
  EXPECT_EQ(w.Session().SelectedNode(), w.Session().Tree().RecycleBin());
  EXPECT_EQ(Tree("wang", w.Session().Identity().UserID, "Ops.QLRY").Find(tid), nullptr);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
}

TEST_F(TreeOperationsEndToEndTest, F2RenamesTheSelectedNodeWhileTheEditorHasTheFocus) {
  auto& w = OpenNew("Keys");
  AddChild();
  Select("新标题");
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.Editor()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.Editor()->hasFocus(); }, 2000));
  QTest::keyClick(w.Editor(), Qt::Key_F2);
  QLineEdit* editor = nullptr;
  for (QLineEdit* e : w.Tree()->viewport()->findChildren<QLineEdit*>())
    if (e->isVisible()) editor = e;
  ASSERT_NE(editor, nullptr) << "editing the node's title in place";
  EXPECT_EQ(editor->text(), QStringLiteral("新标题"));
  editor->setText(QStringLiteral("改名"));
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(ItemByTitle("改名"), nullptr);
}

TEST_F(TreeOperationsEndToEndTest, MovesByDropAndPasteFollowTheServerAndNeverGoBelowThemselves) {
  auto& w = OpenNew("Moves");
  AddChild();  // 新标题 (A)
  Select("Moves");
  AddChild();  // 新标题1 (B)
  Select("新标题");
  AddChild();  // 新标题2 (C) below A
  ASSERT_EQ(ItemByTitle("新标题2")->parent(), ItemByTitle("新标题"));
  TTreeNode* a = Node("新标题");
  TTreeNode* b = Node("新标题1");
  TTreeNode* c = Node("新标题2");

  // B dropped on A's label: B becomes A's last child.
  Select("新标题1");
  Ops().TreeView_DBDragDrop(a, kDropAsChild);
  EXPECT_EQ(b->Parent(), a);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
  // B dropped on C's indent: the server makes C its parent, and so does the tree.
  Select("新标题1");
  Ops().TreeView_DBDragDrop(c, kDropBefore);
  EXPECT_EQ(b->Parent(), c);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());

  // A dropped into its own subtree: refused, nothing sent.
  const std::string before = ServerArrangement();
  Select("新标题");
  boxes_.Boxes.clear();
  Ops().TreeView_DBDragDrop(b, kDropAsChild);
  EXPECT_EQ(a->Parent(), Node("Moves"));
  EXPECT_EQ(boxes_.Boxes.size(), 1u) << "the refusal is explained";
  EXPECT_EQ(ServerArrangement(), before);

  // Cut C (with B below it), paste onto B: refused; onto the root: moved.
  Select("新标题2");
  w.Action("Tree_CutTitleAction")->trigger();
  EXPECT_TRUE(c->CutMark);
  EXPECT_TRUE(w.Action("Tree_PasteTitleAction")->isEnabled());
  Select("新标题1");
  w.Action("Tree_PasteTitleAction")->trigger();
  EXPECT_EQ(c->Parent(), a);
  EXPECT_TRUE(c->CutMark) << "a refused paste keeps the marks";
  Select("Moves");
  w.Action("Tree_PasteTitleAction")->trigger();
  EXPECT_EQ(c->Parent(), Node("Moves"));
  EXPECT_EQ(b->Parent(), c);
  EXPECT_FALSE(c->CutMark);
  EXPECT_FALSE(w.Action("Tree_PasteTitleAction")->isEnabled());
  EXPECT_EQ(ServerArrangement(), WindowArrangement());

  // Onto a node in the recycle bin: recycled, as a delete does.
  Select("新标题");
  w.Action("Tree_DelAction")->trigger();
  ASSERT_EQ(a->Parent(), w.Session().Tree().RecycleBin());
  Select("新标题1");
  Ops().TreeView_DBDragDrop(a, kDropAsChild);
  EXPECT_EQ(b->Parent(), w.Session().Tree().RecycleBin());
  EXPECT_EQ(b->Info()->Deleted, 1);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
}

TEST_F(TreeOperationsEndToEndTest, TheBatchMoveSendsTheOrderAndARefusalLeavesTheLibraryOpen) {
  auto& w = OpenNew("Batch");
  AddChild();
  Select("Batch");
  AddChild();
  const std::string first = Node("新标题")->Info()->TID;
  const std::string second = Node("新标题1")->Info()->TID;

  // Another user has the library open: the order is refused, the library
  // opens again as it was and the dialog stays.
  const std::string liId = LoginId("li");
  Tree("li", liId, "Batch.QLRY");
  AnswerAdminCheck();
  bool stayedOpen = false;
  dialogs_.push_back([&](QDialog& d) {
    auto& form = dynamic_cast<TBatchMoveNodeForm&>(d);
    form.Load();
    QTreeWidgetItem* item = form.ItemOf(form.Model().Tree().FindNodeByTID(second));
    form.Tree()->setCurrentItem(item);
    form.MoveUpBtnClick();
    boxes_.Boxes.clear();
    form.OKBtnClick();
    EXPECT_EQ(boxes_.Boxes.size(), 2u) << "the question and the refusal";
    stayedOpen = w.Session().OpenedDBName() == "Batch.QLRY";
    return form.result();
  });
  w.Action("Tree_MoveSortNodeAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_TRUE(stayedOpen) << "the library was opened again";
  EXPECT_EQ(w.Session().OpenedDBName(), "Batch.QLRY");
  EXPECT_EQ(ServerArrangement(), "1: " + first + " " + second + "\n");

  // Once the other user left, the new order goes through.
  Op("li", "CLOSEDB", {{"CLOSEDB", "Batch.QLRY"}});
  AnswerAdminCheck();
  dialogs_.push_back([&](QDialog& d) {
    auto& form = dynamic_cast<TBatchMoveNodeForm&>(d);
    form.Load();
    form.Tree()->setCurrentItem(form.ItemOf(form.Model().Tree().FindNodeByTID(second)));
    EXPECT_TRUE(form.findChild<QPushButton*>("MoveUpBtn")->isEnabled());
    form.MoveUpBtnClick();
    form.OKBtnClick();
    return form.result();
  });
  w.Action("Tree_MoveSortNodeAction")->trigger();
  EXPECT_EQ(w.Session().OpenedDBName(), "Batch.QLRY") << "opened again";
  EXPECT_EQ(ServerArrangement(), "1: " + second + " " + first + "\n");
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
}

// The server refuses the entries of the batch that name a node removed for
// good since the dialog read the tree (the node itself, and a node dropped
// into it) and stores the others: the box names the refused nodes and says
// the others were stored, and the window and the dialog show the server's
// tree.
TEST_F(TreeOperationsEndToEndTest,
       APartlyRefusedBatchMoveNamesTheRefusedNodesAndShowsTheServersTree) {
  auto& w = OpenNew("Partly");
  AddChild();
  Select("Partly");
  AddChild();
  Select("Partly");
  AddChild();
  const std::string first = Node("新标题")->Info()->TID;
  const std::string second = Node("新标题1")->Info()->TID;
  const std::string third = Node("新标题2")->Info()->TID;
  AnswerAdminCheck();
  std::string dialogTree;
  dialogs_.push_back([&](QDialog& d) {
    auto& form = dynamic_cast<TBatchMoveNodeForm&>(d);
    form.Load();
    const auto node = [&form](const std::string& tid) {
      return form.Model().Tree().FindNodeByTID(tid);
    };
    // The first into the second; the third to the top.
    form.Tree()->clearSelection();
    form.Tree()->setCurrentItem(form.ItemOf(node(first)));
    form.SetShiftAtPress(true);
    EXPECT_TRUE(form.DropOn(node(second), kDropAsChild));
    form.Tree()->setCurrentItem(form.ItemOf(node(third)));
    form.MoveUpBtnClick();
    // Meanwhile the second goes for good.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(Op("wang", "DELETETITLE",
                   {{"DELETETITLE", "Partly.QLRY"},
                    {"TITLEOPERT", platform::Base64Encode(second)}})["RETURNVALUE"],
                "1");
    boxes_.Boxes.clear();
    form.OKBtnClick();
    EXPECT_EQ(boxes_.Boxes.size(), 2u) << "the question and the refusal";
    if (boxes_.Boxes.size() == 2) {
      const std::string& box = boxes_.Boxes[1].Text;
      EXPECT_NE(box.find("“新标题”"), std::string::npos) << box;
      EXPECT_NE(box.find("“新标题1”"), std::string::npos) << box;
      EXPECT_EQ(box.find("“新标题2”"), std::string::npos) << box;
      EXPECT_NE(box.find("其他标题的移动已经保存"), std::string::npos) << box;
      EXPECT_NE(box.find("-19"), std::string::npos) << box;
    }
    EXPECT_EQ(form.Model().Tree().FindNodeByTID(second), nullptr)
        << "the dialog's tree is the server's";
    std::vector<std::pair<std::string, std::string>> pairs;
    for (TTreeNode* n : form.Model().Tree().Nodes())
      if (n->Parent() && !n->IsRecycleBin() && !n->Parent()->IsRecycleBin())
        pairs.emplace_back(n->Info()->TID, n->Parent()->Info()->TID);
    dialogTree = Arrangement(pairs);
    return form.result();
  });
  w.Action("Tree_MoveSortNodeAction")->trigger();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(w.Session().OpenedDBName(), "Partly.QLRY") << "opened again";
  EXPECT_EQ(ServerArrangement(), "1: " + first + " " + third + "\n")
      << "the second gone, the first not moved";
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
  EXPECT_EQ(dialogTree, ServerArrangement());
}

TEST_F(TreeOperationsEndToEndTest, RightsHideNodesFromASecondUserAndReachDescendantsAtOnce) {
  auto& w = OpenNew("Shared");
  const std::string liId = LoginId("li");
  // Open to both: li reads, wang writes.
  Rights([](TRightsForm& f) {
    Choose(f, TRightsEditorModel::kReadWrite, "wang");
    Choose(f, TRightsEditorModel::kReadOnly, "li");
    Ok(f);
  });
  w.Action("Tree_AddSubAction")->trigger();
  Select("新标题");
  AddChild();
  AddChild();
  const std::string parent = Node("新标题")->Info()->TID;
  const std::string child = Node("新标题1")->Info()->TID;
  EXPECT_NE(Tree("li", liId, "Shared.QLRY").Find(parent), nullptr);
  EXPECT_EQ(Tree("li", liId, "Shared.QLRY").Find(child), nullptr) << "wang's alone";

  // The parent's rights give li both levels: refused by name, nothing changes.
  Select("新标题");
  boxes_.Boxes.clear();
  Rights([](TRightsForm& f) {
    Choose(f, TRightsEditorModel::kReadWrite, "li");
    Ok(f);
    EXPECT_NE(f.result(), 1) << "kept open";
    f.done(2);
  });
  w.Action("Tree_PSWAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Caption, "权限重复");

  // Emptying both lists asks first; "No" keeps the dialog open.
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDNO};
  Rights([](TRightsForm& f) {
    auto* chosen = f.findChild<QListWidget*>("LBRWSelectedPersons");
    chosen->setCurrentRow(0);
    f.DelSelectedPerson(TRightsEditorModel::kReadWrite);
    auto* ro = f.findChild<QListWidget*>("LBROSelectedPersons");
    ro->setCurrentRow(0);
    f.DelSelectedPerson(TRightsEditorModel::kReadOnly);
    EXPECT_TRUE(f.Model().LocksEveryoneOut());
    Ok(f);
    EXPECT_NE(f.result(), 1) << "kept open";
    f.done(2);
  });
  w.Action("Tree_PSWAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_NE(boxes_.Boxes[0].Text.find("所有用户"), std::string::npos);

  // Giving the descendants li's read rights sends them at once.
  Rights([](TRightsForm& f) {
    EXPECT_TRUE(f.findChild<QPushButton*>("SetSubNodeOpenRightsBtn")->isEnabled());
    f.findChild<QPushButton*>("SetSubNodeOpenRightsBtn")->click();
    f.done(2);
  });
  w.Action("Tree_PSWAction")->trigger();
  const auto li = Tree("li", liId, "Shared.QLRY");
  ASSERT_NE(li.Find(child), nullptr) << "no save of the child was needed";
  EXPECT_EQ(foundation::GetRightsLevel(li.Find(child)->OpenRights, liId), 1);
  EXPECT_FALSE(Node("新标题1")->Info()->InfoChanged);
}

TEST_F(TreeOperationsEndToEndTest, EmptyingTheBinAsksFirstAndRemovesOnlyWhatItHolds) {
  auto& w = OpenNew("Bin");
  AddChild();  // 新标题
  Select("Bin");
  AddChild();  // 新标题1
  Select("Bin");
  AddChild();  // 新标题2, stays
  const std::string gone1 = Node("新标题")->Info()->TID;
  const std::string gone2 = Node("新标题1")->Info()->TID;
  const std::string kept = Node("新标题2")->Info()->TID;
  for (const char* title : {"新标题", "新标题1"}) {
    Select(title);
    w.Action("Tree_DelAction")->trigger();
    ASSERT_EQ(ItemByTitle(title)->parent(), ItemByTitle("回收站")) << title;
  }
  const std::string userId = w.Session().Identity().UserID;
  ASSERT_EQ(Tree("wang", userId, "Bin.QLRY").Find(gone1)->Deleted, 1);

  // "No" keeps everything.
  Select("Bin");
  boxes_.Boxes.clear();
  boxes_.Answers = {platform::IDNO};
  w.Action("Tree_ClearBinAction")->trigger();
  ASSERT_EQ(boxes_.Boxes.size(), 1u);
  EXPECT_EQ(boxes_.Boxes[0].Text, "确认要清空回收站吗？");
  EXPECT_NE(ItemByTitle("新标题"), nullptr);
  EXPECT_NE(Tree("wang", userId, "Bin.QLRY").Find(gone1), nullptr);

  // "Yes": the bin's children go for good, in the window and on the server;
  // the live node stays and the bin is selected.
  boxes_.Answers = {platform::IDYES};
  w.Action("Tree_ClearBinAction")->trigger();
  EXPECT_EQ(ItemByTitle("新标题"), nullptr);
  EXPECT_EQ(ItemByTitle("新标题1"), nullptr);
  ASSERT_NE(ItemByTitle("新标题2"), nullptr);
  EXPECT_EQ(ItemByTitle("回收站")->childCount(), 0);
  EXPECT_EQ(w.Session().SelectedNode(), w.Session().Tree().RecycleBin());
  const auto tree = Tree("wang", userId, "Bin.QLRY");
  EXPECT_EQ(tree.Find(gone1), nullptr);
  EXPECT_EQ(tree.Find(gone2), nullptr);
  ASSERT_NE(tree.Find(kept), nullptr);
  EXPECT_EQ(tree.Find(kept)->Deleted, 0);
  EXPECT_EQ(ServerArrangement(), WindowArrangement());
}

TEST_F(TreeOperationsEndToEndTest, RightsCopiedFromOneNodeArePastedOntoAnother) {
  auto& w = OpenNew("Copy");
  const std::string liId = LoginId("li");
  Rights([](TRightsForm& f) {
    Choose(f, TRightsEditorModel::kReadWrite, "wang");
    Choose(f, TRightsEditorModel::kReadOnly, "li");
    Ok(f);
  });
  w.Action("Tree_AddSubAction")->trigger();  // 新标题: li may read it
  Select("Copy");
  AddChild();  // 新标题1: wang's alone
  const std::string source = Node("新标题")->Info()->OpenRights;
  const std::string target = Node("新标题1")->Info()->TID;
  ASSERT_EQ(Tree("li", liId, "Copy.QLRY").Find(target), nullptr);

  // Copied in the first node's dialog, which is then cancelled.
  Select("新标题");
  Rights([](TRightsForm& f) {
    // A move enables the copy button: li out of the group and back.
    f.findChild<QListWidget*>("LBROSelectedPersons")->setCurrentRow(0);
    f.DelSelectedPerson(TRightsEditorModel::kReadOnly);
    Choose(f, TRightsEditorModel::kReadOnly, "li");
    ASSERT_TRUE(f.findChild<QPushButton*>("CopyOpenRightsBtn")->isEnabled());
    f.findChild<QPushButton*>("CopyOpenRightsBtn")->click();
    f.done(2);
  });
  w.Action("Tree_PSWAction")->trigger();
  EXPECT_EQ(w.Session().CopiedOpenRights, source);
  EXPECT_EQ(Node("新标题")->Info()->OpenRights, source) << "cancel changes nothing";

  // Pasted in the second node's dialog: shown, then kept with OK.
  Select("新标题1");
  Rights([](TRightsForm& f) {
    auto* paste = f.findChild<QPushButton*>("PasteOpenRightsBtn");
    EXPECT_TRUE(paste->isEnabled()) << "something was copied";
    paste->click();
    auto* ro = f.findChild<QListWidget*>("LBROSelectedPersons");
    ASSERT_EQ(ro->count(), 1);
    EXPECT_EQ(ro->item(0)->text(), QStringLiteral("li"));
    f.OKBtnClick();
  });
  w.Action("Tree_PSWAction")->trigger();
  EXPECT_EQ(Node("新标题1")->Info()->OpenRights, source);
  w.Action("Edit_SaveDocAction")->trigger();
  const auto li = Tree("li", liId, "Copy.QLRY");
  ASSERT_NE(li.Find(target), nullptr) << "li reads the node now";
  EXPECT_EQ(foundation::GetRightsLevel(li.Find(target)->OpenRights, liId), 1);
}

}  // namespace
}  // namespace client::testing
