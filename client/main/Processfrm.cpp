/*
 * Builds the busy window and the watch window. TProcessForm counts nested ShowProgress calls in
 * depth_: the first call disables the owner and sets the wait cursor, and the matching last
 * HideProgress undoes both. A 120 ms timer advances frame_ and repaints TAnimateArea, which reads
 * the form's animation_ and frame_ as a friend. TBar maps 64-bit progress onto a 0 to 1000 bar.
 * TWaitEditFrm records its closing in tag_.
 */
#include "client/main/Processfrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace client {

class TProcessForm::TBar : public platform::TProgressBar {
 public:
  explicit TBar(QProgressBar* bar) : bar_(bar) {}
  // The bar counts in ints; large transfers are scaled to thousandths.
  void SetMin(std::int64_t) override { bar_->setMinimum(0); }
  // A negative maximum becomes 0, which keeps the bar at 0 for every position.
  void SetMax(std::int64_t value) override {
    max_ = value > 0 ? value : 0;
    bar_->setMaximum(1000);
  }
  void SetPosition(std::int64_t value) override {
    // Positions are clamped to the maximum and scaled to thousandths, e.g. 2,500,000,000 of
    // 5,000,000,000 gives 500, and anything past the maximum gives 1000.
    bar_->setValue(max_ > 0 ? static_cast<int>(std::min<std::int64_t>(value, max_) * 1000 / max_)
                            : 0);
  }

 private:
  QProgressBar* bar_;
  std::int64_t max_ = 0;
};

// Our own animation: an arrow for downloads and uploads, a paper clip sign
// for attachment work, a pen for page editing; it moves while shown.
class TAnimateArea : public QWidget {
 public:
  TAnimateArea(TProcessForm* form) : QWidget(form), form_(form) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const int kind = form_->animation_;
    // Kind -1 paints nothing, so the area stays blank.
    if (kind < 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Eight steps of 2 pixels: kinds 0 and 2 move the arrow down (y 6 to 20), the other kinds move
    // it up (y 24 to 10).
    const int step = form_->frame_ % 8;
    p.setPen(QPen(QColor(60, 110, 180), 2));
    p.setBrush(QColor(166, 202, 240));
    p.drawRoundedRect(QRectF(2, 2, 28, 28), 4, 4);
    p.setBrush(QColor(40, 90, 170));
    p.setPen(Qt::NoPen);
    const bool down = kind == 0 || kind == 2;
    const int y = down ? 6 + step * 2 : 24 - step * 2;
    QPolygonF arrow;
    if (down)
      arrow << QPointF(10, y) << QPointF(22, y) << QPointF(16, y + 8);
    else
      arrow << QPointF(10, y) << QPointF(22, y) << QPointF(16, y - 8);
    p.drawPolygon(arrow);
    // Kinds 3 to 5 get a white base line; for kind 3 a vertical stroke crosses it into a plus.
    if (kind >= 3) {
      p.setPen(QPen(Qt::white, 2));
      p.drawLine(8, 26, 24, 26);
      if (kind == 3) p.drawLine(16, 20, 16, 30);
    }
  }

 private:
  TProcessForm* form_;
};

TProcessForm::TProcessForm(QWidget* owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint), owner_(owner) {
  setObjectName(QStringLiteral("ProcessForm"));
  setFixedSize(320, 91);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(13);
  setFont(f);
  label_ = new QLabel(QStringLiteral("Processing......"), this);
  label_->setObjectName(QStringLiteral("Label1"));
  label_->setGeometry(64, 15, 241, 39);
  label_->setWordWrap(true);
  label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  animate_ = new TAnimateArea(this);
  animate_->setObjectName(QStringLiteral("Animate1"));
  animate_->setGeometry(15, 18, 32, 32);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("ProgressBar1"));
  progress_->setGeometry(15, 60, 290, 17);
  progress_->setTextVisible(false);
  bar_ = std::make_unique<TBar>(progress_);
  frames_ = new QTimer(this);
  frames_->setInterval(120);
  connect(frames_, &QTimer::timeout, this, [this] {
    ++frame_;
    animate_->update();
  });
  // Stays hidden until ShowProgress.
  hide();
}

