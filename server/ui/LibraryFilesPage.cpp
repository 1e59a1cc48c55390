/*
 * Builds the library files tab: a conversion group and a compaction group, each with a file list,
 * an open button and a run button, over one shared progress bar. Choosing files fills a list and
 * enables its run button. Convert or Compact asks for confirmation, then Start disables that
 * group's buttons and the console and runs a worker thread over a copy of the list. The worker
 * handles each path through ConvertOne or CompactOne and posts progress, the removal of each
 * finished row and finally Finish to the GUI thread as queued calls. Finish joins the worker,
 * shows the result box and enables the buttons again; running_ keeps choosing, clearing and a
 * second run out meanwhile.
 */
#include "server/ui/LibraryFilesPage.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "server/core/LibraryGate.h"
#include "server/core/NodeTreeIndex.h"
#include "server/ui/ConsoleContext.h"
#include "server/ui/ConsoleDialogs.h"

namespace server {

namespace {

// Makes the wrapping red warning label shown under each group; the parent passed in owns it.
QLabel* RedNote(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: red;"));
  return l;
}

}  // namespace

TLibraryFilesPage::TLibraryFilesPage(const TConsoleContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName("QLRYTabSheet");
  auto* layout = new QVBoxLayout(this);

  convertGroup_ = new QGroupBox(QStringLiteral("数据转换"), this);
  convertGroup_->setObjectName("GroupBox_Data");
  auto* cl = new QVBoxLayout(convertGroup_);
  convertList_ = new QListWidget(convertGroup_);
  convertList_->setObjectName("ListBox_TVRL");
  cl->addWidget(convertList_, 1);
  auto* cb = new QHBoxLayout;
  openTvrl_ = new QPushButton(QStringLiteral("打开TVRL数据库"), convertGroup_);
  openTvrl_->setObjectName("OpenDBBtn");
  convert_ = new QPushButton(QStringLiteral("转换QLRY数据库"), convertGroup_);
  convert_->setObjectName("ConvertBtn");
  // Stays disabled until ChooseSingleUserLibraries lists at least one file.
  convert_->setEnabled(false);
  cb->addWidget(openTvrl_);
  cb->addWidget(convert_);
  cb->addStretch(1);
  cl->addLayout(cb);
  cl->addWidget(RedNote(QStringLiteral("注意：本服务器暂时不能读取单机版数据库（.TVRL），单机版数据库不会被转换；"
                                       "已有的同名数据库不会被替换。"),
                        convertGroup_));
  // Reached through the console actions only, as the option list offers them.
  convertGroup_->setEnabled(false);
  layout->addWidget(convertGroup_, 1);

  auto* compactGroup = new QGroupBox(QStringLiteral("数据库压缩"), this);
  auto* pl = new QVBoxLayout(compactGroup);
  compactList_ = new QListWidget(compactGroup);
  compactList_->setObjectName("QLRYListBox");
  pl->addWidget(compactList_, 1);
  auto* pb = new QHBoxLayout;
  openQlry_ = new QPushButton(QStringLiteral("打开QLRY数据库"), compactGroup);
  openQlry_->setObjectName("OpenQLRYCompBtn");
  compress_ = new QPushButton(QStringLiteral("压缩数据库"), compactGroup);
  compress_->setObjectName("CompressQLRYBtn");
  // Stays disabled until ChooseLibrariesToCompact lists at least one file.
  compress_->setEnabled(false);
  pb->addWidget(openQlry_);
  pb->addWidget(compress_);
  pb->addStretch(1);
  pl->addLayout(pb);
  pl->addWidget(RedNote(QStringLiteral("注意：正被用户或权限管理打开的数据库不会被压缩；压缩时任何用户都不能打开该数据库。"),
                        compactGroup));
  layout->addWidget(compactGroup, 1);

  auto* progressRow = new QHBoxLayout;
  progressRow->addWidget(new QLabel(QStringLiteral("处理进度："), this));
  progress_ = new QProgressBar(this);
  progress_->setObjectName("ProgressBar1");
  // Percent: the progress callbacks of ConvertOne and CompactOne scale each position and maximum
  // into 0..100.
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progressRow->addWidget(progress_, 1);
  layout->addLayout(progressRow);

  // Clicks go through the same methods as the console actions, so the guards inside them
  // (running_, the button's state) hold for both.
  connect(openTvrl_, &QPushButton::clicked, this, [this] { ChooseSingleUserLibraries(); });
  connect(convert_, &QPushButton::clicked, this, [this] { Convert(); });
  connect(openQlry_, &QPushButton::clicked, this, [this] { ChooseLibrariesToCompact(); });
  connect(compress_, &QPushButton::clicked, this, [this] { Compact(); });
}

// stop_ ends the worker's loop at its next check, and the join waits for the file in hand, so the
// thread, which captures this, never outlives the page.
TLibraryFilesPage::~TLibraryFilesPage() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
}

