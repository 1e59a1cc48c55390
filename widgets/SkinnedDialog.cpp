/*
 * A frameless dialog drawn from a skin picture. The variant picks the options, and the picture and
 * caption are stored. The first show, or the next show after a change, builds the composed image
 * through ComposeLayeredPixels, cutting holes where child controls sit. With a compositor the
 * window is translucent and keeps per-pixel alpha; without one, a mask taken from the composed
 * alpha gives its shape. A left drag inside the drag rectangle moves the window.
 */
#include "widgets/SkinnedDialog.h"

#include <algorithm>

#include <QBitmap>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#if defined(QUILL_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#define QUILL_ASK_XCB 1
#endif

namespace widgets {

namespace {

// Empty means the platform is asked; once set, it decides HasCompositor for each dialog built
// afterwards.
std::optional<bool>& CompositorOverride() {
  static std::optional<bool> value;
  return value;
}

#ifdef QUILL_ASK_XCB
bool X11HasCompositor() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  // A running compositing manager owns this selection for screen 0.
  static const char kAtom[] = "_NET_WM_CM_S0";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof kAtom - 1, kAtom), nullptr);
  if (!atom) return false;
  const xcb_atom_t a = atom->atom;
  free(atom);
  if (a == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a), nullptr);
  if (!owner) return false;
  const bool has = owner->owner != XCB_NONE;
  free(owner);
  return has;
}
#endif

}  // namespace

TSkinOptions SkinOptionsFor(TSkinVariant variant) {
  TSkinOptions o;
  switch (variant) {
    // Login keeps each pixel's own alpha, draws no caption and cannot be dragged.
    case TSkinVariant::Login:
      o.DrawCaption = false;
      o.ReplaceKeyPixels = false;
      o.DragByCaption = false;
      break;
    // A message box is a tool window, and its caption is drawn inside the drag rectangle.
    case TSkinVariant::MessageBox:
      o.CaptionInDragRect = true;
      o.ToolWindow = true;
      break;
    default:
      break;
  }
  return o;
}

bool HasCompositor() {
  if (CompositorOverride()) return *CompositorOverride();
  const QString platform = QGuiApplication::platformName();
  // Wayland sessions are taken as always compositing.
  if (platform.startsWith(QLatin1String("wayland"))) return true;
#ifdef QUILL_ASK_XCB
  if (platform == QLatin1String("xcb")) return X11HasCompositor();
#endif
  return false;
}

void SetCompositorOverride(std::optional<bool> value) {
  CompositorOverride() = value;
}

TSkinnedDialog::TSkinnedDialog(QWidget* parent, TSkinVariant variant)
    : QDialog(parent), variant_(variant), options_(SkinOptionsFor(variant)) {
  Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
  if (options_.ToolWindow) flags |= Qt::Tool;
  setWindowFlags(flags);
  // Translucency must be chosen before the native window exists.
  translucent_ = HasCompositor();
  if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
  caption_.Font = font();
}

TSkinnedDialog::~TSkinnedDialog() = default;

void TSkinnedDialog::SetSkinBackground(const QImage& picture) {
  // With a null picture the composed image stays empty and the dialog paints plain window colour.
  picture_ = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_ARGB32);
  if (!picture_.isNull()) setFixedSize(picture_.size());
  // Marks the composition stale so that the next show rebuilds it.
  built_ = false;
}

void TSkinnedDialog::SetSkinCaptionFromLabel(const QLabel* label) {
  tagLAYEREDCAPTION c;
  const QRect g = label->geometry();
  c.Left = g.left();
  // Message boxes put the caption a quarter of the label's height down; the others 5 pixels down.
  c.Top = options_.CaptionInDragRect ? g.top() + g.height() / 4 : g.top() + 5;
  c.Text = label->text();
  c.Font = label->font();
  c.FontColor = label->palette().color(QPalette::WindowText);
  // Key colour 0 is black.
  c.KeyColor = 0;
  SetSkinCaption(c, g);
}

void TSkinnedDialog::SetSkinCaption(const tagLAYEREDCAPTION& caption, const QRect& dragRect) {
  caption_ = caption;
  dragRect_ = dragRect;
  hasCaption_ = true;
  built_ = false;
}

void TSkinnedDialog::PaintCaption() {
  if (!options_.DrawCaption || !hasCaption_ || caption_.Text.isEmpty()) return;
  // Paints into picture_ itself, so the caption passes through the same key and alpha rule as the
  // skin.
  QPainter p(&picture_);
  QFont f = caption_.Font;
  // Exact pixels: a caption in the key colour must stay key pixels.
  f.setStyleStrategy(QFont::NoAntialias);
  p.setFont(f);
  p.setPen(caption_.FontColor);
  p.setRenderHint(QPainter::TextAntialiasing, false);
  const QRect r = CaptionRect();
  if (options_.CaptionInDragRect) {
    const QString text = QFontMetrics(f).elidedText(caption_.Text, Qt::ElideRight, r.width());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
  } else {
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, caption_.Text);
  }
}

