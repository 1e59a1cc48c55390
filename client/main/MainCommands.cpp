/*
 * Builds and runs the main window's text-formatting and window commands: actions added to the
 * window, a text tool bar above the editor (font name and size, text and background colour, date
 * and time, syntax colouring, save-as and area buttons), and entries in the File, Edit,
 * Operations, View and Help menus. The constructor builds the actions first, then the tool bar and
 * the menus, which look those actions up by object name through the window, so that order must
 * stay. Steps that show a dialog or leave the program (save name, print, palette, reader, URL
 * opener) go through the process-wide hooks set by SetMainCommandHooks; each falls back to a Qt
 * default when its hook is empty. Commands that change the text return early unless Writable, and
 * updatingBoxes_ keeps the font boxes from writing back while they follow the caret.
 */
#include "client/main/MainCommands.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFontComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "client/core/ClientTempDir.h"
#include "client/core/ClientTexts.h"
#include "client/core/MainWindowRules.h"
#include "client/editcore/PLToRtf.h"
#include "client/dialogs/Customiconfrm.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/Properfram.h"
#include "client/dialogs/QtText.h"
#include "client/main/Editmainfrm.h"
#include "client/main/PrintProgress.h"
#include "client/main/PrintSetup.h"
#include "client/main/Loginfrm.h"
#include "client/main/ZHintWindow.h"
#include "foundation/AutoCursor.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/PathRoutines.h"
#include "foundation/TextRoutines.h"
#include "platform/CodePage.h"
#include "platform/DateTime.h"
#include "platform/Paths.h"
#include "richedit/RichAttributes.h"
#include "richedit/RichEdit.h"
#include "richedit/RichEditStrings.h"
#include "widgets/ChineseFileColumns.h"

