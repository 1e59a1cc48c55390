#pragma once
// The single-file container as the engine uses it: opens or creates a library
// database file and offers a handle-based API over its inner files (create,
// open, read, write, seek, size, close), names (exists, delete, rename,
// attributes, dates, search), folders, the container's and each inner file's
// password, and maintenance (compaction/repair and change of password).
//
// Ordinary failures are results plus LastError; structural damage raises.
// Every change is written through at once, except the last page of a file
// that a write ended inside: it is held back until the next write fills it
// or anything else needs the file's bytes (see TTailPage); FlushFileBuffers
// sends it out before the file reaches the medium.
//
// Ownership: owns its page layer, free-space maps, directory and page maps.
// Thread-safety: none; the engine serialises all access to one container.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/container/DirectoryIndex.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSFSEnv.h"
#include "platform/Exception.h"

namespace dbengine {

class TPageFileManager;
class TFreeSpaceManager;
class TDIRManager;
class TUserFilePageMapManager;
struct TPageRole;

// Last error codes of the container (the page layer's -7 .. -13 pass through).
inline constexpr int32_t errUnknownHandle = -6;
inline constexpr int32_t errRepairNoBuffer = -14;
inline constexpr int32_t errRepairRename = -15;
inline constexpr int32_t errCannotReplace = -16;
inline constexpr int32_t errDiskFull = -17;
// The container was opened read-only and the call would change it.
inline constexpr int32_t errReadOnly = -18;
// A negative count, size or position.
inline constexpr int32_t errInvalidArgument = -19;

enum TVSFSCompressionLevel {
  vsfsNone,
  zlibFastest,
  zlibNormal,
  ppmNormal,
  ppmMax,
  zlibMax,
  ppmFastest,
  bzipFastest,
  bzipNormal,
  bzipMax
};
enum TVSFSOverwriteMode { omAlways, omNever, omPrompt };

class TVSContainer;
using TVSFSProgressEvent = std::function<void(TVSContainer* sender, int32_t percent, bool& cancel)>;
using TVSFSNoCancelProgressEvent = std::function<void(TVSContainer* sender, int32_t percent)>;
using TVSFSFileProgressEvent = std::function<void(TVSContainer* sender, int32_t percent,
                                                  const platform::AnsiString& fileName)>;
using TVSFSOverwritePromptEvent =
    std::function<void(TVSContainer* sender, const platform::AnsiString& existingName,
                       const platform::AnsiString& newName, bool& overwrite)>;
using TVSFSDiskFullEvent = std::function<void(TVSContainer* sender)>;
// Asked for the password of an inner file whose password did not fit. Set
// skip to false and newPassword to try again; leaving skip true gives up.
using TVSFSOnPasswordEvent =
    std::function<void(TVSContainer* sender, const platform::AnsiString& fileName,
                       platform::AnsiString& newPassword, bool& skip)>;

// Asks a person for a password: shows `caption` and `prompt`, the answer
// echoed masked; true with `password` set when confirmed, false (password
// unchanged) when cancelled. Supplied by a program with a user interface.
using TVSFSPasswordPrompt =
    std::function<bool(const platform::AnsiString& caption, const platform::AnsiString& prompt,
                       platform::AnsiString& password)>;

struct TUserFileHandle {
  int32_t ItemNo = -1;
  int64_t Position = 0;
  int32_t Mode = 0;
  platform::AnsiString PageKey;  // own page key of a password-protected file
};

class TVSContainer {
 public:
  // How many times a person is asked (OnPassword, else the default prompt)
  // before FileOpen of a file with its own password gives up. The password is
  // tested after every answer, also after one that gave up (skip left true)
  // but supplied a new password; the bound keeps a handler that keeps
  // answering wrong from looping for ever.
  static constexpr int kMaxPasswordPrompts = 3;

  // Process-wide prompt used when a container has no OnPassword handler,
  // with the caption "Password for \"<path>\"" and the prompt
  // "Enter password: ". None by default (a server asks nobody); an empty
  // function removes it. Safe to call from any thread.
  static void SetDefaultPasswordPrompt(TVSFSPasswordPrompt prompt);

