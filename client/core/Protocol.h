#pragma once
// The client's side of the message protocol: request messages built field by
// field in the order the server documents them, parsed replies, and the three
// acceptance rules of the client's receivers.
//
//   TRequestMessage  one request: OPNAME first, then the fields in order, an
//                    optional BINARYSTREAM last; ToXml() gives the document
//                    as the link sends it (before the envelope).
//   TServerReply     one parsed reply: whether it arrived, XMLROOT present,
//                    OPNAME (upper case), RETURNVALUE (0 when missing), and
//                    every field by name (case-insensitive).
//   IsAccepted       TAcceptRule::NonNegative (main window: >= 0),
//                    Positive (login, heartbeat, admin check: > 0),
//                    ExactlyOne (library list, change password: == 1).
//   requests::...    one builder per command the client sends.
//
// Node passwords: a node whose tree entry carries a password marker needs the
// MD5 hex of its password (code page 936 bytes) as NODEPASSWORD with
// GETDBDOC, GETDBADJUCT, SETDBDOC, SETDBADJUCT and SETNODEINFO; an empty
// digest sends no element. The server answers -42 for a wrong or missing
// password and -41 for a rights refusal.
//
// Values are AnsiString (code page 936). Everything here is a value type
// without shared state: thread-safe as values are.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/XmlTrans.h"
#include "platform/Exception.h"

namespace client {

using platform::AnsiString;
struct __TreeNodeInfo;

// Answers of the server the client acts on.
inline constexpr int kReplyNodeNotFound = -19;
inline constexpr int kReplyNotOnline = -16;
// A library the server cannot open now (it may be being compacted): no
// session on it, or (GETDBTREE) not in the library list.
inline constexpr int kReplyNoSession = -17;
inline constexpr int kReplyNoLibraryFile = -18;
inline constexpr int kReplyMarkedByOther = -22;
inline constexpr int kReplySomeDeleted = -26;
inline constexpr int kReplySomeMoved = -28;
inline constexpr int kReplyNoNodeRights = -41;
inline constexpr int kReplyNodePasswordRefused = -42;
// A save that named the value it was made from (BASESTAMP) found another
// value stored: nothing was written, the save reads and checks again.
inline constexpr int kReplyBaseChanged = -45;

class TRequestMessage {
 public:
  explicit TRequestMessage(const AnsiString& opName);

  // Appends a field (a name given twice keeps its first place and takes the
  // new value, as TXmlTrans.SetField does).
  TRequestMessage& Add(const AnsiString& name, const AnsiString& value);
  // The payload, sent as the base64 BINARYSTREAM after every field.
  TRequestMessage& SetBinary(std::string bytes);

  const AnsiString& OpName() const { return opName_; }
  // Every field in order, OPNAME first.
  const std::vector<std::pair<AnsiString, AnsiString>>& Fields() const { return fields_; }
  // The field's value, "" when missing (case-insensitive name).
  AnsiString Field(const AnsiString& name) const;
  bool HasBinary() const { return hasBinary_; }
  const std::string& Binary() const { return binary_; }

  // The document as it goes on the wire (UTF-8 XML, CR LF lines).
  std::string ToXml() const;
  // The same into a stream (position 0 afterwards); false when it failed.
  bool SaveToStream(platform::TMemoryStream* s) const;

 private:
  AnsiString opName_;
  std::vector<std::pair<AnsiString, AnsiString>> fields_;
  std::string binary_;
  bool hasBinary_ = false;
};

// Why an exchange brought no usable reply (TServerReply::Failure).
enum class TLinkFailure {
  None,          // a reply arrived, or nothing to say (the fakes' "no connection")
  NoConnection,  // the server could not be reached
  NoAnswer,      // no bytes within the link's wait, or the whole deadline passed
  TooSlow,       // the reply's bytes came slower than the least rate
  Cut,           // the connection ended before the reply was whole
  Damaged,       // a length that lies, an envelope or document that is no reply
  Stray,         // a reply of another command
  Cancelled,     // the user stopped waiting (IServerLink::CancelExchange)
};

class TServerReply {
 public:
  // A reply document came in this exchange (false: no connection, an empty
  // reply, or one that did not parse).
  bool Arrived = false;
  // Why it did not (None when it did), and whether the link has shown the
  // user a box about it already.
  TLinkFailure Failure = TLinkFailure::None;
  bool Told = false;
  // The document had the root XMLROOT.
  bool HasRoot = false;
  AnsiString OpName;  // upper case
  int ReturnValue = 0;

  // The field's value (CDATA-aware), defaultValue when missing or empty.
  AnsiString Field(const AnsiString& name, const AnsiString& defaultValue = AnsiString()) const;
  bool HasField(const AnsiString& name) const;
  // The decoded BINARYSTREAM; HasBinary() false when the element is missing.
  bool HasBinary() const { return HasField("BINARYSTREAM"); }
  std::string Binary() const;
  // Field names in the order they came (as written by the server).
  const std::vector<AnsiString>& Order() const { return order_; }

  static TServerReply FromXml(foundation::TXmlTrans& doc);
  // Parses a document's text (tests and fakes); Arrived false when it does not parse.
  static TServerReply FromText(const std::string& xml);
  // A reply built from fields (fakes): XMLROOT with OPNAME, RETURNVALUE and the rest.
  static TServerReply Make(const AnsiString& op, int returnValue,
                           const std::vector<std::pair<AnsiString, AnsiString>>& more = {});

