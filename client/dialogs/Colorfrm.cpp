/*
 * Draws the colour pop-up itself and turns mouse input into a pick. Prepare sets the label text,
 * the opening colour and its framed swatch. Mouse moves over the form go through Hover, which
 * updates hovered_ and repaints, while the default label's enter, leave and press arrive through
 * the event filter. A left press on a swatch or on the label stores result_ and sets chosen_
 * before accept(); every other way out reaches done() with chosen_ false, where the fallback
 * result is computed.
 */
#include "client/dialogs/Colorfrm.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "client/dialogs/DialogExec.h"

namespace client {
namespace {

constexpr int kPictureLeft = 5, kPictureTop = 40;
const QColor kBackground(0xF8, 0xF8, 0xF8);
const QColor kGround(0xF6, 0xF6, 0xF6);
const QColor kSwatchBorder(0xAC, 0xA8, 0x99);  // 0x99A8AC as RGB
const QColor kFramePen(0x02, 0x02, 0x02);

}  // namespace

// Unpacks the 0x00BBGGRR layout low byte first: 0x00336699 gives red 0x99, green 0x66, blue 0x33.
QColor ColourOf(editcore::TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Qt::Popup routes every mouse press to this window while it is open, including presses outside
// it, which mousePressEvent relies on to close.
TPickColorForm::TPickColorForm(QWidget* owner) : QDialog(owner, Qt::Popup) {
  setObjectName(QStringLiteral("PickColorForm"));
  setFixedSize(160, 144);
  // The colour cells are painted, not controls: the box names itself.
  setAccessibleName(QStringLiteral("选择颜色"));
  // Tracking makes mouseMoveEvent fire without a button held, which is how the hover frame follows
  // the mouse.
  setMouseTracking(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, kBackground);
  setPalette(p);
  setAutoFillBackground(true);
  defaultLabel_ = new QLabel(QStringLiteral("无"), this);
  defaultLabel_->setObjectName(QStringLiteral("DefaultColorLabel"));
  defaultLabel_->setGeometry(7, 7, 147, 30);
  defaultLabel_->setAlignment(Qt::AlignCenter);
  defaultLabel_->setAutoFillBackground(true);
  defaultLabel_->setMouseTracking(true);
  // The filter handles the label's enter, leave and left press, so the label acts as a choice of
  // its own.
  defaultLabel_->installEventFilter(this);
}

void TPickColorForm::Prepare(int mode, std::optional<editcore::TColor> current) {
  defaultLabel_->setText(mode == 1 ? QStringLiteral("自动") : QStringLiteral("无"));
  current_ = current;
  marked_ = current ? editcore::SwatchOfColour(*current) : std::nullopt;
  update();
}

void TPickColorForm::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  p.fillRect(QRect(kPictureLeft, kPictureTop, 153, 100), kGround);
  const editcore::TSwatch* swatches = editcore::PaletteSwatches();
  for (int i = 0; i < editcore::kPaletteColumns * editcore::kPaletteRows; ++i) {
    const editcore::TSwatch& s = swatches[i];
    p.fillRect(QRect(kPictureLeft + s.x, kPictureTop + s.y, 12, 12), kSwatchBorder);
    p.fillRect(QRect(kPictureLeft + s.x + 1, kPictureTop + s.y + 1, 10, 10), ColourOf(s.colour));
  }
  p.setPen(kFramePen);
  for (const auto* s : {&marked_, &hovered_}) {
    if (!*s) continue;
    const editcore::TRect f = editcore::SwatchFrame(**s);
    p.drawRect(QRect(f.left, f.top, f.width - 1, f.height - 1));
  }
  if (overLabel_) {
    p.setPen(Qt::black);
    p.drawRect(defaultLabel_->geometry().adjusted(-1, -1, 0, 0));
  }
}

void TPickColorForm::Hover(QPoint at) {
  std::optional<editcore::TSwatch> s =
      rect().contains(at) ? editcore::SwatchAtWindowPoint(at.x(), at.y()) : std::nullopt;
  // Swatches are compared by colour only, so a move within one swatch, or across the ground,
  // causes no repaint.
  const bool same = s.has_value() == hovered_.has_value() && (!s || s->colour == hovered_->colour);
  if (same) return;
  hovered_ = s;
  update();
}

void TPickColorForm::mouseMoveEvent(QMouseEvent* event) {
  Hover(event->position().toPoint());
}

void TPickColorForm::mousePressEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  Hover(at);
  if (!rect().contains(at)) {
    // A press outside closes the pop-up.
    reject();
    return;
  }
  // A right or middle press, or a left press on the ground between swatches, leaves the pop-up
  // open.
  if (event->button() != Qt::LeftButton || !hovered_) return;
  result_ = editcore::PickedSwatch(*hovered_);
  chosen_ = true;
  accept();
}

bool TPickColorForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched != defaultLabel_) return false;
  QPalette p = defaultLabel_->palette();
  switch (event->type()) {
    case QEvent::Enter:
      // Dropping the hover frame when the mouse enters the label means a close from there no
      // longer counts a swatch as hovered.
      if (hovered_) {
        hovered_.reset();
      }
      overLabel_ = true;
      p.setColor(QPalette::Window, palette().color(QPalette::Button));
      defaultLabel_->setPalette(p);
      update();
      break;
    case QEvent::Leave:
      overLabel_ = false;
      p.setColor(QPalette::Window, kBackground);
      defaultLabel_->setPalette(p);
      update();
      break;
    case QEvent::MouseButtonPress:
      if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        result_ = editcore::PickedDefault();
        chosen_ = true;
        accept();
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

void TPickColorForm::done(int r) {
  // Every close passes here; only when nothing was chosen does the result come from the hover and
  // the opening colour, with 0 passed when there was none.
  if (!chosen_)
    result_ =
        editcore::ClosedResult(hovered_.has_value() && current_.has_value(), current_.value_or(0));
  QDialog::done(r);
}

editcore::TPickResult PickColor(QWidget* owner, int mode, QPoint screenPos,
                                std::optional<editcore::TColor> current) {
  TPickColorForm picker(owner);
  picker.Prepare(mode, current);
  picker.move(screenPos);
  ExecDialog(picker);
  return picker.Result();
}

}  // namespace client
