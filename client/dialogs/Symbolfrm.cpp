/*
 * Builds and runs the insert-symbol box. One tab holds a grid of symbols from editcore; the other
 * holds the special-character list and the separator-line builder. Every insertion goes through
 * Send, which drops empty texts and hands the rest to OnInsertText; InsertSymbolText then puts the
 * text into the rich editor and places the caret. Choosing a grid cell shows an enlarged hint at
 * the pointer, which is freed on leaving the grid, changing tab, pressing to drag or closing. An
 * event filter forwards presses on the sheets, the group and the labels to the frame's own mouse
 * handlers, which move the box.
 */
#include "client/dialogs/Symbolfrm.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>

#include "client/dialogs/QtText.h"
#include "client/dialogs/UpDown.h"
#include "foundation/GetDravikHinstace.h"
#include "platform/UiHooks.h"
#include "richedit/RichEdit.h"

namespace client {
namespace {

// The width is fixed; the height may range from kMinHeight to kMaxHeight, and the maximum is
// applied in showEvent.
constexpr int kWidth = 440;
constexpr int kMinHeight = 260;
constexpr int kMaxHeight = 265;

// Q16 and U16 copy UTF-16 code units one to one between QString and std::u16string.
QString Q16(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}
std::u16string U16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()),
                        static_cast<size_t>(s.size()));
}

QLabel* AddLabel(QWidget* parent, const char* text, QRect geometry) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setGeometry(geometry);
  return l;
}

}  // namespace

TInsertCharsForm::TInsertCharsForm(QWidget* owner) : QFrame(owner) {
  setObjectName(QStringLiteral("InsertCharsForm"));
  setWindowTitle(QStringLiteral("插入符号"));
  setFrameStyle(QFrame::Panel | QFrame::Raised);
  setLineWidth(2);
  setAutoFillBackground(true);
  setFixedWidth(kWidth);
  setMinimumHeight(kMinHeight);
  resize(kWidth, 262);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(3, 3);
  setGraphicsEffect(shadow);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("PageControl1"));
  pages_->setGeometry(6, 6, 428, 216);

  auto* symbols = new QWidget;
  symbols->setObjectName(QStringLiteral("CharsSheet"));
  grid_ = new QTableWidget(editcore::kSymbolGridRows, editcore::kSymbolGridCols, symbols);
  grid_->setObjectName(QStringLiteral("CharStringGrid"));
  grid_->horizontalHeader()->hide();
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setMinimumSectionSize(1);
  grid_->verticalHeader()->setMinimumSectionSize(1);
  grid_->horizontalHeader()->setDefaultSectionSize(22);
  grid_->verticalHeader()->setDefaultSectionSize(20);
  grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The width leaves room for sixteen 22-pixel columns plus one more column's width for the
  // vertical scroll bar, which is always shown.
  grid_->setGeometry(4, 4, 16 * 22 + 22, 180);
  grid_->setMouseTracking(true);
  // The grid's corner button stays a control with the headers hidden; a
  // screen reader reaches it too, so it gets a name.
  if (auto* corner = grid_->findChild<QAbstractButton*>())
    corner->setAccessibleName(QStringLiteral("全选"));
  // The viewport filter only looks for Leave, to drop the hint when the pointer leaves the grid.
  grid_->viewport()->installEventFilter(this);
  // currentCellChanged also fires on keyboard moves, so arrow keys update the hint and the chosen
  // cell too.
  connect(grid_, &QTableWidget::currentCellChanged, this,
          [this](int row, int col) { CellChosen(row, col); });
  connect(grid_, &QTableWidget::cellDoubleClicked, this, [this] { InsertClick(); });
  pages_->addTab(symbols, QStringLiteral("符号"));

  auto* special = new QWidget;
  special->setObjectName(QStringLiteral("SpecialSheet"));
  list_ = new QListWidget(special);
  list_->setObjectName(QStringLiteral("CharsListBox"));
  list_->setGeometry(4, 4, 150, 180);
  for (const auto& c : editcore::SpecialChars()) list_->addItem(Q16(c.item));
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { InsertClick(); });
  auto* group = new QGroupBox(QStringLiteral("横隔线"), special);
  group->setObjectName(QStringLiteral("GroupBox1"));
  group->setGeometry(160, 0, 260, 186);
  AddLabel(group, "组成字符：", QRect(8, 22, 70, 20));
  charsEdit_ = new QLineEdit(QStringLiteral("-*-*-"), group);
  charsEdit_->setObjectName(QStringLiteral("CharsEdit"));
  charsEdit_->setMaxLength(editcore::kSeparatorPatternMax);
  charsEdit_->setGeometry(78, 20, 90, 22);
  AddLabel(group, "长度：", QRect(8, 50, 70, 20));
  lengthEdit_ = new QLineEdit(QStringLiteral("60"), group);
  lengthEdit_->setObjectName(QStringLiteral("LengthEdit"));
  lengthEdit_->setGeometry(78, 48, 74, 22);
  lengthUpDown_ = new TUpDown(group, 0, editcore::kSeparatorLengthMax, 60);
  lengthUpDown_->setObjectName(QStringLiteral("LengthUpDown"));
  lengthUpDown_->setGeometry(152, 48, 16, 22);
  lengthUpDown_->SetBuddy(lengthEdit_);
  // The up-down follows the typed text only when it parses as an integer; BuildSeparator still
  // reads the edit's own text.
  connect(lengthEdit_, &QLineEdit::textChanged, this, [this](const QString& t) {
    bool ok = false;
    const int n = t.trimmed().toInt(&ok);
    if (ok) lengthUpDown_->SetPosition(n);
  });
  auto* help = AddLabel(group,
                        "说明：组成字符串最长只能10位。\n例子：组成字符为：\"-*-*-\"，长度为20，"
                        "则生成后的横隔线的样式为\n-*-*--*-*--*-*--*-*-",
                        QRect(8, 76, 246, 72));
  help->setWordWrap(true);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* lineBtn = new QPushButton(QStringLiteral("插入横隔线"), group);
  lineBtn->setObjectName(QStringLiteral("InsertLineBtn"));
  lineBtn->setGeometry(8, 152, 100, 26);
  connect(lineBtn, &QPushButton::clicked, this, [this] { InsertLineClick(); });
  pages_->addTab(special, QStringLiteral("特殊符号"));
  // The hint belongs to the grid, so changing tab removes it.
  connect(pages_, &QTabWidget::currentChanged, this, [this] { FreeHint(); });

  auto* insert = new QPushButton(QStringLiteral("插入符号"), this);
  insert->setObjectName(QStringLiteral("insertBtn"));
  insert->setGeometry(270, 228, 76, 26);
  connect(insert, &QPushButton::clicked, this, [this] { InsertClick(); });
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("CloseBtn"));
  close->setGeometry(354, 228, 76, 26);
  connect(close, &QPushButton::clicked, this, [this] { CloseClick(); });

  // FillGrid guards itself with filled_, so the grid is filled only once.
  FillGrid();
  // Presses on these drag the box, as on its background.
  for (QWidget* w : std::initializer_list<QWidget*>{symbols, special, group})
    w->installEventFilter(this);
  // This runs after every label exists, so each label in the box, the help text included, forwards
  // presses for dragging; the hint has no parent and is not found here.
  for (QLabel* l : findChildren<QLabel*>()) l->installEventFilter(this);
}

