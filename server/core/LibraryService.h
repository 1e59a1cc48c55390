#pragma once
// The library layer of the server: each online user's library session (one
// library's document table at a time), the editing marks, the tree-index
// files, and the handlers of the library commands (GETDBDOC, GETDBADJUCT,
// SETDBDOC, SETDBADJUCT, GETDBTREE, SETNODEINFO, ADDNEWTITLE, MOVETITLE,
// DELETETITLE, SETATTRIBLISE, BATCHMOVESORTID, NEWDBCREATE), which Install
// puts into the dispatcher together with the hooks of TServerState.
//
// Rules that hold for every command here:
// - A library named in a request is a plain file name ending in ".QLRY"
//   (any case) in the library folder: no folder part, no "..", no control
//   character. Anything else is answered kBadLibraryName before any file is
//   touched.
// - A request acts on the library it names: the user's session moves to that
//   library first (when its file exists), then the command runs on it.
// - Numbers from requests are parsed as whole integers; a text that is not
//   one names no node.
// - The node's open rights are checked as the client checks them: reading a
//   body or attachments needs level 1 or 2, changing a node (saves, node
//   information, moves, deletes) level 2; else kNoNodeRights. A node with a
//   password needs its digest in the request's NODEPASSWORD (compared in
//   constant time) for its body, attachments and information; else
//   kNodePasswordRefused.
//
// Locks, always taken in this order and never the other way round:
//   the online-user lock (only to look a record up or change it; never held
//   while a table is used) -> a session's Busy mutex (one request per session
//   at a time) -> the library's change lock -> the tree-index lock (shared to
//   read a tree-index file, exclusive for every change and rebuild).
// A session's ClaimLock is taken last (under the online-user lock when a
// request is handed the session); a switch or CLOSEDB that ends a session
// waits for its claims holding no lock, no session and no claim.
// The change lock is a readers-writer lock. Every check-and-change of a
// library's records (so two users' saves of one node cannot both pass the
// mark check) and every change of the library's note of the nodes its users
// marked is made as one step for every other session, in one of two ways:
// - within one turn of the engine (TChangeTurn), where that turn keeps every
//   other session's turn out (the engine's tables): the change lock is then
//   held shared, which keeps out the changes of the other kind;
// - under the change lock held exclusive, outside any turn, for changes made
//   in several turns (the tree commands, the console's rights editor, the
//   clearing of a leaving user's marks) and wherever a turn keeps nobody out.
// Reads of a node's body or attachments and of that note hold it shared, so
// none of them sees a change of the second kind half made, and they see
// those of the first kind whole since they read within a turn too. A reader
// that finds it must clear its own marks makes its hold one for a change
// (TChangeTurn::MakeChange), then looks again. Each session positions only
// its own table, so sessions never move one another's cursor.
//
// Editing marks never outlive their holder's stay in a library: a session
// that leaves it by any road (a request naming another library, CLOSEDB,
// LOGOUT, the idle sweep, an account ended) clears its user's marks there.
// Marks this process did not set (a server that died with users online) are
// cleared when a library is first opened after the start, before anyone can
// save in it: the marks of every user without a session on it go. A clearing
// that fails (a library being maintained, a failing table) leaves the
// library to be swept so again, at the next session opened on it or the next
// tick of the idle sweep.
//
// The tree-index file shows each node's mark as the table holds it when a
// tree list is handed out: nodes whose mark changed since the file last
// showed them are noted, and GETDBTREE brings their marks up to date from
// the table first (BringListedMarksUpToDate), so a client that reads the list
// again after a refused save finds the node's present holder.
//
// Thread-safety: every member may be called from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <shared_mutex>
#include <thread>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/core/GroupFlush.h"
#include "server/core/BodyCache.h"
#include "server/core/LibraryGate.h"
#include "server/core/LibraryTable.h"
#include "server/core/RequestDispatcher.h"
#include "server/core/ServerState.h"

