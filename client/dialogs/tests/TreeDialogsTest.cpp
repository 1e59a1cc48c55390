// The rights dialog and the batch-move dialog on a scripted link, with the
// user's answers taken from the test: loading once, the two groups' moves,
// the text built (a person in both groups refused by name, a text that shuts
// everyone out confirmed first), the clipboard and the nodes below; the batch
// move's buttons, drops with and without Shift, and the order sent only with
// the library closed, a refusal opening it again.
//
// QUILL_DIALOG_SHOTS=<folder> saves a picture of each dialog there.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>

#include "client/core/TreeOperations.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/dialogs/Batchmovefrm.h"
#include "client/dialogs/Rightsfrm.h"
#include "client/dialogs/TreeDrop.h"

namespace client::testing {
namespace {

using TGroup = TRightsEditorModel::TGroup;
// Shorthands for the two rights groups the form edits: the read-only list and the read-write list.
constexpr TGroup kRO = TRightsEditorModel::kReadOnly;
constexpr TGroup kRW = TRightsEditorModel::kReadWrite;

// Saves a picture of the widget only when QUILL_DIALOG_SHOTS names a folder; otherwise it does
// nothing.
void Shot(QWidget& w, const char* name) {
  if (const char* dir = std::getenv("QUILL_DIALOG_SHOTS"))
    w.grab().save(QString::fromUtf8(dir) + "/" + name + ".png");
}

// Plays the host of the rights form: Copied stands for the shared clipboard text, Children says
// whether the node has children, and Applied records each text sent to the nodes below.
class FakeHost : public IRightsHost {
 public:
  AnsiString Copied;
  bool Children = false;
  std::vector<AnsiString> Applied;
  AnsiString GetCopiedOpenRights() override { return Copied; }
  void SetCopiedOpenRights(const AnsiString& text) override { Copied = text; }
  bool SelectedNodeHasChildren() override { return Children; }
  void SetSubNodeOpenRights(const AnsiString& text) override { Applied.push_back(text); }
};

class RightsFormTest : public ::testing::Test {
 protected:
  // Both lists are answered with code 1. Each user line ends with the user's name, so 7 is 王, 12
  // is Li and 30 is Zhao, and a rights line such as "2:7" lists user 7 in the read-write group.
  void SetUp() override {
    List("GETDEPARTLIST", 1, G("1:销售部\n2:Dev\n"));
    List("GETUSERLIST", 1, G("7:2:1:王\n12:2:1:Li\n30:1:2:Zhao\n"));
  }
  // Installs a handler that replies with the given code and the text Base64-encoded under a field
  // named after the operation.
  void List(const char* op, int code, const std::string& text) {
    link_.Handlers[op] = [=](const TRequestMessage&) {
      return TServerReply::Make(op, code, {{op, platform::Base64Encode(text)}});
    };
  }
  // Load() fetches both lists at once, so these tests need not show the form.
  std::unique_ptr<TRightsForm> Make(const AnsiString& text) {
    auto form = std::make_unique<TRightsForm>(
        nullptr, link_, prompter_, &host_,
        TRightsFormContext{"wang", "server.example", "L.QLRY"}, text);
    form->Load();
    return form;
  }
  static QStringList Shown(TRightsForm& f, const char* list) {
    QStringList out;
    auto* w = f.findChild<QListWidget*>(list);
    for (int i = 0; i < w->count(); ++i) out << w->item(i)->text();
    return out;
  }
  // Asserts exactly one exact match, so a name listed twice or missing stops the test.
  static void Pick(TRightsForm& f, const char* list, const char* utf8) {
    auto* w = f.findChild<QListWidget*>(list);
    const auto found = w->findItems(QString::fromUtf8(utf8), Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << utf8;
    w->setCurrentItem(found.front());
  }
  static QPushButton* Button(TRightsForm& f, const char* name) {
    return f.findChild<QPushButton*>(name);
  }

  TFakeLink link_;
  TFakePrompter prompter_;
  FakeHost host_;
};

TEST_F(RightsFormTest, LoadsOnceAfterShowingAndShowsTheNodesRights) {
  // The clipboard holds rights and the node has children, which is why paste and apply-below start
  // enabled.
  host_.Copied = "\n\n2:12\n\n\n";
  host_.Children = true;
  TRightsForm form(nullptr, link_, prompter_, &host_,
                   TRightsFormContext{"wang", "server.example", "L.QLRY"},
                   "\n\n2:7\n\n1:30\n1:99\n");
  // Nothing is requested at construction; showing the form starts the load.
  EXPECT_FALSE(form.Loaded());
  form.show();
  QTRY_VERIFY_WITH_TIMEOUT(form.Loaded(), 3000);
  EXPECT_EQ(link_.Ops(), "GETDEPARTLIST GETUSERLIST");
  const TSentRequest& first = link_.Sent.front();
  EXPECT_EQ(first.Field("USERNAME"), "wang");
  EXPECT_EQ(first.Field("GETDEPARTLIST"), "L.QLRY");
  EXPECT_EQ(first.Host, "server.example");
  EXPECT_TRUE(first.ShowErrors);
  EXPECT_EQ(form.windowTitle(), QStringLiteral("设置标题权限"));
  EXPECT_TRUE(form.isEnabled());
  EXPECT_EQ(Shown(form, "LBRWAllDep"), (QStringList{"销售部", "Dev"}));
  EXPECT_EQ(Shown(form, "LBRWSelectedPersons"), (QStringList{"王"}));
  // "1:99" names an id absent from the user list, so the raw id is listed.
  EXPECT_EQ(Shown(form, "LBROSelectedPersons"), (QStringList{"Zhao", "99"}))
      << "an id the user list lacks is shown as it is";
  EXPECT_FALSE(Button(form, "OKBtn")->isEnabled()) << "nothing moved yet";
  EXPECT_FALSE(Button(form, "CopyOpenRightsBtn")->isEnabled());
  EXPECT_TRUE(Button(form, "PasteOpenRightsBtn")->isEnabled());
  EXPECT_TRUE(Button(form, "SetSubNodeOpenRightsBtn")->isEnabled());
  // Picking a department in the read-write group lists its people who are not already chosen,
  // which leaves out 王.
  form.ClickDepartment(kRW, "1");
  EXPECT_EQ(Shown(form, "LBRWAllPersons"), (QStringList{"Li"})) << "the chosen are left out";
  Shot(form, "rights-editor");
  // Hiding and showing again must not send the two list requests a second time.
  form.hide();
  form.show();
  QTest::qWait(600);
  EXPECT_EQ(link_.Sent.size(), 2u) << "loaded once";
}

// Adding Li to the read-write group enables OK and Copy. The text keeps the read-write lines in
// one block and the read-only lines after a blank line: "2:7" then "2:12", then "1:30".
TEST_F(RightsFormTest, MovesBuildTheTextAndOkClosesWithIt) {
  auto form = Make("\n\n2:7\n\n1:30\n");
  form->ClickDepartment(kRW, "1");
  Pick(*form, "LBRWAllPersons", "Li");
  Button(*form, "BtnRWAddPerson")->click();
  EXPECT_TRUE(Button(*form, "OKBtn")->isEnabled());
  EXPECT_TRUE(Button(*form, "CopyOpenRightsBtn")->isEnabled());
  EXPECT_EQ(Shown(*form, "LBRWSelectedPersons"), (QStringList{"王", "Li"}));
  Button(*form, "OKBtn")->click();
  EXPECT_EQ(form->result(), 1);
  EXPECT_EQ(form->GetOpenRights(), "\n\n2:7\n2:12\n\n1:30\n");
  EXPECT_EQ(form->GetPassWord(), "");
  EXPECT_TRUE(prompter_.Asked.empty());
}

TEST_F(RightsFormTest, APersonInBothGroupsIsRefusedByNameAndEmptiesTheClipboard) {
  host_.Copied = "old";
  auto form = Make("\n\n2:7\n\n\n");
  // 王 is already in the read-write group, so adding him to the read-only group makes the text
  // invalid.
  form->ClickDepartment(kRO, "1");
  Pick(*form, "LBROAllPersons", "王");
  form->AddPerson(kRO);
  Button(*form, "OKBtn")->click();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text),
            "用户“王”同时存在只读权限列表和可读写权限列表中，\n请确认后再重试。");
  EXPECT_EQ(prompter_.Captions(), "权限重复");
  EXPECT_NE(form->result(), 1) << "stays open";
  // Copy hands the host the empty text the invalid lists produce, replacing "old".
  Button(*form, "CopyOpenRightsBtn")->click();
  EXPECT_EQ(host_.Copied, "") << "the clipboard takes the empty text";
  // Enabled by hand to reach the click handler, which then refuses to apply the empty text.
  Button(*form, "SetSubNodeOpenRightsBtn")->setEnabled(true);
  Button(*form, "SetSubNodeOpenRightsBtn")->click();
  EXPECT_TRUE(host_.Applied.empty()) << "an empty text is not applied";
}

TEST_F(RightsFormTest, ATextThatShutsEveryoneOutIsConfirmedFirst) {
  struct Case {
    const char* name;
    bool subNodes;
    int answer;
    bool done;
  } const cases[] = {
      {"OK, the user agrees", false, platform::IDYES, true},
      {"OK, the user declines", false, platform::IDNO, false},
      {"below, the user agrees", true, platform::IDYES, true},
      {"below, the user declines", true, platform::IDNO, false},
  };
  // Removing the only person from each group leaves "\n\n\n"; both OK and apply-below ask a Yes/No
  // question first and go ahead only on Yes.
  for (const auto& c : cases) {
    prompter_.Asked.clear();
    host_.Applied.clear();
    host_.Children = true;
    auto form = Make("\n\n2:7\n\n1:30\n");
    Pick(*form, "LBRWSelectedPersons", "王");
    form->DelSelectedPerson(kRW);
    Pick(*form, "LBROSelectedPersons", "Zhao");
    form->DelSelectedPerson(kRO);
    prompter_.Answers = {c.answer};
    Button(*form, c.subNodes ? "SetSubNodeOpenRightsBtn" : "OKBtn")->click();
    ASSERT_EQ(prompter_.Asked.size(), 1u) << c.name;
    // Masking with 0xF keeps only the button-set part of the box type.
    EXPECT_EQ(prompter_.Asked[0].Type & 0xF, platform::MB_YESNO) << c.name;
    if (c.subNodes) {
      EXPECT_EQ(host_.Applied, c.done ? std::vector<AnsiString>{"\n\n\n"} : std::vector<AnsiString>{})
          << c.name;
    } else {
      EXPECT_EQ(form->result() == 1, c.done) << c.name;
      if (c.done) {
        EXPECT_EQ(form->GetOpenRights(), "\n\n\n") << c.name;
      }
    }
  }
}

TEST_F(RightsFormTest, PasteShowsTheCopiedRights) {
  host_.Copied = "\n\n2:12\n\n1:7\n";
  // Starts from an empty text, so both selected lists are empty until Paste.
  auto form = Make("");
  EXPECT_TRUE(Shown(*form, "LBRWSelectedPersons").isEmpty());
  Button(*form, "PasteOpenRightsBtn")->click();
  EXPECT_EQ(Shown(*form, "LBRWSelectedPersons"), (QStringList{"Li"}));
  EXPECT_EQ(Shown(*form, "LBROSelectedPersons"), (QStringList{"王"}));
  EXPECT_FALSE(Button(*form, "OKBtn")->isEnabled()) << "pasting alone does not enable OK";
  // After pasting, the form's text is the copied text exactly.
  EXPECT_EQ(form->GetOpenRights(), host_.Copied);
}

TEST_F(RightsFormTest, RefusedListsAreReportedAndAMissingServerOnlyByTheLink) {
  // Only the department list fails; the user list still answers with code 1.
  List("GETDEPARTLIST", -17, "");
  auto form = Make("\n\n2:7\n\n\n");
  EXPECT_EQ(prompter_.Captions(), "错误");
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text),
            "无法取得部门列表！\n请与管理员联系，或者稍候再试。");
  EXPECT_EQ(Shown(*form, "LBRWSelectedPersons"), (QStringList{"王"})) << "users still came";
  prompter_.Asked.clear();
  // With no handlers left, the link fails without a prompter box, and the ids in the text are
  // shown as they are.
  link_.Handlers.clear();
  auto offline = Make("\n\n2:7\n\n\n");
  EXPECT_TRUE(prompter_.Asked.empty()) << "the link has shown its own box";
  EXPECT_EQ(Shown(*offline, "LBRWSelectedPersons"), (QStringList{"7"}));
}

