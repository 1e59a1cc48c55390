#pragma once
// TOptionListForm: the option panel at the left of the server window, a
// column of collapsible groups read from the language file's OptionList
// (server/ui/OptionList.h). A click on an item fires its event; an event's
// commands show groups (SHOW) or post a console action (DOEV), which the
// main window runs (RunConsoleAction).
//
// GUI thread only.

#include <QScrollArea>
#include <functional>
#include <map>
#include <string>

class QListWidget;

namespace server {

class TOptionHeader;

class TOptionListForm : public QScrollArea {
  Q_OBJECT

 public:
  TOptionListForm(const std::string& languageFile, QWidget* parent = nullptr);

  // Builds the groups (first showing; later calls do nothing).
  void BuildOptionGroups();
  void FireOptionEvent(const std::string& name);
  void ResetOptionGroups();
  void ShowOptionGroup(int n);
  // Toggles a group between expanded and collapsed (a header click).
  void ToggleGroup(int n);
  void LayoutOptionGroups();

  // 0 hidden, 1 expanded, 2 collapsed; -1 for no such group.
  int GroupState(int n) const;
  QListWidget* GroupList(int n) const;
  TOptionHeader* GroupHeader(int n) const;

  // Where DOEV commands go; posted (run after the event's commands).
  std::function<void(int action)> PostConsoleAction;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct TGroup {
    TOptionHeader* Header = nullptr;
    QListWidget* List = nullptr;
    int State = 0;
    std::vector<std::string> Events;  // per item
  };
  void SizeList(TGroup& g);

  std::string languageFile_;
  QWidget* inner_;
  // By header name in component order ("OptionPanel10" before "OptionPanel2").
  std::map<std::string, int, bool (*)(const std::string&, const std::string&)> order_;
  std::map<int, TGroup> groups_;
  bool built_ = false;
};

// A group's header: its caption on a gradient, with a button picture that
// tells whether the group is open.
class TOptionHeader : public QWidget {
  Q_OBJECT

 public:
  TOptionHeader(int number, const QString& caption, QWidget* parent);
  int Number() const { return number_; }
  void SetOpen(bool open) {
    open_ = open;
    update();
  }

 signals:
  void clicked(int number);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  int number_;
  QString caption_;
  bool open_ = true;
  bool hot_ = false;
};

}  // namespace server
