/*
 * Builds a picker of three lists: the departments, the unselected persons of the clicked
 * department, and the selected persons, with move buttons between them. Every item stores the
 * account id under Qt::UserRole. That lets the lists be refilled from the accounts and lets
 * Selected read the ids back, whatever labels are shown. A move takes items out of one list and
 * adds them to the other, and most moves emit changed so the owner can mark its rights as edited.
 * Show fills the departments and the selection, and persons appear only after a department is
 * clicked.
 */
#include "server/ui/PersonPicker.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/ui/ConsoleAccounts.h"

namespace server {

namespace {

// The caller takes ownership by adding the item to a list.
QListWidgetItem* Item(const std::string& id, const std::string& label) {
  auto* item = new QListWidgetItem(QString::fromStdString(label));
  item->setData(Qt::UserRole, QString::fromStdString(id));
  return item;
}

std::string IdOf(const QListWidgetItem* item) {
  return item->data(Qt::UserRole).toString().toStdString();
}

}  // namespace

TPersonPicker::TPersonPicker(const QString& title, const QString& prefix,
                             const TConsoleAccounts& accounts, QWidget* parent)
    : QGroupBox(title, parent), accounts_(accounts) {
  auto* g = new QGridLayout(this);
  g->addWidget(new QLabel(QStringLiteral("部门列表："), this), 0, 0);
  g->addWidget(new QLabel(QStringLiteral("部门人员："), this), 0, 1);
  g->addWidget(new QLabel(QStringLiteral("已选人员："), this), 0, 3);
  depts_ = new QListWidget(this);
  depts_->setObjectName("LB" + prefix + "AllDep");
  persons_ = new QListWidget(this);
  persons_->setObjectName("LB" + prefix + "AllPersons");
  selected_ = new QListWidget(this);
  selected_->setObjectName("LB" + prefix + "SelectedPersons");
  g->addWidget(depts_, 1, 0);
  g->addWidget(persons_, 1, 1);
  g->addWidget(selected_, 1, 3);
  auto* buttons = new QVBoxLayout;
  const struct {
    const char* name;
    const char* caption;
    const char* hint;
    // Each button runs its move through a member pointer, and a click drops the bool result.
    bool (TPersonPicker::*move)();
  } defs[] = {
      {"AddPerson", ">", "添加所选的人员", &TPersonPicker::AddChosen},
      {"AddAllPersons", ">>", "添加所有的人员", &TPersonPicker::AddAll},
      {"DelAllPerson", "<<", "删除所有本部门的人员", &TPersonPicker::RemoveDepartment},
      {"DelSelectedPerson", "<", "删除所选的人员", &TPersonPicker::RemoveChosen},
  };
  for (const auto& d : defs) {
    auto* b = new QPushButton(QString::fromUtf8(d.caption), this);
    b->setObjectName("Btn" + prefix + d.name);
    b->setToolTip(QString::fromUtf8(d.hint));
    b->setFixedWidth(36);
    const auto move = d.move;
    connect(b, &QPushButton::clicked, this, [this, move] { (this->*move)(); });
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  g->addLayout(buttons, 1, 2);
  // A click makes the department current and lists its persons. ClickDepartment does the same for
  // a row given in code.
  connect(depts_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { ClickDepartment(depts_->row(item)); });
  connect(persons_, &QListWidget::itemDoubleClicked, this, [this] { AddChosen(); });
  connect(selected_, &QListWidget::itemDoubleClicked, this, [this] { RemoveChosen(); });
}

void TPersonPicker::Show(const std::vector<std::string>& selected) {
  depts_->clear();
  for (const auto& d : accounts_.Departments()) depts_->addItem(Item(d.DeptID, d.Name));
  selected_->clear();
  // Labels come from UserLabel, and the ids are kept as given, in the given order.
  for (const auto& id : selected) selected_->addItem(Item(id, accounts_.UserLabel(id)));
  // Cleared so that no persons of a department clicked earlier remain until a department is
  // clicked again.
  persons_->clear();
}

void TPersonPicker::Clear() {
  depts_->clear();
  persons_->clear();
  selected_->clear();
}

std::vector<std::string> TPersonPicker::Selected() const {
  std::vector<std::string> ids;
  for (int i = 0; i < selected_->count(); ++i) ids.push_back(IdOf(selected_->item(i)));
  return ids;
}

void TPersonPicker::ClickDepartment(int row) {
  depts_->setCurrentRow(row);
  ListDepartmentPersons();
}

void TPersonPicker::ListDepartmentPersons() {
  persons_->clear();
  auto* dept = depts_->currentItem();
  if (!dept) return;
  // Persons who are already selected are left out, so a selected person is not listed twice.
  const auto chosen = Selected();
  for (const auto& id : accounts_.DepartmentUsers(IdOf(dept)))
    if (std::find(chosen.begin(), chosen.end(), id) == chosen.end())
      persons_->addItem(Item(id, accounts_.UserLabel(id)));
}

bool TPersonPicker::AddChosen() {
  auto* item = persons_->currentItem();
  if (!item) return false;
  // takeItem moves the item itself, id included, so no new item is made.
  selected_->addItem(persons_->takeItem(persons_->row(item)));
  emit changed();
  return true;
}

bool TPersonPicker::AddAll() {
  while (persons_->count() > 0) selected_->addItem(persons_->takeItem(0));
  emit changed();
  return true;
}

bool TPersonPicker::RemoveDepartment() {
  auto* dept = depts_->currentItem();
  if (!dept) return false;
  const std::string deptId = IdOf(dept);
  bool moved = false;
  // i only advances when nothing was taken, because takeItem shifts the later rows up.
  for (int i = 0; i < selected_->count();) {
    const auto* u = accounts_.FindUser(IdOf(selected_->item(i)));
    // Ids that FindUser does not know stay selected, because their department cannot be told.
    if (u && u->DeptID == deptId) {
      persons_->addItem(selected_->takeItem(i));
      moved = true;
    } else {
      ++i;
    }
  }
  // A change like any other: it must be possible to keep it.
  if (moved) emit changed();
  return moved;
}

bool TPersonPicker::RemoveChosen() {
  auto* item = selected_->currentItem();
  if (!item) return false;
  // The person goes back to the person list whatever department is current.
  persons_->addItem(selected_->takeItem(selected_->row(item)));
  emit changed();
  return true;
}

}  // namespace server