// ---- the batch move ----

class BatchMoveFormTest : public ::testing::Test {
 protected:
  // Node 3's rights list only user 8, so it stays out of the tree shown to user 7. Node 8 is
  // marked deleted and sits under the recycle bin.
  void SetUp() override {
    // 1: 2, 3 (hidden from 7), 4 (5, 6); 8 deleted.
    TNodeSpec hidden = Spec("3", "1", "Hidden");
    hidden.OpenRights = "\n\n2:8\n\n\n";
    TNodeSpec gone = Spec("8", "1", "Gone");
    gone.Deleted = "1";
    root_ = Spec("1", "0", G("资料库"),
                 {Spec("2", "1", "A"), hidden,
                  Spec("4", "1", "C", {Spec("5", "4", "C1"), Spec("6", "4", "C2")}), gone});
    // The tree is built from root_ on every request, so a test that edits root_ before a reload
    // sees the edited tree come back.
    link_.Handlers["GETDBTREE"] = [this](const TRequestMessage&) {
      return TServerReply::Make("GETDBTREE", 1,
                                {{"BINARYSTREAM", platform::Base64Encode(TreeFile(root_))}});
    };
    // Logs "send" and replies with reply_, adding the refused entries when refused_ is set.
    link_.Handlers["BATCHMOVESORTID"] = [this](const TRequestMessage&) {
      log_.push_back("send");
      if (!refused_.empty())
        return TServerReply::Make("BATCHMOVESORTID", reply_, {{"BATCHMOVESORTID", refused_}});
      return TServerReply::Make("BATCHMOVESORTID", reply_);
    };
  }
  std::unique_ptr<TBatchMoveNodeForm> Make() {
    TBatchMoveHooks hooks;
    // The close hook logs and returns closes_, so a test can make the library refuse to close.
    hooks.CloseLibrary = [this] {
      log_.push_back("close");
      return closes_;
    };
    hooks.ReopenLibrary = [this] { log_.push_back("reopen"); };
    auto form = std::make_unique<TBatchMoveNodeForm>(
        nullptr, link_, prompter_, TBatchMoveContext{"7", "wang", "server.example", "L.QLRY"},
        std::move(hooks));
    form->Load();
    return form;
  }
  // The first id becomes the current item before every id is selected.
  void Select(TBatchMoveNodeForm& f, std::vector<std::string> tids) {
    f.Tree()->clearSelection();
    f.Tree()->setCurrentItem(f.ItemOf(f.Model().Tree().FindNodeByTID(tids.front())));
    for (const auto& t : tids) f.ItemOf(f.Model().Tree().FindNodeByTID(t))->setSelected(true);
  }
  TTreeNode* N(TBatchMoveNodeForm& f, const char* tid) { return f.Model().Tree().FindNodeByTID(tid); }
  QPushButton* Button(TBatchMoveNodeForm& f, const char* name) {
    return f.findChild<QPushButton*>(name);
  }