namespace client {
namespace {

// One hook set for the whole process, kept in a function-local static; SetMainCommandHooks
// replaces it whole, so a field left empty there brings back its default.
TMainCommandHooks& Hooks() {
  static TMainCommandHooks hooks;
  return hooks;
}

// "name|pattern|name|pattern" as Qt's filter list.
QString QtFilter(const char* utf8) {
  // Parts are taken in pairs (name, pattern), so a trailing name without a pattern is dropped.
  const QStringList parts = QString::fromUtf8(utf8).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    filters << (parts[i].contains(QLatin1Char('(')) ? parts[i]
                                                   : parts[i] + " (" + parts[i + 1] + ")");
  return filters.join(QStringLiteral(";;"));
}

QString DefaultSaveFileName(QWidget* parent, const QString& title, const QString& filter,
                            const QString& proposed) {
  return widgets::ChooseSaveFileName(parent, title, proposed, filter);
}

bool DefaultPrint(QWidget* parent, const QString& title, bool& cancelled) {
  cancelled = false;
  // A false result without cancelled makes File_PrintActionExecute report that no printer was
  // found, which is also what a failed print or a parent that is not the main window lead to.
  if (QPrinterInfo::availablePrinters().isEmpty()) return false;
  auto* window = qobject_cast<TQuillEditMainForm*>(parent);
  if (!window) return false;
  QPrinter printer;
  ApplyPrintSetup(printer);
  QPrintDialog dialog(&printer, parent);
  dialog.setObjectName(QStringLiteral("PrintDialog1"));
  // A rejected print dialog counts as handled: true with cancelled set, so no message follows.
  if (ExecDialog(dialog) != QDialog::Accepted) {
    cancelled = true;
    return true;
  }
  switch (PrintWithProgress(parent, *window->Editor(), title, printer)) {
    case TPrintOutcome::Printed:
      return true;
    case TPrintOutcome::Cancelled:
      cancelled = true;
      return true;
    case TPrintOutcome::Failed:
      return false;
  }
  return false;
}

TPaletteAnswer DefaultPalette(QWidget* parent, QPoint, int kind,
                              std::optional<TColourValue> current, TColourValue& chosen) {
  QColorDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("ColorDialog"));
  dialog.setWindowTitle(kind == kBackColour ? QStringLiteral("背景颜色") : QStringLiteral("文字颜色"));
  // Colour values keep red in the low byte, green in the next and blue in bits 16 to 23; for
  // example 0x0080FF is red 255, green 128, blue 0.
  if (current)
    dialog.setCurrentColor(QColor(*current & 0xFF, (*current >> 8) & 0xFF, (*current >> 16) & 0xFF));
  if (ExecDialog(dialog) != QDialog::Accepted) return TPaletteAnswer::NoChoice;
  const QColor c = dialog.currentColor();
  // Packed back in the same byte order as it was read: red 255, green 128, blue 0 gives 0x0080FF.
  chosen = static_cast<TColourValue>(c.red() | c.green() << 8 | c.blue() << 16);
  return TPaletteAnswer::Colour;
}

// The reading page full screen; Esc closes it.
void DefaultShowReader(QWidget* parent, const QString& pageFile) {
  QDialog reader(parent);
  reader.setObjectName(QStringLiteral("ReaderDialog"));
  reader.setWindowTitle(QStringLiteral("阅读模式"));
  auto* view = new QTextBrowser(&reader);
  view->setObjectName(QStringLiteral("ReaderView"));
  // Links in the page are not followed: a click does not navigate away from the reading page.
  view->setOpenLinks(false);
  std::string bytes;
  ReadFileBytes(AText(pageFile), bytes);
  view->setHtml(QText(bytes));
  auto* layout = new QVBoxLayout(&reader);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  // Full screen without a frame button to close; Esc ends it through the dialog's reject.
  reader.setWindowState(Qt::WindowFullScreen);
  ExecDialog(reader);
}

void DefaultOpenUrl(const QString& address) {
  QDesktopServices::openUrl(QUrl(address));
}

QColor FromColourValue(TColourValue c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The editor's own background as a colour value.
TColourValue EditorBackground(const QWidget* editor) {
  const QColor c = editor->palette().color(QPalette::Base);
  return static_cast<TColourValue>(c.red() | c.green() << 8 | c.blue() << 16);
}

// A colour button's face: the letter and, under it, its colour; drawn in
// `ink` with the colour bar faded when `disabled`.
QPixmap ColourButtonFace(bool background, std::optional<TColourValue> colour, bool disabled) {
  // Disabled faces use grey for the letter and the frame so they differ clearly from the enabled
  // ones.
  const QColor ink = disabled ? QColor(160, 160, 160) : QColor(Qt::black);
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(11);
  f.setBold(true);
  p.setFont(f);
  if (background) {
    // The background button draws a box behind the letter, which tells it apart from the text
    // colour button.
    p.setPen(disabled ? ink : QColor(60, 60, 60));
    p.drawRect(2, 1, 11, 9);
  }
  p.setPen(ink);
  p.drawText(QRect(0, 0, 16, 12), Qt::AlignCenter, QStringLiteral("A"));
  if (colour) {
    QColor bar = FromColourValue(*colour);
    // A disabled bar keeps its hue with a third of the saturation and a fixed brightness of 200,
    // so it looks faded but still shows which colour it holds.
    if (disabled) bar = QColor::fromHsv(bar.hsvHue(), bar.hsvSaturation() / 3, 200);
    p.fillRect(1, 12, 14, 4, bar);
  } else {
    // No colour chosen yet: an empty outline where the bar would be.
    p.drawRect(1, 12, 13, 3);
  }
  return pm;
}

// The face in both states: Qt's generated disabled picture keeps a black
// letter nearly black, so the disabled one is drawn here.
QIcon ColourButtonIcon(bool background, std::optional<TColourValue> colour) {
  QIcon icon;
  icon.addPixmap(ColourButtonFace(background, colour, false), QIcon::Normal);
  icon.addPixmap(ColourButtonFace(background, colour, true), QIcon::Disabled);
  return icon;
}

}  // namespace

void SetMainCommandHooks(TMainCommandHooks hooks) {
  Hooks() = std::move(hooks);
}

TMainCommands::TMainCommands(TQuillEditMainForm& window)
    : QObject(&window), window_(window), plConfig_(platform::ProgramFolder() + "PLconfig.ini") {
  setObjectName(QStringLiteral("MainCommands"));
  BuildActions();
  BuildToolBar();
  BuildMenus();
  QStatusBar* status = window_.statusBar();
  statusBar_ = status;
  // Mouse tracking on the bar and on each label panel lets move events arrive without a pressed
  // button, which the tag panel's hint needs.
  status->setMouseTracking(true);
  status->installEventFilter(this);
  for (QLabel* panel : status->findChildren<QLabel*>()) {
    panel->setMouseTracking(true);
    panel->installEventFilter(this);
  }
  auto* editor = window_.Editor();
  // Each caret move shows the selection's font in the name and size boxes.
  connect(editor, &QTextEdit::cursorPositionChanged, this, [this, editor] {
    ShowSelectionFont(QString::fromStdU16String(editor->SelAttributes().GetName()),
                      editor->SelAttributes().GetSize());
  });
  // The formatting controls start disabled and stay so until a library is opened.
  SetLibraryControlsEnabled(false);
  // The attachment panel may start hidden (its own setting).
  if (auto* panel = window_.findChild<QWidget*>(QStringLiteral("FJPanel")))
    window_.Action("Fun_ShowAdjuctAction")->setChecked(!panel->isHidden());
}

QAction* TMainCommands::AddAction(const char* name, const char* caption, QKeySequence key) {
  auto* a = new QAction(QString::fromUtf8(caption), &window_);
  a->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) a->setShortcut(key);
  // Added to the window so its shortcut works even when the action sits in no menu.
  window_.addAction(a);
  return a;
}