// Item texts in list order; Start copies this so the worker never reads the widget.
QStringList TLibraryFilesPage::CompactList() const {
  QStringList l;
  for (int i = 0; i < compactList_->count(); ++i) l << compactList_->item(i)->text();
  return l;
}

QStringList TLibraryFilesPage::ConvertList() const {
  QStringList l;
  for (int i = 0; i < convertList_->count(); ++i) l << convertList_->item(i)->text();
  return l;
}

// A cancelled dialog (no files) leaves the list and the button as they were; a non-empty choice
// replaces the list rather than adding to it.
void TLibraryFilesPage::ChooseSingleUserLibraries() {
  if (running_) return;
  const QStringList files = ConsoleDialogs().OpenFiles(this, QStringLiteral("打开单机版数据库"),
                                                       QStringLiteral("*.TVRL"), QString(), true);
  if (files.isEmpty()) return;
  convertList_->clear();
  convertList_->addItems(files);
  convert_->setEnabled(true);
}

// Refused during a run, since the worker removes rows by index.
void TLibraryFilesPage::ClearSingleUserList() {
  if (running_) return;
  convertList_->clear();
}

void TLibraryFilesPage::ChooseLibrariesToCompact() {
  if (running_) return;
  // Unlike the conversion dialog, this one opens in the server's library folder, read at each
  // call.
  const QStringList files = ConsoleDialogs().OpenFiles(
      this, QStringLiteral("打开《Quillary》数据库"), QStringLiteral("*.QLRY"),
      QString::fromStdString(context_.LibraryFolder()), true);
  if (files.isEmpty()) return;
  compactList_->clear();
  compactList_->addItems(files);
  compress_->setEnabled(true);
}

void TLibraryFilesPage::Convert() {
  // The group itself stays disabled (reached through the console actions):
  // what counts is the button's own state.
  if (!convert_->isEnabledTo(convertGroup_) || running_) return;
  // Only a Yes answer starts the run; any other answer leaves the list and buttons untouched.
  if (ConsoleBox(this,
                 QStringLiteral("注意：在转换前，请保证单机版本的数据库已经是经过压缩的，\n否则可能导致转换后的数据丢失！"),
                 QStringLiteral("警告"), platform::MB_ICONWARNING | platform::MB_YESNO) !=
      platform::IDYES)
    return;
  Start(false);
}

void TLibraryFilesPage::Compact() {
  // Here isEnabled is used: the compaction group is not disabled by the page itself.
  if (!compress_->isEnabled() || running_) return;
  if (ConsoleBox(this,
                 QStringLiteral("注意：在压缩前，请保证要被压缩的数据库未被用户打开，否则可能导致压缩失败或数据丢失！"),
                 QStringLiteral("警告"), platform::MB_ICONWARNING | platform::MB_YESNO) !=
      platform::IDYES)
    return;
  Start(true);
}