  // mode: fmCreate (0xFFFF) creates; otherwise opens an existing container
  // (64 read-only shared, 34 read-write others may read, ...). For an existing
  // container the password is tested first; a wrong one raises
  // "TVSContainer.Create - invalid password specified, file name = \"...\"".
  // env: file-system seam (null: the operating system); not owned.
  TVSContainer(const std::string& fileName, uint16_t mode, bool inMemory,
               const platform::AnsiString& password, const platform::AnsiString& question,
               const platform::AnsiString& answer, TVSFSCompressionLevel compression,
               int32_t pageSize, int32_t pagesPerExtent, int64_t maxPartSize,
               TVSFSEnv* env = nullptr);
  TVSContainer(const std::string& fileName, uint16_t mode, const platform::AnsiString& password,
               const platform::AnsiString& question, const platform::AnsiString& answer,
               TVSFSCompressionLevel compression = vsfsNone);
  ~TVSContainer();
  TVSContainer(const TVSContainer&) = delete;
  TVSContainer& operator=(const TVSContainer&) = delete;

  // Inner files. Paths use "\" or "/", relative to the current folder unless
  // they start with a separator.
  int32_t FileCreate(const platform::AnsiString& path, const platform::AnsiString& password = {},
                     const platform::AnsiString& question = {},
                     const platform::AnsiString& answer = {});
  int32_t FileOpen(const platform::AnsiString& path, int32_t mode,
                   const platform::AnsiString& password = {},
                   const platform::AnsiString& question = {},
                   const platform::AnsiString& answer = {});
  void FileClose(int32_t handle);
  int32_t FileRead(int32_t handle, void* buffer, int32_t count);
  int32_t FileWrite(int32_t handle, const void* buffer, int32_t count);
  int64_t FileSetSize(int32_t handle, int64_t newSize);
  // New position; -1 (position unchanged) when it would become negative;
  // 0 for an unknown handle.
  int64_t FileSeek(int32_t handle, int64_t offset, int32_t origin);
  int64_t FileGetSize(int32_t handle) const;
  void FlushFileBuffers(int32_t handle);
  // The held-back last page goes to the container's file, without a sync.
  void WriteFileBuffers(int32_t handle);
  bool DeleteFile(const platform::AnsiString& path);
  bool RenameFile(const platform::AnsiString& oldPath, const platform::AnsiString& newPath);
  bool FileExists(const platform::AnsiString& path) const;
  int32_t FileGetAttr(const platform::AnsiString& path) const;
  int32_t FileSetAttr(const platform::AnsiString& path, int32_t attributes);
  int32_t FileAge(const platform::AnsiString& path) const;
  int32_t FileGetDate(int32_t handle) const;
  int32_t FileSetDate(int32_t handle, int32_t dosDateTime);
  int32_t FindFirst(const platform::AnsiString& path, int32_t attributes, TSearchRec& record);
  int32_t FindNext(TSearchRec& record);
  void FindClose(TSearchRec& record);

  bool ForceDirectories(const platform::AnsiString& path);
  bool DirectoryExists(const platform::AnsiString& path) const;
  bool CreateDir(const platform::AnsiString& path);
  bool RemoveDir(const platform::AnsiString& path);
  platform::AnsiString GetCurrentDir() const;
  bool SetCurrentDir(const platform::AnsiString& path);

  bool GetEncrypted() const;
  bool Encrypted() const { return GetEncrypted(); }
  const platform::AnsiString& Password() const { return FPassword; }
  platform::AnsiString ControlQuestion() const;
  int64_t DiskSize() const;
  void SaveToStream(std::ostream& stream);
  void SaveToFile(const std::string& fileName);
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool ReadOnly() const { return FReadOnly; }
  const std::string& FileName() const { return FFileName; }
  int32_t LastError() const { return FLastError; }

  bool IsPasswordValid(const platform::AnsiString& path,
                       const platform::AnsiString& password) const;
  platform::AnsiString GetControlQuestion(const platform::AnsiString& path) const;
  bool RestorePasswordByControlAnswer(const platform::AnsiString& path,
                                      const platform::AnsiString& answer,
                                      platform::AnsiString& password) const;
  bool GetPasswordHeader(const platform::AnsiString& path, TPasswordHeader& header) const;
  bool SetPasswordHeader(const platform::AnsiString& path, const TPasswordHeader& header);
  bool IsFileEncrypted(const platform::AnsiString& path) const;

