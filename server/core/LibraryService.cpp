#include "server/core/LibraryService.h"

#include "server/core/GatedLibraryTable.h"
#include "server/core/NodeTreeIndex.h"
#include "server/core/TestHook.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

#include "foundation/ConfigFile.h"
#include "foundation/ErrorLog.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "quillapi/LibraryFile.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "quillapi/LibraryIndexFile.h"

namespace server {

namespace {

// Milliseconds since start, as the engine session names carry them; a
// counter keeps two names made in one millisecond apart.
std::string SessionSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ms) + "_" + std::to_string(counter.fetch_add(1));
}

void EndTable(TLibraryTable* table) {
  if (!table) return;
  try {
    if (table->Active()) {
      table->FlushBuffers();
      table->Close();
    }
  } catch (...) {
    // The engine closes the file with the session.
  }
}

}  // namespace

TLibrarySession::~TLibrarySession() { EndTable(Table.get()); }

TSessionClaim::TSessionClaim(std::shared_ptr<TLibrarySession> session) : session_(std::move(session)) {
  if (!session_) return;
  std::lock_guard<std::mutex> lock(session_->ClaimLock);
  ++session_->Claims;
}

TSessionClaim& TSessionClaim::operator=(TSessionClaim&& other) noexcept {
  if (this != &other) {
    Release();
    session_ = std::move(other.session_);
  }
  return *this;
}

void TSessionClaim::Release() {
  if (!session_) return;
  {
    std::lock_guard<std::mutex> lock(session_->ClaimLock);
    if (--session_->Claims == 0) session_->ClaimsDone.notify_all();
  }
  session_.reset();
}

namespace {
TTestHook<TLibrarySession&> gEnterHook;
}  // namespace

void SetEnterLibraryHook(std::function<void(TLibrarySession&)> hook) {
  gEnterHook.Set(std::move(hook));
}

bool IsPlainLibraryName(const std::string& name) {
  // The same rule QuillAPI applies to the libraries it makes and rebuilds.
  return quillapi::IsPlainLibraryFileName(name);
}

std::optional<std::int64_t> ParseInteger(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
  if (i == text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  // Ids and positions are 32-bit fields: a larger number names nothing
  // rather than a node its low bits happen to name.
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return v;
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^
                                              static_cast<unsigned char>(b[i])));
  return diff == 0;
}

namespace {

// The ids of the holder's marks, the table on Index_ModifyUser and open.
std::vector<std::int64_t> MarkedBy(TLibraryTable& table, std::int64_t holder) {
  table.SetFilter(TTableFilter{TTableFilter::TField::ModifyUser, holder, false});
  // The ids first: a posted record leaves the filtered view.
  std::vector<std::int64_t> ids;
  for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.GetInt(field::TID));
  table.SetFilter(std::nullopt);
  return ids;
}

// Clears the marks of the nodes that still carry holder's, the table on
// Index_TID and open.
void ClearOn(TLibraryTable& table, std::int64_t holder, const std::vector<std::int64_t>& ids,
             std::vector<std::int64_t>* cleared) {
  for (const auto id : ids) {
    // A save that noted the node may have failed, and another user's save
    // may have claimed it since: only the holder's own mark goes.
    if (!table.FindKey(id) || table.GetInt(field::ModifyUser) != holder) continue;
    table.Edit();
    table.SetInt(field::ModifyUser, 0);
    table.Post();
    if (cleared) cleared->push_back(id);
  }
}

}  // namespace

void ClearUserMarks(TLibraryTable& table, std::int64_t userId, std::vector<std::int64_t>* cleared) {
  table.SetFilter(std::nullopt);
  table.SetIndex(TTableIndex::ModifyUser);
  table.Open();
  const std::vector<std::int64_t> ids = MarkedBy(table, userId);
  table.SetIndex(TTableIndex::TID);
  ClearOn(table, userId, ids, cleared);
}

