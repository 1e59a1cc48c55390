/*
 * Shows a frameless, focusless tool-tip window with rounded corners that sizes itself to its text,
 * keeps inside the screen under the point it is shown at, and hides after a pause.
 * ShowHintAtCursor decides whether a new text needs showing, then goes through ShowHintAt,
 * CalcHintRect and ActivateHint. ActivateHint places and shapes the window and may fade it in or
 * slide it open through its mask. A repeating timer hides it unless keepShowing_ is set, and a
 * mouse move far enough from showPosition_ also hides it.
 */
#include "client/main/ZHintWindow.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>


namespace client {
namespace {

constexpr int kDefaultHidePauseMs = 2500;
constexpr int kAnimationMs = 300;
constexpr int kTextFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

// The screen under p, else the primary screen, else a fixed rectangle when there is no screen at
// all, so callers always get a usable area.
QRect ScreenAreaAt(QPoint p) {
  QScreen* s = QGuiApplication::screenAt(p);
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

TZHintWindow::TZHintWindow(QWidget* owner, const QString& fontName)
    : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName(QStringLiteral("ZHintWindow"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  QFont f = QToolTip::font();
  if (!fontName.isEmpty()) f.setFamily(fontName);
  setFont(f);
  hideTimer_ = new QTimer(this);
  // The timer repeats so that a tick skipped because keepShowing_ was set is tried again one pause
  // later.
  hideTimer_->setSingleShot(false);
  hideTimer_->setInterval(kDefaultHidePauseMs);
  connect(hideTimer_, &QTimer::timeout, this, &TZHintWindow::HideTimerTick);
  // When the desktop names no interface effects, the hint animates without fading; otherwise it
  // follows the desktop's tool-tip animate and fade switches, and fades only when fading is on.
  const bool named = QApplication::isEffectEnabled(Qt::UI_General);
  SetEffects(!named || QApplication::isEffectEnabled(Qt::UI_AnimateTooltip) ||
                 QApplication::isEffectEnabled(Qt::UI_FadeTooltip),
             named && QApplication::isEffectEnabled(Qt::UI_FadeTooltip));
  hide();
}

void TZHintWindow::SetEffects(bool animate, bool fade) {
  animate_ = animate;
  fade_ = fade;
}

void TZHintWindow::StopSlide() {
  // slide_ is a QPointer, so a slide that already finished and deleted itself leaves it null.
  delete slide_;
}

void TZHintWindow::StartSlide(bool up) {
  auto* slide = new QVariantAnimation(this);
  slide_ = slide;
  slide->setDuration(kAnimationMs);
  // Starting at 1 keeps one row visible on the first frame; the mask set on the next lines shows
  // that same row before the first valueChanged arrives.
  slide->setStartValue(1);
  slide->setEndValue(height());
  connect(slide, &QVariantAnimation::valueChanged, this, [this, up](const QVariant& value) {
    const int open = value.toInt();
    // Sliding up reveals the bottom `open` rows and grows upward; sliding down reveals the top
    // rows and grows downward.
    const QRect shown = up ? QRect(0, height() - open, width(), open) : QRect(0, 0, width(), open);
    setMask(shape_.intersected(shown));
  });
  // The last frame restores the full rounded shape.
  connect(slide, &QVariantAnimation::finished, this, [this] { setMask(shape_); });
  setMask(shape_.intersected(up ? QRect(0, height() - 1, width(), 1) : QRect(0, 0, width(), 1)));
  slide->start(QAbstractAnimation::DeleteWhenStopped);
}

void TZHintWindow::SetHidePause(int ms) {
  hideTimer_->setInterval(ms);
}

bool TZHintWindow::HideTimerActive() const {
  return hideTimer_->isActive();
}

void TZHintWindow::SetFontSize(int size) {
  QFont f = font();
  f.setPointSize(size);
  setFont(f);
}

QRect TZHintWindow::CalcHintRect(int maxWidth, const QString& text) const {
  const QString shown = QString::fromStdString(HintDisplayText(text.toStdString()));
  // The very tall box lets the height follow the wrapped text, so only maxWidth limits the lines;
  // the text is the same display text ActivateHint paints, so the measured and painted sizes
  // agree.
  QRect r = fontMetrics().boundingRect(QRect(0, 0, maxWidth, 100000), kTextFlags, shown);
  return QRect(0, 0, r.width() + kHintTextPadding, r.height() + kHintTextPadding);
}

void TZHintWindow::ShowHintAt(const QString& text, int x, int y) {
  QRect r = CalcHintRect(ScreenAreaAt(QPoint(x, y)).width(), text);
  r.moveTo(x, y);
  ActivateHint(r, text);
}

void TZHintWindow::ShowHintAtCursor(const QString& text) {
  // HintActionForText compares the text already on show with the new one: None leaves the window
  // as it is and Hide hides it.
  switch (HintActionForText(shownText_.toStdString(), text.toStdString())) {
    case THintAction::None:
      return;
    case THintAction::Hide:
      hide();
      return;
    case THintAction::Show:
      break;
  }
  const QPoint at = QCursor::pos() + QPoint(kHintCursorOffset, kHintCursorOffset);
  // Kept for mouseMoveEvent, which measures how far the cursor has moved from here.
  showPosition_ = at;
  ShowHintAt(text, at.x(), at.y());
}

void TZHintWindow::ActivateHint(QRect rect, const QString& text) {
  text_ = QString::fromStdString(HintDisplayText(text.toStdString()));
  rect.setHeight(rect.height() + kHintExtraHeight);
  const QRect screen = ScreenAreaAt(rect.topLeft());
  const THintRect placed =
      PlaceHint(rect.x(), rect.y(), rect.width(), rect.height(),
                {screen.x(), screen.y(), screen.width(), screen.height()});
  // Stops a running slide so that it cannot go on setting an old mask over the new geometry.
  StopSlide();
  setGeometry(placed.Left, placed.Top, placed.Width, placed.Height);
  QPainterPath path;
  // The radius matches the rounded border that paintEvent draws, so the mask clips exactly at the
  // outline.
  path.addRoundedRect(QRectF(0, 0, placed.Width, placed.Height), 5, 5);
  shape_ = QRegion(path.toFillPolygon().toPolygon());
  setMask(shape_);

  // Animation is chosen only for a first show or after a pause longer than kHintAnimationPauseMs,
  // so quick successive hints appear at once.
  animation_ = HintAnimationFor(!everShown_ || lastShown_.elapsed() > kHintAnimationPauseMs,
                                animate_, fade_, placed, QCursor::pos().y());
  if (animation_ == THintAnimation::SlideUp || animation_ == THintAnimation::SlideDown) {
    setWindowOpacity(1.0);
    StartSlide(animation_ == THintAnimation::SlideUp);
  } else if (animation_ == THintAnimation::Fade) {
    setWindowOpacity(0.0);
    auto* fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kAnimationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
  } else {
    setWindowOpacity(1.0);
  }
  show();
  raise();
  update();
  everShown_ = true;
  lastShown_.restart();
  hideTimer_->start();
  // The raw text is kept, not the display text, because ShowHintAtCursor compares it with the next
  // raw text.
  shownText_ = text;
}

void TZHintWindow::HideTimerTick() {
  // The hint stays up and the still-running timer checks again after the next pause.
  if (keepShowing_) return;
  hide();
  hideTimer_->stop();
  shownText_.clear();
}

void TZHintWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->globalPosition().toPoint();
  if (HintMovedAway(showPosition_.x(), showPosition_.y(), p.x(), p.y())) hide();
}

void TZHintWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(255, 255, 255));
  g.setColorAt(1, QColor(166, 202, 240));
  p.fillRect(rect(), g);
  p.setPen(palette().color(QPalette::ToolTipText));
  p.setBrush(Qt::NoBrush);
  // The half-pixel offset puts the one-pixel antialiased border on whole pixels so it is drawn
  // crisp.
  p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, height() - 1), 5, 5);
  p.drawText(rect().adjusted(3, 3, 0, 0), kTextFlags, text_);
}

}  // namespace client
