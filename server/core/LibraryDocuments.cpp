// Node bodies and attachment containers: GETDBDOC, GETDBADJUCT, SETDBDOC,
// SETDBADJUCT, and the editing marks they set and clear.
//
// A save claims the node for the saver: it is refused (kMarkedByOther) while
// another user's id is in the node's ModifyUser; otherwise the mark and the
// new bytes are stored in one post, so a failed save leaves the old body and
// no mark. A save that names the value it was made from (BASESTAMP) is also
// refused (kBaseChanged) when the stored value is another by then; the check
// and the post are one step for every other writer. A read first clears
// every mark of the reader in the library.

#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "foundation/XmlTrans.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTreeIndex.h"

namespace server {

namespace {

const char* FieldOf(const std::string& op) {
  return op == "GETDBDOC" || op == "SETDBDOC" ? field::Doc : field::Adjunct;
}

// Positions the table on the node; kNodeNotFound, or kNoSession when the
// table fails.
int FindNode(TLibraryService& lib, TLibraryTable& t, const std::string& library,
             const std::string& tidText) {
  const auto tid = ParseInteger(tidText);
  try {
    t.SetFilter(std::nullopt);
    t.SetIndex(TTableIndex::TID);
    t.Open();
    if (!tid || !t.FindKey(*tid)) return kNodeNotFound;
  } catch (const std::exception& e) {
    lib.LogError(library, kDocumentTable, e.what(), "--ReadWriteBlodField,Open");
    return kNoSession;
  }
  return 0;
}

struct TBlobResult {
  int Code = 0;
  // The value as the reply carries it (base64, escaped, packed), when the body
  // cache held it for the value's stamp; the value's bytes in Data otherwise.
  TBodyCache::TText Encoded;
  std::string Data;
  std::uint64_t Stamp = 0;
  std::int64_t AdjunctSize = 0;
};

// What a read looks up before the engine's turn, on state of the server's
// own (each with its own mutex), so that the turn holds the engine only for
// what the engine holds.
struct TReadBeforeTurn {
  std::int64_t UserId = 0;
  // The reply kept for the node's value, used only if the turn finds the
  // same stamp.
  TBodyCache::TKept Kept;
};

// Within the engine's turn, on a hold taken for the read: the lookup, the
// checks, the clearing of marks (where the hold may change) and the copy of
// the value as stored (copy), unless the kept reply answers.
TBlobResult ReadInHold(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
                       const char* fieldName, const std::string& password,
                       TReadBeforeTurn& before, std::unique_ptr<TLibraryTable::TBlobCopy>& copy,
                       TChangeTurn& hold) {
  TLibrarySession& session = *user.Session;
  TLibraryTable& t = *session.Table;
  TBlobResult out;
  const std::int64_t userId = before.UserId;
  if ((out.Code = FindNode(lib, t, session.Library, tidText)) != 0) return out;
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
    // The value is read only when no reply made of the same bytes is kept:
    // every save gives the value a new stamp, so an entry of this stamp was
    // made of the value stored now.
    out.Stamp = t.BlobStamp(fieldName);
    if (out.Stamp != 0 && before.Kept.Stamp == out.Stamp) out.Encoded = std::move(before.Kept.Text);
    if (!out.Encoded) copy = t.CopyBlob(fieldName);
    if (std::string(fieldName) == field::Doc) out.AdjunctSize = t.BlobSize(field::Adjunct);
    out.Code = kDone;
  } catch (const std::exception& e) {
    lib.LogError(session.Library, kDocumentTable, e.what(), "--ReadWriteBlodField,Read");
    out = TBlobResult{};
    out.Code = kReadFailed;
  }
  return out;
}

// The read's turn on its own thread. Most reads find no mark of the reader
// to clear; one that may have marks makes its hold one for a change and
// looks again, as the marks may be cleared by then (what the server knows
// of marks is read and changed under the change lock and the turn, as the
// records are). One turn of the engine serves the whole read.
TBlobResult ReadNodeDataInTurn(TLibraryService& lib, const TUserContext& user,
                               const std::string& tidText, const char* fieldName,
                               const std::string& password, TReadBeforeTurn& before,
                               std::unique_ptr<TLibraryTable::TBlobCopy>& copy) {
  TLibrarySession& session = *user.Session;
  TChangeTurn hold(lib.ChangeLock(session.Library), *session.Table, TChangeTurn::TMode::Read);
  if (lib.MayHaveMarks(session.Library, before.UserId)) hold.MakeChange();
  return ReadInHold(lib, user, tidText, fieldName, password, before, copy, hold);
}

// The read's turn handed to the thread that holds the engine, done there
// before it gives the engine back: the engine then passes from one read to
// the next on a running thread, instead of lying free while the next
// reader is woken and waits for a processor. It does only a read that waits
// for nothing; anything else (the engine free, the session or the change
// lock not free at once, the serving thread holding a change lock) comes
// back undone to the reader's thread.
class THandedRead final : public platform::TCountedLock::TDelegated {
 public:
  THandedRead(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
              const char* fieldName, const std::string& password, TReadBeforeTurn& before,
              std::unique_ptr<TLibraryTable::TBlobCopy>& copy, TBlobResult& out)
      : lib_(lib), user_(user), tidText_(tidText), fieldName_(fieldName), password_(password),
        before_(before), copy_(copy), out_(out) {}

