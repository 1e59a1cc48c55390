/*
 * Validates what a console user enters for the six account operations and builds each operation's
 * log line. CheckAccountInput runs its checks in a fixed order and returns the first refusal:
 * required fields, then a space in the name, then name bytes, then password bytes, then a
 * duplicate in the console's lists. Every length check goes through ToRecordText.
 */
#include "server/ui/AccountChecks.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "quillapi/UserRecord.h"

namespace server {

namespace {

bool HasBlank(const std::string& s) {
  return s.find(' ') != std::string::npos;
}

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Refuses text that does not survive conversion first, and only then text whose converted bytes
// exceed max. The count is of converted bytes, not of characters.
std::optional<TAccountRefusal> CheckBytes(const std::string& text, std::size_t max,
                                          const char* what) {
  const auto bytes = ToRecordText(text);
  if (!bytes)
    return TAccountRefusal{std::string(what) + "中有无法保存的字符，请换用其他字符。", "错误"};
  if (bytes->size() > max)
    return TAccountRefusal{std::string(what) + "太长，最多" + std::to_string(max) +
                               "个字节（一个汉字占两个字节）。",
                           "错误"};
  return std::nullopt;
}

}  // namespace

// Converts to the ANSI code page and back again. When the round trip differs from the input, some
// character was lost or replaced, so nothing is returned instead of altered text.
std::optional<std::string> ToRecordText(const std::string& utf8) {
  const std::string ansi = platform::Utf8ToAnsi(utf8);
  if (platform::AnsiToUtf8(ansi) != utf8) return std::nullopt;
  return ansi;
}

std::optional<TAccountRefusal> CheckAccountInput(TAccountOp op, const TAccountInput& in,
                                                 const TAccountNames& names) {
  const bool user =
      op == TAccountOp::AddUser || op == TAccountOp::ModifyUser || op == TAccountOp::DeleteUser;
  const char* blank = user ? "该用户名中存在空格，请确认后再试。" : "该部门名称中存在空格，请确认后再试。";
  switch (op) {
    case TAccountOp::AddUser:
      if (in.Name.empty() || in.Password.empty() || in.UserType < 0 || !in.HasDepartment)
        return TAccountRefusal{"请输入所有的选项。", "错误"};
      break;
    case TAccountOp::ModifyUser:
      if (in.Name.empty() || in.UserType < 0 || !in.HasDepartment)
        return TAccountRefusal{"请输入用户名、用户所属类型和部门。", "错误"};
      break;
    case TAccountOp::DeleteUser:
      // Deletion skips every later check, including spaces, length and existence.
      return std::nullopt;  // an empty name ends it without a box (the caller)
    // The three department operations need only a name. DeleteDepartment still gets the space and
    // length checks, but no existence check.
    default:
      if (in.Name.empty()) return TAccountRefusal{"请输入部门名称。", "错误"};
      break;
  }
  if (HasBlank(in.Name)) return TAccountRefusal{blank, "错误"};
  if (auto r = CheckBytes(in.Name, quillapi::kMaxNameBytes, user ? "用户名" : "部门名称")) return r;
  // The password is checked only for user operations and only when filled in, so ModifyUser may
  // leave it empty.
  if (user && !in.Password.empty())
    if (auto r = CheckBytes(in.Password, quillapi::kMaxPasswordBytes, "密码")) return r;
  if (op == TAccountOp::AddUser && Listed(names.UserNames, in.Name))
    return TAccountRefusal{"该用户名已经存在，请使用其他用户名", "已存在"};
  if ((op == TAccountOp::AddDepartment || op == TAccountOp::ModifyDepartment) &&
      Listed(names.DepartmentNames, in.Name))
    return TAccountRefusal{"该部门名称已经存在，请使用其他部门名称", "已存在"};
  return std::nullopt;
}

std::string AccountLogLine(TAccountOp op, const std::string& name, const std::string& resultText) {
  const char* pattern[] = {"添加用户", "修改用户信息", "删除用户", "添加部门", "修改部门信息", "删除部门"};
  // The pattern table is indexed by the enum's value, so its order must follow TAccountOp's
  // declaration order.
  return std::string(pattern[static_cast<int>(op)]) + "“" + name + "”操作，" + resultText;
}

}  // namespace server