namespace server {

// A library's change lock: a shared mutex that also counts, for the calling
// thread, the change locks it holds (of any library, either way). A thread
// doing another request's engine work in its own turn
// (TLibraryTable::HandToTheTurn) does none while it holds one, since that
// work takes a change lock of its own. The count is the thread's own; the
// mutex is used as a std::shared_mutex is (by std::lock_guard and friends).
//
// It also counts, for the lock itself, the threads that hold it or wait for
// it exclusive and those that hold it shared, so that a tree list can wait
// out the short shared turns of reads and saves but pass by a change made in
// several turns (LockUnlessHeldExclusive).
class TChangeLock {
 public:
  void lock() {
    exclusive_.fetch_add(1);
    mutex_.lock();
    ++held_;
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    exclusive_.fetch_add(1);
    ++held_;
    return true;
  }
  // (The counts change before the mutex is let go: nothing touches the lock
  // after that.)
  void unlock() {
    --held_;
    exclusive_.fetch_sub(1);
    mutex_.unlock();
  }
  void lock_shared() {
    mutex_.lock_shared();
    RaiseShared();
  }
  bool try_lock_shared() {
    if (!mutex_.try_lock_shared()) return false;
    RaiseShared();
    return true;
  }
  void unlock_shared() {
    --held_;
    shared_.fetch_sub(1);
    shared_.notify_all();
    mutex_.unlock_shared();
  }
  // Takes the lock exclusive, waiting while only shared holders have it;
  // false (nothing held) as soon as another thread holds it or waits for it
  // exclusive.
  bool LockUnlessHeldExclusive() {
    for (;;) {
      // Read before the try: a shared holder that leaves after it changes
      // the count, so the wait below cannot miss it.
      const int readers = shared_.load();
      if (exclusive_.load() != 0) return false;
      if (try_lock()) return true;
      if (exclusive_.load() != 0) return false;
      // Shared holders: wait till one leaves. Else a holder is between its
      // lock and its count (or one waiting exclusive is not counted yet).
      waiting_.fetch_add(1);
      if (readers > 0)
        shared_.wait(readers);
      else
        std::this_thread::yield();
      waiting_.fetch_sub(1);
    }
  }
  // Threads in LockUnlessHeldExclusive waiting for shared holders (tests).
  int WaitingForSharedHolders() const { return waiting_.load(); }
  // How many change locks the calling thread holds.
  static int HeldByThisThread() { return held_; }

 private:
  void RaiseShared() {
    shared_.fetch_add(1);
    ++held_;
  }

  std::shared_mutex mutex_;
  std::atomic<int> exclusive_{0};  // threads holding or waiting for it exclusive
  std::atomic<int> shared_{0};     // threads holding it shared
  std::atomic<int> waiting_{0};
  static inline thread_local int held_ = 0;
};

// A user's session on one library.
class TLibrarySession : public TUserLibrarySession {
 public:
  ~TLibrarySession() override;
  std::mutex Busy;          // held by the request that uses Table
  std::string Library;      // the library's file name (code page 936)
  std::unique_ptr<TLibraryTable> Table;
  // Set when the session is ended (LOGOUT, the sweep, CLOSEDB, shut-down)
  // before its marks are cleared under Busy. A request that found the
  // session earlier but gets Busy only after that finds it set and leaves
  // the table alone, so no mark of a user who is gone comes back.
  std::atomic<bool> Ended{false};
  // Set, before Ended, when the session ends because its user moved on (to
  // another library, or CLOSEDB) rather than left. The requests handed the
  // session before that (Claims) came first: the session ends only once
  // they are done with it, so each of them still works on it - a write
  // lands, and its mark is cleared with the user's others - where it would
  // otherwise be sent round again and, with the user's requests switching
  // libraries at once, refused.
  std::atomic<bool> MovedOn{false};
  // The requests handed the session (under the online-user lock) that have
  // not let it go yet (TSessionClaim). Guarded by ClaimLock, a lock taken
  // last; ClaimsDone is signalled when the count falls to 0.
  std::mutex ClaimLock;
  std::condition_variable ClaimsDone;
  int Claims = 0;
  // The user counted among the library's sessions (TLibraryService's
  // note of who is present there); 0 when not counted. Guarded by that
  // library's note lock.
  std::int64_t PresentUser = 0;
};

// What the layer needs of the engine and of QuillAPI.
struct TLibraryBackend {
  TLibraryTableFactory OpenTable;
  // Rebuilds <library>.IDX (QuillAPI's CreateQLRYXML); the answer is not used.
  std::function<int(const std::string& path)> RebuildIndex;
  // Makes the library file and its tree-index file (CreateQLRY, then
  // CreateQLRYXML); > 0 when made.
  std::function<int(const std::string& path)> CreateLibrary;
};

// A request's claim on the session it was handed: counted in the session's
// Claims from the handing out until it is let go (destroyed or reset).
class TSessionClaim {
 public:
  TSessionClaim() = default;
  // The caller holds the online-user lock, under which the session was found.
  explicit TSessionClaim(std::shared_ptr<TLibrarySession> session);
  TSessionClaim(TSessionClaim&& other) noexcept : session_(std::move(other.session_)) {}
  TSessionClaim& operator=(TSessionClaim&& other) noexcept;
  ~TSessionClaim() { Release(); }
  void Release();

