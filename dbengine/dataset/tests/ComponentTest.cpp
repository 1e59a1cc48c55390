/*
 * Checks TComponent ownership. A component built with an owner joins that owner's list and hears
 * insert and remove notifications about other components. It is freed when its owner is deleted,
 * and it can move to another owner or to none. TLogged writes its destruction and every
 * notification it hears into one shared log, so tests can filter that log for the order of events.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/dataset/Component.h"

namespace dbengine {
namespace {

// Records its own destruction and the notifications it hears, in one shared log.
class TLogged : public TComponent {
 public:
  TLogged(TComponent* owner, std::string tag, std::vector<std::string>& log)
      : TComponent(owner), FTag(std::move(tag)), FLog(log) {}
  ~TLogged() override {
    SetDestroying();
    FLog.push_back("free " + FTag);
  }
  void Notification(TComponent* component, TOperation operation) override {
    if (component == this) return;
    auto* other = dynamic_cast<TLogged*>(component);
    // Only inserts name the other component by its tag; removals are logged with "?" instead.
    std::string what = other && operation == TOperation::opInsert ? other->FTag : "?";
    FLog.push_back(FTag +
                   (operation == TOperation::opInsert ? " hears insert " + what : " hears remove"));
    // Dropping the pointer on removal is what the peer test checks; without it a freed peer would
    // stay referenced here.
    if (operation == TOperation::opRemove && component == FPeer) FPeer = nullptr;
  }
  std::string FTag;
  std::vector<std::string>& FLog;
  TComponent* FPeer = nullptr;
};

TEST(ComponentTest, OwnerFreesItsComponentsLastFirst) {
  std::vector<std::string> log;
  auto* owner = new TLogged(nullptr, "owner", log);
  new TLogged(owner, "a", log);
  new TLogged(owner, "b", log);
  new TLogged(owner, "c", log);
  ASSERT_EQ(owner->ComponentCount(), 3);
  log.clear();
  delete owner;
  std::vector<std::string> frees;
  for (const auto& line : log)
    if (line.rfind("free ", 0) == 0) frees.push_back(line);
  // The owner's own entry comes first because TLogged's destructor body runs before the base
  // destructor frees the owned components, which the test expects newest first.
  EXPECT_EQ(frees, (std::vector<std::string>{"free owner", "free c", "free b", "free a"}));
}

TEST(ComponentTest, ComponentsHearOfEachOtherAndDropFreedPeers) {
  std::vector<std::string> log;
  TLogged owner(nullptr, "owner", log);
  auto* a = new TLogged(&owner, "a", log);
  auto* b = new TLogged(&owner, "b", log);
  EXPECT_EQ(a->Owner(), &owner);
  EXPECT_EQ(owner.Components(0), a);
  EXPECT_EQ(owner.Components(1), b);
  a->FPeer = b;
  delete b;
  EXPECT_EQ(a->FPeer, nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_THROW(owner.Components(1), platform::Exception);
  EXPECT_THROW(owner.Components(-1), platform::Exception);
}

TEST(ComponentTest, ChangeOwnerMovesTheComponent) {
  std::vector<std::string> log;
  TLogged first(nullptr, "first", log);
  TLogged second(nullptr, "second", log);
  auto* c = new TLogged(&first, "c", log);
  c->ChangeOwner(&second);
  EXPECT_EQ(first.ComponentCount(), 0);
  ASSERT_EQ(second.ComponentCount(), 1);
  EXPECT_EQ(c->Owner(), &second);
  // With no owner nothing frees c, so it is deleted by hand below.
  c->ChangeOwner(nullptr);
  EXPECT_EQ(second.ComponentCount(), 0);
  delete c;
}

TEST(ComponentTest, NameLoadingAndDestroyingDefaults) {
  TComponent c;
  EXPECT_EQ(c.Name(), "");
  c.SetName("Table1");
  EXPECT_EQ(c.Name(), "Table1");
  EXPECT_FALSE(c.Loading());
  EXPECT_FALSE(c.Destroying());
}

}  // namespace
}  // namespace dbengine
