#pragma once
// TProPerForm ("属性"): the open library's properties (title, main title,
// author, manager, unit, type, keywords, memo) read from the downloaded tree
// list, changed with SETATTRIBLISE (client/core/LibraryProperties.h).
//
// "确定" exists only for a user at level 2 of the library's own rights text
// (an empty text lets nobody); it is disabled until a text changes, filling
// the controls counting as a change. An empty author shows the user's
// registered name, an empty unit the registered company. The dialog closes
// with 1 (mrOk) only after the server took the properties; a refusal or a
// failed connection keeps it open. "关闭" and Esc close with 2.
//
// The names the request carries (user, library, server) are the session's,
// given by the main window. GUI thread only.

#include <QDialog>
#include <array>
#include <optional>

#include "client/core/ClientInterfaces.h"
#include "client/core/LibraryProperties.h"
#include "client/core/ServerLink.h"

class QPushButton;
class QWidget;

namespace client {

struct TPropertiesTarget {
  AnsiString UserName;
  AnsiString UserID;
  AnsiString SVRAddress;
  AnsiString Library;  // the open library's file name
};

class TProPerForm : public QDialog {
  Q_OBJECT
 public:
  // treeListFile: the path of the downloaded tree list.
  TProPerForm(QWidget* owner, IServerLink& link, IPrompter& prompter,
              const AnsiString& treeListFile, const TPropertiesTarget& target);

  void OkBtnClick();
  // The texts of the eight controls, in the request's order.
  std::array<AnsiString, kPropertyCount> Values() const;
  QPushButton* OkButton() const { return ok_; }

 private:
  void LoadLibraryProperties(const AnsiString& treeListFile);
  void SetValue(int field, const AnsiString& text);

  IServerLink& link_;
  IPrompter& prompter_;
  TPropertiesTarget target_;
  std::array<QWidget*, kPropertyCount> edits_{};
  // The server's texts as the tree list carried them: only what the user
  // changed from them goes over another user's change made since.
  std::optional<std::array<AnsiString, kPropertyCount>> base_;
  QPushButton* ok_;
};

}  // namespace client
