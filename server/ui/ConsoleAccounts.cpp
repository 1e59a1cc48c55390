/*
 * Holds the console's converted copies of the user and department lists. Each Load call replaces
 * one list entirely with parsed entries converted from ANSI to UTF-8 and sorted by id. The lookups
 * scan these vectors linearly, and the label functions fall back to the raw id when nothing
 * matches.
 */
#include "server/ui/ConsoleAccounts.h"

#include <algorithm>

#include "platform/CodePage.h"

namespace server {

void TConsoleAccounts::LoadUsers(const std::string& text) {
  users_.clear();
  for (const auto& u : foundation::ParseUserList(text))
    users_.push_back({platform::AnsiToUtf8(u.UserID), u.Info.UserType,
                      platform::AnsiToUtf8(u.Info.UserName), platform::AnsiToUtf8(u.Info.DeptID)});
  // stable_sort compares ids as byte strings and keeps the parsed order among equal ids, which
  // decides which one FindUser returns.
  std::stable_sort(users_.begin(), users_.end(),
                   [](const auto& a, const auto& b) { return a.UserID < b.UserID; });
}

void TConsoleAccounts::LoadDepartments(const std::string& text) {
  departments_.clear();
  for (const auto& d : foundation::ParseDepartmentList(text))
    departments_.push_back({platform::AnsiToUtf8(d.DeptID), platform::AnsiToUtf8(d.Name)});
  std::stable_sort(departments_.begin(), departments_.end(),
                   [](const auto& a, const auto& b) { return a.DeptID < b.DeptID; });
}

// Linear scan returning the first match. The pointer stays valid only until the next LoadUsers.
const TConsoleUser* TConsoleAccounts::FindUser(const std::string& id) const {
  for (const auto& u : users_)
    if (u.UserID == id) return &u;
  return nullptr;
}

const TConsoleDepartment* TConsoleAccounts::FindDepartment(const std::string& id) const {
  for (const auto& d : departments_)
    if (d.DeptID == id) return &d;
  return nullptr;
}

std::string TConsoleAccounts::UserLabel(const std::string& id) const {
  const auto* u = FindUser(id);
  // Falls back to the id itself when no user has it.
  return u ? u->UserName : id;
}

std::string TConsoleAccounts::DepartmentLabel(const std::string& id) const {
  const auto* d = FindDepartment(id);
  return d ? d->Name : id;
}

// Returns ids in the sorted list order.
std::vector<std::string> TConsoleAccounts::DepartmentUsers(const std::string& deptId) const {
  std::vector<std::string> ids;
  for (const auto& u : users_)
    if (u.DeptID == deptId) ids.push_back(u.UserID);
  return ids;
}

std::vector<std::string> TConsoleAccounts::UserNames() const {
  std::vector<std::string> names;
  for (const auto& u : users_) names.push_back(u.UserName);
  return names;
}

std::vector<std::string> TConsoleAccounts::DepartmentNames() const {
  std::vector<std::string> names;
  for (const auto& d : departments_) names.push_back(d.Name);
  return names;
}

}  // namespace server
