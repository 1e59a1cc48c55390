#include "client/main/Editmainfrm.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <string_view>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLineEdit>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/core/ClientTexts.h"
#include "client/core/MainWindowRules.h"
#include "client/dialogs/Adminloginfrm.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/QtText.h"
#include "client/dialogs/WorkerServerLink.h"
#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/EditorDialogs.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/EditorNumbering.h"
#include "client/main/EditorTools.h"
#include "client/main/TextToolActions.h"
#include "client/main/Loginfrm.h"
#include "client/main/MainCommands.h"
#include "client/main/Opendbdialog.h"
#include "client/main/Processfrm.h"
#include "client/main/QtServices.h"
#include "client/main/Servermsgfrm.h"
#include "client/main/TreeOperations.h"
#include "client/main/ZHintWindow.h"
#include "foundation/AnsiText.h"
#include "foundation/ConfigFile.h"
#include "foundation/PathRoutines.h"
#include "foundation/ProtocolWords.h"
#include "richedit/RichEdit.h"
#include "widgets/NewTrayIcon.h"

namespace client {
namespace {

using foundation::Ansi;

// Runs `visit` on the item and on every item below it.
template <class Visit>
void ForItemAndBelow(QTreeWidgetItem* item, Visit visit) {
  std::vector<QTreeWidgetItem*> stack{item};
  while (!stack.empty()) {
    QTreeWidgetItem* i = stack.back();
    stack.pop_back();
    visit(i);
    for (int c = 0; c < i->childCount(); ++c) stack.push_back(i->child(c));
  }
}

constexpr const char* kTitle = "《Quillary》客户端";

// The action groups, by the names of the actions this window has.
// What an open library offers for editing; the editor's writable state
// decides the rest when a command runs. "全文查找" has no effect and stays off.
const std::vector<const char*> kEditActions = {
    "Edit_SpPeastAction", "Edit_SelAllAction", "Edit_DelAction", "Edit_SaveDocAsAction",
    "Edit_SaveDocAction", "Edit_BoldAction", "Edit_UnderLineAction", "Edit_InAction",
    "Edit_SuperAction", "Edit_SubAction", "Edit_LeftIndentAction", "Edit_RightIndentAction",
    "Edit_LeftJustifyAction", "Edit_CenterAction", "Edit_RightJustifyAction",
    "Edit_StyleBrushAction", "Edit_LineSpaceAction", "Edit_WordWrapAction",
    "Edit_ReadOnlyAction", "Edit_TranslationAction", "Edit_PYAction", "Edit_RunWordAction",
    "Edit_SearchAction", "Edit_FontAction", "BM_AddAction", "BM_ClearAction",
    "Edit_ViewInBrosAction", "Edit_InsertPicAction", "Edit_InsertTableAction",
    "Edit_InsertLinkAction", "Edit_InsertFlexAction", "Edit_InsertObjectAction",
    "Edit_InsertTxtAction", "Edit_InsertCharAction", "Edit_DelNullLineAction",
    "Edit_Html2TxtAction", "Edit_DelSpaceAction", "Edit_half2FullAction",
    "Edit_Full2HalfAction", "Edit_GB2Big5Action", "Edit_Big52GBAction"};
// What an open library offers beyond editing (NodeCommandsFor's Tree).
// Closing it is on while a library is open, whatever node shows.
const std::vector<const char*> kLibraryActions = {
    "Adj_AddAction", "BigIconBtn", "SmallIconBtn", "ListIconBtn", "ReportIconBtn",
    "Tree_AddAction", "Tree_AddSubAction", "Tree_AddSameLevelAction", "Tree_ModifyAction",
    "Tree_DelAction", "Tree_ClearBinAction", "Tree_PSWAction", "Tree_TagAction",
    "Tree_CutTitleAction", "Tree_MoveSortNodeAction", "Tree_ChangeIconAction",
    "File_DBProAction", "BookMark1Action", "BookMark2Action",
    "BookMark3Action", "BookMark4Action", "BookMark5Action", "BookMark6Action",
    "BookMark7Action", "BookMark8Action", "BookMark9Action", "Fun_ReaderAction"};
// The library group's controls that write into the body go with the edit
// group (as do the text bar's colour, date, style and font controls,
// TMainCommands::SetLibraryControlsEnabled): a body that is only looked at
// turns them off while the tree's commands stay.
const std::vector<const char*> kBodyControls = {"NuberingBtn"};

// Our own pictures of the tree: root, document (and selected), page,
// folder (and open), recycle bin.
QIcon TreeImage(int index) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(60, 90, 150);
  switch (index) {
    case kImageRoot:
      p.setBrush(QColor(90, 140, 210));
      p.setPen(ink);
      p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
      p.setPen(Qt::white);
      p.drawLine(4, 6, 12, 6);
      p.drawLine(4, 9, 12, 9);
      break;
    case kImageDocument:
    case kImageDocumentSelected:
      p.setBrush(index == kImageDocument ? QColor(255, 255, 255) : QColor(255, 240, 170));
      p.setPen(ink);
      p.drawRect(QRectF(3.5, 1.5, 9, 13));
      p.drawLine(5, 5, 11, 5);
      p.drawLine(5, 8, 11, 8);
      p.drawLine(5, 11, 9, 11);
      break;
    case kImageHtml:
      p.setBrush(QColor(230, 245, 255));
      p.setPen(ink);
      p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
      p.drawLine(2, 8, 14, 8);
      p.drawEllipse(QRectF(5.5, 1.5, 5, 13));
      break;
    case kImageFolder:
    case kImageFolderOpen:
      p.setBrush(index == kImageFolder ? QColor(245, 205, 90) : QColor(250, 225, 140));
      p.setPen(QColor(150, 110, 30));
      p.drawRect(QRectF(1.5, 4.5, 13, 9));
      p.drawRect(QRectF(1.5, 2.5, 5, 2));
      break;
    case kImageRecycleBin:
      p.setBrush(QColor(200, 210, 220));
      p.setPen(QColor(80, 90, 100));
      p.drawRect(QRectF(3.5, 4.5, 9, 10));
      p.drawLine(2, 3, 14, 3);
      p.drawLine(6, 6, 6, 13);
      p.drawLine(10, 6, 10, 13);
      break;
    default:
      break;
  }
  return QIcon(pm);
}

// A colour of config.cfg: 0x00BBGGRR, or a negative system colour of which
// only the info background (clInfoBk) is used by the defaults.
QColor ConfigColor(std::int32_t value, QColor systemDefault) {
  if (value < 0) return (value & 0xFF) == 24 ? QColor(255, 255, 225) : systemDefault;
  return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

void SetColours(QWidget* w, QColor base, QColor text) {
  QPalette p = w->palette();
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::Text, text);
  w->setPalette(p);
}

QIcon ImageOf(const TTreeNode& node, bool selected) {
  if (node.OwnIcon.Valid) {
    QImage img;
    if (img.loadFromData(reinterpret_cast<const uchar*>(node.OwnIcon.Bitmap.data()),
                         static_cast<int>(node.OwnIcon.Bitmap.size()), "BMP") &&
        img.width() >= 2) {
      // Two pictures side by side: normal, selected; the bottom-left pixel
      // is the transparent colour.
      const int w = img.width() / 2;
      QImage half = img.copy(selected ? w : 0, 0, w, img.height());
      QPixmap pm = QPixmap::fromImage(half);
      pm.setMask(pm.createMaskFromColor(half.pixelColor(0, half.height() - 1)));
      return QIcon(pm);
    }
  }
  return TreeImage(selected ? node.SelectedIndex : node.ImageIndex);
}

}  // namespace

