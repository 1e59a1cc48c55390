/*
 * Reads and writes a node's attachments, which sit in a container file named by the node's
 * AdjunctFile. A read loads that file. Each change loads it, edits it, saves it back and marks
 * AdjunctChanged, and changes are allowed only on the selected node when the session allows it.
 * Exported copies can be held in the session's temp folder; heldFrom_ maps each held path to the
 * entry name it came from. Every export (to a user file, a folder, the node's opened folder, or
 * its page folder) goes through WriteEntry. When the target is a held file whose bytes differ,
 * WriteEntry asks AskHeld whether to take it back, use it as it is, or keep both.
 */
#include "client/core/NodeAdjuncts.h"

#include "client/core/ClientTexts.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace client {
namespace {

// Files the user saves get the usual permission bits.
bool WriteUserFile(const AnsiString& path, const std::string& bytes) {
  platform::TSaveOptions options;
  options.mode = 0644;
  // An empty path fails without touching the disk.
  return !path.empty() && platform::SaveFileAtomically(platform::ToSysPath(path), bytes, options);
}

}  // namespace

TNodeAdjuncts::TNodeAdjuncts(TClientSession& session, IProgress* progress)
    : session_(session), progress_(progress) {}

bool TNodeAdjuncts::Read(TTreeNode* node, TAdjunctContainer& container) const {
  // A null node, a node without info, the recycle bin, or a node that has no container file all
  // read as "no attachments".
  if (!node || !node->Info() || node->IsRecycleBin() || node->Info()->AdjunctFile.empty())
    return false;
  return container.LoadFromFile(node->Info()->AdjunctFile);
}

std::vector<TAdjunctInfo> TNodeAdjuncts::List(TTreeNode* node) const {
  TAdjunctContainer container;
  if (!Read(node, container)) return {};
  return container.List();
}

bool TNodeAdjuncts::Writable(TTreeNode* node) const {
  return node && node == session_.SelectedNode() && session_.NodeChangeable(node);
}

bool TNodeAdjuncts::Save(TTreeNode* node, const TAdjunctContainer& container) {
  // Precondition: node and its Info() are non-null; every caller has passed Writable, Read or
  // PrepareForAdding first.
  __TreeNodeInfo& info = *node->Info();
  if (!container.SaveToFile(info.AdjunctFile)) return false;
  info.AdjunctChanged = true;
  return true;
}

bool TNodeAdjuncts::PrepareForAdding(TTreeNode* node) {
  if (!Writable(node)) return false;
  __TreeNodeInfo& info = *node->Info();
  // A local container already exists, so it is the base that the new files are added to.
  if (!info.AdjunctFile.empty() && platform::FileExists(info.AdjunctFile)) return true;
  if (info.AdjunctSize > 0) {
    // The server has attachments this client holds no copy of: they are the
    // base of the new container, or the upload would drop them.
    if (!session_.DownloadAdjuncts(node)) return false;
    // If the download still left no local file, the code goes on and creates an empty container
    // below.
    if (!info.AdjunctFile.empty() && platform::FileExists(info.AdjunctFile)) return true;
  }
  const AnsiString path = session_.TempDir().UniqueFile("QuillAdjuncttemp.dat");
  if (path.empty() || !TAdjunctContainer().SaveToFile(path)) return false;
  info.AdjunctFile = path;
  // As far as this client knows the server has none: the base of the next
  // upload is an empty container (one a colleague saved meanwhile is merged).
  if (info.AdjunctSize <= 0) session_.SetAdjunctBase(node, std::string());
  return true;
}

