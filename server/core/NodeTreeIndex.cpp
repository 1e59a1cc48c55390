#include "server/core/NodeTreeIndex.h"

#include <sys/stat.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/AtomicFile.h"
#include "quillapi/LibraryIndexFile.h"
#include "server/core/LibraryService.h"

namespace server {

namespace {

// The file as this server last wrote it, and what it holds.
struct TKeptIndex {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = 0;
  timespec Modified{};
  std::int32_t TopId = 0;
  std::unordered_map<std::int32_t, quillapi::TIndexNode> Nodes;
  quillapi::TLibraryProperties Properties;
  // Compresses the next version from where it differs from the last one;
  // kept also when the file is read again (it knows only the texts).
  std::unique_ptr<quillapi::TIndexEnvelopeWriter> Writer =
      std::make_unique<quillapi::TIndexEnvelopeWriter>();
};

bool SameFile(const TKeptIndex& k, const struct stat& st) {
  return k.Device == st.st_dev && k.Inode == st.st_ino && k.Size == st.st_size &&
         k.Modified.tv_sec == st.st_mtim.tv_sec && k.Modified.tv_nsec == st.st_mtim.tv_nsec;
}

// Kept indexes by file path. Each entry is taken out while a change works on
// it (under the tree-index lock), so a change that fails leaves none behind.
// About a kilobyte and a half a node (the fields, the file's text and the
// compressor's states): libraries are kept up to a number of nodes in all (the
// one just changed always), the others read from their files again.
constexpr std::size_t kKeptNodes = 50000;
std::mutex gKeptLock;
std::map<std::string, std::unique_ptr<TKeptIndex>> gKept;

std::unique_ptr<TKeptIndex> TakeKept(const std::string& path) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  auto it = gKept.find(path);
  if (it == gKept.end()) return nullptr;
  auto kept = std::move(it->second);
  gKept.erase(it);
  return kept;
}

void PutKept(const std::string& path, std::unique_ptr<TKeptIndex> kept) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  std::size_t nodes = kept->Nodes.size();
  for (const auto& [p, k] : gKept) nodes += k->Nodes.size();
  for (auto it = gKept.begin(); nodes > kKeptNodes && it != gKept.end();) {
    nodes -= it->second->Nodes.size();
    it = gKept.erase(it);
  }
  gKept[path] = std::move(kept);
}

std::unique_ptr<TKeptIndex> ReadKept(const std::string& path) {
  foundation::TXmlTrans document;
  if (!quillapi::ReadLibraryIndex(path, document)) return nullptr;
  std::vector<quillapi::TIndexNode> nodes;
  auto kept = std::make_unique<TKeptIndex>();
  if (!quillapi::ReadIndexNodes(document, nodes, kept->Properties)) return nullptr;
  kept->TopId = INT32_MAX;
  for (auto& n : nodes) {
    kept->TopId = std::min(kept->TopId, n.TID);
    kept->Nodes.emplace(n.TID, std::move(n));
  }
  return kept;
}

std::int32_t Int(TLibraryTable& t, const char* name) {
  return static_cast<std::int32_t>(t.GetInt(name));
}

// The current record's fields beyond those every change reads, as QuillAPI's
// rebuild reads them (a null style reads as 1).
void ReadTexts(TLibraryTable& t, quillapi::TIndexNode& n) {
  n.Utf8Texts = false;
  n.Style = t.GetText(field::Style).empty() ? 1 : Int(t, field::Style);
  n.Title = t.GetText(field::Title);
  n.OpenRights = t.GetText(field::OpenRights);
  n.PassWord = t.GetText(field::PassWord);
  n.NodeIcon = t.GetText(field::NodeIcon);
  n.Tag = t.GetText(field::Tag);
  n.BookMarks = t.GetText(field::BookMarks);
  for (int i = 0; i < 4; ++i) n.KeepField[i] = t.GetText(field::KeepField[i]);
  n.AdjunctSize = t.BlobSize(field::Adjunct);
}

void ReadProperties(TLibraryTable& t, const quillapi::TIndexNode& top,
                    quillapi::TLibraryProperties& p) {
  p = {};
  p.OpenRights = top.OpenRights;
  p.Title = top.Title;
  p.MainTitle = t.GetText(field::MainTitle);
  p.Author = t.GetText(field::Author);
  p.Manager = t.GetText(field::Manager);
  p.Unit = t.GetText(field::Unit);
  p.Type = t.GetText(field::Type);
  p.KeyWord = t.GetText(field::KeyWord);
  p.Memo = t.GetText(field::Memo);
}

}  // namespace

bool UpdateLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable& table,
                        bool propertiesChanged) {
  return UpdateLibraryIndexFile(lib.IndexPath(library), lib.TreeIndexLock(), table,
                                propertiesChanged);
}

bool UpdateLibraryIndexFile(const std::string& path, std::shared_mutex& treeIndexLock,
                            TLibraryTable& table, bool propertiesChanged) {
  std::unique_lock<std::shared_mutex> lock(treeIndexLock);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::unique_ptr<TKeptIndex> kept = TakeKept(path);
  if (!kept || !SameFile(*kept, st)) {
    auto read = ReadKept(path);
    if (read && kept) read->Writer = std::move(kept->Writer);
    kept = std::move(read);
  }
  if (!kept) return false;

  std::vector<quillapi::TIndexNode> nodes;
  nodes.reserve(kept->Nodes.size() + 16);
  std::int32_t top = INT32_MAX;
  {
    table.SetFilter(std::nullopt);
    table.SetIndex(TTableIndex::TID);
    table.Open();
    TTableTurn turn(table);
    for (table.First(); !table.Eof(); table.Next()) {
      const std::int32_t tid = Int(table, field::TID);
      quillapi::TIndexNode n;
      auto it = kept->Nodes.find(tid);
      if (it != kept->Nodes.end()) {
        n = std::move(it->second);
      } else {
        n.TID = tid;
        ReadTexts(table, n);
      }
      n.ParentID = Int(table, field::ParentID);
      n.SortID = Int(table, field::SortId);
      n.Deleted = Int(table, field::Deleted);
      n.ModifyUser = Int(table, field::ModifyUser);
      top = std::min(top, tid);
      nodes.push_back(std::move(n));
    }
    if (nodes.empty()) return false;
    // The properties live in the top node's record.
    if (propertiesChanged || top != kept->TopId) {
      if (!table.FindKey(top)) return false;
      for (auto& n : nodes) {
        if (n.TID != top) continue;
        ReadTexts(table, n);
        ReadProperties(table, n, kept->Properties);
        break;
      }
    }
  }

  const std::string bytes =
      kept->Writer->Envelope(quillapi::LibraryIndexXml(nodes, kept->Properties));
  if (bytes.empty() || !platform::SaveFileAtomically(path, bytes)) return false;
  if (::stat(path.c_str(), &st) != 0) return false;
  kept->Device = st.st_dev;
  kept->Inode = st.st_ino;
  kept->Size = st.st_size;
  kept->Modified = st.st_mtim;
  kept->TopId = top;
  kept->Nodes.clear();
  for (auto& n : nodes) kept->Nodes.emplace(n.TID, std::move(n));
  PutKept(path, std::move(kept));
  return true;
}

void ForgetKeptLibraryIndexes() {
  std::lock_guard<std::mutex> lock(gKeptLock);
  gKept.clear();
}

}  // namespace server