void TMainCommands::BuildActions() {
  // Only when the window already has the exit action; it gets Alt+X as its shortcut.
  if (QAction* exit = window_.Action("File_ExitAction"))
    exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
  connect(AddAction("Edit_SaveDocAsAction", "另存为...",
                    QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S)),
          &QAction::triggered, this, [this] { Edit_SaveDocAsActionExecute(0); });
  // A command without an effect is shown, disabled.
  AddAction("Edit_FindAllAction", "全文查找")->setEnabled(false);
  connect(AddAction("File_PrintAction", "打印", QKeySequence(Qt::CTRL | Qt::Key_P)),
          &QAction::triggered, this, &TMainCommands::File_PrintActionExecute);
  const struct {
    const char* name;
    const char* caption;
    int tag;
  } areas[] = {{"Fun_ShowTreeViewAction", "目录树", 1},
               {"Fun_ShowToolBarAction", "工具栏", 2},
               {"Fun_ShowAdjuctAction", "附件栏", 3}};
  for (const auto& area : areas) {
    QAction* a = AddAction(area.name, area.caption);
    a->setCheckable(true);
    a->setChecked(true);
    // The tag (1 tree, 2 tool bar, 3 attachment panel) selects the case in Fun_ShowAreaExecute.
    a->setData(area.tag);
    connect(a, &QAction::triggered, this, [this, a] { Fun_ShowAreaExecute(a); });
  }
  connect(AddAction("Fun_ReaderAction", "阅读模式", QKeySequence(Qt::Key_F10)),
          &QAction::triggered, this, &TMainCommands::Fun_ReaderActionExecute);
  // The options dialog is shown by the options command's own code; until it
  // is connected the command stays disabled.
  AddAction("Fun_OptionsAction", "选项...")->setEnabled(false);
  connect(AddAction("Fun_MiniSizeAction", "最小化"), &QAction::triggered, this,
          &TMainCommands::Fun_MiniSizeActionExecute);
  connect(AddAction("About_AboutAction", "关于本软件"), &QAction::triggered, this,
          &TMainCommands::About_AboutActionExecute);
  QAction* onTop = AddAction("Fun_OnTopAction", "总在最前");
  onTop->setCheckable(true);
  connect(onTop, &QAction::triggered, this, &TMainCommands::Fun_OnTopActionExecute);
  connect(AddAction("About_WebHomeAction", "网站"), &QAction::triggered, this,
          &TMainCommands::About_WebHomeActionExecute);
  connect(AddAction("Tree_ChangeIconAction", "设置图标"), &QAction::triggered, this,
          &TMainCommands::Tree_ChangeIconActionExecute);
  connect(AddAction("File_DBProAction", "数据库属性..."), &QAction::triggered, this,
          &TMainCommands::File_DBProActionExecute);
}

QToolBar* TMainCommands::TextToolBar() {
  // Reused when it already exists, so a second call does not add another bar.
  if (auto* bar = window_.findChild<QToolBar*>(QStringLiteral("TextToolBar"))) return bar;
  auto* area = window_.findChild<QWidget*>(QStringLiteral("Panel_EditArea"));
  auto* bar = new QToolBar(area);
  bar->setObjectName(QStringLiteral("TextToolBar"));
  bar->setIconSize(QSize(16, 16));
  bar->setStyleSheet(QStringLiteral(
      "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
      "stop:1 #87ceeb); border: 0; }"));
  // Put first in the edit area's box layout, above the editor; without such a layout the bar is
  // only parented to the area.
  if (auto* layout = qobject_cast<QBoxLayout*>(area ? area->layout() : nullptr))
    layout->insertWidget(0, bar);
  return bar;
}

