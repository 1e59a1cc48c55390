/*
 * Builds the up-down control as two auto-repeating arrow buttons stacked with no margins or
 * spacing. Each click calls StepBy with +1 or -1. StepBy clamps through SetPosition, writes the
 * result into the buddy when one is set, and emits positionChanged. SetPosition alone only clamps,
 * so code that presets a value fills the buddy itself.
 */
#include "client/dialogs/UpDown.h"

#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace client {

TUpDown::TUpDown(QWidget* parent, int min, int max, int position)
    : QWidget(parent), min_(min), max_(max), position_(std::clamp(position, min, max)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int step : {1, -1}) {
    auto* b = new QToolButton(this);
    b->setObjectName(step > 0 ? QStringLiteral("Up") : QStringLiteral("Down"));
    b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    // An arrow says nothing to a screen reader.
    b->setAccessibleName(step > 0 ? QStringLiteral("增大") : QStringLiteral("减小"));
    b->setAutoRepeat(true);
    // NoFocus means a click on an arrow leaves keyboard focus where it was, e.g. in the buddy
    // edit.
    b->setFocusPolicy(Qt::NoFocus);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(b, &QToolButton::clicked, this, [this, step] { StepBy(step); });
    layout->addWidget(b);
  }
}

void TUpDown::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
}

void TUpDown::StepBy(int steps) {
  SetPosition(position_ + steps);
  if (buddy_) buddy_->setText(QString::number(position_));
  // Emitted on every step, even when the clamp left the position unchanged, e.g. an Up click at
  // the maximum.
  emit positionChanged(position_);
}

}  // namespace client