unsigned TQuillEditMainForm::HeartbeatInterval = 150000;

TQuillEditMainForm::TQuillEditMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("QuillEditMainForm"));
  setWindowTitle(QString::fromUtf8(kTitle));
  QFont f(QStringLiteral("SimSun"));
  f.setPixelSize(12);
  setFont(f);
  BuildActions();
  BuildWindow();

  link_ = std::make_unique<TWorkerServerLink>();
  heartbeatLink_ = std::make_unique<TTcpServerLink>();
  prompter_ = std::make_unique<TQtPrompter>(this);
  document_ = std::make_unique<TRichEditDocument>(*editor_);
  progress_ = new TProcessForm(this);
  progressWindow_ = std::make_unique<TProgressWindow>(*progress_);
  link_->ProgressBar = progress_->Bar();
  TSessionServices services;
  services.Link = link_.get();
  services.Prompter = prompter_.get();
  services.Progress = progressWindow_.get();
  services.Editor = document_.get();
  services.Events = this;
  session_ = std::make_unique<TClientSession>(services);
  session_->Tree().SetObserver(this);
  treeOps_ = std::make_unique<TTreeOperations>(*this, *session_, *link_, *prompter_);
  adjuncts_ = new TAdjunctActions(this, *session_, *prompter_, progressWindow_.get(), *this);
  findChild<QWidget*>(QStringLiteral("RightPanel"))->layout()->addWidget(adjuncts_->Panel());
  heartbeat_ = std::make_unique<THeartbeat>(*heartbeatLink_);
  hint_ = new TZHintWindow(this, QString());
  commands_ = new TMainCommands(*this);
  htmlView_ = std::make_unique<THtmlViewHost>(
      *this, findChild<QWidget*>(QStringLiteral("Panel_EditArea")), *prompter_);
  adjuncts_->SetPageView(htmlView_.get());
  htmlView_->KeepPatchedScript = [this](const AnsiString& file) { adjuncts_->PageFileSaved(file); };
  editorTools_ = std::make_unique<TEditorTools>(*this, *prompter_);
  htmlView_->EditPageSource = [this](const AnsiString& file) {
    editorTools_->TextTools().EditHtmlSourceExternally(file);
  };
  editorDialogs_ = new TEditorDialogs(*this, *link_);
  // While a long body comes in the editor takes no keys: the first panel
  // says so until the last slice is in (or the body goes).
  editor_->OnBodyReading = [this](richedit::TCustomRichEdit20&, bool) {
    if (!closing_) StatusText(0, panel0Text_);
  };
  // A command that needs the whole body reads the rest at once: the wait
  // window shows how far it came.
  editor_->OnReadingRest = [this](richedit::TCustomRichEdit20&, int permille) {
    if (permille < 0) {
      if (readingRest_) progress_->HideProgress();
      readingRest_ = false;
      return;
    }
    if (!readingRest_) {
      readingRest_ = true;
      progress_->ShowProgress(kProcessDownload, QStringLiteral("正在读入正文的其余部分，请稍候..."),
                              true);
      progress_->Bar()->SetMin(0);
      progress_->Bar()->SetMax(1000);
    }
    progress_->Bar()->SetPosition(permille);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  };

  // The heartbeat's thread hands its results over to this one.
  connect(this, &TQuillEditMainForm::heartbeatStatus, this, [this](const QString& text) {
    if (!closing_) panels_[3]->setText(text);
  }, Qt::QueuedConnection);
  connect(this, &TQuillEditMainForm::serverMessage, this, [this](const QString& text) {
    if (!closing_) ShowServerMessage(text);
  }, Qt::QueuedConnection);
}