void TMainCommands::BuildToolBar() {
  QToolBar* bar = TextToolBar();
  fontName_ = new QFontComboBox(bar);
  fontName_->setObjectName(QStringLiteral("FontNameComBox"));
  fontName_->setEditable(false);
  fontName_->setMaximumWidth(150);
  connect(fontName_, &QFontComboBox::currentFontChanged, this,
          &TMainCommands::FontNameComBoxChange);
  bar->addWidget(fontName_);

  fontSize_ = new QLineEdit(QStringLiteral("9"), bar);
  fontSize_->setObjectName(QStringLiteral("FontSizeEdit"));
  fontSize_->setFixedWidth(36);
  connect(fontSize_, &QLineEdit::textChanged, this, &TMainCommands::FontSizeEditChange);
  bar->addWidget(fontSize_);
  upDown_ = new QWidget(bar);
  upDown_->setObjectName(QStringLiteral("UpDown1"));
  auto* arrows = new QVBoxLayout(upDown_);
  arrows->setContentsMargins(0, 0, 0, 0);
  arrows->setSpacing(0);
  // One button for each direction: step 1 is the up arrow, -1 the down arrow.
  for (int step : {1, -1}) {
    auto* b = new QToolButton(upDown_);
    b->setObjectName(step > 0 ? QStringLiteral("UpDown1Up") : QStringLiteral("UpDown1Down"));
    b->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    b->setFixedSize(14, 10);
    b->setAutoRepeat(true);
    connect(b, &QToolButton::clicked, this, [this, step] {
      bool number = false;
      // Text that is not a number counts as 9; the result is clamped to 1..1638, so "12" up gives
      // 13, "abc" down gives 8 and "1638" up stays 1638. The new text raises FontSizeEditChange.
      const int n = fontSize_->text().toInt(&number);
      fontSize_->setText(QString::number(std::clamp((number ? n : 9) + step, 1, 1638)));
    });
    arrows->addWidget(b);
  }
  bar->addWidget(upDown_);
  bar->addSeparator();

  const auto colourButton = [this, bar](const char* name, bool background) {
    auto* b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(background ? QStringLiteral("背景颜色") : QStringLiteral("文字颜色"));
    // An empty Caption means no colour was chosen yet; a click on the face then opens the palette,
    // as the arrow does.
    b->setProperty("Caption", QString());
    b->setIcon(ColourButtonIcon(background, std::nullopt));
    bar->addWidget(b);
    // The arrow beside the face opens the palette.
    auto* arrow = new QToolButton(bar);
    // Named after the button plus "Arrow"; SetLibraryControlsEnabled finds the arrows by these
    // names.
    arrow->setObjectName(QString::fromLatin1(name) + QStringLiteral("Arrow"));
    arrow->setArrowType(Qt::DownArrow);
    arrow->setFixedWidth(12);
    connect(arrow, &QToolButton::clicked, this,
            [this, background] { ColorBtnDropDown(background ? kBackColour : kTextColour); });
    bar->addWidget(arrow);
    return b;
  };
  colorBtn_ = colourButton("ColorBtn", false);
  backColorBtn_ = colourButton("BackColorBtn", true);
  connect(colorBtn_, &QToolButton::clicked, this, &TMainCommands::ColorBtnClick);
  connect(backColorBtn_, &QToolButton::clicked, this, &TMainCommands::BackColorBtnClick);

  dataTimeMenu_ = new QMenu(&window_);
  dataTimeMenu_->setObjectName(QStringLiteral("Menu_DataTime"));
  // The menu is rebuilt at each pop-up so its entries show the time of that moment.
  connect(dataTimeMenu_, &QMenu::aboutToShow, this, &TMainCommands::Menu_DataTimePopup);
  dataTimeBtn_ = new QToolButton(bar);
  dataTimeBtn_->setObjectName(QStringLiteral("DataTimeBtn"));
  dataTimeBtn_->setText(QStringLiteral("日期时间"));
  dataTimeBtn_->setToolTip(QStringLiteral("插入日期和时间"));
  dataTimeBtn_->setMenu(dataTimeMenu_);
  // A click on the face drops the menu down as the arrow does.
  dataTimeBtn_->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(dataTimeBtn_);

  styleColorMenu_ = new QMenu(&window_);
  styleColorMenu_->setObjectName(QStringLiteral("Menu_StyleColor"));
  // Built once, at the first pop-up.
  connect(styleColorMenu_, &QMenu::aboutToShow, this, [this] {
    if (styleColorMenu_->isEmpty()) BuildStyleColorMenu();
  });
  styleColorBtn_ = new QToolButton(bar);
  styleColorBtn_->setObjectName(QStringLiteral("StyleColorBtn"));
  styleColorBtn_->setText(QStringLiteral("语法高亮"));
  styleColorBtn_->setMenu(styleColorMenu_);
  styleColorBtn_->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(styleColorBtn_);

  auto* saveAsMenu = new QMenu(&window_);
  saveAsMenu->setObjectName(QStringLiteral("Menu_SaveAs"));
  const struct {
    const char* name;
    const char* caption;
    int tag;
  } kinds[] = {{"XT1", "另存为TXT", kSaveAsTxt}, {"RTF1", "另存为RTF", kSaveAsRtf}};
  for (const auto& k : kinds) {
    QAction* item = saveAsMenu->addAction(QString::fromUtf8(k.caption));
    item->setObjectName(QString::fromLatin1(k.name));
    // Each kind sets saveAsKind_ before saving; the button's face runs the shared action with kind
    // 0, which reuses the last kind chosen.
    item->setData(k.tag);
    connect(item, &QAction::triggered, this, [this, tag = k.tag] { Edit_SaveDocAsActionExecute(tag); });
  }
  auto* saveAs = new QToolButton(bar);
  saveAs->setObjectName(QStringLiteral("SaveAsBT"));
  saveAs->setDefaultAction(window_.Action("Edit_SaveDocAsAction"));
  saveAs->setMenu(saveAsMenu);
  // The face runs the default action and only the arrow opens the kind menu.
  saveAs->setPopupMode(QToolButton::MenuButtonPopup);
  bar->addWidget(saveAs);

  auto* areaMenu = new QMenu(&window_);
  areaMenu->setObjectName(QStringLiteral("Menu_ShowArea"));
  for (const char* name : {"Fun_ShowTreeViewAction", "Fun_ShowToolBarAction", "Fun_ShowAdjuctAction"})
    areaMenu->addAction(window_.Action(name));
  layoutBtn_ = new QToolButton(bar);
  layoutBtn_->setObjectName(QStringLiteral("LayoutBtn"));
  layoutBtn_->setText(QStringLiteral("查看"));
  layoutBtn_->setMenu(areaMenu);
  layoutBtn_->setPopupMode(QToolButton::InstantPopup);
  bar->addWidget(layoutBtn_);
  bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

void TMainCommands::BuildMenus() {
  QMenuBar* bar = window_.menuBar();
  const auto menuTitled = [bar](const QString& title) -> QMenu* {
    for (QAction* a : bar->actions())
      if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
  };
  // Without a File menu these entries are not added; the actions still work through their
  // shortcuts.
  if (QMenu* file = menuTitled(QStringLiteral("文件(&F)"))) {
    QAction* exit = window_.Action("File_ExitAction");
    // Each one is inserted before the exit entry, and the separator goes between them and it.
    file->insertAction(exit, window_.Action("Edit_SaveDocAsAction"));
    file->insertAction(exit, window_.Action("File_PrintAction"));
    file->insertAction(exit, window_.Action("File_DBProAction"));
    file->insertSeparator(exit);
  }
  if (QMenu* edit = menuTitled(QStringLiteral("编辑(&E)"))) {
    edit->addSeparator();
    edit->addAction(window_.Action("Edit_FindAllAction"));
  }
  QMenu* operations = menuTitled(QStringLiteral("操作(&O)"));
  // The Operations menu is created when the window has none.
  if (!operations) operations = bar->addMenu(QStringLiteral("操作(&O)"));
  operations->addAction(window_.Action("Tree_ChangeIconAction"));
  QMenu* view = bar->addMenu(QStringLiteral("查看(&V)"));
  view->setObjectName(QStringLiteral("Menu_View"));
  for (const char* name : {"Fun_ShowTreeViewAction", "Fun_ShowToolBarAction",
                           "Fun_ShowAdjuctAction"})
    view->addAction(window_.Action(name));
  view->addSeparator();
  for (const char* name : {"Fun_ReaderAction", "Fun_OnTopAction", "Fun_MiniSizeAction"})
    view->addAction(window_.Action(name));
  view->addSeparator();
  view->addAction(window_.Action("Fun_OptionsAction"));
  QMenu* help = bar->addMenu(QStringLiteral("帮助(&H)"));
  help->setObjectName(QStringLiteral("Menu_Help"));
  help->addAction(window_.Action("About_WebHomeAction"));
  help->addAction(window_.Action("About_AboutAction"));
}

void TMainCommands::SetLibraryControlsEnabled(bool on) {
  for (QWidget* w : std::initializer_list<QWidget*>{colorBtn_, backColorBtn_, dataTimeBtn_,
                                                    styleColorBtn_, fontName_, fontSize_,
                                                    upDown_}) {
    if (w) w->setEnabled(on);
  }
  // The arrows are not kept in members, so they are looked up by name.
  for (const char* name : {"ColorBtnArrow", "BackColorBtnArrow"})
    if (auto* w = window_.findChild<QWidget*>(QString::fromLatin1(name))) w->setEnabled(on);
  // Disabling also removes a status-bar hint left showing.
  if (!on && statusHint_) statusHint_->deleteLater();
}

bool TMainCommands::Writable() const {
  return window_.Session().IsDocEditable();
}

// ---- font boxes ----

void TMainCommands::ShowSelectionFont(const QString& family, int size) {
  // The guard stops the two change handlers from writing the shown font back onto the selection.
  updatingBoxes_ = true;
  // An empty family or a size of 0 or less leaves that box as it was.
  if (!family.isEmpty()) fontName_->setCurrentFont(QFont(family));
  if (size > 0) fontSize_->setText(QString::number(size));
  updatingBoxes_ = false;
}

void TMainCommands::FontNameComBoxChange() {
  if (updatingBoxes_ || !Writable()) return;
  auto* editor = window_.Editor();
  // With no entry selected the name is left unchanged, though the text is still marked modified.
  if (fontName_->currentIndex() >= 0)
    editor->SelAttributes().SetName(fontName_->currentFont().family().toStdU16String());
  editor->SetModified(true);
}

void TMainCommands::FontSizeEditChange() {
  if (updatingBoxes_ || !Writable()) return;
  const auto input = ReadFontSizeInput(AText(fontSize_->text()));
  // Input that ReadFontSizeInput rejects changes nothing.
  if (!input) return;
  if (input->Corrected) {
    // The corrected text raises this handler again, which applies it.
    fontSize_->setText(QText(*input->Corrected));
    return;
  }
  window_.Editor()->SelAttributes().SetSize(input->Size);
}

// ---- date and time ----

void TMainCommands::Menu_DataTimePopup() {
  dataTimeMenu_->clear();
  // The format comes from the configuration's TimeFormat, with DefaultTimeFormat when it is not
  // set.
  const AnsiString format = foundation::ReadConfig("CFGROOT", "TimeFormat", DefaultTimeFormat());
  for (const TDateTimeMenuItem& item : BuildDateTimeMenu(format, platform::Now())) {
    if (item.Separator) {
      dataTimeMenu_->addSeparator();
      continue;
    }
    QAction* a = dataTimeMenu_->addAction(QText(item.Text));
    a->setToolTip(QText(item.Text));
    // The item's data holds the text to insert; DataTimePopupMenuClick reads it from there.
    a->setData(QText(item.Text));
    connect(a, &QAction::triggered, this, [this, a] { DataTimePopupMenuClick(a); });
  }
}

void TMainCommands::DataTimePopupMenuClick(QAction* item) {
  if (!item || !Writable()) return;
  auto* editor = window_.Editor();
  editor->SetSelText(item->data().toString().toStdU16String());
  // After the selection is replaced its end is the end of the inserted text; collapsing there puts
  // the caret after it.
  const int caret = editor->GetSelection().cpMax;
  editor->SetSelection(caret, caret, true);
}

// ---- save as and print ----

void TMainCommands::Edit_SaveDocAsActionExecute(int kind) {
  TTreeNode* node = window_.Session().SelectedNode();
  if (!node) return;
  // Kind 0 (the action's face) keeps the kind chosen last time.
  if (kind != 0) saveAsKind_ = kind;
  const TSaveAsDialogSpec spec = SaveAsDialogSpec(saveAsKind_);
  const QString proposed = QText(foundation::MakeValidFileName(node->Text));
  auto ask = Hooks().SaveFileName ? Hooks().SaveFileName : DefaultSaveFileName;
  QString file = ask(&window_, QString::fromUtf8(spec.Title), QtFilter(spec.Filter), proposed);
  if (file.isEmpty()) return;
  // A name typed without a suffix gets the dialog's default extension: "notes" becomes "notes."
  // plus that extension.
  if (QFileInfo(file).suffix().isEmpty()) file += "." + QString::fromLatin1(spec.DefaultExtension);
  auto* editor = window_.Editor();
  // TXT writes the whole text converted to the ANSI code page; RTF writes the editor's rich-text
  // stream.
  const std::string bytes = saveAsKind_ == kSaveAsTxt
                                ? SaveAsTextBytes(platform::WideToAnsi(editor->GetAllText()))
                                : editor->Lines().SaveToBytes();
  if (!WriteFileBytes(AText(file), bytes))
    foundation::ShowMessageBox(0, A("无法写入文件：") + AText(file), A("错误"),
                               platform::MB_OK | platform::MB_ICONERROR);
  // Whatever happened with the file, the editor is left in rich-text mode.
  editor->SetPlainText(false);
}

void TMainCommands::File_PrintActionExecute() {
  TTreeNode* node = window_.Session().SelectedNode();
  const QString title = node ? QText(node->Text) : QString();
  bool cancelled = false;
  auto print = Hooks().Print ? Hooks().Print : DefaultPrint;
  // Nothing is reported when the user cancelled.
  if (!print(&window_, title, cancelled) && !cancelled)
    foundation::ShowMessageBox(0, A("没找到您电脑上的打印机！"), A("提示"),
                               platform::MB_OK | platform::MB_ICONERROR);
}

// ---- status bar ----

int TMainCommands::StatusPanelUnder(int x) const {
  std::vector<int> widths;
  int left = 0;
  // Panels are named StatusPanel0 to StatusPanel3; the first one missing ends the list.
  for (int i = 0; i < 4; ++i) {
    auto* panel = statusBar_->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
    if (!panel) break;
    const int right = panel->geometry().right() + 1;
    // Width is the panel's right edge minus the one before it; panels ending at 99, 199 and 299
    // give widths 100, 100, 100. These widths and x go to StatusPanelAt.
    widths.push_back(std::max(0, right - left));
    left = right;
  }
  return StatusPanelAt(widths, x);
}

void TMainCommands::StatusBar1MouseDown(int x) {
  statusDownX_ = x;
}

void TMainCommands::StatusBar1DblClick() {
  // Only panel 2, the tag panel, reacts; the x is the one stored at the press just before.
  if (StatusPanelUnder(statusDownX_) != 2) return;
  if (QAction* tag = window_.Action("Tree_TagAction"); tag && tag->isEnabled()) tag->trigger();
}

void TMainCommands::StatusBar1MouseMove(QPoint at) {
  // No hint while no library is open.
  if (!window_.Session().LibraryOpen()) return;
  if (StatusPanelUnder(at.x()) == 2) {
    // Created once and reused while the pointer stays on the tag panel; it is shown 16 pixels
    // below the pointer.
    if (!statusHint_) statusHint_ = new TZHintWindow(window_.Editor(), QString());
    const QPoint global = statusBar_->mapToGlobal(at);
    statusHint_->ShowHintAt(QStringLiteral("标签（双击设置）..."), global.x(), global.y() + 16);
  } else if (statusHint_) {
    statusHint_->hide();
    // Leaving the tag panel hides and deletes the hint, and the pointer is cleared so the next
    // entry creates a new one.
    statusHint_->deleteLater();
    statusHint_ = nullptr;
  }
}

bool TMainCommands::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
      type != QEvent::MouseMove)
    return QObject::eventFilter(watched, event);
  auto* w = qobject_cast<QWidget*>(watched);
  QStatusBar* status = statusBar_;
  if (w && status && (w == status || status->isAncestorOf(w))) {
    // Panels report positions in their own coordinates; mapping to the status bar gives one x for
    // all of them.
    const QPoint at = w->mapTo(status, static_cast<QMouseEvent*>(event)->position().toPoint());
    if (type == QEvent::MouseButtonPress) {
      StatusBar1MouseDown(at.x());
    } else if (type == QEvent::MouseButtonDblClick) {
      StatusBar1MouseDown(at.x());
      StatusBar1DblClick();
    } else {
      StatusBar1MouseMove(at);
    }
  }
  // The events are only watched, never consumed: the status bar and its panels still receive them.
  return QObject::eventFilter(watched, event);
}

