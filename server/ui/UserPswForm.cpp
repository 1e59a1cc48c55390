/*
 * Builds the administrator password box on a skinned dialog: fixed-position labels, a name edit
 * and a password edit capped at QuillAPI's limits, and OK, Cancel and close pictures. The
 * constructor fills the name from the config file, and a single-shot timer then puts focus on the
 * password when a name is there and raises the window. The destructor writes the name back. The
 * pictures and the Enter and Esc keys all end in ClickOk or ClickCancel, which set tag_ and end
 * the dialog with the same value, so Tag() and exec()'s result agree.
 */
#include "server/ui/UserPswForm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include "foundation/ConfigFile.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "quillapi/UserRecord.h"
#include "server/ui/ConsoleDialogs.h"
#include "widgets/SkinArtwork.h"
#include "widgets/SkinImage.h"

namespace server {

namespace {

// The box's own key: a client started from the same program folder keeps
// its last login name in the same config.cfg (CFGLOGININFO/UserName), and
// that name must neither be offered to the server's administrator nor be
// overwritten by the name typed here.
constexpr char kAdminNameSection[] = "CFGFORMSETING";
constexpr char kAdminNameKey[] = "AdminUserName";

}  // namespace

TUserPswForm::TUserPswForm(QWidget* owner)
    : widgets::TSkinnedDialog(owner, widgets::TSkinVariant::PasswordBox) {
  setObjectName("UserPswForm");
  setWindowTitle(QStringLiteral("用户密码"));
  // On top and modal, so the box cannot fall behind the server window or be bypassed while it is
  // up.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setModal(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  // 宋体 9 pt, as the other skinned dialogs.
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);

  // The caption is drawn without smoothing, so that its magenta pixels all
  // become the key colour; in the dialog's own regular font, as the other
  // skinned captions are: a bold face emboldened without smoothing runs
  // the strokes of these characters into one dark blot.
  caption_ = new QLabel(QStringLiteral("需要密码"), this);
  caption_->setObjectName("CaptionLabel");
  caption_->setGeometry(16, 6, 200, 20);
  QPalette cp = caption_->palette();
  cp.setColor(QPalette::WindowText, QColor(255, 0, 255));
  caption_->setPalette(cp);
  caption_->hide();

  auto* prompt = new QLabel(QStringLiteral("请输入管理员的密码："), this);
  prompt->setProperty(widgets::kSkinOverPicture, true);
  prompt->setObjectName("Label1");
  prompt->setGeometry(24, 42, 234, 18);
  auto* nameLabel = new QLabel(QStringLiteral("用户名："), this);
  nameLabel->setProperty(widgets::kSkinOverPicture, true);
  nameLabel->setObjectName("Label_Name");
  nameLabel->setGeometry(24, 70, 60, 20);
  name_ = new QLineEdit(this);
  name_->setObjectName("Edit_Name");
  name_->setMaxLength(static_cast<int>(quillapi::kMaxNameBytes));
  name_->setFrame(false);
  name_->setGeometry(86, 70, 170, 20);
  auto* pswLabel = new QLabel(QStringLiteral("密码："), this);
  pswLabel->setProperty(widgets::kSkinOverPicture, true);
  pswLabel->setObjectName("Label_PSW");
  pswLabel->setGeometry(24, 100, 60, 20);
  password_ = new QLineEdit(this);
  password_->setObjectName("Edit_PSW");
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(static_cast<int>(quillapi::kMaxPasswordBytes));
  password_->setFrame(false);
  password_->setGeometry(86, 100, 170, 20);