void ClearUserMarksOn(TLibraryTable& table, std::int64_t userId, const std::set<std::int64_t>& nodes,
                      std::vector<std::int64_t>* cleared) {
  table.SetFilter(std::nullopt);
  table.SetIndex(TTableIndex::TID);
  table.Open();
  ClearOn(table, userId, std::vector<std::int64_t>(nodes.begin(), nodes.end()), cleared);
}

void ClearMarksExcept(TLibraryTable& table, const std::set<std::int64_t>& kept,
                      std::vector<std::int64_t>& cleared) {
  table.SetFilter(std::nullopt);
  if (!kept.empty()) {
    // Holders to keep may sit at either end of the index: every node is read.
    table.SetIndex(TTableIndex::TID);
    table.Open();
    std::map<std::int64_t, std::vector<std::int64_t>> marks;
    for (table.First(); !table.Eof(); table.Next()) {
      const std::int64_t holder = table.GetInt(field::ModifyUser);
      if (holder != 0 && !kept.count(holder)) marks[holder].push_back(table.GetInt(field::TID));
    }
    for (const auto& [holder, ids] : marks) ClearOn(table, holder, ids, &cleared);
    return;
  }
  // Nobody's marks are kept: the index's ends name a holder while any mark
  // is left, so a library without marks costs two look-ups.
  std::set<std::int64_t> done;
  table.SetIndex(TTableIndex::ModifyUser);
  table.Open();
  // (A dataset's Last leaves it at its end, Eof: the count says it has a record.)
  const bool empty = table.RecordCount() == 0;
  while (!empty) {
    table.Last();
    std::int64_t holder = table.GetInt(field::ModifyUser);
    if (holder <= 0) {
      table.First();
      holder = std::min<std::int64_t>(table.GetInt(field::ModifyUser), 0);
    }
    if (holder == 0) break;
    // A holder met again was not cleared: the index does not follow the
    // table's changes, and going round would never end.
    if (!done.insert(holder).second) throw platform::Exception("editing marks not cleared");
    const std::vector<std::int64_t> ids = MarkedBy(table, holder);
    table.SetIndex(TTableIndex::TID);
    ClearOn(table, holder, ids, &cleared);
    table.SetIndex(TTableIndex::ModifyUser);
  }
  table.SetFilter(std::nullopt);
  table.SetIndex(TTableIndex::TID);
}

TChangeTurn::TChangeTurn(TChangeLock& lock, TLibraryTable& table, TMode mode)
    : lock_(lock), table_(table), mode_(mode) {
  Take();
}

TChangeTurn::TChangeTurn(TChangeLock& lock, TLibraryTable& table, TNoWait)
    : lock_(lock), table_(table), mode_(TMode::Read) {
  if (!table_.TryBeginTurn()) return;
  turn_ = true;
  if (TryLock())
    locked_ = true;
  else
    EndTurn();
}

TChangeTurn::~TChangeTurn() {
  // The change lock first: whoever gets the engine next finds it free.
  if (locked_) Unlock();
  EndTurn();
}

bool TChangeTurn::Shared() const {
  return mode_ == TMode::Read || table_.TurnKeepsOthersOut();
}

bool TChangeTurn::TryLock() {
  lockedShared_ = Shared();
  return lockedShared_ ? lock_.try_lock_shared() : lock_.try_lock();
}

void TChangeTurn::Lock() {
  lockedShared_ = Shared();
  if (lockedShared_)
    lock_.lock_shared();
  else
    lock_.lock();
}

void TChangeTurn::Unlock() {
  if (lockedShared_)
    lock_.unlock_shared();
  else
    lock_.unlock();
  locked_ = false;
}

void TChangeTurn::Take() {
  table_.BeginTurn();
  turn_ = true;
  TakeLock();
}

void TChangeTurn::TakeLock() {
  if (turn_ && TryLock()) {
    locked_ = true;
    return;
  }
  // Held by a change that runs in several turns: wait for it outside ours.
  LockOutsideTheTurn();
}

void TChangeTurn::LockOutsideTheTurn() {
  EndTurn();
  Lock();
  locked_ = true;
  try {
    table_.BeginTurn();
  } catch (...) {
    Unlock();
    throw;
  }
  turn_ = true;
}

