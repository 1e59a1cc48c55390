/*
 * Wires the main window's editor tools together. It creates the link, edit and text-tool
 * controllers, turns their methods into named QActions parented to the window, and lays those
 * actions into the Format, Insert, Bookmark and Tools menus. The numbering, margin-marker and
 * edit-menu helpers are built after that. The order matters: actions must exist before BuildMenus
 * looks them up by name through the window, and the later helpers take the controllers by
 * reference. It also fills the link controller's RunAdjunct and ShowPageMark hooks with lookups
 * into the window's attachment list and HTML view.
 */
#include "client/main/EditorTools.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "client/main/AdjunctActions.h"
#include "client/main/AdjunctPanel.h"
#include "client/main/EditCommands.h"
#include "client/main/EditMenuCommands.h"
#include "client/main/EditorMarginMarker.h"
#include "client/main/EditorNumbering.h"
#include "client/main/HtmlViewHost.h"
#include "client/main/Editmainfrm.h"
#include "client/main/LinkActions.h"
#include "client/main/TextToolActions.h"
#include "platform/CodePage.h"
#include "richedit/RichEdit.h"

namespace client {

TEditorTools::TEditorTools(TQuillEditMainForm& window, IPrompter& prompter) : window_(window) {
  links_ = std::make_unique<TLinkActions>(window, prompter);
  commands_ = std::make_unique<TEditCommands>(window, prompter);
  // Created after the commands, because it is handed a reference to them.
  textTools_ = std::make_unique<TTextToolActions>(window, prompter, *commands_);
  BuildActions();
  BuildMenus(*window.menuBar());
  numbering_ = std::make_unique<TEditorNumbering>(window, *commands_);
  marginMarker_ = std::make_unique<TEditorMarginMarker>(window);
  editMenu_ = std::make_unique<TEditMenuCommands>(window, *commands_, *links_);
  // The two link commands start disabled until the jump-link dialog is wired.
  JumpLinkDialogAvailable(false);
  // A link's attachment: the first of the node's list whose caption begins
  // with the link's text is made current and run.
  links_->RunAdjunct = [&window](const std::u16string& start) {
    TAdjunctActions* adjuncts = window.Adjuncts();
    // With no attachment panel, or an empty link text, the answer is false: the link ran nothing.
    if (!adjuncts || start.empty()) return false;
    TAdjunctList* list = adjuncts->Panel()->FJListView();
    const QString prefix = QString::fromStdU16String(start);
    // Only the first match runs. Example: with captions Report and Report 2 and the text Rep, row
    // 0 runs and the search stops.
    for (int row = 0; row < list->Count(); ++row) {
      if (!list->Caption(row).startsWith(prefix)) continue;
      adjuncts->RunAdjunct(list->Number(row));
      return true;
    }
    return false;
  };
  // A link's page mark, in the HTML read view when it shows.
  links_->ShowPageMark = [&window](const std::u16string& mark) {
    // Nothing happens when the host or its view is absent. The mark is passed on as UTF-8.
    if (THtmlViewHost* host = window.HtmlView())
      if (THtmlForm* view = host->View()) view->ScrollToMark(platform::WideToUtf8(mark));
  };
}

TEditorTools::~TEditorTools() {
  // The editor's callbacks lead into these: they go first.
  editMenu_.reset();
  marginMarker_.reset();
  numbering_.reset();
  // The editor's selection hook is emptied here, before the member destructors free the remaining
  // controllers in reverse order: text tools, commands, links.
  if (auto* editor = window_.Editor()) editor->OnSelectionChange = nullptr;
}

void TEditorTools::BuildActions() {
  // Each action is parented to the window, and its triggered signal runs fn with the window as
  // context, so the connection ends with the window.
  const auto add = [this](const char* name, const char* caption, auto fn, bool checkable = false) {
    auto* a = new QAction(QString::fromUtf8(caption), &window_);
    a->setObjectName(QString::fromLatin1(name));
    a->setCheckable(checkable);
    QObject::connect(a, &QAction::triggered, &window_, fn);
    return a;
  };
  TLinkActions& l = *links_;
  TEditCommands& c = *commands_;
  TTextToolActions& t = *textTools_;
  // Checkable actions flip their own check in the commands.
  add("Edit_InsertLinkAction", "插入链接", [&l] { l.Edit_InsertLinkActionExecute(); });
  add("Edit_EditLinkAction", "编辑链接", [&l] { l.Edit_EditLinkActionExecute(); });
  add("BM_AddAction", "添加书签", [&l] { l.BM_AddActionExecute(); });
  add("BM_ClearAction", "删除所有书签", [&l] { l.BM_ClearActionExecute(); });
  // Bookmarks 1 to 9 become BookMark1Action to BookMark9Action, each jumping to its own number.
  for (int n = 1; n <= 9; ++n) {
    const std::string name = "BookMark" + std::to_string(n) + "Action";
    const std::string caption = "书签" + std::to_string(n);
    auto* a = add(name.c_str(), caption.c_str(), [&l, n] { l.GoToBookmark(n, false); });
    // Checked marks the bookmarks the node has; a click only goes there.
    a->setCheckable(true);
    // This connection comes after the one made in add. GoToBookmark therefore runs first, and the
    // click's check flip is then undone.
    QObject::connect(a, &QAction::triggered, a, [a](bool on) { a->setChecked(!on); });
  }
  add("Edit_InsertFlexAction", "插入扩展隐藏域", [&l] { l.Edit_InsertFlexActionExecute(); });

  const auto uncheckedToggle = [](QAction* a) {
    // The command sets the check itself.
    a->setCheckable(true);
    // Example: Qt flips a checked action to false on a click, and this sets it back to true. The
    // check changes only when the command sets it.
    QObject::connect(a, &QAction::triggered, a, [a](bool on) { a->setChecked(!on); });
    return a;
  };
  // Registered first so the command sees the state before the click.
  const auto toggle = [&](const char* name, const char* caption, auto fn) {
    auto* a = new QAction(QString::fromUtf8(caption), &window_);
    a->setObjectName(QString::fromLatin1(name));
    uncheckedToggle(a);
    QObject::connect(a, &QAction::triggered, &window_, fn);
    return a;
  };
  toggle("Edit_BoldAction", "粗体字", [&c] { c.Edit_BoldActionExecute(); });
  toggle("Edit_UnderLineAction", "下划线", [&c] { c.Edit_UnderLineActionExecute(); });
  toggle("Edit_InAction", "斜体", [&c] { c.Edit_InActionExecute(); });
  // Superscript and subscript share one command, which tells them apart by the action name.
  toggle("Edit_SuperAction", "上标", [&c] { c.Edit_SuperActionExecute("Edit_SuperAction"); });
  toggle("Edit_SubAction", "下标", [&c] { c.Edit_SuperActionExecute("Edit_SubAction"); });
  // The indent commands take 0 for left and 1 for right. The justify commands below take 1, 2 and
  // 3 for left, centre and right.
  add("Edit_LeftIndentAction", "左移", [&c] { c.Edit_IndentActionExecute(0); });
  add("Edit_RightIndentAction", "右移", [&c] { c.Edit_IndentActionExecute(1); });
  toggle("Edit_LeftJustifyAction", "左对齐", [&c] { c.Edit_JustifyActionExecute(1); });
  toggle("Edit_CenterAction", "中对齐", [&c] { c.Edit_JustifyActionExecute(2); });
  toggle("Edit_RightJustifyAction", "右对齐", [&c] { c.Edit_JustifyActionExecute(3); });
  toggle("Edit_StyleBrushAction", "样式刷", [&c] { c.Edit_StyleBrushActionExecute(); });
  add("Edit_SearchAction", "查找/替换", [&c] { c.Edit_SearchActionExecute(); });
  add("Edit_FontAction", "字体", [&c] { c.Edit_FontActionExecute(); });
  add("Edit_InsertPicAction", "插入图片", [&c] { c.Edit_InsertPicActionExecute(); });
  auto* title = add("Edit_SelAsTitleAction", "所选为标题", [&c] { c.Edit_SelAsTitleActionExecute(); });
  title->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  auto* browse = add("Edit_ViewInBrosAction", "在浏览器中浏览", [&c] { c.Edit_ViewInBrosActionExecute(); });
  browse->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
  add("File_SetupPrinterAction", "打印机配置", [&c] { c.File_SetupPrinterActionExecute(); });
  add("Edit_DelNullLineAction", "删除空行", [&c] { c.Edit_DelNullLineActionExecute(); });
  add("Edit_DelSpaceAction", "删除空格", [&c] { c.Edit_DelSpaceActionExecute(); });
  add("Edit_half2FullAction", "半角转全角", [&c] { c.Edit_half2FullActionExecute(); });
  add("Edit_Full2HalfAction", "全角转半角", [&c] { c.Edit_Full2HalfActionExecute(); });

  add("Edit_TranslationAction", "单词翻译", [&t] { t.Edit_TranslationActionExecute(); });
  add("Edit_PYAction", "拼音", [&t] { t.Edit_PYActionExecute(); });
  add("Edit_RunWordAction", "使用Word编辑", [&t] { t.Edit_RunWordActionExecute(); });
  add("Edit_InsertTxtAction", "插入文本", [&t] { t.Edit_InsertTxtActionExecute(); });
  add("Edit_Html2TxtAction", "Html ->Txt", [&t] { t.Edit_Html2TxtActionExecute(); });
  add("Edit_GB2Big5Action", "GB -> Big5", [&t] { t.Edit_GB2Big5ActionExecute(); });
  add("Edit_Big52GBAction", "Big5 -> GB", [&t] { t.Edit_Big52GBActionExecute(); });
}

void TEditorTools::BuildMenus(QMenuBar& bar) {
  // An empty name adds a separator. A name the window does not know is skipped, leaving no gap.
  const auto menu = [&](const char* name, const char* title,
                        std::initializer_list<const char*> actions) {
    QMenu* m = bar.addMenu(QString::fromUtf8(title));
    m->setObjectName(QString::fromLatin1(name));
    for (const char* a : actions) {
      if (!*a) m->addSeparator();
      else if (QAction* action = window_.Action(a)) m->addAction(action);
    }
    return m;
  };
  menu("Menu_Format", "格式(&R)",
       {"Edit_FontAction", "Edit_BoldAction", "Edit_UnderLineAction", "Edit_InAction",
        "Edit_SuperAction", "Edit_SubAction", "", "Edit_LeftJustifyAction", "Edit_CenterAction",
        "Edit_RightJustifyAction", "Edit_LeftIndentAction", "Edit_RightIndentAction", "",
        "Edit_StyleBrushAction"});
  menu("Menu_Insert", "插入(&I)",
       {"Edit_InsertLinkAction", "Edit_InsertFlexAction", "",
        "Edit_InsertPicAction", "Edit_InsertTxtAction"});
  // The bookmark menu ends with a separator, followed by the go-to submenu that holds the nine
  // bookmark actions.
  QMenu* marks = menu("Menu_BookMark", "书签(&B)", {"BM_AddAction", "BM_ClearAction", ""});
  QMenu* go = marks->addMenu(QStringLiteral("转到书签"));
  for (int n = 1; n <= 9; ++n)
    go->addAction(window_.Action(("BookMark" + std::to_string(n) + "Action").c_str()));
  menu("Menu_Tools", "工具(&T)",
       {"Edit_SearchAction", "Edit_SelAsTitleAction", "Edit_ViewInBrosAction", "File_SetupPrinterAction", "", "Edit_DelNullLineAction", "Edit_DelSpaceAction",
        "Edit_half2FullAction", "Edit_Full2HalfAction", "Edit_Html2TxtAction", "Edit_GB2Big5Action", "Edit_Big52GBAction", "",
        "Edit_TranslationAction", "Edit_PYAction", "Edit_RunWordAction"});
}

void TEditorTools::JumpLinkDialogAvailable(bool available) {
  // Only the two link actions follow this switch; the bookmark and flex actions keep their state.
  for (const char* name : {"Edit_InsertLinkAction", "Edit_EditLinkAction"})
    if (QAction* a = window_.Action(name)) a->setEnabled(available);
}

}  // namespace client
