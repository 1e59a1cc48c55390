/*
 * Builds and drives the option panel. TOptionListForm reads the groups once from the language file
 * and makes a TOptionHeader and a QListWidget for each group on an inner widget inside the scroll
 * area. It places them with the layout arithmetic of OptionList.h. Each group's state lives in
 * groups_, keyed by its number, while order_ sets the top-to-bottom order by header object name. A
 * header click toggles a group, an item click runs the SHOW and DOEV commands of the item's event,
 * and every state change ends in a relayout that also sizes the inner widget and so the scroll
 * range.
 */
#include "server/ui/OptionListForm.h"

#include <QLinearGradient>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include "server/ui/OptionList.h"
#include "server/ui/ServerArtwork.h"

namespace server {

TOptionHeader::TOptionHeader(int number, const QString& caption, QWidget* parent)
    : QWidget(parent), number_(number), caption_(caption) {
  // The object name is the key in order_, so it decides where the group stands in the column.
  setObjectName(QStringLiteral("OptionPanel%1").arg(number));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kOptionHeaderHeight);
}

void TOptionHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool first = number_ == 1;
  QPainterPath shape;
  // The rounded shape reaches 6 pixels below the widget, so only the top corners are rounded and
  // the bottom edge stays square against the list.
  shape.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 6), 5, 5);
  p.setClipPath(shape);
  if (first) {
    p.fillRect(rect(), QColor(21, 83, 194));
  } else {
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(193, 207, 255));
    p.fillRect(rect(), g);
  }
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  // The hover colour takes priority over the first group's white text and the other groups' black
  // text.
  p.setPen(hot_ ? QColor(66, 142, 255) : first ? QColor(Qt::white) : QColor(Qt::black));
  p.drawText(QRect(10, 0, width() - 40, height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
  // The button: a chevron up when open, down when closed.
  const QPointF c(width() - 14, height() / 2.0);
  p.setPen(QPen(first ? QColor(Qt::white) : QColor(21, 83, 194), hot_ ? 2.4 : 1.8));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, 8, 8);
  // d is negative when open, so the middle point sits above the two ends and the chevron points
  // up.
  const double d = open_ ? -2 : 2;
  p.drawPolyline(QPolygonF({QPointF(c.x() - 4, c.y() - d), QPointF(c.x(), c.y() + d),
                            QPointF(c.x() + 4, c.y() - d)}));
}

void TOptionHeader::enterEvent(QEnterEvent*) {
  hot_ = true;
  update();
}

void TOptionHeader::leaveEvent(QEvent*) {
  hot_ = false;
  update();
}

void TOptionHeader::mouseReleaseEvent(QMouseEvent* event) {
  // Only a release inside the header counts, so pressing and then dragging out cancels the click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked(number_);
}

TOptionListForm::TOptionListForm(const std::string& languageFile, QWidget* parent)
    : QScrollArea(parent), languageFile_(languageFile), order_(&OptionComponentLess) {
  setObjectName("OptionListForm");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::NoFrame);
  inner_ = new QWidget;
  inner_->setAutoFillBackground(true);
  QPalette pal = inner_->palette();
  pal.setColor(QPalette::Window, QColor(112, 142, 223));
  inner_->setPalette(pal);
  setWidget(inner_);
  // The scroll area does not resize the inner widget. LayoutOptionGroups sets its size, and that
  // size sets the scroll range.
  setWidgetResizable(false);
}

void TOptionListForm::showEvent(QShowEvent* event) {
  QScrollArea::showEvent(event);
  // Building happens once, on the first show, and later shows only relayout.
  BuildOptionGroups();
  LayoutOptionGroups();
}

void TOptionListForm::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  LayoutOptionGroups();
}

void TOptionListForm::BuildOptionGroups() {
  if (built_) return;
  // The flag is set before reading, so an unreadable file leaves the panel empty and is not read
  // again.
  built_ = true;
  for (const auto& def : ReadOptionGroups(languageFile_)) {
    TGroup g;
    g.Header = new TOptionHeader(def.Number, QString::fromStdString(def.Name), inner_);
    g.List = new QListWidget(inner_);
    g.List->setObjectName(QStringLiteral("OptionListView%1").arg(def.Number));
    g.List->setFrameShape(QFrame::NoFrame);
    g.List->setIconSize(QSize(16, 16));
    g.List->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g.List->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    g.List->setCursor(Qt::PointingHandCursor);
    g.List->setMouseTracking(true);
    g.List->setStyleSheet(
        QStringLiteral("QListWidget { background: %1; padding-top: 30px; padding-left: 10px; }"
                       "QListWidget::item { padding: 4px; }"
                       "QListWidget::item:hover { color: rgb(21,83,194); text-decoration: underline; }")
            .arg(def.Number == 1 ? "rgb(239,243,255)" : "rgb(214,223,247)"));
    for (const auto& item : def.Items) {
      new QListWidgetItem(QIcon(OptionPicture(item.ImageIndex)), QString::fromStdString(item.Name),
                          g.List);
      // Events stays parallel to the list rows: row r of the list fires Events[r].
      g.Events.push_back(item.OnClick);
    }
    g.State = def.Visible ? 1 : 0;
    g.Header->setVisible(def.Visible);
    g.List->setVisible(def.Visible);
    const int n = def.Number;
    connect(g.Header, &TOptionHeader::clicked, this, [this](int number) { ToggleGroup(number); });
    // The click looks the group up by its number in groups_ and does not capture g, which is a
    // local copy.
    connect(g.List, &QListWidget::itemClicked, this, [this, n](QListWidgetItem* item) {
      auto it = groups_.find(n);
      if (it == groups_.end()) return;
      const int row = it->second.List->row(item);
      if (row >= 0 && row < static_cast<int>(it->second.Events.size()))
        FireOptionEvent(it->second.Events[static_cast<std::size_t>(row)]);
      LayoutOptionGroups();
    });
    order_[g.Header->objectName().toStdString()] = n;
    groups_[n] = g;
    SizeList(groups_[n]);
  }
}