TQuillEditMainForm::~TQuillEditMainForm() {
  // The editor may still drop a read while the window's parts go.
  editor_->OnBodyReading = nullptr;
  editor_->OnReadingRest = nullptr;
  if (widgets::TNewTrayIcon::ApplicationWindow() == this)
    widgets::TNewTrayIcon::SetApplicationWindow(nullptr);
  if (heartbeat_) {
    heartbeat_->SetClosing();
    heartbeat_->Stop();
  }
  session_->Tree().SetObserver(nullptr);
}

IServerLink& TQuillEditMainForm::Link() const {
  return *link_;
}

IPrompter& TQuillEditMainForm::Prompter() const {
  return *prompter_;
}

QAction* TQuillEditMainForm::Action(const char* name) const {
  return findChild<QAction*>(QString::fromLatin1(name));
}

void TQuillEditMainForm::BuildActions() {
  const auto add = [this](const char* name, const char* caption, QKeySequence key,
                          void (TQuillEditMainForm::*slot)()) {
    auto* a = new QAction(QString::fromUtf8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    if (!key.isEmpty()) a->setShortcut(key);
    if (slot) connect(a, &QAction::triggered, this, slot);
    return a;
  };
  add("DB_NewAction", "新建数据库", QKeySequence(Qt::CTRL | Qt::Key_N),
      &TQuillEditMainForm::DB_NewActionExecute);
  add("DB_OpenAction", "打开数据库", QKeySequence(Qt::CTRL | Qt::Key_O),
      &TQuillEditMainForm::DB_OpenActionExecute);
  // Closing a library has no Ctrl+X: that key is the editor's Cut.
  add("DB_CloseAction", "关闭数据库", QKeySequence(), &TQuillEditMainForm::DB_CloseActionExecute);
  add("File_ClearHistoryAction", "清空历史记录", QKeySequence(),
      &TQuillEditMainForm::File_ClearHistoryActionExecute);
  add("File_LoginAction", "重新登录", QKeySequence(), &TQuillEditMainForm::File_LoginActionExecute);
  add("File_ChangePSWAction", "更改用户密码", QKeySequence(),
      &TQuillEditMainForm::File_ChangePSWActionExecute);
  auto* exit = add("File_ExitAction", "退出", QKeySequence(), nullptr);
  connect(exit, &QAction::triggered, this, &QWidget::close);
  add("Edit_SaveDocAction", "保存", QKeySequence(Qt::CTRL | Qt::Key_S),
      &TQuillEditMainForm::Edit_SaveDocActionExecute);
  add("Edit_UndoAction", "撤销", QKeySequence(Qt::CTRL | Qt::Key_Z), nullptr);
  add("Edit_RedoAction", "重做", QKeySequence(Qt::CTRL | Qt::Key_Y), nullptr);
  add("Edit_CutAction", "剪切", QKeySequence(Qt::CTRL | Qt::Key_X), nullptr);
  add("Edit_CopyAction", "复制", QKeySequence(Qt::CTRL | Qt::Key_C), nullptr);
  add("Edit_PasteAction", "粘贴", QKeySequence(Qt::CTRL | Qt::Key_V), nullptr);
  add("Edit_SelAllAction", "全选", QKeySequence(Qt::CTRL | Qt::Key_A), nullptr);
  auto* readOnly = add("Edit_ReadOnlyAction", "编辑区只读", QKeySequence(), nullptr);
  readOnly->setCheckable(true);
  auto* wrap = add("Edit_WordWrapAction", "自动换行", QKeySequence(), nullptr);
  wrap->setCheckable(true);
}

void TQuillEditMainForm::BuildWindow() {
  resize(737, 500);
  editor_ = new richedit::TRichEdit20;
  editor_->setObjectName(QStringLiteral("ShowDBRichEdit"));
  SetEditorMargins(*editor_);

  connect(Action("Edit_UndoAction"), &QAction::triggered, editor_, [this] { editor_->Undo(); });
  connect(Action("Edit_RedoAction"), &QAction::triggered, editor_, [this] { editor_->Redo(); });
  // Through the control's protection question, as the key is.
  connect(Action("Edit_CutAction"), &QAction::triggered, editor_, [this] { editor_->CutToClipboard(); });
  connect(Action("Edit_CopyAction"), &QAction::triggered, this, [this] { CopyFromFocus(); });
  connect(Action("Edit_PasteAction"), &QAction::triggered, editor_, &QTextEdit::paste);
  connect(Action("Edit_SelAllAction"), &QAction::triggered, this, [this] { SelectAllInFocus(); });
  connect(Action("Edit_ReadOnlyAction"), &QAction::triggered, this, [this](bool on) {
    const bool state = session_->SetReadOnlySwitch(on);
    Action("Edit_ReadOnlyAction")->setChecked(state);
  });
  connect(Action("Edit_WordWrapAction"), &QAction::toggled, this, [this](bool on) {
    editor_->SetWordWrap(on);
    settings_.WordWrap = on;
  });

  auto* bar = menuBar();
  bar->setObjectName(QStringLiteral("ActionMainMenuBar1"));
  QFont menuFont(QStringLiteral("Microsoft YaHei"));
  menuFont.setPixelSize(12);
  bar->setFont(menuFont);
  QMenu* file = bar->addMenu(QStringLiteral("文件(&F)"));
  file->addAction(Action("DB_NewAction"));
  file->addAction(Action("DB_OpenAction"));
  historyMenu_ = file->addMenu(QStringLiteral("历史记录"));
  historyMenu_->setObjectName(QStringLiteral("Menu_History"));
  historySeparator_ = historyMenu_->addSeparator();
  historyMenu_->addAction(Action("File_ClearHistoryAction"));
  file->addAction(Action("DB_CloseAction"));
  file->addSeparator();
  file->addAction(Action("File_LoginAction"));
  file->addAction(Action("File_ChangePSWAction"));
  file->addSeparator();
  file->addAction(Action("File_ExitAction"));
  QMenu* edit = bar->addMenu(QStringLiteral("编辑(&E)"));
  for (const char* name : {"Edit_SaveDocAction", "Edit_UndoAction", "Edit_RedoAction",
                           "Edit_CutAction", "Edit_CopyAction", "Edit_PasteAction",
                           "Edit_SelAllAction"})
    edit->addAction(Action(name));
  edit->addSeparator();
  edit->addAction(Action("Edit_WordWrapAction"));
  edit->addAction(Action("Edit_ReadOnlyAction"));

  auto* tools = addToolBar(QStringLiteral("ToolBar1"));
  tools->setObjectName(QStringLiteral("ToolBar1"));
  tools->setMovable(false);
  tools->setStyleSheet(QStringLiteral(
      "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
      "stop:1 #87ceeb); border: 0; }"));
  auto* openButton = new QToolButton(tools);
  openButton->setObjectName(QStringLiteral("OpenDBBT"));
  openButton->setDefaultAction(Action("DB_OpenAction"));
  openButton->setMenu(historyMenu_);
  openButton->setPopupMode(QToolButton::MenuButtonPopup);
  openButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
  tools->addAction(Action("DB_NewAction"));
  tools->addWidget(openButton);
  tools->addAction(Action("DB_CloseAction"));
  tools->addSeparator();
  tools->addAction(Action("Edit_SaveDocAction"));
  tools->setToolButtonStyle(Qt::ToolButtonTextOnly);

  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("TreeView_DB"));
  tree_->setHeaderHidden(true);
  tree_->setIndentation(19);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  // One password question per node: no "expand everything at once".
  tree_->setItemsExpandable(true);
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          &TQuillEditMainForm::TreeCurrentChanged);
  connect(tree_, &QTreeWidget::itemExpanded, this, &TQuillEditMainForm::TreeExpanded);
  connect(tree_, &QTreeWidget::itemCollapsed, this, &TQuillEditMainForm::TreeCollapsed);

  auto* right = new QWidget;
  right->setObjectName(QStringLiteral("RightPanel"));
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  auto* editArea = new QWidget(right);
  editArea->setObjectName(QStringLiteral("Panel_EditArea"));
  auto* editLayout = new QVBoxLayout(editArea);
  editLayout->setContentsMargins(0, 0, 0, 0);
  editLayout->addWidget(editor_);
  rightLayout->addWidget(editArea);

  auto* splitter = new QSplitter(Qt::Horizontal);
  splitter->setObjectName(QStringLiteral("Splitter1"));
  splitter->addWidget(tree_);
  splitter->addWidget(right);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({180, 557});
  setCentralWidget(splitter);

  auto* status = statusBar();
  status->setObjectName(QStringLiteral("StatusBar1"));
  const int widths[4] = {250, 100, 25, 50};
  for (int i = 0; i < 4; ++i) {
    panels_[i] = new QLabel;
    panels_[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    if (i < 3)
      panels_[i]->setFixedWidth(widths[i]);
    status->addWidget(panels_[i], i == 3 ? 1 : 0);
  }
}

