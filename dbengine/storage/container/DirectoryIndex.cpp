/*
 * Keeps every directory element by number in elements_, and indexes only the elements not marked
 * deleted: byName_ by folded name, parent and number, byParent_ by parent and number. AppendItem,
 * UpdateItem and BuildIndexes keep these indexes in step with elements_ through IndexInsert and
 * IndexErase. FindFileByName walks a path one component at a time through FindChild. FindFirst
 * resolves the folder, collects the matching children into a reusable search slot, and FindNext
 * and FindClose work on that slot through the record's FindHandle. All character stepping uses
 * CharLen, so a double-byte character is never split.
 */
#include "dbengine/storage/container/DirectoryIndex.h"

#include <limits>

#include "platform/AnsiCase.h"
#include "platform/CodePage.h"

namespace dbengine {

namespace {

using platform::AnsiString;

// Byte length of the character starting at `i` (code page 936 double-byte
// characters are kept whole so that a trail byte is never read as "\" or a letter).
size_t CharLen(const AnsiString& s, size_t i) {
  // && binds tighter than ?:, so a lead byte in the last position counts as one byte: for a size
  // of 3 with a lead byte at i = 2, the result is 1.
  return platform::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Each pair is the offset and byte length of one character.
std::vector<std::pair<size_t, size_t>> SplitChars(const AnsiString& s) {
  std::vector<std::pair<size_t, size_t>> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = CharLen(s, i);
    out.emplace_back(i, n);
    i += n;
  }
  return out;
}

// Splits at every separator; a leading separator gives an empty first
// component, a trailing one an empty last component.
std::vector<AnsiString> SplitComponents(const AnsiString& path) {
  // Starting with one empty component lets every separator open a new one: "\a\" gives "", "a",
  // "", and "" gives just "".
  std::vector<AnsiString> parts(1);
  for (size_t i = 0; i < path.size();) {
    size_t n = CharLen(path, i);
    // Only a one-byte character can be a separator, so a trail byte equal to '\' stays part of the
    // name.
    if (n == 1 && IsPathSeparator(path[i]))
      parts.emplace_back();
    else
      parts.back().append(path, i, n);
    i += n;
  }
  return parts;
}

// Applies the same 259-byte cut as stored names, so a longer lookup name still produces the key
// under which IndexInsert filed the element.
AnsiString CutName(const AnsiString& name) {
  TDirectoryElement e;
  SetFileName(name, e);
  return e.Name();
}

class PatternMatcher {
 public:
  // memo_ has one cell per pair of name and pattern positions, end positions included; -1 means
  // not yet computed, 0 false and 1 true.
  PatternMatcher(const AnsiString& name, const AnsiString& pattern, bool ci)
      : name_(name),
        pat_(pattern),
        n_(SplitChars(name)),
        p_(SplitChars(pattern)),
        ci_(ci),
        memo_((n_.size() + 1) * (p_.size() + 1), -1) {}

  bool Match(size_t ni, size_t pi) {
    int8_t& m = memo_[ni * (p_.size() + 1) + pi];
    if (m < 0) m = Run(ni, pi) ? 1 : 0;
    return m == 1;
  }

 private:
  // A wildcard must be a whole one-byte character, so a trail byte never acts as '*', '?' or '.'.
  bool IsPat(size_t pi, char c) const { return p_[pi].second == 1 && pat_[p_[pi].first] == c; }

  // Characters of different byte lengths never match, and case folding applies only to one-byte
  // characters.
  bool SameChar(size_t ni, size_t pi) const {
    auto [na, nl] = n_[ni];
    auto [pa, pl] = p_[pi];
    if (nl != pl) return false;
    if (nl == 1) {
      char a = name_[na], b = pat_[pa];
      return a == b || (ci_ && platform::AsciiLower(a) == platform::AsciiLower(b));
    }
    return name_.compare(na, nl, pat_, pa, pl) == 0;
  }

