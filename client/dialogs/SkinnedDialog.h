#pragma once
// TSkinnedDialog: the frame of the client's small borderless dialogs (the
// administrator check, the password change, the input box, the login box):
// a background picture with rounded edges, the caption text of a hidden
// caption label drawn onto it in black, and a caption area by which the
// user drags the dialog. The dialog's controls are ordinary child widgets
// drawn over the picture.
//
// State is kept per window: any number of skinned dialogs, of one class or
// of several, can be open at once. Esc cancels (result 2); the Tag property
// mirrors the modal result as the dialogs' callers read it.
//
// TImageButton is the picture button of these dialogs: it shows its picture
// at rest, the picture under the mouse while the mouse is over it (keeping
// the replaced one to put back), and reports clicks.
//
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace client {

class TImageButton : public QLabel {
  Q_OBJECT
 public:
  TImageButton(const QPixmap& atRest, const QPixmap& underMouse, QWidget* parent);
  void SetPictures(const QPixmap& atRest, const QPixmap& underMouse);
  // Runs the click as a mouse click would.
  void Click() { emit clicked(); }

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QPixmap underMouse_;
  QPixmap kept_;
};

class TSkinnedDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSkinnedDialog(QWidget* owner);

  // The picture behind the controls; the dialog takes its size.
  void SetBackground(const QImage& picture);
  const QImage& Background() const { return background_; }
  // The hidden label whose text, font and place give the caption; its bounds
  // are the drag area.
  void SetCaptionLabel(QLabel* label);
  QRect DragRect() const;

  // Closes with the result and sets Tag to it.
  void CloseWith(int result);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void reject() override;

 private:
  QImage background_;
  QLabel* caption_ = nullptr;
  bool dragging_ = false;
  QPoint dragOffset_;
};

// Our own drawn pictures for these dialogs.
// A background of the size: a rounded panel, white to light blue, with a
// caption band at the top.
QImage DrawDialogBackground(QSize size);
// The OK and Cancel button pictures (frames of the button strip at rest and
// under the mouse) and the close picture.
QPixmap DrawButtonPicture(const QString& text, bool underMouse);
QPixmap DrawClosePicture(bool underMouse);

}  // namespace client
