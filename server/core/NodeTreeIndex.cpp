#include "server/core/NodeTreeIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "quillapi/LibraryIndexFile.h"
#include "server/core/LibraryService.h"
#include "server/core/TestHook.h"

namespace server {

namespace {

// The model of one library's file: every node's fields as the table holds
// them, and the file's bytes as this server last wrote them.
struct TKeptIndex {
  std::string Written;
  std::int32_t TopId = 0;
  std::vector<quillapi::TIndexNode> Nodes;  // by ascending TID
  quillapi::TLibraryProperties Properties;
  // Buffers used again by every version: the previous order of the nodes,
  // the XML text, the new file's bytes and the file as read back.
  std::vector<quillapi::TIndexNode> Spare;
  std::string Xml, Out, OnDisk;
  // Compresses the next version from where it differs from the last one.
  quillapi::TIndexEnvelopeWriter Writer;
  // Set by ReleaseBuffers, until the next version is made.
  bool Released = false;
};

// Lets go of what the model holds only to make its next version quickly: the
// buffers of the text and of the file's bytes, and each node's rendered text
// (the next version renders every node again). What the model knows (every
// node's fields, the bytes last written) stays, and so does the compressor
// with the last text, so that the next version is compressed again only
// from where it differs: compressing the whole text anew cost the first
// change after a reopening 0.1-0.2 s at 10 000 nodes.
void ReleaseBuffers(TKeptIndex& kept) {
  std::string().swap(kept.Xml);
  std::string().swap(kept.Out);
  std::string().swap(kept.OnDisk);
  std::vector<quillapi::TIndexNode>().swap(kept.Spare);
  for (const auto& n : kept.Nodes) {
    std::string().swap(n.Rendered);
    n.RenderedDepth = -1;
  }
  kept.Released = true;
}

// The heap memory of a text (none while it fits in the string itself).
std::size_t TextBytes(const std::string& s) {
  return s.capacity() > 15 ? s.capacity() + 1 : 0;
}

// An estimate of the model's memory: its buffers, node fields and texts (the
// compressor's own buffers, the last text and the file's bytes, not counted).
std::size_t ModelBytes(const TKeptIndex& kept) {
  std::size_t bytes =
      sizeof(TKeptIndex) + TextBytes(kept.Written) + TextBytes(kept.Xml) + TextBytes(kept.Out) +
      TextBytes(kept.OnDisk) +
      (kept.Nodes.capacity() + kept.Spare.capacity()) * sizeof(quillapi::TIndexNode);
  for (const auto& n : kept.Nodes) {
    const std::string* texts[] = {&n.Title, &n.OpenRights, &n.PassWord, &n.NodeIcon,
                                  &n.Tag,   &n.BookMarks,  &n.Rendered};
    for (const std::string* t : texts) bytes += TextBytes(*t);
    for (const auto& k : n.KeepField) bytes += TextBytes(k);
  }
  return bytes;
}

// Kept models by file path. Each library's model is used by one update at a
// time (its Use mutex, taken after the library's change lock and before a
// turn or the tree-index lock); that lock, not the tree-index lock, covers
// reading the table and making the text, so readers of the file wait only
// while it is checked and replaced. About two kilobytes a node (the fields,
// two copies of the text and the compressor's states): models are kept up to
// a number of nodes in all (the one just used always), the others read from
// their tables again.
// The file as this server last wrote it, handed to readers whole: a version
// is never changed once made, so a reader that took one holds a whole
// earlier version while later ones are made. With the file's identity when it
// was written, which tells a write by anyone else since.
struct TFileIdentity {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = -1;
  std::int64_t MTimeNs = -1;
  std::int64_t CTimeNs = -1;
  bool operator==(const TFileIdentity&) const = default;
};
struct TPublishedIndex {
  std::shared_ptr<const std::string> Bytes;
  TFileIdentity Identity;
};

bool IdentityOf(const std::string& path, TFileIdentity& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  id.Dev = st.st_dev;
  id.Ino = st.st_ino;
  id.Size = st.st_size;
  id.MTimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  id.CTimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

struct TKeptEntry {
  std::mutex Use;
  std::unique_ptr<TKeptIndex> Model;  // guarded by Use
  // Held only to copy or replace Published, never while anything else is
  // waited for: readers of the file take it without waiting for an update.
  std::mutex PublishLock;
  TPublishedIndex Published;  // guarded by PublishLock
};

// Replaces what readers are handed; the caller holds the tree-index lock
// exclusive, so that the identity taken is that of the file just written.
void Publish(TKeptEntry& entry, const std::string& path, std::shared_ptr<const std::string> bytes) {
  TPublishedIndex p;
  if (IdentityOf(path, p.Identity)) p.Bytes = std::move(bytes);
  std::lock_guard<std::mutex> lock(entry.PublishLock);
  entry.Published = std::move(p);
}

void Unpublish(TKeptEntry& entry) {
  TPublishedIndex gone;
  std::lock_guard<std::mutex> lock(entry.PublishLock);
  std::swap(gone, entry.Published);
}
constexpr std::size_t kKeptNodes = 50000;
std::mutex gKeptLock;  // guards gKept (the map, not the models)
std::map<std::string, std::shared_ptr<TKeptEntry>> gKept;

std::shared_ptr<TKeptEntry> EntryOf(const std::string& path) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  auto& entry = gKept[path];
  if (!entry) entry = std::make_shared<TKeptEntry>();
  return entry;
}

// The entry of a library already kept; null when there is none.
std::shared_ptr<TKeptEntry> KeptEntryOf(const std::string& path) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  const auto it = gKept.find(path);
  return it == gKept.end() ? nullptr : it->second;
}

// Drops the models of other libraries (those not in use) beyond the cap. The
// caller holds used->Use.
void LimitKept(const TKeptEntry* used) {
  std::lock_guard<std::mutex> lock(gKeptLock);
  std::size_t nodes = used->Model ? used->Model->Nodes.size() : 0;
  std::vector<std::shared_ptr<TKeptEntry>> others;
  for (const auto& [p, e] : gKept)
    if (e.get() != used) others.push_back(e);
  for (const auto& e : others) {
    std::unique_lock<std::mutex> use(e->Use, std::try_to_lock);
    if (!use) continue;
    if (!e->Model) continue;
    if (nodes + e->Model->Nodes.size() > kKeptNodes) {
      e->Model.reset();
      Unpublish(*e);
    }
    else
      nodes += e->Model->Nodes.size();
  }
}

// Whether the file holds exactly the bytes last written.
bool Unchanged(const std::string& path, TKeptIndex& kept) {
  return !kept.Written.empty() && platform::ReadWholeFile(path, kept.OnDisk) &&
         kept.OnDisk == kept.Written;
}

std::int32_t Int(TLibraryTable& t, const char* name) {
  return static_cast<std::int32_t>(t.GetInt(name));
}

// The current record's fields beyond those every change reads, as QuillAPI's
// rebuild reads them (a null style reads as 1).
void ReadTexts(TLibraryTable& t, quillapi::TIndexNode& n) {
  n.Forget();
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

quillapi::TIndexNode* FindNode(TKeptIndex& kept, std::int64_t id) {
  auto it = std::lower_bound(kept.Nodes.begin(), kept.Nodes.end(), id,
                             [](const quillapi::TIndexNode& n, std::int64_t v) { return n.TID < v; });
  return it != kept.Nodes.end() && it->TID == id ? &*it : nullptr;
}

// Reads the table into the model: the numbers of every node, the rest of new
// nodes, of the nodes named and (whole) of every node.
bool ReadTable(TLibraryTable& table, TKeptIndex& kept, const TIndexChange& change, bool whole) {
  table.SetFilter(std::nullopt);
  table.SetIndex(TTableIndex::TID);
  table.Open();
  TTableTurn turn(table);
  auto& old = kept.Nodes;
  const auto readNumbers = [&table](quillapi::TIndexNode& n) {
    const std::int32_t numbers[] = {Int(table, field::ParentID), Int(table, field::SortId),
                                    Int(table, field::Deleted), Int(table, field::ModifyUser)};
    if (n.ParentID != numbers[0] || n.SortID != numbers[1] || n.Deleted != numbers[2] ||
        n.ModifyUser != numbers[3])
      n.Forget();
    n.ParentID = numbers[0];
    n.SortID = numbers[1];
    n.Deleted = numbers[2];
    n.ModifyUser = numbers[3];
  };
  // Nearly every change keeps each node of the model where it is and at most
  // adds nodes after the last (a new node takes the highest id): the model is
  // then brought up to date where it lies, instead of every node being moved
  // into the other buffer (megabytes at 10 000 nodes, and the first change
  // after a start found that buffer not yet allocated).
  bool inPlace = false;
  if (!whole) {
    std::size_t i = 0;
    for (table.First(); !table.Eof() && i < old.size(); table.Next(), ++i) {
      if (old[i].TID != Int(table, field::TID)) break;
      readNumbers(old[i]);
    }
    inPlace = i == old.size();
    for (; inPlace && !table.Eof(); table.Next()) {
      const std::int32_t tid = Int(table, field::TID);
      if (!old.empty() && tid <= old.back().TID) {
        inPlace = false;
        break;
      }
      old.emplace_back();
      old.back().TID = tid;
      ReadTexts(table, old.back());
      readNumbers(old.back());
    }
  }
  if (!inPlace) {
    // Nodes gone or out of order: the model is merged anew from the table.
    auto& now = kept.Spare;
    now.clear();
    now.reserve(old.size() + 16);
    std::size_t i = 0;
    for (table.First(); !table.Eof(); table.Next()) {
      const std::int32_t tid = Int(table, field::TID);
      while (i < old.size() && old[i].TID < tid) ++i;
      if (!whole && i < old.size() && old[i].TID == tid) {
        now.push_back(std::move(old[i++]));
      } else {
        now.emplace_back();
        now.back().TID = tid;
        ReadTexts(table, now.back());
      }
      readNumbers(now.back());
    }
    old.swap(now);
    now.clear();
  }
  if (old.empty()) return false;
  const auto byId = [](const quillapi::TIndexNode& a, const quillapi::TIndexNode& b) {
    return a.TID < b.TID;
  };
  if (!std::is_sorted(old.begin(), old.end(), byId)) std::stable_sort(old.begin(), old.end(), byId);
  const std::int32_t top = old.front().TID;
  bool properties = whole || change.Properties || top != kept.TopId;
  if (!whole) {
    for (const std::int64_t id : change.Nodes) {
      quillapi::TIndexNode* n = FindNode(kept, id);
      if (!n || !table.FindKey(id)) continue;
      ReadTexts(table, *n);
      if (id == top) properties = true;
    }
  }
  // The properties live in the top node's record.
  if (properties) {
    if (!table.FindKey(top)) return false;
    ReadTexts(table, old.front());
    ReadProperties(table, old.front(), kept.Properties);
  }
  kept.TopId = top;
  return true;
}

// The file's bytes of the model, in kept.Out.
bool MakeBytes(TKeptIndex& kept) {
  // The text reserves room for the nodes it has (640 bytes each), so every
  // add asks for more than the buffer holds, which then moves to new memory
  // whose pages all fault in again. With an eighth more room the next adds
  // find it. (The writer hands back the text of the version before: two
  // buffers take turns.)
  const std::size_t needed = kept.Nodes.size() * 640 + 1024;
  if (kept.Xml.capacity() < needed) kept.Xml.reserve(needed + needed / 8);
  quillapi::LibraryIndexXml(kept.Nodes, kept.Properties, kept.Xml, true);
  kept.Released = false;
  return !kept.Xml.empty() && kept.Writer.Envelope(kept.Xml, kept.Out);
}

// Tests: run by an update that holds the library's change lock, its model and
// the tree-index lock exclusive, just before it replaces the file.
TTestHook<> gSaveHook;

// Replaces the file by kept.Out under the tree-index lock, unless someone
// else wrote the file since it was found as last written (checked: the model
// was then updated, not read whole) - false with *foreign set. A file that
// holds these bytes already is left as it is.
bool SaveBytes(const std::string& path, std::shared_mutex& treeIndexLock, TKeptEntry& entry,
               TKeptIndex& kept, bool checked, bool* foreign) {
  // Copied before the lock: readers wait for no copy.
  auto published = std::make_shared<const std::string>(kept.Out);
  std::unique_lock<std::shared_mutex> lock(treeIndexLock);
  const bool read = platform::ReadWholeFile(path, kept.OnDisk);
  if (checked && !(read && kept.OnDisk == kept.Written)) {
    Unpublish(entry);
    if (foreign) *foreign = true;
    return false;
  }
  gSaveHook.Run();
  if (!(read && kept.OnDisk == kept.Out) && !platform::SaveFileAtomically(path, kept.Out)) {
    // Whatever the file holds now, it may not be the version last handed out.
    Unpublish(entry);
    return false;
  }
  Publish(entry, path, std::move(published));
  lock.unlock();
  kept.Written.swap(kept.Out);
  return true;
}

}  // namespace

namespace {
bool RefreshLibraryIndexFile(TLibraryService& lib, const std::string& library, TLibraryTable* table,
                             const TIndexChange& change);
}  // namespace

bool UpdateLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable& table,
                        const TIndexChange& change) {
  return UpdateLibraryIndexFile(lib.IndexPath(library), lib.TreeIndexLock(), table, change);
}