QString TQuillEditMainForm::StatusPanelText(int panel) const {
  return panel >= 0 && panel < 4 ? panels_[panel]->text() : QString();
}

bool TQuillEditMainForm::Start() {
  DoLogin(true);
  if (!session_->Identity().LoggedIn()) return false;
  StartServices();
  SetLibraryActionsEnabled(false);
  SetAdjunctActionsEnabled(false);
  SetEditActionsEnabled(false);
  StartHeartbeat();
  foundation::WriteInstallPath(foundation::kProgramClient);
  return true;
}

void TQuillEditMainForm::StartHeartbeat() {
  const auto id = session_->Identity();
  heartbeat_->SetTarget(id.UserName, id.SVRAddress);
  QPointer<TQuillEditMainForm> self(this);
  heartbeat_->OnStatus = [this](const AnsiString& text) {
    // Emitted on the tick's thread; the queued connection runs it here.
    emit heartbeatStatus(QText(text));
  };
  heartbeat_->OnMessage = [this](const AnsiString& text) { emit serverMessage(QText(text)); };
  heartbeat_->Start(HeartbeatInterval);
}

void TQuillEditMainForm::DoLogin(bool first) {
  TLoginForm login(this, *link_, *prompter_);
  if (!first) {
    // The server keeps one session per user, so the same user logging in
    // again ends the old session first (its library saved and closed as for
    // any logout; refusing that keeps the old session and the box open).
    // Another user's login comes first, so a failed one changes nothing.
    login.Flow().BeforeLogin = [this](const AnsiString& user, const AnsiString& address) {
      if (loggedOut_ || !SameLogin(session_->Identity(), user, address)) return true;
      return DoLogout();
    };
  }
  ExecDialog(login);
  if (login.Tag() != kLoginDone) {
    // The old session ended for a login that was then given up: nobody is
    // logged in here any more, so the window goes, as after a cancelled
    // first login (its work was saved by the logout).
    if (!first && loggedOut_) close();
    return;
  }
  if (!first) {
    // The old session ends (its library saved and closed) before the new one.
    if (!DoLogout()) return;
  }
  session_->SetIdentity(login.Identity());
  heartbeat_->SetTarget(login.Identity().UserName, login.Identity().SVRAddress);
  loggedOut_ = false;
  LoadConfig();
}