TInsertCharsForm::~TInsertCharsForm() {
  FreeHint();
}

void TInsertCharsForm::showEvent(QShowEvent* event) {
  QFrame::showEvent(event);
  setMaximumHeight(kMaxHeight);
  // Selecting the first special character means an insert on that tab has an item to send.
  if (list_->count() > 0 && !list_->currentItem()) list_->setCurrentRow(0);
  // The box is a child widget of the owner, so raise puts it above its siblings.
  raise();
}

void TInsertCharsForm::FillGrid() {
  if (filled_) return;
  filled_ = true;
  for (int row = 0; row < editcore::kSymbolGridRows; ++row)
    for (int col = 0; col < editcore::kSymbolGridCols; ++col) {
      const editcore::TSymbolCell cell = editcore::SymbolCell(col, row);
      auto* item = new QTableWidgetItem(Q16(cell.text));
      item->setTextAlignment(Qt::AlignCenter);
      // A cell that is not valid gets only the enabled flag, so it cannot be selected; if it
      // becomes current anyway, CellChosen hides the hint.
      if (!cell.valid) item->setFlags(Qt::ItemIsEnabled);
      grid_->setItem(row, col, item);
    }
}

void TInsertCharsForm::CellChosen(int row, int col) {
  // currentCellChanged reports -1 when the grid has no current cell.
  if (row < 0 || col < 0) return;
  const editcore::TSymbolCell cell = editcore::SymbolCell(col, row);
  // chosen_ also takes cells that are not valid; InsertSymbol decides what such a cell yields, and
  // Send drops an empty text.
  chosen_ = cell;
  if (!hint_) {
    // The hint is a parentless tooltip window, so it is not deleted with the box; FreeHint deletes
    // it, and the destructor calls FreeHint.
    hint_ = new QLabel(nullptr, Qt::ToolTip);
    hint_->setObjectName(QStringLiteral("SymbolHint"));
    QFont f = font();
    f.setPointSize(25);
    hint_->setFont(f);
    hint_->setAutoFillBackground(true);
    QPalette p = hint_->palette();
    p.setColor(QPalette::Window, QColor(255, 255, 225));  // clInfoBk
    hint_->setPalette(p);
    hint_->setMargin(4);
  }
  hint_->setText(Q16(cell.text));
  hint_->adjustSize();
  // The hint goes 15 pixels right of and below the pointer, pulled left to fit the screen: with
  // the area's right edge at 1919, a hint 60 wide and the pointer at x 1900, x goes from 1915 to
  // 1859.
  QPoint at = QCursor::pos() + QPoint(15, 15);
  if (const QScreen* s = QGuiApplication::screenAt(QCursor::pos())) {
    const QRect area = s->availableGeometry();
    at.setX(std::min(at.x(), area.right() - hint_->width()));
  }
  hint_->move(at);
  if (cell.valid)
    hint_->show();
  else
    hint_->hide();
}

