#include "client/main/Loginfrm.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScopedValueRollback>
#include <QTimer>

#include "client/core/ClientSettings.h"
#include "client/core/MainCommandRules.h"
#include "client/core/Version.h"
#include "client/dialogs/ClientSkin.h"
#include "client/dialogs/QtText.h"
#include "client/main/ZHintWindow.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/Spawn.h"
#include "widgets/SkinImage.h"

namespace client {
namespace {

// Our own picture of the login box: a banner of 434 x 89 at the top (the
// place for a company's picture) above the input panel.
QImage DrawLoginBackground() {
  QImage img = widgets::SkinBackground(QSize(440, 283), 0);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  const int edge = widgets::kSkinShadow;
  const QRectF banner(edge, edge, 440 - 2 * edge, 89);
  QLinearGradient g(banner.topLeft(), banner.bottomLeft());
  g.setColorAt(0, QColor(70, 120, 190));
  g.setColorAt(1, QColor(150, 195, 240));
  // Rounded at the top only: the two shapes are joined, not cut out of each other.
  QPainterPath shape;
  shape.setFillRule(Qt::WindingFill);
  shape.addRoundedRect(banner, 7, 7);
  shape.addRect(banner.adjusted(0, 20, 0, 0));
  p.fillPath(shape.simplified(), g);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(26);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(banner, Qt::AlignCenter, QStringLiteral("《Quillary》客户端"));
  return img;
}

}  // namespace

TLoginForm::TLoginForm(QWidget* owner, IServerLink& link, IPrompter& prompter, bool aboutMode)
    : widgets::TSkinnedDialog(owner, widgets::TSkinVariant::Login), flow_(link, prompter) {
  setObjectName(QStringLiteral("LoginForm"));
  setWindowTitle(QStringLiteral("登录"));
  setProperty("Tag", 2);
  SetClientDialogLook(*this);
  SetSkinBackground(DrawLoginBackground());
  flow_.StartUpdaterHook = [this](const AnsiString& folder) {
    updaterStarted_ = true;
    return StartUpdater(folder);
  };

  const auto label = [this](const char* name, const QString& text, QRect r) {
    return AddSkinLabel(this, name, text, r);
  };
  QLabel* userLabel = label("Label1", QStringLiteral("用户名："), {70, 114, 80, 20});
  QLabel* passwordLabel = label("Label2", QStringLiteral("密码："), {70, 146, 80, 20});
  QLabel* addressLabel = label("Label3", QStringLiteral("服务器地址："), {70, 178, 80, 20});
  auto* note = label("Label5", QStringLiteral("↑上面的图片可以更改为贵公司的图片，大小：434 X 89"),
                     {70, 94, 330, 16});
  note->setStyleSheet(QStringLiteral("color: red"));
  user_ = new QLineEdit(this);
  user_->setObjectName(QStringLiteral("UserNameEdit"));
  user_->setMaxLength(20);
  user_->setGeometry(150, 112, 200, 22);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("PwdEdit"));
  password_->setMaxLength(20);
  password_->setEchoMode(QLineEdit::Password);
  password_->setGeometry(150, 144, 200, 22);
  address_ = new QComboBox(this);
  address_->setObjectName(QStringLiteral("ComboBox_SvrAdds"));
  address_->setEditable(true);
  address_->setGeometry(150, 176, 200, 22);
  // Each box is named by its label for a screen reader.
  userLabel->setBuddy(user_);
  passwordLabel->setBuddy(password_);
  addressLabel->setBuddy(address_);

  auto* login = AddSkinButton(this, widgets::TSkinButton::Ok, "Image_login", {198, 226}, 1,
                              QStringLiteral("登录"));
  loginButton_ = login;
  auto* cancel = AddSkinButton(this, widgets::TSkinButton::Cancel, "Image_cancel", {278, 226}, 2);
  connect(cancel, &widgets::TSkinImage::clicked, this, &TLoginForm::CancelBtnClick);
  // The wait: a line under the fields and a moving bar beside the buttons.
  waitLabel_ = label("LoginWaitLabel", QString(), {70, 203, 330, 18});
  waitLabel_->setStyleSheet(QStringLiteral("color: #1f4e99"));
  waitBar_ = new QProgressBar(this);
  waitBar_->setObjectName(QStringLiteral("LoginWaitBar"));
  waitBar_->setGeometry(70, 232, 118, 12);
  waitBar_->setRange(0, 0);
  waitBar_->setTextVisible(false);
  waitBar_->hide();
  waitClock_ = new QTimer(this);
  waitClock_->setObjectName(QStringLiteral("LoginWaitClock"));
  waitClock_->setInterval(1000);
  connect(waitClock_, &QTimer::timeout, this, [this] {
    // A box over the login box (the server did not answer in time, its
    // reply was damaged, or a question on the way) holds the count where it
    // is while it is up; a wait that goes on after it counts on from there.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this) return;
    ++waitedSeconds_;
    ShowWaitSeconds();
  });

