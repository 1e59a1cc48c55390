#include "server/core/RequestDispatcher.h"

#include <fstream>

#include "foundation/ConfigFile.h"
#include "foundation/ErrorLog.h"
#include "foundation/MessageEnvelope.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "quillapi/LibraryFile.h"
#include "quillapi/UserRecord.h"

namespace server {

using foundation::GetNodeValue;
using foundation::NodeByName;

namespace {

// Texts in this file are UTF-8; the server's texts are code page 936.
std::string A(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// Fills "%s" of a UTF-8 format with code page 936 texts, in order.
std::string Format(const char* utf8Format, std::initializer_list<std::string> args) {
  const std::string f = A(utf8Format);
  std::string out;
  auto arg = args.begin();
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 's' && arg != args.end()) {
      out += *arg++;
      ++i;
    } else {
      out += f[i];
    }
  }
  return out;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int ToInt(const std::string& text) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    if (used != text.size() || v < INT32_MIN || v > INT32_MAX) return 0;
    return static_cast<int>(v);
  } catch (...) {
    return 0;
  }
}

void Pending(TServerState&, TRequest& r) { r.Answer(r.Op, kLibraryCommandUnavailable); }

}  // namespace

std::string UserLogText(const char* format, const std::string& user, int code) {
  return Format(format, {LogCut(user, kLogNameMaxBytes), foundation::GetErrorText(code)});
}

std::string TRequest::Field(const char* name) const {
  return GetNodeValue(NodeByName(Root, name), std::string());
}

void TRequest::Answer(const std::string& op, int code) {
  Reply = std::make_unique<foundation::TXmlTrans>();
  Reply->SetField("OPNAME", op);
  Reply->SetField("RETURNVALUE", std::to_string(code));
  Replied = true;
  Raw.reset();
  Packed.reset();
}

void TRequest::Set(const char* name, const std::string& value) {
  if (!Reply) Reply = std::make_unique<foundation::TXmlTrans>();
  Reply->SetField(name, value);
}

void TRequest::SetPacked(const char* name, std::shared_ptr<const std::string> packed) {
  // An empty text makes an empty element, which the document writes itself.
  if (!packed || foundation::PackedPlainSize(*packed) == 0) {
    Set(name, std::string());
    return;
  }
  PackedName = name;
  Packed = std::move(packed);
}

TRequestDispatcher::TRequestDispatcher(TServerState& state) : state_(state) {
  commands_ = {
      {"LOGIN", {TGate::NotOnline, HandleLogin}},
      {"LOGOUT", {TGate::None, HandleLogout}},
      {"CHECKADMINPSW", {TGate::None, HandleCheckAdminPassword}},
      {"CLOSEDB", {TGate::None, HandleCloseDB}},
      {"GETDBDOC", {TGate::Online, Pending}},
      {"GETDBADJUCT", {TGate::Online, Pending}},
      {"SETDBDOC", {TGate::Online, Pending}},
      {"SETDBADJUCT", {TGate::Online, Pending}},
      {"GETDBTREE", {TGate::Online, Pending}},
      {"SETNODEINFO", {TGate::Online, Pending}},
      {"ADDNEWTITLE", {TGate::Online, Pending}},
      {"DELETETITLE", {TGate::Online, Pending}},
      {"MOVETITLE", {TGate::Online, Pending}},
      {"SETATTRIBLISE", {TGate::Online, Pending}},
      // Rewrites a whole library's tree: only a user who is online may ask.
      {"BATCHMOVESORTID", {TGate::Online, Pending}},
      {"GETDBLIST", {TGate::Online, HandleGetLibraryList}},
      {"GETDEPARTLIST", {TGate::Online, HandleAccountList}},
      {"GETUSERLIST", {TGate::Online, HandleAccountList}},
      {"NEWDBCREATE", {TGate::Online, Pending}},
      {"CHANGEPSW", {TGate::Online, HandleChangePassword}},
      {"GETNEWVERSION", {TGate::None, HandleGetNewVersion}},
      {"GETSERVERICONS", {TGate::None, HandleGetServerIcons}},
  };
}

bool TRequestDispatcher::SetHandler(const std::string& op, THandler handler) {
  const auto it = commands_.find(op);
  if (it == commands_.end()) return false;
  it->second.handler = std::move(handler);
  return true;
}

std::optional<TGate> TRequestDispatcher::GateOf(const std::string& op) const {
  const auto it = commands_.find(op);
  if (it == commands_.end()) return std::nullopt;
  return it->second.gate;
}

