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

int Num(const TAdjunctContainer& c, const std::string& name) {
  const auto e = c.FindByName(name);
  return e ? e->Number : 0;
}
TEdit Add(const std::string& name, const std::string& data) {
  return [=](TAdjunctContainer& c) { ASSERT_GT(c.Add(name, data, false), 0); };
}
TEdit Del(const std::string& name) {
  return [=](TAdjunctContainer& c) { ASSERT_TRUE(c.Remove(Num(c, name))); };
}
TEdit Ren(const std::string& from, const std::string& to) {
  return [=](TAdjunctContainer& c) { ASSERT_TRUE(c.Rename(Num(c, from), to)); };
}
TEdit Put(const std::string& name, const std::string& data) {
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

std::string Edited(const std::string& base, const std::vector<TEdit>& edits) {
  TAdjunctContainer c(base);
  for (const TEdit& e : edits) e(c);
  return c.Text();
}

TEST(AdjunctMerge, EveryEntryOfBothUsersSurvives) {
  TAdjunctContainer b;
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
      // take-back): their entry stays as one they added.
      {"mine deletes one they changed", {Del("x.txt")}, {Put("x.txt", "X2")},
       with({"x.txt=x.txt"}, {"x.txt=X2"}), 1, 0, 0, 0, 0},
      {"both delete one", {Del("d.txt")}, {Del("d.txt")}, with({"d.txt=d.txt"}, {}), 0, 0, 0, 0,
       0},
      {"mine renames one they left", {Ren("k.txt", "k2.txt")}, {},
       with({"k.txt=k.txt"}, {"k2.txt=k.txt"}), 0, 1, 0, 0, 0},
      {"mine changes one they deleted", {Put("x.txt", "X3")}, {Del("x.txt")},
       with({"x.txt=x.txt"}, {"x.txt=X3"}), 0, 1, 0, 0, 0},
      {"both rename one", {Ren("r.txt", "mine.txt")}, {Ren("r.txt", "theirs.txt")},
       with({"r.txt=r.txt"}, {"mine.txt=r.txt", "theirs.txt=r.txt"}), 1, 0, 0, 0, 1},
      {"both change one's bytes", {Put("x.txt", "M")}, {Put("x.txt", "T")},
       with({"x.txt=x.txt"}, {"x.txt=T", "6_x.txt=M"}), 1, 1, 0, 0, 0},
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

TEST(AdjunctMerge, WithoutAKnownBaseNothingIsDeletedAndNothingDoubled) {
  TAdjunctContainer mine, theirs;
  mine.Add("a.txt", "A", false);
  mine.Add("shared.txt", "S", false);
  theirs.Add("shared.txt", "S", false);
  theirs.Add("b.txt", "B", false);
  std::string merged;
  TAdjunctMergeReport r;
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
  OverlayInfoChanges(InfoFieldsOf(base), mine, now, &both);
  EXPECT_EQ(now.Title, "their title");
  EXPECT_EQ(now.OpenRights, "2:9\n");
  EXPECT_EQ(now.Tag, "my tag");
  EXPECT_EQ(now.ParentID, "4");
  EXPECT_EQ(now.Deleted, 1);
  EXPECT_TRUE(both.empty());
  // A payload reads back to the same fields.
  __TreeNodeInfo back;
  ASSERT_TRUE(InfoFieldsFromPayload(requests::NodeInfoPayload(now), back));
  EXPECT_EQ(back.Title, now.Title);
  EXPECT_EQ(back.Tag, now.Tag);
  EXPECT_EQ(back.OpenRights, now.OpenRights);
}

}  // namespace
}  // namespace client::testing