void TChangeTurn::MakeChange() {
  if (mode_ == TMode::Change) return;
  mode_ = TMode::Change;
  // Shared for a change too: the hold and the turn stay as they are.
  if (locked_ && Shared()) return;
  if (locked_) Unlock();
  TakeLock();
}

void TChangeTurn::EndTurn() {
  if (turn_) {
    turn_ = false;
    table_.EndTurn();
  }
}

int CheckNodeAccess(TLibraryTable& table, const std::string& userId,
                    const std::string& givenPassword, TNodeAccess access, bool needsPassword) {
  const int level = foundation::GetRightsLevel(table.GetMemo(field::OpenRights), userId);
  if (level == 3 || (access == TNodeAccess::Write && level != 2)) return kNoNodeRights;
  if (needsPassword) {
    const std::string digest = table.GetText(field::PassWord);
    if (!digest.empty() && !SameSecret(digest, givenPassword)) return kNodePasswordRefused;
  }
  return 0;
}

TLibraryService::TLibraryService(TServerState& state, TLibraryBackend backend)
    : state_(state), backend_(std::move(backend)) {}

TLibraryService::~TLibraryService() = default;

std::string TLibraryService::TablePassword() const {
  return foundation::ReadConfig(foundation::CFGFORMSETING, kTablePasswordKey, kDefaultTablePassword);
}

std::string TLibraryService::LibraryPath(const std::string& library) const {
  return state_.LibraryFolder() + platform::ToSysPath(library);
}

std::string TLibraryService::IndexPath(const std::string& library) const {
  return LibraryPath(library) + ".IDX";
}

