#pragma once
// The receivers of the two links: DispatchRequest for the request port,
// HandleHeartbeat for the heartbeat port.
//
// A request is a message with the root XMLROOT; OPNAME (upper-cased) names
// the command and USERNAME the user. Each command has a gate:
//   - TGate::NotOnline (LOGIN): a name online already is answered
//     OPNAME "LOGIN", RETURNVALUE -31;
//   - TGate::Online: the user must be online from the address the request
//     comes from, else OPNAME "LOGIN", RETURNVALUE -16, whatever the command;
//   - TGate::None: no check.
// An unknown command or a message without the root gets the empty reply; a
// handler that throws gets OPNAME op, RETURNVALUE -36 (whatever it wrote is
// dropped; state it changed stays). Every refusal is logged once; those
// a peer can repeat without a password delay are logged once a minute for
// each kind and user (the peer's address for a name not online from
// there), and then as a count (TServerState::LogRepeatable).
//
// Library commands: GETDBDOC, GETDBADJUCT, SETDBDOC, SETDBADJUCT, GETDBTREE,
// SETNODEINFO, ADDNEWTITLE, DELETETITLE, MOVETITLE, SETATTRIBLISE,
// BATCHMOVESORTID and NEWDBCREATE work on library files. Their handlers come
// from the library layer (TLibraryService::Install, LibraryService.h, through
// SetHandler; the gate stays as in the table), which needs the engine's
// document tables; without them they answer OPNAME op, RETURNVALUE
// kLibraryCommandUnavailable (-40). The library layer also fills the hooks of
// TServerState (OpenUserLibrary, OnUserLeaving, CloseUserLibrary).
//
// Large requests (a body, an attachment, a tree change: more than
// TInflateBudget::kSmallRequestBytes, ServerTCPLink.h) are inflated only
// for a user who is online from the address the request comes from, as its
// first plain bytes name it (USERNAME stands before any large field), and
// are counted in the link's budget under that user's name: one user's large
// requests wait for each other, never for another user's (AdmitLarge). A
// refused one is answered as the whole request would be where its first
// bytes tell: an online command (of a user who is not online from there)
// OPNAME "LOGIN", RETURNVALUE -16; anything else (no message, a LOGIN, a
// command the head does not name) the empty reply, as a request the server
// cannot take (RefuseLarge). A request the budget could not take in time
// is answered OPNAME op, RETURNVALUE kServerBusy (-46, "the server is busy,
// try again") and logged (RefuseBusy). The heartbeat link takes no large
// request: a large frame or a heartbeat the budget could not take gets the
// empty reply (HeartbeatGate), the latter logged.
//
// Thread-safety: DispatchRequest and HandleHeartbeat run on the links'
// connection threads, many at once. SetHandler is called before the links
// start.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/XmlTrans.h"
#include "server/core/ServerState.h"
#include "server/core/ServerTCPLink.h"

namespace server {

// RETURNVALUE codes of the server.
enum TReturnCode : int {
  kDone = 1,
  kListEmpty = -1,
  kAdminRefused = -6,
  kNotOnline = -16,
  kNoSession = -17,
  kNoLibraryFile = -18,
  kNodeNotFound = -19,
  kWriteFailed = -20,
  kReadFailed = -21,
  kMarkedByOther = -22,
  kAdminMayNotLogin = -23,
  kNoneDeleted = -25,
  kSomeDeleted = -26,
  kNoneMoved = -27,
  kSomeMoved = -28,
  kPropertiesNotWritten = -30,
  kAlreadyOnline = -31,
  kNoIconStrip = -33,
  kNoUpdateFile = -34,
  kNoChangePassword = -35,
  kHandlerFailed = -36,
  kLibraryOpen = -39,
  // A library command whose handler the dataset layer has not installed yet.
  kLibraryCommandUnavailable = -40,
  // The user's rights on the node do not allow the command.
  kNoNodeRights = -41,
  // The node has a password and the request's NODEPASSWORD is missing or wrong.
  kNodePasswordRefused = -42,
  // The library name is not a plain .QLRY file name of the library folder.
  kBadLibraryName = -43,
  // The new parent lies inside the node's own subtree.
  kParentCycle = -44,
  // A write whose BASESTAMP no longer names the stored value: another save
  // came between the writer's read and its write, and nothing was written.
  kBaseChanged = -45,
  // The request was not served: the server had no room for it in time (or
  // its user had too many large requests waiting); the client may try again.
  kServerBusy = -46,
};

enum class TGate { None, Online, NotOnline };

// One request as a handler sees it. The handler writes Reply and sets
// Replied (Answer does both), or puts the reply's bytes into Raw; leaving
// both alone sends the empty reply.
struct TRequest {
  foundation::TXmlNode Root;  // XMLROOT of the request
  std::string Op;             // upper case
  std::string User;           // USERNAME, code page 936
  std::string Peer;           // the peer's address
  // Made by Answer (or by Set, for a reply without OPNAME first): most
  // requests are answered, and a document made before would be dropped.
  std::unique_ptr<foundation::TXmlTrans> Reply;
  bool Replied = false;
  std::optional<std::string> Raw;
  // The reply's last field, whose text (escaped already) is packed once and
  // shared with whoever keeps it (a node's body kept for the next reads,
  // foundation::PackPart): it goes into the reply's envelope as it is,
  // neither copied into the document nor compressed again.
  std::string PackedName;
  std::shared_ptr<const std::string> Packed;