TNodeAdjuncts::TAddResult TNodeAdjuncts::AddFiles(TTreeNode* node,
                                                  const std::vector<AnsiString>& paths,
                                                  bool pageFiles,
                                                  const TAddProgress& onFile) {
  TAddResult result;
  if (paths.empty() || !PrepareForAdding(node)) {
    // An empty list returns with nothing recorded; otherwise every path is reported, because none
    // can be added.
    for (const AnsiString& p : paths) result.Failed.emplace_back(p, A("无法取得服务器上的附件"));
    return result;
  }
  TProgressScope progress(progress_, kProcessAdjunctAdd, A("正在添加附件..."), false);
  TAdjunctContainer container;
  if (!container.LoadFromFile(node->Info()->AdjunctFile)) {
    for (const AnsiString& p : paths) result.Failed.emplace_back(p, A("无法读取附件文件"));
    return result;
  }
  std::size_t done = 0;
  for (const AnsiString& path : paths) {
    // Counts every path, empty ones included, so the callback reaches paths.size() at the end.
    if (onFile) onFile(++done, paths.size());
    std::string data;
    if (path.empty()) continue;
    if (!ReadFileBytes(path, data)) {
      result.Failed.emplace_back(path, A("无法读取文件"));
      continue;
    }
    AnsiString error;
    const int n = container.Add(platform::ExtractFileName(path), data, pageFiles, nullptr, &error);
    // Add answers the new entry's number, or 0 with error filled in.
    if (n == 0) {
      result.Failed.emplace_back(path, error);
      continue;
    }
    result.Numbers.push_back(n);
  }
  // Nothing was added, so the container file is left as it was.
  if (result.Numbers.empty()) return result;
  if (!Save(node, container)) {
    // Save failed, so every path is listed, including paths already listed above, and no numbers
    // are reported.
    for (const AnsiString& p : paths) result.Failed.emplace_back(p, A("无法保存附件文件"));
    result.Numbers.clear();
    return result;
  }
  // Any positive value tells later checks of AdjunctSize that the node now has attachments.
  node->Info()->AdjunctSize = 1;
  return result;
}

int TNodeAdjuncts::Remove(TTreeNode* node, const std::vector<int>& numbers) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) return 0;
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在删除附件..."), false);
  int removed = 0;
  // Numbers that Remove refuses are simply not counted; if none is removed, nothing is saved and
  // the result is 0.
  for (int n : numbers) removed += container.Remove(n) ? 1 : 0;
  if (removed == 0 || !Save(node, container)) return 0;
  return removed;
}

bool TNodeAdjuncts::Rename(TTreeNode* node, int number, const AnsiString& newName,
                           AnsiString* error) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) {
    // Only this failure fills error here; a refused rename leaves the container's own error
    // message.
    if (error) *error = A("无法读取附件文件");
    return false;
  }
  if (!container.Rename(number, newName, error)) return false;
  return Save(node, container);
}

bool TNodeAdjuncts::WriteEntry(
    TTreeNode* node, const TAdjunctInfo& entry, const std::string& data, const AnsiString& path,
    TWriteRoad road, TWrittenFile& written,
    const std::function<bool(const AnsiString&, const std::string&)>& write) {
  // Reset first, so a caller that ignores the return value still sees an empty Path after a
  // failure.
  written = TWrittenFile();
  written.Number = entry.Number;
  if (path.empty()) return false;
  // The held file, however the path spells it: that file is the one asked
  // about, taken back or used.
  const AnsiString held = HeldFileAt(path);
  if (held.empty()) {
    if (!write(path, data)) return false;
    written.Path = path;
    return true;
  }
  // A held file may hold edits its program has not given back: it is only
  // replaced on the user's word, and never unseen.
  std::string there;
  if (!ReadFileBytes(held, there)) return false;
  // Identical bytes mean nothing needs to be asked or written; the held file is used as it stands.
  if (there == data) {
    written.Path = held;
    return true;
  }
  THeldQuestion q;
  q.Road = road;
  q.EntryName = entry.Name;
  q.Path = held;
  q.CopyPath = KeepBothPath(path);
  const auto from = heldFrom_.find(held);
  // The held file belongs to whichever entry it was exported from, which can differ from the entry
  // now being written.
  q.Owner = from != heldFrom_.end() ? from->second : entry.Name;
  std::optional<TAdjunctInfo> owner;
  if (q.Owner == entry.Name) {
    owner = entry;
  } else {
    // The owner is looked up by name; if several entries share the name, the last one wins.
    for (const TAdjunctInfo& e : List(node))
      if (e.Name == q.Owner) owner = e;
  }
  q.CanTakeBack = owner.has_value() && Writable(node);
  // Without AskHeld the answer is kKeepBoth, so the held file is never overwritten.
  const THeldAnswer answer = AskHeld ? AskHeld(q) : THeldAnswer::kKeepBoth;
  if (answer == THeldAnswer::kTakeBack && q.CanTakeBack) {
    const int taken = TakeBack(node, owner->Number, held);
    // TakeBack answers the replaced entry's new number, or 0 on failure.
    if (taken == 0) return false;
    written.TookBack = true;
    if (owner->Name == entry.Name) {
      written.Path = held;
      written.Number = taken;
      return true;
    }
    // The file was another entry's: this entry's bytes still need a place.
  } else if (answer == THeldAnswer::kUseAsIs) {
    written.Path = held;
    written.Differs = true;
    if (owner) written.Number = owner->Number;
    return true;
  }
  // Reached on kKeepBoth, and also on a take-back that was refused or belonged to another entry:
  // the bytes go to a numbered copy beside the original.
  if (q.CopyPath.empty() || !write(q.CopyPath, data)) return false;
  written.Path = q.CopyPath;
  written.Copy = true;
  return true;
}

