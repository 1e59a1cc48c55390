#pragma once
// TOpenDBForm ("打开数据库"): chooses a library by name, from the server's
// list (GETDBLIST, fetched from the address in the dialog's own box) or from
// the local history (newest first). Closing it, also by Cancel, puts a
// chosen name at the top of the history when it is new. A double click
// opens at once. The library itself is always opened on the session's
// server; the address box only picks where the list comes from.
//
// GUI thread only.

#include <QDialog>
#include <functional>
#include <vector>

#include "platform/Exception.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTabWidget;

namespace client {

class TProcessForm;

class TOpenDBForm : public QDialog {
  Q_OBJECT
 public:
  // Lists the libraries of a server: true and the names, or false after the
  // failure was shown.
  using TListLibraries = std::function<bool(const platform::AnsiString& address,
                                            std::vector<platform::AnsiString>& names)>;
  TOpenDBForm(QWidget* owner, TListLibraries list);
  ~TOpenDBForm() override;

  void ListSvrBtnClick();
  void OpenBtnClick();
  void ClearHistoryMenuClick();
  // The chosen name (Edit_SelFileName) as ANSI.
  platform::AnsiString SelectedName() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void ItemClicked(QListWidgetItem* item);
  TListLibraries list_;
  QComboBox* address_;
  QTabWidget* pages_;
  QListWidget* server_;
  QListWidget* history_;
  QLineEdit* name_;
  TProcessForm* progress_;
  bool shownOnce_ = false;
  bool closed_ = false;
};

}  // namespace client