  using widgets::SkinButtonPicture;
  using widgets::TSkinButton;
  ok_ = new widgets::TSkinImage(this);
  ok_->setObjectName("Image1");
  ok_->SetPictures(SkinButtonPicture(TSkinButton::Ok, false), SkinButtonPicture(TSkinButton::Ok, true));
  ok_->SetTag(1);
  ok_->move(58, 136);
  cancel_ = new widgets::TSkinImage(this);
  cancel_->setObjectName("Image2");
  cancel_->SetPictures(SkinButtonPicture(TSkinButton::Cancel, false),
                       SkinButtonPicture(TSkinButton::Cancel, true));
  cancel_->SetTag(2);
  cancel_->move(152, 136);
  close_ = new widgets::TSkinImage(this);
  close_->setObjectName("CloseImage");
  close_->SetPictures(SkinButtonPicture(TSkinButton::Close, false),
                      SkinButtonPicture(TSkinButton::Close, true));
  // The close picture sits inside the shadow, 22 pixels from the right edge of the 282-pixel-wide
  // background.
  close_->move(282 - widgets::kSkinShadow - 22, widgets::kSkinShadow + 6);

  // The 282 by 179 background matches the fixed geometries given to the widgets above.
  SetSkinBackground(widgets::SkinBackground(QSize(282, 179), 28));
  SetSkinCaptionFromLabel(caption_);

  connect(ok_, &widgets::TSkinImage::clicked, this, &TUserPswForm::ClickOk);
  connect(cancel_, &widgets::TSkinImage::clicked, this, &TUserPswForm::ClickCancel);
  connect(close_, &widgets::TSkinImage::clicked, this, &TUserPswForm::ClickCancel);
  // The filters let eventFilter handle Enter and Esc in either edit before the edit or the dialog
  // acts on them.
  name_->installEventFilter(this);
  password_->installEventFilter(this);

  // The stored value is base64 of ANSI bytes: it is decoded, converted to UTF-8 and then to
  // QString. A missing key gives an empty name.
  name_->setText(QString::fromStdString(platform::AnsiToUtf8(
      platform::Base64Decode(foundation::ReadConfig(kAdminNameSection, kAdminNameKey, "")))));

  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  timer_->setSingleShot(true);
  timer_->setInterval(200);
  // Runs once, 200 ms after construction, so the focus and activation apply to the box once exec
  // has shown it.
  connect(timer_, &QTimer::timeout, this, [this] {
    if (!name_->text().isEmpty())
      password_->setFocus();
    else
      name_->setFocus();
    raise();
    activateWindow();
  });
  timer_->start();
}

// Writes whatever the name box holds, after Cancel too, so an emptied box replaces the remembered
// name with empty text.
TUserPswForm::~TUserPswForm() {
  foundation::WriteConfig(
      kAdminNameSection, kAdminNameKey,
      platform::Base64Encode(platform::Utf8ToAnsi(name_->text().toStdString())));
}

void TUserPswForm::GetNameAndPassword(QString& name, QString& password) const {
  name = name_->text();
  password = password_->text();
}

void TUserPswForm::ClickOk() {
  // A name or password of spaces alone is refused, but GetNameAndPassword hands back the untrimmed
  // texts.
  if (name_->text().trimmed().isEmpty() || password_->text().trimmed().isEmpty()) {
    ConsoleBox(this, QStringLiteral("请输入用户名和密码！"), QStringLiteral("错误"),
               platform::MB_ICONERROR);
    return;
  }
  // tag_ is set before done, so Tag() already holds the answer when exec returns.
  tag_ = 1;
  done(1);
}

void TUserPswForm::ClickCancel() {
  tag_ = 2;
  done(2);
}

// Esc goes through ClickCancel rather than QDialog's reject, so the result is 2, not
// QDialog::Rejected (0).
void TUserPswForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    ClickCancel();
    return;
  }
  widgets::TSkinnedDialog::keyPressEvent(event);
}

bool TUserPswForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (key->key() == Qt::Key_Escape) {
      ClickCancel();
      return true;
    }
    // Enter in the name box only moves focus to the password. The event is consumed, so no default
    // button also acts.
    if (enter && watched == name_) {
      password_->setFocus();
      return true;
    }
    // Enter in the password box acts as OK, including its empty-field check.
    if (enter && watched == password_) {
      ClickOk();
      return true;
    }
  }
  return widgets::TSkinnedDialog::eventFilter(watched, event);
}

}  // namespace server