 private:
  std::shared_ptr<TLibrarySession> session_;
};

// What a handler knows of the user it works for.
struct TUserContext {
  std::string UserID;
  std::shared_ptr<TLibrarySession> Session;
  // Session claimed: a switch or CLOSEDB that ends it waits for this request.
  TSessionClaim Claim;
  // Session->Busy, held for the request once EnterLibrary answered Ok; the
  // handler may let it go early (unlock) when it is done with the table.
  std::unique_lock<std::mutex> Hold;
};

class TLibraryService {
 public:
  TLibraryService(TServerState& state, TLibraryBackend backend);
  ~TLibraryService();

  // Installs the handlers and the hooks of the state (OpenUserLibrary,
  // OnUserLeaving, CloseUserLibrary).
  void Install(TRequestDispatcher& dispatcher);

  TServerState& State() { return state_; }
  const TLibraryBackend& Backend() const { return backend_; }

  // The table password: config.cfg's setting, else the default.
  std::string TablePassword() const;
  // The file-system path of a library file and of its tree-index file.
  std::string LibraryPath(const std::string& library) const;
  std::string IndexPath(const std::string& library) const;
  bool LibraryExists(const std::string& library) const;

  // Renews the user's activity and, when the library is not empty, valid and
  // its file exists, moves the user's session to it (a new table is opened
  // when it is not the open library). Answers the user's context: Session
  // null when the user has no session on that library. Raises when the
  // table cannot be opened.
  std::optional<TUserContext> OpenUserLibrary(const std::string& user, const std::string& address,
                                              const std::string& library);
  // Clears the user's editing marks in the record's library and ends its
  // session (LOGOUT, the sweep, CLOSEDB, shut-down). Never raises.
  void CheckDisconnectUserModifyDB(TUserLoginInfo& record);

  // Clears, unless done since the start or the last failed clearing, every
  // mark in the library whose holder has no session on it, through table
  // (a table on that library; it ends unfiltered, on index TID). Takes the
  // library's change lock exclusive: the caller holds no change lock and no
  // turn. Raises what the table raises; the library then stays to be swept.
  void SweepLibraryMarks(const std::string& library, TLibraryTable& table);
  // The idle sweep's part: sweeps every library left to be swept, each
  // through a table of its own (one being maintained waits for the next
  // tick). Never raises.
  void SweepLeftMarks();
  // GETDBTREE's first step: when nodes of the library changed their mark
  // since its tree-index file last showed them, moves the user's session to
  // the library (as the request would afterwards) and writes those marks
  // into the file as the table holds them now. Never raises; a failure
  // leaves the nodes noted for the next tree list.
  void BringListedMarksUpToDate(const TRequest& r, const std::string& library);

  // The nodes noted as changed in mark since the tree-index file last showed
  // them, taken out of the notes by a writer of the file that reads every
  // node's mark from the table under the change lock exclusive (so no save
  // notes a mark meanwhile); put back when the file was not written.
  struct TListedMarks {
    std::set<std::int64_t> Nodes;
    bool All = false;
  };
  TListedMarks TakeListedMarks(const std::string& library);
  void PutBackListedMarks(const std::string& library, TListedMarks&& marks);