  TNodeSpec root_;
  TFakeLink link_;
  TFakePrompter prompter_;
  std::vector<std::string> log_;
  bool closes_ = true;
  int reply_ = 1;
  std::string refused_;
};

// Two hundred rows in a 120-pixel tree leave room to scroll. Each drag-move event goes through
// HandleTreeDragEvent with callbacks that accept everything, so only the scrolling is tested.
TEST(TreeDragTest, ADragNearAnEdgeScrollsTheTreeAndStopsAwayFromIt) {
  QTreeWidget tree;
  tree.setHeaderHidden(true);
  for (int i = 0; i < 200; ++i) new QTreeWidgetItem(&tree, QStringList(QString::number(i)));
  tree.resize(200, 120);
  tree.show();
  QScrollBar* bar = tree.verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  QMimeData data;
  const auto move = [&](QPoint at) {
    QDragMoveEvent e(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    HandleTreeDragEvent(
        tree, &e, [](QTreeWidgetItem*, bool) { return true; }, [](QTreeWidgetItem*, int) {});
  };
  const int height = tree.viewport()->height();
  // Two pixels above the viewport's bottom counts as the edge.
  move(QPoint(50, height - 2));
  const int first = bar->value();
  EXPECT_GT(first, 0) << "at the bottom edge it scrolls down at once";
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->value() > first; }, 2000))
      << "and goes on while the drag rests there";
  move(QPoint(50, height / 2));
  const int resting = bar->value();
  QTest::qWait(200);
  EXPECT_EQ(bar->value(), resting) << "away from the edges it stops";
  move(QPoint(50, 1));
  EXPECT_LT(bar->value(), resting) << "at the top edge it scrolls up";
  // A leave event must stop the scrolling that the last move at the top edge started.
  QDragLeaveEvent leave;
  HandleTreeDragEvent(
      tree, &leave, [](QTreeWidgetItem*, bool) { return true; }, [](QTreeWidgetItem*, int) {});
  const int left = bar->value();
  QTest::qWait(200);
  EXPECT_EQ(bar->value(), left) << "leaving stops it";
}

