#pragma once
// TUpDown: the small pair of arrow buttons beside an edit box that steps a
// position between a minimum and a maximum and writes it into its buddy
// edit. The buddy may hold any text meanwhile (even an empty one); the next
// step starts from the position, as the system's up-down control does.
//
// GUI thread only.

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace client {

class TUpDown : public QWidget {
  Q_OBJECT
 public:
  TUpDown(QWidget* parent, int min, int max, int position);

  void SetBuddy(QLineEdit* buddy) { buddy_ = buddy; }
  int Position() const { return position_; }
  // Clamped into [min, max]; the buddy is not written.
  void SetPosition(int position);
  // One step up or down (clamped), written into the buddy.
  void StepBy(int steps);

 signals:
  void positionChanged(int position);

 private:
  int min_, max_, position_;
  QLineEdit* buddy_ = nullptr;
};

}  // namespace client