bool UpdateLibraryIndexFile(const std::string& path, std::shared_mutex& treeIndexLock,
                            TLibraryTable& table, const TIndexChange& change) {
  const auto entry = EntryOf(path);
  std::unique_lock<std::mutex> use(entry->Use);
  std::unique_ptr<TKeptIndex> kept = std::move(entry->Model);
  // A file someone else wrote since may have been made from anything: the
  // model is read whole from the table again.
  bool whole = change.Whole || !kept;
  if (!whole) {
    std::shared_lock<std::shared_mutex> read(treeIndexLock);
    whole = !Unchanged(path, *kept);
  }
  if (!kept) kept = std::make_unique<TKeptIndex>();
  for (;;) {
    if (!ReadTable(table, *kept, change, whole) || !MakeBytes(*kept)) return false;
    bool foreign = false;
    if (SaveBytes(path, treeIndexLock, *entry, *kept, !whole, &foreign)) break;
    if (!foreign) return false;
    whole = true;
  }
  entry->Model = std::move(kept);
  LimitKept(entry.get());
  return true;
}

bool RefreshLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable* table,
                         const TIndexChange& change) {
  // Without QuillAPI's rebuild the file is left as it is, as ever.
  if (!lib.Backend().RebuildIndex) return false;
  // Every way below writes every node's mark as the table holds it, under the
  // change lock exclusive: the marks noted since the file last showed them
  // are shown, and a tree list after this one need not bring them up to date.
  auto marks = lib.TakeListedMarks(library);
  const bool written = RefreshLibraryIndexFile(lib, library, table, change);
  if (!written) lib.PutBackListedMarks(library, std::move(marks));
  return written;
}