TEST_F(BatchMoveFormTest, TheTreeLoadsWithTheBinSelectedAndTheButtonsFollowTheSelection) {
  auto form = Make();
  EXPECT_EQ(link_.Ops(), "GETDBTREE");
  // The recycle bin is current after loading, and both move buttons start disabled.
  EXPECT_EQ(form->Tree()->currentItem(), form->ItemOf(form->Model().Tree().RecycleBin()));
  EXPECT_EQ(N(*form, "3"), nullptr) << "hidden from the user";
  EXPECT_EQ(N(*form, "8")->Parent(), form->Model().Tree().RecycleBin());
  EXPECT_FALSE(Button(*form, "MoveUpBtn")->isEnabled());
  EXPECT_FALSE(Button(*form, "MoveDownBtn")->isEnabled());
  // Node 4 is the last visible child of the root, so only Up is enabled.
  Select(*form, {"4"});
  EXPECT_TRUE(Button(*form, "MoveUpBtn")->isEnabled());
  EXPECT_FALSE(Button(*form, "MoveDownBtn")->isEnabled());
  Button(*form, "MoveUpBtn")->click();
  // Entries read tid=parent|position. Node 2 gets position 3 because hidden node 3 keeps position
  // 2.
  EXPECT_EQ(form->Model().OrderList(), "4=1|1,5=4|1,6=4|2,2=1|3")
      << "the hidden node keeps its place";
  EXPECT_FALSE(Button(*form, "MoveUpBtn")->isEnabled());
  EXPECT_TRUE(Button(*form, "MoveDownBtn")->isEnabled());
  // Several nodes are selected among siblings only.
  Select(*form, {"5", "2"});
  EXPECT_EQ(form->Selection(), (std::vector<TTreeNode*>{N(*form, "5")}));
  EXPECT_FALSE(Button(*form, "MoveUpBtn")->isEnabled());
  form->Tree()->expandAll();
  Shot(*form, "batch-move");
}