bool TLibraryService::LibraryExists(const std::string& library) const {
  if (!IsPlainLibraryName(library)) return false;
  // Asked on every library request: the path is the system's already, and
  // is not converted to the code page and back as platform::FileExists would.
  struct stat st;
  return ::stat(LibraryPath(library).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

TLibraryService::TLibraryState& TLibraryService::StateOf(const std::string& library) {
  std::lock_guard<std::mutex> lock(changeLocksMutex_);
  auto& state = libraries_[library];
  if (!state) state = std::make_unique<TLibraryState>();
  return *state;
}

TChangeLock& TLibraryService::ChangeLock(const std::string& library) { return StateOf(library).Change; }

TGroupFlush& TLibraryService::SaveFlushes(const std::string& library) { return StateOf(library).SaveFlush; }

bool TLibraryService::MayHaveMarks(const std::string& library, std::int64_t userId) {
  const auto& state = StateOf(library);
  if (state.Unknown.count(userId)) return true;
  const auto it = state.Marked.find(userId);
  return it == state.Marked.end() ? !state.MarksKnown : !it->second.empty();
}

void TLibraryService::NoteMark(const std::string& library, std::int64_t userId, std::int64_t node) {
  auto& state = StateOf(library);
  {
    std::lock_guard<std::mutex> notes(state.Notes);
    state.Listed.insert(node);
  }
  // Marks not known (too many, or a library not swept) stay unknown.
  if (state.Unknown.count(userId)) return;
  auto it = state.Marked.find(userId);
  if (it == state.Marked.end()) {
    if (!state.MarksKnown) return;
    it = state.Marked.emplace(userId, std::set<std::int64_t>()).first;
  }
  it->second.insert(node);
  if (it->second.size() > kMarkedNodesKept) {
    state.Marked.erase(it);
    state.Unknown.insert(userId);
  }
}

void TLibraryService::ClearMarks(TLibraryTable& table, const std::string& library,
                                 std::int64_t userId) {
  auto& state = StateOf(library);
  std::vector<std::int64_t> cleared;
  const auto it = state.Marked.find(userId);
  try {
    // A user not listed in a swept library has none.
    if (state.Unknown.count(userId) || (it == state.Marked.end() && !state.MarksKnown))
      ClearUserMarks(table, userId, &cleared);
    else if (it != state.Marked.end())
      ClearUserMarksOn(table, userId, it->second, &cleared);
  } catch (...) {
    NoteListedMarks(library, cleared);
    throw;
  }
  NoteListedMarks(library, cleared);
  // Only once every mark is gone: a failure above keeps what is known.
  state.Unknown.erase(userId);
  state.Marked[userId].clear();
}

void TLibraryService::NoteListedMarks(const std::string& library,
                                      const std::vector<std::int64_t>& nodes) {
  if (nodes.empty()) return;
  auto& state = StateOf(library);
  std::lock_guard<std::mutex> notes(state.Notes);
  state.Listed.insert(nodes.begin(), nodes.end());
}

void TLibraryService::NoteLeftMarks(const std::string& library) {
  auto& state = StateOf(library);
  std::lock_guard<std::mutex> notes(state.Notes);
  state.NeedsSweep = true;
}

void TLibraryService::CountPresent(TLibrarySession& session, std::int64_t userId) {
  auto& state = StateOf(session.Library);
  std::lock_guard<std::mutex> notes(state.Notes);
  if (session.PresentUser != 0 || userId == 0) return;
  session.PresentUser = userId;
  ++state.Present[userId];
}

void TLibraryService::UncountPresent(TLibrarySession& session) {
  auto& state = StateOf(session.Library);
  std::lock_guard<std::mutex> notes(state.Notes);
  if (session.PresentUser == 0) return;
  const auto it = state.Present.find(session.PresentUser);
  if (it != state.Present.end() && --it->second <= 0) state.Present.erase(it);
  session.PresentUser = 0;
}

void TLibraryService::SweepLibraryMarks(const std::string& library, TLibraryTable& table) {
  auto& state = StateOf(library);
  {
    std::lock_guard<std::mutex> notes(state.Notes);
    if (!state.NeedsSweep) return;
  }
  std::unique_lock<TChangeLock> change(state.Change);
  // Taken under the change lock: a session counted after this cannot have
  // saved yet, as saving needs the lock; one counted before keeps its marks.
  std::set<std::int64_t> present;
  {
    std::lock_guard<std::mutex> notes(state.Notes);
    if (!state.NeedsSweep) return;
    for (const auto& [user, sessions] : state.Present) present.insert(user);
  }
  std::vector<std::int64_t> cleared;
  try {
    ClearMarksExcept(table, present, cleared);
  } catch (...) {
    NoteListedMarks(library, cleared);
    throw;
  }
  NoteListedMarks(library, cleared);
  // Whoever has no session here has no mark now; those who have one keep
  // what is known of theirs, or count as unknown.
  for (auto it = state.Marked.begin(); it != state.Marked.end();)
    it = present.count(it->first) ? std::next(it) : state.Marked.erase(it);
  for (auto it = state.Unknown.begin(); it != state.Unknown.end();)
    it = present.count(*it) ? std::next(it) : state.Unknown.erase(it);
  if (!state.MarksKnown)
    for (const auto user : present)
      if (!state.Marked.count(user)) state.Unknown.insert(user);
  state.MarksKnown = true;
  std::lock_guard<std::mutex> notes(state.Notes);
  state.NeedsSweep = false;
}

void TLibraryService::SweepLeftMarks() {
  std::vector<std::string> left;
  {
    std::lock_guard<std::mutex> lock(changeLocksMutex_);
    for (auto& [library, state] : libraries_) {
      std::lock_guard<std::mutex> notes(state->Notes);
      if (state->NeedsSweep) left.push_back(library);
    }
  }
  for (const auto& library : left) {
    if (!LibraryExists(library)) continue;
    try {
      std::unique_ptr<TLibraryTable> table;
      try {
        table = OpenPrivateTable(library, "ClearModifyOpenSweep_");
      } catch (const ELibraryMaintained&) {
        continue;  // the next tick
      }
      SweepLibraryMarks(library, *table);
      EndTable(table.get());
    } catch (const std::exception& e) {
      LogError(library, kDocumentTable, e.what(), "--SweepLeftMarks");
    }
  }
}

void TLibraryService::LetGoOfClosedLibraries() {
  const auto open = [this](const std::string& library) { return state_.Users.IsLibraryOpen(library); };
  try {
    // A server that served many libraries in a day would otherwise hold their
    // bodies until others pushed them out.
    bodies_.DropLibrariesUnless(open);
    // Every library whose tree-index file has a model has its state here
    // (the model is made under its change lock).
    std::vector<std::string> known;
    {
      std::lock_guard<std::mutex> lock(changeLocksMutex_);
      for (const auto& entry : libraries_) known.push_back(entry.first);
    }
    for (const auto& library : known)
      if (!open(library)) ReleaseLibraryIndexBuffers(IndexPath(library));
  } catch (const std::exception& e) {
    LogError(e.what(), "--LetGoOfClosedLibraries");
  }
}

TLibraryService::TListedMarks TLibraryService::TakeListedMarks(const std::string& library) {
  auto& state = StateOf(library);
  TListedMarks taken;
  std::lock_guard<std::mutex> notes(state.Notes);
  taken.Nodes.swap(state.Listed);
  std::swap(taken.All, state.ListAll);
  return taken;
}

void TLibraryService::PutBackListedMarks(const std::string& library, TListedMarks&& marks) {
  auto& state = StateOf(library);
  std::lock_guard<std::mutex> notes(state.Notes);
  state.Listed.merge(marks.Nodes);
  state.ListAll = state.ListAll || marks.All;
}

void TLibraryService::PatchListedMarks(const std::string& library, TLibraryTable& table) {
  auto& state = StateOf(library);
  // Without QuillAPI's rebuild the file is left as it is, as for tree changes.
  if (!backend_.RebuildIndex) return;
  // Through the kept model, as every tree change: each update reads every
  // node's mark from the table again, and the file stays the one the model
  // last wrote (a rewrite of the file by other means would make the next
  // change read the whole table again). The change lock is held exclusive,
  // as the update asks: a change made in several turns is seen whole or
  // not at all. Reads and saves hold it shared for a short turn each, and a
  // library that has them without pause would never have it free: those are
  // waited for. A change that holds it exclusive (or waits for it so) is
  // not: a tree list waits for no other user's change. One that holds it
  // writes the file from the table with every mark as it is then, and takes
  // the notes (RefreshLibraryIndex); a save meanwhile leaves its note for
  // the next tree list.
  if (!state.Change.LockUnlessHeldExclusive()) return;
  std::unique_lock<TChangeLock> change(state.Change, std::adopt_lock);
  TListedMarks taken = TakeListedMarks(library);
  if (taken.Nodes.empty() && !taken.All) return;
  try {
    if (!UpdateLibraryIndex(*this, library, table, TIndexChange{}))
      throw platform::Exception("tree index not written");
  } catch (const std::exception& e) {
    PutBackListedMarks(library, std::move(taken));
    LogError(library, nullptr, e.what(), "--BringListedMarksUpToDate");
  }
}

void TLibraryService::BringListedMarksUpToDate(const TRequest& r, const std::string& library) {
  if (!IsPlainLibraryName(library) || !LibraryExists(library)) return;
  {
    auto& state = StateOf(library);
    std::lock_guard<std::mutex> notes(state.Notes);
    // The sweep of a library first opened may note nodes: it runs below.
    if (state.Listed.empty() && !state.NeedsSweep && !state.ListAll) return;
  }
  std::optional<TUserContext> context;
  try {
    context = OpenUserLibrary(r.User, r.Peer, library);
  } catch (const std::exception&) {
    return;  // the request itself meets it again and says so
  }
  if (!context || !context->Session || !context->Session->Table) return;
  std::unique_lock<std::mutex> busy(context->Session->Busy);
  if (context->Session->Ended || context->Session->Library != library) return;
  PatchListedMarks(library, *context->Session->Table);
}

void TLibraryService::LogError(const std::string& message, const std::string& tag) {
  LogError(std::string(), nullptr, message, tag);
}

void TLibraryService::LogError(const std::string& library, const char* table,
                               const std::string& message, const std::string& tag) {
  const std::string named = LibraryFaultText(library, table, message);
  const std::string line = LogCutMiddle(named + " " + tag, kLogTextMaxBytes);
  // The same fault again within a minute is counted, not said again: a
  // request that meets it each time cannot grow the logs without bound.
  if (!state_.Log.AddRepeatable("server", LogCut("fault " + line, kLogTextMaxBytes), line)) return;
  try {
    foundation::WriteErrorLog(named, tag, line);
  } catch (...) {
    // The log list above still has the line.
  }
}

void TLibraryService::LogRefused(const TRequest& r, const std::string& kind,
                                 const std::string& text) {
  state_.LogRepeatable(r.User, r.Peer, kind, text);
}

void TLibraryService::LogMaintained(const TRequest& r, const std::string& library) {
  LogRefused(r, LogCut(r.Op, kLogNameMaxBytes) + " maintained",
             platform::Utf8ToAnsi("用户“") + LogCut(r.User, kLogNameMaxBytes) +
                 platform::Utf8ToAnsi("”的操作") + LogCut(r.Op, kLogNameMaxBytes) +
                 platform::Utf8ToAnsi("没有执行：数据库“") + LogCut(library, kLogNameMaxBytes) +
                 platform::Utf8ToAnsi("”正在维护，暂时不能打开。"));
}

std::unique_ptr<TLibraryTable> TLibraryService::OpenPrivateTable(const std::string& library,
                                                                 const std::string& sessionPrefix) {
  return OpenTableAt(LibraryPath(library), sessionPrefix);
}

std::unique_ptr<TLibraryTable> TLibraryService::OpenTableAt(const std::string& path,
                                                            const std::string& sessionPrefix) {
  if (!backend_.OpenTable) throw platform::Exception("no library tables");
  auto token = gate_.Acquire(path);
  if (!token) throw ELibraryMaintained();
  auto inner = backend_.OpenTable({path, TablePassword(), sessionPrefix + SessionSuffix()});
  if (!inner) throw platform::Exception("no library table");
  auto table = GateLibraryTable(std::move(inner), std::move(token));
  table->SetIndex(TTableIndex::TID);
  table->Open();
  return table;
}

std::optional<TUserContext> TLibraryService::OpenUserLibrary(const std::string& user,
                                                             const std::string& address,
                                                             const std::string& library) {
  TUserContext context;
  bool current = false;
  const auto now = state_.Users.Now();
  // The read side: the requests of every user come through here, and only
  // the activity time changes (the record's session and library change
  // under the write side, below).
  const bool online = state_.Users.With(user, address, [&](const TUserLoginInfo& info) {
    info.LastActiveTime.Renew(now);
    context.UserID = info.UserID;
    current = !library.empty() && info.OpenedDBName == library && info.Session;
    if (current) {
      context.Session = std::static_pointer_cast<TLibrarySession>(info.Session);
      context.Claim = TSessionClaim(context.Session);
    }
  });
  if (!online) return std::nullopt;
  if (current || !LibraryExists(library)) return context;

  // The table is opened outside the online-user lock; the record takes it
  // unless another request of the user moved it to this library meanwhile.
  auto session = std::make_shared<TLibrarySession>();
  session->Library = library;
  session->Table = OpenPrivateTable(library, user);
  // Before anyone can save through a session on the library: marks left
  // there by users who are not on it (a server that died, a failed
  // clearing) go. A failure is tried again by the next session or sweep.
  try {
    SweepLibraryMarks(library, *session->Table);
  } catch (const std::exception& e) {
    LogError(library, kDocumentTable, e.what(), "--OpenUserLibrary,ClearModify");
  }
  // Counted before it can be found, so no sweep takes its user's marks.
  const auto userId = ParseInteger(context.UserID);
  CountPresent(*session, userId.value_or(0));
  std::shared_ptr<TUserLibrarySession> old;
  std::string oldLibrary;
  bool taken = false;
  const bool still = state_.Users.Modify(user, address, [&](TUserLoginInfo& info) {
    if (info.OpenedDBName == library && info.Session) {
      context.Session = std::static_pointer_cast<TLibrarySession>(info.Session);
      context.Claim = TSessionClaim(context.Session);
      return;
    }
    old = std::move(info.Session);
    oldLibrary = info.OpenedDBName;
    info.Session = session;
    info.OpenedDBName = library;
    context.Session = session;
    context.Claim = TSessionClaim(context.Session);
    taken = true;
  });
  if (!taken) UncountPresent(*session);
  // The user moves on from the former library: the requests handed its
  // session before run, then the marks there go, and the former session
  // ends (once no request uses it any more), outside the lock.
  if (old || !oldLibrary.empty()) Leave(context.UserID, oldLibrary, std::move(old), true);
  if (!still) return std::nullopt;
  return context;
}

void TLibraryService::Leave(const std::string& userId, const std::string& library,
                            std::shared_ptr<TUserLibrarySession> base, bool movedOn) {
  auto session = std::static_pointer_cast<TLibrarySession>(base);
  // First of all, before waiting for a request that still works on it.
  if (session) {
    if (movedOn) session->MovedOn = true;
    session->Ended = true;
    UncountPresent(*session);
    // Nobody can be handed the session any more (it left the record under
    // the online-user lock): those handed it before run first.
    if (movedOn) {
      std::unique_lock<std::mutex> lock(session->ClaimLock);
      session->ClaimsDone.wait(lock, [&] { return session->Claims == 0; });
    }
  }
  const auto id = ParseInteger(userId);
  if (library.empty() || !id || !LibraryExists(library)) return;
  try {
    if (session && session->Table && session->Library == library) {
      std::lock_guard<std::mutex> busy(session->Busy);
      std::lock_guard change(ChangeLock(library));
      ClearMarks(*session->Table, library, *id);
      session->Table->FlushBuffers();
    } else {
      std::unique_ptr<TLibraryTable> table;
      try {
        table = OpenPrivateTable(library, "ClearModifyOpen" + userId + "_");
      } catch (const ELibraryMaintained&) {
        NoteLeftMarks(library);
        state_.Log.Add(platform::Utf8ToAnsi("数据库“") + LogCut(library, kLogNameMaxBytes) +
                       platform::Utf8ToAnsi("”正在维护，用户") + LogCut(userId, kLogNameMaxBytes) +
                       platform::Utf8ToAnsi("的编辑标记等维护结束后清除。"));
        return;
      }
      std::lock_guard change(ChangeLock(library));
      ClearMarks(*table, library, *id);
      EndTable(table.get());
    }
  } catch (const std::exception& e) {
    // Swept later, with the marks of everybody else who left.
    NoteLeftMarks(library);
    LogError(library, kDocumentTable, e.what(), "--CheckDisconnectUserModifyDB");
  }
}

void TLibraryService::CheckDisconnectUserModifyDB(TUserLoginInfo& record) {
  auto session = std::move(record.Session);
  Leave(record.UserID, record.OpenedDBName, session, false);
  // The session ends when the last request that holds it lets it go.
}

void TLibraryService::UpdateAdjunctSize(const std::string& library, std::int64_t id,
                                        std::int64_t size) {
  const std::string path = IndexPath(library);
  if (!platform::FileExists(platform::FromSysPath(path))) return;
  if (SetIndexAdjunctSize(path, treeIndexLock_, id, size)) return;
  std::unique_lock<std::shared_mutex> lock(treeIndexLock_);
  ForgetPublishedLibraryIndex(path);
  foundation::TXmlTrans doc;
  if (!quillapi::ReadLibraryIndex(path, doc)) throw platform::Exception("tree index unreadable");
  if (auto node = quillapi::FindIndexNode(doc, static_cast<std::int32_t>(id)))
    if (auto sizeNode = foundation::NodeByName(node, "AdjunctSize"))
      foundation::SetNodeValue(sizeNode, std::to_string(size));
  if (!quillapi::WriteLibraryIndex(path, doc)) throw platform::Exception("tree index not written");
}

int TLibraryService::RebuildLibraryIndex(const std::string& library) {
  if (!backend_.RebuildIndex) return 0;
  return RebuildLibraryIndexAt(*this, LibraryPath(library)) ? 1 : 0;
}

TEnterResult EnterLibrary(TLibraryService& lib, const TRequest& r, const std::string& library,
                          TUserContext& context, const char* tag) {
  if (!IsPlainLibraryName(library)) return TEnterResult::BadName;
  if (!lib.LibraryExists(library)) return TEnterResult::NoFile;
  // An ended session sends the request back to the online record, which by
  // then is gone or holds a new session; a few rounds settle any race.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      auto found = lib.OpenUserLibrary(r.User, r.Peer, library);
      if (!found) return TEnterResult::NotOnline;
      context = std::move(*found);
    } catch (const ELibraryMaintained&) {
      lib.LogMaintained(r, library);
      return TEnterResult::Maintained;
    } catch (const std::exception& e) {
      lib.LogError(library, kDocumentTable, e.what(), tag);
      return TEnterResult::NoSession;
    }
    if (!context.Session || !context.Session->Table) break;
    gEnterHook.Run(*context.Session);
    context.Hold = std::unique_lock<std::mutex>(context.Session->Busy);
    // Ended by the user moving on: this request was handed the session
    // first, and the end waits for it. Ended by the user leaving: the table
    // is left alone, and the request finds the user gone.
    if (!context.Session->Ended || context.Session->MovedOn) return TEnterResult::Ok;
    context.Hold = {};
    context.Claim.Release();
  }
  lib.LogError(library, nullptr, "USERLOGININFO Error", tag);
  return TEnterResult::NoSession;
}