void TOptionListForm::SizeList(TGroup& g) {
  const int count = g.List->count();
  // Rows are at least 16 pixels high. Three items with a 20-pixel row hint give (20 + 2) * 3 + 40
  // = 106 pixels, and an empty list gives 40.
  const int h = count > 0 ? std::max(g.List->sizeHintForRow(0), 16) : 16;
  g.List->setFixedHeight(count > 0 ? (h + 2) * count + 40 : 40);
}

void TOptionListForm::LayoutOptionGroups() {
  std::vector<TOptionGroupBox> boxes;
  for (const auto& [name, n] : order_) {
    const TGroup& g = groups_.at(n);
    boxes.push_back({n, g.State, g.List->height()});
  }
  // The scroll bar's width is added to the viewport width here and taken off again inside the
  // arithmetic, so each group is the viewport width minus 24.
  const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
  const int total = server::LayoutOptionGroups(boxes, viewport()->width() + bar, bar);
  for (const auto& b : boxes) {
    TGroup& g = groups_.at(b.Number);
    if (b.State == 0) {
      g.Header->hide();
      g.List->hide();
      continue;
    }
    // Header and list share the same top. The header is raised over the list, and the list's
    // 30-pixel top padding keeps its items below the header.
    g.List->setGeometry(12, b.Top, b.Width, g.List->height());
    g.List->setVisible(b.ListVisible);
    g.Header->setGeometry(12, b.Top, b.Width, kOptionHeaderHeight);
    g.Header->SetOpen(b.ListVisible);
    g.Header->show();
    g.Header->raise();
  }
  // The inner widget is never shorter than the viewport, so its background fills the panel even
  // when there are few groups.
  inner_->resize(viewport()->width(), std::max(total, viewport()->height()));
}

void TOptionListForm::FireOptionEvent(const std::string& name) {
  const auto commands = ReadOptionEvent(languageFile_, name);
  if (commands) {
    for (const auto& value : *commands) {
      const auto cmd = ParseOptionCommand(value);
      if (!cmd) continue;
      if (cmd->Verb == TOptionCommand::TVerb::Show) {
        // SHOW 0 hides every group but the first, SHOW n expands group n, and commands with other
        // verbs are skipped.
        if (cmd->Number == 0)
          ResetOptionGroups();
        else
          ShowOptionGroup(cmd->Number);
      } else if (cmd->Verb == TOptionCommand::TVerb::DoEvent && PostConsoleAction) {
        const int action = cmd->Number;
        // DOEV actions are queued on the event loop, so they run after all of this event's
        // commands and the relayout. The callback is checked again when the action runs.
        QTimer::singleShot(0, this, [this, action] {
          if (PostConsoleAction) PostConsoleAction(action);
        });
      }
    }
  }
  // This runs even when the event does not exist, so an item click always ends with a fresh
  // layout.
  LayoutOptionGroups();
}

void TOptionListForm::ResetOptionGroups() {
  for (auto& [n, g] : groups_)
    if (n != 1) g.State = 0;
  LayoutOptionGroups();
}

void TOptionListForm::ShowOptionGroup(int n) {
  auto it = groups_.find(n);
  if (it == groups_.end()) return;
  // State 1 always expands the group, even one that was collapsed or hidden.
  it->second.State = 1;
  SizeList(it->second);
  LayoutOptionGroups();
}

void TOptionListForm::ToggleGroup(int n) {
  auto it = groups_.find(n);
  if (it == groups_.end()) return;
  // A hidden group (state 0) is expanded too, since every state other than 1 goes to 1.
  it->second.State = it->second.State == 1 ? 2 : 1;
  LayoutOptionGroups();
}

int TOptionListForm::GroupState(int n) const {
  auto it = groups_.find(n);
  // -1 marks a number with no group, kept apart from the three states.
  return it == groups_.end() ? -1 : it->second.State;
}

QListWidget* TOptionListForm::GroupList(int n) const {
  auto it = groups_.find(n);
  return it == groups_.end() ? nullptr : it->second.List;
}

TOptionHeader* TOptionListForm::GroupHeader(int n) const {
  auto it = groups_.find(n);
  return it == groups_.end() ? nullptr : it->second.Header;
}

}  // namespace server
