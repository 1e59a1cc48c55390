#pragma once
// The console against a real server: QuillAPI.so, libraries on the engine,
// loopback ports, a temporary program folder; the dialogs answered by the
// test (boxes recorded, answers and file choices queued); the window
// unlocked with the administrator's password.

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <deque>

#include "foundation/AccountLists.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "server/core/tests/ServerEndToEndSupport.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/FunctionForm.h"
#include "server/ui/ServerMainForm.h"
#include "widgets/TrayBackend.h"

namespace server::testing {

inline const std::string kLanguageFile =
    std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml";

struct TBoxSeen {
  QString Text, Caption;
  unsigned Type;
};

// Answers every dialog of the console.
class FakeDialogs {
 public:
  FakeDialogs() {
    saved_ = ConsoleDialogs();
    TConsoleDialogs d;
    d.MessageBox = [this](QWidget*, const QString& text, const QString& caption, unsigned type) -> int {
      boxes.push_back({text, caption, type});
      if (!answers.empty()) {
        const int a = answers.front();
        answers.pop_front();
        return a;
      }
      return static_cast<int>((type & 0x0F) == platform::MB_OK ? platform::IDOK : platform::IDYES);
    };
    d.OpenFiles = [this](QWidget*, const QString&, const QString&, const QString& folder, bool) {
      lastFolder = folder;
      if (files.empty()) return QStringList();
      QStringList f = files.front();
      files.pop_front();
      return f;
    };
    d.SaveFile = [this](QWidget*, const QString&, const QString&, const QString&) {
      return saveAs;
    };
    d.BrowseFolder = [this](QWidget*, const QString&) { return folder; };
    ConsoleDialogs() = d;
  }
  ~FakeDialogs() { ConsoleDialogs() = saved_; }
  std::vector<TBoxSeen> boxes;
  std::deque<int> answers;
  std::deque<QStringList> files;
  QString lastFolder, saveAs, folder;

 private:
  TConsoleDialogs saved_;
};

// A tray host that is there or not; it counts the menus it popped up.
struct TestTray : widgets::ITrayBackend {
  bool available = false;
  int popups = 0;
  bool Available() const override { return available; }
  bool Add(const QIcon&, const QString&) override { return true; }
  bool Modify(const QIcon&, const QString&) override { return true; }
  void Remove() override {}
  void Popup(QMenu*) override { ++popups; }
};

class ConsoleTest : public ServerEndToEndTest {
 protected:
  void SetUp() override {
    ServerEndToEndTest::SetUp();
    foundation::WriteConfig(foundation::CFGFORMSETING, "language", kLanguageFile);
    foundation::ClearConfigCache();
    auto tray = std::make_unique<TestTray>();
    tray_ = tray.get();
    form_ = std::make_unique<TQuillSvrMainForm>(*srv_, kLanguageFile, dir_.path() + "/",
                                                std::move(tray));
    // The window starts locked; the pages work for the administrator only.
    const auto ask = form_->AskAdminPassword;
    form_->AskAdminPassword = [] {
      return std::optional<TAdminAnswer>(TAdminAnswer{"admin", kAdminPassword});
    };
    form_->RestoreFromTray();
    form_->AskAdminPassword = ask;
    ASSERT_TRUE(form_->Unlocked());
  }
  void TearDown() override {
    form_.reset();
    ServerEndToEndTest::TearDown();
  }
  TFunctionForm& Console() { return *form_->Console(); }
  template <typename T>
  T* Find(const char* name) {
    return form_->findChild<T*>(name);
  }
  // The library made through NEWDBCREATE with nodes under the root.
  void MakeLibrary(const std::string& user, const std::string& name,
                   const std::vector<std::string>& titles) {
    ASSERT_EQ(Op(user, "NEWDBCREATE", {{"NEWDBCREATE", name}}).Code(), kDone);
    for (const auto& t : titles) {
      const Reply r = Op(user, "ADDNEWTITLE",
                         {{"ADDNEWTITLE", name}, {"TITLE", platform::Base64Encode(t)}, {"PID", "1"},
                          {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}});
      ASSERT_EQ(r.Code(), kDone) << t;
    }
  }
  // Waits (processing events) until the condition holds or 20 s passed.
  static bool WaitFor(const std::function<bool()>& done) {
    return QTest::qWaitFor(done, 20000);
  }

  FakeDialogs dialogs_;
  TestTray* tray_ = nullptr;
  std::unique_ptr<TQuillSvrMainForm> form_;
};

// The console with its user page open and the departments "Ops" and
// "Sales" made through it.
class UserPageTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    Console().RunConsoleAction(3);
    for (const char* name : {"Ops", "Sales"}) {
      Find<QLineEdit>("Edit_Dept")->setText(name);
      Find<QPushButton>("Dept_Add_Btn")->click();
    }
    ASSERT_FALSE(DeptId("Ops").empty());
    ASSERT_FALSE(DeptId("Sales").empty());
  }
  // QuillAPI's own id of the department (not the page's copy).
  std::string DeptId(const std::string& name) {
    for (const auto& d : foundation::ParseDepartmentList(srv_->Api().GetDepartmentList()))
      if (d.Name == name) return d.DeptID;
    return {};
  }
  // Chooses the one item of the list that starts with the text, as a click does.
  void Click(const char* listName, const QString& text) {
    auto* list = Find<QListWidget>(listName);
    const auto found = list->findItems(text, Qt::MatchStartsWith);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    list->setCurrentItem(found.front());
    emit list->itemClicked(found.front());
  }
};

}  // namespace server::testing
