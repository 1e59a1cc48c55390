// The tree-index file on the wire: GETDBTREE hands it out as stored (its
// password elements carry only the marker), SETNODEINFO stores a node's
// information in the table and brings the file up to date from it.

#include <optional>

#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/AtomicFile.h"
#include "platform/Base64.h"
#include "platform/Paths.h"
#include "quillapi/LibraryIndexFile.h"
#include "quillapi/LibrarySchema.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTree.h"
#include "server/core/NodeTreeIndex.h"

namespace server {

namespace {

// The node information of a SETNODEINFO payload.
struct TNodeInfo {
  std::string Title, PassWord, NodeIcon, Tag, BookMarks, OpenRights, KeepField[4];
  std::int64_t Style = 1;
};

TNodeInfo ParseNodeInfo(foundation::TXmlTrans& doc) {
  TNodeInfo info;
  const auto root = doc.GetXmlRoot();
  const auto get = [&](const char* name) {
    return foundation::GetNodeValue(foundation::NodeByName(root, name), std::string());
  };
  info.Title = get("NodeTitle");
  info.Style = ParseInteger(get("NodeStyle")).value_or(1);
  info.PassWord = get("NodePassWord");
  info.NodeIcon = get("NodeIcon");
  info.Tag = get("NodeTag");
  info.BookMarks = get("NodeBookMarks");
  info.OpenRights = get("NodeOpenRights");
  for (int i = 0; i < 4; ++i) info.KeepField[i] = get(("NodeKeepField" + std::to_string(i + 1)).c_str());
  return info;
}

TNodeInfo ParseNodeInfo(const TRequest& r) {
  platform::TMemoryStream s;
  foundation::NodeToStream(&s, foundation::NodeByName(r.Root, "BINARYSTREAM"));
  foundation::TXmlTrans doc;
  if (s.Size() == 0 || !doc.LoadFromStream(&s)) return TNodeInfo();
  return ParseNodeInfo(doc);
}

// The record the client made its information over (BASEINFO), when it names
// one that can be read.
std::optional<TNodeInfo> ParseBaseInfo(const TRequest& r) {
  const std::string text = r.Field(foundation::BASEINFO);
  if (text.empty()) return std::nullopt;
  const std::string payload = platform::Base64Decode(text);
  foundation::TXmlTrans doc;
  if (payload.empty() || !doc.LoadFromBuffer(payload.data(), payload.size())) return std::nullopt;
  return ParseNodeInfo(doc);
}

bool Listed(TServerState& state, const std::string& library) {
  std::string bytes;
  if (!state.ReadLibraryList(bytes)) return false;
  foundation::TXmlTrans doc;
  if (!doc.LoadFromBuffer(bytes.data(), bytes.size())) return false;
  const std::string list =
      foundation::GetNodeValue(foundation::NodeByName(doc.GetXmlRoot(), "GETDBLIST"), std::string());
  return list.find(library) != std::string::npos;
}

// Stores the information in the table; 0 when done, else the answer.
int WriteInfoToTable(TLibraryService& lib, const TUserContext& user, std::int64_t tid,
                     const TNodeInfo& info, const std::optional<TNodeInfo>& base,
                     const std::string& password) {
  TLibraryTable& t = *user.Session->Table;
  try {
    t.SetFilter(std::nullopt);
    t.SetIndex(TTableIndex::TID);
    t.Open();
    if (!t.FindKey(tid)) return kNodeNotFound;
  } catch (const std::exception& e) {
    lib.LogError(user.Session->Library, kDocumentTable, e.what(), "--WriteInfoField,WriteAll");
    return kNoSession;
  }
  const std::int64_t userId = ParseInteger(user.UserID).value_or(0);
  try {
    if (const int code = CheckNodeAccess(t, user.UserID, password, TNodeAccess::Write, true))
      return code;
    const std::int64_t mark = t.GetInt(field::ModifyUser);
    if (mark != 0 && mark != userId) return kMarkedByOther;
    // A password the stored field cannot hold whole is refused, never cut.
    if (info.PassWord != quillapi::kNodePasswordMarker &&
        info.PassWord.size() > static_cast<std::size_t>(quillapi::kNodePasswordSize))
      return kWriteFailed;
    lib.NoteMark(user.Session->Library, userId, tid);
    t.Edit();
    try {
      // The node keeps its id, its place and its recycle-bin mark: NodeTID,
      // NodeParentID and NodeDeleted are not stored. Moves and deletes have
      // their own commands; a client's record may be older than another
      // user's move or delete, and saving its information must not undo it.
      //
      // With the record the client made its information over, a field it
      // left as it found it keeps what the table holds now: another user's
      // change that landed after the client read the tree list stays.
      const auto sent = [&]<class V>(V TNodeInfo::*f) { return !base || info.*f != (*base).*f; };
      const auto text = [&](std::string_view column, std::string TNodeInfo::*f) {
        if (sent(f)) t.SetText(column, info.*f);
      };
      t.SetInt(field::ModifyUser, userId);
      text(field::Title, &TNodeInfo::Title);
      if (sent(&TNodeInfo::Style)) t.SetInt(field::Style, info.Style);
      // The marker the tree list carried keeps the stored digest.
      if (info.PassWord != quillapi::kNodePasswordMarker) text(field::PassWord, &TNodeInfo::PassWord);
      text(field::NodeIcon, &TNodeInfo::NodeIcon);
      text(field::Tag, &TNodeInfo::Tag);
      text(field::BookMarks, &TNodeInfo::BookMarks);
      text(field::OpenRights, &TNodeInfo::OpenRights);
      for (int i = 0; i < 4; ++i)
        if (!base || info.KeepField[i] != base->KeepField[i])
          t.SetText(field::KeepField[i], info.KeepField[i]);
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
  } catch (const std::exception& e) {
    lib.LogError(user.Session->Library, kDocumentTable, e.what(), "--WriteInfoField,Write");
    return kWriteFailed;
  }
  return 0;
}

// Flushes the change and brings the tree-index file up to date from the
// table; kDone or kWriteFailed.
int WriteInfoToIndex(TLibraryService& lib, const std::string& library, std::int64_t tid,
                     TLibraryTable& t) {
  try {
    // On the medium before anything else reads the library file.
    t.FlushBuffers();
  } catch (const std::exception& e) {
    lib.LogError(library, kDocumentTable, e.what(), "--WriteInfoField,FlushBuffers");
    return kWriteFailed;
  }
  TIndexChange change;
  change.Nodes.push_back(tid);
  if (!RefreshLibraryIndex(lib, library, &t, change)) {
    lib.LogError(library, nullptr, "tree index not written", "--WriteInfoField,SetNodeValue");
    return kWriteFailed;
  }
  return kDone;
}

// The model of the library's file read from the table when a user opens the
// library, so that the first change after a start costs no more than any
// other (the read of every record would otherwise fall to it). Under the
// session's Busy, as every use of its table.
void PrepareIndexModel(TLibraryService& lib, const std::string& library, TLibrarySession& session) {
  // Asked without waiting: the tree list is answered once this returns, and
  // waits for no other user's change.
  if (!lib.Backend().RebuildIndex || IsLibraryIndexKeptOrBeingMade(lib.IndexPath(library))) return;
  std::lock_guard<std::mutex> hold(session.Busy);
  if (session.Ended || !session.Table) return;
  try {
    TIndexChange whole;
    whole.Whole = true;
    UpdateLibraryIndex(lib, library, *session.Table, whole);
  } catch (const std::exception& e) {
    // The next change reads the table itself.
    lib.LogError(library, nullptr, e.what(), "--GetTree,PrepareIndex");
  }
}

}  // namespace

void HandleGetTree(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("GETDBTREE");
  if (!IsPlainLibraryName(library)) {
    r.Answer("GETDBTREE", kBadLibraryName);
    lib.OpenUserLibrary(r.User, r.Peer, std::string());
    return;
  }
  // The marks changed since the file last showed them, as the table holds them now.
  lib.BringListedMarksUpToDate(r, library);
  // The version this server last wrote, taken without waiting for the tree
  // changes of other users (and sent from where it is kept); the file itself
  // when there is none.
  std::shared_ptr<const std::string> published;
  std::string bytes;
  bool found = false;
  if (Listed(lib.State(), library)) {
    published = PublishedLibraryIndex(lib.IndexPath(library));
    if (published) {
      found = true;
    } else {
      std::shared_lock<std::shared_mutex> lock(lib.TreeIndexLock());
      found = platform::ReadWholeFile(lib.IndexPath(library), bytes);
    }
  }
  // A file from an older builder may still hold password digests: they never
  // leave the server. What this server last wrote from its model holds the
  // marker only, and is sent without parsing its megabytes again.
  if (found && !published && !IsLibraryIndexAsWritten(lib.IndexPath(library), bytes)) {
    foundation::TXmlTrans doc;
    platform::TMemoryStream s;
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    foundation::DecompressStream(&s);
    if (s.Size() > 0 && doc.LoadFromStream(&s) && quillapi::MaskIndexPasswords(doc))
      bytes = quillapi::LibraryIndexBytes(doc);
  }
  if (found) {
    r.Answer("GETDBTREE", kDone);
    r.Set("BINARYSTREAM", platform::Base64Encode(published ? *published : bytes));
  } else {
    r.Answer("GETDBTREE", kNoLibraryFile);
  }
  std::optional<TUserContext> opened;
  try {
    opened = lib.OpenUserLibrary(r.User, r.Peer, library);
  } catch (const ELibraryMaintained&) {
    // Being maintained: left out of the library list, and not opened.
    lib.LogMaintained(r, library);
    r.Answer("GETDBTREE", kNoLibraryFile);
  }
  if (found && opened && opened->Session) PrepareIndexModel(lib, library, *opened->Session);
}

void HandleSetNodeInfo(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("SETNODEINFO");
  const auto tid = ParseInteger(r.Field("TID"));
  const TNodeInfo info = ParseNodeInfo(r);
  const std::optional<TNodeInfo> base = ParseBaseInfo(r);
  int result = kListEmpty;  // no record for the user
  TUserContext user;
  if (!r.User.empty()) {
    switch (EnterLibrary(lib, r, library, user, "--WriteInfoField,VizuSession == NULL")) {
      case TEnterResult::Ok: {
        std::lock_guard change(lib.ChangeLock(user.Session->Library));
        if (!tid) {
          result = kNodeNotFound;
        } else if ((result = WriteInfoToTable(lib, user, *tid, info, base,
                                              r.Field("NODEPASSWORD"))) == 0) {
          result = WriteInfoToIndex(lib, library, *tid, *user.Session->Table);
        }
        break;
      }
      case TEnterResult::BadName:
        result = kBadLibraryName;
        break;
      case TEnterResult::NoFile:
        result = kNoLibraryFile;
        break;
      case TEnterResult::NotOnline:
        result = kListEmpty;
        break;
      case TEnterResult::NoSession:
      case TEnterResult::Maintained:
        result = kNoSession;
        break;
    }
  }
  r.Answer("SETNODEINFO", result);
}

}  // namespace server
