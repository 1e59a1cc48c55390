#pragma once
// The registry of every plain file system of the process. Database managers
// ask it for the store of a database by (name, store mode) and open their
// table files through what it answers.
//
// Names of disk, temporary and container stores are paths, keyed by the
// normalised absolute path (see StoreKey): two spellings of one path
// (relative or absolute, "a/../x.qlry", "./", "\" for "/", a trailing
// separator on a folder) find the same entry, so one file never gets two
// container objects writing it. The key keeps the case of its letters: on
// this system names that differ in case are two files, and handing one
// file's store out for the other would read and write the wrong data and
// leave the first file's users holding a store that another caller frees.
// Resolving a path walks every folder of it, and a group flush asks for its
// store several times under the engine's lock: each entry remembers the
// names it was found by, each with the file's identity (device and inode)
// at the time, and a name given again finds its entry when the name still
// names that file; anything else (the name now another file or none, a
// moved folder, a link pointing elsewhere) resolves the name as before.
// Memory stores have no file behind them; their names compare without
// regard to case, as file names inside a store do.
//
// Ownership: owns every registered store; a pointer it answers stays valid
// until ClosePhysVSFS (containers) or the registry's destruction. Stores of
// disk, temporary and memory databases stay until the registry goes.
// Thread-safety: every operation runs under the registry's own section,
// which is re-entrant on one thread. It is the innermost lock of the engine:
// take no other lock while inside. The stores it hands out are not
// thread-safe; their users hold their own sections.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "dbengine/storage/files/FileStoreMode.h"

namespace dbengine {

class TPFSManager {
 public:
  TPFSManager();
  // Frees every registered store (closing its files and its container).
  ~TPFSManager();
  TPFSManager(const TPFSManager&) = delete;
  TPFSManager& operator=(const TPFSManager&) = delete;

  // The most recently registered store of that name and mode, or null.
  // inMemory takes no part.
  TAbstractPlainFileSystem* FindPFS(const platform::AnsiString& name, TvzFileStoreMode mode,
                                    bool inMemory = false);
  // The store of that name and mode, registering a new one when none is
  // registered; null on any failure (never raises). For a container:
  // - a registered one is answered only when the password opens it (a wrong
  //   one answers null and leaves the registration as it is); readOnly then
  //   reports the registered store's flag;
  // - a new one is opened read-only when readOnly is asked, when another
  //   writer holds the file, when the file is not writable (no write
  //   permission for anyone, or a read-only mount); readOnly reports it;
  // - a name that does not exist on disk answers null and registers nothing.
  // Modes fsmDefault and values outside the type answer null.
  TAbstractPlainFileSystem* GetPFSHandle(const platform::AnsiString& name,
                                         const platform::AnsiString& password,
                                         TvzFileStoreMode mode, bool& readOnly, bool inMemory,
                                         TDatabaseFileMode fileMode);
  // Closes a registered container of that name, creates a new one with the
  // geometry of fileMode and registers it; unless inMemory it is closed again
  // at once, complete on disk. False on any failure.
  bool CreatePhysVSFS(const platform::AnsiString& name, const platform::AnsiString& password,
                      bool inMemory, TDatabaseFileMode fileMode);
  // Unregisters and frees the container store of that name (its files first).
  void ClosePhysVSFS(const platform::AnsiString& name, bool inMemory);
  // Closes it, then deletes the container file with its volumes; an
  // in-memory database answers true without touching the disk.
  bool DeletePhysVSFS(const platform::AnsiString& name, bool inMemory);
  // Closes it, then renames the container file with its volumes. An
  // in-memory database raises "TPFSManager.RenamePhysVSFS - Cannot rename
  // in-memory database."
  bool RenamePhysVSFS(const platform::AnsiString& name, bool inMemory,
                      const platform::AnsiString& newName);
  // Saves the registered container of that name to a new single-part file.
  // False when none is registered, when the target is the live file of a
  // registered container (which saving would empty first), or when saving
  // failed.
  bool CopyPhysVSFS(const platform::AnsiString& name, bool inMemory,
                    const platform::AnsiString& newName);

  int Count();

 private:
  // A name as given that found an entry, and the file it named then.
  struct Spelling {
    platform::AnsiString Name;
    std::string Path;  // Name in the system's form
    uint64_t Device = 0;
    uint64_t Inode = 0;
  };
  struct Entry {
    platform::AnsiString Key;
    std::unique_ptr<TAbstractPlainFileSystem> Store;
    // Path stores only; at most kSpellings, the oldest dropped first.
    std::vector<Spelling> Spellings;
  };
  static constexpr size_t kSpellings = 8;

  Entry* Find(const platform::AnsiString& key, TvzFileStoreMode mode);
  // The entry of a name: by a remembered spelling that still names the same
  // file, else by the name's key (remembering the spelling when found).
  Entry* FindByName(const platform::AnsiString& name, TvzFileStoreMode mode);
  void Remember(Entry& entry, const platform::AnsiString& name);
  TAbstractPlainFileSystem* Register(std::unique_ptr<TAbstractPlainFileSystem> store,
                                     const platform::AnsiString& name);
  TAbstractPlainFileSystem* OpenContainer(const platform::AnsiString& name,
                                          const platform::AnsiString& password, bool& readOnly,
                                          bool inMemory, TDatabaseFileMode fileMode);

  std::recursive_mutex FSection;
  std::vector<Entry> FList;  // guarded by FSection, spellings included
};

// The key under which the registry finds a store: for disk, temporary and
// container stores the absolute, normalised path (symbolic links of the
// existing part resolved, no trailing separator) in the case it is spelled
// in; for memory stores the name folded as file names are.
platform::AnsiString StoreKey(const platform::AnsiString& name, TvzFileStoreMode mode);

// The process's one registry. The engine's start-up calls CreatePFSManager
// before any database opens; its shut-down calls FreePFSManager after every
// database manager has let go of its store. Neither may run while another
// thread uses the registry; both are idempotent.
extern TPFSManager* PFSManager;
void CreatePFSManager();
void FreePFSManager();

}  // namespace dbengine
