#pragma once
// The node rights dialog without widgets: the department and user lists the
// server hands out, the two groups (read-only and read-write) each with its
// department box, the persons of the clicked department not yet chosen, and
// the chosen persons; the moves between them; and the open-rights text built
// from the chosen persons (foundation/RightsText.h).
//
// Ids are the users' decimal id texts; names are code page 936. Boxes keep
// their order as the moves leave it (a person moved in goes to the end).
//
// Not thread-safe: the dialog's thread only.

#include <optional>
#include <vector>

#include "foundation/AccountLists.h"
#include "foundation/RightsText.h"

namespace client {

using platform::AnsiString;

class TRightsEditorModel {
 public:
  enum TGroup { kReadOnly = 0, kReadWrite = 1 };

  // The decoded texts of GETDEPARTLIST and GETUSERLIST.
  void LoadDepartments(const AnsiString& text);
  void LoadUsers(const AnsiString& text);
  const std::vector<foundation::TDepartmentListEntry>& Departments() const { return departments_; }
  // How a person is shown: the user's name, or the id when the list lacks it.
  AnsiString DisplayName(const AnsiString& userId) const;
  // The department's name, or the id when the list lacks it.
  AnsiString DepartmentName(const AnsiString& deptId) const;

  // Fills the chosen boxes from an open-rights text ("1:" lines read-only,
  // "2:" lines read-write); the person boxes keep what they hold.
  void ShowRights(const AnsiString& text);

  const std::vector<AnsiString>& Persons(TGroup g) const { return groups_[g].persons; }
  const std::vector<AnsiString>& Chosen(TGroup g) const { return groups_[g].chosen; }

  // A click on a department: its users in list order, less those chosen.
  void ClickDepartment(TGroup g, const AnsiString& deptId);
  // ">" and "<": one person from the person box to the chosen box and back.
  // False when the id is not in the box it leaves.
  bool ChoosePerson(TGroup g, const AnsiString& userId);
  bool UnchoosePerson(TGroup g, const AnsiString& userId);
  // ">>": every listed person; false when there was none.
  bool ChooseAll(TGroup g);
  // "<<": every chosen person of the department back to the person box.
  bool UnchooseDepartment(TGroup g, const AnsiString& deptId);

  // Nobody chosen in either group: the text built would shut every user
  // out, which the dialog confirms first.
  bool LocksEveryoneOut() const;

  // The open-rights text of the chosen persons. When a person is chosen in
  // both groups, the text is empty and duplicateName names them (the id
  // when the user list lacks it).
  struct TBuilt {
    AnsiString Text;
    std::optional<AnsiString> DuplicateName;
  };
  TBuilt Build() const;

 private:
  struct Group {
    std::vector<AnsiString> persons;
    std::vector<AnsiString> chosen;
  };
  const foundation::tagUSERINFO* User(const AnsiString& userId) const;

  std::vector<foundation::TDepartmentListEntry> departments_;
  std::vector<foundation::TUserListEntry> users_;
  Group groups_[2];
};

}  // namespace client
