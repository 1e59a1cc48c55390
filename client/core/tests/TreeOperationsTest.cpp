// The tree commands' rules: move, paste and drop checks (a node never comes
// below itself), the cut collection and its cap, drop modes by position,
// which descendants take rights, the server's child order in a tree list;
// the reply appliers keep the tree as the server made it; the session sends
// rights of descendants at once and keeps a node's password.
#include <gtest/gtest.h>

#include "client/core/TreeOperations.h"
#include "client/core/tests/SessionTestSupport.h"

namespace client::testing {
namespace {

// 1 Root: 2 A (5 A1 (9 A1a)), 3 B, 4 C; deleted 8 (10) in the bin.
TNodeSpec SampleRoot() {
  // Node 8 is built as a child of 1 but flagged deleted, so the loaded tree keeps it and its child
  // 10 under the recycle bin "-1" (see the Shape strings below), while the tree list text still
  // names 1 as its parent.
  TNodeSpec deleted = Spec("8", "1", "Gone", {Spec("10", "8", "GoneChild")});
  deleted.Deleted = "1";
  return Spec("1", "0", "Root",
              {Spec("2", "1", "A", {Spec("5", "2", "A1", {Spec("9", "5", "A1a")})}),
               Spec("3", "1", "B"), Spec("4", "1", "C"), deleted});
}

// Writes each node from Nodes() as "TID<parentTID", space separated, with nothing after "<" for a
// parentless node; for example "1< 2<1 5<2". Both the order and the parents are checked at once.
std::string Shape(const TLibraryTree& t) {
  std::string s;
  for (TTreeNode* n : t.Nodes())
    s += (s.empty() ? "" : " ") + n->Info()->TID + "<" +
         (n->Parent() ? n->Parent()->Info()->TID : std::string());
  return s;
}

// Maps each TID to the node FindNodeByTID returns, in the order given; "-1" yields the recycle
// bin.
std::vector<TTreeNode*> Nodes(const TLibraryTree& t, const std::vector<std::string>& tids) {
  std::vector<TTreeNode*> out;
  for (const auto& tid : tids) out.push_back(t.FindNodeByTID(tid));
  return out;
}

// One row of the table: paste picks CheckPaste instead of CheckMove, and nodes are the moved or
// cut nodes.
struct MoveCase {
  const char* name;
  bool paste;
  std::vector<std::string> nodes;
  std::string target;
  TMoveCheck expected;
};

TEST(TreeOperations, MovesPastesAndDropsAreCheckedBeforeAnythingIsSent) {
  TLibraryTree t;
  ASSERT_TRUE(t.LoadTreeFile(TreeFile(SampleRoot()), "7"));
  // Targets inside the bin count as the bin itself: 3 onto 10 is Ok because 3 goes to the bin,
  // while 8 onto 10 is SameParent because 8 already sits below the bin.
  const MoveCase cases[] = {
      {"to a sibling", false, {"3"}, "4", TMoveCheck::Ok},
      {"several to a sibling's child", false, {"3", "4"}, "5", TMoveCheck::Ok},
      {"to the parent it has", false, {"3"}, "1", TMoveCheck::SameParent},
      {"onto itself", false, {"2"}, "2", TMoveCheck::IntoOwnSubtree},
      {"into its child", false, {"2"}, "5", TMoveCheck::IntoOwnSubtree},
      {"into its grandchild", false, {"2"}, "9", TMoveCheck::IntoOwnSubtree},
      {"the second node into its own subtree", false, {"3", "2"}, "9",
       TMoveCheck::IntoOwnSubtree},
      {"the root", false, {"1"}, "3", TMoveCheck::NoParent},
      {"the recycle bin", false, {"-1"}, "3", TMoveCheck::NoParent},
      {"nothing selected", false, {}, "3", TMoveCheck::Nothing},
      {"onto a node in the bin goes to the bin", false, {"3"}, "10", TMoveCheck::Ok},
      {"from the bin onto a node in the bin", false, {"8"}, "10", TMoveCheck::SameParent},
      {"out of the bin", false, {"8"}, "4", TMoveCheck::Ok},
      {"paste onto a cut node", true, {"3"}, "3", TMoveCheck::OntoMovedNode},
      {"paste onto the parent of a cut node", true, {"4", "5"}, "2", TMoveCheck::OntoMovedNode},
      {"paste into a cut node's subtree", true, {"2"}, "9", TMoveCheck::IntoOwnSubtree},
      {"paste elsewhere", true, {"3", "4"}, "9", TMoveCheck::Ok},
      {"paste without cut nodes", true, {}, "9", TMoveCheck::Nothing},
  };
  for (const auto& c : cases) {
    const auto nodes = Nodes(t, c.nodes);
    TTreeNode* target = t.FindNodeByTID(c.target);
    // All rows share one loaded tree, since neither check changes it.
    const TMoveCheck got = c.paste ? CheckPaste(t, nodes, target) : CheckMove(t, nodes, target);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // MoveTarget is the mapping behind those rows: a node inside the bin becomes the bin, and any
  // other node stays itself.
  EXPECT_EQ(MoveTarget(t, t.FindNodeByTID("10")), t.RecycleBin());
  EXPECT_EQ(MoveTarget(t, t.FindNodeByTID("9")), t.FindNodeByTID("9"));
}

// TIDs 2 to 151 give 150 children of the root, more than the cap.
TEST(TreeOperations, APasteTakesAtMostAHundredCutNodesInTreeOrder) {
  TNodeSpec root = Spec("1", "0", "Root");
  for (int i = 2; i < 152; ++i) root.Children.push_back(Spec(std::to_string(i), "1", "n"));
  TLibraryTree t;
  ASSERT_TRUE(t.LoadTreeFile(TreeFile(root), "7"));
  EXPECT_TRUE(CollectCutNodes(t).empty());
  // Marked in reverse: collected in the tree's order.
  for (int i = 151; i >= 2; --i) t.FindNodeByTID(std::to_string(i))->CutMark = true;
  const auto cut = CollectCutNodes(t);
  // The first 100 in tree order are 2 through 101 (2 + 100 - 1), so the nodes past the cap are
  // dropped from the end.
  ASSERT_EQ(cut.size(), kMaxCutNodes);
  EXPECT_EQ(cut.front()->Info()->TID, "2");
  EXPECT_EQ(cut.back()->Info()->TID, "101");
}

// DropModeAt(x, indent, labelEnd): with indent 20 and label end 100, x below 20 drops before, 20
// to 100 inclusive drops as a child, and past 100 gives 0.
TEST(TreeOperations, ADropOnTheIndentGoesBeforeOnTheLabelBelowAndElsewhereNowhere) {
  struct {
    int x;
    int mode;
  } const cases[] = {{0, kDropBefore},  {19, kDropBefore}, {20, kDropAsChild},
                     {60, kDropAsChild}, {100, kDropAsChild}, {101, 0}};
  for (const auto& c : cases) EXPECT_EQ(DropModeAt(c.x, 20, 100), c.mode) << c.x;
}

TEST(TreeOperations, RightsGoToDescendantsButNotBehindPasswordsOrWithoutRights) {
  // 1: 2 (locked: 5 (9)), 3 (read-only for 7: 11 writable), 4 (12, 13).
  TNodeSpec locked = Spec("2", "1", "Locked", {Spec("5", "2", "x", {Spec("9", "5", "y")})});
  locked.PassWord = "*";
  TNodeSpec readOnly = Spec("3", "1", "RO", {Spec("11", "3", "w")});
  // The fourth line gives user 7 level 1, so node 3 is counted in NoRights and left out, yet its
  // writable child 11 still takes the rights.
  readOnly.OpenRights = "\n\n\n1:7\n";
  TNodeSpec root = Spec("1", "0", "Root",
                        {locked, readOnly, Spec("4", "1", "C", {Spec("12", "4", "a"),
                                                                Spec("13", "4", "b")})});
  TLibraryTree t;
  ASSERT_TRUE(t.LoadTreeFile(TreeFile(root), "7"));
  const auto tids = [](const TRightsTargets& r) {
    std::string s;
    for (TTreeNode* n : r.Nodes) s += (s.empty() ? "" : " ") + n->Info()->TID;
    return s;
  };
  // The predicate says which locked nodes have had their password given; always false keeps every
  // locked subtree out and counts it as Protected.
  const auto none = [](const TTreeNode*) { return false; };
  TRightsTargets r = RightsTargets(t.FindNodeByTID("1"), "7", none);
  // The start node itself is never listed, and descendants come in tree order: 11 under 3, then 4,
  // 12 and 13.
  EXPECT_EQ(tids(r), "11 4 12 13");
  EXPECT_EQ(r.Protected, 3u) << "the locked node and its two descendants";
  EXPECT_EQ(r.NoRights, 1u);
  // Once its password was given, the locked subtree takes the rights too.
  r = RightsTargets(t.FindNodeByTID("1"), "7",
                    [](const TTreeNode* n) { return n->Info()->TID == "2"; });
  EXPECT_EQ(tids(r), "2 5 9 11 4 12 13");
  EXPECT_EQ(r.Protected, 0u);
  // A leaf and a null start both give no targets.
  EXPECT_TRUE(RightsTargets(t.FindNodeByTID("13"), "7", none).Nodes.empty()) << "no children";
  EXPECT_TRUE(RightsTargets(nullptr, "7", none).Nodes.empty());
}

TEST(TreeOperations, TheChildOrderIsReadFromAFreshTreeList) {
  const std::string file = TreeFile(SampleRoot());
  // The order comes from the file text, so deleted node 8 is still listed under its recorded
  // parent 1 and not under the bin.
  EXPECT_EQ(ChildOrderInTreeFile(file, "1"), (std::vector<AnsiString>{"2", "3", "4", "8"}));
  EXPECT_EQ(ChildOrderInTreeFile(file, "5"), (std::vector<AnsiString>{"9"}));
  EXPECT_TRUE(ChildOrderInTreeFile(file, "9").empty());
  EXPECT_TRUE(ChildOrderInTreeFile(file, "77").empty());
  EXPECT_TRUE(ChildOrderInTreeFile("not a tree list", "1").empty());
  EXPECT_TRUE(ChildOrderInTreeFile("", "1").empty());
}

TEST(TreeOperations, AMoveReplyPutsEveryListedNodeBelowTheTargetAsTheServerDid) {
  TLibraryTree t;
  ASSERT_TRUE(t.LoadTreeFile(TreeFile(SampleRoot()), "7"));
  // Nodes of two parents: the server made the target the parent of both.
  t.ApplyMovedTitles("4", EncodeTitleList({"3", "5"}));
  // 3 and 5 had different parents; both now sit after 4's existing children in list order, and 5
  // takes 9 with it.
  EXPECT_EQ(Shape(t), "1< 2<1 4<1 3<4 5<4 9<5 -1< 8<-1 10<8");
  EXPECT_EQ(t.FindNodeByTID("5")->Info()->ParentID, "4");
  // The target's own ancestor never comes below it.
  t.ApplyMovedTitles("9", EncodeTitleList({"4", "2"}));
  // After the first move, 4 is an ancestor of 9 (9 < 5 < 4), so 4 is skipped while 2, no longer an
  // ancestor, goes below 9.
  EXPECT_EQ(Shape(t), "1< 4<1 3<4 5<4 9<5 2<9 -1< 8<-1 10<8");
  // The fresh list's order wins; unknown children keep their place after.
  t.OrderChildren(t.FindNodeByTID("4"), {"5", "3"});
  EXPECT_EQ(Shape(t), "1< 4<1 5<4 9<5 2<9 3<4 -1< 8<-1 10<8");
  // A list naming no child of 4 leaves its order as it was.
  t.OrderChildren(t.FindNodeByTID("4"), {"77"});
  EXPECT_EQ(Shape(t), "1< 4<1 5<4 9<5 2<9 3<4 -1< 8<-1 10<8");
}

class TreeOperationsSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // 1: 2 (20 (21), 22), 5 locked (50), 7.
    TNodeSpec locked = Spec("5", "1", "Locked", {Spec("50", "5", "Inner")});
    locked.PassWord = "*";
    // The root is replaced after the base SetUp; the library opened next shows this tree.
    server_.Root = Spec("1", "0", G("根"),
                        {Spec("2", "1", "Doc", {Spec("20", "2", "a", {Spec("21", "20", "b")}),
                                                Spec("22", "2", "c")}),
                         locked, Spec("7", "1", "Other")});
    server_.Digests["5"] = NodePasswordDigest("pw5");
    ASSERT_TRUE(Open());
  }
};

TEST_F(TreeOperationsSessionTest, RightsOfDescendantsAreSentAtOnceAndAFailureIsKeptForTheSave) {
  ClearLog();
  const AnsiString rights = "\n\n2:7\n\n1:30\n";
  auto sent = session_->ApplyRightsToDescendants(Node("1"), rights);
  // Five nodes are sent (2, 20, 21, 22, 7) and two are protected (5 and its child 50); the root is
  // not a target.
  EXPECT_EQ(sent.Sent, 5u);
  EXPECT_EQ(sent.Protected, 2u);
  EXPECT_EQ(sent.Failed, 0u);
  // One tree list read first (the server's present records), then no node
  // had to be visited.
  EXPECT_EQ(link_.Ops(), "GETDBTREE SETNODEINFO SETNODEINFO SETNODEINFO SETNODEINFO SETNODEINFO");
  std::vector<std::string> tids;
  for (const auto& r : link_.Sent)
    if (r.Op() == "SETNODEINFO") tids.push_back(r.Field("TID"));
  EXPECT_EQ(tids, (std::vector<std::string>{"2", "20", "21", "22", "7"}));
  // A successful send stores the rights on the node and clears InfoChanged, so the next save does
  // not send it again.
  EXPECT_EQ(Node("21")->Info()->OpenRights, rights);
  EXPECT_FALSE(Node("21")->Info()->InfoChanged);
  EXPECT_EQ(Node("50")->Info()->OpenRights, "") << "behind a password nothing changed";
  EXPECT_TRUE(prompter_.Asked.empty()) << "the window reports the counts";

  ClearLog();
  // With every SETNODEINFO failing, the descendants of 2 (20, 21, 22) give Failed 3 and keep
  // InfoChanged set.
  server_.Fail["SETNODEINFO"] = -22;
  sent = session_->ApplyRightsToDescendants(Node("2"), "\n\n2:7\n\n\n");
  EXPECT_EQ(sent.Failed, 3u);
  EXPECT_TRUE(Node("20")->Info()->InfoChanged) << "sent again with the next save";
  EXPECT_TRUE(prompter_.Asked.empty()) << "no box per node";
  EXPECT_EQ(session_->ApplyRightsToDescendants(Node("2"), "").Sent, 0u) << "empty: nothing";
}

TEST_F(TreeOperationsSessionTest, SavingRightsKeepsTheNodesPassword) {
  // This queued input answers the password prompt raised when node 5 is selected.
  prompter_.Inputs.push_back(std::string("pw5"));
  ASSERT_TRUE(Select("5"));
  ASSERT_EQ(session_->SelectedNode(), Node("5"));
  ASSERT_TRUE(session_->SetNodeRights(Node("5"), "\n\n2:7\n\n\n"));
  EXPECT_EQ(Node("5")->Info()->PassWord, "*") << "the marker keeps the stored digest";
  EXPECT_TRUE(Node("5")->Info()->InfoChanged);
  ClearLog();
  ASSERT_TRUE(session_->SaveCurrentNode());
  const TSentRequest* info = link_.Last("SETNODEINFO");
  ASSERT_NE(info, nullptr);
  // The request carries the stored digest of "pw5" in NODEPASSWORD, while the record text keeps
  // the "*" marker.
  EXPECT_EQ(info->Field("NODEPASSWORD"), NodePasswordDigest("pw5"));
  EXPECT_NE(info->Message.Binary().find("<NodePassWord>*</NodePassWord>"), std::string::npos)
      << "the record goes with its password marker";
  // The recycle bin takes no rights.
  EXPECT_FALSE(session_->SetNodeRights(session_->Tree().RecycleBin(), "x"));
}

TEST_F(TreeOperationsSessionTest, APartialMoveMovesOnlyWhatTheServerMoved) {
  // The fake server reports a partial result that lists only 22 as moved, whatever was asked.
  link_.Handlers["MOVETITLE"] = [](const TRequestMessage& m) {
    return TServerReply::Make("MOVETITLE", kReplySomeMoved,
                              {{"PID", m.Field("PID")}, {"TITLEOPERT", EncodeTitleList({"22"})}});
  };
  // MoveNodes returns false on a partial move, yet it still applies the part the server listed.
  EXPECT_FALSE(session_->MoveNodes({Node("20"), Node("22")}, Node("7")));
  EXPECT_EQ(Node("22")->Parent(), Node("7"));
  EXPECT_EQ(Node("20")->Parent(), Node("2")) << "refused by the server: stays";
  EXPECT_EQ(prompter_.Asked.size(), 1u) << "the partial result is reported";
  ClearLog();
  // 21 is a grandchild of 2, so the local check fails and no request goes out.
  EXPECT_FALSE(session_->MoveNodes({Node("2")}, Node("21")));
  EXPECT_TRUE(link_.Sent.empty()) << "a move into its own subtree is never sent";
}

TEST_F(TreeOperationsSessionTest, AMoveIntoTheRecycleBinRecyclesTheNodes) {
  ASSERT_TRUE(session_->DeleteNodes({Node("7")}));
  ClearLog();
  // Dropped on a node inside the bin: recycled, the deleted one left alone.
  ASSERT_TRUE(session_->MoveNodes({Node("22"), Node("20")}, Node("7")));
  // A move whose target maps to the bin becomes a DELETETITLE in the given order, followed by a
  // fresh tree list.
  EXPECT_EQ(link_.Ops(), "DELETETITLE GETDBTREE");
  EXPECT_EQ(DecodeTitleList(link_.Last("DELETETITLE")->Field("TITLEOPERT")),
            (std::vector<AnsiString>{"22", "20"}));
  EXPECT_EQ(Node("20")->Parent(), session_->Tree().RecycleBin());
  EXPECT_EQ(Node("20")->Info()->Deleted, 1);
  EXPECT_EQ(Node("21")->Parent(), Node("20")) << "its subtree goes with it";
  ClearLog();
  // A deleted node moved within the bin is never deleted for good by it.
  EXPECT_FALSE(session_->MoveNodes({Node("20")}, Node("7")));
  // 20 is already in the bin and the target maps to the bin, so the move is refused locally and 20
  // is not deleted for good.
  EXPECT_TRUE(link_.Sent.empty());
  EXPECT_NE(Node("20"), nullptr);
}

TEST_F(TreeOperationsSessionTest, DeletingTheOpenNodeForGoodMovesTheSelectionToTheBin) {
  ASSERT_TRUE(session_->DeleteNodes({Node("7")}));
  ASSERT_EQ(Node("7")->Parent(), session_->Tree().RecycleBin());
  ASSERT_TRUE(Select("7"));
  ASSERT_EQ(session_->SelectedNode(), Node("7"));
  // A second delete of a node already in the bin removes it from the tree.
  ASSERT_TRUE(session_->DeleteNodes({Node("7")}));
  EXPECT_EQ(Node("7"), nullptr);
  // The selection and the selection event both fall back to the bin, because the selected node no
  // longer exists.
  EXPECT_EQ(session_->SelectedNode(), session_->Tree().RecycleBin());
  EXPECT_EQ(events_.Selected, session_->Tree().RecycleBin());
}

}  // namespace
}  // namespace client::testing