QRect TSkinnedDialog::CaptionRect() const {
  if (!hasCaption_) return {};
  QFont f = caption_.Font;
  f.setStyleStrategy(QFont::NoAntialias);
  const int line = QFontMetrics(f).height();
  if (options_.CaptionInDragRect) {
    // drawText clips to its rectangle: a label drawn shorter than the font's
    // line would cut off the descenders ("Quillary" read as "Quillarv").
    // Grow the rectangle about its middle, so the caption stays where the
    // form put it and nothing else moves.
    QRect r = dragRect_;
    if (r.height() < line) {
      const int grow = line - r.height();
      r.setTop(r.top() - grow / 2);
      r.setBottom(r.bottom() + (grow - grow / 2));
      // A rectangle pushed above row 0 is shifted down so it starts at 0.
      if (r.top() < 0) r.translate(0, -r.top());
    }
    return r;
  }
  // Otherwise the rectangle runs from the caption point to the picture's right and bottom edges,
  // and is at least one line high.
  const int w = std::max(picture_.width() - caption_.Left, 0);
  const int h = std::max(picture_.height() - caption_.Top, line);
  return QRect(caption_.Left, caption_.Top, w, h);
}

void TSkinnedDialog::CreateLayeredWindow() {
  controlRegion_ = QRegion();
  std::vector<TPixelRect> holes;
  for (QObject* o : children()) {
    auto* w = qobject_cast<QWidget*>(o);
    // Top-level windows, hidden children and widgets marked kSkinOverPicture cut no hole.
    if (!w || w->isWindow() || !w->isVisibleTo(this) || w->property(kSkinOverPicture).toBool())
      continue;
    const QRect g = w->geometry();
    controlRegion_ += g;
    // TPixelRect takes exclusive right and bottom edges, so left plus width is used rather than
    // QRect::right().
    holes.push_back({g.left(), g.top(), g.left() + g.width(), g.top() + g.height()});
  }
  built_ = true;
  if (picture_.isNull()) {
    composed_ = QImage();
    update();
    return;
  }
  PaintCaption();
  composed_ = QImage(picture_.size(), QImage::Format_ARGB32_Premultiplied);
  TLayeredPixelOptions options;
  options.ReplaceKeyPixels = options_.ReplaceKeyPixels;
  options.KeyColor = caption_.KeyColor;
  // The source is picture_ itself, so key pixels stay replaced there after the call.
  ComposeLayeredPixels(picture_.bits(), picture_.width(), picture_.height(),
                       static_cast<int>(picture_.bytesPerLine()), holes, options, composed_.bits(),
                       static_cast<int>(composed_.bytesPerLine()));
  // Without translucency the window mask is the only thing that gives the dialog its shape.
  if (!translucent_) ApplyOpaqueShape();
  update();
}

void TSkinnedDialog::ApplyOpaqueShape() {
  QImage shape(composed_.size(), QImage::Format_Mono);
  // Bit 1 marks a pixel the mask keeps.
  shape.setColor(0, qRgb(255, 255, 255));
  shape.setColor(1, qRgb(0, 0, 0));
  shape.fill(0);
  for (int y = 0; y < composed_.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(composed_.constScanLine(y));
    for (int x = 0; x < composed_.width(); ++x)
      if (qAlpha(line[x]) >= kOpaqueShapeThreshold || controlRegion_.contains(QPoint(x, y)))
        shape.setPixel(x, y, 1);
  }
  setMask(QBitmap::fromImage(shape));
}

void TSkinnedDialog::showEvent(QShowEvent* event) {
  if (!built_) CreateLayeredWindow();
  QDialog::showEvent(event);
  // Activated explicitly on each show, so that the frameless dialog takes focus.
  activateWindow();
}

void TSkinnedDialog::paintEvent(QPaintEvent*) {
  if (composed_.isNull()) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    return;
  }
  QPainter p(this);
  if (translucent_) {
    // Source mode clears the old pixels to transparent instead of blending over them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  } else {
    p.fillRect(rect(), palette().color(QPalette::Window));
  }
  p.drawImage(0, 0, composed_);
  // What the controls stand on: the dialog's own colour, as on a plain form.
  for (const QRect& r : controlRegion_) p.fillRect(r, palette().color(QPalette::Window));
}

void TSkinnedDialog::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && options_.DragByCaption &&
      dragRect_.contains(event->position().toPoint())) {
    // The pointer's offset from the window's top-left corner; while it is set, moves drag the
    // window.
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    event->accept();
    return;
  }
  QDialog::mousePressEvent(event);
}

void TSkinnedDialog::mouseMoveEvent(QMouseEvent* event) {
  // Moving by this offset keeps the pointer on the same spot of the window while the left button
  // is held.
  if (dragOffset_ && (event->buttons() & Qt::LeftButton)) {
    move(event->globalPosition().toPoint() - *dragOffset_);
    event->accept();
    return;
  }
  QDialog::mouseMoveEvent(event);
}

void TSkinnedDialog::mouseReleaseEvent(QMouseEvent* event) {
  if (dragOffset_ && event->button() == Qt::LeftButton) {
    dragOffset_.reset();
    event->accept();
    return;
  }
  QDialog::mouseReleaseEvent(event);
}

}  // namespace widgets
