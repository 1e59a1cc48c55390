#pragma once
// The container's directory: every inner file and folder as a 512-byte
// element in a chain of directory pages, with the in-memory index over them,
// and the operations that work on names (create, open, rename, folders,
// current folder, per-file password headers).
//
// Every change is written to its directory page before the in-memory index
// takes it, so a failed write leaves memory and disk agreeing. Open counts live
// in memory only; they keep open files from being deleted or renamed.
//
// Ownership: the page layer and the free-space manager are not owned and must
// outlive this object. Thread-safety: none; the container serialises access.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "dbengine/storage/container/DirectoryIndex.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "platform/Exception.h"

namespace dbengine {

class TPageFileManager;
class TFreeSpaceManager;

// The element's password header as a value: the stored bytes lie unaligned
// inside the packed element.
TPasswordHeader ElementPasswordHeader(const TDirectoryElement& element);

// Directory pages are taken from uniform extents once the directory has more
// pages than this.
inline constexpr int32_t UNIFORM_MIN_PAGE_COUNT = 8;
inline constexpr int32_t errNoFreePages = -17;

class TDIRManager {
 public:
  TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace);
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  void Load();
  // Stores the element in the lowest deleted slot or appends it; itemNo gets
  // the slot. False (LastError -17) when no page could be allocated.
  bool AddItem(const TDirectoryElement& element, int32_t* itemNo = nullptr);
  void ReadItem(int32_t itemNo, TDirectoryElement& element) const;
  const TDirectoryElement& Item(int32_t itemNo) const { return FIndex.Item(itemNo); }
  // Raises when the directory page cannot be read or written; the index then
  // keeps the previous content.
  void WriteItem(int32_t itemNo, const TDirectoryElement& element);
  int32_t ItemCount() const { return FIndex.ItemCount(); }

  // Element number; -1 for the root; below -1 when not found.
  int32_t FindByName(const platform::AnsiString& path) const;
  platform::AnsiString GetFullFilePath(int32_t itemNo) const;

  int32_t FileCreate(const platform::AnsiString& path, const platform::AnsiString& password,
                     const platform::AnsiString& question, const platform::AnsiString& answer);
  void FileClose(int32_t itemNo);
  int32_t GetOpenFiles(int32_t itemNo) const;
  // Opens a resolved file element: last-access time (unless read-only), open count + 1.
  void OpenItem(int32_t itemNo);
  bool IsDirectoryPage(int32_t page) const { return FPageSet.count(page) != 0; }

  bool RenameFile(const platform::AnsiString& oldPath, const platform::AnsiString& newPath);
  bool CreateDir(const platform::AnsiString& path);
  bool RemoveDir(const platform::AnsiString& path);
  bool ForceDirectories(const platform::AnsiString& path);
  bool DirectoryExists(const platform::AnsiString& path);
  platform::AnsiString GetCurrentDir() const { return FCurrentPath; }
  bool SetCurrentDir(const platform::AnsiString& path);

  int32_t FindFirst(const platform::AnsiString& path, int32_t attributes, TSearchRec& record);
  int32_t FindNext(TSearchRec& record) { return FIndex.FindNext(record); }
  void FindClose(TSearchRec& record) { FIndex.FindClose(record); }

  bool IsPasswordValid(const platform::AnsiString& path,
                       const platform::AnsiString& password) const;
  platform::AnsiString GetControlQuestion(const platform::AnsiString& path) const;
  bool RestorePasswordByControlAnswer(const platform::AnsiString& path,
                                      const platform::AnsiString& answer,
                                      platform::AnsiString& password) const;
  bool GetPasswordHeader(const platform::AnsiString& path, TPasswordHeader& header) const;
  bool SetPasswordHeader(const platform::AnsiString& path, const TPasswordHeader& header);
  bool IsFileEncrypted(const platform::AnsiString& path) const;

  int32_t LastError() const { return FLastError; }
  void SetLastError(int32_t value) { FLastError = value; }
  const std::vector<int32_t>& PageList() const { return FPages; }
  int32_t ElementsPerPage() const { return FElementsPerPage; }
  // A page taken for the directory whose first write failed is held back
  // until the caller has read the page layer's error (freeing it writes the
  // free-space map, which resets that error); this gives it back. Also done
  // at the next AddItem.
  void ReleaseAbandonedPage();

 private:
  // Splits a path into its parent folder (resolved, -1 = root) and last name.
  // False when the folder part does not resolve to the root or a folder.
  bool SplitPath(const platform::AnsiString& path, int32_t& parent,
                 platform::AnsiString& name) const;
  // Writes the directory page holding itemNo, with `element` in its slot.
  void WriteElementPage(int32_t itemNo, const TDirectoryElement& element, const char* saveMessage);
  // Writes directory page pageIdx from the index, with `element` (when
  // given) in slot itemNo; the page layer's result.
  bool WritePageImage(int32_t pageIdx, int32_t itemNo, const TDirectoryElement* element);
  TPageRole DirectoryRole() const;
  bool IsFolderOrRoot(int32_t itemNo) const;

  TPageFileManager& FPageFile;
  TFreeSpaceManager& FFreeSpace;
  std::vector<int32_t> FPages;
  std::unordered_set<int32_t> FPageSet;
  int32_t FElementsPerPage;
  int32_t FAbandonedPage = -1;
  int32_t FPageBytes;
  TDIRArray FIndex;
  std::vector<int32_t> FOpenCounts;
  int32_t FLastError = 0;
  platform::AnsiString FCurrentPath = "\\";
  int32_t FCurrentDir = -1;
};

}  // namespace dbengine
