/*
 * Connects the attachment panel to its commands: it creates the add, delete, save-as, run and
 * rename actions plus four view buttons, enables them from the selected node and the chosen
 * entries, and carries each command out through adjuncts_ while asking the user through the
 * prompter. List refills both of the panel's lists from the node's container after every change,
 * and when a node is first entered it offers back files an earlier visit left held. Running an
 * entry either shows it as a page or pictures, or opens it with a desktop program and watches the
 * file until it is taken back or released. Each Desktop hook may be empty, and an empty hook
 * counts as a cancelled dialog or a failed open.
 */
#include "client/main/AdjunctActions.h"

#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include "client/core/ClientTexts.h"
#include "client/dialogs/DialogExec.h"
#include "client/dialogs/QtText.h"
#include "client/main/AdjunctPageWindow.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/AdjunctWaitForm.h"
#include "foundation/AutoCursor.h"
#include "foundation/ConfigFile.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/ProtocolWords.h"
#include "platform/UiHooks.h"
#include "platform/Paths.h"
#include "platform/AnsiCase.h"
#include "platform/Spawn.h"
#include "widgets/ChineseFileColumns.h"

namespace client {
namespace {

using platform::IDOK;
using platform::IDYES;
using platform::IDNO;

// The input box's rename mode.
constexpr int kInputRename = 4;

// File dialogs for adding, saving and choosing an export folder, and opening a file with the
// desktop's program after converting it to a system path.
TAdjunctDesktop DefaultDesktop() {
  TAdjunctDesktop d;
  d.ChooseFilesToAdd = [](QWidget* owner) {
    return widgets::ChooseOpenFileNames(owner, QStringLiteral("添加附件"), QString(),
                                        QStringLiteral("所有文件(*)"));
  };
  d.ChooseSavePath = [](QWidget* owner, const QString& proposed) {
    return widgets::ChooseSaveFileName(owner, QStringLiteral("附件另存为"), proposed,
                                       QStringLiteral("所有文件(*)"));
  };
  d.ChooseFolder = [](QWidget* owner) {
    return widgets::ChooseExistingDirectory(owner, QStringLiteral("请选择导出目录："));
  };
  d.OpenWithProgram = [](const QString& path) {
    return platform::OpenDocument(platform::ToSysPath(AText(path)));
  };
  return d;
}

}  // namespace

TAdjunctActions::TAdjunctActions(QWidget* window, TClientSession& session, IPrompter& prompter,
                                 IProgress* progress, ISessionEvents& events)
    : QObject(window),
      Desktop(DefaultDesktop()),
      window_(window),
      session_(session),
      prompter_(prompter),
      progress_(progress),
      events_(events),
      adjuncts_(session, progress) {
  setObjectName(QStringLiteral("AdjunctActions"));
  // Any write by adjuncts_ that meets a held file asks through AskHeld, which words the question
  // for the road the write takes.
  adjuncts_.AskHeld = [this](const THeldQuestion& q) { return AskHeld(q); };
  panel_ = new TAdjunctPanel(window);
  menu_ = new QMenu(panel_);
  menu_->setObjectName(QStringLiteral("Menu_FJ"));

  // The actions are children of the window, not of this object, because UpdateActions and the
  // list's activation look them up through window_->findChild by object name. The triggered
  // handler checks isEnabled again, so a disabled command never runs.
  const auto add = [this](const char* name, const char* caption, void (TAdjunctActions::*run)()) {
    // Children of the window, so the window finds them by name.
    auto* a = new QAction(QString::fromUtf8(caption), window_);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, [this, a, run] {
      if (a->isEnabled()) (this->*run)();
    });
    panel_->ToolBar2()->addAction(a);
    menu_->addAction(a);
    return a;
  };
  add("Adj_AddAction", "添加附件", &TAdjunctActions::Adj_AddActionExecute);
  add("Adj_DelAction", "删除附件", &TAdjunctActions::Adj_DelActionExecute);
  add("Adj_SaveAsAction", "附件另存为", &TAdjunctActions::Adj_SaveAsActionExecute);
  add("Adj_RunAction", "运行附件", &TAdjunctActions::Adj_RunActionExecute);
  add("Adj_RenameAction", "重命名附件", &TAdjunctActions::Adj_RenameActionExecute);
  panel_->ToolBar2()->addSeparator();
  menu_->addSeparator();
  // Each row holds the button's object name, its caption and the menu item's object name. The row
  // index is the view style passed to Adj_FJViewIcon and is also the button's id in the group.
  static const char* const kViews[4][3] = {{"BigIconBtn", "大图标", "BigIconItem"},
                                           {"SmallIconBtn", "小图标", "SmallIconItem"},
                                           {"ListIconBtn", "列表", "ListIconItem"},
                                           {"ReportIconBtn", "详细资料", "ReportIconItem"}};
  auto* views = new QButtonGroup(this);
  views->setExclusive(true);
  for (int tag = 0; tag < 4; ++tag) {
    auto* button = new QToolButton(panel_->ToolBar2());
    button->setObjectName(QString::fromLatin1(kViews[tag][0]));
    button->setText(QString::fromUtf8(kViews[tag][1]));
    button->setCheckable(true);
    // The button that starts checked matches the list's current view style.
    button->setChecked(tag == panel_->FJListView()->ViewStyle());
    button->setFocusPolicy(Qt::NoFocus);
    views->addButton(button, tag);
    connect(button, &QToolButton::clicked, this, [this, tag] { Adj_FJViewIcon(tag); });
    panel_->ToolBar2()->addWidget(button);
    QAction* item = menu_->addAction(QString::fromUtf8(kViews[tag][1]));
    item->setObjectName(QString::fromLatin1(kViews[tag][2]));
    connect(item, &QAction::triggered, this, [this, tag] { Adj_FJViewIcon(tag); });
  }

