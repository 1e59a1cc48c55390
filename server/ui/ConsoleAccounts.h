#pragma once
// The console's copies of QuillAPI's department and user lists: sorted by
// their id text, texts in UTF-8 (converted from code page 936 here, at the
// boundary), with the lookups the list boxes draw by (a missing id shows as
// the id itself).
//
// Pure data; one thread uses an object at a time.

#include <string>
#include <vector>

#include "foundation/AccountLists.h"

namespace server {

struct TConsoleUser {
  std::string UserID;
  int UserType = 2;
  std::string UserName;
  std::string DeptID;
};

struct TConsoleDepartment {
  std::string DeptID;
  std::string Name;
};

class TConsoleAccounts {
 public:
  // From QuillAPI's list texts (code page 936).
  void LoadUsers(const std::string& userListText);
  void LoadDepartments(const std::string& departmentListText);

  const std::vector<TConsoleUser>& Users() const { return users_; }
  const std::vector<TConsoleDepartment>& Departments() const { return departments_; }
  const TConsoleUser* FindUser(const std::string& id) const;
  const TConsoleDepartment* FindDepartment(const std::string& id) const;
  // The name a list box shows for an id.
  std::string UserLabel(const std::string& id) const;
  std::string DepartmentLabel(const std::string& id) const;
  // Ids of the users of a department, in list order.
  std::vector<std::string> DepartmentUsers(const std::string& deptId) const;
  std::vector<std::string> UserNames() const;
  std::vector<std::string> DepartmentNames() const;

 private:
  std::vector<TConsoleUser> users_;
  std::vector<TConsoleDepartment> departments_;
};

}  // namespace server
