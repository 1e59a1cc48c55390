#include "utility/dialogs/MsgbaseForm.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include "utility/dialogs/DravikResources.h"

namespace utility {

namespace {

const QColor kFormColour(247, 243, 247);

// Magenta, the skin's key colour, becomes opaque black.
QPixmap KeyToBlack(const QPixmap& picture) {
  if (picture.isNull()) return picture;
  QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == 0xFF00FF) line[x] = qRgba(0, 0, 0, 255);
  }
  return QPixmap::fromImage(image);
}

QPixmap Frame(const std::vector<QPixmap>& frames, int index) {
  return index >= 0 && index < static_cast<int>(frames.size()) ? frames[index] : QPixmap();
}

}  // namespace

TMsgbaseForm::TMsgbaseForm(QWidget* owner)
    : QDialog(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setFixedSize(376, 182);
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kFormColour);
  setPalette(pal);
  setAutoFillBackground(false);
  QFont font(QStringLiteral("SimSun"));
  font.setPixelSize(12);
  setFont(font);

  background_ = KeyToBlack(ResourceZippedPicture("MESSAGEBASE"));
  if (owner) skinCaption_ = owner->window()->windowTitle().left(259);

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

QString TMsgbaseForm::ShownSkinCaption() const {
  return QFontMetrics(font()).elidedText(skinCaption_, Qt::ElideRight, captionRect_.width());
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
      QDialog::keyPressEvent(event);
  }
}

void TMsgbaseForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), kFormColour);
  if (!background_.isNull()) painter.drawPixmap(0, 0, background_);
  painter.setPen(Qt::white);
  painter.setFont(font());
  // The caption sits a quarter of its place's height lower, cut with an
  // ellipsis when it is wider than its place.
  QRect r = captionRect_.translated(0, captionRect_.height() / 4);
  painter.drawText(r, Qt::AlignLeft | Qt::AlignVCenter, ShownSkinCaption());
}

void TMsgbaseForm::mousePressEvent(QMouseEvent* event) {
  dragging_ = event->button() == Qt::LeftButton;
  dragFrom_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QDialog::mousePressEvent(event);
}

void TMsgbaseForm::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton))
    move(event->globalPosition().toPoint() - dragFrom_);
  QDialog::mouseMoveEvent(event);
}

bool TMsgbaseForm::eventFilter(QObject* watched, QEvent* event) {
  auto* image = qobject_cast<QLabel*>(watched);
  int place = -1;
  for (int p = 0; p < 3; ++p)
    if (image == images_[p]) place = p;
  const bool isClose = image && image == closeImage_;
  if (place < 0 && !isClose) return QDialog::eventFilter(watched, event);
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
  return QDialog::eventFilter(watched, event);
}

}  // namespace utility