// running_ is set first so choosing, clearing and starting are refused from here on; only the
// buttons of the group that runs are disabled.
void TLibraryFilesPage::Start(bool compact) {
  running_ = true;
  stop_ = false;
  if (compact) {
    openQlry_->setEnabled(false);
    compress_->setEnabled(false);
  } else {
    openTvrl_->setEnabled(false);
    convert_->setEnabled(false);
  }
  if (SetConsoleEnabled) SetConsoleEnabled(false);
  setCursor(Qt::WaitCursor);
  // Assigning a new thread to a joinable std::thread calls std::terminate, so any earlier worker
  // is joined before worker_ is replaced.
  if (worker_.joinable()) worker_.join();
  // The paths are captured by value: the worker reads this snapshot, never the widget.
  const QStringList paths = compact ? CompactList() : ConvertList();
  // Each removal takes row kept, the first row after the files left listed. Example: list A, B, C
  // with A open: A is kept (kept = 1), B done removes row 1, C done removes row 1 again, leaving
  // A. Queued calls run in posting order, so each removal sees the earlier ones.
  worker_ = std::thread([this, compact, paths] {
    // The files left listed (a library that was open, to be compacted
    // later) stay at the top, in their order; the next one follows them.
    int kept = 0;
    for (const QString& path : paths) {
      if (stop_) break;
      bool done = true;  // a conversion always leaves the list
      if (compact)
        done = CompactOne(path);
      else
        ConvertOne(path);
      // A stop during a file posts no removal for it; the loop ends and Finish is still posted
      // below.
      if (stop_) break;
      if (!done) {
        ++kept;
        continue;
      }
      // Done with this one: it leaves the list.
      QMetaObject::invokeMethod(
          this,
          [this, compact, kept] { delete (compact ? compactList_ : convertList_)->takeItem(kept); },
          Qt::QueuedConnection);
    }
    // Posted whenever the loop ends, stopped or not, so the buttons and console are always given
    // back.
    QMetaObject::invokeMethod(this, [this, compact] { Finish(compact); }, Qt::QueuedConnection);
  });
}

// Runs on the worker; only log lines and queued calls reach the GUI.
void TLibraryFilesPage::ConvertOne(const QString& path) {
  TQuillAPI* api = context_.Api();
  const QString name = QFileInfo(path).completeBaseName();
  // Example: library folder "/lib/" and path "/x/Books.TVRL" give "/lib/Books.QLRY"; the folder
  // text is joined without an added separator.
  const std::string destination = context_.LibraryFolder() + name.toStdString() + ".QLRY";
  // An existing destination is logged and skipped before the API is called, so no library is
  // replaced.
  if (QFileInfo::exists(QString::fromStdString(destination))) {
    context_.Log(QStringLiteral("“%1”已经存在，“%2”没有转换。")
                     .arg(QString::fromStdString(destination), path));
    return;
  }
  // Called on the worker; it posts the value to the GUI thread. Example: position 30 of max 120
  // shows 25; a max of 0 shows 0.
  const auto progress = [this](int position, int max) {
    QMetaObject::invokeMethod(
        this, [this, position, max] { progress_->setValue(max > 0 ? position * 100 / max : 0); },
        Qt::QueuedConnection);
  };
  // Without an API the result is 0, which is logged through ErrorText like any other result.
  const int result = api ? api->ConvertSingleUserLibrary(platform::FromSysPath(path.toStdString()),
                                                         platform::FromSysPath(destination), progress)
                         : 0;
  context_.Log(QStringLiteral("转换数据库“%1”，%2").arg(path, context_.ErrorText(result)));
  // Only a positive result rebuilds the index, under the new file's name.
  if (result > 0 && context_.Library())
    context_.Library()->RebuildLibraryIndex(name.toStdString() + ".QLRY");
}