// ---- window areas and modes ----

void TMainCommands::Fun_ShowAreaExecute(QAction* action) {
  // The action's check mark has already turned: it tells the new state.
  const bool visible = action->isChecked();
  switch (action->data().toInt()) {
    case 1:
      window_.Tree()->setVisible(visible);
      break;
    case 2:
      if (auto* bar = window_.findChild<QToolBar*>(QStringLiteral("ToolBar1")))
        bar->setVisible(visible);
      break;
    case 3:
      if (auto* panel = window_.findChild<QWidget*>(QStringLiteral("FJPanel"))) {
        panel->setVisible(visible);
        TTreeNode* node = window_.Session().SelectedNode();
        if (visible && node && node->Info()) {
          const int style = node->Info()->Style;
          // Node styles 2 and 3 show the HTML attachment list; every other style shows the normal
          // one.
          const QString page = style == 2 || style == 3 ? QStringLiteral("HtmlFJList")
                                                        : QStringLiteral("NomalFJList");
          if (auto* book = panel->findChild<QStackedWidget*>(QStringLiteral("Notebook1")))
            if (auto* w = book->findChild<QWidget*>(page)) book->setCurrentWidget(w);
        }
      }
      break;
    default:
      break;
  }
  // Pending events run now so the layout reflects the change before the command returns.
  QCoreApplication::processEvents();
}

