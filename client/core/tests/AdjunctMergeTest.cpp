// Two users' changes of one attachment container merged entry by entry:
// nothing either attached is lost, and the report says what happened.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "client/core/AdjunctContainer.h"
#include "client/core/AdjunctMerge.h"
#include "client/core/tests/ClientTestSupport.h"

namespace client::testing {
namespace {

using TEdit = std::function<void(TAdjunctContainer&)>;

// Looks up an entry by name and returns 0 when none exists, so Del, Ren and Put fail their
// assertion on a missing name.
int Num(const TAdjunctContainer& c, const std::string& name) {
  const auto e = c.FindByName(name);
  return e ? e->Number : 0;
}
TEdit Add(const std::string& name, const std::string& data) {
  // A failed ASSERT inside a void lambda only leaves the lambda; gtest records the failure and the
  // test goes on.
  return [=](TAdjunctContainer& c) { ASSERT_GT(c.Add(name, data, false), 0); };
}
TEdit Del(const std::string& name) {
  return [=](TAdjunctContainer& c) { ASSERT_TRUE(c.Remove(Num(c, name))); };
}
TEdit Ren(const std::string& from, const std::string& to) {
  return [=](TAdjunctContainer& c) { ASSERT_TRUE(c.Rename(Num(c, from), to)); };
}
TEdit Put(const std::string& name, const std::string& data) {
  // Replace returns the number of the entry holding the new bytes. Per the case comment below,
  // this is a new entry under the same name.
  return [=](TAdjunctContainer& c) { ASSERT_GT(c.Replace(Num(c, name), data), 0); };
}

// name=bytes of every entry, sorted.
std::vector<std::string> Contents(const std::string& text) {
  const TAdjunctContainer c(text);
  std::vector<std::string> out;
  for (const TAdjunctInfo& e : c.List()) {
    std::string data;
    c.ReadData(e.Number, data);
    out.push_back(e.Name + "=" + data);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Builds one user's side by applying the edits in order to a copy of base.
std::string Edited(const std::string& base, const std::vector<TEdit>& edits) {
  TAdjunctContainer c(base);
  for (const TEdit& e : edits) e(c);
  return c.Text();
}

TEST(AdjunctMerge, EveryEntryOfBothUsersSurvives) {
  TAdjunctContainer b;
  // Entries 1 to 4 in this order, each holding its own name as bytes, so the first entry either
  // user adds is 5.
  for (const char* n : {"k.txt", "d.txt", "r.txt", "x.txt"}) b.Add(n, n, false);
  const std::string base = b.Text();
  struct Case {
    const char* name;
    std::vector<TEdit> mine, theirs;
    std::vector<std::string> result;
    std::size_t theirsKept, mineAdded, mineDeleted, refused, both;
  };
  const std::vector<std::string> all = {"d.txt=d.txt", "k.txt=k.txt", "r.txt=r.txt",
                                        "x.txt=x.txt"};
  // The four base entries minus those in drop, plus those in add, sorted to match Contents.
  auto with = [&](std::vector<std::string> drop, std::vector<std::string> add) {
    std::vector<std::string> out;
    for (const auto& e : all)
      if (std::find(drop.begin(), drop.end(), e) == drop.end()) out.push_back(e);
    out.insert(out.end(), add.begin(), add.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  const Case cases[] = {
      {"both add", {Add("a.txt", "A")}, {Add("b.txt", "B")},
       with({}, {"a.txt=A", "b.txt=B"}), 1, 1, 0, 0, 0},
      {"both add the same name", {Add("same.txt", "mine")}, {Add("same.txt", "theirs")},
       with({}, {"same.txt=theirs", "6_same.txt=mine"}), 1, 1, 0, 0, 0},
      {"both add the same file", {Add("same.txt", "S")}, {Add("same.txt", "S")},
       with({}, {"same.txt=S"}), 1, 0, 0, 0, 0},
      {"mine deletes one they left", {Del("d.txt")}, {Add("b.txt", "B")},
       with({"d.txt=d.txt"}, {"b.txt=B"}), 1, 0, 1, 0, 0},
      {"mine deletes one they renamed", {Del("r.txt")}, {Ren("r.txt", "r2.txt")},
       with({"r.txt=r.txt"}, {"r2.txt=r.txt"}), 1, 0, 0, 1, 0},
      // New bytes come back as a new entry of the same name (the container's
      // take-back): their entry is that one changed, and the delete refused.
      {"mine deletes one they changed", {Del("x.txt")}, {Put("x.txt", "X2")},
       with({"x.txt=x.txt"}, {"x.txt=X2"}), 1, 0, 0, 1, 0},
      {"both delete one", {Del("d.txt")}, {Del("d.txt")}, with({"d.txt=d.txt"}, {}), 0, 0, 0, 0,
       0},
      {"mine renames one they left", {Ren("k.txt", "k2.txt")}, {},
       with({"k.txt=k.txt"}, {"k2.txt=k.txt"}), 0, 1, 0, 0, 0},
      {"mine changes one they deleted", {Put("x.txt", "X3")}, {Del("x.txt")},
       with({"x.txt=x.txt"}, {"x.txt=X3"}), 0, 1, 0, 0, 0},
      {"both rename one", {Ren("r.txt", "mine.txt")}, {Ren("r.txt", "theirs.txt")},
       with({"r.txt=r.txt"}, {"mine.txt=r.txt", "theirs.txt=r.txt"}), 1, 0, 0, 0, 1},
      {"both change one's bytes", {Put("x.txt", "M")}, {Put("x.txt", "T")},
       with({"x.txt=x.txt"}, {"x.txt=T", "6_x.txt=M"}), 1, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mine = Edited(base, c.mine);
    const std::string theirs = Edited(base, c.theirs);
    std::string merged;
    TAdjunctMergeReport r;
    ASSERT_TRUE(MergeAdjuncts(&base, mine, theirs, merged, r));
    EXPECT_EQ(Contents(merged), c.result);
    EXPECT_EQ(r.TheirsKept.size(), c.theirsKept);
    EXPECT_EQ(r.MineAdded.size(), c.mineAdded);
    EXPECT_EQ(r.MineDeleted.size(), c.mineDeleted);
    EXPECT_EQ(r.DeleteRefused.size(), c.refused);
    EXPECT_EQ(r.BothChanged.size(), c.both);
    // The text names what was merged.
    const std::string text = platform::AnsiToUtf8(AdjunctMergeText("T", r));
    for (const AnsiString& n : r.MineAdded) EXPECT_NE(text.find(n), std::string::npos) << n;
    for (const AnsiString& n : r.DeleteRefused) EXPECT_NE(text.find(n), std::string::npos) << n;
  }
}

// ---- both users' moves on one entry ----

// What a user does to "a.doc" (bytes "A") of the base; the changed bytes
// and the new names carry the user's mark, so the two users' files differ.
enum class TMove { kUnchanged, kChanged, kDeleted, kReadded, kTakenBack, kRenamed, kCaseRenamed,
                   kCaseReadded };
const char* const kMoveNames[] = {"unchanged",         "changed",      "deleted",
                                  "deleted and added again", "taken back unchanged", "renamed",
                                  "renamed in another letter case",
                                  "deleted and added again in another letter case"};

// who marks changed bytes and new names ("A-mine", "a-theirs.doc") so both users' results differ.
// The two letter-case moves give both users the same name, "A.DOC". The taken-back move writes the
// old bytes "A" through Replace.
std::vector<TEdit> Moves(TMove move, const std::string& who) {
  switch (move) {
    case TMove::kUnchanged: return {};
    case TMove::kChanged: return {Put("a.doc", "A-" + who)};
    case TMove::kDeleted: return {Del("a.doc")};
    case TMove::kReadded: return {Del("a.doc"), Add("a.doc", "A")};
    case TMove::kTakenBack: return {Put("a.doc", "A")};
    case TMove::kRenamed: return {Ren("a.doc", "a-" + who + ".doc")};
    case TMove::kCaseRenamed: return {Ren("a.doc", "A.DOC")};
    case TMove::kCaseReadded: return {Del("a.doc"), Add("A.DOC", "A")};
  }
  return {};
}

// Takes edits by value and returns the moves followed by the extra edits, so a.doc's new entries
// get numbers before b.doc or c.doc.
std::vector<TEdit> Plus(std::vector<TEdit> edits, const std::vector<TEdit>& more) {
  edits.insert(edits.end(), more.begin(), more.end());
  return edits;
}

// a.doc is entry 1 and keep.txt entry 2, so any new entry on either side starts at 3.
std::string BaseOfMoves() {
  TAdjunctContainer b;
  b.Add("a.doc", "A", false);
  b.Add("keep.txt", "K", false);
  return b.Text();
}

// The message's parts after its heading, in UTF-8.
std::vector<std::string> MessageLines(const TAdjunctMergeReport& r) {
  const std::string text = platform::AnsiToUtf8(AdjunctMergeText("T", r));
  std::vector<std::string> out;
  // Parts are separated by blank lines, and the heading before the first blank line is dropped.
  // "H\n\nX\n\nY" gives {"X", "Y"}. With no blank line the result is empty, as in the cases whose
  // expected lines are {}.
  std::size_t at = text.find("\n\n");
  while (at != std::string::npos) {
    const std::size_t next = text.find("\n\n", at + 2);
    out.push_back(text.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2));
    at = next;
  }
  return out;
}

TEST(AdjunctMerge, BothUsersMovesOnOneEntryGiveTheContainerAndTheMessage) {
  using M = TMove;
  const std::string base = BaseOfMoves();
  const std::string K = "keep.txt=K";
  // The headings of the message's parts, one per report list, each followed by the names in curly
  // quotes. In the cases, their kept files come first and their deletions last.
  const std::string theirsKept = "其他用户添加或修改的附件保留：";
  const std::string mineAdded = "您添加或修改的附件已加入：";
  const std::string mineDeleted = "您删除的附件已删除：";
  const std::string refused = "您删除的、但其他用户修改过的附件仍然保留：";
  const std::string both = "双方都修改过的附件两份都保留，您的一份名为：";
  const std::string theirsDeleted = "其他用户删除的附件（您没有修改过）已删除：";
  struct Case {
    M mine, theirs;
    std::vector<TEdit> mineMore, theirsMore;  // edits of other entries
    std::vector<std::string> result;
    std::vector<std::string> lines;
  };
  const std::vector<TEdit> addB = {Add("b.doc", "B")};
  const std::vector<TEdit> addC = {Add("c.doc", "C")};
  const Case cases[] = {
      // The other user added a file; this user did one thing to a.doc.
      {M::kTakenBack, M::kUnchanged, {}, addB, {"a.doc=A", "b.doc=B", K}, {theirsKept + "“b.doc”"}},
      {M::kReadded, M::kUnchanged, {}, addB, {"a.doc=A", "b.doc=B", K}, {theirsKept + "“b.doc”"}},
      {M::kUnchanged, M::kUnchanged, {}, addB, {"a.doc=A", "b.doc=B", K}, {theirsKept + "“b.doc”"}},
      {M::kChanged, M::kUnchanged, {}, addB, {"a.doc=A-mine", "b.doc=B", K},
       {theirsKept + "“b.doc”", mineAdded + "“a.doc”"}},
      {M::kDeleted, M::kUnchanged, {}, addB, {"b.doc=B", K},
       {theirsKept + "“b.doc”", mineDeleted + "“a.doc”"}},
      {M::kRenamed, M::kUnchanged, {}, addB, {"a-mine.doc=A", "b.doc=B", K},
       {theirsKept + "“b.doc”", mineAdded + "“a-mine.doc”"}},
      {M::kCaseRenamed, M::kUnchanged, {}, addB, {"A.DOC=A", "b.doc=B", K},
       {theirsKept + "“b.doc”", mineAdded + "“A.DOC”"}},
      {M::kCaseReadded, M::kUnchanged, {}, addB, {"A.DOC=A", "b.doc=B", K},
       {theirsKept + "“b.doc”", mineAdded + "“A.DOC”"}},
      // This user added a file; the other did one thing to a.doc.
      {M::kUnchanged, M::kTakenBack, addC, {}, {"a.doc=A", "c.doc=C", K}, {mineAdded + "“c.doc”"}},
      {M::kUnchanged, M::kReadded, addC, {}, {"a.doc=A", "c.doc=C", K}, {mineAdded + "“c.doc”"}},
      {M::kUnchanged, M::kChanged, addC, {}, {"a.doc=A-theirs", "c.doc=C", K},
       {theirsKept + "“a.doc”", mineAdded + "“c.doc”"}},
      {M::kUnchanged, M::kDeleted, addC, {}, {"c.doc=C", K},
       {mineAdded + "“c.doc”", theirsDeleted + "“a.doc”"}},
      {M::kUnchanged, M::kRenamed, addC, {}, {"a-theirs.doc=A", "c.doc=C", K},
       {theirsKept + "“a-theirs.doc”", mineAdded + "“c.doc”"}},
      {M::kUnchanged, M::kCaseRenamed, addC, {}, {"A.DOC=A", "c.doc=C", K},
       {theirsKept + "“A.DOC”", mineAdded + "“c.doc”"}},
      // Both did something to a.doc.
      {M::kDeleted, M::kChanged, {}, {}, {"a.doc=A-theirs", K},
       {theirsKept + "“a.doc”", refused + "“a.doc”"}},
      {M::kDeleted, M::kRenamed, {}, {}, {"a-theirs.doc=A", K},
       {theirsKept + "“a-theirs.doc”", refused + "“a-theirs.doc”"}},
      {M::kDeleted, M::kCaseReadded, {}, {}, {"A.DOC=A", K},
       {theirsKept + "“A.DOC”", refused + "“A.DOC”"}},
      {M::kDeleted, M::kTakenBack, {}, {}, {K}, {mineDeleted + "“a.doc”"}},
      {M::kDeleted, M::kDeleted, {}, {}, {K}, {}},
      {M::kChanged, M::kDeleted, {}, {}, {"a.doc=A-mine", K}, {mineAdded + "“a.doc”"}},
      {M::kChanged, M::kTakenBack, {}, {}, {"a.doc=A-mine", K}, {mineAdded + "“a.doc”"}},
      {M::kTakenBack, M::kChanged, {}, {}, {"a.doc=A-theirs", K}, {theirsKept + "“a.doc”"}},
      {M::kTakenBack, M::kTakenBack, {}, {}, {"a.doc=A", K}, {}},
      {M::kReadded, M::kDeleted, {}, {}, {K}, {theirsDeleted + "“a.doc”"}},
      // Both changed it: theirs stays, mine goes in beside it (entry 4).
      {M::kChanged, M::kChanged, {}, {}, {"4_a.doc=A-mine", "a.doc=A-theirs", K},
       {theirsKept + "“a.doc”", both + "“4_a.doc”"}},
      {M::kRenamed, M::kRenamed, {}, {}, {"a-mine.doc=A", "a-theirs.doc=A", K},
       {theirsKept + "“a-theirs.doc”", both + "“a-mine.doc”"}},
      {M::kCaseRenamed, M::kChanged, {}, {}, {"4_A.DOC=A", "a.doc=A-theirs", K},
       {theirsKept + "“a.doc”", both + "“4_A.DOC”"}},
      // The same change twice is one file.
      {M::kCaseRenamed, M::kCaseRenamed, {}, {}, {"A.DOC=A", K}, {theirsKept + "“A.DOC”"}},
      {M::kCaseReadded, M::kCaseRenamed, {}, {}, {"A.DOC=A", K}, {theirsKept + "“A.DOC”"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mine ") + kMoveNames[static_cast<int>(c.mine)] + ", theirs " +
                 kMoveNames[static_cast<int>(c.theirs)]);
    const std::string mine = Edited(base, Plus(Moves(c.mine, "mine"), c.mineMore));
    const std::string theirs = Edited(base, Plus(Moves(c.theirs, "theirs"), c.theirsMore));
    std::string merged;
    TAdjunctMergeReport r;
    // The merge must succeed for every pair.
    ASSERT_TRUE(MergeAdjuncts(&base, mine, theirs, merged, r));
    std::vector<std::string> want = c.result;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Contents(merged), want);
    EXPECT_EQ(MessageLines(r), c.lines);
  }
}

// Every pair of moves, with both users adding a file of their own besides:
// whatever either user changed or added is in the result, the untouched
// entry stays, a.doc's old bytes go only when one user deleted it and the
// other left it as it was, and a refused delete is always said.
TEST(AdjunctMerge, NoPairOfMovesLosesAFileEitherUserStillHas) {
  const std::string base = BaseOfMoves();
  const TMove all[] = {TMove::kUnchanged, TMove::kChanged,   TMove::kDeleted,
                       TMove::kReadded,   TMove::kTakenBack, TMove::kRenamed,
                       TMove::kCaseRenamed, TMove::kCaseReadded};
  // The moves that leave a.doc with its old name and bytes.
  const auto leftAsItWas = [](TMove m) {
    return m == TMove::kUnchanged || m == TMove::kReadded || m == TMove::kTakenBack;
  };
  for (TMove mm : all) {
    for (TMove tm : all) {
      SCOPED_TRACE(std::string("mine ") + kMoveNames[static_cast<int>(mm)] + ", theirs " +
                   kMoveNames[static_cast<int>(tm)]);
      const std::string mine = Edited(base, Plus(Moves(mm, "mine"), {Add("m.txt", "mine's")}));
      const std::string theirs =
          Edited(base, Plus(Moves(tm, "theirs"), {Add("t.txt", "theirs'")}));
      std::string merged;
      TAdjunctMergeReport r;
      ASSERT_TRUE(MergeAdjuncts(&base, mine, theirs, merged, r));
      const std::vector<std::string> got = Contents(merged);
      // Accepts the entry under its own name or with any "<number>_" prefix: "6_x.txt=M" matches
      // "x.txt=M" because '_' precedes the suffix. The prefix digits are not checked.
      const auto has = [&got](const std::string& entry) {
        // Under its own name, or with the "<number>_" put before it.
        for (const std::string& g : got)
          if (g == entry || (g.size() > entry.size() && g.compare(g.size() - entry.size(),
                                                                  entry.size(), entry) == 0 &&
                             g[g.size() - entry.size() - 1] == '_'))
            return true;
        return false;
      };
      EXPECT_TRUE(has("keep.txt=K"));
      EXPECT_TRUE(has("m.txt=mine's"));
      EXPECT_TRUE(has("t.txt=theirs'"));
      // Every entry on either side must reach the result. The untouched a.doc=A is skipped here
      // because deletes may rightly remove it.
      for (const std::string& side : {mine, theirs}) {
        const TAdjunctContainer c(side);
        for (const TAdjunctInfo& e : c.List()) {
          std::string data;
          c.ReadData(e.Number, data);
          if (data == "A" && e.Name == "a.doc") continue;  // as it was
          EXPECT_TRUE(has(e.Name + "=" + data)) << e.Name << "=" << data;
        }
      }
      // The old a.doc goes when one user deleted it and the other left it as it was, or when both
      // deleted it.
      const bool gone = (mm == TMove::kDeleted && leftAsItWas(tm)) ||
                        (tm == TMove::kDeleted && leftAsItWas(mm)) ||
                        (mm == TMove::kDeleted && tm == TMove::kDeleted);
      // A rename, a change or a letter-case move by either user keeps a.doc=A out even when
      // nothing deleted it.
      EXPECT_EQ(has("a.doc=A"), !gone && leftAsItWas(mm) && leftAsItWas(tm));
      EXPECT_EQ(r.DeleteRefused.empty(), !(mm == TMove::kDeleted && !leftAsItWas(tm) &&
                                           tm != TMove::kDeleted));
      // Both deleting gives no MineDeleted entry, since leftAsItWas is false for a delete.
      EXPECT_EQ(r.MineDeleted.empty(), !(mm == TMove::kDeleted && leftAsItWas(tm)));
      // Exactly one copy of each file.
      std::vector<std::string> unique = got;
      // Contents sorted got, so equal names sit together and unique drops them; an unchanged size
      // means no file appears twice.
      unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
      EXPECT_EQ(unique.size(), got.size());
    }
  }
}

TEST(AdjunctMerge, WithoutAKnownBaseNothingIsDeletedAndNothingDoubled) {
  TAdjunctContainer mine, theirs;
  mine.Add("a.txt", "A", false);
  mine.Add("shared.txt", "S", false);
  theirs.Add("shared.txt", "S", false);
  theirs.Add("b.txt", "B", false);
  std::string merged;
  TAdjunctMergeReport r;
  // With no base, nothing can be known as deleted. The shared file with equal bytes is kept once.
  ASSERT_TRUE(MergeAdjuncts(nullptr, mine.Text(), theirs.Text(), merged, r));
  EXPECT_EQ(Contents(merged), (std::vector<std::string>{"a.txt=A", "b.txt=B", "shared.txt=S"}));
}

TEST(AdjunctMerge, NodeInformationTakesOnlyThisUsersChanges) {
  __TreeNodeInfo base;
  base.Title = "old";
  base.Tag = "";
  base.OpenRights = "";
  __TreeNodeInfo mine = base, now = base;
  mine.Tag = "my tag";
  now.Title = "their title";
  now.OpenRights = "2:9\n";
  now.ParentID = "4";
  now.Deleted = 1;
  std::vector<AnsiString> both;
  // Only fields that mine changed from base (Tag) are written onto now. Fields that others changed
  // (Title, OpenRights) and fields outside the overlay (ParentID, Deleted) stay. No field changed
  // on both sides, so both stays empty.
  OverlayInfoChanges(InfoFieldsOf(base), mine, now, &both);
  EXPECT_EQ(now.Title, "their title");
  EXPECT_EQ(now.OpenRights, "2:9\n");
  EXPECT_EQ(now.Tag, "my tag");
  EXPECT_EQ(now.ParentID, "4");
  EXPECT_EQ(now.Deleted, 1);
  EXPECT_TRUE(both.empty());
  // A payload reads back to the same fields.
  __TreeNodeInfo back;
  // Converting the fields to a payload and reading them back must keep Title, Tag and OpenRights.
  ASSERT_TRUE(InfoFieldsFromPayload(requests::NodeInfoPayload(now), back));
  EXPECT_EQ(back.Title, now.Title);
  EXPECT_EQ(back.Tag, now.Tag);
  EXPECT_EQ(back.OpenRights, now.OpenRights);
}

}  // namespace
}  // namespace client::testing