bool TRequestDispatcher::CheckOnlineUser(TRequest& r, bool forLogin) {
  if (forLogin) {
    if (!state_.Users.IsNameOnline(r.User)) return true;
    r.Answer("LOGIN", kAlreadyOnline);
    state_.LogRepeatable(r.User, r.Peer, "LOGIN " + std::to_string(kAlreadyOnline),
                         UserLogText("用户“%s”登录系统，%s", r.User, kAlreadyOnline));
    return false;
  }
  if (state_.Users.IsOnline(r.User, r.Peer)) return true;
  r.Answer("LOGIN", kNotOnline);
  state_.LogRepeatable(r.User, r.Peer, "request " + std::to_string(kNotOnline),
                       UserLogText("用户“%s”进行功能操作，%s", r.User, kNotOnline));
  return false;
}

namespace {

void SendRequestReply(TRequest& r, TLinkConnection& conn) {
  if (r.Replied && !r.Raw && r.Packed && r.Reply) {
    std::string head, tail;
    // A kept text (a node's body) is sent again and again: it was compressed
    // once, and only the document around it is put into each reply.
    if (r.Reply->SaveAroundField(r.PackedName, head, tail)) {
      const std::string frame = TLinkConnection::MakeReplyFrameAround(head, *r.Packed, tail);
      if (!frame.empty()) {
        conn.SendFrame(frame);
        return;
      }
    }
    // A reply document that Answer did not make, or one too large to send.
    r.Answer(r.Op, kHandlerFailed);
  }
  platform::TMemoryStream out;
  if (r.Raw) {
    out.Write(r.Raw->data(), static_cast<std::int64_t>(r.Raw->size()));
  } else if (r.Replied && r.Reply) {
    r.Reply->SaveToStream(&out);
  }
  conn.SendReply(out);
}

// A fault of the server met by a request: in the log list, the error log and
// the administrator's notice, which names the library the request names
// first. The same fault met again by the same user (or address) within a
// minute is only counted, so that a client that asks again and again cannot
// grow the logs without bound.
void LogFailure(TServerState& state, const std::string& what, const std::string& user,
                const std::string& peer, const std::string& reason,
                const std::string& library = std::string()) {
  const std::string text = Format("发生错误，操作类型：%s 客户端：%s", {what, peer});
  const std::string detail = LibraryFaultText(
      quillapi::IsPlainLibraryFileName(library) ? library : std::string(), nullptr, reason);
  if (!state.LogRepeatable(user, peer, LogCut("fault " + what + " " + detail, kLogTextMaxBytes),
                           text))
    return;
  try {
    foundation::WriteErrorLog(text, detail);
  } catch (...) {
    // The list above still has the line.
  }
}

}  // namespace

void TRequestDispatcher::DispatchRequest(platform::TMemoryStream& request, TLinkConnection& conn) {
  TRequest r;
  r.Peer = conn.PeerAddress();
  foundation::TXmlTrans doc(foundation::kEmptyDocument);
  try {
    // Parsed where it lies: the request stays as it is until the reply is sent.
    if (request.Size() > 0 && doc.LoadInPlace(request.Memory(), static_cast<std::size_t>(request.Size())))
      r.Root = doc.GetXmlRoot();
    if (r.Root) {
      r.Op = platform::UpperCase(GetNodeValue(NodeByName(r.Root, "OPNAME"), std::string()));
      r.User = GetNodeValue(NodeByName(r.Root, "USERNAME"), std::string());
      const auto it = commands_.find(r.Op);
      if (it != commands_.end()) {
        const TGate gate = it->second.gate;
        if (gate == TGate::None || CheckOnlineUser(r, gate == TGate::NotOnline))
          it->second.handler(state_, r);
      }
    }
  } catch (const std::exception& e) {
    LogFailure(state_, r.Op, r.User, r.Peer, e.what(), r.Field(r.Op.c_str()));
    r.Answer(r.Op, kHandlerFailed);
  } catch (...) {
    LogFailure(state_, r.Op, r.User, r.Peer, "", r.Field(r.Op.c_str()));
    r.Answer(r.Op, kHandlerFailed);
  }
  SendRequestReply(r, conn);
}