  // Activating an entry in either list triggers the run action by name, so the enabled check in
  // add's handler applies there too.
  for (TAdjunctList* list : {panel_->FJListView(), panel_->FJHtmlListView()}) {
    connect(list, &TAdjunctList::selectionChanged, this, &TAdjunctActions::UpdateActions);
    connect(list, &TAdjunctList::activated, this, [this] {
      if (QAction* a = window_->findChild<QAction*>(QStringLiteral("Adj_RunAction")))
        a->trigger();
    });
    connect(list, &TAdjunctList::contextMenuWanted, this,
            [this](const QPoint& at) { menu_->popup(at); });
  }
  // Room for the tool bar and two rows of the details view.
  panel_->setFixedHeight(110);
  // The panel is shown unless the form settings set ShowFJPanel to something other than "1"; a
  // missing setting counts as "1".
  panel_->setVisible(foundation::ReadConfig(foundation::CFGFORMSETING, "ShowFJPanel", "1") == "1");
  UpdateActions();
}

TAdjunctActions::~TAdjunctActions() = default;

// Every command starts here: a node without info, or the recycle bin, counts as no node, so the
// command stops.
TTreeNode* TAdjunctActions::Node() const {
  TTreeNode* node = session_.SelectedNode();
  return node && node->Info() && !node->IsRecycleBin() ? node : nullptr;
}

bool TAdjunctActions::Writable() const {
  return Node() && adjuncts_.Writable(Node());
}

// Converts UTF-8 literals with A before they reach the prompter.
int TAdjunctActions::Box(const char* utf8Text, const char* utf8Caption, unsigned type) {
  return prompter_.MessageBox(A(utf8Text), A(utf8Caption), type);
}

void TAdjunctActions::SetEnabled(bool on) {
  enabled_ = on;
  UpdateActions();
}