void TQuillEditMainForm::LoadConfig() {
  settings_ = LoadFormSettings();
  const auto& id = session_->Identity();
  setWindowTitle(QText(Ansi(kTitle) + Ansi("    用户名：") + id.UserName + Ansi("，用户类型：") +
                       UserTypeText(id.UserType) + Ansi("，所属部门：") + id.DeptName));
  move(settings_.FormX, settings_.FormY);
  resize(settings_.FormWidth, settings_.FormHeight);
  Action("Edit_ReadOnlyAction")->setChecked(session_->SetReadOnlySwitch(settings_.AutoLocked));
  SetColours(editor_, ConfigColor(settings_.EditColor, Qt::white),
             ConfigColor(settings_.EditTxtColor, Qt::black));
  SetColours(tree_, ConfigColor(settings_.TreeColor, Qt::white),
             ConfigColor(settings_.TreeTxtColor, Qt::black));
  editor_->SetWordWrap(false);
  Action("Edit_WordWrapAction")->setChecked(settings_.WordWrap);
  editor_->SetWordWrap(settings_.WordWrap);
  BuildHistoryMenu();
  RegisterShowHideHotKey(settings_.ShowHideHotKey);
  // The tree and the tool bar start as the settings say, their view-menu
  // marks with them (the attachment panel reads its own setting).
  const struct {
    const char* action;
    bool shown;
    QWidget* area;
  } areas[] = {{"Fun_ShowTreeViewAction", settings_.ShowTree, tree_},
               {"Fun_ShowToolBarAction", settings_.ShowToolBar,
                findChild<QToolBar*>(QStringLiteral("ToolBar1"))}};
  for (const auto& a : areas) {
    if (QAction* action = Action(a.action)) action->setChecked(a.shown);
    if (a.area) a.area->setVisible(a.shown);
  }
}

void TQuillEditMainForm::OptionsChanged() {
  const TFormSettings kept = settings_;
  settings_ = LoadFormSettings();
  settings_.FormX = kept.FormX;
  settings_.FormY = kept.FormY;
  settings_.FormWidth = kept.FormWidth;
  settings_.FormHeight = kept.FormHeight;
  settings_.WordWrap = kept.WordWrap;
  SetColours(editor_, ConfigColor(settings_.EditColor, Qt::white),
             ConfigColor(settings_.EditTxtColor, Qt::black));
  SetColours(tree_, ConfigColor(settings_.TreeColor, Qt::white),
             ConfigColor(settings_.TreeTxtColor, Qt::black));
}

