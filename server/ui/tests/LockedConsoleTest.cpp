// A locked server window (hidden in the tray or minimised, no password
// given) keeps a console that nothing can drive: not its buttons, not its
// edit boxes, not its actions, whether a program presses them through the
// accessibility interface or calls them by their object names, and not a
// console action or option event that arrives late. The right password
// makes every page work again.
#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/AccountLists.h"
#include "platform/CodePage.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/OptionListForm.h"
#include "server/ui/tests/ConsoleTestSupport.h"

namespace server::testing {
namespace {

namespace fs = std::filesystem;

// What a console that acted would have changed.
struct TWorld {
  std::map<std::string, std::string> files;  // every file of the program folder
  std::string users, departments;
  QString clipboard;
  int logLines = 0;
  bool operator==(const TWorld&) const = default;
};

std::string FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LockedConsoleTest : public ConsoleTest {
 protected:
  TWorld World() {
    TWorld w;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
      if (e.is_regular_file()) w.files[e.path().string()] = FileBytes(e.path());
    w.users = srv_->Api().GetUserList();
    w.departments = srv_->Api().GetDepartmentList();
    w.clipboard = QGuiApplication::clipboard()->text();
    w.logLines = Find<QListWidget>("ListBox_Log")->count();
    return w;
  }

  // The texts and choices of the console's boxes, in widget order.
  std::vector<QString> Typed() {
    std::vector<QString> t;
    QWidget* panel = Find<QWidget>("Panel_Console");
    for (QLineEdit* e : panel->findChildren<QLineEdit*>()) t.push_back(e->text());
    for (QPlainTextEdit* e : panel->findChildren<QPlainTextEdit*>()) t.push_back(e->toPlainText());
    for (QComboBox* c : panel->findChildren<QComboBox*>())
      t.push_back(QString::number(c->currentIndex()));
    return t;
  }

  void AnswerWith(const char* password) {
    form_->AskAdminPassword = [password]() -> std::optional<TAdminAnswer> {
      if (!password) return std::nullopt;
      return TAdminAnswer{"admin", QString::fromUtf8(password)};
    };
  }
  void UnlockWithTheRightPassword() {
    AnswerWith(kAdminPassword);
    form_->RestoreFromTray();
    QCoreApplication::processEvents();
    ASSERT_TRUE(form_->Unlocked());
  }

  // Everything a program on the same desktop can reach of the console, done
  // to it: texts typed into every box (through the accessibility interface
  // where the box has one), every choice made, every button pressed (its
  // accessible press action, then click()), every action triggered, the
  // console actions and option events run.
  void DriveEverything() {
    QWidget* panel = Find<QWidget>("Panel_Console");
    ASSERT_NE(panel, nullptr);
    // A dialog that opens anyway must not stop the test.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    closer.start(20);
    // New names each time: a name taken by an earlier drive would be refused.
    static int n = 0;
    for (QLineEdit* edit : panel->findChildren<QLineEdit*>()) {
      const QString text = QStringLiteral("Intruder%1").arg(n++);
      if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(edit))
        a->setText(QAccessible::Value, text);
      if (edit->text() != text) edit->setText(text);
    }
    for (QPlainTextEdit* edit : panel->findChildren<QPlainTextEdit*>())
      edit->setPlainText(QStringLiteral("闯入者的消息"));
    for (QComboBox* box : panel->findChildren<QComboBox*>())
      if (box->count() > 0) box->setCurrentIndex(box->count() - 1);
    for (QListWidget* list : panel->findChildren<QListWidget*>())
      if (list->count() > 0) list->setCurrentRow(0);
    // The accessible press is an animated click: the button goes down at
    // once and is clicked from a timer. Waited for until every button is up
    // again (a press that did not take leaves its button up).
    const QList<QAbstractButton*> buttons = panel->findChildren<QAbstractButton*>();
    for (QAbstractButton* button : buttons) {
      if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button))
        if (QAccessibleActionInterface* act = a->actionInterface())
          act->doAction(QAccessibleActionInterface::pressAction());
    }
    ASSERT_TRUE(WaitFor([&] {
      return std::none_of(buttons.begin(), buttons.end(), [](QAbstractButton* b) { return b->isDown(); });
    })) << "an accessible press never landed";
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
      button->click();
      QCoreApplication::processEvents();
    }
    for (QAction* action : panel->findChildren<QAction*>()) {
      action->trigger();
      QCoreApplication::processEvents();
    }
    Find<QAction>("HomeAction")->trigger();
    for (int action : {3, 5, 13, 14, 17, 11}) Console().RunConsoleAction(action);
    Console().ClickHomeItem(2);
    form_->OptionList()->FireOptionEvent("Event_03");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    closer.stop();
  }
};

