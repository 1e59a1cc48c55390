#pragma once
// A picture button of the skinned dialogs: shows its resting picture, the
// hot picture while the mouse is over it (the picture it replaced is kept
// and put back when the mouse leaves), and reports a click of the left
// button released over it. Tag carries the dialog's answer for the button
// (1 OK, 2 Cancel, as the dialogs use it). Hand cursor.
//
// GUI thread only.

#include <QLabel>
#include <QPixmap>

namespace widgets {

class TSkinImage : public QLabel {
  Q_OBJECT

 public:
  explicit TSkinImage(QWidget* parent = nullptr);

  // Resting and hot pictures; the widget takes the resting picture's size.
  void SetPictures(const QPixmap& resting, const QPixmap& hot);
  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }
  bool Hot() const { return hot_; }

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap resting_, hotPicture_, kept_;
  int tag_ = 0;
  bool hot_ = false;
  bool pressed_ = false;
};

}  // namespace widgets