TEST_F(BatchMoveFormTest, DropsNeedShiftAndNeverGoBelowTheMovedNodes) {
  auto form = Make();
  Select(*form, {"5", "6"});
  // Whether Shift was held when the drag began decides if a drop is accepted at all.
  form->SetShiftAtPress(false);
  EXPECT_FALSE(form->AcceptsDrop(N(*form, "2"))) << "without Shift";
  form->SetShiftAtPress(true);
  EXPECT_TRUE(form->AcceptsDrop(N(*form, "2")));
  EXPECT_FALSE(form->AcceptsDrop(N(*form, "4"))) << "their own parent";
  // A drop needs kDropAsChild or another kind; kind 0 is refused, as is a drop onto one of the
  // moved nodes.
  EXPECT_FALSE(form->DropOn(N(*form, "6"), kDropAsChild)) << "onto a moved node";
  EXPECT_FALSE(form->DropOn(N(*form, "2"), 0)) << "right of the label";
  ASSERT_TRUE(form->DropOn(N(*form, "2"), kDropAsChild));
  // Nodes 5 and 6 become children 1 and 2 of node 2, and node 4 keeps position 3 under the root.
  EXPECT_EQ(form->Model().OrderList(), "2=1|1,5=2|1,6=2|2,4=1|3");
  EXPECT_TRUE(form->ItemOf(N(*form, "2"))->isExpanded());
}

