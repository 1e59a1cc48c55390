// The tree model on small tree-index files: rights, prefix collisions of user
// ids, deep subtrees, the recycle bin, mixed-case element names, base64 GBK
// titles, node icons good and damaged, and the reply appliers.
#include <gtest/gtest.h>

#include "client/core/LibraryTree.h"
#include "client/core/NodeIcon.h"
#include "client/core/tests/ClientTestSupport.h"

namespace client::testing {
namespace {

// Shorthand for Spec, so the trees below read as nested calls.
TNodeSpec N(const std::string& tid, const std::string& parent, const std::string& title,
            std::vector<TNodeSpec> children = {}) {
  return Spec(tid, parent, title, std::move(children));
}

// "tid<parent" of every node in tree order; the bin is "-1".
std::string Shape(const TLibraryTree& t) {
  // For each node in tree order this writes "tid<parent tid". Nodes without a parent, the root and
  // the bin "-1", end in "<", and nodes in the bin end in "<-1".
  std::string s;
  for (TTreeNode* n : t.Nodes())
    s += (s.empty() ? "" : " ") + n->Info()->TID + "<" +
         (n->Parent() ? n->Parent()->Info()->TID : std::string());
  return s;
}

// A 2x1 24-bit bitmap file (two 1x1 images side by side).
std::string SmallBitmap() {
  // 14 bytes of file header, 40 of info header and one row of 8 bytes: two 3-byte pixels padded to
  // a multiple of 4. The file size is 62.
  std::string b = "BM";
  // Fields are written little-endian, the lowest byte first.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](std::uint16_t v) {
    b += static_cast<char>(v);
    b += static_cast<char>(v >> 8);
  };
  u32(14 + 40 + 8);  // file size
  u32(0);
  // 54 is 14 + 40, so the pixel data starts right after the two headers.
  u32(54);  // pixel data offset
  u32(40);
  u32(2);  // width
  u32(1);  // height
  // One plane at 24 bits a pixel, then compression 0 (uncompressed) and an image size of 8 bytes;
  // the resolution and palette fields stay 0.
  u16(1);
  u16(24);
  u32(0);
  u32(8);
  u32(0);
  u32(0);
  u32(0);
  u32(0);
  // The six pixel bytes and the two padding bytes of the single row.
  b += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
  return b;
}

TEST(LibraryTree, RightsLeaveOutWholeSubtreesAndUserIdsDoNotCollideByPrefix) {
  // Rights texts list "level:id" lines; user 7 must not match 17 or 71.
  TNodeSpec root = N("1", "0", "Root");
  TNodeSpec a = N("2", "1", "A", {N("5", "2", "A-child")});
  a.OpenRights = "2:17\n";  // only user 17: hidden for 7 with its child
  TNodeSpec b = N("3", "1", "B", {N("6", "3", "B-child")});
  b.OpenRights = "1:7\n2:71\n";  // read-only for 7
  TNodeSpec c = N("4", "1", "C");
  c.OpenRights = "2:71\n";  // 71 only
  root.Children = {a, b, c};
  TLibraryTree t;
  ASSERT_TRUE(t.LoadTreeFile(TreeFile(root), "7"));
  // For user 7, A with its child 5 is gone and so is C, while B is kept with its child. The bin
  // always comes last among the top-level nodes.
  EXPECT_EQ(Shape(t), "1< 3<1 6<3 -1<");
  TLibraryTree t17;
  t17.LoadTreeFile(TreeFile(root), "17");
  // 17 appears only in A's list. The "1:7" and "2:71" lines of B do not match "17".
  EXPECT_EQ(Shape(t17), "1< 2<1 5<2 -1<");
  TLibraryTree t71;
  t71.LoadTreeFile(TreeFile(root), "71");
  // 71 sees B and C but not A, whose list holds only 17.
  EXPECT_EQ(Shape(t71), "1< 3<1 6<3 4<1 -1<");
}

TEST(LibraryTree, NoRightsOnTheRootLeavesOnlyTheRecycleBin) {
  TNodeSpec root = N("1", "0", "Root", {N("2", "1", "A")});
  root.OpenRights = "2:8\n";
  TLibraryTree t;
  t.LoadTreeFile(TreeFile(root), "7");
  // When the root itself is hidden, nothing below it loads. The bin remains and is the one counted
  // node, yet it does not count as visible.
  EXPECT_EQ(Shape(t), "-1<");
  EXPECT_EQ(t.Count(), 1u);
  EXPECT_FALSE(t.HasVisibleNodes());
}

TEST(LibraryTree, DeepSubtreesAndDeletedNodesBelowTheRecycleBin) {
  TNodeSpec d = N("4", "3", "level 3", {N("5", "4", "level 4")});
  TNodeSpec gone = N("6", "1", "gone", {N("7", "6", "gone child")});
  gone.Deleted = "1";
  TNodeSpec root = N("1", "0", "Root", {N("2", "1", "L1", {N("3", "2", "L2", {d})}), gone});
  TLibraryTree t;
  t.LoadTreeFile(TreeFile(root), "7");
  // The deleted node moves under the bin together with its child, and the deep chain keeps its
  // parents in tree order.
  EXPECT_EQ(Shape(t), "1< 2<1 3<2 4<3 5<4 -1< 6<-1 7<6");
  EXPECT_EQ(t.RecycleBin()->Text, G("回收站"));
  EXPECT_EQ(t.FindNodeByTID("5")->Parent()->Info()->TID, "4");
  // Images: root, folders, leaves, the bin.
  EXPECT_EQ(t.FindNodeByTID("1")->ImageIndex, kImageRoot);
  EXPECT_EQ(t.FindNodeByTID("2")->ImageIndex, kImageFolder);
  EXPECT_EQ(t.FindNodeByTID("2")->SelectedIndex, kImageFolderOpen);
  EXPECT_EQ(t.FindNodeByTID("5")->ImageIndex, kImageDocument);
  EXPECT_EQ(t.FindNodeByTID("5")->SelectedIndex, kImageDocumentSelected);
  EXPECT_EQ(t.RecycleBin()->ImageIndex, kImageRecycleBin);
}

// Element names match whatever their letter case, and "OTHER" is skipped. A style that is not a
// number falls back to 1, while style 2 gets the HTML image. Titles and tags come back as the GBK
// text that was stored.
TEST(LibraryTree, MixedCaseNamesStylesAndGbkTitles) {
  TNodeSpec html = N("3", "1", G("网页"));
  html.Style = "2";
  html.ElementName = "subTree3";
  TNodeSpec bad = N("4", "1", G("风格"));
  bad.Style = "x";
  bad.ElementName = "Tree";
  bad.Tag = G("标签");
  TNodeSpec skipped = N("9", "1", "not a node");
  skipped.ElementName = "OTHER";
  TNodeSpec root = N("1", "0", G("根"), {html, bad, skipped});
  TLibraryTree t;
  t.LoadTreeFile(TreeFile(root), "7");
  EXPECT_EQ(Shape(t), "1< 3<1 4<1 -1<");
  EXPECT_EQ(t.FindNodeByTID("1")->Text, G("根"));
  EXPECT_EQ(t.FindNodeByTID("3")->Info()->Style, 2);
  EXPECT_EQ(t.FindNodeByTID("3")->ImageIndex, kImageHtml);
  EXPECT_EQ(t.FindNodeByTID("4")->Info()->Style, 1);
  EXPECT_EQ(t.FindNodeByTID("4")->Info()->Tag, G("标签"));
  EXPECT_EQ(t.FindNodeByTID("4")->Info()->Title, G("风格"));
}

TEST(LibraryTree, PasswordMarkerAndNodeIcons) {
  TNodeSpec locked = N("2", "1", "locked");
  locked.PassWord = "*";
  TNodeSpec good = N("3", "1", "icon");
  good.NodeIcon = EncodeNodeIcon(SmallBitmap());
  TNodeSpec damaged = N("4", "1", "damaged");
  // 40 bytes cuts the file inside its info header.
  damaged.NodeIcon = EncodeNodeIcon(SmallBitmap().substr(0, 40));  // cut short
  TNodeSpec garbage = N("5", "1", "garbage");
  garbage.NodeIcon = "!!!not base64 or envelope";
  TNodeSpec root = N("1", "0", "Root", {locked, good, damaged, garbage});
  TLibraryTree t;
  t.LoadTreeFile(TreeFile(root), "7");
  EXPECT_EQ(Shape(t), "1< 2<1 3<1 4<1 5<1 -1<");
  EXPECT_TRUE(t.FindNodeByTID("2")->Info()->HasPassword());
  const TTreeNode* g = t.FindNodeByTID("3");
  // A good icon is kept with its width and its exact bytes. A damaged or unreadable one is marked
  // Present but not Valid, and the node keeps its default image.
  EXPECT_TRUE(g->OwnIcon.Valid);
  EXPECT_EQ(g->OwnIcon.Width, 2);
  EXPECT_EQ(g->OwnIcon.Bitmap, SmallBitmap());
  for (const char* tid : {"4", "5"}) {
    const TTreeNode* d = t.FindNodeByTID(tid);
    EXPECT_TRUE(d->OwnIcon.Present) << tid;
    EXPECT_FALSE(d->OwnIcon.Valid) << tid;
    EXPECT_EQ(d->ImageIndex, kImageDocument) << tid;  // default images kept
  }
}

// An empty file, a length prefix over garbage, and plain text all fail to load. Each leaves a tree
// holding only the bin.
TEST(LibraryTree, DamagedFilesLeaveOnlyTheRecycleBin) {
  for (const std::string& bytes : {std::string(), std::string("0000000010garbage"),
                                  std::string("not an envelope at all")}) {
    TLibraryTree t;
    EXPECT_FALSE(t.LoadTreeFile(bytes, "7"));
    EXPECT_EQ(Shape(t), "-1<");
  }
}

TEST(LibraryTree, DeleteAndMoveRepliesChangeTheTreeAndTheRecords) {
  TNodeSpec binned = N("8", "1", "already deleted");
  binned.Deleted = "1";
  TNodeSpec root = N("1", "0", "Root",
                     {N("2", "1", "A", {N("5", "2", "A1")}), N("3", "1", "B"), N("4", "1", "C"),
                      binned});
  TLibraryTree t;
  t.LoadTreeFile(TreeFile(root), "7");
  EXPECT_EQ(Shape(t), "1< 2<1 5<2 3<1 4<1 -1< 8<-1");
  // The root is never taken; 8 in the bin goes away, 2 (with 5) and 3 move there.
  t.ApplyDeletedTitles(EncodeTitleList({"1", "2", "3", "8"}));
  EXPECT_EQ(Shape(t), "1< 4<1 -1< 2<-1 5<2 3<-1");
  EXPECT_EQ(t.FindNodeByTID("2")->Info()->Deleted, 1);
  EXPECT_EQ(t.FindNodeByTID("8"), nullptr);
  // Back out of the bin below 4: the records follow the server.
  t.ApplyMovedTitles("4", EncodeTitleList({"2", "3"}));
  EXPECT_EQ(Shape(t), "1< 4<1 2<4 5<2 3<4 -1<");
  EXPECT_EQ(t.FindNodeByTID("2")->Info()->ParentID, "4");
  EXPECT_EQ(t.FindNodeByTID("2")->Info()->Deleted, 0);
  EXPECT_EQ(t.FindNodeByTID("4")->ImageIndex, kImageFolder);
  // A move under its own subtree is not applied.
  t.ApplyMovedTitles("5", EncodeTitleList({"2"}));
  EXPECT_EQ(Shape(t), "1< 4<1 2<4 5<2 3<4 -1<");
  // Empty lists do nothing.
  t.ApplyDeletedTitles("");
  t.ApplyMovedTitles("1", "");
  EXPECT_EQ(Shape(t), "1< 4<1 2<4 5<2 3<4 -1<");
}

TEST(LibraryTree, ObserverHearsOfEveryChange) {
  struct Recorder : ITreeObserver {
    std::vector<std::string> log;
    void TreeReset() override { log.push_back("reset"); }
    void NodeAdded(TTreeNode* n) override { log.push_back("add " + n->Info()->TID); }
    void NodeRemoving(TTreeNode* n) override { log.push_back("remove " + n->Info()->TID); }
    void NodeMoved(TTreeNode* n, TTreeNode*) override { log.push_back("move " + n->Info()->TID); }
  } r;
  TLibraryTree t;
  t.SetObserver(&r);
  TNodeSpec root = N("1", "0", "Root", {N("2", "1", "A")});
  t.LoadTreeFile(TreeFile(root), "7");
  // A whole load is one reset, with no add for each node.
  EXPECT_EQ(r.log, (std::vector<std::string>{"reset"}));  // one reset for a whole load
  r.log.clear();
  t.ApplyDeletedTitles(EncodeTitleList({"2"}));
  t.RemoveNode(t.FindNodeByTID("2"));
  // The delete reply reports a move into the bin, and RemoveNode reports the removal before it
  // happens.
  EXPECT_EQ(r.log, (std::vector<std::string>{"move 2", "remove 2"}));
  // Detached, so the tree keeps no pointer to the local recorder.
  t.SetObserver(nullptr);
}

TEST(NodeIcon, BitmapChecks) {
  EXPECT_TRUE(IsUsableBitmap(SmallBitmap()));
  std::string wrongOffset = SmallBitmap();
  // Byte 10 is the low byte of the pixel data offset. At 60, data of 8 bytes would end at 68, past
  // the 62-byte file.
  wrongOffset[10] = 60;  // pixel data would run past the end
  EXPECT_FALSE(IsUsableBitmap(wrongOffset));
  std::string rle = SmallBitmap();
  // Byte 30 is the low byte of the compression field: 14 bytes of file header plus 16 into the
  // info header.
  rle[30] = 1;  // compressed: not taken
  EXPECT_FALSE(IsUsableBitmap(rle));
  EXPECT_FALSE(IsUsableBitmap("BM"));
  // Empty text means no icon at all, which is different from a damaged one.
  EXPECT_FALSE(DecodeNodeIcon("").Present);
  const TNodeIconBitmap icon = DecodeNodeIcon(EncodeNodeIcon(SmallBitmap()));
  EXPECT_TRUE(icon.Valid);
  EXPECT_EQ(icon.BitsPerPixel, 24);
}

}  // namespace
}  // namespace client::testing