AnsiString TNodeAdjuncts::HeldFileAt(const AnsiString& path) const {
  // A held file that is there makes the path a file that is there.
  if (path.empty() || !platform::FileExists(path)) return AnsiString();
  const TClientTempDir& temp = session_.TempDir();
  if (temp.Held(path)) return path;
  for (const auto& [file, entry] : heldFrom_)
    if (temp.Held(file) && SameFile(file, path)) return file;
  return AnsiString();
}

std::vector<TNodeAdjuncts::THeldFile> TNodeAdjuncts::HeldFiles(TTreeNode* node) const {
  std::vector<THeldFile> out;
  const AnsiString dir = OpenedFolder(node);
  if (dir.empty()) return out;
  TAdjunctContainer container;
  const bool read = Read(node, container);
  for (const auto& [file, owner] : heldFrom_) {
    // Only held files that still exist and sit directly in this node's opened folder are reported.
    if (!session_.TempDir().Held(file) || !platform::FileExists(file) ||
        platform::ExtractFilePath(file) != dir)
      continue;
    THeldFile held;
    held.Path = file;
    held.Owner = owner;
    if (read)
      for (const TAdjunctInfo& e : container.List())
        if (e.Name == owner) held.Entry = e;
    std::string there, data;
    // A file counts as differing when its owner entry is gone, when either side cannot be read, or
    // when the bytes are not equal.
    held.Differs = !held.Entry || !ReadFileBytes(file, there) ||
                   !container.ReadData(held.Entry->Number, data) || there != data;
    out.push_back(std::move(held));
  }
  return out;
}

void TNodeAdjuncts::Hold(const AnsiString& path, const AnsiString& entryName) {
  session_.TempDir().Hold(path);
  // TempDir's hold and heldFrom_ are changed together; Release undoes both.
  heldFrom_[path] = entryName;
}

void TNodeAdjuncts::Release(const AnsiString& path) {
  session_.TempDir().Release(path);
  heldFrom_.erase(path);
}

AnsiString TNodeAdjuncts::KeepBothPath(const AnsiString& path) const {
  const AnsiString ext = platform::ExtractFileExt(path);
  const AnsiString stem = path.substr(0, path.size() - ext.size());
  const TClientTempDir& temp = session_.TempDir();
  for (int i = 2; i < 1000; ++i) {
    // Example: "C:\\d\\a.txt" tries "C:\\d\\a(2).txt", then (3), and so on up to (999); a path
    // without an extension just gets the suffix.
    const AnsiString candidate = stem + "(" + std::to_string(i) + ")" + ext;
    // Another file kept from an earlier run is no more written over than this one.
    if (!platform::FileExists(candidate) && !platform::DirectoryExists(candidate) &&
        !temp.Held(candidate))
      return candidate;
  }
  // All 998 candidates are taken, so WriteEntry's keep-both road fails.
  return AnsiString();
}

