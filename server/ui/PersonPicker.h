#pragma once
// One group of the rights editor ("只读权限的用户：" or "可读写权限的用户："):
// departments, the persons of the clicked department not yet selected, and
// the selected persons, with the four move buttons. Items carry the id
// (Qt::UserRole) and show the name (the id when the list lacks it).
//
// GUI thread only.

#include <QGroupBox>
#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace server {

class TConsoleAccounts;

class TPersonPicker : public QGroupBox {
  Q_OBJECT

 public:
  // prefix "RO" or "RW": the controls are named LB<prefix>AllDep, ...
  TPersonPicker(const QString& title, const QString& prefix, const TConsoleAccounts& accounts,
                QWidget* parent = nullptr);

  // Departments from the accounts; selected = ids; the person box empty.
  void Show(const std::vector<std::string>& selected);
  void Clear();
  std::vector<std::string> Selected() const;

  // The four moves (also the buttons and double clicks).
  void ClickDepartment(int row);
  bool AddChosen();
  bool AddAll();
  bool RemoveDepartment();
  bool RemoveChosen();

 signals:
  // A move changed the selected persons.
  void changed();

 private:
  void ListDepartmentPersons();

  const TConsoleAccounts& accounts_;
  QListWidget *depts_, *persons_, *selected_;
};

}  // namespace server
