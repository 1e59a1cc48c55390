#include "utility/dialogs/MsgbaseForm.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cstring>

#include "utility/dialogs/DravikResources.h"
#include "utility/dialogs/MessageLabel.h"

namespace utility {

namespace {

const QColor kFormColour(247, 243, 247);
// The box at its smallest, and its message area; what lies below the
// message moves down by what the message area grows.
constexpr QSize kBoxSize(376, 182);
const QRect kMessageRect(86, 72, 257, 49);
constexpr int kButtonTop = 141;
constexpr QSize kButtonSize(66, 23);
// The caption's place, and the column of the background that is repeated
// when the box is made wider for a long caption (the title bar, the white
// message area and the frame run through it unchanged).
const QRect kCaptionRect(48, 6, 274, 12);
constexpr int kStretchColumn = 200;

QPixmap Frame(const std::vector<QPixmap>& frames, int index) {
  return index >= 0 && index < static_cast<int>(frames.size()) ? frames[index] : QPixmap();
}

// The button's picture with its caption drawn over the middle; without a
// picture the caption alone, so the button still shows what it does.
QPixmap Captioned(const QPixmap& face, const QString& caption, const QFont& font) {
  QPixmap pm(face.isNull() ? kButtonSize : face.size());
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  if (!face.isNull()) p.drawPixmap(0, 0, face);
  p.setFont(font);
  p.setPen(face.isNull() ? QColor(Qt::black) : QColor(Qt::white));
  p.drawText(pm.rect(), Qt::AlignCenter | Qt::TextSingleLine, caption);
  return pm;
}

// The picture made taller by `by` rows: the rows from `row` down move down,
// and the row above them fills the gap.
QImage StretchedDown(const QImage& picture, int row, int by) {
  if (by <= 0 || picture.isNull() || row <= 0 || row > picture.height()) return picture;
  QImage out(picture.width(), picture.height() + by, picture.format());
  const auto line = static_cast<size_t>(picture.bytesPerLine());
  for (int y = 0; y < out.height(); ++y) {
    const int from = y < row ? y : y < row + by ? row - 1 : y - by;
    std::memcpy(out.scanLine(y), picture.constScanLine(from), line);
  }
  return out;
}

// The picture made wider by `by` columns: the columns from `column` on move
// right, and the column before them fills the gap.
QImage StretchedRight(const QImage& picture, int column, int by) {
  if (by <= 0 || picture.isNull() || column <= 0 || column > picture.width()) return picture;
  const QImage in = picture.convertToFormat(QImage::Format_ARGB32);
  QImage out(in.width() + by, in.height(), in.format());
  for (int y = 0; y < in.height(); ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(in.constScanLine(y));
    auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x)
      to[x] = from[x < column ? x : x < column + by ? column - 1 : x - by];
  }
  return out;
}

}  // namespace

