/*
 * Drives the login box and the small account dialogs without any widgets, all through an
 * IServerLink and an IPrompter. Login checks the fields, lets BeforeLogin veto, sends LOGIN and
 * hands the reply to OnLoginReply. OnLoginReply decides the box's Tag, keeps the identity and
 * writes it to CFGLOGININFO. The running_ flag is set only while the exchange waits, which is what
 * lets CancelLogin and a re-entrant Login see the pending call. The free functions for logout, the
 * admin check and the password change follow one pattern: catch any exception from the exchange,
 * report link failures, check the root, apply an acceptance rule, and show the error text on
 * refusal.
 */
#include "client/core/LoginFlow.h"

#include "client/core/ClientSettings.h"
#include "client/core/ClientTexts.h"
#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"

namespace client {

using foundation::CFGLOGININFO;
using platform::MB_ICONERROR;
using platform::MB_ICONINFORMATION;
using platform::MB_OK;

namespace {

// A decimal integer as text, "0" when the field is none.
AnsiString DecimalText(const AnsiString& text) {
  // An optional sign, then digits only: "-42" gives "-42", while "", "+", "4a" or " 7" all give
  // "0".
  long long v = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return "0";
  for (; i < text.size(); ++i) {
    // The bound is tested before each new digit is added, so v stays near 1e12 at most and the
    // multiply cannot overflow long long; thirteen significant digits already yield "0".
    if (text[i] < '0' || text[i] > '9' || v > 100000000000LL) return "0";
    v = v * 10 + (text[i] - '0');
  }
  return std::to_string(negative ? -v : v);
}

AnsiString Trimmed(const AnsiString& s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  // A text made only of blanks trims to empty rather than reaching substr with npos arithmetic.
  if (first == AnsiString::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameAsciiText(const AnsiString& a, const AnsiString& b) {
  // Differing lengths never match; otherwise each byte is compared after AsciiLower.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (platform::AsciiLower(a[i]) != platform::AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

bool SameLogin(const TIdentity& identity, const AnsiString& userName, const AnsiString& address) {
  // Example: a logged-in identity "User1" at " srv1 " matches userName "user1" and address "SRV1",
  // because both addresses are trimmed first.
  return identity.LoggedIn() && SameAsciiText(identity.UserName, userName) &&
         SameAsciiText(Trimmed(identity.SVRAddress), Trimmed(address));
}

TLoginFlow::TLoginFlow(IServerLink& link, IPrompter& prompter) : link_(link), prompter_(prompter) {}

int TLoginFlow::Login(const AnsiString& userName, const AnsiString& password,
                      const AnsiString& address) {
  // A call made from an event handled during the wait returns the unchanged Tag and sends no
  // second LOGIN.
  if (running_) return tag_;
  // Reset before any early return, so LastCancelled only ever describes the latest call.
  lastCancelled_ = false;
  if (userName.empty() || password.empty() || address.empty()) {
    prompter_.MessageBox(A("请输入所有的输入项，谢谢。"), A("错误"), MB_OK | MB_ICONERROR);
    return tag_;
  }
  if (BeforeLogin && !BeforeLogin(userName, address)) return tag_;
  // Set only around the exchange, so CancelLogin has an effect just while the link actually waits.
  running_ = true;
  TServerReply reply;
  try {
    reply = link_.Exchange(requests::Login(userName, password), address, TServerPort::Request, true);
  } catch (...) {
    // Any exception becomes a default reply, which then goes through the same failure report and
    // Arrived test as a real one.
    reply = TServerReply();
  }
  running_ = false;
  lastCancelled_ = reply.Failure == TLinkFailure::Cancelled;
  // A login that timed out or came back damaged is said, not swallowed.
  TellLinkFailure(&prompter_, reply);
  // When nothing arrived, tag_ keeps its earlier value; before any accepted login that value is
  // kLoginCancelled (2).
  if (reply.Arrived) OnLoginReply(reply, userName, address);
  return tag_;
}

void TLoginFlow::CancelLogin() {
  if (running_) link_.CancelExchange();
}

int TLoginFlow::OnLoginReply(const TServerReply& reply, const AnsiString& userName,
                             const AnsiString& address) {
  // Answers 1 without touching tag_ or identity_, so a caller looking at the Tag still sees the
  // box as not logged in.
  if (!reply.Arrived || !reply.HasRoot) return 1;
  if (reply.ReturnValue < 1) {
    prompter_.MessageBox(foundation::GetErrorText(reply.ReturnValue), A("错误"),
                         MB_OK | MB_ICONERROR);
    return 0;
  }
  // A reply whose operation is LOGOUT is dropped without a message and leaves the box open.
  if (reply.OpName == foundation::LOGOUT) return 0;
  const AnsiString message = platform::Base64Decode(reply.Field("MESSAGE"));
  const AnsiString newVersion = reply.Field("NEWVERSION");
  if (IsNewerVersion(newVersion, OwnVersion)) {
    prompter_.MessageBox(A("服务器上有新的客户端版本了，您需要升级。点击“确定”进行升级。"),
                         A("提示"), MB_OK | MB_ICONINFORMATION);
    // The server has already opened a session for this login, so it is ended with this reply's UID
    // before the updater starts.
    SendLogout(userName, address, reply.Field("UID"));
    if (StartUpdaterHook)
      StartUpdaterHook(ProgramFolder);
    else
      StartUpdater(ProgramFolder);
    // Tag 2 rather than 1, so the caller does not go on with a session that was just logged out.
    tag_ = kLoginCancelled;
    return 1;
  }
  if (!message.empty()) prompter_.MessageBox(message, A("提示"), MB_OK | MB_ICONINFORMATION);
  message_ = message;
  tag_ = kLoginDone;
  identity_.UserName = userName;
  identity_.UserID = reply.Field("UID");
  identity_.UserType = DecimalText(reply.Field("USERTYPE"));
  identity_.DeptID = DecimalText(reply.Field("DEPID"));
  // The identity keeps the decoded department name, but the config below stores the still-encoded
  // UDEPNAME field.
  identity_.DeptName = platform::Base64Decode(reply.Field("UDEPNAME"));
  identity_.SVRAddress = address;
  // For the next login box and the caption; never read back for rights.
  WriteLoginUserName(userName);
  foundation::WriteConfig(CFGLOGININFO, "UserID", identity_.UserID);
  foundation::WriteConfig(CFGLOGININFO, "UserType", identity_.UserType);
  foundation::WriteConfig(CFGLOGININFO, "DeptID", identity_.DeptID);
  foundation::WriteConfig(CFGLOGININFO, "DeptName", reply.Field("UDEPNAME"));
  foundation::WriteConfig(CFGLOGININFO, "SVRAddress", address);
  return 1;
}

void TLoginFlow::SendLogout(const AnsiString& userName, const AnsiString& address,
                            const AnsiString& uid) {
  // Any failure is ignored, so the update proceeds even when the logout never reached the server.
  try {
    link_.Exchange(requests::Logout(userName, uid), address, TServerPort::Request, true);
  } catch (...) {
  }
}

void TLoginFlow::CloseBox(const AnsiString& userName, const AnsiString& address) {
  WriteLoginUserName(userName);
  foundation::WriteConfig(CFGLOGININFO, "SVRAddress", address);
  WriteAddressList(AddAddress(ReadAddressList(), address));
}

bool SendLogout(IServerLink& link, const TIdentity& identity) {
  try {
    const TServerReply r = link.Exchange(requests::Logout(identity.UserName, identity.UserID),
                                         identity.SVRAddress, TServerPort::Request, true);
    // NonNegative: a RETURNVALUE of 0 still counts as a successful logout.
    return IsAccepted(r, TAcceptRule::NonNegative);
  } catch (...) {
    return false;
  }
}

bool CheckAdminPassword(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                        const AnsiString& adminName, const AnsiString& password) {
  if (adminName.empty() || password.empty()) {
    prompter.MessageBox(A("请输入用户名和密码。"), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  TServerReply reply;
  try {
    reply = link.Exchange(requests::CheckAdminPassword(adminName, password), address,
                          TServerPort::Request, true);
  } catch (...) {
  }
  TellLinkFailure(&prompter, reply);
  if (!reply.Arrived || !reply.HasRoot) return false;
  // The reply must be positive and must also name CHECKADMINPSW as its operation.
  if (IsAccepted(reply, TAcceptRule::Positive, foundation::CHECKADMINPSW)) return true;
  prompter.MessageBox(foundation::GetErrorText(reply.ReturnValue), A("错误"), MB_OK | MB_ICONERROR);
  return false;
}

bool ChangePassword(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                    const AnsiString& userName, const AnsiString& oldPassword,
                    const AnsiString& newPassword1, const AnsiString& newPassword2) {
  if (oldPassword.empty() || newPassword1.empty() || newPassword2.empty()) {
    prompter.MessageBox(A("请输入所有的密码。"), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  if (newPassword1 != newPassword2) {
    prompter.MessageBox(A("新密码不一致,\n请重新输入。"), A("错误"), MB_OK | MB_ICONERROR);
    return false;
  }
  TServerReply reply;
  try {
    reply = link.Exchange(requests::ChangePassword(userName, oldPassword, newPassword1), address,
                          TServerPort::Request, true);
  } catch (...) {
  }
  TellLinkFailure(&prompter, reply);
  if (!reply.Arrived || !reply.HasRoot) return false;
  // Only a return value of exactly 1 with operation CHANGEPSW counts; a value of 2 is shown as an
  // error.
  if (IsAccepted(reply, TAcceptRule::ExactlyOne, foundation::CHANGEPSW)) {
    prompter.MessageBox(A("密码修改成功！"), A("成功"), MB_OK | MB_ICONINFORMATION);
    return true;
  }
  // The server's error text is followed by the advice line, inside the same box.
  prompter.MessageBox(foundation::GetErrorText(reply.ReturnValue) + A("\n请与管理员联系，或者稍候再试。"),
                      A("错误"), MB_OK | MB_ICONERROR);
  return false;
}

}  // namespace client