 private:
  std::map<AnsiString, AnsiString> fields_;  // upper-cased names
  std::vector<AnsiString> order_;
};

enum class TAcceptRule { NonNegative, Positive, ExactlyOne };

// The receiver's rule: the reply arrived with XMLROOT, RETURNVALUE passes the
// rule and, when expectedOp is given, OPNAME equals it (upper case).
bool IsAccepted(const TServerReply& reply, TAcceptRule rule, const char* expectedOp = nullptr);

// MD5 hex of the password's code page 936 bytes, as NODEPASSWORD carries it.
AnsiString NodePasswordDigest(const AnsiString& password);

// Whether the reply answers a request of this OPNAME: the same OPNAME, the
// heartbeat's "WILL GO ON" for "MY HEART", or LOGIN with a negative code
// (the server's answer to a user who is not, or already, online). Any other
// reply belongs to another exchange and must never be applied.
bool ReplyAnswers(const AnsiString& requestOp, const TServerReply& reply);

// What a body's bytes are remembered by to tell later whether the server's
// copy changed: their size and MD5 hex ("" never names a body).
AnsiString BodyStamp(const std::string& bytes);

namespace requests {

TRequestMessage Login(const AnsiString& user, const AnsiString& password);
TRequestMessage Logout(const AnsiString& user, const AnsiString& userId);
TRequestMessage GetDbList(const AnsiString& user);
TRequestMessage NewDbCreate(const AnsiString& user, const AnsiString& library);
TRequestMessage GetDbTree(const AnsiString& user, const AnsiString& library);
TRequestMessage CloseDb(const AnsiString& library, const AnsiString& user);
TRequestMessage GetDbDoc(const AnsiString& user, const AnsiString& library, const AnsiString& tid,
                         const AnsiString& passwordDigest = AnsiString());
// baseStamp: the BodyStamp of the server's value the write was made from;
// the server then writes only over that value (else kReplyBaseChanged). ""
// sends no BASESTAMP: the write replaces whatever is stored.
TRequestMessage SetDbDoc(const AnsiString& library, const AnsiString& user, const AnsiString& tid,
                         std::string body, const AnsiString& passwordDigest = AnsiString(),
                         const AnsiString& baseStamp = AnsiString());
TRequestMessage GetDbAdjunct(const AnsiString& user, const AnsiString& library,
                             const AnsiString& tid,
                             const AnsiString& passwordDigest = AnsiString());
TRequestMessage SetDbAdjunct(const AnsiString& library, const AnsiString& user,
                             const AnsiString& tid, std::string container,
                             const AnsiString& passwordDigest = AnsiString(),
                             const AnsiString& baseStamp = AnsiString());
// The node information document of SETNODEINFO (root XMLROOT, the sixteen
// Node... elements in order), as its bytes.
std::string NodeInfoPayload(const __TreeNodeInfo& info);
// basePayload, when given, is the server's record (NodeInfoPayload) that
// info was made over (BASEINFO): the server then stores only the fields info
// changes from it, and another user's later change of any other field stays.
TRequestMessage SetNodeInfo(const AnsiString& library, const AnsiString& user,
                            const __TreeNodeInfo& info,
                            const AnsiString& passwordDigest = AnsiString(),
                            const std::string& basePayload = std::string());
// The same with a node information document made earlier (a kept one).
TRequestMessage SetNodeInfo(const AnsiString& library, const AnsiString& user,
                            const AnsiString& tid, std::string payload,
                            const AnsiString& passwordDigest = AnsiString(),
                            const std::string& basePayload = std::string());
// A new node below parentId (OPTYPE "0"); password is sent as given (the
// caller passes "" or a digest).
TRequestMessage AddNewTitle(const AnsiString& user, const AnsiString& library,
                            const AnsiString& parentId, const AnsiString& openRights,
                            const AnsiString& title, const AnsiString& password = AnsiString());
// Re-creates a node the server no longer has (OPTYPE "1", OLDTID). The
// PASSWORD is the digest the client holds for a protected node: the tree's
// marker would name a node the server no longer has.
TRequestMessage RecreateTitle(const AnsiString& user, const AnsiString& library,
                              const __TreeNodeInfo& info,
                              const AnsiString& passwordDigest = AnsiString());
// seenDeleted: for each of tids, whether the node was in the recycle bin as
// this client saw it (DELETEDSEEN): the server removes for good only those,
// and only while they are still there; the others go into the bin.
TRequestMessage DeleteTitles(const AnsiString& user, const AnsiString& library,
                             const std::vector<AnsiString>& tids,
                             const std::vector<bool>& seenDeleted);
TRequestMessage MoveTitles(const AnsiString& user, const AnsiString& library,
                           const AnsiString& targetId, const std::vector<AnsiString>& tids);
TRequestMessage Heartbeat(const AnsiString& user);
TRequestMessage CheckAdminPassword(const AnsiString& adminName, const AnsiString& password);
TRequestMessage ChangePassword(const AnsiString& user, const AnsiString& oldPassword,
                               const AnsiString& newPassword);

}  // namespace requests

// The comma text of TIDs as TITLEOPERT carries it (base64), and back.
AnsiString EncodeTitleList(const std::vector<AnsiString>& tids);
std::vector<AnsiString> DecodeTitleList(const AnsiString& base64Text);

}  // namespace client