void TMainCommands::Fun_ReaderActionExecute() {
  const AnsiString page = foundation::GetTempDir(2) + "ReadTemp.htm";
  std::string head;
  try {
    // The page head comes from the HTML_READERDLG resource, written to the temporary file and read
    // back.
    foundation::SaveHtmlResource(page, "HTML_READERDLG");
    ReadFileBytes(page, head);
  } catch (const std::exception&) {
    head.clear();
  }
  // Failing that, a minimal head declaring the gb2312 character set is used.
  if (head.empty())
    head = "<html>\r\n<head><meta http-equiv=\"Content-Type\" content=\"text/html; "
           "charset=gb2312\"></head>\r\n<body>";
  const std::string bytes =
      ReaderPage(head, platform::WideToAnsi(window_.Editor()->GetAllText()));
  // The finished page overwrites the same temporary file; when it cannot be written nothing is
  // shown.
  if (!WriteFileBytes(page, bytes)) return;
  auto show = Hooks().ShowReader ? Hooks().ShowReader : DefaultShowReader;
  show(&window_, QText(page));
}

void TMainCommands::Fun_MiniSizeActionExecute() {
  // Minimised and hidden to the notification area through the window's tray
  // icon (where no tray host runs it stays minimised); recorded as hidden.
  window_.HideToTray();
}