  bool Run(size_t ni, size_t pi) {
    // Checked only on entry to Run, so a whole pattern "*.*" matches even a name without a dot,
    // such as "readme".
    if (p_.size() - pi == 3 && IsPat(pi, '*') && IsPat(pi + 1, '.') && IsPat(pi + 2, '*'))
      return true;
    for (;;) {
      if (p_.size() - pi == 1 && IsPat(pi, '*')) return true;
      // Once the name is used up, a match needs the pattern used up too.
      if (ni == n_.size()) return pi == p_.size();
      if (pi == p_.size()) return false;
      if (IsPat(pi, '*')) {
        // The rest of the pattern is tried from each remaining name position;
        // memoised so that patterns with many stars stay polynomial.
        for (size_t i = ni; i < n_.size(); ++i)
          if (Match(i, pi + 1)) return true;
        return false;
      }
      // '?' takes exactly one character, whether it is one byte or two.
      if (!IsPat(pi, '?') && !SameChar(ni, pi)) return false;
      ++ni;
      ++pi;
    }
  }

  // References to the caller's strings, so the matcher must not outlive them; IsStrMatchPattern
  // keeps both alive through Match.
  const AnsiString& name_;
  const AnsiString& pat_;
  std::vector<std::pair<size_t, size_t>> n_, p_;
  bool ci_;
  std::vector<int8_t> memo_;
};

}  // namespace

// Only one-byte characters are lowered, so a trail byte in the letter range keeps its value and
// the double-byte character stays intact.
std::string FoldName(const AnsiString& name) {
  std::string out = name;
  for (size_t i = 0; i < out.size();) {
    size_t n = CharLen(out, i);
    if (n == 1) out[i] = platform::AsciiLower(out[i]);
    i += n;
  }
  return out;
}

bool IsStrMatchPattern(const AnsiString& name, const AnsiString& pattern, bool caseInsensitive) {
  PatternMatcher m(name, pattern, caseInsensitive);
  return m.Match(0, 0);
}

bool EndsWithSeparator(const AnsiString& path) {
  if (path.empty()) return false;
  auto chars = SplitChars(path);
  return chars.back().second == 1 && IsPathSeparator(path.back());
}

// For "a\b\" the split falls at the first "\", giving folder "a" and lastName "b" once the final
// separator is dropped; "\x" gives an empty folder; "abc\" returns false.
bool ExtractPathAndPattern(const AnsiString& path, AnsiString& folder, AnsiString& lastName) {
  if (path.empty()) return false;
  auto chars = SplitChars(path);
  // The final character does not count as the splitting separator.
  for (size_t k = chars.size() - 1; k-- > 0;) {
    auto [at, len] = chars[k];
    if (len == 1 && IsPathSeparator(path[at])) {
      folder = path.substr(0, at);
      lastName = path.substr(at + 1);
      if (!lastName.empty() && IsPathSeparator(lastName.back())) {
        auto tail = chars.back();
        if (tail.second == 1) lastName.pop_back();
      }
      return true;
    }
  }
  return false;
}

// Elements added by SetSize are all zero and are not entered into either index.
TDIRArray::TDIRArray(int initialCount, int /*step*/, int /*maxStep*/) {
  elements_.reserve(initialCount > 0 ? initialCount : 0);
  if (initialCount > 0) SetSize(initialCount);
}

void TDIRArray::SetSize(int newSize) {
  if (newSize == 0) {
    elements_.clear();
    byName_.clear();
    byParent_.clear();
    searches_.clear();
    return;
  }
  // Any shrink other than to zero throws.
  if (newSize < ItemCount())
    throw platform::Exception(
        "TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(newSize) +
        " itemCount = " + std::to_string(ItemCount()));
  TDirectoryElement zero;
  InitDirectoryElement(zero);
  elements_.resize(newSize, zero);
}

void TDIRArray::IndexInsert(int itemNo, const TDirectoryElement& e) {
  // The element number is part of the key, so equal names under one parent stay separate entries.
  byName_.emplace(FoldName(e.Name()), e.ParentID, itemNo);
  byParent_.emplace(e.ParentID, itemNo);
}

void TDIRArray::IndexErase(int itemNo, const TDirectoryElement& e) {
  // The key is rebuilt from the old element, which is how IndexInsert filed it, so a mismatch
  // means the indexes have drifted from elements_.
  if (byName_.erase(NameKey(FoldName(e.Name()), e.ParentID, itemNo)) == 0)
    throw platform::Exception(
        "TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(itemNo) +
        ", ItemCount = " + std::to_string(ItemCount()) + ", FileName = \"" + e.Name() + "\"");
  if (byParent_.erase({e.ParentID, itemNo}) == 0)
    throw platform::Exception(
        "TDIRArray.UpdateItem - old parentID position not found. Position = " +
        std::to_string(itemNo) + ", ItemCount = " + std::to_string(ItemCount()) +
        ", ParentID = " + std::to_string(e.ParentID));
}

void TDIRArray::AppendItem(const TDirectoryElement& element) {
  elements_.push_back(element);
  // Deleted elements keep their number but are never found by name, parent or search.
  if (!element.Deleted) IndexInsert(ItemCount() - 1, element);
}

const TDirectoryElement& TDIRArray::Item(int itemNo) const {
  if (itemNo < 0 || itemNo >= ItemCount())
    throw platform::Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(itemNo));
  return elements_[itemNo];
}