// OK asks first; on Yes it closes the library, sends the order, and closes the dialog with result
// 1 only when the server accepts. A refused order reopens the library and adds an error box; a
// library that will not close stops before anything is sent.
TEST_F(BatchMoveFormTest, TheOrderGoesOnlyWithTheLibraryClosedAndARefusalReopensIt) {
  struct Case {
    const char* name;
    int answer;
    bool closes;
    int reply;
    std::vector<std::string> log;
    int result;
    std::size_t boxes;
  } const cases[] = {
      {"declined", platform::IDNO, true, 1, {}, 0, 1},
      {"accepted", platform::IDYES, true, 1, {"close", "send"}, 1, 1},
      {"refused", platform::IDYES, true, -17, {"close", "send", "reopen"}, 0, 2},
      {"the library stays open", platform::IDYES, false, 1, {"close"}, 0, 1},
  };
  for (const auto& c : cases) {
    log_.clear();
    prompter_.Asked.clear();
    closes_ = c.closes;
    reply_ = c.reply;
    // A new form per case, because a previous case may have accepted and closed its dialog.
    auto form = Make();
    Select(*form, {"4"});
    form->MoveUpBtnClick();
    prompter_.Answers = {c.answer};
    form->OKBtnClick();
    EXPECT_EQ(log_, c.log) << c.name;
    EXPECT_EQ(form->result(), c.result) << c.name;
    EXPECT_EQ(prompter_.Asked.size(), c.boxes) << c.name;
    if (c.reply == 1 && c.result == 1) {
      EXPECT_EQ(link_.Last("BATCHMOVESORTID")->Field("BATCHMOVESORTID"), "4=1|1,5=4|1,6=4|2,2=1|3");
    }
    if (c.reply != 1 && c.boxes == 2) {
      EXPECT_EQ(prompter_.Asked[1].Caption, A("错误")) << c.name;
    }
  }
}

// The root lists only user 8, so user 7 gets a box and sees only the recycle bin; OK then neither
// closes nor sends.
TEST_F(BatchMoveFormTest, AUserWithoutRightsOnTheRootSeesOnlyTheBin) {
  root_.OpenRights = "\n\n2:8\n\n\n";
  auto form = Make();
  ASSERT_EQ(prompter_.Asked.size(), 1u);
  EXPECT_EQ(platform::AnsiToUtf8(prompter_.Asked[0].Text), "您没有权限打开这个文档。");
  EXPECT_EQ(form->Tree()->topLevelItemCount(), 1);
  prompter_.Answers = {platform::IDYES};
  form->OKBtnClick();
  EXPECT_TRUE(log_.empty()) << "no root: nothing closed or sent";
}