namespace {

bool RefreshLibraryIndexFile(TLibraryService& lib, const std::string& library, TLibraryTable* table,
                             const TIndexChange& change) {
  if (table) {
    for (const bool whole : {change.Whole, true}) {
      try {
        TIndexChange c = change;
        c.Whole = whole;
        if (UpdateLibraryIndex(lib, library, *table, c)) return true;
      } catch (const std::exception& e) {
        lib.LogError(library, nullptr, e.what(), "--RebuildLibraryIndex");
      }
      if (change.Whole) break;
    }
  }
  // The table's changes are flushed: the file holds what the table does.
  std::unique_lock<std::shared_mutex> lock(lib.TreeIndexLock());
  ForgetPublishedLibraryIndex(lib.IndexPath(library));
  return lib.Backend().RebuildIndex(lib.LibraryPath(library)) > 0;
}

}  // namespace

bool RebuildLibraryIndexAt(TLibraryService& lib, const std::string& libraryPath) {
  if (!lib.Backend().RebuildIndex) return false;
  const std::string library =
      platform::FromSysPath(std::filesystem::path(libraryPath).filename().string());
  std::unique_ptr<TLibraryTable> table;
  try {
    if (lib.Backend().OpenTable) table = lib.OpenTableAt(libraryPath, "RebuildIndex");
  } catch (const std::exception& e) {
    lib.LogError(library, nullptr, e.what(), "--RebuildLibraryIndex");
    // Being compacted or unreadable: nothing of this server's may be read
    // now, and QuillAPI's rebuild would read the file behind its back.
    return false;
  }
  std::lock_guard change(lib.ChangeLock(library));
  const std::string indexPath = libraryPath + ".IDX";
  if (table) {
    try {
      table->FlushBuffers();
      TIndexChange whole;
      whole.Whole = true;
      if (UpdateLibraryIndexFile(indexPath, lib.TreeIndexLock(), *table, whole)) return true;
    } catch (const std::exception& e) {
      lib.LogError(library, nullptr, e.what(), "--RebuildLibraryIndex");
    }
  }
  std::unique_lock<std::shared_mutex> lock(lib.TreeIndexLock());
  ForgetPublishedLibraryIndex(indexPath);
  return lib.Backend().RebuildIndex(libraryPath) > 0;
}