TMsgbaseForm::TMsgbaseForm(QWidget* owner)
    : widgets::TSkinnedDialog(owner, widgets::TSkinVariant::MessageBox), owner_(owner) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setFixedSize(kBoxSize);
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
  captionLabel_->setText(owner ? owner->window()->windowTitle().left(259)
                               : QString::fromUtf8("提示信息"));
  // A caption longer than its place makes the box wider, as far as the
  // screen allows, so the owner's whole title shows (a window's title that
  // names the user, the user type and the department would be cut short).
  {
    QFont plain = font;
    plain.setStyleStrategy(QFont::NoAntialias);
    const int needs = QFontMetrics(plain).horizontalAdvance(captionLabel_->text()) + 2;
    QScreen* screen = owner ? owner->window()->screen() : QGuiApplication::primaryScreen();
    const int most = screen ? screen->availableGeometry().width() - kBoxSize.width() : 0;
    widen_ = std::clamp(needs - kCaptionRect.width(), 0, std::max(most, 0));
  }
  captionLabel_->setGeometry(kCaptionRect.adjusted(0, 0, widen_, 0));
  QPalette fuchsia = captionLabel_->palette();
  fuchsia.setColor(QPalette::WindowText, QColor(255, 0, 255));
  captionLabel_->setPalette(fuchsia);
  captionLabel_->hide();
  background_ =
      StretchedRight(ResourceZippedPicture("MESSAGEBASE").toImage(), kStretchColumn, widen_);
  if (!background_.isNull()) SetSkinBackground(background_);
  else
    setFixedSize(kBoxSize.width() + widen_, kBoxSize.height());
  SetSkinCaptionFromLabel(captionLabel_);

  closeImage_ = MakeImage(QRect(328 + widen_, 10, 28, 15));
  // The message on white, in an area that scrolls only when the message
  // is taller than the screen allows.
  msgArea_ = new QScrollArea(this);
  msgArea_->setObjectName(QStringLiteral("MsgArea"));
  msgArea_->setGeometry(MessageRect());
  msgArea_->setFrameShape(QFrame::NoFrame);
  msgArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  msgArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  msgArea_->setFocusPolicy(Qt::NoFocus);
  QPalette white = msgArea_->palette();
  white.setColor(QPalette::Window, Qt::white);
  msgArea_->setPalette(white);
  msgArea_->viewport()->setAutoFillBackground(true);
  msgLabel_ = new TMessageLabel;
  msgLabel_->setObjectName(QStringLiteral("MsgLabel"));
  msgLabel_->setPalette(white);
  msgLabel_->setAutoFillBackground(true);
  msgLabel_->resize(MessageRect().size());
  msgArea_->setWidget(msgLabel_);
  msgCaptionLabel_ = new QLabel(this);
  msgCaptionLabel_->setGeometry(86, 39, 257 + widen_, 19);
  msgCaptionLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  msgCaptionLabel_->setAutoFillBackground(true);
  msgCaptionLabel_->setPalette(white);
  QFont bold = font;
  bold.setBold(true);
  bold.setPixelSize(13);
  msgCaptionLabel_->setFont(bold);
  // The buttons keep their place from the right edge.
  images_[0] = MakeImage(QRect(QPoint(115 + widen_, kButtonTop), kButtonSize));
  images_[1] = MakeImage(QRect(QPoint(200 + widen_, kButtonTop), kButtonSize));
  images_[2] = MakeImage(QRect(QPoint(281 + widen_, kButtonTop), kButtonSize));
  msgTypeImage_ = new QLabel(this);
  msgTypeImage_->setGeometry(20, 35, 50, 50);
  Place();
}

void TMsgbaseForm::Place() {
  QScreen* screen = owner_ ? owner_->window()->screen() : QGuiApplication::primaryScreen();
  const QRect centreOn = owner_   ? owner_->window()->frameGeometry()
                         : screen ? screen->availableGeometry()
                                  : QRect(QPoint(0, 0), size());
  QPoint at = centreOn.center() - QPoint(width() / 2, height() / 2);
  if (screen) {
    const QRect room = screen->availableGeometry();
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - height())));
  }
  move(at);
}

QRect TMsgbaseForm::MessageRect() const {
  return kMessageRect.adjusted(0, 0, widen_, 0);
}

void TMsgbaseForm::FitToText() {
  // The message area grows to the text, at most to what the screen leaves.
  const QRect message = MessageRect();
  QScreen* screen = owner_ ? owner_->window()->screen() : QGuiApplication::primaryScreen();
  const int rest = kBoxSize.height() - kMessageRect.height();
  const int most =
      screen ? std::max(kMessageRect.height(), screen->availableGeometry().height() - rest)
             : QWIDGETSIZE_MAX;
  int labelWidth = message.width();
  int textHeight = msgLabel_->heightForWidth(labelWidth);
  const int areaHeight = std::clamp(textHeight, kMessageRect.height(), most);
  const bool scrolls = textHeight > areaHeight;
  if (scrolls) {
    labelWidth -= msgArea_->verticalScrollBar()->sizeHint().width();
    textHeight = msgLabel_->heightForWidth(labelWidth);
  }
  msgArea_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  msgArea_->setFocusPolicy(scrolls ? Qt::StrongFocus : Qt::NoFocus);
  msgArea_->setGeometry(QRect(message.topLeft(), QSize(message.width(), areaHeight)));
  msgLabel_->resize(labelWidth, std::max(textHeight, areaHeight));
  msgArea_->verticalScrollBar()->setValue(0);

  const int grow = areaHeight - kMessageRect.height();
  for (QLabel* image : images_) image->move(image->x(), kButtonTop + grow);
  if (!background_.isNull())
    SetSkinBackground(StretchedDown(background_, kMessageRect.bottom() + 1, grow));
  else
    setFixedSize(kBoxSize.width() + widen_, kBoxSize.height() + grow);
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
  FitToText();
  Place();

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
    const QString caption = b.visible ? QString::fromUtf8(ButtonCaption(b.picture)) : QString();
    images_[p]->setAccessibleName(caption);
    normal_[p] = b.visible ? Captioned(Frame(leave, static_cast<int>(b.picture)), caption, font())
                           : QPixmap();
    hover_[p] =
        b.visible ? Captioned(Frame(on, static_cast<int>(b.picture)), caption, font()) : QPixmap();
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
