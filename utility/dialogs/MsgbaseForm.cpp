#include "utility/dialogs/MsgbaseForm.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>

#include "utility/dialogs/DravikResources.h"

namespace utility {

namespace {

const QColor kFormColour(247, 243, 247);

QPixmap Frame(const std::vector<QPixmap>& frames, int index) {
  return index >= 0 && index < static_cast<int>(frames.size()) ? frames[index] : QPixmap();
}

}  // namespace

TMsgbaseForm::TMsgbaseForm(QWidget* owner)
    : widgets::TSkinnedDialog(owner, widgets::TSkinVariant::MessageBox) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setFixedSize(376, 182);
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFormColour);
  setPalette(pal);
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(12);
  setFont(font);

  // The caption label is hidden: the skin draws its text (the owner's
  // title) into the background, vertically centred in the label's place
  // and cut with an ellipsis. A missing background leaves the box plain.
  captionLabel_ = new QLabel(this);
  captionLabel_->setGeometry(48, 6, 274, 12);
  captionLabel_->setText(owner ? owner->window()->windowTitle().left(259)
                               : QString::fromUtf8("提示信息"));
  QPalette fuchsia = captionLabel_->palette();
  fuchsia.setColor(QPalette::WindowText, QColor(255, 0, 255));
  captionLabel_->setPalette(fuchsia);
  captionLabel_->hide();
  const QPixmap background = ResourceZippedPicture("MESSAGEBASE");
  if (!background.isNull()) SetSkinBackground(background.toImage());
  SetSkinCaptionFromLabel(captionLabel_);

  closeImage_ = MakeImage(QRect(328, 10, 28, 15));
  msgLabel_ = new QLabel(this);
  msgLabel_->setGeometry(86, 72, 257, 49);
  msgLabel_->setWordWrap(true);
  msgLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  msgLabel_->setAutoFillBackground(true);
  QPalette white = msgLabel_->palette();
  white.setColor(QPalette::Window, Qt::white);
  msgLabel_->setPalette(white);
  msgCaptionLabel_ = new QLabel(this);
  msgCaptionLabel_->setGeometry(86, 39, 257, 19);
  msgCaptionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  msgCaptionLabel_->setAutoFillBackground(true);
  msgCaptionLabel_->setPalette(white);
  QFont bold = font;
  bold.setBold(true);
  bold.setPixelSize(13);
  msgCaptionLabel_->setFont(bold);
  images_[0] = MakeImage(QRect(115, 141, 66, 23));
  images_[1] = MakeImage(QRect(200, 141, 66, 23));
  images_[2] = MakeImage(QRect(281, 141, 66, 23));
  msgTypeImage_ = new QLabel(this);
  msgTypeImage_->setGeometry(20, 35, 50, 50);

  if (owner) {
    const QRect o = owner->window()->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  }
}

QLabel* TMsgbaseForm::MakeImage(const QRect& place) {
  auto* image = new QLabel(this);
  image->setGeometry(place);
  image->setCursor(Qt::PointingHandCursor);
  image->installEventFilter(this);
  return image;
}

int TMsgbaseForm::SetUp(const QString& caption, const QString& text, bool modal, unsigned type) {
  msgLabel_->setText(text);
  msgCaptionLabel_->setText(caption);

  const std::vector<QPixmap> types = ResourceFrames("MSGTYPE");
  const std::vector<QPixmap> close = ResourceFrames("MSGCLOSE");
  const std::vector<QPixmap> on = ResourceFrames("MSGBTN_ON");
  const std::vector<QPixmap> leave = ResourceFrames("MSGBTN_LEAVE");
  closeNormal_ = Frame(close, 0);
  closeHover_ = Frame(close, 1);
  closeImage_->setPixmap(closeNormal_);

  layout_ = LayoutForType(type);
  msgTypeImage_->setPixmap(Frame(types, static_cast<int>(layout_.icon)));
  for (int p = 0; p < 3; ++p) {
    const BoxButton& b = layout_.places[p];
    images_[p]->setVisible(b.visible);
    normal_[p] = b.visible ? Frame(leave, static_cast<int>(b.picture)) : QPixmap();
    hover_[p] = b.visible ? Frame(on, static_cast<int>(b.picture)) : QPixmap();
    images_[p]->setPixmap(normal_[p]);
  }
  tag_ = 0;
  if (modal) {
    exec();
    return tag_;
  }
  show();
  raise();
  activateWindow();
  return 0;
}

void TMsgbaseForm::Press(int place) {
  if (place < 0 || place > 2 || !layout_.places[place].visible) return;
  Finish(layout_.places[place].result);
}

void TMsgbaseForm::Finish(int result) {
  tag_ = result;
  done(result);
}

void TMsgbaseForm::reject() {
  Press(layout_.escapePlace);
}

void TMsgbaseForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Press(layout_.defaultPlace);
      return;
    case Qt::Key_Escape:
      Press(layout_.escapePlace);
      return;
    default:
      widgets::TSkinnedDialog::keyPressEvent(event);
  }
}

bool TMsgbaseForm::eventFilter(QObject* watched, QEvent* event) {
  auto* image = qobject_cast<QLabel*>(watched);
  int place = -1;
  for (int p = 0; p < 3; ++p)
    if (image == images_[p]) place = p;
  const bool isClose = image && image == closeImage_;
  if (place < 0 && !isClose) return widgets::TSkinnedDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Enter:
      image->setPixmap(isClose ? closeHover_ : hover_[place]);
      break;
    case QEvent::Leave:
      image->setPixmap(isClose ? closeNormal_ : normal_[place]);
      break;
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
          image->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        if (isClose)
          Press(layout_.escapePlace);
        else
          Press(place);
        return true;
      }
      break;
    default:
      break;
  }
  return widgets::TSkinnedDialog::eventFilter(watched, event);
}

}  // namespace utility
