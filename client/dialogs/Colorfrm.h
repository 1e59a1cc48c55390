#pragma once
// TPickColorForm: the drop-down colour palette under the editor's text and
// background colour buttons: 40 swatches (editcore/ColourPalette.h) and a
// default entry ("自动" or "无"). The swatch under the mouse is framed; a
// click on it chooses its colour, a click on the default entry chooses
// "automatic" (a result of its own, never confused with black). Closing it
// any other way (a click outside, Esc) keeps the colour it opened with when
// a swatch was still hovered (and it opened with one), else answers "no
// choice".
//
// A pop-up without caption, 160 x 144, run modally through ExecDialog; the
// picture is drawn from the palette's table, hits are found by geometry.
//
// GUI thread only.

#include <QDialog>
#include <optional>

#include "client/editcore/ColourPalette.h"

class QLabel;

namespace client {

class TPickColorForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPickColorForm(QWidget* owner);

  // Mode 1: the default entry reads "自动"; otherwise "无". The swatch of
  // `current` (when it is a palette colour) is framed; none: no colour yet.
  void Prepare(int mode, std::optional<editcore::TColor> current);
  editcore::TPickResult Result() const { return result_; }
  // The swatch under the mouse, none over the ground and outside.
  const std::optional<editcore::TSwatch>& Hovered() const { return hovered_; }

  void done(int r) override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Hover(QPoint windowPoint);

  QLabel* defaultLabel_;
  std::optional<editcore::TColor> current_;
  std::optional<editcore::TSwatch> marked_;  // the colour it opened with
  std::optional<editcore::TSwatch> hovered_;
  editcore::TPickResult result_;
  bool chosen_ = false;
  bool overLabel_ = false;
};

// Pops the palette up at the screen point and answers what was chosen.
editcore::TPickResult PickColor(QWidget* owner, int mode, QPoint screenPos,
                                std::optional<editcore::TColor> current);

// A palette colour (0x00BBGGRR) as Qt's colour.
QColor ColourOf(editcore::TColor colour);

}  // namespace client