  auto* about = new QWidget(this);
  about->setObjectName(QStringLiteral("AboutPanel"));
  // In front of the note under the picture, which it covers whole.
  about->setGeometry(60, 92, 340, 118);
  about->setAutoFillBackground(true);
  auto* ver = new QLabel(QStringLiteral("版本号："), about);
  ver->setObjectName(QStringLiteral("VerLabel"));
  ver->setGeometry(10, 28, 300, 20);
  auto* web = web_ = new QLabel(QString::fromLatin1(kWebHomeAddress), about);
  web->setObjectName(QStringLiteral("Label7"));
  web->setGeometry(10, 58, 300, 20);
  web->setStyleSheet(QStringLiteral("color: #0645ad; text-decoration: underline"));
  web->setCursor(Qt::PointingHandCursor);
  web->setFocusPolicy(Qt::StrongFocus);
  web->setToolTip(QStringLiteral("访问网站"));
  web->installEventFilter(this);
  about->hide();
  OpenUrl = [](const QString& address) { platform::OpenDocument(address.toStdString()); };

  if (aboutMode) {
    login->hide();
    about->show();
    about->raise();
    ver->setText(ver->text() + QText(VersionText(ClientVersion())));
  } else {
    connect(login, &widgets::TSkinImage::clicked, this, &TLoginForm::OkBtnClick);
  }

  user_->setText(QText(ReadLoginUserName()));
  for (const auto& a : ReadAddressList()) address_->addItem(QText(a));
  address_->setEditText(QText(foundation::ReadConfig(foundation::CFGLOGININFO, "SVRAddress", "")));
  // Enter in the name moves on; in the password box it logs in.
  connect(user_, &QLineEdit::returnPressed, this, [this] { password_->setFocus(); });
  connect(password_, &QLineEdit::returnPressed, this, &TLoginForm::OkBtnClick);
  password_->installEventFilter(this);
  password_->setFocus();
}

void TLoginForm::OpenWebHome() {
  if (OpenUrl) OpenUrl(QString::fromLatin1(kWebHomeAddress));
}

bool TLoginForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == web_) {
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton && web_->rect().contains(mouse->position().toPoint())) {
        OpenWebHome();
        return true;
      }
    } else if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        OpenWebHome();
        return true;
      }
    }
    return widgets::TSkinnedDialog::eventFilter(watched, event);
  }
  if (watched != password_) return widgets::TSkinnedDialog::eventFilter(watched, event);
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    if (text.size() == 1 && text[0].isLetter() && text[0].toUpper() != text[0].toLower()) {
      const bool shift = key->modifiers() & Qt::ShiftModifier;
      if (text[0].isUpper() != shift) {
        if (!capsHint_) {
          capsHint_ = new TZHintWindow(password_, QString());
          capsHint_->SetKeepShowing(true);
          capsHint_->SetFontSize(9);
          const QPoint at = password_->mapToGlobal(QPoint(0, password_->height() + 2));
          capsHint_->ShowHintAt(
              QStringLiteral("保持大写键锁定可能会使您输入的密码错误。\n\n"
                             "在输入密码前，您应该按下“Caps Lock”键解除锁定。"),
              at.x(), at.y());
        }
      } else if (capsHint_) {
        delete capsHint_;
      }
    }
  } else if (event->type() == QEvent::Leave || event->type() == QEvent::FocusOut) {
    if (capsHint_) delete capsHint_;
  }
  return widgets::TSkinnedDialog::eventFilter(watched, event);
}

void TLoginForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The address is the last field: Enter there logs in, as in the password.
    if (address_->hasFocus() || address_->lineEdit()->hasFocus()) OkBtnClick();
    return;
  }
  widgets::TSkinnedDialog::keyPressEvent(event);
}

QString TLoginForm::WaitText() const {
  return waitLabel_->text();
}

void TLoginForm::ShowWaitSeconds() {
  waitLabel_->setText(QStringLiteral("正在登录，等待服务器回答……已等待 %1 秒").arg(waitedSeconds_));
}

void TLoginForm::ShowWaiting(bool on) {
  // Only 取消 stays on: it stops the wait.
  for (QWidget* w : std::initializer_list<QWidget*>{user_, password_, address_, loginButton_})
    w->setEnabled(!on);
  waitBar_->setVisible(on);
  if (on) {
    waitedSeconds_ = 0;
    ShowWaitSeconds();
    waitClock_->start();
  } else {
    waitClock_->stop();
    waitLabel_->clear();
  }
}

void TLoginForm::CancelBtnClick() {
  // While 登录 runs the box stays: a waiting LOGIN is stopped, the steps
  // before it (ending this user's old session) run to their end.
  if (busy_) {
    flow_.CancelLogin();
    return;
  }
  done(2);
}

void TLoginForm::OkBtnClick() {
  if (busy_) return;
  QScopedValueRollback<bool> busy(busy_, true);
  // Empty fields are only told: nothing is waited for.
  const bool filled =
      !user_->text().isEmpty() && !password_->text().isEmpty() && !address_->currentText().isEmpty();
  if (filled) ShowWaiting(true);
  const int tag = flow_.Login(AText(user_->text()), AText(password_->text()),
                              AText(address_->currentText()));
  if (filled) ShowWaiting(false);
  if (tag == kLoginDone) {
    done(1);
  } else if (updaterStarted_) {
    done(2);
  } else if (flow_.LastCancelled()) {
    waitLabel_->setText(QStringLiteral("已停止等待，没有登录。"));
    password_->setFocus();
  }
}

void TLoginForm::done(int result) {
  if (!closedOnce_) {
    closedOnce_ = true;
    flow_.CloseBox(AText(user_->text()), AText(address_->currentText()));
  }
  setProperty("Tag", flow_.Tag());
  widgets::TSkinnedDialog::done(result);
}

void TLoginForm::reject() {
  // Esc while a login waits stops the wait; the box stays.
  CancelBtnClick();
}

}  // namespace client