  // The change lock of one library (exclusive to change, shared to read).
  TChangeLock& ChangeLock(const std::string& library);
  // The flushes that make the library's body and attachment saves durable
  // before they are answered (GroupFlush.h).
  TGroupFlush& SaveFlushes(const std::string& library);
  // Whether the user may have editing marks in the library, as this server
  // set and cleared them: marks come only from its saves, so a user whose
  // marks were cleared and who saved nothing since has none, and a read need
  // not look for them. Unknown (a library first used) counts as marked. The
  // caller holds the library's change lock, shared or exclusive.
  bool MayHaveMarks(const std::string& library, std::int64_t userId);
  // Records that a save may set the user's mark on the node (before it
  // posts). The caller holds the change lock for a change (TChangeTurn in
  // TMode::Change, or exclusive).
  void NoteMark(const std::string& library, std::int64_t userId, std::int64_t node);
  // Clears every editing mark of the user in the library through the table
  // (which ends unfiltered, on index TID), then records that the user has
  // none. Where this server knows the nodes the user marked since the marks
  // were last cleared, only those are looked up; otherwise (more nodes than
  // kept, or a library whose old marks could not be swept) the whole table
  // is searched. The caller holds the change lock for a change. Raises what
  // the table raises; the user then still counts as marked.
  void ClearMarks(TLibraryTable& table, const std::string& library, std::int64_t userId);
  // Most nodes a user's marks are kept for; beyond, clearing searches them all.
  static constexpr std::size_t kMarkedNodesKept = 1024;
  std::shared_mutex& TreeIndexLock() { return treeIndexLock_; }

  // Sets the node's AdjunctSize in the library's tree-index file (through its
  // kept model where there is one). Raises when the file exists but cannot
  // be read or written.
  void UpdateAdjunctSize(const std::string& library, std::int64_t id, std::int64_t size);
  // Rebuilds the library's tree-index file whole from a table of this server
  // on it (RebuildLibraryIndexAt: its sessions' unflushed changes included);
  // 1 when written.
  int RebuildLibraryIndex(const std::string& library);

  // Opens a table of its own on a library (session name prefix + a number).
  // Raises while the library's gate is closed (compaction).
  std::unique_ptr<TLibraryTable> OpenPrivateTable(const std::string& library,
                                                  const std::string& sessionPrefix);
  // The same on a library file given by its path (the console's rights
  // editor); it holds the gate like every other table.
  std::unique_ptr<TLibraryTable> OpenTableAt(const std::string& path,
                                             const std::string& sessionPrefix);
  // The gate every table of this layer holds (compaction closes it).
  TLibraryGate& Gate() { return gate_; }
  // Node bodies as replies carry them, for the next reads of the same bytes.
  TBodyCache& Bodies() { return bodies_; }
  // The idle sweep's part: lets go of what is kept only for the next requests
  // of libraries nobody has open (none of the online users has it as his
  // library): their kept bodies, and the buffers of their tree-index files'
  // models (ReleaseLibraryIndexBuffers: the fields and the bytes last written
  // stay, so reopening one reads nothing more than before). Never raises.
  void LetGoOfClosedLibraries();

  // Logs a failure of a library routine, a fault of the server: the log
  // list and the error log, whose notice asks the administrator to look.
  // The same failure again within a minute is only counted (TServerLog's
  // AddRepeatable), so requests that meet it again and again stay bounded.
  void LogError(const std::string& message, const std::string& tag);
  // The same for a failure met in a library (and its table, when table is
  // not null): the line and the notice name them first, then the reason
  // whole; a line too long for the log list gives way in the reason's
  // middle, never at the names.
  void LogError(const std::string& library, const char* table, const std::string& message,
                const std::string& tag);
  // Logs, in the log list only and once a minute for its kind and user
  // (TServerState::LogRepeatable), a refusal of the user's request that the
  // server meant: not an error.
  void LogRefused(const TRequest& r, const std::string& kind, const std::string& text);
  // Such a refusal of a request whose library is being maintained.
  void LogMaintained(const TRequest& r, const std::string& library);

 private:
  // Ends the session (when any) and clears the user's marks in the library.
  // movedOn: the user moves on (a switch, CLOSEDB), so the requests that
  // were handed the session run first; else the user leaves, and they leave
  // the table alone. The caller holds no lock, no session and no claim.
  void Leave(const std::string& userId, const std::string& library,
             std::shared_ptr<TUserLibrarySession> session, bool movedOn);
  // The user's marks in the library are known no more; the library is to
  // be swept.
  void NoteLeftMarks(const std::string& library);
  // Counts the session among those on its library (before it is handed
  // out), and takes it out again.
  void CountPresent(TLibrarySession& session, std::int64_t userId);
  void UncountPresent(TLibrarySession& session);
  void NoteListedMarks(const std::string& library, const std::vector<std::int64_t>& nodes);
  void PatchListedMarks(const std::string& library, TLibraryTable& table);