// A drop is refused where the rights the tree list gives the user forbid
// the move: onto a parent the user may only read, or of a node the user may
// only read; the recycle bin takes what the user may change.
TEST_F(BatchMoveFormTest, ADropTheUsersRightsForbidIsRefused) {
  // 2 may only be read; 4 and its children are the user's.
  root_.Children[0].OpenRights = "\n\n1:7\n\n\n";
  auto form = Make();
  form->SetShiftAtPress(true);
  const struct {
    const char* what;
    std::vector<std::string> moved;
    const char* target;
    int kind;
    bool taken;
  } cases[] = {
      {"as a child of a read-only node", {"5"}, "2", kDropAsChild, false},
      {"a read-only node into another", {"2"}, "4", kDropAsChild, false},
      {"in front of a node under a parent the user may change", {"5"}, "2", kDropBefore, true},
      {"into the recycle bin", {"6"}, "-1", kDropAsChild, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(*form, c.moved);
    // "-1" stands for the recycle bin, which has no node in root_ to look up by id.
    TTreeNode* target =
        c.target == std::string("-1") ? form->Model().Tree().RecycleBin() : N(*form, c.target);
    // The order is taken before each drop so a refused drop can be shown to change nothing.
    const AnsiString before = form->Model().OrderList();
    EXPECT_EQ(form->DropOn(target, c.kind), c.taken);
    if (!c.taken) EXPECT_EQ(form->Model().OrderList(), before) << "nothing moved";
  }
  // A node the user may only read is not even taken over another node.
  Select(*form, {"2"});
  // A read-only node is refused even as a drag hover over node 4.
  EXPECT_FALSE(form->AcceptsDrop(N(*form, "4")));
  Select(*form, {"6"});
  EXPECT_TRUE(form->AcceptsDrop(N(*form, "2"))) << "it may still go in front of it";
}

// When the server refuses some entries of the order, the box names their
// nodes and the server's reason and says the others were stored; the
// library is opened again and the dialog shows the tree the server has.
TEST_F(BatchMoveFormTest, APartlyRefusedOrderNamesTheRefusedNodesAndShowsTheServersTree) {
  auto form = Make();
  Select(*form, {"4"});
  form->MoveUpBtnClick();
  // After Up, node 4 is the first child of the root.
  EXPECT_EQ(N(*form, "4")->Parent()->Children().front().get(), N(*form, "4"));
  reply_ = -41;
  // The server refuses the entries for nodes 4 and 6 with code -41.
  refused_ = "4=1|1,6=4|2";
  // What the server holds after the batch: another move it stored.
  root_.Children[0].Children = {Spec("5", "2", "C1")};
  root_.Children[2].Children = {Spec("6", "4", "C2")};
  prompter_.Answers = {platform::IDYES};
  form->OKBtnClick();
  EXPECT_EQ(log_, (std::vector<std::string>{"close", "send", "reopen"}));
  EXPECT_EQ(form->result(), 0) << "the dialog stays";
  ASSERT_EQ(prompter_.Asked.size(), 2u);
  const std::string box = platform::AnsiToUtf8(prompter_.Asked[1].Text);
  // The box names the refused nodes by their titles, C for 4 and C2 for 6, but not A, whose entry
  // was stored.
  EXPECT_NE(box.find("“C”"), std::string::npos) << box;
  EXPECT_NE(box.find("“C2”"), std::string::npos) << box;
  EXPECT_EQ(box.find("“A”"), std::string::npos) << box;
  EXPECT_NE(box.find("其他标题的移动已经保存"), std::string::npos) << box;
  EXPECT_NE(box.find("错误代码 -41"), std::string::npos) << "the server's reason: " << box;
  // The server's code is quoted instead of this rights message.
  EXPECT_EQ(box.find(platform::AnsiToUtf8(A("您没有该节点的相应权限。"))), std::string::npos);
  EXPECT_EQ(link_.Ops(), "GETDBTREE BATCHMOVESORTID GETDBTREE") << "the tree read again";
  // After the failure the tree is read again: 6 is position 1 under 4, and hidden node 3 still
  // holds position 2 under the root.
  EXPECT_EQ(form->Model().OrderList(), "2=1|1,5=2|1,4=1|3,6=4|1") << "as the server has it";
  Shot(*form, "batch-move-refused");
  if (std::getenv("QUILL_DIALOG_SHOTS")) {
    // A real message box is built from the recorded caption and text only so that it can be
    // photographed.
    QMessageBox shown(QMessageBox::Warning,
                      QString::fromUtf8(platform::AnsiToUtf8(prompter_.Asked[1].Caption)),
                      QString::fromUtf8(box));
    shown.show();
    QApplication::processEvents();
    Shot(shown, "batch-move-refused-box");
  }
}

}  // namespace
}  // namespace client::testing
