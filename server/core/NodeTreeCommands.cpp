// The commands that change the shape of a library's tree or its properties:
// ADDNEWTITLE, MOVETITLE, DELETETITLE, SETATTRIBLISE, BATCHMOVESORTID, and
// NEWDBCREATE, which makes a library. After each change the library's
// tree-index file is brought up to date from the table the change went
// through (NodeTreeIndex.h).
//
// Beyond the plain commands: a node is added only below a parent that is
// there and not hidden from the user (one the user may only read takes new
// nodes, as a client adds beside a node the user may change); a node is
// moved only when the user may change both it and its new parent, and the
// new parent does not lie in its own subtree; deleting a node
// that is already in the recycle bin removes its whole subtree, so no node
// is left pointing at a parent that is gone.

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_set>

#include "foundation/ConfigFile.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/StringList.h"
#include "quillapi/LibraryIndexFile.h"
#include "quillapi/LibrarySchema.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTree.h"
#include "server/core/NodeTreeIndex.h"

namespace server {

namespace {

// A request the user's rights do not allow, thrown out of a change.
struct TRefused {};

// Enters the library for a tree command. False when the request is done,
// answered: bad name, no file, a library being maintained, the user gone, or
// no session to be had.
bool EnterTreeCommand(TLibraryService& lib, TRequest& r, const std::string& library,
                      TUserContext& user, const char* tag) {
  switch (EnterLibrary(lib, r, library, user, tag)) {
    case TEnterResult::Ok:
      return true;
    case TEnterResult::BadName:
      r.Answer(r.Op, kBadLibraryName);
      return false;
    case TEnterResult::NoFile:
      r.Answer(r.Op, kNoLibraryFile);
      return false;
    case TEnterResult::Maintained:
      // The library cannot be opened now: the client says so and keeps
      // the change for later.
      r.Answer(r.Op, kNoSession);
      return false;
    case TEnterResult::NotOnline:
      // Dropped while the request waited: said, never an empty reply the
      // client would pass over in silence, losing the change unseen.
      r.Answer(r.Op, kNotOnline);
      return false;
    default:
      r.Answer(r.Op, kNoSession);
      return false;
  }
}

// The most node ids one request may list: far beyond any selection in a
// tree, and small enough that no request holds a library's change lock for
// long. A longer list is refused whole.
constexpr std::size_t kMaxIdsPerRequest = 10000;

// A list longer than a request may name: the user's refusal, logged as such
// (LogRefused), never as a fault of the server.
void LogListTooLong(TLibraryService& lib, const TRequest& r, std::size_t count) {
  lib.LogRefused(r, r.Op + " list too long",
                 platform::Utf8ToAnsi("用户“") + LogCut(r.User, kLogNameMaxBytes) +
                     platform::Utf8ToAnsi("”的操作") + r.Op +
                     platform::Utf8ToAnsi("没有执行：一次列出") + std::to_string(count) +
                     platform::Utf8ToAnsi("个节点，最多") + std::to_string(kMaxIdsPerRequest) +
                     platform::Utf8ToAnsi("个。"));
}

std::vector<std::string> IdList(const std::string& base64CommaText) {
  platform::TStringList list;
  list.SetCommaText(platform::Base64Decode(base64CommaText));
  std::vector<std::string> ids;
  for (int i = 0; i < list.Count(); ++i) ids.push_back(list[i]);
  return ids;
}

std::string IdListText(const std::vector<std::string>& ids) {
  platform::TStringList list;
  for (const auto& id : ids) list.Add(id);
  return platform::Base64Encode(list.CommaText());
}

int PartialResult(std::size_t done, std::size_t count, int none, int some) {
  if (done == count) return kDone;
  return done == 0 ? none : some;
}

// Moves RETURNVALUE behind the fields set after it, as the replies list it.
void ReturnValueLast(TRequest& r) {
  auto rv = foundation::NodeByName(r.Reply->GetXmlRoot(), "RETURNVALUE");
  r.Reply->GetXmlRoot().append_move(rv);
}

// The sort position of the last child (in id order) of parent; nothing when
// it has none.
std::optional<std::int64_t> LastChildSort(TLibraryTable& t, std::int64_t parent) {
  t.SetIndex(TTableIndex::TID);
  t.Open();
  t.SetFilter(TTableFilter{TTableFilter::TField::ParentID, parent, false});
  std::optional<std::int64_t> sort;
  if (t.RecordCount() > 0) {
    t.Last();
    sort = t.GetInt(field::SortId);
  }
  t.SetFilter(std::nullopt);
  return sort;
}

// The session's table when the session has the request's library open
// (the change went there), else none.
TLibraryTable* SessionTableOn(const TUserContext& user, const std::string& library) {
  return user.Session && user.Session->Library == library ? user.Session->Table.get() : nullptr;
}

// Runs change on the user's table - unfiltered, on Index_TID, open - under
// the library's change lock, flushes it and, still under the lock, brings
// the library's tree-index file up to date. The caller holds the session
// (EnterLibrary answered Ok).
template <typename Fn>
void ChangeTree(TLibraryService& lib, TUserContext& user, const std::string& library, Fn&& change) {
  std::lock_guard lock(lib.ChangeLock(library));
  TLibraryTable& t = *user.Session->Table;
  t.SetFilter(std::nullopt);
  t.SetIndex(TTableIndex::TID);
  t.Open();
  change(t);
  t.FlushBuffers();
  RefreshLibraryIndex(lib, library, SessionTableOn(user, library), {});
}

template <typename Fn>
void Change(TLibraryTable& t, Fn&& setFields) {
  try {
    setFields();
    t.Post();
  } catch (...) {
    t.Cancel();
    throw;
  }
}

// Whether a batch entry may be stored: 0 when it may, 1 when it is passed
// over, else the code it is refused with. The rules are those of a move: a
// node that is moved (a new parent, into or out of the recycle bin) must be
// there and the user's to change, and a new parent must be there, the
// user's to change, and outside the node's own subtree. An entry that
// changes nothing is passed over, and so is a new sort position alone of a
// node the user may not change: the client lists the whole tree, numbering
// every node by where it stands, and the user moved none of those.
// A node that is gone was removed for good from the recycle bin (with its
// subtree) by another user since the client listed it: an entry that keeps
// it in the bin or under a node removed with it is the client's numbering
// of its list, passed over too; one that takes it to a node still there is
// a move, refused.
int BatchEntryRefusal(TLibraryTable& t, const std::string& userId, std::int64_t id,
                      std::int64_t parent, std::int64_t sort) {
  if (!t.FindKey(id)) return parent == -1 || !t.FindKey(parent) ? 1 : kNodeNotFound;
  const bool inBin = t.GetInt(field::Deleted) == 1;
  const bool newParent = parent != -1 && (parent != t.GetInt(field::ParentID) || inBin);
  const bool moved = parent == -1 ? !inBin : newParent;
  if (!moved && t.GetInt(field::SortId) == sort) return 1;
  if (CheckNodeAccess(t, userId, "", TNodeAccess::Write, false) != 0) return moved ? kNoNodeRights : 1;
  if (!newParent) return 0;
  if (!t.FindKey(parent)) return kNodeNotFound;
  if (CheckNodeAccess(t, userId, "", TNodeAccess::Write, false) != 0) return kNoNodeRights;
  if (IsInSubtree(t, parent, id)) return kParentCycle;
  if (!t.FindKey(id)) return kNodeNotFound;
  return 0;
}

}  // namespace

void HandleAddNode(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("ADDNEWTITLE");
  TUserContext user;
  if (!EnterTreeCommand(lib, r, library, user, "--AddNewTitle,VizuSession == NULL")) return;
  const std::string title = platform::Base64Decode(r.Field("TITLE"));
  const std::string pidText = r.Field("PID");
  const auto pid = ParseInteger(pidText);
  std::string password = r.Field("PASSWORD");
  std::int64_t newId = 0;
  {
    std::lock_guard change(lib.ChangeLock(library));
    TLibraryTable& t = *user.Session->Table;
    if (!pid) {
      r.Answer("ADDNEWTITLE", kNodeNotFound);
      return;
    }
    t.SetFilter(std::nullopt);
    t.SetIndex(TTableIndex::TID);
    t.Open();
    // The recycle bin has no record: a node made again there goes back to it.
    if (*pid != -1) {
      if (!t.FindKey(*pid)) {
        r.Answer("ADDNEWTITLE", kNodeNotFound);
        return;
      }
      if (foundation::GetRightsLevel(t.GetText(field::OpenRights), user.UserID) == 3) {
        r.Answer("ADDNEWTITLE", kNoNodeRights);
        return;
      }
    }
    // A node made again from the tree list carries the marker: it takes the
    // digest of the node it was made from.
    if (password == quillapi::kNodePasswordMarker) {
      const auto old = ParseInteger(r.Field("OLDTID"));
      if (!old || !t.FindKey(*old)) {
        r.Answer("ADDNEWTITLE", kNodePasswordRefused);
        return;
      }
      password = t.GetText(field::PassWord);
    }
    // A password the stored field cannot hold whole is refused, never cut.
    if (password.size() > static_cast<std::size_t>(quillapi::kNodePasswordSize)) {
      r.Answer("ADDNEWTITLE", kWriteFailed);
      return;
    }
    const std::int64_t sort = LastChildSort(t, *pid).value_or(0) + 1;
    newId = t.LastAutoIncValue() + 1;
    t.Append();
    Change(t, [&] {
      t.SetInt(field::TID, newId);
      t.SetText(field::Title, title);
      t.SetInt(field::ParentID, *pid);
      t.SetInt(field::Style, 1);
      t.SetText(field::OpenRights, r.Field("OPENRIGHTS"));
      t.SetText(field::PassWord, password);
      t.SetInt(field::SortId, sort);
    });
    t.FlushBuffers();
    RefreshLibraryIndex(lib, library, SessionTableOn(user, library), {});
  }
  user.Hold.unlock();
  r.Answer("ADDNEWTITLE", kDone);
  r.Set("TID", std::to_string(newId));
  r.Set("ParentID", pidText);
  r.Set("Title", platform::Base64Encode(title));
  r.Set("OPTYPE", r.Field("OPTYPE"));
  r.Set("OLDTID", r.Field("OLDTID"));
  r.Set("PASSWORD", quillapi::IndexPasswordText(password));
  r.Set("OPENRIGHTS", r.Field("OPENRIGHTS"));
  ReturnValueLast(r);
}

void HandleMoveNodes(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("MOVETITLE");
  TUserContext user;
  if (!EnterTreeCommand(lib, r, library, user, "--MoveNodes,VizuSession == NULL")) return;
  std::vector<std::string> list = IdList(r.Field("TITLEOPERT"));
  const std::size_t count = list.size();
  const std::string pidText = r.Field("PID");
  const auto pid = ParseInteger(pidText);
  if (count > kMaxIdsPerRequest) {
    LogListTooLong(lib, r, count);
    r.Answer("MOVETITLE", kNoneMoved);
    r.Set("PID", pidText);
    r.Set("TITLEOPERT", IdListText({}));
    ReturnValueLast(r);
    return;
  }
  std::vector<std::string> kept;
  int refused = 0;
  ChangeTree(lib, user, library, [&](TLibraryTable& t) {
    // The new parent takes the nodes only when it is there and the user may
    // change it, as the client's drop and paste ask; the recycle bin has no
    // record and takes any node the user may change.
    if (pid && *pid != -1) {
      if (!t.FindKey(*pid))
        refused = kNodeNotFound;
      else if (CheckNodeAccess(t, user.UserID, "", TNodeAccess::Write, false) != 0)
        refused = kNoNodeRights;
      if (refused) return;
    }
    std::int64_t sort = 1;
    if (pid) sort = LastChildSort(t, *pid).value_or(1);
    // The last listed node takes the first position.
    for (std::size_t k = list.size(); k-- > 0;) {
      bool moved = false;
      try {
        const auto id = ParseInteger(list[k]);
        if (pid && id && !(*pid != -1 && IsInSubtree(t, *pid, *id)) && t.FindKey(*id) &&
            CheckNodeAccess(t, user.UserID, "", TNodeAccess::Write, false) == 0) {
          t.Edit();
          Change(t, [&] {
            t.SetInt(field::ParentID, *pid);
            t.SetInt(field::SortId, sort);
            if (*pid != -1) t.SetInt(field::Deleted, 0);
          });
          ++sort;
          moved = true;
        }
      } catch (const std::exception& e) {
        lib.LogError(library, kDocumentTable, e.what(), "--MoveNodes,Delete");
      }
      if (moved) kept.push_back(std::move(list[k]));
    }
  });
  // Gathered last to first: the reply lists them in the request's order.
  list.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  r.Answer("MOVETITLE", refused ? refused : PartialResult(list.size(), count, kNoneMoved, kSomeMoved));
  r.Set("PID", pidText);
  r.Set("TITLEOPERT", IdListText(list));
  ReturnValueLast(r);
}

void HandleDeleteNodes(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("DELETETITLE");
  TUserContext user;
  if (!EnterTreeCommand(lib, r, library, user, "--DeleteNodes,VizuSession == NULL")) return;
  std::vector<std::string> list = IdList(r.Field("TITLEOPERT"));
  const std::size_t count = list.size();
  if (count > kMaxIdsPerRequest) {
    LogListTooLong(lib, r, count);
    r.Answer("DELETETITLE", kNoneDeleted);
    r.Set("TITLEOPERT", IdListText({}));
    ReturnValueLast(r);
    return;
  }
  // Where the client saw each node (DELETEDSEEN): a delete is judged by what
  // the user saw, not by what another user made of the node since.
  const std::string seen = r.Field(foundation::DELETEDSEEN);
  const bool knowsSeen = seen.size() == list.size() &&
                         seen.find_first_not_of("01") == std::string::npos;
  std::vector<std::string> kept;
  ChangeTree(lib, user, library, [&](TLibraryTable& t) {
    // Nodes removed with a listed subtree count as deleted.
    std::unordered_set<std::int64_t> removed;
    const auto wasRemoved = [&](std::int64_t id) { return removed.count(id) != 0; };
    for (std::size_t k = list.size(); k-- > 0;) {
      bool done = false;
      try {
        const auto id = ParseInteger(list[k]);
        if (id && wasRemoved(*id)) {
          done = true;
        } else if (id && t.FindKey(*id) &&
                   CheckNodeAccess(t, user.UserID, "", TNodeAccess::Write, false) == 0) {
          const bool inBin = t.GetInt(field::Deleted) == 1;
          if (knowsSeen && (seen[k] == '1') != inBin) {
            // Seen outside the bin and put there by another user meanwhile:
            // it is where this user wanted it, and is not removed for good.
            // Seen in the bin and taken out of it by another user since:
            // it stays where that user put it.
            done = inBin;
          } else if (inBin) {
            const auto below = SubtreeIds(t, *id);
            // Deleting for good takes the whole subtree: every node of it
            // must be the user's to change, or none goes.
            done = std::all_of(below.begin(), below.end(), [&](std::int64_t b) {
              return wasRemoved(b) ||
                     (t.FindKey(b) && CheckNodeAccess(t, user.UserID, "", TNodeAccess::Write, false) == 0);
            });
            if (done) {
              // Children first, the node last: a failure leaves no orphan.
              for (auto it = below.rbegin(); it != below.rend(); ++it) {
                if (t.FindKey(*it)) t.Delete();
                removed.insert(*it);
              }
              if (t.FindKey(*id)) t.Delete();
              removed.insert(*id);
            }
          } else {
            t.Edit();
            Change(t, [&] { t.SetInt(field::Deleted, 1); });
            done = true;
          }
        }
      } catch (const std::exception& e) {
        lib.LogError(library, kDocumentTable, e.what(), "--DeleteNodes,Delete");
      }
      if (done) kept.push_back(std::move(list[k]));
    }
  });
  list.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
  r.Answer("DELETETITLE", PartialResult(list.size(), count, kNoneDeleted, kSomeDeleted));
  r.Set("TITLEOPERT", IdListText(list));
  ReturnValueLast(r);
}

namespace {

// The library's properties: the root record's fields and their elements.
constexpr std::pair<const char*, const char*> kPropertyFields[] = {
    {field::Title, "TITLE"},     {field::MainTitle, "MAINTITLE"}, {field::Author, "AUTOHOR"},
    {field::Manager, "MANAGER"}, {field::Unit, "UNIT"},           {field::Type, "TYPE"},
    {field::KeyWord, "KEYWORD"}, {field::Memo, "MEMO"}};

// The property texts a SETATTRIBLISE names as the ones it was edited from
// (BASEINFO: base64 of a document of the same elements), by element; none
// when it names none or they cannot be read.
std::optional<std::map<std::string, std::string>> BaseProperties(const TRequest& r) {
  const std::string text = r.Field(foundation::BASEINFO);
  if (text.empty()) return std::nullopt;
  const std::string bytes = platform::Base64Decode(text);
  foundation::TXmlTrans doc;
  if (bytes.empty() || !doc.LoadFromBuffer(bytes.data(), bytes.size())) return std::nullopt;
  std::map<std::string, std::string> texts;
  for (const auto& [name, element] : kPropertyFields)
    if (const auto node = foundation::NodeByName(doc.GetXmlRoot(), element))
      texts[element] = platform::Base64Decode(foundation::GetNodeValue(node, std::string()));
  return texts;
}

}  // namespace

void HandleSetProperties(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("SETATTRIBLISE");
  const auto base = BaseProperties(r);
  TUserContext user;
  if (!EnterTreeCommand(lib, r, library, user, "--SetAttribList,VizuSession == NULL")) return;
  int result = kDone;
  {
    std::lock_guard change(lib.ChangeLock(library));
    TLibraryTable& t = *user.Session->Table;
    try {
      // The session's table stays open: opening it again would derive its
      // keys again.
      t.SetFilter(std::nullopt);
      t.SetIndex(TTableIndex::TID);
      t.Open();
      t.First();
      if (t.Eof()) throw platform::Exception("the library has no first record");
      // The properties live in the root node's record: only a user who may
      // change the root may change them.
      if (CheckNodeAccess(t, user.UserID, "", TNodeAccess::Write, false) != 0) throw TRefused{};
      t.Edit();
      Change(t, [&] {
        t.SetInt(field::ID, 1);
        // With the texts the client edited from (BASEINFO), a property it
        // left as it found it keeps what the table holds now: another user's
        // change since stays.
        for (const auto& [name, element] : kPropertyFields) {
          const std::string value = platform::Base64Decode(r.Field(element));
          const bool left = base && base->contains(element) && base->at(element) == value;
          if (!left) t.SetText(name, value);
        }
      });
      t.FlushBuffers();
    } catch (const TRefused&) {
      result = kNoNodeRights;
    } catch (const std::exception& e) {
      lib.LogError(library, kDocumentTable, e.what(), "--SetAttribList");
      result = kPropertiesNotWritten;
    }
    TIndexChange properties;
    properties.Properties = true;
    RefreshLibraryIndex(lib, library, SessionTableOn(user, library), properties);
  }
  user.Hold.unlock();
  r.Answer("SETATTRIBLISE", result);
}

void HandleBatchMove(TLibraryService& lib, TRequest& r) {
  const std::string library = r.Field("DBNAME");
  if (!IsPlainLibraryName(library)) {
    r.Answer("BATCHMOVESORTID", kBadLibraryName);
    return;
  }
  if (!lib.LibraryExists(library)) {
    r.Answer("BATCHMOVESORTID", kNoLibraryFile);
    return;
  }
  if (lib.State().Users.IsLibraryOpen(library)) {
    r.Answer("BATCHMOVESORTID", kLibraryOpen);
    return;
  }
  // Held for the whole batch, list and index included: a compaction cannot
  // start meanwhile, and one that runs already refuses the batch before
  // anything is touched.
  const TLibraryGate::TToken gateHold = lib.Gate().Acquire(lib.LibraryPath(library));
  if (!gateHold) {
    lib.LogMaintained(r, library);
    r.Answer("BATCHMOVESORTID", kNoSession);
    return;
  }
  std::string userId;
  lib.State().Users.With(r.User, r.Peer, [&](const TUserLoginInfo& info) { userId = info.UserID; });
  platform::TStringList entries;
  entries.SetCommaText(r.Field("BATCHMOVESORTID"));

  // The library stays in the list: the gate held above refuses every other
  // request for it with that request's own answer, and a list without it
  // would outlive a crash of the batch.
  struct Restore {
    TLibraryService& lib;
    std::string library;
    bool indexDone = false;
    ~Restore() {
      try {
        if (!indexDone) lib.RebuildLibraryIndex(library);
      } catch (const std::exception& e) {
        lib.LogError(library, nullptr, e.what(), "--BatchMoveNodes,Rebuild");
      }
    }
  } restore{lib, library};
  // The entries refused, as they were sent; the answer is the code of the
  // first of them.
  platform::TStringList refused;
  int result = kDone;
  {
    std::lock_guard change(lib.ChangeLock(library));
    auto t = lib.OpenPrivateTable(library, "BatchMoveNodes");
    for (int i = 0; i < entries.Count(); ++i) {
      const std::string& entry = entries[i];
      const auto eq = entry.find('=');
      const std::string rest = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
      const auto bar = rest.find('|');
      const std::int64_t id = ParseInteger(entry.substr(0, eq)).value_or(0);
      const std::int64_t parent =
          bar == std::string::npos ? -2 : ParseInteger(rest.substr(0, bar)).value_or(-2);
      if (parent == -2) continue;
      const std::int64_t sort =
          ParseInteger(bar == std::string::npos ? std::string() : rest.substr(bar + 1)).value_or(1);
      const int code = BatchEntryRefusal(*t, userId, id, parent, sort);
      if (code > 0) continue;  // passed over
      if (code < 0) {
        refused.Add(entry);
        if (result == kDone) result = code;
        continue;
      }
      t->Edit();
      Change(*t, [&] {
        if (parent == -1) {
          t->SetInt(field::Deleted, 1);
        } else {
          t->SetInt(field::Deleted, 0);
          t->SetInt(field::ParentID, parent);
        }
        t->SetInt(field::SortId, sort);
      });
    }
    t->FlushBuffers();
    try {
      restore.indexDone =
          lib.Backend().RebuildIndex && UpdateLibraryIndex(lib, library, *t, {});
    } catch (const std::exception& e) {
      lib.LogError(library, nullptr, e.what(), "--BatchMoveNodes,Rebuild");
    }
    t->Close();
  }
  r.Answer("BATCHMOVESORTID", result);
  // The client shows the code; the entries it stands for follow it, so a
  // reply with nothing refused is the one it always was.
  if (refused.Count() > 0) {
    // Entries the user may not change or that name no node: the user's
    // refusal, not a fault of the server.
    lib.LogRefused(r, "BATCHMOVESORTID refused",
                   platform::Utf8ToAnsi("用户“") + LogCut(r.User, kLogNameMaxBytes) +
                       platform::Utf8ToAnsi("”的操作BATCHMOVESORTID在数据库“") +
                       LogCut(library, kLogNameMaxBytes) + platform::Utf8ToAnsi("”中有") +
                       std::to_string(refused.Count()) +
                       platform::Utf8ToAnsi("项没有执行，第一项的返回值") + std::to_string(result) +
                       platform::Utf8ToAnsi("：") + foundation::GetErrorText(result));
    r.Set("BATCHMOVESORTID", refused.CommaText());
  }
}

void HandleCreateLibrary(TLibraryService& lib, TRequest& r) {
  const std::string name = r.Field("NEWDBCREATE");
  if (!IsPlainLibraryName(name)) {
    r.Answer("NEWDBCREATE", kBadLibraryName);
    lib.OpenUserLibrary(r.User, r.Peer, std::string());
    return;
  }
  int result = 0;
  if (lib.Backend().CreateLibrary) {
    std::unique_lock<std::shared_mutex> lock(lib.TreeIndexLock());
    ForgetPublishedLibraryIndex(lib.IndexPath(name));
    result = lib.Backend().CreateLibrary(lib.LibraryPath(name));
  }
  r.Answer("NEWDBCREATE", result);
  lib.State().RebuildLibraryList();
  try {
    lib.OpenUserLibrary(r.User, r.Peer, name);
  } catch (const ELibraryMaintained&) {
    // A library of that name exists and is being maintained: CreateLibrary
    // refused it, and that answer stands.
  }
}

}  // namespace server
