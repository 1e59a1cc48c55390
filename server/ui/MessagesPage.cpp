/*
 * Builds the messages page: a single-line login message, a multi-line message for online users,
 * and a save button that any edit enables. LoadConsoleMessages reads both texts from the config
 * file, where each is stored Base64-encoded in the ANSI code page, and disables the button again.
 * SaveMessages converts both back, writes both keys and has the server load the messages again.
 * The button stays enabled until a save succeeds, so a failed save can be retried.
 */
#include "server/ui/MessagesPage.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "server/ui/AccountChecks.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"

namespace server {

TMessagesPage::TMessagesPage(const TConsoleContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("Page_Msg");
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox(QStringLiteral("服务器信息："), this);
  auto* bl = new QVBoxLayout(box);
  bl->addWidget(new QLabel(QStringLiteral("登录时信息："), box));
  login_ = new QLineEdit(box);
  login_->setObjectName("Msg_ToLogin");
  login_->setMaxLength(40);
  bl->addWidget(login_);
  bl->addWidget(new QLabel(QStringLiteral("发送给在线用户的信息："), box));
  online_ = new QPlainTextEdit(box);
  online_->setObjectName("Msg_ToOnLine");
  bl->addWidget(online_, 1);
  save_ = new QPushButton(QStringLiteral("保存并发送消息"), box);
  save_->setObjectName("SaveMsgBtn");
  save_->setEnabled(false);
  bl->addWidget(save_, 0, Qt::AlignLeft);
  auto* note = new QLabel(
      QStringLiteral("保存后的消息会在4分钟内发送给所有在线用户。\n注意：\n"
                     "    1.如果不清除登录的信息，每个用户登录时都会看到；\n"
                     "    2.在线信息只发送给当前在线的用户，以后登录的将不会看到。"),
      box);
  note->setStyleSheet(QStringLiteral("color: blue;"));
  bl->addWidget(note);
  layout->addWidget(box, 1);
  // These also fire when LoadConsoleMessages fills the boxes, which is why it disables the button
  // after filling them.
  connect(login_, &QLineEdit::textChanged, this, [this] { save_->setEnabled(true); });
  connect(online_, &QPlainTextEdit::textChanged, this, [this] { save_->setEnabled(true); });
  connect(save_, &QPushButton::clicked, this, [this] { SaveMessages(); });
}

void TMessagesPage::LoadConsoleMessages() {
  // A missing key reads as empty, which gives an empty text.
  const auto read = [](const char* key) {
    return QString::fromStdString(platform::AnsiToUtf8(
        platform::Base64Decode(foundation::ReadConfig(foundation::CFGFORMSETING, key, ""))));
  };
  login_->setText(read("LoginMsg"));
  QString online = read("OnLineMsg");
  // Stored with CRLF breaks; the editor gets LF, and SaveMessages turns them back.
  online.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  online_->setPlainText(online);
  save_->setEnabled(false);
}

bool TMessagesPage::SaveMessages() {
  // ToRecordText gives an empty result for a text it cannot store; either one stops the save
  // before any key is written.
  const auto login = ToRecordText(login_->text().toStdString());
  // Stored with the line breaks the users' clients show.
  QString onlineText = online_->toPlainText();
  onlineText.replace('\n', QStringLiteral("\r\n"));
  const auto online = ToRecordText(onlineText.toStdString());
  if (!login || !online) {
    ConsoleBox(this, QStringLiteral("消息中有无法保存的字符，请换用其他字符。"), QStringLiteral("错误"),
               platform::MB_ICONERROR);
    return false;
  }
  // The second key is written only when the first succeeded, so a failure of the second can leave
  // the first already saved.
  const bool ok =
      foundation::WriteConfig(foundation::CFGFORMSETING, "LoginMsg", platform::Base64Encode(*login)) &&
      foundation::WriteConfig(foundation::CFGFORMSETING, "OnLineMsg", platform::Base64Encode(*online));
  if (!ok) {
    ConsoleBox(this, QStringLiteral("无法写入config.cfg，消息没有保存。"), QStringLiteral("错误"),
               platform::MB_ICONERROR);
    return false;
  }
  // The server loads the messages only after both keys are written.
  context_.Server->LoadServerMessages();
  save_->setEnabled(false);
  return true;
}

}  // namespace server