bool TNodeAdjuncts::Export(TTreeNode* node, int number, const AnsiString& path,
                           TWrittenFile* written) {
  TAdjunctContainer container;
  std::string data;
  if (!Read(node, container) || !container.ReadData(number, data)) return false;
  const auto entry = container.Find(number);
  if (!entry) return false;
  TWrittenFile result;
  const bool ok = WriteEntry(node, *entry, data, path, TWriteRoad::kSave, result,
                             [this](const AnsiString& p, const std::string& d) {
                               TProgressScope progress(progress_, kProcessAdjunctDel,
                                                       A("正在导出附件..."), false);
                               return WriteUserFile(p, d);
                             });
  // Copied even on failure, so the caller can see a take-back that happened before a later step
  // failed.
  if (written) *written = result;
  return ok;
}

TNodeAdjuncts::TSaveResult TNodeAdjuncts::SaveToFolder(TTreeNode* node,
                                                       const std::vector<int>& numbers,
                                                       const AnsiString& folder,
                                                       const TAskReplace& askReplace) {
  TSaveResult result;
  TAdjunctContainer container;
  if (folder.empty() || !Read(node, container)) {
    result.Failed.push_back(A("无法读取附件文件"));
    return result;
  }
  const AnsiString dir = platform::IncludeTrailingPathDelimiter(folder);
  std::vector<TAdjunctInfo> entries;
  for (int n : numbers)
    if (auto e = container.Find(n)) entries.push_back(*e);
  const auto plan = PlanSaveToFolder(entries, [&dir](const AnsiString& name) {
    return platform::FileExists(dir + name) || platform::DirectoryExists(dir + name);
  });
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const TSaveTarget& t = plan[i];
    if (t.FileName.empty()) {
      // The plan found no usable name for this entry, so it is reported by its entry name.
      result.Failed.push_back(entries[i].Name);
      continue;
    }
    const AnsiString target = dir + t.FileName;
    // A held file gets the held file's question (WriteEntry asks it), not
    // the plain one as well.
    if (t.Replaces && HeldFileAt(target).empty()) {
      // Without askReplace the file is skipped, so nothing is overwritten unasked.
      const TReplaceAnswer answer = askReplace ? askReplace(t.FileName) : TReplaceAnswer::kSkip;
      if (answer == TReplaceAnswer::kStopAll) {
        result.Stopped = true;
        // The remaining entries are not tried and are not reported as failed.
        break;
      }
      if (answer == TReplaceAnswer::kSkip) continue;
    }
    std::string data;
    TWrittenFile written;
    // A folder of that name is never replaced by a file.
    if (platform::DirectoryExists(target) || !container.ReadData(t.Number, data) ||
        !WriteEntry(node, entries[i], data, target, TWriteRoad::kSave, written, WriteUserFile)) {
      result.Failed.push_back(t.FileName);
      continue;
    }
    // A held file used as it is (Differs) is not counted as written.
    if (!written.Differs) ++result.Written;
    if (written.TookBack) {
      result.TookBack = true;
      // A take-back changed the container on disk, so it is reloaded and later entries read the
      // current data.
      Read(node, container);
    }
  }
  return result;
}

AnsiString TNodeAdjuncts::OpenedFolder(TTreeNode* node) const {
  // The node's own folder: a page run from it sees no other node's files.
  if (!node || !node->Info()) return AnsiString();
  return session_.TempDir().NodeDir(session_.OpenedDBName(), node->Info()->TID);
}

AnsiString TNodeAdjuncts::PageFolder(TTreeNode* node) const {
  if (!node || !node->Info()) return AnsiString();
  return session_.TempDir().PageDir(session_.OpenedDBName(), node->Info()->TID);
}

