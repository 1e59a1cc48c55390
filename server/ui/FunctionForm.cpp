/*
 * Builds the console's function window: a heading panel above a stack of pages, with the home list
 * at index 0. It then routes numbered console actions and home-item clicks to the pages. The
 * accounts object is shared by the user page and the rights editor. Locking disables every action
 * gathered at construction and snapshots the edit fields, then restores them on unlock. The move
 * check on the config page asks the rights editor and the files page whether either is busy.
 */
#include "server/ui/FunctionForm.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "server/ui/ConfigPage.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"
#include "server/ui/LibraryFilesPage.h"
#include "server/ui/LocalAddresses.h"
#include "server/ui/LogPage.h"
#include "server/ui/MessagesPage.h"
#include "server/ui/OptionList.h"
#include "server/ui/RightsEditorPage.h"
#include "server/ui/ServerArtwork.h"
#include "server/ui/UserPage.h"

namespace server {

// The heading above the pages: dark blue on the home page, a light gradient
// with blue text on the others.
class THeadingPanel : public QWidget {
 public:
  explicit THeadingPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("Panel_what");
    setFixedHeight(38);
  }
  // home selects the dark style, and update() repaints with the new text.
  void SetCaption(const QString& caption, bool home) {
    caption_ = caption;
    home_ = home;
    update();
  }
  const QString& Caption() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (home_) {
      p.fillRect(rect(), QColor(99, 117, 214));
      p.setPen(Qt::white);
    } else {
      p.fillRect(rect(), QColor(221, 236, 254));
      QLinearGradient g(0, 5, 0, height() - 5);
      g.setColorAt(0, Qt::white);
      g.setColorAt(1, QColor(125, 166, 224));
      // The gradient is inset 5 pixels, leaving the light fill as a border.
      p.fillRect(rect().adjusted(5, 5, -5, -5), g);
      p.setPen(Qt::blue);
    }
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(10, 0, width() - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, caption_);
  }

 private:
  QString caption_;
  bool home_ = true;
};

TFunctionForm::TFunctionForm(const TConsoleContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("FunctionForm");
  setWindowTitle(QStringLiteral("功能操作窗口"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  heading_ = new THeadingPanel(this);
  layout->addWidget(heading_);
  pages_ = new QStackedWidget(this);
  pages_->setObjectName("FunsPageCtrl");
  layout->addWidget(pages_, 1);

  home_ = new QListWidget(pages_);
  home_->setObjectName("ListView_Home");
  home_->setViewMode(QListView::ListMode);
  home_->setFlow(QListView::LeftToRight);
  home_->setWrapping(true);
  home_->setMovement(QListView::Static);
  home_->setResizeMode(QListView::Adjust);
  home_->setSpacing(0);
  home_->setDragEnabled(false);
  home_->setIconSize(QSize(48, 48));
  home_->setFrameShape(QFrame::NoFrame);
  home_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  home_->setCursor(Qt::PointingHandCursor);
  home_->setStyleSheet(QStringLiteral(
      "QListWidget#ListView_Home { background: rgb(99,117,214); color: white; font-weight: bold; }"
      "QListWidget#ListView_Home::item:hover { color: rgb(180,220,255); text-decoration: underline; }"));
  auto* homePage = new QWidget(pages_);
  homePage->setObjectName("Page_Home");
  auto* hl = new QVBoxLayout(homePage);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->addWidget(home_);
  pages_->addWidget(homePage);

  // Page order in the stack is home, log, config, users, database and messages, and ShowPage
  // treats index 0 as home.
  log_ = new TLogPage(context_, pages_);
  pages_->addWidget(log_);
  config_ = new TConfigPage(context_, pages_);
  pages_->addWidget(config_);
  // users_ and rights_ read the same accounts_ object.
  users_ = new TUserPage(context_, accounts_, pages_);
  pages_->addWidget(users_);
  databasePage_ = new QWidget(pages_);
  databasePage_->setObjectName("Page_DataBase");
  auto* dl = new QVBoxLayout(databasePage_);
  dl->setContentsMargins(0, 0, 0, 0);
  database_ = new QTabWidget(databasePage_);
  database_->setObjectName("PageControl1");
  rights_ = new TRightsEditorPage(context_, accounts_, database_);
  files_ = new TLibraryFilesPage(context_, database_);
  database_->addTab(rights_, QStringLiteral("数据库权限管理"));
  database_->addTab(files_, QStringLiteral("数据库处理"));
  dl->addWidget(database_);
  pages_->addWidget(databasePage_);
  messages_ = new TMessagesPage(context_, pages_);
  pages_->addWidget(messages_);

  // Lets the files page disable the whole form, for example while it converts or compacts.
  files_->SetConsoleEnabled = [this](bool enabled) { setEnabled(enabled); };
  // An empty string means the folder may move. Otherwise the reason text is shown and the move is
  // refused.
  config_->LibraryWorkBusy = [this]() -> QString {
    if (rights_->IsOpen())
      return QStringLiteral("权限管理正打开着一个数据库，请先关闭它再移动数据库目录。");
    if (files_->Running()) return QStringLiteral("数据库正在转换或压缩，请等它结束后再移动数据库目录。");
    return {};
  };
  connect(home_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ClickHomeItem(home_->row(item)); });

  BuildHomeList();
  ShowPage(homePage, QStringLiteral("您想做什么？"));

  actions_ = new QActionGroup(this);
  // With no exclusion, actions_ only groups the actions so that they can be enabled together. It
  // does not make them exclusive.
  actions_->setExclusionPolicy(QActionGroup::ExclusionPolicy::None);
  // Gathers every action that exists at this point, including the config page's Delete shortcut.
  // Actions added later are not covered by SetLocked.
  for (QAction* a : findChildren<QAction*>())
    if (!a->actionGroup()) actions_->addAction(a);
}

void TFunctionForm::SetLocked(bool locked) {
  // A repeated call with the same state is ignored, so a second lock does not overwrite the
  // snapshot.
  if (locked == locked_) return;
  locked_ = locked;
  actions_->setEnabled(!locked);
  if (locked) {
    // Locking only records line edits, plain-text edits and combo indices. Restoring happens on
    // unlock.
    kept_.clear();
    for (QLineEdit* e : findChildren<QLineEdit*>())
      // A combo box's own edit is kept with the combo box.
      if (!qobject_cast<QComboBox*>(e->parentWidget())) kept_.emplace_back(e, e->text());
    for (QPlainTextEdit* e : findChildren<QPlainTextEdit*>())
      kept_.emplace_back(e, e->toPlainText());
    for (QComboBox* c : findChildren<QComboBox*>()) kept_.emplace_back(c, c->currentIndex());
    return;
  }
  for (const auto& [widget, value] : kept_) {
    // Entries whose widget pointer is null are skipped.
    if (!widget) continue;
    if (auto* e = qobject_cast<QLineEdit*>(widget.data())) {
      // Values are written back only when they differ, so unchanged fields do not get a needless
      // set.
      if (e->text() != value.toString()) e->setText(value.toString());
    } else if (auto* p = qobject_cast<QPlainTextEdit*>(widget.data())) {
      if (p->toPlainText() != value.toString()) p->setPlainText(value.toString());
    } else if (auto* c = qobject_cast<QComboBox*>(widget.data())) {
      if (c->currentIndex() != value.toInt()) c->setCurrentIndex(value.toInt());
    }
  }
  kept_.clear();
}

TFunctionForm::~TFunctionForm() = default;

void TFunctionForm::BuildHomeList() {
  home_->clear();
  for (const auto& item : ReadHomeItems(context_.LanguageFile))
    new QListWidgetItem(QIcon(HomePicture(item.ImageIndex)), QString::fromStdString(item.Name), home_);
  ArrangeHomeList();
}

void TFunctionForm::ArrangeHomeList() {
  // Two items per row, each half the list wide, rows 20 pixels apart.
  const int half = std::max((width() - 40) / 2, 120);
  home_->setGridSize(QSize(half, 48 + 20));
  home_->setContentsMargins(20, 20, 0, 0);
}

void TFunctionForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeHomeList();
}

