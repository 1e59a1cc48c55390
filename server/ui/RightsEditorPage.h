#pragma once
// The console's rights editor (RightsTabSheet): opens one library file,
// walks its node tree (children loaded when a node is expanded) and sets
// each node's open rights with the same person lists and the same text as
// the client's rights dialog (foundation/RightsText.h, console form).
//
// What it writes: only the OpenRights field, and only of the nodes whose
// rights were changed, each under the library's change lock (the lock the
// handlers' saves take), so nothing else of a record is touched (node
// passwords stay as stored). A node that the table no longer finds is
// reported and nothing is written for it. An empty selection asks whether
// nobody or everybody may open the node (everybody: the empty text). The
// recycle bin lists every deleted node of the library.
//
// While a library is open in the editor its table holds the library's gate
// (compaction refuses it) and the library list leaves it out.
//
// GUI thread only.

#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "server/core/LibraryTable.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace server {

struct TConsoleContext;
class TConsoleAccounts;
class TPersonPicker;

class TRightsEditorPage : public QWidget {
  Q_OBJECT

 public:
  TRightsEditorPage(const TConsoleContext& context, TConsoleAccounts& accounts,
                    QWidget* parent = nullptr);
  ~TRightsEditorPage() override;

  // Action 31: the file dialog, then Open.
  void OpenLibraryDialog();
  // Opens the library file (closing one that is open first, unsaved).
  bool Open(const std::string& path);
  // Action 32: writes the changed rights and closes; false when nothing
  // was open or the question was cancelled.
  bool SaveAndClose();
  // Action 33: closes without writing.
  void CloseWithoutSaving();
  bool IsOpen() const { return table_ != nullptr; }
  const std::string& LibraryPath() const { return path_; }

  // Selecting, showing and keeping a node's rights (tests drive these).
  QTreeWidgetItem* FindNode(std::int64_t tid);
  void Expand(QTreeWidgetItem* item);
  bool Select(QTreeWidgetItem* item);
  // "保存权限": false when the text could not be built (duplicate) or the
  // administrator cancelled the question for an empty selection.
  bool ApplyRights();
  void CopyRights();
  void PasteRights();
  void SetSubNodeRights();
  TPersonPicker* ReadOnlyPicker() const { return readOnly_; }
  TPersonPicker* ReadWritePicker() const { return readWrite_; }
  QTreeWidget* Tree() const { return tree_; }
  // The rights shown in the tree for a node (what a save would write).
  std::optional<std::string> NodeRights(std::int64_t tid);

 private:
  void LoadRightsTree();
  void AddPlaceholderIfParent(QTreeWidgetItem* item);
  QTreeWidgetItem* AddNode(QTreeWidgetItem* parent);
  void LoadChildren(QTreeWidgetItem* item);
  void ShowNode(QTreeWidgetItem* item);
  bool AskSaveRights();
  void CloseLibrary();
  void SetOpenButtons(bool open);
  std::optional<std::string> BuildText();
  void Touched();

  const TConsoleContext& context_;
  TConsoleAccounts& accounts_;
  std::unique_ptr<TLibraryTable> table_;
  std::string path_;
  // What "复制当前权限" took ("" is everybody); nothing before the first copy.
  std::optional<std::string> copied_;
  bool switching_ = false;
  // The node whose rights the person lists show.
  QTreeWidgetItem* shown_ = nullptr;
  QTreeWidget* tree_;
  TPersonPicker *readOnly_, *readWrite_;
  QPushButton *open_, *saveClose_, *closeNoSave_, *apply_, *copy_, *paste_, *subNodes_;
};

}  // namespace server