void TMainCommands::About_AboutActionExecute() {
  // The login box in about mode serves as the about box.
  TLoginForm about(&window_, window_.Link(), window_.Prompter(), true);
  // A set hook replaces the box's own opener for its web address.
  if (Hooks().OpenUrl) about.OpenUrl = Hooks().OpenUrl;
  ExecDialog(about);
}

void TMainCommands::Fun_OnTopActionExecute() {
  QAction* action = window_.Action("Fun_OnTopAction");
  const QRect frame = window_.geometry();
  const bool shown = window_.isVisible();
  // The state is kept in onTop_ and copied to the check mark afterwards, so the two agree whatever
  // the trigger did to the check.
  onTop_ = !onTop_;
  window_.setWindowFlag(Qt::WindowStaysOnTopHint, onTop_);
  // Changing the flag hides the window; it comes back where it was.
  window_.setGeometry(frame);
  // A window that was hidden stays hidden.
  if (shown) window_.show();
  action->setChecked(onTop_);
}

void TMainCommands::About_WebHomeActionExecute() {
  auto open = Hooks().OpenUrl ? Hooks().OpenUrl : DefaultOpenUrl;
  open(QString::fromLatin1(kWebHomeAddress));
}

// ---- colour buttons ----

void TMainCommands::SetButtonColour(QToolButton* button, TColourValue colour) {
  // Caption keeps the last applied colour as a decimal number; a plain click on the face reapplies
  // it.
  button->setProperty("Caption", QString::number(colour));
  button->setIcon(ColourButtonIcon(button == backColorBtn_, colour));
}

void TMainCommands::ColorBtnClick() {
  PickTextColour(colorBtn_, kTextColour,
                 CaptionColour(AText(colorBtn_->property("Caption").toString())), false);
}

void TMainCommands::BackColorBtnClick() {
  PickTextColour(backColorBtn_, kBackColour,
                 CaptionColour(AText(backColorBtn_->property("Caption").toString())), false);
}

void TMainCommands::ColorBtnDropDown(int kind) {
  QToolButton* button = kind == kBackColour ? backColorBtn_ : colorBtn_;
  // The drop-down always opens the palette, starting from the button's last colour.
  PickTextColour(button, kind, CaptionColour(AText(button->property("Caption").toString())), true);
}

void TMainCommands::PickTextColour(QToolButton* button, int kind,
                                   std::optional<TColourValue> current, bool dropDown) {
  if (!button || !Writable()) return;
  // A held mouse grab is released so the palette receives mouse input.
  if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
  auto* editor = window_.Editor();
  const TColourValue background = EditorBackground(editor);
  const QString caption = button->property("Caption").toString();
  std::optional<TColourValue> apply;
  // A button with no colour yet, or the arrow, asks the palette; otherwise the caption's colour is
  // reapplied through CaptionClickColour.
  if (caption.isEmpty() || dropDown) {
    const QPoint at = button->mapToGlobal(QPoint(0, button->height() + 1));
    TColourValue chosen = 0;
    auto palette = Hooks().Palette ? Hooks().Palette : DefaultPalette;
    const TPaletteAnswer answer = palette(&window_, at, kind, current, chosen);
    apply = PaletteColour(answer, chosen, kind, background);
  } else {
    apply = CaptionClickColour(AText(caption), kind, background);
  }
  // When no colour results, neither the selection nor the button changes.
  if (apply) {
    if (kind == kBackColour)
      editor->SelAttributes().SetBackColor(static_cast<richedit::TColor>(*apply));
    else
      editor->SelAttributes().SetColor(static_cast<richedit::TColor>(*apply));
    SetButtonColour(button, *apply);
  }
  // Repaints the tool bar so the new button face shows at once.
  if (auto* bar = window_.findChild<QToolBar*>(QStringLiteral("TextToolBar"))) bar->update();
}

// ---- syntax colouring ----