platform::TProgressBar* TProcessForm::Bar() {
  return bar_.get();
}

TProcessForm::~TProcessForm() {
  // A form that goes while shown gives the owner back.
  if (depth_ > 0 && owner_) {
    owner_->setEnabled(true);
    QApplication::restoreOverrideCursor();
  }
}

// Centres on the owner's centre in global coordinates, which suits a tool window because it is
// top-level.
void TProcessForm::CentreOnOwner() {
  if (!owner_) return;
  const QPoint ownerCentre = owner_->mapToGlobal(owner_->rect().center());
  move(ownerCentre.x() - width() / 2, ownerCentre.y() - height() / 2);
}

void TProcessForm::ShowProgress(int kind, const QString& text, bool showBar) {
  // The owner goes first, before any event runs.
  if (depth_++ == 0) {
    if (owner_) owner_->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  // Every call, nested or not, resets the bar to 0 and restarts the animation from frame 0; a kind
  // outside 0 to 5 leaves it stopped.
  progress_->setVisible(showBar);
  progress_->setValue(0);
  label_->setText(text);
  frames_->stop();
  animation_ = (kind >= 0 && kind < kProcessKindCount) ? kind : -1;
  frame_ = 0;
  if (animation_ >= 0) frames_->start();
  CentreOnOwner();
  // Pending events other than user input run here, with the owner already disabled; raise and
  // repaint then draw the window at once instead of waiting for the event loop.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  show();
  raise();
  repaint();
}

void TProcessForm::HideProgress() {
  // An unmatched HideProgress does nothing; two shows followed by one hide leave depth 1 and the
  // window still shown.
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  frames_->stop();
  animation_ = -1;
  hide();
  QApplication::restoreOverrideCursor();
  if (owner_) owner_->setEnabled(true);
}

void TProcessForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills a white-to-light-blue vertical gradient; the -1 adjustment keeps the right and bottom
  // border lines inside the widget.
  QLinearGradient g(0, 0, 0, height());
  g.setColorAt(0, QColor(255, 255, 255));
  g.setColorAt(1, QColor(214, 232, 250));
  p.fillRect(rect(), g);
  p.setPen(QColor(90, 130, 190));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TWaitEditFrm::TWaitEditFrm(QWidget* owner, QWidget* mainWindow)
    : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      mainWindow_(mainWindow) {
  setObjectName(QStringLiteral("WaitEditFrm"));
  setWindowTitle(QStringLiteral("监视......"));
  setFixedSize(301, 80);
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("Image1"));
  icon->setGeometry(5, 8, 33, 33);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  auto* l1 = new QLabel(QStringLiteral("正在监视已打开的附件文档..."), this);
  l1->setObjectName(QStringLiteral("Label1"));
  l1->setGeometry(44, 6, 250, 16);
  auto* l2 = new QLabel(
      QStringLiteral("如果要停止监听，可以按“取消”按钮，但是这样强行中止会导致丢失对附件所作的修改！"),
      this);
  l2->setObjectName(QStringLiteral("Label2"));
  l2->setWordWrap(true);
  l2->setGeometry(44, 22, 180, 52);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("CancelBtn"));
  cancel->setGeometry(228, 46, 66, 26);
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  // Placed over the owner's centre once, at construction.
  if (owner) {
    const QPoint c = owner->mapToGlobal(owner->rect().center());
    move(c.x() - width() / 2, c.y() - height() / 2);
  }
}

// Every close is accepted, whether by Cancel or otherwise, and tag_ stays 1 afterwards.
void TWaitEditFrm::closeEvent(QCloseEvent* event) {
  if (mainWindow_) mainWindow_->setEnabled(true);
  tag_ = 1;
  event->accept();
}

}  // namespace client