// enabled_ only gates commands that change the node; save-as and run need nothing but a selection.
// Example: a node that cannot be written with two entries chosen leaves only save-as and run on,
// and rename also needs exactly one entry chosen.
void TAdjunctActions::UpdateActions() {
  const auto set = [this](const char* name, bool on) {
    if (QAction* a = window_->findChild<QAction*>(QString::fromLatin1(name))) a->setEnabled(on);
  };
  const std::size_t chosen = panel_->ShownList()->SelectedNumbers().size();
  const bool writable = enabled_ && Writable();
  set("Adj_AddAction", writable);
  set("Adj_DelAction", writable && chosen > 0);
  set("Adj_SaveAsAction", chosen > 0);
  set("Adj_RunAction", chosen > 0);
  set("Adj_RenameAction", writable && chosen == 1);
}

std::vector<int> TAdjunctActions::Chosen() const {
  return panel_->ShownList()->SelectedNumbers();
}

// Both lists are cleared first, so every early return leaves them empty. The key is the library
// name, a newline and the node's TID; entered is true only when that key differs from the last
// list, so held files are offered once per visit and not each time the same node is listed again.
void TAdjunctActions::List(TTreeNode* node) {
  TAdjunctList* all = panel_->FJListView();
  TAdjunctList* pages = panel_->FJHtmlListView();
  all->Clear();
  pages->Clear();
  UpdateActions();
  const AnsiString key =
      node && node->Info() ? session_.OpenedDBName() + "\n" + node->Info()->TID : AnsiString();
  const bool entered = key != listed_;
  listed_ = key;
  if (!node || !node->Info() || node->IsRecycleBin()) return;
  // What an earlier visit left held is offered first: taken back, it is in
  // the list that follows.
  if (entered) OfferHeldFiles(node);
  const __TreeNodeInfo& info = *node->Info();
  // Styles 2 and 3 are page nodes, whose page-file list is shown beside the full list.
  const bool pageNode = info.Style == 2 || info.Style == 3;
  panel_->ShowHtmlPage(pageNode);
  // A node without an attachment file, or whose attachment size is zero or less, has nothing to
  // list.
  if (info.AdjunctFile.empty() || info.AdjunctSize <= 0) return;
  {
    TProgressScope progress(progress_, kProcessAdjunct, A("正在读取附件列表..."), true);
    TAdjunctContainer container;
    if (!adjuncts_.Read(node, container)) return;
    const std::vector<TAdjunctInfo> entries = container.List();
    // With 3 entries the status reads 1/3, 2/3 and 3/3. Entries without a name are counted but
    // never listed.
    const AnsiString of = "/" + std::to_string(entries.size());
    int done = 0;
    for (const TAdjunctInfo& e : entries) {
      events_.StatusText(0, A("读取附件进度：") + std::to_string(++done) + of);
      if (e.Name.empty()) continue;
      std::string icon;
      // Only .ICO entries, matched without regard to case, have their bytes read as the icon;
      // other entries are added with an empty icon.
      if (platform::UpperCase(platform::ExtractFileExt(e.Name)) == ".ICO")
        container.ReadData(e.Number, icon);
      all->AddItem(e, icon);
      if (e.IsPageFile()) pages->AddItem(e, icon);
    }
    all->Sort();
    pages->Sort();
  }
  events_.StatusText(0, A("读取完成。"));
  // A page node's pictures sit beside its page in the page folder. A held
  // file taken back on the way changed the entries: listed again (the
  // file is the entry's bytes then, so nothing is asked twice).
  bool tookBack = false;
  if (pageNode) adjuncts_.ExportToPageFolder(node, 1, &tookBack);
  if (tookBack) {
    // The second pass runs with entered false, so held files are not offered again.
    List(node);
    return;
  }
  UpdateActions();
}

// Returns false when there is no usable node or no entry matched the file by name; otherwise the
// lists are refilled.
bool TAdjunctActions::PageFileSaved(const AnsiString& file) {
  TTreeNode* node = Node();
  if (!node || !adjuncts_.TakeBackByName(node, file)) return false;
  List(node);
  return true;
}

