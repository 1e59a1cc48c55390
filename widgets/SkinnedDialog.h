#pragma once
// The skinned dialog: a frameless Qt dialog whose background is a picture
// with soft, partly transparent edges (per-pixel alpha) and whose controls
// show through holes in it.
//
// How a skinned dialog is made (the dialog's own code does only this):
//   1. derive from TSkinnedDialog, choose the variant, lay out the controls
//      with fixed geometry, as on a form;
//   2. SetSkinBackground(picture) (see widgets/SkinArtwork.h for ours) and
//      SetSkinCaptionFromLabel(a hidden caption label);
//   3. show it or exec() it: the skin is built when it is first shown
//      (CreateLayeredWindow), from the controls visible at that moment.
//
// Building the skin draws the caption text into the picture (in the label's
// font and colour, without antialiasing, so a caption drawn in the key
// colour magenta becomes solid key-colour text), then composes the picture
// by the pixel rule of widgets/LayeredPixels.h with one hole per visible
// child control (windowed or not); over each hole the dialog paints its own
// background colour, so the controls look as on a plain form. A control that
// draws itself over the skin (a picture button, a caption-less label) sets
// the property kSkinOverPicture to true: it cuts no hole. A press of the
// left button inside the caption label's rectangle drags the dialog (not in
// the login variant).
//
// With a compositing manager the window is translucent. Without one (plain
// X11, the offscreen platform) the dialog falls back to an opaque shape: the
// picture is drawn over the dialog's background colour and the window is cut
// to the pixels of alpha >= kOpaqueShapeThreshold plus the holes.
//
// Thread-safety: GUI thread only. Each dialog keeps its own skin state, so
// any number of skinned dialogs may be open at once.

#include <QDialog>
#include <QFont>
#include <QImage>
#include <QRegion>
#include <optional>

#include "widgets/LayeredPixels.h"

class QLabel;

namespace widgets {

// The dynamic property of a child control that draws over the skin picture.
inline constexpr char kSkinOverPicture[] = "skinOverPicture";

// The caption drawn into the skin picture.
struct tagLAYEREDCAPTION {
  int Top = 0;   // picture pixels: the caption label's top + 5
  int Left = 0;  // the caption label's left
  QString Text;
  QFont Font;
  QColor FontColor = Qt::black;
  TColorRef KeyColor = 0;  // replaces key pixels; every dialog passes black
};

// The variants of the skin routines, as the dialogs use them.
enum class TSkinVariant {
  Standard,     // caption at (Left, Top), key pixels replaced, caption drags
  InputBox,     // as Standard
  PasswordBox,  // as Standard
  Login,        // no caption drawn, no key replacement, no drag
  MessageBox,   // caption centred vertically and elided in the drag rectangle; no task-bar entry
};

struct TSkinOptions {
  bool DrawCaption = true;
  bool ReplaceKeyPixels = true;
  bool DragByCaption = true;
  bool CaptionInDragRect = false;
  bool ToolWindow = false;
};
TSkinOptions SkinOptionsFor(TSkinVariant variant);

// True when the windows of this display can be translucent (a Wayland
// session, or an X11 display whose compositing manager owns _NET_WM_CM_S0).
bool HasCompositor();
// Tests: force the answer (nothing: ask the display again).
void SetCompositorOverride(std::optional<bool> value);

class TSkinnedDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSkinnedDialog(QWidget* parent = nullptr,
                          TSkinVariant variant = TSkinVariant::Standard);
  ~TSkinnedDialog() override;

  // The background picture (any format; kept as 32-bit ARGB). The dialog
  // takes the picture's size. An empty picture leaves the dialog unskinned
  // but working.
  void SetSkinBackground(const QImage& picture);
  // Caption from a (normally hidden) label: Top = its top + 5, Left, its
  // text, font and text colour, key colour black; the drag rectangle is the
  // label's geometry. For the message-box variant pass the caption Top as
  // the label's top plus a quarter of its height.
  void SetSkinCaptionFromLabel(const QLabel* label);
  void SetSkinCaption(const tagLAYEREDCAPTION& caption, const QRect& dragRect);

  // Builds the skin now from the controls visible now; normally run by the
  // first showing. Building again replaces the skin.
  void CreateLayeredWindow();

  bool SkinBuilt() const { return built_; }
  bool Translucent() const { return translucent_; }
  TSkinVariant Variant() const { return variant_; }
  // The picture as shown: premultiplied ARGB32 with the holes cut (tests).
  const QImage& ComposedPicture() const { return composed_; }
  // The picture after the caption and the key colour went into it.
  const QImage& SkinPicture() const { return picture_; }
  // The union of the visible controls' rectangles at the last build.
  const QRegion& ControlRegion() const { return controlRegion_; }
  const QRect& DragRect() const { return dragRect_; }
  // Where the caption text is drawn: at least one line of the caption's font
  // tall, even when the caption label is shorter than that line.
  QRect CaptionRect() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void PaintCaption();
  void ApplyOpaqueShape();

  TSkinVariant variant_;
  TSkinOptions options_;
  bool translucent_ = false;
  bool built_ = false;
  bool hasCaption_ = false;
  QImage picture_;
  QImage composed_;
  QRegion controlRegion_;
  tagLAYEREDCAPTION caption_;
  QRect dragRect_;
  std::optional<QPoint> dragOffset_;
};

}  // namespace widgets
