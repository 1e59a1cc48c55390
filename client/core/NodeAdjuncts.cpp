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
  return !path.empty() && platform::SaveFileAtomically(platform::ToSysPath(path), bytes, options);
}

}  // namespace

TNodeAdjuncts::TNodeAdjuncts(TClientSession& session, IProgress* progress)
    : session_(session), progress_(progress) {}

bool TNodeAdjuncts::Read(TTreeNode* node, TAdjunctContainer& container) const {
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
  __TreeNodeInfo& info = *node->Info();
  if (!container.SaveToFile(info.AdjunctFile)) return false;
  info.AdjunctChanged = true;
  return true;
}

bool TNodeAdjuncts::PrepareForAdding(TTreeNode* node) {
  if (!Writable(node)) return false;
  __TreeNodeInfo& info = *node->Info();
  if (!info.AdjunctFile.empty() && platform::FileExists(info.AdjunctFile)) return true;
  if (info.AdjunctSize > 0) {
    // The server has attachments this client holds no copy of: they are the
    // base of the new container, or the upload would drop them.
    if (!session_.DownloadAdjuncts(node)) return false;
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
    if (onFile) onFile(++done, paths.size());
    std::string data;
    if (path.empty()) continue;
    if (!ReadFileBytes(path, data)) {
      result.Failed.emplace_back(path, A("无法读取文件"));
      continue;
    }
    AnsiString error;
    const int n = container.Add(platform::ExtractFileName(path), data, pageFiles, nullptr, &error);
    if (n == 0) {
      result.Failed.emplace_back(path, error);
      continue;
    }
    result.Numbers.push_back(n);
  }
  if (result.Numbers.empty()) return result;
  if (!Save(node, container)) {
    for (const AnsiString& p : paths) result.Failed.emplace_back(p, A("无法保存附件文件"));
    result.Numbers.clear();
    return result;
  }
  node->Info()->AdjunctSize = 1;
  return result;
}

int TNodeAdjuncts::Remove(TTreeNode* node, const std::vector<int>& numbers) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) return 0;
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在删除附件..."), false);
  int removed = 0;
  for (int n : numbers) removed += container.Remove(n) ? 1 : 0;
  if (removed == 0 || !Save(node, container)) return 0;
  return removed;
}

bool TNodeAdjuncts::Rename(TTreeNode* node, int number, const AnsiString& newName,
                           AnsiString* error) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) {
    if (error) *error = A("无法读取附件文件");
    return false;
  }
  if (!container.Rename(number, newName, error)) return false;
  return Save(node, container);
}

bool TNodeAdjuncts::Export(TTreeNode* node, int number, const AnsiString& path) const {
  TAdjunctContainer container;
  std::string data;
  if (!Read(node, container) || !container.ReadData(number, data)) return false;
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
  return WriteUserFile(path, data);
}

TNodeAdjuncts::TSaveResult TNodeAdjuncts::SaveToFolder(TTreeNode* node,
                                                       const std::vector<int>& numbers,
                                                       const AnsiString& folder,
                                                       const TAskReplace& askReplace) const {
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
      result.Failed.push_back(entries[i].Name);
      continue;
    }
    if (t.Replaces) {
      const TReplaceAnswer answer = askReplace ? askReplace(t.FileName) : TReplaceAnswer::kSkip;
      if (answer == TReplaceAnswer::kStopAll) {
        result.Stopped = true;
        break;
      }
      if (answer == TReplaceAnswer::kSkip) continue;
    }
    std::string data;
    // A folder of that name is never replaced by a file.
    if (platform::DirectoryExists(dir + t.FileName) || !container.ReadData(t.Number, data) ||
        !WriteUserFile(dir + t.FileName, data)) {
      result.Failed.push_back(t.FileName);
      continue;
    }
    ++result.Written;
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

AnsiString TNodeAdjuncts::ExportForOpening(TTreeNode* node, int number) const {
  TAdjunctContainer container;
  if (!Read(node, container)) return {};
  const auto entry = container.Find(number);
  std::string data;
  if (!entry || !container.ReadData(number, data)) return {};
  const AnsiString name = SafeAdjunctFileName(entry->Name);
  const AnsiString dir = OpenedFolder(node);
  if (name.empty() || dir.empty()) return {};
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
  const AnsiString path = dir + name;
  return WriteFileBytes(path, data) ? path : AnsiString();
}

int TNodeAdjuncts::ExportToPageFolder(TTreeNode* node, int mode) const {
  TAdjunctContainer container;
  if (!Read(node, container)) return 0;
  const AnsiString dir = PageFolder(node);
  if (dir.empty()) return 0;
  TProgressScope progress(progress_, kProcessAdjunctDel, A("正在导出附件..."), false);
  int written = 0;
  for (const TAdjunctInfo& e : container.List()) {
    if (!ExportsToPageFolder(mode, e)) continue;
    const AnsiString name = SafeAdjunctFileName(e.Name);
    std::string data;
    if (name.empty() || !container.ReadData(e.Number, data)) continue;
    if (WriteFileBytes(dir + name, data)) ++written;
  }
  return written;
}

int TNodeAdjuncts::TakeBack(TTreeNode* node, int number, const AnsiString& file) {
  TAdjunctContainer container;
  if (!Writable(node) || !Read(node, container)) return 0;
  const auto entry = container.Find(number);
  std::string data;
  if (!entry || !ReadFileBytes(file, data)) return 0;
  TProgressScope progress(progress_, kProcessAdjunctAdd, A("正在添加附件..."), false);
  const int added = container.Replace(number, data);
  if (added == 0 || !Save(node, container)) return 0;
  node->Info()->AdjunctSize = 1;
  return added;
}

int TNodeAdjuncts::TakeBackByName(TTreeNode* node, const AnsiString& file) {
  const auto match = MatchAdjunctByName(List(node), platform::ExtractFileName(file));
  return match ? TakeBack(node, match->Number, file) : 0;
}

}  // namespace client
