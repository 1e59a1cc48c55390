#pragma once
// What the server's handlers share for the whole run: the QuillAPI binding,
// the online users, the log list, the password throttle, the folders and
// messages of config.cfg and the cached account lists.
//
// The hooks at the end are where the library layer plugs in: until it does,
// opening a library only renews the user's activity and a user who leaves
// has no session to end.
//
// Thread-safety: every member may be used from any thread. The texts are
// guarded by one mutex of their own (never held while calling out), the
// account lists by another; both may be taken under the online-user lock,
// never the other way round.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/core/LeftoversSaid.h"
#include "server/core/OnlineUsers.h"
#include "server/core/PasswordThrottle.h"
#include "server/core/QuillAPIBinding.h"
#include "server/core/ServerLog.h"

namespace server {

class TServerState {
 public:
  // api may be null (no module); it must outlive the state.
  explicit TServerState(TQuillAPI* api, TSteadyClock clock = {});

  // The QuillAPI binding, null when the module is not loaded.
  TQuillAPI* Api() const { return api_ && api_->Loaded() ? api_ : nullptr; }

  TOnlineUsers Users;
  TServerLog Log;
  TPasswordThrottle Throttle;

  // Adds a line a request of `user` from `peer` brought about, said once a
  // minute for its kind (TServerLog::AddRepeatable): counted under the user
  // when the user is online from there, else under the peer's address (a
  // name nobody vouches for counts as no source of its own). True when the
  // line was added, false when it was only counted.
  bool LogRepeatable(const std::string& user, const std::string& peer, const std::string& kind,
                     const std::string& text);

  // Folders end with '/'; names are system (UTF-8) paths.
  std::string LibraryFolder() const;
  void SetLibraryFolder(const std::string& folder);
  std::string UpdateFolder() const;
  void SetUpdateFolder(const std::string& folder);
  std::string IconsFolder() const;
  void SetIconsFolder(const std::string& folder);
  // Plain (code page 936) login message sent with every LOGIN reply.
  std::string LoginMessage() const;
  void SetLoginMessage(const std::string& text);

  // The base64 texts of QuillAPI's department and user lists, fetched when
  // still empty and replaced by the reload calls. The console calls a reload
  // after each change of the accounts; both also check the online users
  // against the accounts (CheckOnlineAccounts).
  std::string DepartmentList();
  std::string UserList();
  void ReloadDepartments();
  void ReloadUsers();

  // Brings the online users in line with QuillAPI's accounts, so that an
  // administrator's change takes effect on a user who is online at once:
  // the session of an account that is gone (deleted, or its id now names
  // another user) or that became an administrator's (who may not log in)
  // ends as a LOGOUT ends it, and every later request of it is refused as
  // from a user not logged in; a changed department is taken into the
  // record. A type changed between advanced and normal user changes nothing
  // here (the server grants nothing by it). When the accounts cannot be read
  // nobody is turned out. Runs outside every lock; never raises. False when
  // the accounts could not be read.
  bool CheckOnlineAccounts();
  // The accounts file (dbsetting.cfg, a file-system path) whose changes by
  // anyone, this server's console or not, the idle sweep applies; what it
  // holds now is the state the next check compares with.
  void WatchAccountsFile(const std::string& path);
  // One look of the idle sweep: when the accounts file's content differs
  // from the last look's (its bytes are compared by digest: another program
  // may put a file of the same size, time and even inode in its place), the
  // account lists are read again and the online users checked against them
  // as after a change in the console. Answers whether it changed. Never
  // raises; a check that could not read the accounts is made again at the
  // next look.
  bool CheckAccountsFile();
  // Counts the calls of CheckOnlineAccounts, each counted as it starts: a
  // LOGIN whose account check began before a change of the accounts sees the
  // count moved and checks its own new record again.
  std::uint64_t AccountChecks() const { return accountChecks_.load(); }

  // Renews the user's activity and, once the library layer is in, moves the
  // user's session to the named library (empty: no switch).
  std::function<void(const std::string& user, const std::string& address,
                      const std::string& library)>
      OpenUserLibrary;
  // Clears the user's editing marks and ends the session of a record that
  // left the list (LOGOUT, the sweep); runs outside the online-user lock.
  std::function<void(TUserLoginInfo& record)> OnUserLeaving;
  // CLOSEDB of a user online from this address: marks cleared, session ended,
  // OpenedDBName emptied; the activity time is renewed by the caller.
  std::function<void(const std::string& user, const std::string& address)> CloseUserLibrary;

  // Whether the library file at a path opens and reads whole; the start-up's
  // proof before it removes any other copy of a library.
  using TLibraryProof = std::function<bool(const std::string& path)>;
  // What a crash during a compaction (or any swap of a library file) left in
  // the folder is settled, each step logged:
  // - a swap journal ("<name>.QLRY.SWAP", dbengine::TSwapRecord) names the
  //   backup of its interrupted swap: when the library's name was lost the
  //   backup takes it again; when the library proves whole the backup goes;
  //   when only the backup proves whole after the new file had taken the name,
  //   the backup is put back; the journal goes once it is settled;
  // - a journal that is no whole record (cut short, other line ends, ...)
  //   settles nothing: it stays with every file of its library, and the log
  //   says why it could not be read and what is there (a library that is
  //   missing, and the numbered files beside it);
  // - a numbered copy "<name>.QLRY<n>" that no journal names is nobody's
  //   to remove (an older crash's backup, the untouched original a repair
  //   kept, a copy the administrator put aside): it stays and is said in the
  //   log with its size and time, once (kLeftoversSaidFile remembers what
  //   was said; a copy that changed is said again); the volume files of a
  //   library's own chain are no copies and are not said;
  // - a backup whose library is missing is never put back (the library may
  //   have been removed on purpose) unless its journal says so;
  // - what a swap was still making ("<name>.QLRY_new", "<name>.QLRY.SWAP_new")
  //   goes once no journal of the library is left and the library proves
  //   whole; the temporary file of a tree-index or list save that never took
  //   its target's name (".<target>.save.XXXXXX") goes, as does a library
  //   whose making ended with its maker (".<name>.QLRY.new-<pid>-<hex>").
  // Before all that, the copy of the last write beside a container
  // ("<file>.lastwrite") completes a write a kill tore and goes, unless the
  // container is open for writing elsewhere.
  // Answers the libraries put back.
  std::vector<std::string> SettleLibraryFolder(const TLibraryProof& proof);
  // Rewrites <library folder>DbFiles.dat from the *.QLRY files of the folder,
  // leaving out leftOut; the file is replaced in one rename. The start-up
  // writes it anew, so that no list a crash cut short outlives the run.
  bool RebuildLibraryList(const std::string& leftOut = {});
  // The bytes of DbFiles.dat (built first when missing); false when there is none.
  bool ReadLibraryList(std::string& bytes);

 private:
  TQuillAPI* api_;
  mutable std::mutex textMutex_;
  std::string libraryFolder_, updateFolder_, iconsFolder_, loginMessage_;
  std::mutex listMutex_;
  std::string departments_, users_;
  std::mutex libraryListMutex_;
  std::atomic<std::uint64_t> accountChecks_{0};
  // The watched accounts file and the digest of its bytes at the last look
  // ("" : not read). Guarded by accountsFileMutex_, never held while calling out.
  std::mutex accountsFileMutex_;
  std::string accountsFile_, accountsDigest_;
};

// The name of the library list file in the library folder.
inline constexpr char kLibraryListFile[] = "DbFiles.dat";

}  // namespace server