  bool Run() noexcept override {
    try {
      if (TChangeLock::HeldByThisThread() != 0) return false;
      TLibrarySession& session = *user_.Session;
      TChangeTurn hold(lib_.ChangeLock(session.Library), *session.Table, TChangeTurn::TNoWait{});
      if (!hold.Held()) return false;
      // Clearing the reader's marks is a change; on a hold that the turn
      // keeps shared (the engine's) it waits for nothing either.
      if (lib_.MayHaveMarks(session.Library, before_.UserId)) {
        if (!session.Table->TurnKeepsOthersOut()) return false;
        hold.MakeChange();
      }
      out_ = ReadInHold(lib_, user_, tidText_, fieldName_, password_, before_, copy_, hold);
      return true;
    } catch (...) {
      // Done again on the reader's thread, which says what fails.
      copy_.reset();
      out_ = TBlobResult{};
      return false;
    }
  }

 private:
  TLibraryService& lib_;
  const TUserContext& user_;
  const std::string& tidText_;
  const char* fieldName_;
  const std::string& password_;
  TReadBeforeTurn& before_;
  std::unique_ptr<TLibraryTable::TBlobCopy>& copy_;
  TBlobResult& out_;
};

TBlobResult ReadNodeData(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
                         const char* fieldName, const std::string& password) {
  TReadBeforeTurn before;
  before.UserId = ParseInteger(user.UserID).value_or(0);
  if (const auto tid = ParseInteger(tidText))
    before.Kept = lib.Bodies().FindAny(user.Session->Library, fieldName, *tid);
  std::unique_ptr<TLibraryTable::TBlobCopy> copy;
  TBlobResult out;
  THandedRead handed(lib, user, tidText, fieldName, password, before, copy, out);
  if (!user.Session->Table->HandToTheTurn(handed))
    out = ReadNodeDataInTurn(lib, user, tidText, fieldName, password, before, copy);
  if (!copy || out.Code != kDone) return out;
  // Deciphered, unpacked and checked after the turn, while every other
  // session may use the engine: the copy is this request's own, and the
  // session (whose table's cipher it uses) is still held.
  try {
    out.Data = copy->Plain();
  } catch (const std::exception& e) {
    lib.LogError(user.Session->Library, kDocumentTable, e.what(), "--ReadWriteBlodField,Read");
    out = TBlobResult{};
    out.Code = kReadFailed;
  }
  return out;
}

// The attachments are stored by now, whatever becomes of the tree list's
// note of their size: the save is answered as done, since answering it as
// failed would have the client offer to drop or resend a container the
// table holds. The note is made right by a full rebuild of the tree list
// from the table; failing that, every client still learns the size from
// the node's body read (ADJUNCTSIZE comes from the table), and the failure
// is in the log. The caller holds the library's change lock, outside the
// table's turn.
void RecordAdjunctSize(TLibraryService& lib, TLibraryTable& t, const std::string& library,
                       std::int64_t tid, std::int64_t size) {
  try {
    lib.UpdateAdjunctSize(library, tid, size);
    return;
  } catch (const std::exception& e) {
    lib.LogError(library, nullptr, e.what(), "--ReadWriteBlodField,UpdateAdjunctSize");
  }
  if (!lib.Backend().RebuildIndex) return;
  try {
    // A rebuild that falls back to the library file must find the save in it.
    {
      TTableTurn turn(t);
      t.FlushBuffers();
    }
    // Through this request's own table, under the change lock it already
    // holds (a rebuild taking that lock again would wait for ever).
    TIndexChange whole;
    whole.Whole = true;
    if (!RefreshLibraryIndex(lib, library, &t, whole))
      lib.LogError(library, nullptr, "tree index not rebuilt",
                   "--ReadWriteBlodField,RebuildLibraryIndex");
  } catch (const std::exception& e) {
    lib.LogError(library, nullptr, e.what(), "--ReadWriteBlodField,RebuildLibraryIndex");
  }
}

// A base the request names: the stored value's byte size and MD5 hex.
struct TWriteBase {
  std::int64_t Size = 0;
  std::string Md5;
};

// "<size>:<md5 hex>"; nothing for a text of another form (which then names
// no stored value, so the write is refused).
std::optional<TWriteBase> ParseWriteBase(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 12) return std::nullopt;
  TWriteBase base;
  for (std::size_t i = 0; i < colon; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    base.Size = base.Size * 10 + (text[i] - '0');
  }
  base.Md5 = text.substr(colon + 1);
  if (base.Md5.size() != 32) return std::nullopt;
  for (char& c : base.Md5) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return base;
}

