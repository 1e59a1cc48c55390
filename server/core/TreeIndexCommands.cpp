// The tree-index file on the wire: GETDBTREE hands it out as stored (its
// password elements carry only the marker), SETNODEINFO stores a node's
// information in the table and patches the node's element of the file.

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

namespace server {

namespace {

// The node information of a SETNODEINFO payload.
struct TNodeInfo {
  std::string Title, PassWord, NodeIcon, Tag, BookMarks, OpenRights, KeepField[4];
  std::int64_t Style = 1;
};

TNodeInfo ParseNodeInfo(const TRequest& r) {
  TNodeInfo info;
  platform::TMemoryStream s;
  foundation::NodeToStream(&s, foundation::NodeByName(r.Root, "BINARYSTREAM"));
  foundation::TXmlTrans doc;
  if (s.Size() == 0 || !doc.LoadFromStream(&s)) return info;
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
                     const TNodeInfo& info, const std::string& password) {
  TLibraryTable& t = *user.Session->Table;
  try {
    t.SetFilter(std::nullopt);
    t.SetIndex(TTableIndex::TID);
    t.Open();
    if (!t.FindKey(tid)) return kNodeNotFound;
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--WriteInfoField,WriteAll");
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
      t.SetInt(field::ModifyUser, userId);
      t.SetText(field::Title, info.Title);
      t.SetInt(field::Style, info.Style);
      // The marker the tree list carried keeps the stored digest.
      if (info.PassWord != quillapi::kNodePasswordMarker) t.SetText(field::PassWord, info.PassWord);
      t.SetText(field::NodeIcon, info.NodeIcon);
      t.SetText(field::Tag, info.Tag);
      t.SetText(field::BookMarks, info.BookMarks);
      t.SetText(field::OpenRights, info.OpenRights);
      for (int i = 0; i < 4; ++i) t.SetText(field::KeepField[i], info.KeepField[i]);
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--WriteInfoField,Write");
    return kWriteFailed;
  }
  return 0;
}

// Patches the node's element of the tree-index file; kDone or kWriteFailed.
int WriteInfoToIndex(TLibraryService& lib, const std::string& library, std::int64_t tid,
                     TLibraryTable& t) {
  try {
    if (!t.FindKey(tid)) return kWriteFailed;
    std::unique_lock<std::shared_mutex> lock(lib.TreeIndexLock());
    const std::string path = lib.IndexPath(library);
    foundation::TXmlTrans doc;
    if (!quillapi::ReadLibraryIndex(path, doc)) throw platform::Exception("tree index unreadable");
    auto node = quillapi::FindIndexNode(doc, static_cast<std::int32_t>(tid));
    if (!node) return kWriteFailed;
    // What the table now holds, as the file shows it.
    const auto b64 = [](const std::string& s) { return platform::Base64Encode(s, false); };
    const std::pair<const char*, std::string> values[] = {
        {"TID", std::to_string(tid)},
        {"PARENTID", std::to_string(t.GetInt(field::ParentID))},
        {"TITLE", b64(t.GetText(field::Title))},
        {"STYLE", std::to_string(t.GetInt(field::Style))},
        {"DELETED", std::to_string(t.GetInt(field::Deleted))},
        {"PASSWORD", quillapi::IndexPasswordText(t.GetText(field::PassWord))},
        {"NODEICON", t.GetText(field::NodeIcon)},
        {"TAG", b64(t.GetText(field::Tag))},
        {"BOOKMARKS", t.GetText(field::BookMarks)},
        {"OPENRIGHTS", t.GetText(field::OpenRights)},
        {"KEEPFIELD1", t.GetText(field::KeepField[0])},
        {"KEEPFIELD2", t.GetText(field::KeepField[1])},
        {"KEEPFIELD3", t.GetText(field::KeepField[2])},
        {"KEEPFIELD4", t.GetText(field::KeepField[3])},
    };
    const auto setText = [](foundation::TXmlNode element, const char* name,
                            const std::string& value) {
      auto child = foundation::NodeByName(element, name);
      if (!child) return;
      // An empty value leaves no text node behind.
      while (child.first_child()) child.remove_child(child.first_child());
      if (!value.empty()) foundation::SetNodeValue(child, value);
    };
    for (const auto& [name, value] : values) setText(node, name, value);
    // The top node's rights and title are the library's, which clients read
    // from the properties (the properties dialog decides on these rights).
    const auto tree = foundation::NodeByName(doc.GetXmlRoot(), foundation::TAVRELTREEROOT);
    if (tree && tree.first_child() == node) {
      const auto attrib = foundation::NodeByName(doc.GetXmlRoot(), foundation::ATTRIBTREEROOT);
      setText(attrib, "OPENRIGHTS", t.GetText(field::OpenRights));
      setText(attrib, "TITLE", b64(t.GetText(field::Title)));
    }
    if (!quillapi::WriteLibraryIndex(path, doc)) throw platform::Exception("tree index not written");
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--WriteInfoField,SetNodeValue");
    return kWriteFailed;
  }
  return kDone;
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
  std::string bytes;
  bool found = false;
  if (Listed(lib.State(), library)) {
    std::shared_lock<std::shared_mutex> lock(lib.TreeIndexLock());
    found = platform::ReadWholeFile(lib.IndexPath(library), bytes);
  }
  // A file from an older builder may still hold password digests: they never
  // leave the server.
  if (found) {
    foundation::TXmlTrans doc;
    platform::TMemoryStream s;
    s.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    foundation::DecompressStream(&s);
    if (s.Size() > 0 && doc.LoadFromStream(&s) && quillapi::MaskIndexPasswords(doc))
      bytes = quillapi::LibraryIndexBytes(doc);
  }
  if (found) {
    r.Answer("GETDBTREE", kDone);
    r.Set("BINARYSTREAM", platform::Base64Encode(bytes));
  } else {
    r.Answer("GETDBTREE", kNoLibraryFile);
  }
  try {
    lib.OpenUserLibrary(r.User, r.Peer, library);
  } catch (const ELibraryMaintained&) {
    // Being maintained: left out of the library list, and not opened.
    lib.LogMaintained(r.User, r.Op, library);
    r.Answer("GETDBTREE", kNoLibraryFile);
  }
}

void HandleSetNodeInfo(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("SETNODEINFO");
  const auto tid = ParseInteger(r.Field("TID"));
  const TNodeInfo info = ParseNodeInfo(r);
  int result = kListEmpty;  // no record for the user
  TUserContext user;
  if (!r.User.empty()) {
    switch (EnterLibrary(lib, r, library, user, "--WriteInfoField,VizuSession == NULL")) {
      case TEnterResult::Ok: {
        std::lock_guard change(lib.ChangeLock(user.Session->Library));
        if (!tid) {
          result = kNodeNotFound;
        } else if ((result = WriteInfoToTable(lib, user, *tid, info, r.Field("NODEPASSWORD"))) == 0) {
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