bool SetIndexAdjunctSize(const std::string& path, std::shared_mutex& treeIndexLock,
                         std::int64_t id, std::int64_t size) {
  const auto entry = EntryOf(path);
  std::unique_lock<std::mutex> use(entry->Use);
  std::unique_ptr<TKeptIndex> kept = std::move(entry->Model);
  if (!kept) return false;
  {
    std::shared_lock<std::shared_mutex> read(treeIndexLock);
    if (!Unchanged(path, *kept)) return false;
  }
  quillapi::TIndexNode* n = FindNode(*kept, id);
  if (n && n->AdjunctSize != size) {
    n->AdjunctSize = size;
    n->Forget();
    if (!MakeBytes(*kept) || !SaveBytes(path, treeIndexLock, *entry, *kept, true, nullptr)) return false;
  }
  entry->Model = std::move(kept);
  return true;
}

std::shared_ptr<const std::string> PublishedLibraryIndex(const std::string& indexPath) {
  const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(indexPath);
  if (!entry) return nullptr;
  TPublishedIndex p;
  {
    std::lock_guard<std::mutex> lock(entry->PublishLock);
    p = entry->Published;
  }
  TFileIdentity now;
  if (!p.Bytes || !IdentityOf(indexPath, now) || !(now == p.Identity)) return nullptr;
  return p.Bytes;
}

