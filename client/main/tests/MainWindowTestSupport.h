#pragma once
// The main window against a real server on free ports: the fixture every
// end-to-end test of the window shares. It starts the server core with two
// users ("wang" and "li", password "pw"), points the client's settings at
// it, and answers the window's modal dialogs from a queue the test fills
// (ExecDialog's hook); boxes are recorded by TBoxRecorder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Inputfrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "client/main/Editmainfrm.h"
#include "client/main/FontSubstitutes.h"
#include "client/main/Loginfrm.h"
#include "client/main/Opendbdialog.h"
#include "client/main/ZHintWindow.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/ErrorLog.h"
#include "richedit/EmbeddedObject.h"
#include "server/core/tests/ServerEndToEndSupport.h"
#include "widgets/TrayBackend.h"

namespace client::testing {

// Lets the window work until done says so; false after ms without.
inline bool WaitFor(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

using foundation::Ansi;

// The desktop's tray as the window's tests see it: always there, and what
// it shows is kept for the test to read.
struct TFakeTrayState {
  bool Shown = false;
  QString Tip;
  QIcon Icon;
  std::function<void(int)>* Mouse = nullptr;  // the component's mouse handler
};

class TFakeTray : public widgets::ITrayBackend {
 public:
  explicit TFakeTray(TFakeTrayState& state) : state_(state) { state_.Mouse = &OnMouse; }
  ~TFakeTray() override { state_.Mouse = nullptr; }
  bool Available() const override { return true; }
  bool Add(const QIcon& icon, const QString& tip) override {
    state_.Shown = true;
    state_.Icon = icon;
    state_.Tip = tip;
    return true;
  }
  bool Modify(const QIcon& icon, const QString& tip) override { return Add(icon, tip); }
  void Remove() override { state_.Shown = false; }
  void Popup(QMenu*) override {}

 private:
  TFakeTrayState& state_;
};

inline const std::string kLanguage =
    std::string(QUILL_TEST_SOURCE_DIR) + "/../../../resources/language/chinese.xml";

class MainWindowEndToEndTest : public server::testing::ServerEndToEndTest {
 protected:
  void SetUp() override {
    ServerEndToEndTest::SetUp();
    ConfigureClient();
    SetDialogExecHook([this](QDialog& d) {
      if (dialogs_.empty()) {
        ADD_FAILURE() << "unexpected dialog " << d.objectName().toStdString();
        return 2;
      }
      auto handler = std::move(dialogs_.front());
      dialogs_.pop_front();
      return handler(d);
    });
    unsent_ = dir_ / "unsent";
    // The user's data (unsent store, error and crash logs) and settings stay
    // in the test's folder; the picture object comes from the program folder.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* old = std::getenv(name);
      savedEnv_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, (dir_ / (std::string(name) + "_dir")).c_str(), 1);
    }
    foundation::ResetUserDataDir();
    // The fonts the program maps at start, so pictures show what users see.
    InstallFontSubstitutions();
    TQuillEditMainForm::ZintraModulePath = std::string(QUILL_BIN_DIR) + "/Zintra.so";
    TQuillEditMainForm::TrayBackendFactory = [this] {
      return std::make_unique<TFakeTray>(tray_);
    };
  }
  void TearDown() override {
    window_.reset();
    SetDialogExecHook(nullptr);
    TQuillEditMainForm::TrayBackendFactory = nullptr;
    TQuillEditMainForm::ZintraModulePath.clear();
    // The window's start-up installed the editor's object hooks.
    richedit::UninstallEmbeddedObjects();
    for (const auto& [name, value] : savedEnv_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    foundation::ResetUserDataDir();
    ServerEndToEndTest::TearDown();
  }
  void ConfigureClient() {
    foundation::WriteConfig(foundation::CFGFORMSETING, "language", kLanguage);
    foundation::WriteConfig(foundation::CFGFORMSETING, "RequestPort",
                            std::to_string(srv_->RequestPort()));
    foundation::WriteConfig(foundation::CFGFORMSETING, "HeartbeatPort",
                            std::to_string(srv_->HeartbeatPort()));
    foundation::WriteConfig(foundation::CFGLOGININFO, "SVRAddress", "127.0.0.1");
    foundation::WriteConfig(foundation::CFGLOGININFO, "UserName", "wang");
  }

  // The next dialogs, answered in order.
  void Login(const char* password) {
    dialogs_.push_back([password](QDialog& d) {
      auto& login = dynamic_cast<TLoginForm&>(d);
      login.findChild<QLineEdit*>("PwdEdit")->setText(password);
      login.OkBtnClick();
      if (login.isVisible()) login.CancelBtnClick();
      return login.result();
    });
  }
  void Input(const QString& text) {
    dialogs_.push_back([text](QDialog& d) {
      auto& box = dynamic_cast<TZInputForm&>(d);
      box.show();
      // Typed as an input method commits it (the text may be Chinese).
      QInputMethodEvent typed;
      typed.setCommitString(text);
      QCoreApplication::sendEvent(box.findChild<QLineEdit*>("Edit1"), &typed);
      box.Ok();
      return box.result();
    });
  }
  void OpenFromDialog(const QString& name) {
    dialogs_.push_back([name](QDialog& d) {
      auto& open = dynamic_cast<TOpenDBForm&>(d);
      open.findChild<QLineEdit*>("Edit_SelFileName")->setText(name);
      open.OpenBtnClick();
      return open.result();
    });
  }

  TQuillEditMainForm& StartWindow() {
    window_ = std::make_unique<TQuillEditMainForm>();
    Login("pw");
    EXPECT_TRUE(window_->Start());
    window_->show();
    return *window_;
  }
  void CloseWindow() {
    window_->close();
    window_.reset();
  }
  QTreeWidgetItem* ItemByTitle(const char* utf8) {
    const auto found = window_->Tree()->findItems(QString::fromUtf8(utf8),
                                                  Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }

  // A new library `name` in the started window with the nodes "目标" and
  // "正文" under its top node; "正文" selected, open and writable.
  struct TBodyAndTarget {
    TTreeNode* target = nullptr;
    TTreeNode* body = nullptr;
  };
  TBodyAndTarget NewLibraryWithBody(const char* name) {
    auto& w = *window_;
    Input(QString::fromUtf8(name));
    w.Action("DB_NewAction")->trigger();
    EXPECT_EQ(w.Session().OpenedDBName(), std::string(name) + ".QLRY");
    TTreeNode* root = w.NodeOf(ItemByTitle(name));
    TBodyAndTarget nodes;
    nodes.target = w.Session().AddNode(root, Ansi("目标"));
    nodes.body = w.Session().AddNode(root, Ansi("正文"));
    EXPECT_TRUE(nodes.target && nodes.body);
    w.SelectNode(ItemByTitle("正文"));
    EXPECT_EQ(w.Session().SelectedNode(), nodes.body);
    EXPECT_TRUE(w.Session().IsDocEditable());
    return nodes;
  }

  std::deque<std::function<int(QDialog&)>> dialogs_;
  std::unique_ptr<TQuillEditMainForm> window_;
  TBoxRecorder boxes_;
  std::string unsent_;
  TFakeTrayState tray_;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedEnv_;
};

}  // namespace client::testing
