#pragma once
// TCustomIconForm ("定制标题图标"): a four-page wizard that gives a tree node
// its own pair of 16 x 16 icons, the normal and the selected one. Icons come
// from local bitmap files or from the server's icon strip (GETSERVERICONS,
// client/core/ServerIcons.h, which refuses a strip over its size cap); every
// bitmap is cut into icons as the icon strip cuts it (widgets/IconStrip.h).
//
// Pages: 0 SelType (where from), 1 SelNormalType, 2 SelSelType, 3 Finish.
// The list of loaded icons lies over the pages while one of the two icons
// is chosen. The result is one bitmap 32 x 16, the normal icon on the left,
// the selected one on the right; the dialog closes with 1 (mrOk) only from
// OK with both icons chosen, 2 from Cancel.
//
// The local-file chooser is a hook, so tests never meet a real file dialog.
// GUI thread only.

#include <QDialog>
#include <QImage>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

#include "client/core/ClientInterfaces.h"
#include "client/core/ServerLink.h"

class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace client {

class TCustomIconForm : public QDialog {
  Q_OBJECT
 public:
  enum TPage : int { SelType = 0, SelNormalType = 1, SelSelType = 2, Finish = 3 };

  // address and user: the session's server and user name.
  TCustomIconForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
                  const AnsiString& address, const AnsiString& user);

  // Adds the icons of the bitmap and, when the list is not empty then, goes
  // one page on. The main window passes the node's current icon first.
  void LoadIconStrip(const QImage& bitmap);
  // The same from a bitmap file's bytes (nothing when they do not load).
  void LoadIconStrip(const std::string& bitmapFile);

  void OpenIconBtnClick();
  void GetFromSvrBtnClick();
  void NextBtnClick();
  void PrevBtnClick();
  void OKBtnClick();
  // A click in the icon list (the current selection decides).
  void IconListViewClick();

  int Page() const;
  int IconCount() const { return static_cast<int>(icons_.size()); }
  int NormalIndex() const;
  int SelectedIndex() const;
  // The result after OK: 32 x 16, normal | selected.
  const QImage& GetBitmap() const { return result_; }
  // The result as a bitmap file (what NodeIcon packs), "" before Finish.
  std::string GetBitmapFile() const;

  // Chooses the local bitmap files (several allowed); empty: none chosen.
  using TOpenFilesHook = std::function<QStringList(QWidget* parent)>;
  static void SetOpenFilesHook(TOpenFilesHook hook);

 private:
  void GoTo(int page);
  void RebuildList();

  IServerLink& link_;
  IPrompter& prompter_;
  AnsiString address_;
  AnsiString user_;
  std::vector<QImage> icons_;
  QImage result_;
  QStackedWidget* notebook_;
  QListWidget* list_;
  QLabel* normalLabel_;
  QLabel* selectLabel_;
  QLabel* preview_;
  QPushButton* prev_;
  QPushButton* next_;
  QPushButton* ok_;
};

}  // namespace client
