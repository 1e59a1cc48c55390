#pragma once
// The login box's logic (6.102) without widgets, and the two requests of
// the administrator and change-password dialogs (7.101).
//
// TLoginFlow::Login: empty fields -> "请输入所有的输入项，谢谢。"; LOGIN to
// the typed address; a reply whose RETURNVALUE is below 1 shows its error
// text and leaves the box open; a NEWVERSION newer than the own version
// shows the update box, logs the new session out, starts the updater from
// the program folder and ends with Tag 2; otherwise the login message is
// shown when not empty, the identity of the reply is kept (Identity()) and
// written to CFGLOGININFO for the next login box, Tag 1.
// CloseBox writes UserName, SVRAddress and the address list (a new address
// on top) on every close, also after cancel.
//
// The password travels as the protocol fixes it (plain inside the message).
//
// Not thread-safe: the GUI thread drives it.

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSession.h"
#include "client/core/ServerLink.h"
#include "client/core/Version.h"

namespace client {

// Outcomes of the login box (its Tag).
inline constexpr int kLoginCancelled = 2;
inline constexpr int kLoginDone = 1;

class TLoginFlow {
 public:
  TLoginFlow(IServerLink& link, IPrompter& prompter);

  // The own version (ClientVersion() by default) and program folder (for the
  // updater; "" = the running program's).
  TVersion OwnVersion = ClientVersion();
  AnsiString ProgramFolder;
  // Started instead of the real updater when set (tests).
  std::function<bool(const AnsiString& programFolder)> StartUpdaterHook;
  // Asked with the typed name and address just before LOGIN goes out (the
  // fields are filled); false sends nothing and leaves the box open. A
  // re-login ends the old session of the same user here, since the server
  // keeps one session per user.
  std::function<bool(const AnsiString& userName, const AnsiString& address)> BeforeLogin;

  // Runs OK of the box; answers the Tag (1 logged in, 2 not (yet)). While a
  // login runs, a second call answers 2 and sends nothing.
  int Login(const AnsiString& userName, const AnsiString& password, const AnsiString& address);
  // While Login waits for the server (from an event handled meanwhile):
  // stops the wait, so that Login ends at once with nothing told and the
  // box stays open for another try. Does nothing otherwise.
  void CancelLogin();
  bool Running() const { return running_; }
  // The last Login ended because the user stopped its wait.
  bool LastCancelled() const { return lastCancelled_; }
  // FormClose of the box.
  void CloseBox(const AnsiString& userName, const AnsiString& address);

  int Tag() const { return tag_; }
  const TIdentity& Identity() const { return identity_; }
  // The decoded login message of the last accepted login.
  const AnsiString& Message() const { return message_; }

  // The reply rule of the login box (tested on its own): 1, or 0 when the
  // box stays open.
  int OnLoginReply(const TServerReply& reply, const AnsiString& userName,
                   const AnsiString& address);

 private:
  void SendLogout(const AnsiString& userName, const AnsiString& address, const AnsiString& uid);

  IServerLink& link_;
  IPrompter& prompter_;
  int tag_ = kLoginCancelled;
  bool running_ = false;
  bool lastCancelled_ = false;
  TIdentity identity_;
  AnsiString message_;
};

// True when a login as userName at address would meet the session of
// identity on the server: the same server (address without surrounding
// blanks, ASCII case ignored) and the same user (ASCII case ignored, as the
// server compares names). A session not logged in meets nothing.
bool SameLogin(const TIdentity& identity, const AnsiString& userName, const AnsiString& address);

// LOGOUT of the main window (to the session's address).
bool SendLogout(IServerLink& link, const TIdentity& identity);

// 7.101: CHECKADMINPSW is accepted when RETURNVALUE > 0 and OPNAME is
// CHECKADMINPSW; otherwise its error text is shown. Empty fields show
// "请输入用户名和密码。" and send nothing. True = close with mrOk.
bool CheckAdminPassword(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                        const AnsiString& adminName, const AnsiString& password);
// 7.101: CHANGEPSW; empty fields -> "请输入所有的密码。", different new
// passwords -> "新密码不一致,\n请重新输入。"; accepted when RETURNVALUE == 1
// and OPNAME is CHANGEPSW ("密码修改成功！"); else the code's error text and
// "\n请与管理员联系，或者稍候再试。". True = close with mrOk.
bool ChangePassword(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                    const AnsiString& userName, const AnsiString& oldPassword,
                    const AnsiString& newPassword1, const AnsiString& newPassword2);

}  // namespace client