  // Maintenance (compaction, repair, change of password): the container is
  // rebuilt beside itself and then replaces the original. Open handles do not
  // survive. True: replaced, every page copied. False with KeptBackupName()
  // empty: nothing changed (strict mode stops at the first failed page).
  // False with KeptBackupName() set (non-strict mode only): the container WAS
  // replaced and works, but some pages failed (each named in the log); they
  // were salvaged as far as their bytes could be read (a page that only
  // failed its check value keeps all its bytes, a short read gives zeros for
  // the missing part), and the untouched original is kept under that name.
  // The swap keeps a complete container under the original's name at every
  // instant and after a crash at any point where both are single files (the
  // backup is made as a second name of the original, then the new file
  // replaces the original's name in one step); a chain of volume files is
  // swapped with two renames. See VSMaintenance.cpp.
  bool Repair(platform::AnsiString& log, bool strict);
  // Compaction: Repair's copy, but a container with a page that failed is
  // never swapped (nothing is salvaged): false, the original left as it was,
  // every failed page named in the log.
  bool Compact(platform::AnsiString& log);
  // Reads every page of every file with its check value, changing nothing:
  // true when all read; each failure is named in the log.
  bool CheckPages(platform::AnsiString& log);
  bool ChangeEncryption(const platform::AnsiString& newPassword,
                        const platform::AnsiString& question, const platform::AnsiString& answer);
  // Name of the backup the last repair kept (empty when none was kept).
  const std::string& KeptBackupName() const { return FKeptBackup; }

  TVSFSFileProgressEvent OnFileProgress;
  TVSFSProgressEvent OnProgress;
  TVSFSOverwritePromptEvent OnOverwritePrompt;
  TVSFSDiskFullEvent OnDiskFull;
  TVSFSOnPasswordEvent OnPassword;

  // For maintenance and tests: the layers below.
  TPageFileManager& PageFile() { return *FPageFile; }
  TDIRManager& Directory() { return *FDirectory; }
  TFreeSpaceManager& FreeSpace() { return *FFreeSpace; }

 private:
  void InternalCreate();
  // Rebuilds free-space maps that call free what the directory or the map
  // pages themselves hold.
  void MendLyingFreeSpace();
  void FreeManagers();
  TUserFileHandle* FindHandle(int32_t handle);
  const TUserFileHandle* FindHandle(int32_t handle) const;
  // The key a file's pages are encrypted with: the file's own when it has a
  // password, else the container's page key. The reference lives as long as
  // the handle and the container.
  const platform::AnsiString& KeyPhrase(const TUserFileHandle& h,
                                        const TDirectoryElement& e) const;
  // Kind and encryption byte of the file's data pages.
  TPageRole DataRole(const TDirectoryElement& e) const;
  bool RefuseIfReadOnly();
  void DoOnProgress(int32_t percent);
  void DoOnDiskFull();
  void DoOnPassword(const platform::AnsiString& path, platform::AnsiString& password, bool& skip);
  // Runs a growth step of the page maps; a page that could not be written
  // below becomes a false result with the page layer's error.
  bool GuardedGrowth(const std::function<bool()>& step);
  // Directory changes: a directory page that could not be written becomes a
  // false result with the page layer's error in LastError.
  bool GuardedDirectoryWrite(const std::function<bool()>& step);
  bool WriteElement(int32_t itemNo, const TDirectoryElement& element);
  // Clears the bytes of the page holding offset newSize from there to the
  // page's end, so that a file growing over them reads zeros. False, with
  // LastError set, when the page cannot be read or written.
  bool ClearTail(const TUserFileHandle& h, TDirectoryElement& e, int64_t newSize);
  // Gives the container just made under newName this one's program stub and
  // mode bits (nc is reopened on it when a stub went in); raises on failure.
  void TakeOverStubAndMode(std::unique_ptr<TVSContainer>& nc, const std::string& newName,
                           const platform::AnsiString& password);
  bool InternalRepair(platform::AnsiString& log, bool strict, bool changePassword,
                      const platform::AnsiString& newPassword, const platform::AnsiString& question,
                      const platform::AnsiString& answer, bool salvage = true);