void TLibraryService::Install(TRequestDispatcher& d) {
  const auto bind = [this](void (*handler)(TLibraryService&, TRequest&)) -> THandler {
    return [this, handler](TServerState&, TRequest& r) { handler(*this, r); };
  };
  d.SetHandler("GETDBDOC", bind(HandleGetNodeData));
  d.SetHandler("GETDBADJUCT", bind(HandleGetNodeData));
  d.SetHandler("SETDBDOC", bind(HandleSetNodeData));
  d.SetHandler("SETDBADJUCT", bind(HandleSetNodeData));
  d.SetHandler("GETDBTREE", bind(HandleGetTree));
  d.SetHandler("SETNODEINFO", bind(HandleSetNodeInfo));
  d.SetHandler("ADDNEWTITLE", bind(HandleAddNode));
  d.SetHandler("MOVETITLE", bind(HandleMoveNodes));
  d.SetHandler("DELETETITLE", bind(HandleDeleteNodes));
  d.SetHandler("SETATTRIBLISE", bind(HandleSetProperties));
  d.SetHandler("BATCHMOVESORTID", bind(HandleBatchMove));
  d.SetHandler("NEWDBCREATE", bind(HandleCreateLibrary));

  state_.OpenUserLibrary = [this](const std::string& user, const std::string& address,
                                  const std::string& library) {
    try {
      OpenUserLibrary(user, address, IsPlainLibraryName(library) ? library : std::string());
    } catch (const ELibraryMaintained&) {
      // The activity is renewed; the session moves there once it is open again.
    }
  };
  state_.OnUserLeaving = [this](TUserLoginInfo& record) { CheckDisconnectUserModifyDB(record); };
  state_.CloseUserLibrary = [this](const std::string& user, const std::string& address) {
    std::string userId, library;
    std::shared_ptr<TUserLibrarySession> session;
    state_.Users.Modify(user, address, [&](TUserLoginInfo& info) {
      userId = info.UserID;
      library = info.OpenedDBName;
      session = std::move(info.Session);
      info.OpenedDBName.clear();
    });
    Leave(userId, library, std::move(session), true);
  };
}

}  // namespace server
