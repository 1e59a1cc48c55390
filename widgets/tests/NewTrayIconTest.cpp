/*
 * Drives TNewTrayIcon through a fake backend that logs each add, modify and remove with its tip
 * and icon cache key. Tests can therefore check which desktop calls a change produces and in what
 * order. The fixture hands the fake to the icon but keeps a raw pointer to it. Through that
 * pointer it fires mouse and host-recreated reports and turns availability off. Tables cover the
 * tip text and the clamping of the image-list index.
 */
#include "widgets/NewTrayIcon.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPixmap>
#include <QWidget>

namespace widgets {
namespace {

// Records what the component asks of the desktop.
struct FakeTray : ITrayBackend {
  struct Call {
    std::string op;
    QString tip;
    qint64 iconKey;
  };
  // The log belongs to the fixture, not the fake, so it outlives the fake when the icon that owns
  // it is destroyed, and the destruction test can still read the last remove.
  std::vector<Call>* calls;
  bool available = true;
  QMenu* popped = nullptr;
  explicit FakeTray(std::vector<Call>* c) : calls(c) {}
  bool Available() const override { return available; }
  bool Add(const QIcon& i, const QString& tip) override {
    // The cache key identifies the icon passed, so a test can match it with an image-list entry.
    calls->push_back({"add", tip, i.cacheKey()});
    return true;
  }
  bool Modify(const QIcon& i, const QString& tip) override {
    calls->push_back({"modify", tip, i.cacheKey()});
    return true;
  }
  void Remove() override { calls->push_back({"remove", {}, 0}); }
  void Popup(QMenu* m) override { popped = m; }
};

QIcon SolidIcon(Qt::GlobalColor c) {
  QPixmap p(16, 16);
  p.fill(c);
  return QIcon(p);
}

class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() {
    auto b = std::make_unique<FakeTray>(&calls);
    // Pointer taken before the backend moves into the icon; it stays valid only while tray lives.
    fake = b.get();
    tray = std::make_unique<TNewTrayIcon>(nullptr, std::move(b));
  }
  std::vector<FakeTray::Call> calls;
  FakeTray* fake;
  std::unique_ptr<TNewTrayIcon> tray;
};

TEST_F(TrayIconTest, StartValues) {
  // Construction alone sends nothing to the desktop.
  EXPECT_FALSE(tray->Visible());
  EXPECT_TRUE(tray->ShowHint());
  EXPECT_TRUE(tray->RemoveOnDelete());
  EXPECT_EQ(tray->IconSource(), srcIcon);
  EXPECT_EQ(tray->ImageListIndex(), 0);
  EXPECT_TRUE(TNewTrayIcon::GetAppVisible());
  EXPECT_TRUE(calls.empty());
}

// Visible without an icon adds nothing; the first icon adds, the next one modifies, and Hide
// removes.
TEST_F(TrayIconTest, VisibleWithoutPictureAddsNothingUntilAnIconIsGiven) {
  tray->Show();
  EXPECT_TRUE(tray->Visible());
  EXPECT_TRUE(calls.empty());
  tray->SetIcon(SolidIcon(Qt::red));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "add");
  tray->SetIcon(SolidIcon(Qt::blue));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, "modify");
  tray->Hide();
  EXPECT_EQ(calls.back().op, "remove");
}

struct TipCase {
  QString title, hint;
  bool showHint;
  QString tip;
};

TEST_F(TrayIconTest, TipTable) {
  const QString longHint(200, QChar('x'));
  // Title and hint join as title, newline, four spaces, hint; hidden hints give an empty tip; a
  // 200-character hint is cut to 127 units.
  const std::vector<TipCase> cases = {
      {"", "QuillSvr", true, "QuillSvr"},
      {"Server", "running", true, "Server\n    running"},
      {"Server", "running", false, ""},
      {"", longHint, true, QString(127, QChar('x'))},
      {"", longHint, false, ""},
  };
  for (const auto& c : cases) {
    tray->SetHintTitle(c.title);
    tray->SetHintString(c.hint);
    tray->SetShowHint(c.showHint);
    EXPECT_EQ(tray->TipText(), c.tip) << c.title.toStdString();
  }
  // A character of two units at the cut is dropped whole.
  tray->SetHintTitle("");
  tray->SetShowHint(true);
  // 126 units plus a two-unit surrogate pair make 128; cutting at 127 would split the pair, so the
  // tip keeps 126.
  tray->SetHintString(QString(126, QChar('a')) + QString::fromUtf8("😀"));
  EXPECT_EQ(tray->TipText().size(), 126);
}

TEST_F(TrayIconTest, ChangesWhileVisibleUpdateTheIcon) {
  tray->SetIcon(SolidIcon(Qt::red));
  tray->Show();
  calls.clear();
  // While visible, each real change sends one modify; setting ShowHint to its current value sends
  // none, hence two calls.
  tray->SetHintString("one");
  tray->SetShowHint(true);  // unchanged: nothing
  tray->SetShowHint(false);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].tip, "one");
  EXPECT_EQ(calls[1].tip, "");
}