void ForgetPublishedLibraryIndex(const std::string& indexPath) {
  if (const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(indexPath)) Unpublish(*entry);
}

bool IsLibraryIndexAsWritten(const std::string& path, const std::string& bytes) {
  const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(path);
  if (!entry) return false;
  // An update under way holds the model: the caller does not wait for it.
  std::unique_lock<std::mutex> use(entry->Use, std::try_to_lock);
  return use && entry->Model && !entry->Model->Written.empty() && entry->Model->Written == bytes;
}

bool IsLibraryIndexKept(const std::string& path) {
  const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(path);
  if (!entry) return false;
  std::lock_guard<std::mutex> use(entry->Use);
  return entry->Model != nullptr;
}

bool IsLibraryIndexKeptOrBeingMade(const std::string& path) {
  const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(path);
  if (!entry) return false;
  std::unique_lock<std::mutex> use(entry->Use, std::try_to_lock);
  return !use || entry->Model != nullptr;
}

bool ReleaseLibraryIndexBuffers(const std::string& indexPath) {
  const std::shared_ptr<TKeptEntry> entry = KeptEntryOf(indexPath);
  if (!entry) return false;
  // An update under way needs its buffers: the next sweep comes back.
  std::unique_lock<std::mutex> use(entry->Use, std::try_to_lock);
  if (!use || !entry->Model || entry->Model->Released) return false;
  ReleaseBuffers(*entry->Model);
  return true;
}

std::size_t KeptLibraryIndexBytes(const std::string& indexPath) {
  std::vector<std::shared_ptr<TKeptEntry>> entries;
  {
    std::lock_guard<std::mutex> lock(gKeptLock);
    for (const auto& [path, e] : gKept)
      if (indexPath.empty() || path == indexPath) entries.push_back(e);
  }
  std::size_t bytes = 0;
  for (const auto& e : entries) {
    std::unique_lock<std::mutex> use(e->Use, std::try_to_lock);
    if (use && e->Model) bytes += ModelBytes(*e->Model);
  }
  return bytes;
}

void SetLibraryIndexSaveHook(std::function<void()> hook) {
  gSaveHook.Set(std::move(hook));
}

void ForgetKeptLibraryIndexes() {
  std::lock_guard<std::mutex> lock(gKeptLock);
  gKept.clear();
}

}  // namespace server