void TMainCommands::BuildStyleColorMenu() {
  // Without the file the languages are the default ones, as the converter
  // would write them at its first use.
  if (!platform::FileExists(plConfig_)) editcore::SaveDefaultPLMsgs(plConfig_);
  std::vector<AnsiString> names;
  editcore::TPLMessage(plConfig_, AnsiString()).LoadPLname(names);
  // Languages are listed in sorted order.
  std::sort(names.begin(), names.end());
  for (const AnsiString& name : names) {
    QAction* item = styleColorMenu_->addAction(QText(name));
    item->setToolTip(QText(name));
    item->setData(QText(name));
    // The item's data carries the language name that HighlightSelection uses.
    connect(item, &QAction::triggered, this, [this, item] { StyleColorItemClick(item); });
  }
}

void TMainCommands::StyleColorItemClick(QAction* item) {
  if (!item) return;
  // MayColourSelection decides from the selection's length; when it refuses, the user is told to
  // select text first.
  if (MayColourSelection(window_.Editor()->GetSelLength())) {
    HighlightSelection(item->data().toString());
    return;
  }
  foundation::ShowMessageBox(0, A("请先选择需要高亮的内容。"), A("提示"),
                             platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TMainCommands::HighlightSelection(const QString& language) {
  if (!Writable()) return;
  foundation::TAutoCursor hourglass;
  auto* editor = window_.Editor();
  const int start = editor->GetSelStart();
  editcore::TPLConversion conversion;
  conversion.SetPLFileName(plConfig_);
  // An unknown language changes nothing.
  if (!conversion.SetPLName(AText(language))) return;
  // The selection goes to the converter as Unicode, so characters outside
  // code page 936 come back as they were instead of as '?'.
  std::u16string source;
  const std::u16string selected = editor->GetSelTextW();
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const char16_t c = selected[i];
    if (c == u'\r' || c == u'\n' || c == u'\u2029') {
      source += u"\r\n";
      if (c == u'\r' && i + 1 < selected.size() && selected[i + 1] == u'\n') ++i;
    } else {
      source += c;
    }
  }
  std::string rtf;
  if (!conversion.ReretRtf(source, rtf)) return;
  // The converter ends every line with a paragraph mark; a selection that
  // did not end with one must not gain one (nor swallow the next line's).
  const bool endsWithBreak = !selected.empty() && (selected.back() == u'\r' ||
                                                   selected.back() == u'\n' ||
                                                   selected.back() == u'\u2029');
  if (!endsWithBreak) {
    const std::size_t mark = rtf.rfind("\\par");
    // Only a last \par followed by nothing but blanks, line breaks and closing braces is removed,
    // with its trailing space: "x\par }" becomes "x}". A \pard is not matched, since its 'd'
    // follows.
    if (mark != std::string::npos && rtf.find_first_not_of(" \r\n}", mark + 4) == std::string::npos)
      rtf.erase(mark, mark + 4 < rtf.size() && rtf[mark + 4] == ' ' ? 5 : 4);
  }
  editor->BeginUpdate();
  // Streamed in selection mode, the coloured text replaces the selection.
  const richedit::TRichStreamModes modes = editor->GetStreamMode();
  editor->SetPlainText(false);
  editor->SetStreamMode({richedit::smSelection});
  // A failed load is caught, so EndUpdate and the restored stream mode still follow.
  try {
    editor->Lines().LoadFromBytes(rtf);
  } catch (const std::exception&) {
    // Nothing was replaced; the selection stays as it was.
  }
  editor->SetStreamMode(modes);
  editor->EndUpdate();
  QCoreApplication::processEvents();
  // The caret is placed at the start of the replaced text, with pending events handled before and
  // after so the new text is laid out first.
  editor->SetSelection(start, start, true);
  QCoreApplication::processEvents();
}

// ---- node icon and library properties ----

void TMainCommands::Tree_ChangeIconActionExecute() {
  TClientSession& session = window_.Session();
  TTreeNode* node = session.SelectedNode();
  // Nothing happens without a node that has Info, on the recycle bin, or while the document is not
  // writable.
  if (!node || !node->Info() || node->IsRecycleBin() || !Writable()) return;
  const TIdentity& id = session.Identity();
  TCustomIconForm picker(&window_, window_.Link(), window_.Prompter(), id.SVRAddress, id.UserName);
  // The node's own icon is loaded into the picker only when it is valid and its bitmap is longer
  // than 10 bytes.
  if (node->OwnIcon.Valid && node->OwnIcon.Bitmap.size() > 10)
    picker.LoadIconStrip(node->OwnIcon.Bitmap);
  // Only a result of 1 applies the chosen bitmap file to the node.
  if (ExecDialog(picker) != 1) return;
  session.SetNodeIcon(node, picker.GetBitmapFile());
}

void TMainCommands::File_DBProActionExecute() {
  TClientSession& session = window_.Session();
  if (!session.LibraryOpen()) return;
  const TIdentity& id = session.Identity();
  const AnsiString library = session.OpenedDBName();
  TProPerForm properties(&window_, window_.Link(), window_.Prompter(), session.TreeFile(),
                         {id.UserName, id.UserID, id.SVRAddress, library});
  // Only a result of 1 reopens the library.
  if (ExecDialog(properties) != 1) return;
  // The tree list and its properties come anew; the tree stays as it is.
  session.OpenLibrary(library, false);
}

}  // namespace client