// The progress callback processes pending events so the window keeps repainting during a long add.
// Files that failed are reported together in one box, and the list is refilled even when only some
// were added.
void TAdjunctActions::Adj_AddActionExecute() {
  TTreeNode* node = Node();
  if (!node || !Writable()) return;
  const QStringList files = Desktop.ChooseFilesToAdd ? Desktop.ChooseFilesToAdd(window_)
                                                     : QStringList();
  if (files.isEmpty()) return;
  std::vector<AnsiString> paths;
  for (const QString& f : files) paths.push_back(AText(f));
  const auto result = adjuncts_.AddFiles(
      node, paths, panel_->HtmlPageShown(), [this](std::size_t done, std::size_t total) {
        events_.StatusText(0, A("添加附件进度：") + std::to_string(done) + "/" +
                                  std::to_string(total));
        platform::ProcessMessages();
      });
  if (!result.Failed.empty()) {
    AnsiString text = A("以下文件没有添加：\n");
    for (const auto& [path, why] : result.Failed) text += path + A("（") + why + A("）\n");
    prompter_.MessageBox(text, A("错误"), platform::MB_OK | platform::MB_ICONERROR);
  }
  List(node);
  events_.StatusText(0, A("添加附件完成。"));
}

// An empty attachment file means nothing to delete. Nothing is removed unless the user answers OK.
void TAdjunctActions::Adj_DelActionExecute() {
  TTreeNode* node = Node();
  const std::vector<int> numbers = Chosen();
  if (!node || !Writable() || numbers.empty() || node->Info()->AdjunctFile.empty()) return;
  if (Box("确定要删除所选择的附件吗？", "提示", platform::MB_OKCANCEL | platform::MB_ICONQUESTION) !=
      IDOK)
    return;
  adjuncts_.Remove(node, numbers);
  List(node);
  events_.StatusText(0, A("删除完成。"));
}