TEST_F(TrayIconTest, ImageListClampingTable) {
  TImageList list;
  for (auto c : {Qt::red, Qt::green, Qt::blue}) list.Add(SolidIcon(c));
  tray->SetIconSource(srcImageList);
  tray->SetImageList(&list);
  struct {
    int asked, got;
  } const cases[] = {{99, 2}, {-5, 0}, {1, 1}, {3, 2}};
  for (const auto& c : cases) {
    tray->SetImageListIndex(c.asked);
    EXPECT_EQ(tray->ImageListIndex(), c.got) << c.asked;
  }
  // A new shorter list pulls a high index in.
  TImageList two;
  two.Add(SolidIcon(Qt::red));
  two.Add(SolidIcon(Qt::green));
  // The current index 2 is out of range for two entries and drops to 1.
  tray->SetImageList(&two);
  EXPECT_EQ(tray->ImageListIndex(), 1);
}

TEST_F(TrayIconTest, ClearedOrDestroyedImageListHidesTheIcon) {
  auto list = std::make_unique<TImageList>();
  list->Add(SolidIcon(Qt::red));
  list->Add(SolidIcon(Qt::green));
  tray->SetIconSource(srcImageList);
  tray->SetImageList(list.get());
  tray->SetImageListIndex(1);
  tray->Show();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].iconKey, list->Icon(1).cacheKey());
  // Destroying the list hides the icon, forgets the list, resets the index to 0 and removes the
  // icon from the desktop.
  list.reset();
  EXPECT_FALSE(tray->Visible());
  EXPECT_EQ(tray->ImageList(), nullptr);
  EXPECT_EQ(tray->ImageListIndex(), 0);
  EXPECT_EQ(calls.back().op, "remove");
}

TEST_F(TrayIconTest, MouseEventsAndPopupOnRightRelease) {
  std::vector<std::string> seen;
  tray->OnLeftBtnDblClick = [&](QObject* s) {
    EXPECT_EQ(s, tray.get());
    seen.push_back("dbl");
  };
  tray->OnRightBtnUp = [&](QObject*) { seen.push_back("rup"); };
  QMenu menu;
  // No handler is set for left down, so that report does nothing; 999 below is no known message.
  fake->OnMouse(kTrayLeftDown);  // unassigned: skipped
  fake->OnMouse(kTrayLeftDblClick);
  // Right release calls its handler even with no menu set; only the popup waits for a menu.
  fake->OnMouse(kTrayRightUp);
  EXPECT_EQ(fake->popped, nullptr) << "no menu yet";
  tray->SetPopupMenu(&menu);
  fake->OnMouse(kTrayRightUp);
  fake->OnMouse(999);
  EXPECT_EQ(seen, (std::vector<std::string>{"dbl", "rup", "rup"}));
  EXPECT_EQ(fake->popped, &menu);
}

TEST_F(TrayIconTest, HostRecreatedPutsTheIconBack) {
  tray->SetIcon(SolidIcon(Qt::red));
  tray->Show();
  calls.clear();
  // A new tray host gets the icon back by a remove and then an add, and the icon stays visible.
  fake->OnHostRecreated();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].op, "remove");
  EXPECT_EQ(calls[1].op, "add");
  EXPECT_TRUE(tray->Visible());
}

TEST_F(TrayIconTest, DestructionRemovesTheIconUnlessAskedNotTo) {
  tray->SetIcon(SolidIcon(Qt::red));
  tray->Show();
  tray.reset();
  EXPECT_EQ(calls.back().op, "remove");
  auto b = std::make_unique<FakeTray>(&calls);
  auto other = std::make_unique<TNewTrayIcon>(nullptr, std::move(b));
  other->SetIcon(SolidIcon(Qt::red));
  other->Show();
  // With RemoveOnDelete off, destruction leaves the desktop untouched: no call at all.
  other->SetRemoveOnDelete(false);
  calls.clear();
  other.reset();
  EXPECT_TRUE(calls.empty());
}

TEST_F(TrayIconTest, HidingTheApplicationMinimisesWhenNoTrayHostExists) {
  QWidget window;
  TNewTrayIcon::SetApplicationWindow(&window);
  window.show();
  tray->HideApplication();
  EXPECT_FALSE(TNewTrayIcon::GetAppVisible());
  EXPECT_FALSE(window.isVisible());
  tray->ShowApplication();
  EXPECT_TRUE(window.isVisible());
  // With no tray host, a hidden window could not be reached again, so HideApplication minimises it
  // and leaves it visible.
  fake->available = false;
  tray->HideApplication();
  EXPECT_TRUE(window.isVisible()) << "still reachable";
  EXPECT_TRUE(window.isMinimized());
  tray->ShowApplication();
  EXPECT_FALSE(window.isMinimized());
  // The application window is shared by every icon; clearing it keeps later tests away from this
  // destroyed local window.
  TNewTrayIcon::SetApplicationWindow(nullptr);
}

}  // namespace
}  // namespace widgets