void TQuillEditMainForm::SaveConfig() {
  settings_.FormX = x();
  settings_.FormY = y();
  settings_.FormWidth = width();
  settings_.FormHeight = height();
  settings_.AutoLocked = Action("Edit_ReadOnlyAction")->isChecked();
  settings_.WordWrap = Action("Edit_WordWrapAction")->isChecked();
  SaveFormSettings(settings_);
}

void TQuillEditMainForm::BuildHistoryMenu() {
  for (QAction* a : historyMenu_->actions()) {
    if (a == historySeparator_) break;
    historyMenu_->removeAction(a);
    a->deleteLater();
  }
  // The newest library on top.
  for (const auto& name : HistoryMenuItems(ReadHistoryList())) {
    auto* item = new QAction(QText(name), historyMenu_);
    item->setToolTip(QText(name));
    connect(item, &QAction::triggered, this, [this, name] {
      if (name != session_->OpenedDBName()) OpenLibrary(name);
    });
    historyMenu_->insertAction(historySeparator_, item);
  }
}

bool TQuillEditMainForm::RunAction(const char* name) {
  QAction* a = Action(name);
  if (!a || !a->isEnabled()) return false;
  a->trigger();
  return true;
}

void TQuillEditMainForm::OpenLibrary(const platform::AnsiString& name) {
  session_->OpenLibrary(name, true);
}

void TQuillEditMainForm::DB_OpenActionExecute() {
  TOpenDBForm dialog(this, [this](const AnsiString& address, std::vector<AnsiString>& names) {
    return session_->ListLibraries(address, names);
  });
  const int result = ExecDialog(dialog);
  // The dialog may have cleared the history or put a name on it.
  BuildHistoryMenu();
  if (result == 1) OpenLibrary(dialog.SelectedName());
}

void TQuillEditMainForm::DB_NewActionExecute() {
  AnsiString typed;
  if (!prompter_->InputBox(kInputNewLibrary, typed)) return;
  session_->NewLibrary(typed);
}

void TQuillEditMainForm::DB_CloseActionExecute() {
  session_->CloseLibrary();
}

void TQuillEditMainForm::Edit_SaveDocActionExecute() {
  session_->SaveCurrentNode();
}

void TQuillEditMainForm::File_LoginActionExecute() {
  if (prompter_->MessageBox(
          Ansi("重新登录将关闭当前打开的数据库并退出当前用户的登录，您是否需要继续？"),
          Ansi("提示"), platform::MB_ICONQUESTION | platform::MB_YESNO) == platform::IDNO)
    return;
  DoLogin(false);
}

void TQuillEditMainForm::File_ChangePSWActionExecute() {
  TChangePSWForm dialog(this, *link_, *prompter_, session_->Identity().SVRAddress,
                        session_->Identity().UserName);
  ExecDialog(dialog);
}

void TQuillEditMainForm::File_ClearHistoryActionExecute() {
  WriteHistoryList({});
  BuildHistoryMenu();
}

bool TQuillEditMainForm::DoLogout() {
  if (loggedOut_) return true;
  if (!session_->Logout()) return false;
  loggedOut_ = true;
  return true;
}

void TQuillEditMainForm::closeEvent(QCloseEvent* event) {
  closing_ = true;
  heartbeat_->SetClosing();
  SaveConfig();
  // Unsent changes the user does not want to leave behind keep the window.
  if (!DoLogout()) {
    closing_ = false;
    heartbeat_->SetTarget(session_->Identity().UserName, session_->Identity().SVRAddress);
    heartbeat_ = std::make_unique<THeartbeat>(*heartbeatLink_);
    StartHeartbeat();
    event->ignore();
    return;
  }
  heartbeat_->Stop();
  event->accept();
}

void TQuillEditMainForm::ShowServerMessage(const QString& text) {
  new TServerMsgForm(this, text);
}

// ---- action groups ----

void TQuillEditMainForm::SetActionsEnabled(const std::vector<const char*>& names, bool on) {
  for (const char* n : names) {
    if (QAction* a = Action(n))
      a->setEnabled(on);
    else if (auto* w = findChild<QWidget*>(QString::fromLatin1(n)))
      w->setEnabled(on);
  }
}

void TQuillEditMainForm::SetLibraryActionsEnabled(bool on) {
  libraryActionsOn_ = on;
  SetActionsEnabled(kLibraryActions, on);
  // Closing never depends on the node shown (nor on one being left).
  if (QAction* close = Action("DB_CloseAction"))
    close->setEnabled(session_ && session_->LibraryOpen());
  SetEditActionsEnabled(on);
}