  // The request's field (CDATA-aware), "" when missing.
  std::string Field(const char* name) const;
  // Starts the reply with OPNAME and RETURNVALUE.
  void Answer(const std::string& op, int code);
  void Set(const char* name, const std::string& value);
  // Makes name the reply's last field, holding the text that EscapeText
  // (foundation/XmlTrans.h) made and foundation::PackPart packed into
  // `packed`; set after every other field.
  void SetPacked(const char* name, std::shared_ptr<const std::string> packed);
};

using THandler = std::function<void(TServerState& state, TRequest& request)>;

class TRequestDispatcher {
 public:
  explicit TRequestDispatcher(TServerState& state);

  void DispatchRequest(platform::TMemoryStream& request, TLinkConnection& conn);
  void HandleHeartbeat(platform::TMemoryStream& request, TLinkConnection& conn);
  // The request link's gate of large requests (TLargeRequestGate): the
  // name AdmitLarge answers is the user's as the online list compares it.
  std::optional<std::string> AdmitLarge(std::string_view head, const std::string& peer) const;
  void RefuseLarge(std::string_view head, TLinkConnection& conn);
  void RefuseBusy(std::string_view head, TLinkConnection& conn);
  TLargeRequestGate RequestGate();
  TLargeRequestGate HeartbeatGate();

  // Replaces the handler of a command of the table; false for a name not in it.
  bool SetHandler(const std::string& op, THandler handler);
  // The gate of a command; nothing for a name not in the table.
  std::optional<TGate> GateOf(const std::string& op) const;

 private:
  struct TCommand {
    TGate gate;
    THandler handler;
  };
  bool CheckOnlineUser(TRequest& r, bool forLogin);

  TServerState& state_;
  std::map<std::string, TCommand> commands_;
};

// A field of the request's root (OPNAME, USERNAME) from the first bytes of
// its message, read as the whole message would be read; nothing when they
// do not hold it whole.
std::optional<std::string> FieldOfMessageHead(std::string_view head, std::string_view name);
inline std::optional<std::string> UserOfMessageHead(std::string_view head) {
  return FieldOfMessageHead(head, "USERNAME");
}

// The handlers of this layer (the library-free commands).
void HandleLogin(TServerState& state, TRequest& r);
void HandleLogout(TServerState& state, TRequest& r);
void HandleCheckAdminPassword(TServerState& state, TRequest& r);
void HandleCloseDB(TServerState& state, TRequest& r);
void HandleGetLibraryList(TServerState& state, TRequest& r);
void HandleAccountList(TServerState& state, TRequest& r);
void HandleChangePassword(TServerState& state, TRequest& r);
void HandleGetNewVersion(TServerState& state, TRequest& r);
void HandleGetServerIcons(TServerState& state, TRequest& r);

// The log lines of the server (code page 936 texts).
std::string UserLogText(const char* format, const std::string& user, int code);

}  // namespace server