std::optional<std::string> FieldOfMessageHead(std::string_view head, std::string_view name) {
  // Cut after the field's end tag and close the root there: the rest of the
  // message then reads as nothing, and the field as the whole message's.
  const std::string endTag = "</" + std::string(name) + ">";
  std::size_t end = platform::FindText(head, endTag);
  if (end == std::string_view::npos) return std::nullopt;
  end += endTag.size();
  // The root: the first element after the declaration, comments and the like.
  std::size_t at = 0;
  for (;;) {
    at = head.find('<', at);
    if (at == std::string_view::npos || at + 1 >= end) return std::nullopt;
    if (head[at + 1] != '?' && head[at + 1] != '!') break;
    ++at;
  }
  const std::size_t nameEnd = head.find_first_of(" \t\r\n/>", at + 1);
  if (nameEnd == std::string_view::npos || nameEnd >= end) return std::nullopt;
  std::string text(head.substr(0, end));
  text += "</";
  text += head.substr(at + 1, nameEnd - at - 1);
  text += ">";
  foundation::TXmlTrans doc(foundation::kEmptyDocument);
  if (!doc.LoadFromBuffer(text.data(), text.size())) return std::nullopt;
  const foundation::TXmlNode field = NodeByName(doc.GetXmlRoot(), std::string(name));
  if (!field) return std::nullopt;
  return GetNodeValue(field, std::string());
}

std::optional<std::string> TRequestDispatcher::AdmitLarge(std::string_view head,
                                                          const std::string& peer) const {
  const auto user = UserOfMessageHead(head);
  if (!user || user->empty() || !state_.Users.IsOnline(*user, peer)) return std::nullopt;
  return UserNameKey(*user);
}

void TRequestDispatcher::RefuseLarge(std::string_view head, TLinkConnection& conn) {
  TRequest r;
  r.Peer = conn.PeerAddress();
  const auto op = FieldOfMessageHead(head, "OPNAME");
  const auto gate = op ? GateOf(platform::UpperCase(*op)) : std::nullopt;
  if (gate == TGate::Online) {
    // Answered as the gate answers the command of a user who is not online:
    // a name online from this address would have been let in.
    if (const auto user = UserOfMessageHead(head)) {
      r.User = *user;
    } else {
      // A name longer than the head: the log quotes its start as it came.
      const std::size_t at = head.find("<USERNAME>");
      if (at != std::string_view::npos) {
        const std::string_view rest = head.substr(at + 10);
        r.User = std::string(rest.substr(0, rest.find('<')));
      }
    }
    r.Answer("LOGIN", kNotOnline);
    state_.LogRepeatable(r.User, r.Peer, "request " + std::to_string(kNotOnline),
                         UserLogText("用户“%s”进行功能操作，%s", r.User, kNotOnline));
  }
  // Anything else as a request the server cannot take: the empty reply.
  SendRequestReply(r, conn);
}

void TRequestDispatcher::RefuseBusy(std::string_view head, TLinkConnection& conn) {
  TRequest r;
  r.Peer = conn.PeerAddress();
  r.Op = platform::UpperCase(FieldOfMessageHead(head, "OPNAME").value_or(std::string()));
  r.User = UserOfMessageHead(head).value_or(std::string());
  r.Answer(r.Op, kServerBusy);
  state_.LogRepeatable(r.User, r.Peer, "request " + std::to_string(kServerBusy),
                       UserLogText("用户“%s”进行功能操作，%s", r.User, kServerBusy));
  SendRequestReply(r, conn);
}

TLargeRequestGate TRequestDispatcher::RequestGate() {
  TLargeRequestGate gate;
  gate.Admit = [this](std::string_view head, const std::string& peer) { return AdmitLarge(head, peer); };
  gate.Refuse = [this](std::string_view head, TLinkConnection& conn) { RefuseLarge(head, conn); };
  gate.Busy = [this](std::string_view head, TLinkConnection& conn) { RefuseBusy(head, conn); };
  return gate;
}

TLargeRequestGate TRequestDispatcher::HeartbeatGate() {
  TLargeRequestGate gate;
  // A heartbeat is never large: a large frame is a request it cannot take.
  gate.Admit = [](std::string_view, const std::string&) { return std::optional<std::string>(); };
  gate.Refuse = [](std::string_view, TLinkConnection& conn) { conn.SendReplyParts({}); };
  gate.Busy = [this](std::string_view head, TLinkConnection& conn) {
    const std::string user = UserOfMessageHead(head).value_or(std::string());
    state_.LogRepeatable(user, conn.PeerAddress(), "heartbeat " + std::to_string(kServerBusy),
                         UserLogText("用户“%s”的心跳消息未处理，%s", user, kServerBusy));
    conn.SendReplyParts({});
  };
  return gate;
}

