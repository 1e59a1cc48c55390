#include "dbengine/storage/container/VSDirectory.h"

#include <cstring>
#include <string>

#include "dbengine/storage/container/FreeSpaceManager.h"
#include "dbengine/storage/container/PageFileManager.h"

namespace dbengine {

namespace {

using platform::AnsiString;

bool IsRootPath(const AnsiString& path) {
  return path == "\\" || path == "/";
}

// A fresh element named `name` below `parent`, made now and naming no pages.
TDirectoryElement NewElement(const AnsiString& name, int32_t parent) {
  TDirectoryElement e;
  InitDirectoryElement(e);
  SetFileName(name, e);
  e.ParentID = parent;
  e.FirstMapPageNo = -1;
  e.CreationTime = CurrentFileTime();
  e.LastWriteTime = e.LastAccessTime = e.CreationTime;
  return e;
}

}  // namespace

TPasswordHeader ElementPasswordHeader(const TDirectoryElement& element) {
  TPasswordHeader header;
  std::memcpy(&header, element.PasswordHeader, sizeof header);
  return header;
}

TDIRManager::TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : FPageFile(pageFile),
      FFreeSpace(freeSpace),
      FElementsPerPage(pageFile.GetPageDataSize() / kDirectoryElementSize),
      FPageBytes(FElementsPerPage * kDirectoryElementSize),
      FIndex(0, FElementsPerPage, 10 * FElementsPerPage) {
  Load();
}

void TDIRManager::Load() {
  const TSFHeader& h = FPageFile.Header();
  FIndex.SetSize(0);
  FPages.clear();
  FPageSet.clear();
  FOpenCounts.clear();
  if (h.DirPageCount < 0 || h.DirElementCount < 0 ||
      int64_t{h.DirElementCount} > int64_t{h.DirPageCount} * FElementsPerPage)
    throw platform::Exception("TVSContainer.LoadHeader - Invalid VSFS file, header is corrupted.");
  TScopedPage sp(FPageFile);
  int32_t pageNo = h.FirstDirPage;
  int32_t remaining = h.DirElementCount;
  for (int32_t i = 0; i < h.DirPageCount; ++i) {
    // A chain that comes back to a page it passed would serve that page's
    // elements again in place of the ones it lost, and a later write would
    // land in the wrong page: the chain is damaged.
    if (pageNo < 1 || pageNo >= h.TotalPages || FFreeSpace.IsMapPage(pageNo) ||
        FPageSet.count(pageNo) != 0 ||
        !FPageFile.ReadPage(sp.page, pageNo, FPageBytes, DirectoryRole()))
      throw platform::Exception("TDIRManager.Load - can not load page, pageNo = " +
                                std::to_string(pageNo));
    FPages.push_back(pageNo);
    FPageSet.insert(pageNo);
    for (int32_t k = 0; k < FElementsPerPage && remaining > 0; ++k, --remaining) {
      TDirectoryElement e;
      std::memcpy(&e, sp.page.Data + k * kDirectoryElementSize, sizeof e);
      e.FileName[kMaxElementNameLength] = '\0';  // a damaged name must not run on
      FIndex.AppendItem(e);
    }
    pageNo = sp.page.NextPage;
  }
  FOpenCounts.assign(FIndex.ItemCount(), 0);
}

void TDIRManager::ReadItem(int32_t itemNo, TDirectoryElement& element) const {
  FIndex.ReadItem(itemNo, element);
}

TPageRole TDIRManager::DirectoryRole() const {
  return TPageRole{ptDirectory, FPageFile.Header().Encrypted};
}

bool TDIRManager::WritePageImage(int32_t pageIdx, int32_t itemNo, const TDirectoryElement* element) {
  // The header follows from what is known: the chain in memory and the
  // container's encryption; nothing read from the page is trusted.
  TScopedPage sp(FPageFile);
  const size_t idx = static_cast<size_t>(pageIdx);
  sp.page.NextPage = idx + 1 < FPages.size() ? FPages[idx + 1] : -1;
  sp.page.Encryption = FPageFile.Header().Encrypted;
  sp.page.PageType = ptDirectory;
  sp.page.CheckKind = 0;
  const int32_t first = pageIdx * FElementsPerPage;
  for (int32_t k = 0; k < FElementsPerPage; ++k) {
    const int32_t n = first + k;
    uint8_t* slot = sp.page.Data + k * kDirectoryElementSize;
    if (element && n == itemNo)
      std::memcpy(slot, element, kDirectoryElementSize);
    else if (n < FIndex.ItemCount())
      std::memcpy(slot, &FIndex.Item(n), kDirectoryElementSize);
  }
  return FPageFile.WritePage(sp.page, FPages[idx], FPageBytes);
}

void TDIRManager::WriteElementPage(int32_t itemNo, const TDirectoryElement& element,
                                   const char* saveMessage) {
  const int32_t pageIdx = itemNo / FElementsPerPage;
  const int32_t pageNo = FPages.at(static_cast<size_t>(pageIdx));
  if (WritePageImage(pageIdx, itemNo, &element)) return;
  // A write that came up short may have torn the page, and with it the
  // elements it held before; the index still holds them, so they go back.
  // The page layer's error is kept for the caller.
  const int32_t failure = FPageFile.LastError();
  if (pageIdx * FElementsPerPage < FIndex.ItemCount()) WritePageImage(pageIdx, -1, nullptr);
  FPageFile.SetLastError(failure);
  throw platform::Exception(saveMessage + std::to_string(pageNo));
}

void TDIRManager::WriteItem(int32_t itemNo, const TDirectoryElement& element) {
  FIndex.Item(itemNo);  // validates the number before anything is written
  WriteElementPage(itemNo, element, "TDIRManager.WriteItem - can not save page, pageNo = ");
  FIndex.UpdateItem(element, itemNo);
  if (element.Deleted) FOpenCounts[itemNo] = 0;
}

void TDIRManager::ReleaseAbandonedPage() {
  if (FAbandonedPage < 0) return;
  const int32_t pageNo = FAbandonedPage;
  FAbandonedPage = -1;
  // The header on disk does not count the page, so nothing names it; when the
  // free-space map cannot be written either, the page stays taken until the
  // next compaction.
  try {
    TIntegerArray list(0, 1, 10);
    list.Append(pageNo);
    FFreeSpace.FreePages(list);
  } catch (...) {
  }
}

bool TDIRManager::AddItem(const TDirectoryElement& element, int32_t* itemNo) {
  ReleaseAbandonedPage();
  for (int32_t i = 0; i < FIndex.ItemCount(); ++i) {
    if (FIndex.Item(i).Deleted) {
      WriteItem(i, element);
      FOpenCounts[i] = 0;
      if (itemNo) *itemNo = i;
      return true;
    }
  }
  TSFHeader& h = FPageFile.Header();
  const int32_t newNo = FIndex.ItemCount();
  const bool newPage =
      int64_t{newNo} == int64_t{static_cast<int32_t>(FPages.size())} * FElementsPerPage;
  if (!newPage) {
    WriteElementPage(newNo, element, "TDIRManager.AddItem - can not save page, pageNo = ");
    h.DirElementCount += 1;
    try {
      FPageFile.SaveSFHeader();
    } catch (...) {
      h.DirElementCount -= 1;
      throw;
    }
    FIndex.AppendItem(element);
    FOpenCounts.push_back(0);
    if (itemNo) *itemNo = newNo;
    return true;
  }
  const int32_t nearPage = FPages.empty() ? h.FirstExtentPage : FPages.back();
  const bool uniform = static_cast<int32_t>(FPages.size()) > UNIFORM_MIN_PAGE_COUNT;
  TIntegerArray got(0, 1, 10);
  if (!FFreeSpace.GetPages(1, nearPage, uniform, got) || got.ItemCount() < 1) {
    FLastError = errNoFreePages;
    return false;
  }
  const int32_t pageNo = got[0];
  // The new page is written whole before anything names it: the link from
  // the last page and the header come after, so a failure on the way leaves
  // a chain whose every named page is sound.
  FPages.push_back(pageNo);
  FPageSet.insert(pageNo);
  const int32_t oldFirst = h.FirstDirPage;
  auto giveBack = [&] {
    FPageSet.erase(pageNo);
    FPages.pop_back();
    h.FirstDirPage = oldFirst;
    h.DirElementCount = FIndex.ItemCount();
    h.DirPageCount = static_cast<int32_t>(FPages.size());
    FAbandonedPage = pageNo;
  };
  try {
    TScopedPage sp(FPageFile);
    sp.page.NextPage = -1;
    sp.page.Encryption = h.Encrypted;
    sp.page.PageType = ptDirectory;
    std::memcpy(sp.page.Data, &element, kDirectoryElementSize);
    if (!FPageFile.WritePage(sp.page, pageNo, FPageBytes))
      throw platform::Exception("TDIRManager.AddItem - can not save page, pageNo = " +
                                std::to_string(pageNo));
    if (FPages.size() > 1) {
      const int32_t lastNo = FPages[FPages.size() - 2];
      TScopedPage last(FPageFile);
      if (!FPageFile.ReadPage(last.page, lastNo, 0, DirectoryRole()))
        throw platform::Exception("TDIRManager.AddItem - can not load last page, pageNo = " +
                                  std::to_string(lastNo));
      const TFFPage before = last.page;
      last.page.NextPage = pageNo;
      if (!FPageFile.WritePage(last.page, lastNo, 0)) {
        // The header alone went out short: put the one read back (its check
        // value still covers the page's data).
        const int32_t failure = FPageFile.LastError();
        TFFPage back = before;
        back.Data = nullptr;
        FPageFile.WritePage(back, lastNo, 0);
        FPageFile.SetLastError(failure);
        throw platform::Exception("TDIRManager.AddItem - can not save last page, pageNo = " +
                                  std::to_string(lastNo));
      }
    } else {
      h.FirstDirPage = pageNo;
    }
    h.DirPageCount += 1;
    h.DirElementCount += 1;
    FPageFile.SaveSFHeader();
  } catch (...) {
    giveBack();
    throw;
  }
  FIndex.AppendItem(element);
  FOpenCounts.push_back(0);
  if (itemNo) *itemNo = newNo;
  return true;
}

int32_t TDIRManager::FindByName(const AnsiString& path) const {
  return FIndex.FindFileByName(path, FCurrentDir);
}

AnsiString TDIRManager::GetFullFilePath(int32_t itemNo) const {
  return FIndex.GetFullFilePath(itemNo);
}

bool TDIRManager::IsFolderOrRoot(int32_t itemNo) const {
  return itemNo == -1 ||
         (itemNo >= 0 && itemNo < FIndex.ItemCount() && FIndex.Item(itemNo).IsFolder);
}

bool TDIRManager::SplitPath(const AnsiString& path, int32_t& parent, AnsiString& name) const {
  AnsiString folder;
  if (ExtractPathAndPattern(path, folder, name)) {
    parent = folder.empty() ? -1 : FindByName(folder);
  } else {
    parent = FCurrentDir;
    name = path;
    if (EndsWithSeparator(name)) name.pop_back();
  }
  // Names that a path could never reach again are refused, and so are parents
  // that are files: entries inside a file would vanish with it.
  if (name.empty() || name == "." || name == "..") return false;
  return IsFolderOrRoot(parent);
}

int32_t TDIRManager::FileCreate(const AnsiString& path, const AnsiString& password,
                                const AnsiString& question, const AnsiString& answer) {
  if (path.empty() || IsRootPath(path)) return -1;
  int32_t parent;
  AnsiString name;
  if (!SplitPath(path, parent, name)) return -1;
  TPasswordHeader ph{};
  if (!password.empty()) CreatePasswordHeader(ph, password, question, answer);
  TDirectoryElement e = NewElement(name, parent);
  if (!password.empty()) {
    e.HasPassword = 1;
    std::memcpy(e.PasswordHeader, &ph, sizeof ph);
  }
  int32_t slot = -1;
  return AddItem(e, &slot) ? slot : -1;
}

void TDIRManager::OpenItem(int32_t itemNo) {
  if (!FPageFile.ReadOnly()) {
    TDirectoryElement e = FIndex.Item(itemNo);
    e.LastAccessTime = CurrentFileTime();
    WriteItem(itemNo, e);
  }
  FOpenCounts.at(itemNo) += 1;
}

void TDIRManager::FileClose(int32_t itemNo) {
  if (itemNo >= 0 && itemNo < static_cast<int32_t>(FOpenCounts.size()) && FOpenCounts[itemNo] > 0)
    FOpenCounts[itemNo] -= 1;
}

int32_t TDIRManager::GetOpenFiles(int32_t itemNo) const {
  if (itemNo < 0 || itemNo >= static_cast<int32_t>(FOpenCounts.size())) return -1;
  return FOpenCounts[itemNo];
}

bool TDIRManager::RenameFile(const AnsiString& oldPath, const AnsiString& newPath) {
  if (FindByName(newPath) >= -1 && FoldName(oldPath) != FoldName(newPath)) return false;
  const int32_t oldNo = FindByName(oldPath);
  if (oldNo < 0 || FOpenCounts[oldNo] != 0) return false;
  AnsiString folder, name;
  if (ExtractPathAndPattern(newPath, folder, name) && !folder.empty() && FindByName(folder) < -1) {
    if (!ForceDirectories(folder) || FindByName(folder) < -1) return false;
  }
  int32_t parent;
  if (!SplitPath(newPath, parent, name)) return false;
  // A folder moved below itself would cut its whole subtree off the root.
  for (int32_t p = parent, steps = 0; p >= 0 && steps <= FIndex.ItemCount(); ++steps) {
    if (p == oldNo) return false;
    p = FIndex.Item(p).ParentID;
  }
  // One write: the element never exists on disk as deleted in between.
  TDirectoryElement e = FIndex.Item(oldNo);
  e.ParentID = parent;
  SetFileName(name, e);
  e.LastWriteTime = CurrentFileTime();
  e.LastAccessTime = e.LastWriteTime;
  WriteItem(oldNo, e);
  return true;
}

bool TDIRManager::CreateDir(const AnsiString& path) {
  if (path.empty() || IsRootPath(path) || DirectoryExists(path)) return false;
  int32_t parent;
  AnsiString name;
  if (!SplitPath(path, parent, name)) return false;
  TDirectoryElement e = NewElement(name, parent);
  e.Attributes = faDirectory;
  e.IsFolder = 1;
  return AddItem(e);
}

bool TDIRManager::RemoveDir(const AnsiString& path) {
  const int32_t n = FindByName(path);
  if (n < 0) return false;  // unresolved, or the root, which cannot go
  if (FIndex.HasChildren(n)) return false;
  TDirectoryElement e = FIndex.Item(n);
  if (!e.IsFolder) return false;
  e.Deleted = 1;
  e.LastWriteTime = CurrentFileTime();
  e.LastAccessTime = e.LastWriteTime;
  WriteItem(n, e);
  return true;
}

bool TDIRManager::ForceDirectories(const AnsiString& path) {
  if (path.empty()) return false;
  AnsiString folder, name;
  if (ExtractPathAndPattern(path, folder, name) && !folder.empty()) {
    if (!DirectoryExists(folder) && !ForceDirectories(folder))
      throw platform::Exception("TDIRManager.ForceDirectories - ForceDirectories error!");
    const AnsiString full = folder + "\\" + name;
    return DirectoryExists(full) || CreateDir(full);
  }
  return DirectoryExists(path) || CreateDir(path);
}

bool TDIRManager::DirectoryExists(const AnsiString& path) {
  if (IsRootPath(path) || path == ".") return true;
  // Exact resolution rather than a wildcard search: a hidden folder exists too,
  // and a name with "*" or "?" names nothing.
  return FindByName(path) >= -1;
}

bool TDIRManager::SetCurrentDir(const AnsiString& path) {
  const int32_t n = FindByName(path);
  if (n < -1) return false;
  FCurrentDir = n;
  FCurrentPath = GetFullFilePath(n);
  return true;
}

int32_t TDIRManager::FindFirst(const AnsiString& path, int32_t attributes, TSearchRec& record) {
  return FIndex.FindFirst(path, attributes, FCurrentDir, record);
}

bool TDIRManager::IsPasswordValid(const AnsiString& path, const AnsiString& password) const {
  const int32_t n = FindByName(path);
  if (n < 0) return false;
  const TDirectoryElement& e = FIndex.Item(n);
  if (!e.HasPassword) return true;
  AnsiString key;
  return CheckPassword(ElementPasswordHeader(e), password, key);
}

AnsiString TDIRManager::GetControlQuestion(const AnsiString& path) const {
  const int32_t n = FindByName(path);
  if (n < 0 || !FIndex.Item(n).HasPassword) return {};
  AnsiString q;
  DecryptQuestion(ElementPasswordHeader(FIndex.Item(n)), q);
  return q;
}

bool TDIRManager::RestorePasswordByControlAnswer(const AnsiString& path, const AnsiString& answer,
                                                 AnsiString& password) const {
  const int32_t n = FindByName(path);
  if (n < 0) return false;
  if (!FIndex.Item(n).HasPassword) return true;
  return CheckAnswer(ElementPasswordHeader(FIndex.Item(n)), answer, password);
}

bool TDIRManager::GetPasswordHeader(const AnsiString& path, TPasswordHeader& header) const {
  const int32_t n = FindByName(path);
  if (n < 0) return false;
  header = ElementPasswordHeader(FIndex.Item(n));
  return true;
}

bool TDIRManager::SetPasswordHeader(const AnsiString& path, const TPasswordHeader& header) {
  const int32_t n = FindByName(path);
  if (n < 0) return false;
  TDirectoryElement e = FIndex.Item(n);
  std::memcpy(e.PasswordHeader, &header, sizeof header);
  WriteItem(n, e);
  return true;
}

bool TDIRManager::IsFileEncrypted(const AnsiString& path) const {
  const int32_t n = FindByName(path);
  return n >= 0 && FIndex.Item(n).HasPassword;
}

}  // namespace dbengine
