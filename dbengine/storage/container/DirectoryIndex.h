#pragma once
// In-memory directory of an open container: every element by number, plus a
// name index and a parent index over the live ones. Resolves paths, builds
// full paths and runs wildcard searches with the search-record contract
// (FindFirst / FindNext / FindClose).
//
// Owned by the container's directory manager; not thread-safe (the engine
// serialises all access to one container).

#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/storage/container/DirectoryElement.h"
#include "platform/Exception.h"

namespace dbengine {

// The find-data part of a search record, as the original system reported it.
struct TWin32FindData {
  int32_t dwFileAttributes = 0;
  uint64_t ftCreationTime = 0;
  uint64_t ftLastAccessTime = 0;
  uint64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  char cFileName[260] = {};
};

struct TSearchRec {
  int32_t Time = 0;  // local DOS date-time of the last modification
  int64_t Size = 0;
  int32_t Attr = 0;
  platform::AnsiString Name;
  int32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;
  TWin32FindData FindData;
};

class TDIRArray {
 public:
  TDIRArray(int initialCount, int step, int maxStep);

  // 0 clears everything (searches included); otherwise only grows.
  void SetSize(int newSize);
  void AppendItem(const TDirectoryElement& element);
  void ReadItem(int itemNo, TDirectoryElement& element) const;
  const TDirectoryElement& Item(int itemNo) const;
  // Replaces an element and keeps both indexes in order.
  void UpdateItem(const TDirectoryElement& element, int itemNo);
  // Rebuilds both indexes from the live elements.
  void BuildIndexes();

  int ItemCount() const { return static_cast<int>(elements_.size()); }
  int IndexedCount() const { return static_cast<int>(byParent_.size()); }

  // Element number; -1 for the root; -2 for a malformed path or an unknown
  // name; -3 when the name exists but not in the folder walked to.
  int FindFileByName(const platform::AnsiString& path, int startFolder) const;
  // Live element named `name` directly inside `folder`, or -1.
  int FindChild(int folder, const platform::AnsiString& name) const;
  bool HasChildren(int folder) const;
  platform::AnsiString GetFullFilePath(int itemNo) const;

  // 0 when something was found, -2 for an unresolved folder, -5 for no match.
  // The search slot stays taken until FindClose, whatever the result.
  int FindFirst(const platform::AnsiString& path, int attributes, int startFolder,
                TSearchRec& record);
  int FindNext(TSearchRec& record);  // 0, -4 (closed slot) or -5 (no more)
  void FindClose(TSearchRec& record);
  void PrepareSearchRecord(int itemNo, TSearchRec& record) const;

 private:
  using NameKey = std::tuple<std::string, int32_t, int32_t>;  // folded name, parent, number
  struct SearchSlot {
    bool used = false;
    std::vector<int32_t> matches;
    size_t cursor = 0;
  };

  void IndexInsert(int itemNo, const TDirectoryElement& element);
  void IndexErase(int itemNo, const TDirectoryElement& element);

  std::vector<TDirectoryElement> elements_;
  std::set<NameKey> byName_;
  std::set<std::pair<int32_t, int32_t>> byParent_;  // parent, number
  std::vector<SearchSlot> searches_;
};

// Case-insensitive key of a name: ASCII letters folded, double-byte
// characters of code page 936 kept whole.
std::string FoldName(const platform::AnsiString& name);
// Wildcard match with "*" and "?"; "*.*" matches every name.
bool IsStrMatchPattern(const platform::AnsiString& name, const platform::AnsiString& pattern,
                       bool caseInsensitive);
// Splits at the last separator that is not the final character; false when
// the path is empty or has no such separator.
bool ExtractPathAndPattern(const platform::AnsiString& path, platform::AnsiString& folder,
                           platform::AnsiString& lastName);
inline bool IsPathSeparator(char c) {
  return c == '\\' || c == '/';
}
// True when the last character (not the trail byte of a double-byte one) is a separator.
bool EndsWithSeparator(const platform::AnsiString& path);

}  // namespace dbengine