void TRequestDispatcher::HandleHeartbeat(platform::TMemoryStream& request, TLinkConnection& conn) {
  TRequest r;
  r.Peer = conn.PeerAddress();
  try {
    foundation::TXmlTrans doc(foundation::kEmptyDocument);
    if (request.Size() > 0 && doc.LoadFromStream(&request)) r.Root = doc.GetXmlRoot();
    if (r.Root) {
      r.Op = platform::UpperCase(r.Field("OPNAME"));
      r.User = r.Field("USERNAME");
      if (r.Op == "MY HEART") {
        if (auto message = state_.Users.Beat(r.User, r.Peer)) {
          r.Answer("WILL GO ON", kDone);
          r.Set("MESSAGE", *message);
        }
      }
    }
  } catch (const std::exception& e) {
    LogFailure(state_, A("处理心跳消息"), r.User, r.Peer, e.what());
    r.Answer("WILL GO ON", kDone);
  }
  SendRequestReply(r, conn);
}

// ---- the handlers ----

void HandleLogin(TServerState& state, TRequest& r) {
  TQuillAPI* api = state.Api();
  if (!api) return;
  const std::string name = r.User;
  tagUSERRECORD record = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(record.Name, name);
  quillapi::SetRecordText(record.Password, r.Field("Password"));
  quillapi::SetRecordText(record.ClientAddress, r.Peer);
  const std::uint64_t accountChecks = state.AccountChecks();
  int result = api->CheckDBRegister(record).value_or(0);
  if (result > 0 && record.UserType == 0) result = kAdminMayNotLogin;
  if (result > 0) {
    auto info = std::make_unique<TUserLoginInfo>();
    info->UserID = std::to_string(record.UserID);
    info->DeptID = std::to_string(record.DeptID);
    info->UserName = name;
    info->ClientIP = r.Peer;
    // A LOGIN of the same name that passed the gate at the same moment lost
    // the race: it is answered as the gate would have.
    if (!state.Users.TryAdd(info)) {
      result = kAlreadyOnline;
    } else if (state.AccountChecks() != accountChecks) {
      // The accounts changed while this one was checked: a deletion that
      // looked at the online users before the record was added missed it;
      // an account gone by now is answered as an unknown one.
      state.CheckOnlineAccounts();
      if (!state.Users.IsOnline(name, r.Peer)) result = quillapi::kWrongPassword;
    }
  }
  const std::string line = UserLogText("用户“%s”登录系统，%s", name, result);
  const bool throttled = result < 0 && result != kAdminMayNotLogin && result != kAlreadyOnline;
  // Each login is said; a refusal, a wrong password's too, is counted as
  // every refusal: the password delay slows one address down, not a sender
  // with many.
  if (result > 0)
    state.Log.Add(line);
  else
    state.LogRepeatable(name, r.Peer, "LOGIN " + std::to_string(result), line);
  if (result > 0) {
    state.Throttle.Succeeded(r.Peer);
  } else if (throttled) {
    state.Throttle.Failed(r.Peer);
  }

  // No new version is announced when ver.dat is missing or empty.
  std::string version;
  if (ReadWhole(state.UpdateFolder() + "ver.dat", version)) {
    const auto end = version.find_first_of("\r\n");
    if (end != std::string::npos) version.resize(end);
  }
  const auto text = [](const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
  };
  const std::string department = text(record.DepartmentName, sizeof record.DepartmentName);
  r.Answer("LOGIN", result);
  r.Set("DEPID", std::to_string(record.DeptID));
  r.Set("UID", std::to_string(record.UserID));
  r.Set("USERTYPE", std::to_string(record.UserType));
  r.Set("UDEPNAME", platform::Base64Encode(department));
  r.Set("NEWVERSION", version);
  r.Set("MESSAGE", platform::Base64Encode(state.LoginMessage()));
}

