/*
 * Builds the client's requests and reads the server's replies. TRequestMessage keeps its fields in
 * order, with the operation name first, plus an optional binary payload, and serialises them
 * through foundation::TXmlTrans. TServerReply parses a reply document into a map keyed by
 * upper-cased element name and derives OpName and ReturnValue from it. IsAccepted and ReplyAnswers
 * judge a reply against the request that was sent. The requests namespace has one factory per
 * operation, each filling in the field names that operation expects.
 */
#include "client/core/Protocol.h"

#include <charconv>

#include "client/core/NodeRecord.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/StringList.h"

namespace client {

namespace {

// Accepts only text that is wholly an int after trimming blanks and line ends. " 12\r\n" gives 12,
// "+5" gives 5, and "-3" gives -3. "12a", "" and values out of int range all give 0.
int ParseReturnValue(const AnsiString& text) {
  int v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  while (b < e && (*b == ' ' || *b == '\t' || *b == '\r' || *b == '\n')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r' || e[-1] == '\n')) --e;
  // from_chars does not take a leading plus, so it is skipped here.
  if (b < e && *b == '+') ++b;
  const auto [end, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && end == e ? v : 0;
}

}  // namespace

// ---- TRequestMessage ----

TRequestMessage::TRequestMessage(const AnsiString& opName) : opName_(opName) {
  // The operation name is always the first field, and later Adds cannot move it.
  fields_.emplace_back(foundation::OPNAME, opName);
}

TRequestMessage& TRequestMessage::Add(const AnsiString& name, const AnsiString& value) {
  // Names match without regard to case. Adding "PASSWORD" after "Password" replaces the value but
  // keeps the first spelling and position.
  for (auto& [n, v] : fields_)
    if (platform::SameText(n, name)) {
      v = value;
      return *this;
    }
  fields_.emplace_back(name, value);
  return *this;
}

TRequestMessage& TRequestMessage::SetBinary(std::string bytes) {
  binary_ = std::move(bytes);
  // The flag is kept apart from the bytes, so an empty payload still produces a binary element.
  hasBinary_ = true;
  return *this;
}

AnsiString TRequestMessage::Field(const AnsiString& name) const {
  for (const auto& [n, v] : fields_)
    if (platform::SameText(n, name)) return v;
  return AnsiString();
}

// Fails as soon as any field cannot be set, and then writes nothing to s.
bool TRequestMessage::SaveToStream(platform::TMemoryStream* s) const {
  foundation::TXmlTrans doc;
  for (const auto& [n, v] : fields_)
    if (!doc.SetField(n, v)) return false;
  if (hasBinary_) {
    platform::TMemoryStream payload;
    if (!binary_.empty()) payload.Write(binary_.data(), static_cast<std::int64_t>(binary_.size()));
    doc.AddBinaryStream(&payload);  // an empty payload leaves the element empty
  }
  return doc.SaveToStream(s);
}

std::string TRequestMessage::ToXml() const {
  platform::TMemoryStream s;
  if (!SaveToStream(&s)) return std::string();
  // An empty stream may have no memory, so "" stands in for the data pointer.
  return std::string(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
}

// ---- TServerReply ----

AnsiString TServerReply::Field(const AnsiString& name, const AnsiString& defaultValue) const {
  // A field that is present but empty counts as missing and yields defaultValue. HasField still
  // reports it as present.
  const auto it = fields_.find(platform::UpperCase(name));
  return it == fields_.end() || it->second.empty() ? defaultValue : it->second;
}

bool TServerReply::HasField(const AnsiString& name) const {
  return fields_.count(platform::UpperCase(name)) != 0;
}

std::string TServerReply::Binary() const {
  const auto it = fields_.find(foundation::BINARYSTREAM);
  // Returns the base64-decoded payload, or "" when the reply has none.
  return it == fields_.end() ? std::string() : platform::Base64Decode(it->second);
}

TServerReply TServerReply::FromXml(foundation::TXmlTrans& doc) {
  TServerReply r;
  // Arrived is set even when the document has no root. IsAccepted needs both Arrived and HasRoot.
  r.Arrived = true;
  const foundation::TXmlNode root = doc.GetXmlRoot();
  if (!root) return r;
  r.HasRoot = true;
  for (foundation::TXmlNode c = root.first_child(); c; c = c.next_sibling()) {
    // Text, comments and other non-element children are ignored.
    if (c.type() != pugi::node_element) continue;
    const AnsiString name = platform::UpperCase(c.name());
    if (r.fields_.count(name)) continue;  // the first of a name counts, as NodeByName finds it
    // Values are stored under the upper-cased name. order_ keeps the names as spelled, in document
    // order.
    r.fields_[name] = foundation::GetNodeValue(c, AnsiString());
    r.order_.push_back(c.name());
  }
  r.OpName = platform::UpperCase(r.Field(foundation::OPNAME));
  // A missing or non-numeric return value reads as 0.
  r.ReturnValue = ParseReturnValue(r.Field(foundation::RETURNVALUE));
  return r;
}

TServerReply TServerReply::FromText(const std::string& xml) {
  foundation::TXmlTrans doc;
  // Empty or unparsable text returns a default reply without going through FromXml, so Arrived
  // stays unset.
  if (xml.empty() || !doc.LoadFromBuffer(xml.data(), xml.size())) return TServerReply();
  return FromXml(doc);
}

// Builds a reply locally through the same parsing as a received one. Its fields read exactly like
// a server's would.
TServerReply TServerReply::Make(const AnsiString& op, int returnValue,
                                const std::vector<std::pair<AnsiString, AnsiString>>& more) {
  foundation::TXmlTrans doc;
  doc.SetField(foundation::OPNAME, op);
  doc.SetField(foundation::RETURNVALUE, std::to_string(returnValue));
  for (const auto& [n, v] : more) doc.SetField(n, v);
  return FromXml(doc);
}

// expectedOp may be null to skip the operation check. A ReturnValue of 0 passes NonNegative but
// fails Positive and ExactlyOne.
bool IsAccepted(const TServerReply& reply, TAcceptRule rule, const char* expectedOp) {
  if (!reply.Arrived || !reply.HasRoot) return false;
  if (expectedOp && reply.OpName != platform::UpperCase(expectedOp)) return false;
  switch (rule) {
    case TAcceptRule::NonNegative:
      return reply.ReturnValue >= 0;
    case TAcceptRule::Positive:
      return reply.ReturnValue > 0;
    case TAcceptRule::ExactlyOne:
      return reply.ReturnValue == 1;
  }
  return false;
}

AnsiString NodePasswordDigest(const AnsiString& password) { return foundation::Md5Hex(password); }

// A reply answers a request when it carries the same operation, compared in upper case. A
// heartbeat is also answered by WILLGOON. Any request is answered by a LOGIN reply with a negative
// ReturnValue.
bool ReplyAnswers(const AnsiString& requestOp, const TServerReply& reply) {
  const AnsiString op = platform::UpperCase(requestOp);
  if (reply.OpName == op) return true;
  if (op == foundation::MYHEART) return reply.OpName == foundation::WILLGOON;
  return reply.OpName == foundation::LOGIN && reply.ReturnValue < 0;
}

// The size is followed by a colon and the MD5 hex of the bytes, so a 3-byte body gives "3:" plus
// 32 hex digits. Two bodies share a stamp only if their sizes and digests are equal.
AnsiString BodyStamp(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + foundation::Md5Hex(bytes);
}

// The TIDs are joined as comma text and then base64-encoded. DecodeTitleList undoes both steps.
AnsiString EncodeTitleList(const std::vector<AnsiString>& tids) {
  platform::TStringList l;
  for (const auto& t : tids) l.Add(t);
  return platform::Base64Encode(l.CommaText());
}

std::vector<AnsiString> DecodeTitleList(const AnsiString& base64Text) {
  platform::TStringList l;
  l.SetCommaText(platform::Base64Decode(base64Text));
  return l.Items();
}

namespace requests {

namespace {

// An empty digest sends no NODEPASSWORD field at all, rather than an empty one.
void AddPassword(TRequestMessage& m, const AnsiString& digest) {
  if (!digest.empty()) m.Add("NODEPASSWORD", digest);
}

}  // namespace

TRequestMessage Login(const AnsiString& user, const AnsiString& password) {
  TRequestMessage m(foundation::LOGIN);
  // The login sends the password itself, not NodePasswordDigest.
  m.Add(foundation::USERNAME, user).Add("Password", password);
  return m;
}

TRequestMessage Logout(const AnsiString& user, const AnsiString& userId) {
  TRequestMessage m(foundation::LOGOUT);
  m.Add(foundation::USERNAME, user).Add(foundation::USERID, userId);
  return m;
}

TRequestMessage GetDbList(const AnsiString& user) {
  TRequestMessage m(foundation::GETDBLIST);
  m.Add(foundation::USERNAME, user);
  return m;
}

TRequestMessage NewDbCreate(const AnsiString& user, const AnsiString& library) {
  TRequestMessage m(foundation::NEWDBCREATE);
  // The operation word also names the field that carries the library.
  m.Add(foundation::USERNAME, user).Add(foundation::NEWDBCREATE, library);
  return m;
}

TRequestMessage GetDbTree(const AnsiString& user, const AnsiString& library) {
  TRequestMessage m(foundation::GETDBTREE);
  m.Add(foundation::USERNAME, user).Add(foundation::GETDBTREE, library);
  return m;
}

TRequestMessage CloseDb(const AnsiString& library, const AnsiString& user) {
  TRequestMessage m(foundation::CLOSEDB);
  m.Add(foundation::CLOSEDB, library).Add(foundation::USERNAME, user);
  return m;
}

TRequestMessage GetDbDoc(const AnsiString& user, const AnsiString& library, const AnsiString& tid,
                         const AnsiString& passwordDigest) {
  TRequestMessage m(foundation::GETDBDOC);
  m.Add(foundation::USERNAME, user).Add(foundation::GETDBDOC, library).Add("TID", tid);
  AddPassword(m, passwordDigest);
  return m;
}

TRequestMessage SetDbDoc(const AnsiString& library, const AnsiString& user, const AnsiString& tid,
                         std::string body, const AnsiString& passwordDigest,
                         const AnsiString& baseStamp) {
  TRequestMessage m(foundation::SETDBDOC);
  m.Add(foundation::SETDBDOC, library).Add(foundation::USERNAME, user).Add("TID", tid);
  AddPassword(m, passwordDigest);
  // BASESTAMP is sent only when this client knows the server's earlier stamp. With "" the server
  // gets no stamp to compare against.
  if (!baseStamp.empty()) m.Add(foundation::BASESTAMP, baseStamp);
  // The body goes as the binary payload, not as a field.
  m.SetBinary(std::move(body));
  return m;
}

TRequestMessage GetDbAdjunct(const AnsiString& user, const AnsiString& library,
                             const AnsiString& tid, const AnsiString& passwordDigest) {
  // The operation constant is spelled GETDBADJUCT.
  TRequestMessage m(foundation::GETDBADJUCT);
  m.Add(foundation::USERNAME, user).Add(foundation::GETDBADJUCT, library).Add("TID", tid);
  AddPassword(m, passwordDigest);
  return m;
}

TRequestMessage SetDbAdjunct(const AnsiString& library, const AnsiString& user,
                             const AnsiString& tid, std::string container,
                             const AnsiString& passwordDigest, const AnsiString& baseStamp) {
  TRequestMessage m(foundation::SETDBADJUCT);
  m.Add(foundation::SETDBADJUCT, library).Add(foundation::USERNAME, user).Add("TID", tid);
  AddPassword(m, passwordDigest);
  if (!baseStamp.empty()) m.Add(foundation::BASESTAMP, baseStamp);
  m.SetBinary(std::move(container));
  return m;
}

// The node's fields are written to a separate XML document. Its text becomes the SETNODEINFO
// binary payload. The element names are those the server reads, spellings included.
std::string NodeInfoPayload(const __TreeNodeInfo& info) {
  foundation::TXmlTrans doc;
  const std::pair<const char*, AnsiString> fields[] = {
      {"NodeStyle", std::to_string(info.Style)},
      {"NodeOpenRights", info.OpenRights},
      {"NodeDeleted", std::to_string(info.Deleted)},
      {"NodeAdjuctSize", std::to_string(info.AdjunctSize)},
      {"NodeTID", info.TID},
      {"NodeParentID", info.ParentID},
      {"NodeTitle", info.Title},
      {"NodeModifyUser", info.ModifyUser},
      {"NodePassWord", info.PassWord},
      {"NodeIcon", info.NodeIcon},
      {"NodeTag", info.Tag},
      {"NodeBookMarks", info.BookMarks},
      {"NodeKeepField1", info.KeepField1},
      {"NodeKeepField2", info.KeepField2},
      {"NodeKeepField3", info.KeepField3},
      {"NodeKeepField4", info.KeepField4},
  };
  for (const auto& [n, v] : fields) doc.SetField(n, v);
  return doc.SaveToString();
}

TRequestMessage SetNodeInfo(const AnsiString& library, const AnsiString& user,
                            const __TreeNodeInfo& info, const AnsiString& passwordDigest,
                            const std::string& basePayload) {
  // Serialises the record and delegates to the overload that takes a ready payload.
  return SetNodeInfo(library, user, info.TID, NodeInfoPayload(info), passwordDigest, basePayload);
}

TRequestMessage SetNodeInfo(const AnsiString& library, const AnsiString& user,
                            const AnsiString& tid, std::string payload,
                            const AnsiString& passwordDigest, const std::string& basePayload) {
  TRequestMessage m(foundation::SETNODEINFO);
  m.Add(foundation::SETNODEINFO, library).Add(foundation::USERNAME, user).Add("TID", tid);
  AddPassword(m, passwordDigest);
  // The base payload is base64-encoded into a field of its own, while the new payload travels as
  // binary. An empty base sends no BASEINFO.
  if (!basePayload.empty()) m.Add(foundation::BASEINFO, platform::Base64Encode(basePayload));
  m.SetBinary(std::move(payload));
  return m;
}

TRequestMessage AddNewTitle(const AnsiString& user, const AnsiString& library,
                            const AnsiString& parentId, const AnsiString& openRights,
                            const AnsiString& title, const AnsiString& password) {
  // The title is base64-encoded, and the password is passed on exactly as the caller gives it.
  // OPTYPE "0" makes a new node.
  TRequestMessage m(foundation::ADDNEWTITLE);
  m.Add(foundation::USERNAME, user)
      .Add(foundation::ADDNEWTITLE, library)
      .Add("PID", parentId)
      .Add("OPENRIGHTS", openRights)
      .Add("TITLE", platform::Base64Encode(title))
      .Add("PASSWORD", password)
      .Add("OPTYPE", "0");
  return m;
}

TRequestMessage RecreateTitle(const AnsiString& user, const AnsiString& library,
                              const __TreeNodeInfo& info, const AnsiString& passwordDigest) {
  // OPTYPE "1" together with OLDTID rebuilds an existing node from its record. The PASSWORD field
  // is always sent, holding the digest only when the record has a password and "" otherwise.
  TRequestMessage m(foundation::ADDNEWTITLE);
  m.Add(foundation::USERNAME, user)
      .Add(foundation::ADDNEWTITLE, library)
      .Add("PID", info.ParentID)
      .Add("OPENRIGHTS", info.OpenRights)
      .Add("TITLE", platform::Base64Encode(info.Title))
      .Add("PASSWORD", info.HasPassword() ? passwordDigest : AnsiString())
      .Add("OPTYPE", "1")
      .Add("OLDTID", info.TID);
  return m;
}

TRequestMessage DeleteTitles(const AnsiString& user, const AnsiString& library,
                             const std::vector<AnsiString>& tids,
                             const std::vector<bool>& seenDeleted) {
  TRequestMessage m(foundation::DELETETITLE);
  m.Add(foundation::USERNAME, user)
      .Add(foundation::DELETETITLE, library)
      .Add(foundation::TITLEOPERT, EncodeTitleList(tids));
  // DELETEDSEEN carries one character per TID, so {true, false} gives "10". It is left out when
  // the counts differ. With both lists empty an empty field is sent.
  if (seenDeleted.size() == tids.size()) {
    std::string seen;
    for (const bool d : seenDeleted) seen += d ? '1' : '0';
    m.Add(foundation::DELETEDSEEN, seen);
  }
  return m;
}

TRequestMessage MoveTitles(const AnsiString& user, const AnsiString& library,
                           const AnsiString& targetId, const std::vector<AnsiString>& tids) {
  // PID here names the node the titles are moved under.
  TRequestMessage m(foundation::MOVETITLE);
  m.Add(foundation::USERNAME, user)
      .Add(foundation::MOVETITLE, library)
      .Add("PID", targetId)
      .Add(foundation::TITLEOPERT, EncodeTitleList(tids));
  return m;
}

// The reply to this request is WILLGOON, as ReplyAnswers accepts.
TRequestMessage Heartbeat(const AnsiString& user) {
  TRequestMessage m(foundation::MYHEART);
  m.Add(foundation::USERNAME, user);
  return m;
}

TRequestMessage CheckAdminPassword(const AnsiString& adminName, const AnsiString& password) {
  TRequestMessage m(foundation::CHECKADMINPSW);
  m.Add(foundation::USERNAME, adminName).Add("Password", password);
  return m;
}

TRequestMessage ChangePassword(const AnsiString& user, const AnsiString& oldPassword,
                               const AnsiString& newPassword) {
  TRequestMessage m(foundation::CHANGEPSW);
  // The old and new passwords are sent as given, without digesting.
  m.Add(foundation::USERNAME, user).Add("USEOLDPSW", oldPassword).Add("USENEWPSW", newPassword);
  return m;
}

}  // namespace requests

}  // namespace client
