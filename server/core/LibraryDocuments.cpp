// Node bodies and attachment containers: GETDBDOC, GETDBADJUCT, SETDBDOC,
// SETDBADJUCT, and the editing marks they set and clear.
//
// A save claims the node for the saver: it is refused (kMarkedByOther) while
// another user's id is in the node's ModifyUser; otherwise the mark and the
// new bytes are stored in one post, so a failed save leaves the old body and
// no mark. A read first clears every mark of the reader in the library.

#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "server/core/LibraryService.h"

namespace server {

namespace {

const char* FieldOf(const std::string& op) {
  return op == "GETDBDOC" || op == "SETDBDOC" ? field::Doc : field::Adjunct;
}

// Positions the table on the node; kNodeNotFound, or kNoSession when the
// table fails.
int FindNode(TLibraryService& lib, TLibraryTable& t, const std::string& tidText) {
  const auto tid = ParseInteger(tidText);
  try {
    t.SetFilter(std::nullopt);
    t.SetIndex(TTableIndex::TID);
    t.Open();
    if (!tid || !t.FindKey(*tid)) return kNodeNotFound;
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--ReadWriteBlodField,Open");
    return kNoSession;
  }
  return 0;
}

struct TBlobResult {
  int Code = 0;
  // The value as the reply carries it (base64, escaped), when the body cache held it
  // for the value's stamp; the value's bytes in Data otherwise.
  TBodyCache::TText Encoded;
  std::string Data;
  std::uint64_t Stamp = 0;
  std::int64_t AdjunctSize = 0;
};

TBlobResult ReadNodeData(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
                         const char* fieldName, const std::string& password) {
  TLibrarySession& session = *user.Session;
  TLibraryTable& t = *session.Table;
  TBlobResult out;
  const std::int64_t userId = ParseInteger(user.UserID).value_or(0);
  // Most reads find no mark of the reader to clear; one that may have marks
  // makes its hold one for a change and looks again, as the marks may be
  // cleared by then. One turn of the engine serves the whole read: the
  // lookup, the checks, the clearing and the value's copy.
  TChangeTurn hold(lib.ChangeLock(session.Library), t, TChangeTurn::TMode::Read);
  if (lib.MayHaveMarks(session.Library, userId)) hold.MakeChange();
  if ((out.Code = FindNode(lib, t, tidText)) != 0) return out;
  const auto tid = *ParseInteger(tidText);
  try {
    if ((out.Code = CheckNodeAccess(t, user.UserID, password, TNodeAccess::Read, true)) != 0)
      return out;
    // Nothing is cleared unless the reader saved something since its marks
    // were cleared, and then, as a rule, only the nodes it saved are looked
    // up: the index switches of a search of the whole table are the
    // exception (marks older than this process, or very many).
    if (hold.MayChange() && lib.MayHaveMarks(session.Library, userId)) {
      lib.ClearMarks(t, session.Library, userId);
      if (!t.FindKey(tid)) {
        out.Code = kNodeNotFound;
        return out;
      }
    }
    // The value is read only when no reply made of the same bytes is kept.
    out.Stamp = t.BlobStamp(fieldName);
    out.Encoded = lib.Bodies().Find(session.Library, fieldName, tid, out.Stamp);
    if (!out.Encoded) out.Data = t.GetBlob(fieldName);
    if (std::string(fieldName) == field::Doc) out.AdjunctSize = t.BlobSize(field::Adjunct);
    out.Code = kDone;
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--ReadWriteBlodField,Read");
    out = TBlobResult{};
    out.Code = kReadFailed;
  }
  return out;
}

int WriteNodeData(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
                  const char* fieldName, std::string_view data, const std::string& password) {
  TLibrarySession& session = *user.Session;
  TLibraryTable& t = *session.Table;
  // The mark check and the save are one step: one turn, a hold for a change.
  TChangeTurn hold(lib.ChangeLock(session.Library), t, TChangeTurn::TMode::Change);
  if (const int code = FindNode(lib, t, tidText)) return code;
  const auto tid = *ParseInteger(tidText);
  const std::int64_t userId = ParseInteger(user.UserID).value_or(0);
  try {
    if (const int code = CheckNodeAccess(t, user.UserID, password, TNodeAccess::Write, true))
      return code;
    const std::int64_t mark = t.GetInt(field::ModifyUser);
    if (mark != 0 && mark != userId) return kMarkedByOther;
    lib.NoteMark(session.Library, userId, tid);
    t.Edit();
    try {
      t.SetInt(field::ModifyUser, userId);
      t.SetBlob(fieldName, data);
      t.Post();
    } catch (...) {
      t.Cancel();
      throw;
    }
    // The tree index has a lock of its own, which its rebuild holds while it
    // opens the library in the engine: the turn ends first.
    hold.EndTurn();
    if (std::string(fieldName) == field::Adjunct)
      lib.UpdateAdjunctSize(session.Library, tid, static_cast<std::int64_t>(data.size()));
  } catch (const std::exception& e) {
    lib.LogError(e.what(), "--ReadWriteBlodField,Write");
    return kWriteFailed;
  }
  return static_cast<int>(data.size());
}

int EnterCode(TEnterResult e) {
  switch (e) {
    case TEnterResult::BadName:
      return kBadLibraryName;
    case TEnterResult::NoFile:
      return kNoLibraryFile;
    default:
      return kNoSession;
  }
}

}  // namespace

void HandleGetNodeData(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field(r.Op.c_str());
  TUserContext user;
  const TEnterResult e = EnterLibrary(lib, r, library, user, "--ReadWriteBlodField,VizuSession == NULL");
  if (e != TEnterResult::Ok) {
    r.Answer(r.Op, EnterCode(e));
    return;
  }
  const std::string tid = r.Field("TID");
  TBlobResult result = ReadNodeData(lib, user, tid, FieldOf(r.Op), r.Field("NODEPASSWORD"));
  const std::string opened = user.Session->Library;
  user.Hold.unlock();
  // Encoded outside the engine's turn and the session, then kept for the
  // next reads of the same value. A failed read sends an empty body.
  if (!result.Encoded && result.Code == kDone) {
    result.Encoded = std::make_shared<const std::string>(
        foundation::EscapeText(platform::Base64Encode(result.Data)));
    // The kept text goes out, so that the next replies of the same value are
    // made of that very text (their frames are kept by it, TReplyFrames).
    result.Encoded =
        lib.Bodies().Keep(opened, FieldOf(r.Op), *ParseInteger(tid), result.Stamp, std::move(result.Encoded));
  }
  r.Answer(r.Op, result.Code);
  r.Set("ADJUNCTSIZE", std::to_string(result.AdjunctSize));
  r.SetEscaped("BINARYSTREAM", std::move(result.Encoded));
}

void HandleSetNodeData(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field(r.Op.c_str());
  TUserContext user;
  const TEnterResult e = EnterLibrary(lib, r, library, user, "--ReadWriteBlodField,VizuSession == NULL");
  if (e != TEnterResult::Ok) {
    r.Answer(r.Op, EnterCode(e));
    return;
  }
  // The body goes from the decoded stream to the table without another copy.
  platform::TMemoryStream data;
  foundation::NodeToStream(&data, foundation::NodeByName(r.Root, "BINARYSTREAM"));
  const std::string_view bytes(data.Memory() ? data.Memory() : "", static_cast<std::size_t>(data.Size()));
  const int result =
      WriteNodeData(lib, user, r.Field("TID"), FieldOf(r.Op), bytes, r.Field("NODEPASSWORD"));
  user.Hold.unlock();
  r.Answer(r.Op, result);
}

}  // namespace server