// A single entry goes to a path the user picks; several go into a chosen folder.
void TAdjunctActions::Adj_SaveAsActionExecute() {
  TTreeNode* node = Node();
  const std::vector<int> numbers = Chosen();
  if (!node || numbers.empty()) return;
  if (numbers.size() == 1) {
    TAdjunctContainer container;
    if (!adjuncts_.Read(node, container)) return;
    const auto entry = container.Find(numbers.front());
    if (!entry) {
      Box("找不到指定的附件！请重试。", "错误", platform::MB_OK | platform::MB_ICONERROR);
      return;
    }
    // The proposed name is SafeAdjunctFileName of the entry's name, not the raw stored name.
    const QString path = Desktop.ChooseSavePath
                             ? Desktop.ChooseSavePath(window_, QText(SafeAdjunctFileName(entry->Name)))
                             : QString();
    if (path.isEmpty()) return;
    TWrittenFile written;
    if (!adjuncts_.Export(node, entry->Number, AText(path), &written)) {
      Box("无法保存附件，请检查所选的文件夹。", "错误", platform::MB_OK | platform::MB_ICONERROR);
      return;
    }
    if (written.TookBack) List(node);
    // written.Path can differ from the chosen path, so the offer to open uses the file that was
    // actually written.
    const QString savedPath = QText(written.Path);
    if (Box("文件已保存，要马上打开吗？", "提示", platform::MB_YESNO | platform::MB_ICONQUESTION) ==
            IDYES &&
        !(Desktop.OpenWithProgram && Desktop.OpenWithProgram(savedPath)))
      Box("没有能打开这个文件的程序。", "错误", platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  const QString folder = Desktop.ChooseFolder ? Desktop.ChooseFolder(window_) : QString();
  if (folder.isEmpty()) return;
  // Yes replaces the existing file, No skips it, and any other answer, including Cancel, stops the
  // whole export.
  const auto result = adjuncts_.SaveToFolder(
      node, numbers, AText(folder), [this](const AnsiString& name) {
        const int answer = prompter_.MessageBox(
            A("文件“") + name +
                A("”已经存在，要替换它吗？\n“是”则替换，“否”则跳过这个文件，“取消”则停止导出。"),
            A("提示"), platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION);
        if (answer == IDYES) return TReplaceAnswer::kReplace;
        if (answer == IDNO) return TReplaceAnswer::kSkip;
        return TReplaceAnswer::kStopAll;
      });
  if (result.TookBack) List(node);
  if (!result.Failed.empty()) {
    AnsiString text = A("以下附件没有导出：\n");
    for (const AnsiString& name : result.Failed) text += name + "\n";
    prompter_.MessageBox(text, A("错误"), platform::MB_OK | platform::MB_ICONERROR);
  }
}

// With a page view set, the page is shown there; otherwise each call opens a new page window owned
// by the main window.
void TAdjunctActions::ShowPage(const AnsiString& path, bool pictures) {
  if (pageView_) {
    pageView_->ShowAdjunctPage(path, pictures);
    return;
  }
  auto* page = new TAdjunctPageWindow(window_, path);
  page->show();
}

// When the page-file list is shown its current entry wins; 0 means no current entry, and the full
// list is tried next.
void TAdjunctActions::Adj_RunActionExecute() {
  int number = 0;
  if (panel_->HtmlPageShown()) number = panel_->FJHtmlListView()->CurrentNumber();
  if (number == 0) number = panel_->FJListView()->CurrentNumber();
  RunAdjunct(number);
}

void TAdjunctActions::RunAdjunct(int number) {
  TTreeNode* node = Node();
  if (!node || number == 0) return;
  // The page-file list runs the same entry in the list of every attachment.
  panel_->FJListView()->SelectNumbers({number});
  foundation::TAutoCursor busy;
  TAdjunctContainer container;
  const auto entry = adjuncts_.Read(node, container) ? container.Find(number) : std::nullopt;
  if (!entry) {
    Box("找不到指定的附件！请重试。", "错误", platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  const TAdjunctRun run = DecideAdjunctRun(entry->Name, node->Info()->Style);
  switch (run) {
    case TAdjunctRun::kShowPictures: {
      // The slide show is built afresh in the node's own page folder: it
      // shows this node's pictures and sees nothing of another node.
      session_.TempDir().RemovePageDir(session_.OpenedDBName(), node->Info()->TID);
      bool tookBack = false;
      adjuncts_.ExportToPageFolder(node, 2, &tookBack);
      if (tookBack) List(node);
      const AnsiString dir = adjuncts_.PageFolder(node);
      if (dir.empty()) {
        Box("找不到指定的附件！请重试。", "错误", platform::MB_OK | platform::MB_ICONERROR);
        return;
      }
      AnsiString page = foundation::BuildPicturePage(dir);
      // Without the utility library no slide show is written: the picture
      // itself is shown then.
      if (!platform::FileExists(page)) page = dir + SafeAdjunctFileName(entry->Name);
      ShowPage(page, true);
      return;
    }
    case TAdjunctRun::kShowPage:
    case TAdjunctRun::kOpenAndWatch: {
      // Both write the entry into the node's folder, where a file a stopped
      // watch left held may be: the write asks about it (AskHeld).
      TWrittenFile written;
      // Both roads write through ExportForOpening and differ only in the road passed on, which
      // shapes the held-file question, and in what happens to the file afterwards.
      const bool show = run == TAdjunctRun::kShowPage;
      const AnsiString path = adjuncts_.ExportForOpening(
          node, number, &written, show ? TWriteRoad::kShow : TWriteRoad::kOpen);
      // A page shows the node's other files it refers to (its pictures):
      // they go beside it.
      bool tookBack = written.TookBack;
      if (show && !path.empty()) adjuncts_.WriteBesidePage(node, path, &tookBack);
      if (tookBack) List(node);
      if (path.empty()) {
        Box("找不到指定的附件！请重试。", "错误", platform::MB_OK | platform::MB_ICONERROR);
        return;
      }
      // Listed again: the entry run stays the one chosen.
      if (tookBack)
        panel_->FJListView()->SelectNumbers({written.TookBack ? written.Number : number});
      if (show)
        ShowPage(path, false);
      else
        OpenAndWatch(node, written.Number, path, written.Differs);
      return;
    }
  }
}

// Builds a single question from a common head and three answers that depend on the road. When the
// entry's name differs from the owner of the held file, an extra line says this entry is written
// into that file too.
THeldAnswer TAdjunctActions::AskHeld(const THeldQuestion& q) {
  AnsiString head = A("附件“") + q.Owner +
                    A("”上次打开后您停止了监视，本机还保留着那时打开的文件：\n") + q.Path +
                    A("\n它和附件现在的内容不同，可能有您还没有取回的修改。\n\n");
  if (q.EntryName != q.Owner)
    head += A("附件“") + q.EntryName + A("”也要写到这个文件。\n\n");
  const AnsiString copy = platform::ExtractFileName(q.CopyPath);
  // What each answer does on this road: the file is opened, shown, or is
  // where the user saves.
  AnsiString takeBack, asItIs, both;
  switch (q.Road) {
    case TWriteRoad::kOpen:
      takeBack = A("把这个文件取回到附件中再打开");
      asItIs = A("按原样打开这个文件（不取回）");
      both = A("两份都保留：附件的内容另存为文件“") + copy + A("”后打开，原来的文件不变。");
      break;
    case TWriteRoad::kShow:
      takeBack = A("把这个文件取回到附件中再显示");
      asItIs = A("按原样显示这个文件（不取回）");
      both = A("两份都保留：附件的内容另存为文件“") + copy + A("”后显示，原来的文件不变。");
      break;
    case TWriteRoad::kSave:
      takeBack = A("把这个文件取回到附件中，它留在原处作为保存的文件");
      asItIs = A("保留这个文件（不取回），附件的内容不保存到这里");
      both = A("两份都保留：附件的内容保存为文件“") + copy + A("”，原来的文件不变。");
      break;
  }
  // Yes takes the file back, No uses it as it is, and Cancel or closing the box keeps both; the
  // third button is the default, so a hurried Enter keeps both copies.
  if (q.CanTakeBack) {
    const int answer = prompter_.MessageBox(
        head + A("“是”则") + takeBack + A("，\n“否”则") + asItIs + A("，\n“取消”则") + both,
        A("提示"), platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON3);
    if (answer == IDYES) return THeldAnswer::kTakeBack;
    if (answer == IDNO) return THeldAnswer::kUseAsIs;
    return THeldAnswer::kKeepBoth;
  }
  // Nothing can be taken back into a node that cannot be changed now, nor
  // into an entry that is gone.
  const AnsiString why = Writable() ? A("它原来的附件已经不在了，文件不能取回。")
                                    : A("这个标题现在不能修改，文件不能取回。");
  // Without take-back only two answers remain: Yes uses the file as it is, and No, the default,
  // keeps both.
  const int answer = prompter_.MessageBox(
      head + why + A("\n\n“是”则") + asItIs + A("，\n“否”则") + both, A("提示"),
      platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2);
  return answer == IDYES ? THeldAnswer::kUseAsIs : THeldAnswer::kKeepBoth;
}

// Only held files that differ from their entry are offered. A file whose entry is gone, or whose
// node cannot be written, is only reported and stays held. Returns true when at least one file was
// taken back.
bool TAdjunctActions::OfferHeldFiles(TTreeNode* node) {
  bool tookBack = false;
  for (const TNodeAdjuncts::THeldFile& held : adjuncts_.HeldFiles(node)) {
    if (!held.Differs) continue;
    const AnsiString head =
        A("附件“") + held.Owner + A("”上次打开后您停止了监视，本机还保留着那时打开的文件：\n") +
        held.Path + A("\n它和附件现在的内容不同，可能有您还没有取回的修改。\n\n");
    if (!held.Entry || !Writable()) {
      const AnsiString why = held.Entry ? A("这个标题现在不能修改，文件不能取回。")
                                        : A("它原来的附件已经不在了，文件不能取回。");
      prompter_.MessageBox(head + why + A("\n文件留在上面的位置，您可以把它添加为附件或另存。"),
                           A("提示"), platform::MB_OK | platform::MB_ICONINFORMATION);
      continue;
    }
    if (prompter_.MessageBox(head + A("要把这个文件取回到附件中吗？\n“是”则取回，\n“否”则不取回，文"
                                      "件留在原处，再运行这个附件时还会问您。"),
                             A("提示"), platform::MB_YESNO | platform::MB_ICONQUESTION) != IDYES)
      continue;
    // A result of 0 counts as failure, and the file stays held then; it is released only after a
    // successful take-back.
    if (adjuncts_.TakeBack(node, held.Entry->Number, held.Path) == 0) {
      Box("无法取回修改过的附件。", "错误", platform::MB_OK | platform::MB_ICONERROR);
      continue;
    }
    adjuncts_.Release(held.Path);
    tookBack = true;
  }
  return tookBack;
}

void TAdjunctActions::OpenAndWatch(TTreeNode* node, int number, const AnsiString& path,
                                   bool differs) {
  // The stamp is taken before the program opens the file, so the wait form can tell whether the
  // file changed while it waited.
  const TFileStamp before = StampOf(path);
  if (!Desktop.OpenWithProgram || !Desktop.OpenWithProgram(QText(path))) {
    Box("没有能打开这个附件的程序。", "错误", platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // The program has the file now: leaving the node or closing the library
  // must not delete it under the user's edits before they were taken back.
  // It is let go once it is the entry's bytes again (unchanged, or taken
  // back); a file that is not stays held however the watch ended, so the
  // next write of the entry asks about it instead of replacing it.
  AnsiString entryName;
  // entryName stays empty when no entry carries this number.
  for (const TAdjunctInfo& e : adjuncts_.List(node))
    if (e.Number == number) entryName = e.Name;
  adjuncts_.Hold(path, entryName);
  TAdjunctWaitForm wait(window_, path, before);
  // Any result other than 1 leaves the file held.
  if (ExecDialog(wait) != 1) return;
  wait.CheckFile();
  // The node may have been left meanwhile only through this window, which
  // the wait form blocks; still, only the node that was run takes it back.
  if (!(wait.FileChanged() || differs)) {
    adjuncts_.Release(path);
    return;
  }
  // Only the node that was run takes the file back, and only when it can still be written and the
  // user answers Yes; otherwise the file stays held.
  if (Node() != node || !Writable() ||
      Box("您已经修改了所打开的附件，请您需要保存吗？", "提示",
          platform::MB_YESNO | platform::MB_ICONQUESTION) != IDYES)
    return;
  if (!platform::FileExists(path) || !adjuncts_.TakeBack(node, number, path)) {
    Box("无法取回修改过的附件。", "错误", platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  adjuncts_.Release(path);
  List(node);
}

// Renaming needs exactly one chosen entry on a writable node that has an attachment file. Input
// box mode 4 is the rename prompt.
void TAdjunctActions::Adj_RenameActionExecute() {
  TTreeNode* node = Node();
  const std::vector<int> numbers = Chosen();
  if (!node || !Writable() || numbers.size() != 1 || node->Info()->AdjunctFile.empty()) return;
  TAdjunctContainer container;
  const auto entry = adjuncts_.Read(node, container) ? container.Find(numbers.front())
                                                     : std::nullopt;
  if (!entry) return;
  AnsiString name = entry->Name;
  if (!prompter_.InputBox(kInputRename, name)) return;
  AnsiString error;
  // Rename is skipped when the name is unchanged; the list is refilled in every case.
  if (name != entry->Name && !adjuncts_.Rename(node, entry->Number, name, &error))
    prompter_.MessageBox(A("重命名附件不成功：") + error, A("错误"),
                         platform::MB_OK | platform::MB_ICONERROR);
  List(node);
}

// The menu items call this as well, so the matching button in the group the constructor made is
// checked here to keep the buttons and the list's view in step.
void TAdjunctActions::Adj_FJViewIcon(int style) {
  panel_->SetViewStyle(style);
  if (auto* group = findChild<QButtonGroup*>())
    if (QAbstractButton* b = group->button(style)) b->setChecked(true);
}

}  // namespace client