void HandleLogout(TServerState& state, TRequest& r) {
  TQuillAPI* api = state.Api();
  if (!api) return;
  tagUSERRECORD record = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(record.Name, r.User);
  record.UserID = ToInt(r.Field("USERID"));
  const int result = api->Call(TAccountExport::UserLogout, record).value_or(0);
  // The answer stays QuillAPI's whether a session ended or not: the client
  // reads nothing from it, a user whose session the sweep ended must still
  // be able to log out, and a stranger must not learn from it who is
  // online from elsewhere.
  r.Answer("LOGOUT", result);
  // Only the address the user logged in from can end the user's session.
  auto gone = state.Users.Remove(r.User, r.Peer);
  if (gone && state.OnUserLeaving) state.OnUserLeaving(*gone);
  // Each logout that ended a session is said; a refused one, and one that
  // ended no session (a name not online from this address, anybody's to
  // send), is counted as every refusal, and said as what it was.
  if (result <= 0)
    state.LogRepeatable(r.User, r.Peer, "LOGOUT " + std::to_string(result),
                        UserLogText("用户“%s”退出系统，%s", r.User, result));
  else if (gone)
    state.Log.Add(UserLogText("用户“%s”退出系统，%s", r.User, result));
  else
    state.LogRepeatable(r.User, r.Peer, "LOGOUT no session",
                        Format("用户“%s”没有从这个地址登录，退出请求没有结束任何会话。",
                               {LogCut(r.User, kLogNameMaxBytes)}));
}

void HandleCheckAdminPassword(TServerState& state, TRequest& r) {
  int result = kAdminRefused;
  if (TQuillAPI* api = state.Api()) {
    tagUSERRECORD record = quillapi::ZeroUserRecord();
    record.UserType = 0;
    quillapi::SetRecordText(record.Name, r.User);
    quillapi::SetRecordText(record.Password, r.Field("Password"));
    const auto answer = api->Call(TAccountExport::UserCheckPSW, record);
    if (answer && *answer >= 0) result = kDone;
    if (answer) {
      if (result == kDone)
        state.Throttle.Succeeded(r.Peer);
      else
        state.Throttle.Failed(r.Peer);
    }
  }
  r.Answer("CHECKADMINPSW", result);
}

void HandleCloseDB(TServerState& state, TRequest& r) {
  if (state.Users.IsOnline(r.User, r.Peer)) {
    if (state.CloseUserLibrary) state.CloseUserLibrary(r.User, r.Peer);
    state.Users.Modify(r.User, r.Peer, [&](TUserLoginInfo& info) {
      info.OpenedDBName.clear();
      info.LastActiveTime = state.Users.Now();
    });
  }
  r.Answer("CLOSEDB", kDone);
}

void HandleGetLibraryList(TServerState& state, TRequest& r) {
  std::string bytes;
  if (state.ReadLibraryList(bytes)) r.Raw = std::move(bytes);
  state.OpenUserLibrary(r.User, r.Peer, std::string());
}

void HandleAccountList(TServerState& state, TRequest& r) {
  const bool departments = r.Op == "GETDEPARTLIST";
  const std::string list = departments ? state.DepartmentList() : state.UserList();
  // The list comes before RETURNVALUE, as the clients read it.
  r.Reply = std::make_unique<foundation::TXmlTrans>();
  r.Set("OPNAME", r.Op);
  r.Set(r.Op.c_str(), list);
  r.Set("RETURNVALUE", std::to_string(list.empty() ? kListEmpty : kDone));
  r.Replied = true;
  state.OpenUserLibrary(r.User, r.Peer, r.Field(r.Op.c_str()));
}

void HandleChangePassword(TServerState& state, TRequest& r) {
  int result = kNoChangePassword;
  if (TQuillAPI* api = state.Api()) {
    tagUSERRECORD record = quillapi::ZeroUserRecord();
    quillapi::SetRecordText(record.Name, r.User);
    quillapi::SetRecordText(record.Password, r.Field("USEOLDPSW"));
    quillapi::SetRecordText(record.NewPassword, r.Field("USENEWPSW"));
    result = api->Call(TAccountExport::ChangeUserPSW, record).value_or(kNoChangePassword);
  }
  r.Answer("CHANGEPSW", result);
}

void HandleGetNewVersion(TServerState& state, TRequest& r) {
  std::string bytes;
  if (!ReadWhole(state.UpdateFolder() + "update.dat", bytes)) {
    r.Answer("GETNEWVERSION", kNoUpdateFile);
    return;
  }
  r.Answer("GETNEWVERSION", kDone);
  r.Set("BINARYSTREAM", platform::Base64Encode(bytes));
}

void HandleGetServerIcons(TServerState& state, TRequest& r) {
  std::string bytes;
  if (!ReadWhole(state.IconsFolder() + "icons.bmp", bytes)) {
    r.Answer("GETSERVERICONS", kNoIconStrip);
    return;
  }
  platform::TMemoryStream s;
  s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  foundation::CompressStream(&s);
  const std::string envelope(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
  r.Answer("GETSERVERICONS", kDone);
  r.Set("BINARYSTREAM", platform::Base64Encode(platform::Base64Encode(envelope)));
}

}  // namespace server