void TDIRArray::ReadItem(int itemNo, TDirectoryElement& element) const {
  element = Item(itemNo);
}

void TDIRArray::UpdateItem(const TDirectoryElement& element, int itemNo) {
  if (itemNo < 0 || itemNo >= ItemCount())
    throw platform::Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(itemNo));
  // The old element is copied before it is overwritten because its index keys come from its name
  // and parent.
  TDirectoryElement old = elements_[itemNo];
  if (!old.Deleted) IndexErase(itemNo, old);
  elements_[itemNo] = element;
  if (!element.Deleted) IndexInsert(itemNo, element);
}

void TDIRArray::BuildIndexes() {
  byName_.clear();
  byParent_.clear();
  for (int i = 0; i < ItemCount(); ++i)
    if (!elements_[i].Deleted) IndexInsert(i, elements_[i]);
}

int TDIRArray::FindChild(int folder, const AnsiString& name) const {
  const std::string key = FoldName(CutName(name));
  // Every real number sorts after -1, so this finds the lowest-numbered child with the key.
  auto it = byName_.lower_bound(NameKey(key, folder, -1));
  if (it != byName_.end() && std::get<0>(*it) == key && std::get<1>(*it) == folder)
    return std::get<2>(*it);
  return -1;
}

bool TDIRArray::HasChildren(int folder) const {
  // Starting from the smallest int32 finds the first entry of the folder, if it has one.
  auto it = byParent_.lower_bound({folder, std::numeric_limits<int32_t>::min()});
  return it != byParent_.end() && it->first == folder;
}

int TDIRArray::FindFileByName(const AnsiString& path, int startFolder) const {
  if (path.empty() || startFolder < -1 || startFolder >= ItemCount()) return -2;
  if (path == "\\" || path == "/") return -1;
  auto parts = SplitComponents(path);
  int cur = startFolder;
  for (size_t k = 0; k < parts.size(); ++k) {
    const AnsiString& part = parts[k];
    // A leading empty component means the root and a trailing one ends the walk; an empty
    // component in the middle, as in "a\\b", gives -2.
    if (part.empty()) {
      if (k == 0) {
        cur = -1;
        continue;
      }
      if (k + 1 == parts.size()) break;
      return -2;
    }
    if (part == "..") {
      // Reached when a stored ParentID points past the last element.
      if (cur >= ItemCount()) return -3;
      // ".." at the root stays at the root.
      if (cur >= 0) cur = elements_[cur].ParentID;
      continue;
    }
    int child = FindChild(cur, part);
    if (child >= 0) {
      cur = child;
      continue;
    }
    // On a miss the name is searched under any parent: "\a\b" returns -3 if some other folder
    // holds "b", and -2 if none does.
    std::string key = FoldName(CutName(part));
    auto it = byName_.lower_bound(NameKey(key, std::numeric_limits<int32_t>::min(), -1));
    return (it != byName_.end() && std::get<0>(*it) == key) ? -3 : -2;
  }
  return cur;
}