  TServerState& state_;
  TLibraryBackend backend_;
  // What each library needs beside its table.
  //
  // Guarded by Change as the library's records are (read and changed under
  // an exclusive hold, or under a shared hold within a turn that keeps every
  // other turn out; readers hold it shared within such a turn, so none reads
  // while another writes): per user whose marks are known, the nodes the
  // user may have marked since they were last cleared (empty: none); the
  // users whose marks are not known (more nodes than kept, a failed
  // clearing); and whether a user in neither list has no marks (MarksKnown:
  // set by a sweep, after which only a session's saves make marks) or may
  // have any.
  //
  // Guarded by Notes (a lock of its own, taken last and never held while
  // calling out): whether the library is to be swept, the users with a
  // session on it (their number of sessions), and the nodes whose mark
  // changed since the tree-index file last showed them (all it shows marked,
  // until it was first brought up to date).
  //
  // Every read asks Marked and Unknown within the engine's turn: hashed,
  // not ordered, so the question costs a bucket rather than a walk down a
  // tree of every user.
  struct TLibraryState {
    TChangeLock Change;
    std::unordered_map<std::int64_t, std::set<std::int64_t>> Marked;
    std::unordered_set<std::int64_t> Unknown;
    bool MarksKnown = false;

    std::mutex Notes;
    bool NeedsSweep = true;
    std::map<std::int64_t, int> Present;
    std::set<std::int64_t> Listed;
    // Every node the file shows marked is to be looked at: what changed
    // before this process (a restart, a crash) was never noted.
    bool ListAll = true;

    // The flushes that answer body and attachment saves (a lock of its own).
    TGroupFlush SaveFlush;
  };
  TLibraryState& StateOf(const std::string& library);

  std::mutex changeLocksMutex_;
  std::map<std::string, std::unique_ptr<TLibraryState>> libraries_;
  std::shared_mutex treeIndexLock_;
  TLibraryGate gate_;
  TBodyCache bodies_;
};

// True for a plain library file name: "<name>.QLRY" without any folder part.
bool IsPlainLibraryName(const std::string& name);
// The text as a whole decimal integer (optional sign) in the 32-bit range;
// nothing otherwise.
std::optional<std::int64_t> ParseInteger(const std::string& text);
// Equal texts, compared in time that depends only on their lengths.
bool SameSecret(const std::string& a, const std::string& b);
// Clears every editing mark of the user in the table by searching it whole
// (the table ends unfiltered, on index TID); the nodes cleared go to cleared.
void ClearUserMarks(TLibraryTable& table, std::int64_t userId,
                    std::vector<std::int64_t>* cleared = nullptr);
// Clears the user's marks on the given nodes only, each found by its id; a
// node marked by someone else, or gone, is left as it is (the table ends
// unfiltered, on index TID).
void ClearUserMarksOn(TLibraryTable& table, std::int64_t userId, const std::set<std::int64_t>& nodes,
                      std::vector<std::int64_t>* cleared = nullptr);
// Clears every mark of a holder not in kept: where kept is empty by looking
// up the highest and lowest holder on Index_ModifyUser until none is left
// (one search per holder), else by reading every node's mark. The nodes
// cleared go to cleared; the table ends unfiltered, on index TID.
void ClearMarksExcept(TLibraryTable& table, const std::set<std::int64_t>& kept,
                      std::vector<std::int64_t>& cleared);

// Tests: run by EnterLibrary between the handing out of the session and the
// wait for its Busy (empty: none).
void SetEnterLibraryHook(std::function<void(TLibrarySession&)> hook);

// Moving a request's user onto the library it names.
enum class TEnterResult { Ok, BadName, NoFile, NotOnline, NoSession, Maintained };
// Checks the name, switches the user's session to the library and answers
// the context: when Ok, Session is set and Hold holds its Busy mutex. A
// session ended while the request waited for it is entered afresh, so a user
// who is gone by then gives NotOnline. A table that cannot be opened gives
// NoSession, logged with the tag as an error; a library whose gate is closed
// (compaction) gives Maintained, logged as a refusal (LogMaintained). The
// callers answer both with the code for a library that cannot be opened
// now (kNoSession; GETDBTREE kNoLibraryFile).
TEnterResult EnterLibrary(TLibraryService& lib, const TRequest& r, const std::string& library,
                          TUserContext& context, const char* tag);

// A library's change lock and the engine's turn on a table (TTableTurn),
// held together for one request that reads (TMode::Read) or checks and
// changes records within that one turn (TMode::Change). The order is the
// change lock first, so the turn is never held while the change lock is
// waited for; but the lock is first tried inside the turn, and only when that
// fails is the turn given back for the wait. A request thus holds the change
// lock only while the engine works for it, not while it queues for the
// engine behind every other session.
//
// The hold is shared, also for a change, where the table's turn keeps every
// other turn out (TLibraryTable::TurnKeepsOthersOut): the turn makes the
// check and the change one step, and the shared hold keeps out changes made
// in several turns under the exclusive lock. So saves and the clearing of a
// reader's marks no longer queue behind one another on the change lock, then
// again on the engine's. Where the turn keeps nobody out, a change holds the
// lock exclusive.
//
// Not thread-safe: one request's thread uses it. Never raises beyond what
// the table's turn raises.
class TChangeTurn {
 public:
  enum class TMode { Read, Change };
  TChangeTurn(TChangeLock& lock, TLibraryTable& table, TMode mode);
  // A read's hold taken only where nothing is waited for: Held() says
  // whether it was (else nothing is held).
  struct TNoWait {};
  TChangeTurn(TChangeLock& lock, TLibraryTable& table, TNoWait);
  bool Held() const { return turn_ && locked_; }
  ~TChangeTurn();
  TChangeTurn(const TChangeTurn&) = delete;
  TChangeTurn& operator=(const TChangeTurn&) = delete;

