/*
 * Keeps the server's department and user lists and two rights groups, read-only and read-write,
 * each with a person box and a chosen box. ShowRights fills the chosen boxes from a rights text,
 * ClickDepartment refills a person box, and the choose and unchoose calls move ids between the two
 * boxes of one group. Build turns both chosen boxes into the open-rights text.
 */
#include "client/core/RightsEditorModel.h"

#include <algorithm>

namespace client {
namespace {

// Removes only the first equal id; on a miss the box stays unchanged, so the move methods add
// nothing to the other box.
bool Take(std::vector<AnsiString>& from, const AnsiString& id) {
  const auto it = std::find(from.begin(), from.end(), id);
  if (it == from.end()) return false;
  from.erase(it);
  return true;
}

}  // namespace

void TRightsEditorModel::LoadDepartments(const AnsiString& text) {
  departments_ = foundation::ParseDepartmentList(text);
}

void TRightsEditorModel::LoadUsers(const AnsiString& text) { users_ = foundation::ParseUserList(text); }

// First match in users_ wins; the pointer points into users_, so a later LoadUsers leaves it
// dangling.
const foundation::tagUSERINFO* TRightsEditorModel::User(const AnsiString& userId) const {
  for (const auto& u : users_)
    if (u.UserID == userId) return &u.Info;
  return nullptr;
}

AnsiString TRightsEditorModel::DisplayName(const AnsiString& userId) const {
  const auto* u = User(userId);
  return u ? u->UserName : userId;
}

AnsiString TRightsEditorModel::DepartmentName(const AnsiString& deptId) const {
  for (const auto& d : departments_)
    if (d.DeptID == deptId) return d.Name;
  return deptId;
}

void TRightsEditorModel::ShowRights(const AnsiString& text) {
  const foundation::TRightsLists lists = foundation::ParseRightsText(text);
  // Only the chosen boxes are replaced; person boxes may still hold ids now chosen until the next
  // department click.
  groups_[kReadOnly].chosen = lists.ReadOnly;
  groups_[kReadWrite].chosen = lists.ReadWrite;
}

void TRightsEditorModel::ClickDepartment(TGroup g, const AnsiString& deptId) {
  Group& group = groups_[g];
  // Filters only against this group's chosen box, so a person chosen in the other group is still
  // listed.
  group.persons.clear();
  for (const auto& u : users_)
    if (u.Info.DeptID == deptId &&
        std::find(group.chosen.begin(), group.chosen.end(), u.UserID) == group.chosen.end())
      group.persons.push_back(u.UserID);
}

bool TRightsEditorModel::ChoosePerson(TGroup g, const AnsiString& userId) {
  if (!Take(groups_[g].persons, userId)) return false;
  groups_[g].chosen.push_back(userId);
  return true;
}

bool TRightsEditorModel::UnchoosePerson(TGroup g, const AnsiString& userId) {
  if (!Take(groups_[g].chosen, userId)) return false;
  groups_[g].persons.push_back(userId);
  return true;
}

bool TRightsEditorModel::ChooseAll(TGroup g) {
  Group& group = groups_[g];
  if (group.persons.empty()) return false;
  group.chosen.insert(group.chosen.end(), group.persons.begin(), group.persons.end());
  group.persons.clear();
  return true;
}

bool TRightsEditorModel::UnchooseDepartment(TGroup g, const AnsiString& deptId) {
  Group& group = groups_[g];
  bool moved = false;
  // erase returns the next element, so the loop advances only in the else branch. Chosen ids
  // missing from the user list stay chosen.
  for (auto it = group.chosen.begin(); it != group.chosen.end();) {
    const auto* u = User(*it);
    if (u && u->DeptID == deptId) {
      group.persons.push_back(*it);
      it = group.chosen.erase(it);
      moved = true;
    } else {
      ++it;
    }
  }
  return moved;
}

bool TRightsEditorModel::LocksEveryoneOut() const {
  return groups_[kReadOnly].chosen.empty() && groups_[kReadWrite].chosen.empty();
}

TRightsEditorModel::TBuilt TRightsEditorModel::Build() const {
  foundation::TRightsLists lists;
  lists.ReadOnly = groups_[kReadOnly].chosen;
  lists.ReadWrite = groups_[kReadWrite].chosen;
  const foundation::TRightsTextBuild b =
      foundation::BuildRightsText(lists, foundation::TRightsTextForm::Client);
  TBuilt out;
  out.Text = b.Text;
  // The duplicate id is shown by user name, or as the id itself when the user list lacks it.
  if (b.DuplicateId) out.DuplicateName = DisplayName(*b.DuplicateId);
  return out;
}

}  // namespace client
