#pragma once
// The engine's process-wide objects: the session list with the default
// session, the registry of database managers (one per folder, container
// file or memory database), the store registry PFSManager and the slot of
// the current session's password list; the engine's start-up and shut-down.
//
// Physical tables have their own registry beside these (DataManager.h:
// vzFindDataManager, vzConnectDataset, vzDisconnectDataset), keyed by the
// database manager as their TTableStore.
//
// Start-up makes the default session "Default" (not started: it starts on
// first use) and PFSManager. Shut-down frees every session (last first, so
// the default one goes last; each stop frees its temporary databases and
// closes the others, which closes their datasets and so their tables), then
// the database managers still registered (closing their containers), then
// PFSManager. Both are counted: only the first start-up and the matching
// last shut-down do the work. Neither may run while another thread uses the
// engine.
//
// Locks: FCSect (EngineLocks.h) is the outermost lock of every path that
// reaches engine state. DatabaseManagerListSection guards the manager
// registry and every manager's lists; it is taken under FCSect and never
// enters FCSect itself (vzGetDatabaseManager asks the session for its
// handle, which may start the session, before it takes the section).

#include <cstddef>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/EngineLocks.h"
#include "platform/Exception.h"

namespace dbengine {

class TVizuDatabase;
class TVizuDatabaseManager;
class TVizuSession;
class TVizuSessionManager;

// ---- start-up and shut-down ---------------------------------------------------

void vzEngineStartup();
void vzEngineShutdown();
bool vzEngineStarted();

// Holds the engine started for its lifetime (programs and tests).
class TVizuEngineScope {
 public:
  TVizuEngineScope() { vzEngineStartup(); }
  ~TVizuEngineScope() { vzEngineShutdown(); }
  TVizuEngineScope(const TVizuEngineScope&) = delete;
  TVizuEngineScope& operator=(const TVizuEngineScope&) = delete;
};

// The default session; null while the engine is not started.
extern TVizuSession* Session;
TVizuSession* GetDefaultSession();

// Engine components are never designed in this system: read-only
// propagation and the creation of missing containers always apply.
inline constexpr bool bDesignMode = false;

// ---- the engine lock for one thread --------------------------------------------

// The owner under which the calling thread enters FCSect. Every thread has
// its own token, never reused, so a hold can be given back from another
// thread (a session's last unlock) without ever naming a live thread's
// later holds.
const void* EngineThreadToken();

// FCSect for the calling thread for the guard's lifetime; re-entrant. For
// paths that work on engine state without a locked session (starting and
// stopping sessions, dropping connections, database maintenance).
class TEngineThreadLock {
 public:
  TEngineThreadLock() : FGuard(FCSect(), EngineThreadToken()) {}

 private:
  TEngineGuard FGuard;
};

// ---- database managers -----------------------------------------------------------

TETblCriticalSection& DatabaseManagerListSection();
// Finds the manager serving the database's folder (Directory) or else its
// container file (DatabaseFileName), or makes a new one (not yet connected;
// the caller connects the database). An empty key never matches. Never null.
TVizuDatabaseManager* vzGetDatabaseManager(TVizuDatabase* database);
int vzDatabaseManagerCount();
// The registered manager at a position (0 = the oldest); null outside.
TVizuDatabaseManager* vzDatabaseManagerAt(int index);
// Called by the manager's constructor and destructor only.
void vzRegisterDatabaseManager(TVizuDatabaseManager* manager);
// True when it was registered.
bool vzUnregisterDatabaseManager(TVizuDatabaseManager* manager);
// The registry key of a folder or container file: its absolute, normalised
// path in the case it is spelled in, since names that differ only in case
// are different files here.
platform::AnsiString vzDatabaseKey(const platform::AnsiString& name);

// ---- names -----------------------------------------------------------------------------

// True for an empty name and for a name that holds ':', '\' or '/': a path
// rather than an alias. The second byte of a two-byte character is never
// taken for either.
bool IsDirectoryName(const platform::AnsiString& name);

// Position of the first definition whose Fields, DescFields and
// CaseInsFields equal the given texts without regard to case; -1 when none.
int vzFindIndexByFields(const TIndexDefs& indexDefs, const platform::AnsiString& fields,
                        const platform::AnsiString& descFields,
                        const platform::AnsiString& caseInsFields);

// ---- lists of memory blocks ---------------------------------------------------------

// A list of memory blocks it owns: Clear (and the destructor) gives every
// block back. Used for rows handed out whole, like the supported field
// types of a table dataset. Not thread-safe.
class TvzList {
 public:
  TvzList() = default;
  ~TvzList() { Clear(); }
  TvzList(const TvzList&) = delete;
  TvzList& operator=(const TvzList&) = delete;

  // A new zero-filled block of size bytes, appended; answers it.
  void* AddBlock(size_t size);
  int Count() const { return static_cast<int>(FItems.size()); }
  // Raises platform::Exception outside 0 .. Count() - 1.
  void* Items(int index) const;
  void Clear();

 private:
  std::vector<void*> FItems;
};

// ---- password lists of the sessions ---------------------------------------------

// The password list of the session that last took the engine lock; null
// before any session started.
TVizuSessionManager* CurrentSessionManager();
void SetCurrentSessionManager(TVizuSessionManager* manager);
// The shared list of the default session.
void EnsureDefaultSessionManager();
// Raises ETblException 1077 while the default list does not exist.
TVizuSessionManager* GetDefaultSessionManager();
void FreeDefaultSessionManager();
TVizuSessionManager* CreateSessionManager();
void FreeSessionManager(TVizuSessionManager* manager);

}  // namespace dbengine
