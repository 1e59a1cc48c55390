#pragma once
// TEditorMarginMarker: the marker in the editor's left margin that shows the
// caret's line. While a library is open, the editor's left 20 pixels are a
// strip in RGB(236, 233, 216), as high as the editor's client area, with the
// marker picture at x 2 and 3 pixels below the top of the caret's line. The
// strip is drawn after the text on every paint and repainted when the
// selection moves (the text's left margin of 25 pixels keeps it clear of
// the text).
//
// GUI thread only; owned by the editor tools of the main window, which it
// must not outlive.

#include <QColor>
#include <QImage>
#include <QObject>
#include <QRect>
#include <functional>

namespace richedit {
class TCustomRichEdit20;
}

namespace client {

class TQuillEditMainForm;

class TEditorMarginMarker : public QObject {
  Q_OBJECT
 public:
  static constexpr int kStripWidth = 20;
  static const QColor kStripColour;  // RGB(236, 233, 216)

  explicit TEditorMarginMarker(TQuillEditMainForm& window);
  ~TEditorMarginMarker() override;

  // The marker picture (16 x 16).
  static QImage MarkerImage();
  // Whether the strip shows now (a library is open).
  bool Shown() const;
  // Where the marker picture goes in the editor's viewport now.
  QRect MarkerRect() const;
  // Draws the strip on the editor's viewport (its paint event).
  void Paint();
  // Asks for the strip to be drawn again.
  void Repaint();

 private:
  TQuillEditMainForm& window_;
  QImage marker_;
  std::function<void(richedit::TCustomRichEdit20&)> previousPaint_;
};

}  // namespace client