void TQuillEditMainForm::SetEditActionsEnabled(bool on) {
  SetActionsEnabled(kEditActions, on);
  if (editorDialogs_) editorDialogs_->SetActionsEnabled(on);
  // Body controls of the library group only where that group is on too.
  SetActionsEnabled(kBodyControls, on && libraryActionsOn_);
  if (commands_) commands_->SetLibraryControlsEnabled(on && libraryActionsOn_);
  DisableWithoutDocument();
}

// Copy goes to the control with the focus, as its own Ctrl+C would: text
// controls copy their selection, item views their current item's text.
void TQuillEditMainForm::CopyFromFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus == editor_ || editor_->isAncestorOf(focus)) {
    editor_->copy();
  } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    text->copy();
  } else if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    line->copy();
  } else if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
    const QModelIndex current = view->currentIndex();
    if (current.isValid())
      QApplication::clipboard()->setText(current.data(Qt::DisplayRole).toString());
  } else {
    editor_->copy();
  }
}

// Select all: the editor, or an attachment list, whichever has the focus;
// never the tree, where a following delete would take every node.
void TQuillEditMainForm::SelectAllInFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus == editor_ || editor_->isAncestorOf(focus)) {
    editor_->selectAll();
    return;
  }
  for (const char* name : {"FJListView", "FJHtmlListView"}) {
    auto* list = findChild<QWidget*>(QString::fromLatin1(name));
    if (!list || !list->isAncestorOf(focus)) continue;
    if (auto* view = qobject_cast<QAbstractItemView*>(focus)) view->selectAll();
    return;
  }
}

bool TQuillEditMainForm::DocumentShown() const {
  const TTreeNode* node = session_ ? session_->SelectedNode() : nullptr;
  return node && node->Info() && !node->IsRecycleBin();
}

void TQuillEditMainForm::DisableWithoutDocument() {
  if (DocumentShown()) return;
  // With the recycle bin (or nothing) selected the editor is empty and
  // read-only: tools that write into it or into the node's attachments
  // would do nothing. The editor's view switches stay.
  std::vector<const char*> documentOnly = {"Adj_AddAction"};
  for (const char* name : kEditActions)
    if (std::string_view(name) != "Edit_WordWrapAction" &&
        std::string_view(name) != "Edit_ReadOnlyAction")
      documentOnly.push_back(name);
  SetActionsEnabled(documentOnly, false);
  if (editorDialogs_) editorDialogs_->SetActionsEnabled(false);
  if (commands_) commands_->SetLibraryControlsEnabled(false);
}

void TQuillEditMainForm::SetAdjunctActionsEnabled(bool on) {
  if (adjuncts_) adjuncts_->SetEnabled(on);
}

void TQuillEditMainForm::ListAdjuncts(TTreeNode* node) {
  if (adjuncts_) adjuncts_->List(node);
  // The list's own texts ("读取完成。") do not replace why the body shown
  // cannot be edited.
  if (node && node == session_->SelectedNode()) {
    const AnsiString note = Panel0Note();
    if (!note.empty()) StatusText(0, note);
  }
}

AnsiString TQuillEditMainForm::Panel0Note() const {
  if (editor_ && editor_->BodyReading()) return Ansi("正文还在读入，读完以前只能查看。");
  return session_ ? UnreadBodyNote(session_->ShownBodyRead()) : AnsiString();
}

bool TQuillEditMainForm::BodyWritable() const {
  // The editor's own state: read-only also while a long body still comes in.
  return session_->IsDocEditable() && !editor_->isReadOnly();
}

void TQuillEditMainForm::StatusText(int panel, const AnsiString& text) {
  if (panel < 0 || panel >= 4) return;
  // While the body shown was not read whole, the first panel keeps saying
  // why it cannot be edited: other texts (progress, a hovered link) go after
  // the note, and clearing the panel brings the note back.
  AnsiString shown = text;
  if (panel == 0) {
    const AnsiString note = Panel0Note();
    // A note of a body now gone is no text of its own.
    panel0Text_ = text == note || text == UnreadBodyNote(TBodyRead::Partial) ||
                          text == UnreadBodyNote(TBodyRead::Unreadable) ||
                          text == UnreadBodyNote(TBodyRead::TooTall)
                      ? AnsiString()
                      : text;
    shown = note + panel0Text_;
  }
  panels_[panel]->setText(QText(shown));
}

void TQuillEditMainForm::LibraryOpened(const AnsiString&) {
  BuildHistoryMenu();
  editor_->SetWordWrap(Action("Edit_WordWrapAction")->isChecked());
}

void TQuillEditMainForm::LibraryClosed() {
  for (const char* n : {"Edit_UndoAction", "Edit_RedoAction", "Edit_CopyAction",
                        "Edit_PasteAction"})
    Action(n)->setEnabled(false);
  hint_->hide();
  if (editorDialogs_) editorDialogs_->LibraryClosed();
}

void TQuillEditMainForm::HistoryChanged() {
  BuildHistoryMenu();
}

// ---- the tree view mirrors the session's tree ----