AnsiString TDIRArray::GetFullFilePath(int itemNo) const {
  if (itemNo < 0 || itemNo >= ItemCount()) return "\\";
  AnsiString result;
  int cur = itemNo;
  // A damaged directory may hold a cycle; never walk more steps than elements.
  for (int steps = 0; cur >= 0 && cur < ItemCount() && steps < ItemCount(); ++steps) {
    // Each step prepends one component; the root adds none, so the result reads "\dir\file".
    result = "\\" + elements_[cur].Name() + result;
    cur = elements_[cur].ParentID;
  }
  return result;
}

int TDIRArray::FindFirst(const AnsiString& path, int attributes, int startFolder,
                         TSearchRec& record) {
  size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].used) ++slot;
  if (slot == searches_.size()) searches_.emplace_back();
  SearchSlot& s = searches_[slot];
  s.used = true;
  s.matches.clear();
  s.cursor = 0;
  record.FindHandle = static_cast<int32_t>(slot);
  // Bits of 0x1E that are not requested are excluded: attributes 0 excludes faDirectory (16), so
  // folders are skipped, while 16 lets them through.
  record.ExcludeAttr = ~attributes & 0x1E;

  AnsiString folderPart, pattern;
  int folder;
  if (ExtractPathAndPattern(path, folderPart, pattern)) {
    // An empty folder part means the only separator leads the path, as in "\*.txt".
    if (!folderPart.empty())
      folder = FindFileByName(folderPart, startFolder);
    else
      folder = -1;  // the only separator leads the path
  } else {
    folder = startFolder;
    pattern = path;
  }
  // Both -2 and -3 from FindFileByName become -2, and the slot stays taken.
  if (folder < -1) return -2;

  // byParent_ is ordered by parent and then number, so matches come in ascending element number,
  // always compared case-insensitively.
  for (auto it = byParent_.lower_bound({folder, std::numeric_limits<int32_t>::min()});
       it != byParent_.end() && it->first == folder; ++it) {
    const TDirectoryElement& e = elements_[it->second];
    if ((e.Attributes & record.ExcludeAttr) == 0 && IsStrMatchPattern(e.Name(), pattern, true))
      s.matches.push_back(it->second);
  }
  if (s.matches.empty()) return -5;
  PrepareSearchRecord(s.matches[0], record);
  return 0;
}

int TDIRArray::FindNext(TSearchRec& record) {
  if (record.FindHandle < 0 || static_cast<size_t>(record.FindHandle) >= searches_.size())
    return -5;
  SearchSlot& s = searches_[record.FindHandle];
  if (!s.used) return -4;
  // At the last match the cursor stays put and the slot stays taken.
  if (s.cursor + 1 >= s.matches.size()) return -5;
  ++s.cursor;
  PrepareSearchRecord(s.matches[s.cursor], record);
  return 0;
}

void TDIRArray::FindClose(TSearchRec& record) {
  // record.FindHandle is left as it is, so the next FindFirst may reuse the same slot number.
  if (record.FindHandle < 0 || static_cast<size_t>(record.FindHandle) >= searches_.size()) return;
  SearchSlot& s = searches_[record.FindHandle];
  s.used = false;
  s.matches.clear();
  s.matches.shrink_to_fit();
}

void TDIRArray::PrepareSearchRecord(int itemNo, TSearchRec& record) const {
  const TDirectoryElement& e = Item(itemNo);
  record.Attr = e.Attributes;
  // -1 when the last write time falls outside the DOS range.
  record.Time = FileTimeToLocalDosDateTime(e.LastWriteTime);
  record.Size = e.FileSize;
  record.Name = e.Name();
  record.FindData.dwFileAttributes = e.Attributes;
  record.FindData.ftCreationTime = e.CreationTime;
  record.FindData.ftLastAccessTime = e.LastAccessTime;
  record.FindData.ftLastWriteTime = e.LastWriteTime;
  record.FindData.nFileSizeHigh = 0;
  record.FindData.nFileSizeLow = static_cast<uint32_t>(e.FileSize);
  // Copies the whole 260-byte name field, which SetFileName leaves zero-padded.
  std::memcpy(record.FindData.cFileName, e.FileName, sizeof record.FindData.cFileName);
}

}  // namespace dbengine