void TInsertCharsForm::FreeHint() {
  // Because hint_ is a QPointer, a hint already deleted elsewhere reads as null here and is not
  // deleted again.
  if (hint_) delete hint_.data();
  hint_ = nullptr;
}

void TInsertCharsForm::Send(const editcore::TInsertText& text) {
  if (text.text.empty()) return;
  if (OnInsertText) OnInsertText(text);
}

void TInsertCharsForm::InsertClick() {
  // Tab 0 is the grid; the other tab sends the list's current item, and nothing is sent when no
  // item is current.
  if (pages_->currentIndex() == 0) {
    Send(editcore::InsertSymbol(chosen_));
    return;
  }
  if (QListWidgetItem* item = list_->currentItem())
    Send(editcore::InsertSpecialChar(U16(item->text())));
}

void TInsertCharsForm::InsertLineClick() {
  const editcore::TSeparatorResult r =
      editcore::BuildSeparator(U16(charsEdit_->text()), U16(lengthEdit_->text()));
  // A non-empty error shows in a box, and nothing is inserted.
  if (!r.error.empty()) {
    foundation::ShowMessageBox(0, AText(Q16(r.error)), AText(std::string_view("错误")),
                               platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  Send(r.insert);
}

void TInsertCharsForm::CloseClick() {
  FreeHint();
  // The box is only hidden; the owner deletes it after OnClosed.
  hide();
  if (OnClosed) OnClosed();
}

void TInsertCharsForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    CloseClick();
    return;
  }
  QFrame::keyPressEvent(event);
}

bool TInsertCharsForm::eventFilter(QObject* watched, QEvent* event) {
  // Viewport events always pass on, so grid clicks still choose cells.
  if (watched == grid_->viewport()) {
    if (event->type() == QEvent::Leave) FreeHint();
    return false;
  }
  auto* w = qobject_cast<QWidget*>(watched);
  if (w && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
            event->type() == QEvent::MouseButtonRelease)) {
    auto* me = static_cast<QMouseEvent*>(event);
    // The watched widget reports positions in its own coordinates; the event is rebuilt from the
    // global position in the frame's coordinates.
    QMouseEvent mapped(me->type(), mapFromGlobal(me->globalPosition().toPoint()),
                       me->globalPosition(), me->button(), me->buttons(), me->modifiers());
    if (event->type() == QEvent::MouseButtonPress)
      mousePressEvent(&mapped);
    else if (event->type() == QEvent::MouseMove)
      mouseMoveEvent(&mapped);
    else
      mouseReleaseEvent(&mapped);
    // The original event is eaten only while a drag offset exists; a release has just cleared it,
    // so releases always reach the watched widget.
    return mapped.isAccepted() && dragOffset_.has_value();
  }
  return false;
}

void TInsertCharsForm::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QFrame::mousePressEvent(event);
  FreeHint();
  // move later subtracts the same offset, so the box keeps its place under the pointer; the fixed
  // difference between pos() in parent coordinates and screen coordinates cancels out.
  dragOffset_ = event->globalPosition().toPoint() - pos();
  event->accept();
}

void TInsertCharsForm::mouseMoveEvent(QMouseEvent* event) {
  // The box moves only when a press set the offset and the left button is still held.
  if (!dragOffset_ || !(event->buttons() & Qt::LeftButton)) return QFrame::mouseMoveEvent(event);
  move(event->globalPosition().toPoint() - *dragOffset_);
  event->accept();
}

void TInsertCharsForm::mouseReleaseEvent(QMouseEvent* event) {
  dragOffset_.reset();
  QFrame::mouseReleaseEvent(event);
}

TInsertCharsForm* ShowInsertSymbol(QWidget* owner,
                                   std::function<void(const editcore::TInsertText&)> onInsert,
                                   std::function<void()> onClosed) {
  auto* box = new TInsertCharsForm(owner);
  box->OnInsertText = std::move(onInsert);
  box->OnClosed = std::move(onClosed);
  // The box is centred in the owner, with 0 as the lower limit: an owner 400 wide and a box 440
  // wide give x 0.
  if (owner)
    box->move(std::max(0, (owner->width() - box->width()) / 2),
              std::max(0, (owner->height() - box->height()) / 2));
  box->show();
  return box;
}

void InsertSymbolText(richedit::TCustomRichEdit20& editor, const editcore::TInsertText& text) {
  if (text.text.empty()) return;
  const int start = editor.GetSelStart();
  // When the replacement fails, the caret is left where it was.
  if (!editor.SetSelText(text.text)) return;
  // The caret goes caretOffset characters past the old selection start: start 10 and offset 3 give
  // 13.
  const int caret = start + text.caretOffset;
  editor.SetSelection(caret, caret, true);
}

}  // namespace client