TEST_F(LockedConsoleTest, NothingReachesTheLockedConsoleAndTheRightPasswordOpensItAgain) {
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  const struct {
    const char* way;
    bool trayHost;
    std::function<void()> lock;
  } ways[] = {
      {"a new window, never shown", true,
       [this] {
         form_.reset();
         auto tray = std::make_unique<TestTray>();
         tray->available = true;
         tray_ = tray.get();
         form_ = std::make_unique<TQuillSvrMainForm>(*srv_, kLanguageFile, dir_.path() + "/",
                                                     std::move(tray));
       }},
      {"started in the tray", true, [this] { form_->StartInTray(); }},
      {"started minimised (no tray)", false, [this] { form_->StartInTray(); }},
      {"closed to the tray", true, [this] { form_->close(); }},
      {"closed, minimised (no tray)", false, [this] { form_->close(); }},
      {"minimised", true, [this] { form_->showMinimized(); }},
      {"Exit refused (wrong password)", true,
       [this] {
         AnswerWith("wrong");
         form_->ExitActionExecute();
       }},
      {"Exit cancelled", false,
       [this] {
         AnswerWith(nullptr);
         form_->ExitActionExecute();
       }},
      {"restore refused after closing", true,
       [this] {
         form_->close();
         AnswerWith("wrong");
         form_->RestoreFromTray();
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    tray_->available = way.trayHost;
    UnlockWithTheRightPassword();
    // The pages hold what an administrator left in them.
    Console().RunConsoleAction(3);
    Find<QLineEdit>("Edit_Dept")->setText(QStringLiteral("Typed before the lock"));
    Console().RunConsoleAction(1);
    way.lock();
    tray_->available = way.trayHost;
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(form_->Unlocked());
    AnswerWith(nullptr);
    const TWorld before = World();
    const std::vector<QString> typed = Typed();
    ASSERT_NO_FATAL_FAILURE(DriveEverything());
    const TWorld after = World();
    EXPECT_EQ(before.users, after.users);
    EXPECT_EQ(before.departments, after.departments);
    EXPECT_EQ(before.clipboard, after.clipboard);
    EXPECT_EQ(before.logLines, after.logLines);
    for (const auto& [file, bytes] : after.files) {
      const auto it = before.files.find(file);
      EXPECT_TRUE(it != before.files.end() && it->second == bytes) << file << " changed";
    }
    EXPECT_EQ(before.files.size(), after.files.size());
    EXPECT_FALSE(form_->Unlocked());
    // Nothing typed into the locked console is left for the administrator.
    UnlockWithTheRightPassword();
    EXPECT_EQ(Typed(), typed);
  }

  // The right password: the department name and 添加 work again.
  UnlockWithTheRightPassword();
  Console().RunConsoleAction(3);
  Find<QLineEdit>("Edit_Dept")->setText(QStringLiteral("Opened"));
  Find<QAbstractButton>("Dept_Add_Btn")->click();
  bool added = false;
  for (const auto& d : foundation::ParseDepartmentList(srv_->Api().GetDepartmentList()))
    added = added || d.Name == "Opened";
  EXPECT_TRUE(added);
  // And through the accessibility interface too, as a screen reader drives it.
  auto* edit = Find<QLineEdit>("Edit_Dept");
  QAccessible::queryAccessibleInterface(edit)->setText(QAccessible::Value,
                                                       QStringLiteral("Spoken"));
  QAccessible::queryAccessibleInterface(Find<QAbstractButton>("Dept_Add_Btn"))
      ->actionInterface()
      ->doAction(QAccessibleActionInterface::pressAction());
  // The press lands from a timer: waited for until the department is there.
  EXPECT_TRUE(WaitFor([this] {
    for (const auto& d : foundation::ParseDepartmentList(srv_->Api().GetDepartmentList()))
      if (d.Name == "Spoken") return true;
    return false;
  })) << "the department typed and added through the accessibility interface";
  // The log menu acts again.
  const int lines = Find<QListWidget>("ListBox_Log")->count();
  ASSERT_GT(lines, 0);
  Find<QAction>("ClearLogMenu")->trigger();
  EXPECT_EQ(Find<QListWidget>("ListBox_Log")->count(), 0);
}

// The tray menu stays usable while the console is locked, but its Run and
// Stop change what every client sees: like Exit, they need the
// administrator's password, and the console stays locked either way. Once
// unlocked, the administrator runs and stops the service without a word.
TEST_F(LockedConsoleTest, TheTrayMenusRunAndStopNeedThePasswordWhileLocked) {
  auto trayAction = [this](const char* name) -> QAction* {
    for (QAction* a : Find<QMenu>("TrayIconPopupMenu")->actions())
      if (a->objectName() == name) return a;
    return nullptr;
  };
  tray_->available = true;
  const struct {
    const char* Name;
    const char* Action;
    bool Locked;
    const char* Answer;
    bool RunningBefore, RunningAfter;
    int Asked;
  } cases[] = {
      {"Stop, locked, cancelled", "StopAction", true, nullptr, true, true, 1},
      {"Stop, locked, wrong password", "StopAction", true, "wrong", true, true, 1},
      {"Stop, locked, right password", "StopAction", true, kAdminPassword, true, false, 1},
      {"Run, locked, cancelled", "RunAction", true, nullptr, false, false, 1},
      {"Run, locked, wrong password", "RunAction", true, "wrong", false, false, 1},
      {"Run, locked, right password", "RunAction", true, kAdminPassword, false, true, 1},
      {"Stop, unlocked", "StopAction", false, nullptr, true, false, 0},
      {"Run, unlocked", "RunAction", false, nullptr, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.RunningBefore && !srv_->Running()) {
      ASSERT_TRUE(srv_->Run());
    }
    if (!c.RunningBefore && srv_->Running()) srv_->StopLinks();
    form_->Poll();
    if (c.Locked) {
      form_->HideToTray();
    } else {
      UnlockWithTheRightPassword();
    }
    ASSERT_EQ(form_->Unlocked(), !c.Locked);
    int asked = 0;
    form_->AskAdminPassword = [&]() -> std::optional<TAdminAnswer> {
      ++asked;
      if (!c.Answer) return std::nullopt;
      return TAdminAnswer{"admin", QString::fromUtf8(c.Answer)};
    };
    QAction* action = trayAction(c.Action);
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->isEnabled());
    action->trigger();
    EXPECT_EQ(asked, c.Asked);
    EXPECT_EQ(srv_->Running(), c.RunningAfter);
    EXPECT_EQ(form_->Unlocked(), !c.Locked);
  }
  // A client gets in once the service runs again.
  if (!srv_->Running()) {
    ASSERT_TRUE(srv_->Run());
  }
  EXPECT_GT(Op("wang", "LOGIN", {{"Password", "pw"}}).Code(), 0);
}

}  // namespace
}  // namespace server::testing