AnsiString TNodeAdjuncts::ExportForOpening(TTreeNode* node, int number, TWrittenFile* written,
                                           TWriteRoad road) {
  TAdjunctContainer container;
  if (written) *written = TWrittenFile();
  if (!Read(node, container)) return {};
  const auto entry = container.Find(number);
  std::string data;
  if (!entry || !container.ReadData(number, data)) return {};
  const AnsiString name = SafeAdjunctFileName(entry->Name);
  const AnsiString dir = OpenedFolder(node);
  if (name.empty() || dir.empty()) return {};
  TWrittenFile result;
  // The result is ignored because the returned Path is empty whenever WriteEntry failed.
  WriteEntry(node, *entry, data, dir + name, road, result,
             [this](const AnsiString& p, const std::string& d) {
               TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
               return WriteFileBytes(p, d);
             });
  if (written) *written = result;
  return result.Path;
}

int TNodeAdjuncts::ExportToPageFolder(TTreeNode* node, int mode, bool* tookBack) {
  TAdjunctContainer container;
  if (!Read(node, container)) return 0;
  const AnsiString dir = PageFolder(node);
  if (dir.empty()) return 0;
  std::vector<TAdjunctInfo> entries;
  for (const TAdjunctInfo& e : container.List())
    if (ExportsToPageFolder(mode, e)) entries.push_back(e);
  return WriteEntries(node, container, entries, dir, tookBack);
}

int TNodeAdjuncts::WriteEntries(TTreeNode* node, const TAdjunctContainer& container,
                                const std::vector<TAdjunctInfo>& entries, const AnsiString& dir,
                                bool* tookBack) {
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
  int written = 0;
  for (const TAdjunctInfo& e : entries) {
    const AnsiString name = SafeAdjunctFileName(e.Name);
    std::string data;
    if (name.empty() || !container.ReadData(e.Number, data)) continue;
    TWrittenFile file;
    // Counts only files that now hold the entry's bytes; a held file left as it was is not
    // counted.
    if (WriteEntry(node, e, data, dir + name, TWriteRoad::kShow, file, WriteFileBytes) &&
        !file.Differs)
      ++written;
    if (file.TookBack && tookBack) *tookBack = true;
  }
  return written;
}

int TNodeAdjuncts::WriteBesidePage(TTreeNode* node, const AnsiString& pagePath, bool* tookBack) {
  TAdjunctContainer container;
  std::string page;
  if (!Read(node, container) || !ReadFileBytes(pagePath, page)) return 0;
  const AnsiString pageName = platform::ExtractFileName(pagePath);
  std::vector<TAdjunctInfo> others;
  std::vector<AnsiString> names;
  for (const TAdjunctInfo& e : container.List()) {
    const AnsiString name = SafeAdjunctFileName(e.Name);
    // The page's own entry is skipped, so it is never written over itself.
    if (name.empty() || SameAdjunctName(name, pageName)) continue;
    others.push_back(e);
    names.push_back(name);
  }
  const std::vector<bool> refers = PageRefersTo(page, names);
  std::vector<TAdjunctInfo> entries;
  for (std::size_t i = 0; i < others.size(); ++i)
    if (refers[i]) entries.push_back(others[i]);
  return WriteEntries(node, container, entries, platform::ExtractFilePath(pagePath), tookBack);
}

int TNodeAdjuncts::TakeBack(TTreeNode* node, int number, const AnsiString& file) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) return 0;
  const auto entry = container.Find(number);
  std::string data;
  if (!entry || !ReadFileBytes(file, data)) return 0;
  TProgressScope progress(progress_, kProcessAdjunctAdd, A("正在添加附件..."), false);
  // Replace answers the entry's new number, or 0 when the data is refused.
  const int added = container.Replace(number, data);
  if (added == 0 || !Save(node, container)) return 0;
  // Marks the node as having attachments, just as AddFiles does.
  node->Info()->AdjunctSize = 1;
  return added;
}

int TNodeAdjuncts::TakeBackByName(TTreeNode* node, const AnsiString& file) {
  const auto match = MatchAdjunctByName(List(node), platform::ExtractFileName(file));
  // No entry matches the file's name, so nothing is taken back and the result is 0.
  return match ? TakeBack(node, match->Number, file) : 0;
}

}  // namespace client