void TFunctionForm::ClickHomeItem(int index) {
  if (locked_) return;
  // A click fires only when HomeItemEvent gives an event for the index and the main window has set
  // FireOptionEvent. Clicks while locked are dropped.
  if (const auto event = HomeItemEvent(index); event && context_.FireOptionEvent)
    context_.FireOptionEvent(*event);
}

QString TFunctionForm::HomeCaption(int index) const {
  // The language file may list fewer home items than the actions name.
  if (index < 0 || index >= home_->count()) return {};
  return home_->item(index)->text();
}

void TFunctionForm::ShowPage(QWidget* page, const QString& heading) {
  pages_->setCurrentWidget(page);
  // The heading takes the home style only for the page at index 0.
  heading_->SetCaption(heading, page == pages_->widget(0));
}

QWidget* TFunctionForm::CurrentPage() const {
  return pages_->currentWidget();
}

QString TFunctionForm::Heading() const {
  return heading_->Caption();
}

void TFunctionForm::AddLogLine(const QString& line) {
  log_->AddLogLine(line);
}

void TFunctionForm::RunConsoleAction(int action) {
  if (locked_) return;
  // Updates are suspended during the switch so that the page change and heading are redrawn once.
  setUpdatesEnabled(false);
  switch (action) {
    case 0: ShowPage(pages_->widget(0), QStringLiteral("您想做什么？")); break;
    // Pages 1 to 5 take their headings from home items 0 to 4, which are empty when the language
    // file lists fewer.
    case 1: ShowPage(log_, HomeCaption(0)); break;
    case 2:
      ShowPage(config_, HomeCaption(1));
      // Shown after the page switch, so a default-folder warning appears over the config page.
      config_->ShowLibraryFolder();
      break;
    case 3:
      // The user page is loaded before it is shown.
      users_->LoadUserPage();
      ShowPage(users_, HomeCaption(2));
      break;
    case 4: ShowPage(databasePage_, HomeCaption(3)); break;
    case 5:
      messages_->LoadConsoleMessages();
      ShowPage(messages_, HomeCaption(4));
      break;
    case 6:
      ConsoleBox(this, QString::fromStdString(LocalAddressesSentence(GetLocalAddresses())),
                 QStringLiteral("信息"), platform::MB_ICONINFORMATION);
      break;
    case 11: log_->LogToClipboard(); break;
    case 12: log_->LogToFile(); break;
    case 13: log_->ClearLog(); break;
    case 14: users_->AddUser(); break;
    case 15: users_->ModifyUser(); break;
    case 16: users_->DeleteUser(); break;
    case 17: users_->AddDepartment(); break;
    case 18: users_->ModifyDepartment(); break;
    case 19: users_->DeleteDepartment(); break;
    case 21: files_->ChooseSingleUserLibraries(); break;
    case 22: files_->Convert(); break;
    case 23: files_->ClearSingleUserList(); break;
    case 31: rights_->OpenLibraryDialog(); break;
    case 32: rights_->SaveAndClose(); break;
    case 33: rights_->CloseWithoutSaving(); break;
    case 41: files_->ChooseLibrariesToCompact(); break;
    case 42: files_->Compact(); break;
    // Unknown action numbers are ignored.
    default: break;
  }
  setUpdatesEnabled(true);
}

}  // namespace server