// Runs on the worker. The gate closure is made before the user check, so no request can open the
// library between the check and the compaction.
bool TLibraryFilesPage::CompactOne(const QString& path) {
  TQuillAPI* api = context_.Api();
  TLibraryService* lib = context_.Library();
  const std::string file = QFileInfo(path).fileName().toStdString();
  const std::string fileAnsi = platform::FromSysPath(file);
  auto& state = context_.Server->State();
  std::unique_ptr<TLibraryGateClosure> closure;
  // Without a library service there is no gate, and only the users' open libraries are checked.
  if (lib) closure = std::make_unique<TLibraryGateClosure>(lib->Gate(), path.toStdString());
  // The user check looks the library up by file name in the ANSI code page.
  if ((closure && !closure->Closed()) || state.Users.IsLibraryOpen(fileAnsi)) {
    // One library in use holds back only itself: the run goes on with the
    // others, and this one stays listed for a later run. Said in the log and
    // in the finish box, which would otherwise call the run complete.
    context_.Log(QStringLiteral("压缩数据库“%1”，已经被用户打开了，没有压缩。").arg(path));
    notCompacted_ << QStringLiteral("“%1”：已经被用户打开了。").arg(path);
    return false;
  }
  // The library stays in the list while it is compacted: the gate closed
  // above refuses each request for it with that request's own answer.
  const auto progress = [this](int position, int max) {
    QMetaObject::invokeMethod(
        this, [this, position, max] { progress_->setValue(max > 0 ? position * 100 / max : 0); },
        Qt::QueuedConnection);
  };
  const int result =
      api ? api->CompressLibraryFile(platform::FromSysPath(path.toStdString()), progress) : 0;
  context_.Log(QStringLiteral("压缩数据库“%1”，%2").arg(path, context_.ErrorText(result)));
  // Only a result of 1 counts as compacted; every other result, 0 without an API included, is
  // listed with its error text for the finish box.
  if (result == 1)
    compacted_ << path;
  else
    notCompacted_ << QStringLiteral("“%1”：%2").arg(path, context_.ErrorText(result));
  // The gate opens first: the rebuild reads the library through the server's
  // own table (its fast writer), as every later change does.
  closure.reset();
  if (lib) RebuildLibraryIndexAt(*lib, path.toStdString());
  // True even when the compaction failed: the file was tried, so it leaves the list.
  return true;
}

// Runs on the GUI thread through the queued call posted last by the worker.
void TLibraryFilesPage::Finish(bool compact) {
  // Joined first so compacted_ and notCompacted_ are read only after the worker's last write.
  if (worker_.joinable()) worker_.join();
  context_.Server->State().RebuildLibraryList();
  unsetCursor();
  running_ = false;
  if (compact) {
    // Example: A compacted and B open give the completion line with A, then B under the files not
    // compacted; with none left out only the plain completion box shows.
    if (notCompacted_.isEmpty()) {
      ConsoleBox(this, QStringLiteral("压缩QLRY数据库完成！"), QStringLiteral("压缩"),
                 platform::MB_ICONINFORMATION);
    } else {
      // The completion stands only for the files it names.
      QString text;
      if (!compacted_.isEmpty())
        text = QStringLiteral("压缩QLRY数据库完成！\n") + compacted_.join('\n') + "\n\n";
      text += QStringLiteral("以下数据库没有压缩：\n") + notCompacted_.join('\n');
      ConsoleBox(this, text, QStringLiteral("压缩"), platform::MB_ICONWARNING);
    }
    // Cleared so the next run starts with empty outcomes.
    compacted_.clear();
    notCompacted_.clear();
    openQlry_->setEnabled(true);
    // Enabled again only when files are left listed, that is, those that were open.
    compress_->setEnabled(compactList_->count() > 0);
  } else {
    ConsoleBox(this, QStringLiteral("转换完成，请尽快使用权限管理来修改数据库的用户操作权限。"),
               QStringLiteral("转换"), platform::MB_ICONINFORMATION);
    openTvrl_->setEnabled(true);
    convert_->setEnabled(convertList_->count() > 0);
  }
  // Then the console is given back and OnFinished runs last, after the box is closed.
  progress_->setValue(0);
  if (SetConsoleEnabled) SetConsoleEnabled(true);
  if (OnFinished) OnFinished();
}

}  // namespace server
