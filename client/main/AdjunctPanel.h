#pragma once
// The attachment panel of the main window ("FJPanel"): the tool bar
// "ToolBar2" with the attachment commands and the four view buttons, and
// the notebook "Notebook1" with two lists of attachments on its pages
// "NomalFJList" (every attachment, "FJListView") and "HtmlFJList" (the
// page files of an HTML node, "FJHtmlListView").
//
// TAdjunctList shows one list in the four view styles (0 large icons,
// 1 small icons, 2 list, 3 details with the columns "附件名" and
// "文件大小(Byte)"). Every item carries its entry number, in both lists, so
// a command always acts on the entry the user chose, whatever its name.
//
// Widgets only: the commands are TAdjunctActions'. GUI thread only.

#include <QWidget>
#include <vector>

#include "client/core/AdjunctContainer.h"

class QListView;
class QStackedLayout;
class QStackedWidget;
class QStandardItemModel;
class QToolBar;
class QTreeView;

namespace client {

class TAdjunctList : public QWidget {
  Q_OBJECT
 public:
  explicit TAdjunctList(const QString& objectName, QWidget* parent = nullptr);

  void Clear();
  // Adds an item; icon by the name's type (or data for an ".ICO").
  void AddItem(const TAdjunctInfo& entry, const std::string& iconData = std::string());
  // Sorts by caption.
  void Sort();
  int Count() const;
  QString Caption(int row) const;
  int Number(int row) const;
  // The selected entries, in list order.
  std::vector<int> SelectedNumbers() const;
  // The current entry when it is selected, else the first selected; 0: none.
  int CurrentNumber() const;
  // Makes these entries the selection (the first the current item).
  void SelectNumbers(const std::vector<int>& numbers);
  void SetViewStyle(int style);
  int ViewStyle() const { return style_; }
  QWidget* ShownView() const;

 signals:
  void selectionChanged();
  void activated();
  void contextMenuWanted(const QPoint& globalPos);

 private:
  QStandardItemModel* model_;
  QListView* icons_;
  QTreeView* details_;
  QStackedLayout* stack_;
  int style_ = 3;
};

class TAdjunctPanel : public QWidget {
  Q_OBJECT
 public:
  explicit TAdjunctPanel(QWidget* parent = nullptr);

  TAdjunctList* FJListView() const { return all_; }
  TAdjunctList* FJHtmlListView() const { return pages_; }
  QToolBar* ToolBar2() const { return toolBar_; }
  // Shows the page of the page files (true) or of every attachment.
  void ShowHtmlPage(bool html);
  bool HtmlPageShown() const;
  // The list on the page shown.
  TAdjunctList* ShownList() const;
  void SetViewStyle(int style);

 private:
  TAdjunctList* all_;
  TAdjunctList* pages_;
  QStackedWidget* notebook_;
  QToolBar* toolBar_;
};

}  // namespace client