// Whether the node's stored value is the one the base names. The size comes
// from the value's header, so a value of another size is not read at all.
bool StoredValueIs(TLibraryTable& t, const char* fieldName, const std::optional<TWriteBase>& base) {
  if (!base) return false;
  if (t.BlobSize(fieldName) != base->Size) return false;
  return foundation::Md5Hex(t.GetBlob(fieldName)) == base->Md5;
}

int WriteNodeData(TLibraryService& lib, const TUserContext& user, const std::string& tidText,
                  const char* fieldName, std::string_view data, const std::string& password,
                  const std::string& baseText) {
  TLibrarySession& session = *user.Session;
  TLibraryTable& t = *session.Table;
  TGroupFlush& flushes = lib.SaveFlushes(session.Library);
  std::uint64_t ticket = 0;
  TSaveOnItsWay onItsWay(flushes);
  // Checked, packed and enciphered before the turn where the table can: the
  // turn then only finds room for it and records it.
  std::unique_ptr<TLibraryTable::TPreparedBlob> prepared = t.PrepareBlob(fieldName, data);
  {
    // The mark check and the save are one step: one turn, a hold for a change.
    TChangeTurn hold(lib.ChangeLock(session.Library), t, TChangeTurn::TMode::Change);
    if (const int code = FindNode(lib, t, session.Library, tidText)) return code;
    const auto tid = *ParseInteger(tidText);
    const std::int64_t userId = ParseInteger(user.UserID).value_or(0);
    try {
      if (const int code = CheckNodeAccess(t, user.UserID, password, TNodeAccess::Write, true))
        return code;
      const std::int64_t mark = t.GetInt(field::ModifyUser);
      if (mark != 0 && mark != userId) return kMarkedByOther;
      // Within the same turn as the post below: no other save comes between.
      if (!baseText.empty() && !StoredValueIs(t, fieldName, ParseWriteBase(baseText)))
        return kBaseChanged;
      lib.NoteMark(session.Library, userId, tid);
      t.Edit();
      try {
        t.SetInt(field::ModifyUser, userId);
        t.SetPreparedBlob(fieldName, data, std::move(prepared));
        t.Post();
      } catch (...) {
        t.Cancel();
        throw;
      }
      ticket = flushes.Posted();
      onItsWay.End();
      // The tree index has a lock of its own, which its rebuild holds while it
      // opens the library in the engine: for an attachment's size the turn
      // ends first. A body's save gives back the change lock and then the
      // turn, as every hold does.
      if (std::string(fieldName) == field::Adjunct) hold.EndTurn();
    } catch (const std::exception& e) {
      lib.LogError(session.Library, kDocumentTable, e.what(), "--ReadWriteBlodField,Write");
      return kWriteFailed;
    }
    if (std::string(fieldName) == field::Adjunct)
      RecordAdjunctSize(lib, t, session.Library, tid, static_cast<std::int64_t>(data.size()));
  }
  // Answered only once it is on the medium: a save the client was told is
  // done outlives a crash of the server right after the answer (a posted
  // change otherwise waits in the table's write-behind log). The wait is
  // outside the library's change lock, so that the saves posted meanwhile
  // share the next flush; those posted while the flush waits for its turn
  // share it too (posts come in turns of their own, which this turn keeps
  // out until its write).
  const bool flushed = flushes.WaitFlushed(ticket, [&](TGroupFlush::TCover& cover) {
    try {
      TTableTurn turn(t);
      if (t.TurnKeepsOthersOut()) cover.Take();
      t.FlushBuffers();
    } catch (const std::exception& e) {
      lib.LogError(session.Library, kDocumentTable, e.what(), "--ReadWriteBlodField,FlushBuffers");
      throw;
    }
  });
  if (!flushed) return kWriteFailed;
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
  // Encoded and packed outside the engine's turn and the session, then kept
  // for the next reads of the same value. A failed read sends an empty body.
  if (!result.Encoded && result.Code == kDone) {
    auto packed = std::make_shared<std::string>();
    if (!foundation::PackPart(foundation::EscapedBase64Text(result.Data.data(), result.Data.size()),
                              *packed)) {
      r.Answer(r.Op, kReadFailed);
      return;
    }
    // The kept text goes out, so that no two copies of one value are held.
    result.Encoded = lib.Bodies().Keep(opened, FieldOf(r.Op), *ParseInteger(tid), result.Stamp,
                                       std::move(packed));
  }
  r.Answer(r.Op, result.Code);
  r.Set("ADJUNCTSIZE", std::to_string(result.AdjunctSize));
  r.SetPacked("BINARYSTREAM", std::move(result.Encoded));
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
  const int result = WriteNodeData(lib, user, r.Field("TID"), FieldOf(r.Op), bytes,
                                   r.Field("NODEPASSWORD"), r.Field(foundation::BASESTAMP));
  user.Hold.unlock();
  r.Answer(r.Op, result);
}

}  // namespace server