QTreeWidgetItem* TQuillEditMainForm::ItemOf(TTreeNode* node) const {
  const auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

TTreeNode* TQuillEditMainForm::NodeOf(QTreeWidgetItem* item) const {
  return item ? static_cast<TTreeNode*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* TQuillEditMainForm::AddItem(TTreeNode* node) {
  QTreeWidgetItem* parentItem = node->Parent() ? ItemOf(node->Parent()) : nullptr;
  auto* item = parentItem ? new QTreeWidgetItem : new QTreeWidgetItem;
  item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(node)));
  items_[node] = item;
  // Place it where the model has it among its siblings.
  const auto& siblings = node->Parent() ? node->Parent()->Children() : session_->Tree().TopLevel();
  int index = 0;
  for (const auto& s : siblings) {
    if (s.get() == node) break;
    if (ItemOf(s.get())) ++index;
  }
  if (parentItem)
    parentItem->insertChild(index, item);
  else
    tree_->insertTopLevelItem(index, item);
  RefreshItem(node);
  for (const auto& child : node->Children()) AddItem(child.get());
  return item;
}

void TQuillEditMainForm::RefreshItem(TTreeNode* node) {
  QTreeWidgetItem* item = ItemOf(node);
  if (!item) return;
  item->setText(0, QText(node->Text));
  item->setIcon(0, ImageOf(*node, tree_->currentItem() == item));
  item->setChildIndicatorPolicy(node->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                    : QTreeWidgetItem::DontShowIndicator);
}

void TQuillEditMainForm::TreeReset() {
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  tree_->clear();
  items_.clear();
  for (const auto& top : session_->Tree().TopLevel()) AddItem(top.get());
}

void TQuillEditMainForm::NodeAdded(TTreeNode* node) {
  if (ItemOf(node)) return;
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  AddItem(node);
  if (node->Parent()) RefreshItem(node->Parent());
}

void TQuillEditMainForm::NodeRemoving(TTreeNode* node) {
  QTreeWidgetItem* item = ItemOf(node);
  if (!item) return;
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  ForItemAndBelow(item, [this](QTreeWidgetItem* i) { items_.erase(NodeOf(i)); });
  delete item;
}

void TQuillEditMainForm::NodeMoved(TTreeNode* node, TTreeNode* oldParent) {
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  NodeRemoving(node);
  AddItem(node);
  // Both parents' expand marks follow their children (the recycle bin's too).
  if (node->Parent()) RefreshItem(node->Parent());
  if (oldParent) RefreshItem(oldParent);
}

void TQuillEditMainForm::NodeChanged(TTreeNode* node) {
  RefreshItem(node);
}

void TQuillEditMainForm::SelectNode(TTreeNode* node) {
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  QTreeWidgetItem* previous = tree_->currentItem();
  tree_->setCurrentItem(node ? ItemOf(node) : nullptr);
  if (previous && NodeOf(previous)) RefreshItem(NodeOf(previous));
  if (node) RefreshItem(node);
  DisableWithoutDocument();
}

void TQuillEditMainForm::CollapseNode(TTreeNode* node) {
  QTreeWidgetItem* item = ItemOf(node);
  if (!item) return;
  const QScopedValueRollback<bool> quiet(suppressView_, true);
  ForItemAndBelow(item, [this](QTreeWidgetItem* i) {
    i->setExpanded(false);
    if (TTreeNode* n = NodeOf(i)) n->Expanded = false;
  });
}

void TQuillEditMainForm::SelectNode(QTreeWidgetItem* item) {
  // One node selected whatever keys are held: without an explicit command
  // the tree takes the held Ctrl (of a Ctrl+click on a link) as "add to the
  // selection", and a delete or cut would then act on both nodes.
  tree_->setCurrentItem(item, 0, QItemSelectionModel::ClearAndSelect);
}

void TQuillEditMainForm::TreeCurrentChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
  if (suppressView_ || session_->SuppressTreeChange) return;
  // Leaving the node first: the user may choose to stay on it.
  if (!session_->NodeChanging()) {
    suppressView_ = true;
    tree_->setCurrentItem(previous, 0, QItemSelectionModel::ClearAndSelect);
    suppressView_ = false;
    return;
  }
  if (previous && NodeOf(previous)) RefreshItem(NodeOf(previous));
  TTreeNode* node = NodeOf(current);
  if (current && node) RefreshItem(node);
  session_->NodeChanged(node);
}

void TQuillEditMainForm::TreeExpanded(QTreeWidgetItem* item) {
  if (suppressView_) return;
  TTreeNode* node = NodeOf(item);
  if (!node) return;
  if (!session_->NodeExpanding(node)) {
    suppressView_ = true;
    item->setExpanded(false);
    suppressView_ = false;
    return;
  }
  node->Expanded = true;
  if (node->ImageIndex == kImageFolder) RefreshItem(node);
}

void TQuillEditMainForm::TreeCollapsed(QTreeWidgetItem* item) {
  if (TTreeNode* node = NodeOf(item)) node->Expanded = false;
}

}  // namespace client
