#pragma once
// The main window against a real server on free ports: the fixture every
// end-to-end test of the window shares. It starts the server core with two
// users ("wang" and "li", password "pw"), points the client's settings at
// it, and answers the window's modal dialogs from a queue the test fills
// (ExecDialog's hook); boxes are recorded by TBoxRecorder.

#include <gtest/gtest.h>

#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTreeWidget>
#include <deque>
#include <functional>

#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Inputfrm.h"
#include "client/dialogs/tests/BoxRecorder.h"
#include "client/main/Editmainfrm.h"
#include "client/main/Loginfrm.h"
#include "client/main/Opendbdialog.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "server/core/tests/ServerEndToEndSupport.h"

namespace client::testing {

using foundation::Ansi;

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
  }
  void TearDown() override {
    window_.reset();
    SetDialogExecHook(nullptr);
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

  std::deque<std::function<int(QDialog&)>> dialogs_;
  std::unique_ptr<TQuillEditMainForm> window_;
  TBoxRecorder boxes_;
  std::string unsent_;
};

}  // namespace client::testing