  // From reading to changing. Where this needs the lock exclusive it is not
  // atomic: the shared hold is given up first, so whatever was read under it
  // is read again.
  void MakeChange();
  bool MayChange() const { return mode_ == TMode::Change; }
  // Gives the turn back early; the change lock stays held.
  void EndTurn();

 private:
  void Take();
  // Tries the change lock within the turn, else waits for it outside.
  void TakeLock();
  // Gives the turn back, waits for the change lock, then takes the turn again.
  void LockOutsideTheTurn();
  // Whether the mode holds the change lock shared.
  bool Shared() const;
  bool TryLock();
  void Lock();
  void Unlock();

  TChangeLock& lock_;
  TLibraryTable& table_;
  TMode mode_;
  bool turn_ = false;
  bool locked_ = false;
  bool lockedShared_ = false;  // how the lock is held, while locked_
};

// Access to a node for a command.
enum class TNodeAccess { Read, Write };
// 0 when the user may, else kNoNodeRights or kNodePasswordRefused. The table
// is on the node.
int CheckNodeAccess(TLibraryTable& table, const std::string& userId,
                    const std::string& givenPassword, TNodeAccess access, bool needsPassword);

// The handlers, by the Part of the protocol they serve.
void HandleGetNodeData(TLibraryService& lib, TRequest& r);  // GETDBDOC, GETDBADJUCT
void HandleSetNodeData(TLibraryService& lib, TRequest& r);  // SETDBDOC, SETDBADJUCT
void HandleGetTree(TLibraryService& lib, TRequest& r);      // GETDBTREE
void HandleSetNodeInfo(TLibraryService& lib, TRequest& r);  // SETNODEINFO
void HandleAddNode(TLibraryService& lib, TRequest& r);      // ADDNEWTITLE
void HandleMoveNodes(TLibraryService& lib, TRequest& r);    // MOVETITLE
void HandleDeleteNodes(TLibraryService& lib, TRequest& r);  // DELETETITLE
void HandleSetProperties(TLibraryService& lib, TRequest& r);  // SETATTRIBLISE
void HandleBatchMove(TLibraryService& lib, TRequest& r);    // BATCHMOVESORTID
void HandleCreateLibrary(TLibraryService& lib, TRequest& r);  // NEWDBCREATE

}  // namespace server
