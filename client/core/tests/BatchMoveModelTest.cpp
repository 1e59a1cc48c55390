/*
 * Tests for TBatchMoveModel. Each test loads a tree file built from node specs as user "7", then
 * checks the order list: comma text of "tid=parent|position" entries in depth-first order, with
 * positions counted from 1 among siblings. Each test builds its own Loaded fixture, so moves made
 * in one test never carry over to another.
 */
#include "client/core/BatchMoveModel.h"

#include <gtest/gtest.h>

#include "client/core/tests/ClientTestSupport.h"
#include "platform/StringList.h"

namespace client {
namespace {

using testing::TNodeSpec;
using testing::TreeFile;

// Children are moved into the spec, so nested calls build a whole subtree in one expression.
TNodeSpec N(const std::string& tid, const std::string& parent, std::vector<TNodeSpec> children = {}) {
  TNodeSpec n;
  n.TID = tid;
  n.ParentID = parent;
  n.Title = "t" + tid;
  n.Children = std::move(children);
  return n;
}

TNodeSpec Hidden(TNodeSpec n) {
  // These open rights name only user 99, not the loading user "7", so the node and its subtree are
  // hidden from that user.
  n.OpenRights = "\n2:99\n\n";
  return n;
}

TNodeSpec Deleted(TNodeSpec n) {
  n.Deleted = "1";
  return n;
}

// 1 { 2 { 5, 6 }, 3, 4 { 7 } }
TNodeSpec Library() {
  return N("1", "0", {N("2", "1", {N("5", "2"), N("6", "2")}), N("3", "1"), N("4", "1", {N("7", "4")})});
}

struct Loaded {
  // EXPECT rather than ASSERT, because a constructor cannot return early; a failed load leaves an
  // empty model, and the later checks report it.
  explicit Loaded(const TNodeSpec& root) { EXPECT_TRUE(model.Load(TreeFile(root), "7")); }
  // Returns null for a TID the tree does not hold.
  TTreeNode* operator[](const char* tid) { return model.Tree().FindNodeByTID(tid); }
  TBatchMoveModel model;
};

TEST(BatchMoveModelTest, TheOrderListFollowsTheTreeDepthFirst) {
  Loaded m(Library());
  EXPECT_EQ(m.model.OrderList(), "2=1|1,5=2|1,6=2|2,3=1|2,4=1|3,7=4|1");
  EXPECT_FALSE(m.model.NoRights());
}

TEST(BatchMoveModelTest, MoveButtons) {
  Loaded m(Library());
  struct Case {
    const char* tid;
    bool up, down;
  } cases[] = {{"2", false, true}, {"3", true, true}, {"4", true, false}, {"7", false, false}, {"1", false, false}};
  for (const auto& k : cases) {
    EXPECT_EQ(m.model.CanMoveUp({m[k.tid]}), k.up) << k.tid;
    EXPECT_EQ(m.model.CanMoveDown({m[k.tid]}), k.down) << k.tid;
  }
  // A selection of two nodes is refused even though 3 alone could move up, and so is an empty
  // selection.
  EXPECT_FALSE(m.model.CanMoveUp({m["3"], m["4"]}));
  EXPECT_FALSE(m.model.CanMoveUp({}));
  // 4 swaps places with 3 and takes position 2; its child 7 travels with it in the list.
  ASSERT_TRUE(m.model.MoveUp(m["4"]));
  EXPECT_EQ(m.model.OrderList(), "2=1|1,5=2|1,6=2|2,4=1|2,7=4|1,3=1|3");
  ASSERT_TRUE(m.model.MoveDown(m["2"]));
  EXPECT_EQ(m.model.OrderList(), "4=1|1,7=4|1,2=1|2,5=2|1,6=2|2,3=1|3");
  EXPECT_FALSE(m.model.MoveDown(m["7"]));
}

TEST(BatchMoveModelTest, DroppingSiblingsOnANodeMakesThemItsLastChildren) {
  Loaded m(Library());
  EXPECT_FALSE(TBatchMoveModel::AcceptsDrop({m["3"]}, m["4"], false)) << "never without Shift";
  EXPECT_FALSE(TBatchMoveModel::AcceptsDrop({m["3"]}, m["1"], true)) << "their own parent";
  EXPECT_TRUE(TBatchMoveModel::AcceptsDrop({m["3"]}, m["4"], true));
  // Selection order does not matter: they keep their sibling order.
  ASSERT_TRUE(m.model.MoveSelected({m["3"], m["2"]}, m["4"], TBatchMoveModel::kAsLastChildren));
  // 2 and 3 are appended after 7 as positions 2 and 3 under 4, in their old tree order. Their own
  // children keep parent 2.
  EXPECT_EQ(m.model.OrderList(), "4=1|1,7=4|1,2=4|2,5=2|1,6=2|2,3=4|3");
}

TEST(BatchMoveModelTest, DropsThatWouldBreakTheTreeChangeNothing) {
  Loaded m(Library());
  const AnsiString before = m.model.OrderList();
  struct Case {
    const char* what;
    std::vector<const char*> selection;
    const char* target;
    int kind;
  } cases[] = {
      {"onto a selected node", {"2", "3"}, "3", TBatchMoveModel::kAsLastChildren},
      {"below a selected node", {"2"}, "5", TBatchMoveModel::kAsLastChildren},
      {"onto their parent", {"5"}, "2", TBatchMoveModel::kAsLastChildren},
      {"the root", {"1"}, "3", TBatchMoveModel::kAsLastChildren},
      {"beside the root", {"5"}, "1", TBatchMoveModel::kBeforeTarget},
      {"an unknown kind", {"5"}, "3", 3},
  };
  for (const auto& k : cases) {
    std::vector<TTreeNode*> sel;
    for (const char* t : k.selection) sel.push_back(m[t]);
    // All cases share one model, so comparing against the list taken before the loop shows that
    // each refused move changed nothing.
    EXPECT_FALSE(m.model.MoveSelected(sel, m[k.target], k.kind)) << k.what;
    EXPECT_EQ(m.model.OrderList(), before) << k.what;
  }
}

// A drop on a node's indent puts the nodes in front of it, under its parent:
// the list says what the tree shows.
TEST(BatchMoveModelTest, ADropBeforeANodeListsItsParent) {
  Loaded m(Library());
  ASSERT_TRUE(m.model.MoveSelected({m["5"]}, m["7"], TBatchMoveModel::kBeforeTarget));
  // 5 becomes child 1 of 4 and pushes 7 to position 2, while 6 moves up to position 1 under 2.
  EXPECT_EQ(m.model.OrderList(), "2=1|1,6=2|1,3=1|2,4=1|3,5=4|1,7=4|2");
}

// Siblings the user cannot see keep their places; the others are numbered
// around them. Nodes in the recycle bin are not listed.
TEST(BatchMoveModelTest, HiddenSiblingsKeepTheirPlacesAndTheBinIsNotListed) {
  TNodeSpec root = N("1", "0",
                     {N("2", "1"), Hidden(N("8", "1", {N("9", "8")})), N("3", "1"), Deleted(N("10", "1")),
                      N("4", "1")});
  Loaded m(root);
  // The hidden node 8 keeps position 2 and its child 9 is not listed. The deleted node 10 sits in
  // the recycle bin, so 4 counts as the fourth child.
  EXPECT_EQ(m.model.OrderList(), "2=1|1,3=1|3,4=1|4");
  ASSERT_TRUE(m.model.MoveUp(m["4"]));
  ASSERT_TRUE(m.model.MoveUp(m["4"]));
  // The visible order goes 2,3,4 → 2,4,3 → 4,2,3, numbered around 8's position: 4→1, 2→3, 3→4.
  EXPECT_EQ(m.model.OrderList(), "4=1|1,2=1|3,3=1|4");
  ASSERT_NE(m["10"], nullptr);
  EXPECT_EQ(m["10"]->Parent(), m.model.Tree().RecycleBin());
  // A node moved into the recycle bin leaves the list.
  ASSERT_TRUE(m.model.MoveSelected({m["3"]}, m.model.Tree().RecycleBin(), TBatchMoveModel::kAsLastChildren));
  EXPECT_EQ(m.model.OrderList(), "4=1|1,2=1|3");
}

TEST(BatchMoveModelTest, AUserWhoCannotSeeTheRootGetsOnlyTheBin) {
  Loaded m(Hidden(Library()));
  EXPECT_TRUE(m.model.NoRights());
  EXPECT_EQ(m.model.OrderList(), "");
  TBatchMoveModel broken;
  EXPECT_FALSE(broken.Load("not a tree file", "7"));
  EXPECT_TRUE(broken.NoRights());
}

TEST(BatchMoveModelTest, ItemsWithBlanksAreQuotedAsCommaText) {
  // TIDs are numbers, but the list is comma text: a strange id cannot split it.
  Loaded m(N("1", "0", {N("a b", "1"), N("c,d", "1")}));
  const AnsiString list = m.model.OrderList();
  // Entries containing a blank or a comma are quoted, so SetCommaText reads them back as exactly
  // two items.
  EXPECT_EQ(list, "\"a b=1|1\",\"c,d=1|2\"");
  platform::TStringList back;
  back.SetCommaText(list);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back[1], "c,d=1|2");
}

}  // namespace
}  // namespace client