  std::unique_ptr<TPageFileManager> FPageFile;
  std::unique_ptr<TDIRManager> FDirectory;
  std::unique_ptr<TFreeSpaceManager> FFreeSpace;
  std::unique_ptr<TUserFilePageMapManager> FMaps;
  std::map<int32_t, TUserFileHandle> FHandles;
  int32_t FLastHandle = -1;
  bool FReadOnly = false;
  bool FCancel = false;
  platform::AnsiString FPassword;
  std::string FFileName;
  uint16_t FMode = 0;
  bool FInMemory = false;
  int32_t FLastError = 0;
  TVSFSEnv* FEnv = nullptr;
  std::string FKeptBackup;
  // The page a write ended inside (data, unencrypted). A write of a file
  // written in pieces ends inside a page; that page is held back here
  // (Dirty) instead of going out at once, and the next write, which starts
  // inside it, fills it and sends it with its own pages: each page goes out
  // once, and the bytes after the write's end are never read back when the
  // next write covers them. Once written (or when the page came from the
  // file) it stays as the clean image the next write takes its other bytes
  // from, until a write covers the page without starting inside it (the
  // image would then be the page's old content). Keyed by the file, the
  // page's place in it and its page number.
  //
  // A held-back page belongs to an open file and goes out (WriteTailPage)
  // before anything could see the file's bytes otherwise: a write that does
  // not start inside it, a read of its file, a size change, a flush, a close,
  // a save, maintenance and the container's end. Until then the directory
  // already names the file's new size; a reader in another process sees the
  // bytes after the writer's flush, as it sees the engine's buffered blocks.
  struct TTailPage {
    int32_t ItemNo = -1;
    int64_t Index = -1;
    int32_t PageNo = -1;
    std::vector<uint8_t> Data;
    bool Dirty = false;
    // Data[0, Known) are the file's bytes. A held-back page whose write
    // began at the page's start over a page the file held may have
    // Known < StoredEnd: bytes [Known, StoredEnd) are still the stored page's
    // and are read when it goes out. Past both, zeros. Known is the whole
    // page otherwise.
    int32_t Known = 0;
    int32_t StoredEnd = 0;
    // The page as stored before it was held back, when known: written back
    // should the page go out torn.
    bool HasCommitted = false;
    std::vector<uint8_t> Committed;
    uint8_t Encryption = 0;
    platform::AnsiString Key;  // the page key it is written with
  };
  // Forgets the clean image; a held-back page stays (its open file keeps it).
  void ForgetTailPage() {
    if (!FTailPage.Dirty) FTailPage.PageNo = -1;
  }
  // Sends a held-back page out (true when there is none). False, with
  // LastError set, when it could not be read or written; it stays held back.
  bool WriteTailPage();
  // Fills the bytes [Known, StoredEnd) of the held-back page from the file.
  bool CompleteTailPage();
  // WriteTailPage, then ForgetTailPage.
  bool SettleTailPage();
  // Raises platform::EStreamError naming `operation` when a held-back page
  // cannot go out.
  void SettleTailPageOrRaise(const char* operation);
  TTailPage FTailPage;
  std::vector<uint8_t> FTailNext;  // the tail page of the write under way
  std::vector<uint8_t> FTransfer;  // page images of one transfer
  std::vector<uint8_t> FHeaderSlots;  // page headers of one write transfer
  std::vector<uint8_t> FScratch;   // the parts of a read's first and last page nobody asked for
  // The last page of the latest read, when that read wanted it in part: its
  // checked (and deciphered) bytes stay in FScratch, and a read that goes on
  // from inside that page takes them from there instead of reading and
  // checking the page again (a file read in pieces crosses each piece's last
  // page twice). Only for the same file, page and key phrase, while no one
  // else writes the container file and its change count stays as it was.
  struct TReadTail {
    int32_t PageNo = -1;  // -1: none kept
    int32_t ItemNo = -1;
    uint64_t Changes = 0;
    size_t Offset = 0;  // of the page's image in FScratch
    platform::AnsiString Key;
  };
  TReadTail FReadTail;
  std::vector<uint8_t> FRestore;   // committed page images a write puts back when it fails
  std::vector<iovec> FSlices;      // where the bytes of one read or write transfer lie
};

// The points between the steps of a repair's swap, in order: the new file
// is complete and on the medium; the backup of the original exists; the new
// file has the original's name; the backup is gone (or kept).
enum class TRepairSwapStep { NewComplete, BackupMade, NewInPlace, BackupSettled };
// Called at each point of every repair's swap in the process (tests stop the
// process there as a crash would). Set only while no repair runs; empty: none.
void SetRepairSwapHook(std::function<void(TRepairSwapStep)> hook);

// The swap's journal: "<container file>.SWAP" beside the container, written
// and brought to the medium before the backup is made, rewritten when the new
// file holds the name, removed when the backup is settled. A crash leaves it
// only while a swap was under way, so a start-up can tell that swap's backup
// from any other file and put it back when the name was lost (a chain of
// volume files changes names in two steps). Names are without their folder.
struct TSwapRecord {
  std::string Container;
  std::string Backup;
  // kSwapMakingBackup: the original holds the name, its backup may be partly
  // made; kSwapNewInPlace: the new file holds the name, the backup is the
  // original.
  std::string Phase;
  // The swap keeps its backup when done: a repair that salvaged pages it
  // could not read keeps the untouched original (KeptBackupName). Written as
  // the phases kSwapMakingKeptBackup and kSwapNewInPlaceKeptBackup; Phase
  // then holds kSwapMakingBackup or kSwapNewInPlace.
  bool KeepsBackup = false;
};
inline constexpr char kSwapJournalSuffix[] = ".SWAP";
inline constexpr char kSwapMakingBackup[] = "making-backup";
inline constexpr char kSwapNewInPlace[] = "new-in-place";
inline constexpr char kSwapMakingKeptBackup[] = "making-kept-backup";
inline constexpr char kSwapNewInPlaceKeptBackup[] = "new-in-place-kept-backup";
// Why a journal is not a whole record of a swap of a container in its own
// folder (None: it is).
enum class TSwapJournalFault {
  None,
  Unopened,        // missing or cannot be opened or read
  Empty,           // no bytes
  TooLong,         // more bytes than any record has
  LineEnds,        // a line ended otherwise than with CR LF
  CutShort,        // the last line has no end
  NotAJournal,     // the first line is not the journal's
  Incomplete,      // whole lines, but the record stops before its "end"
  Malformed,       // lines out of order, unknown or more than a record has
  OtherContainer,  // names a container other than the journal's own
  BadBackupName,   // the backup is not "<container><digits>"
  UnknownPhase,
};
TSwapJournalFault ReadSwapJournalOrFault(const std::string& journalName, TSwapRecord& record,
                                         TVSFSEnv* env = nullptr);
// False when the journal is missing or not a whole record of a swap of a
// container in its own folder.
bool ReadSwapJournal(const std::string& journalName, TSwapRecord& record, TVSFSEnv* env = nullptr);
// Removes the journal of the container (and brings the removal to the medium).
bool ClearSwapJournal(const std::string& fileName, TVSFSEnv* env = nullptr);
// Opens the container read-only and reads every page (TVSContainer::CheckPages):
// false when it does not open or a page fails.
// The files of the container's chain of volume files, the first one first
// (only `fileName` for a single file); empty when it does not open.
std::vector<std::string> VSFSPartNames(const std::string& fileName, TVSFSEnv* env = nullptr);
bool CheckVSFSPages(const std::string& fileName, platform::AnsiString& log, TVSFSEnv* env = nullptr);

// Functions on container files by name; they open the file only for the call.
bool RenameVSFS(const std::string& fileName, const std::string& newName, TVSFSEnv* env = nullptr);
bool CopyVSFS(const std::string& fileName, const std::string& newName, TVSFSEnv* env = nullptr);
bool DeleteVSFS(const std::string& fileName, TVSFSEnv* env = nullptr);
// Puts the container `fileName` in the place of the container `target`:
// where both are single files in one step, so that `target` names one of
// them at every instant; otherwise `target` is deleted and `fileName`
// renamed. False when either is held by someone or the move fails.
bool ReplaceVSFS(const std::string& fileName, const std::string& target, TVSFSEnv* env = nullptr);
bool IsVSFSFile(const std::string& fileName, TVSFSEnv* env = nullptr);
bool IsSingleFileEncrypted(const std::string& fileName, TVSFSEnv* env = nullptr);
bool IsPasswordValid(const std::string& fileName, const platform::AnsiString& password,
                     TVSFSEnv* env = nullptr);
platform::AnsiString GetControlQuestion(const std::string& fileName, TVSFSEnv* env = nullptr);
bool RestorePasswordByControlAnswer(const std::string& fileName, const platform::AnsiString& answer,
                                    platform::AnsiString& password, TVSFSEnv* env = nullptr);
std::string GetTemporaryDirectory();

}  // namespace dbengine

namespace dbengine {
// Writes the stub program followed by the container as a single-part image.
// Raises "MakeSFX - SFXStub file name is blank" for an empty stub name and
// "MakeSFX - Cannot open file " + the name for a stub or container that does
// not open and for an output that cannot be made (or names, however spelt,
// the stub or any part of the container), and "MakeSFX - The stub file
// already holds a library: " + the stub for a stub holding a part header
// followed by a container header (the copy would open as that one). The
// copy takes the stub's mode bits; a copy that could not be written whole
// is removed.
void MakeSFX(const std::string& containerName, const std::string& stubName,
             const std::string& outputName, TVSFSEnv* env = nullptr);
// The same from a container that is open: its last held-back page and an
// in-memory container's pages go into the copy.
void MakeSFX(TVSContainer& container, const std::string& stubName,
             const std::string& outputName);
}  // namespace dbengine
