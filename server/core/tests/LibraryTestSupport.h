/*
 * LibraryServerTest::Configure hands the server three hooks into its MemStore, a table factory, an
 * index rebuild and a file creator, so library requests reach MemLibrary records rather than the
 * engine. The factory finds the MemLibrary registered under the requested path and wraps it in a
 * new MemTable, so many tables can share one library. The library's mutex guards its records,
 * stamps and auto-increment counter. A MemTable is a cursor over a sorted key view rebuilt on each
 * move, plus an edit buffer that Post commits. Hooks on MemLibrary let a test fail a post or run
 * code before a BLOB read or a table's turn.
 */
#pragma once
// An in-memory document table behind the server's TLibraryTable, and a
// server fixture whose libraries live in it: each library is a record map
// registered under its file's path (the file itself exists, empty, so the
// server finds it), the tree-index files are built from the records with
// QuillAPI's builder.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <tuple>

#include "platform/AnsiCase.h"
#include "platform/Base64.h"
#include "platform/Paths.h"
#include "quillapi/LibraryIndexFile.h"
#include "server/core/LibraryService.h"
#include "server/core/tests/ServerTestSupport.h"

namespace server::testing {

using Record = std::map<std::string, std::string>;  // upper-case field name -> value

// Field names are upper-cased so lookups ignore the caller's case: "ParentID" and "PARENTID" reach
// the same key.
inline std::string Up(std::string_view name) { return platform::UpperCase(name); }

// A missing or empty field reads as 0; other text goes through std::stoll, which throws on text
// that is not a number.
inline std::int64_t IntOf(const Record& r, std::string_view name) {
  const auto it = r.find(Up(name));
  if (it == r.end() || it->second.empty()) return 0;
  return std::stoll(it->second);
}
// A missing field reads as the empty string.
inline std::string TextOf(const Record& r, std::string_view name) {
  const auto it = r.find(Up(name));
  return it == r.end() ? std::string() : it->second;
}

// The shared state of one library: each MemTable opened on the same path holds this instance, so a
// write by one session is seen by the next.
struct MemLibrary {
  std::mutex m;
  std::map<std::int64_t, Record> records;  // by TID
  std::int64_t autoInc = 0;
  // Counts FlushBuffers calls over all tables of this library.
  std::atomic<int> flushes{0};
  // Times a table of this library was put on Index_ModifyUser (a search for marks).
  std::atomic<int> markSearches{0};
  // Called with the record about to be stored; may throw to fail the post.
  std::function<void(const Record&)> beforePost;
  // Called before a BLOB is read (set before requests run).
  std::function<void()> beforeBlobRead;
  // Called as a table's turn begins (set before requests run).
  std::function<void()> beforeTurn;
  // Whether the tables name their BLOB values by stamps (BlobStamp): a post
  // that sets a BLOB gives it a new one; Put takes the node's away.
  bool stampBlobs = false;
  // The stamp of each BLOB, keyed by TID and upper-case field name; values come from stampClock,
  // so a later post gets a larger stamp.
  std::map<std::pair<std::int64_t, std::string>, std::uint64_t> stamps;  // (TID, field)
  std::uint64_t stampClock = 0;

  // Returns a copy, empty when the TID is absent, so the caller keeps no reference into the locked
  // map.
  Record Get(std::int64_t tid) {
    std::lock_guard<std::mutex> lock(m);
    const auto it = records.find(tid);
    return it == records.end() ? Record{} : it->second;
  }
  bool Has(std::int64_t tid) {
    std::lock_guard<std::mutex> lock(m);
    return records.count(tid) != 0;
  }
  // Seeds a record past the table: forces its TID field to match the key, drops the node's stamps
  // so BlobStamp answers 0 for it, and raises autoInc so an insert does not reuse the TID; Put(4)
  // with autoInc 3 makes the next insert TID 5.
  void Put(std::int64_t tid, Record r) {
    std::lock_guard<std::mutex> lock(m);
    r[Up("TID")] = std::to_string(tid);
    records[tid] = std::move(r);
    std::erase_if(stamps, [tid](const auto& s) { return s.first.first == tid; });
    autoInc = std::max(autoInc, tid);
  }
};

// Each move rebuilds the filtered, sorted view and searches it for the cursor's key, so records
// that other tables add or remove are seen at the next step.
class MemTable : public TLibraryTable {
 public:
  explicit MemTable(std::shared_ptr<MemLibrary> lib) : lib_(std::move(lib)) {}

  void Open() override { active_ = true; }
  void Close() override {
    active_ = false;
    mode_ = Mode::Browse;
    eof_ = true;
  }
  bool Active() const override { return active_; }
  // Setting an index drops the position, so First, Last or FindKey must come before any read.
  void SetIndex(TTableIndex index) override {
    if (index == TTableIndex::ModifyUser) ++lib_->markSearches;
    index_ = index;
    eof_ = true;
  }
  void SetFilter(const std::optional<TTableFilter>& filter) override { filter_ = filter; }

  // Positions on the smallest key, or sets Eof when the filter leaves nothing.
  void First() override {
    Check();
    const auto v = View();
    Position(v.empty() ? std::nullopt : std::optional<Key>(v.front()));
  }
  void Last() override {
    Check();
    const auto v = View();
    Position(v.empty() ? std::nullopt : std::optional<Key>(v.back()));
  }
  // upper_bound on the old key moves to the first greater key, so Next still works when the
  // current record was deleted in the meantime.
  void Next() override {
    Check();
    if (eof_) return;
    const auto v = View();
    const auto it = std::upper_bound(v.begin(), v.end(), key_);
    Position(it == v.end() ? std::nullopt : std::optional<Key>(*it));
  }
  bool Eof() override { return eof_; }
  std::int64_t RecordCount() override {
    Check();
    return static_cast<std::int64_t>(View().size());
  }
  // Throws unless the TID index is set; scans the view, so a filtered-out TID is not found, and on
  // false the position stays as it was.
  bool FindKey(std::int64_t tid) override {
    Check();
    if (index_ != TTableIndex::TID) throw std::runtime_error("FindKey needs Index_TID");
    for (const auto& k : View())
      if (std::get<1>(k) == tid) {
        Position(k);
        return true;
      }
    return false;
  }

  std::int64_t GetInt(std::string_view name) override { return IntOf(Current(), name); }
  std::string GetText(std::string_view name) override { return TextOf(Current(), name); }
  // beforeBlobRead runs first, so a test can make the read fail or wait before any bytes come
  // back.
  std::string GetBlob(std::string_view name) override {
    if (lib_->beforeBlobRead) lib_->beforeBlobRead();
    return TextOf(Current(), name);
  }
  std::int64_t BlobSize(std::string_view name) override {
    return static_cast<std::int64_t>(TextOf(Current(), name).size());
  }
  // Gives 0 when stamping is off, while an edit or insert is pending, or when the node has no
  // stamp (e.g. seeded by Put); otherwise the stamp of the last post that set this field.
  std::uint64_t BlobStamp(std::string_view name) override {
    if (!lib_->stampBlobs || mode_ != Mode::Browse) return 0;
    const std::int64_t tid = IntOf(Current(), "TID");
    std::lock_guard<std::mutex> lock(lib_->m);
    const auto it = lib_->stamps.find({tid, Up(name)});
    return it == lib_->stamps.end() ? 0 : it->second;
  }
  void BeginTurn() override {
    if (lib_->beforeTurn) lib_->beforeTurn();
  }

  // Copies the current record into the buffer and remembers its TID so Post can tell whether the
  // edit changed it.
  void Edit() override {
    blobsSet_.clear();
    buffer_ = Current();
    editTid_ = std::get<1>(key_);
    mode_ = Mode::Edit;
  }
  // Starts from an empty buffer; Post picks the TID unless the buffer sets one.
  void Append() override {
    Check();
    buffer_.clear();
    blobsSet_.clear();
    mode_ = Mode::Insert;
  }
  void SetInt(std::string_view name, std::int64_t value) override { Buffer()[Up(name)] = std::to_string(value); }
  void SetText(std::string_view name, const std::string& value) override { Buffer()[Up(name)] = value; }
  // The name is remembered so Post stamps only the BLOBs set in this edit.
  void SetBlob(std::string_view name, std::string_view bytes) override {
    Buffer()[Up(name)] = std::string(bytes);
    blobsSet_.insert(Up(name));
  }
  // Buffer() throws outside Edit and Insert. An insert with TID 0 takes autoInc + 1, so autoInc 4
  // gives TID 5. A new or changed TID that already exists throws "key violation" and an edited
  // record removed meanwhile throws "record gone"; beforePost runs after these checks and before
  // any change, so its throw leaves records, stamps and autoInc untouched.
  void Post() override {
    Buffer();
    std::lock_guard<std::mutex> lock(lib_->m);
    std::int64_t tid = IntOf(buffer_, "TID");
    if (mode_ == Mode::Insert && tid == 0) tid = lib_->autoInc + 1;
    buffer_["TID"] = std::to_string(tid);
    const bool moved = mode_ == Mode::Insert || tid != editTid_;
    if (moved && lib_->records.count(tid)) throw std::runtime_error("key violation");
    if (mode_ == Mode::Edit && !lib_->records.count(editTid_)) throw std::runtime_error("record gone");
    if (lib_->beforePost) lib_->beforePost(buffer_);
    // When the edit changed the TID, the old entry is removed so the record moves to its new key.
    if (mode_ == Mode::Edit && moved) lib_->records.erase(editTid_);
    lib_->records[tid] = buffer_;
    for (const std::string& name : blobsSet_) lib_->stamps[{tid, name}] = ++lib_->stampClock;
    blobsSet_.clear();
    lib_->autoInc = std::max(lib_->autoInc, tid);
    mode_ = Mode::Browse;
    // After the post the cursor stands on the posted record.
    key_ = KeyOf(buffer_);
    eof_ = false;
  }
  void Cancel() override { mode_ = Mode::Browse; }
  // Removes the current record and steps to the first key after it, so repeated Delete calls walk
  // forward until Eof.
  void Delete() override {
    const Record r = Current();
    {
      std::lock_guard<std::mutex> lock(lib_->m);
      lib_->records.erase(IntOf(r, "TID"));
    }
    const auto v = View();
    const auto it = std::upper_bound(v.begin(), v.end(), key_);
    Position(it == v.end() ? std::nullopt : std::optional<Key>(*it));
  }
  // The highest TID ever stored, not a count; deleting records does not lower it.
  std::int64_t LastAutoIncValue() override {
    std::lock_guard<std::mutex> lock(lib_->m);
    return lib_->autoInc;
  }
  void FlushBuffers() override { ++lib_->flushes; }

 private:
  enum class Mode { Browse, Edit, Insert };
  using Key = std::tuple<std::int64_t, std::int64_t>;  // (index value, TID)

  // Cursor operations need Open first; after Close they throw.
  void Check() const {
    if (!active_) throw std::runtime_error("table closed");
  }
  Record& Buffer() {
    if (mode_ == Mode::Browse) throw std::runtime_error("not in edit mode");
    return buffer_;
  }
  // The key is (ModifyUser, TID) on the ModifyUser index and (TID, TID) otherwise, so sorting
  // orders by index value, then TID.
  Key KeyOf(const Record& r) const {
    const std::int64_t tid = IntOf(r, "TID");
    return {index_ == TTableIndex::ModifyUser ? IntOf(r, "ModifyUser") : tid, tid};
  }
  // Without a filter every record passes; with one, the chosen field must equal Value, and
  // NotDeleted also drops records whose Deleted is 1.
  bool Matches(const Record& r) const {
    if (!filter_) return true;
    const char* name = filter_->Field == TTableFilter::TField::ParentID ? "ParentID" : "ModifyUser";
    if (IntOf(r, name) != filter_->Value) return false;
    return !filter_->NotDeleted || IntOf(r, "Deleted") != 1;
  }
  std::vector<Key> View() const {
    std::lock_guard<std::mutex> lock(lib_->m);
    std::vector<Key> v;
    for (const auto& [tid, r] : lib_->records)
      if (Matches(r)) v.push_back(KeyOf(r));
    std::sort(v.begin(), v.end());
    return v;
  }
  // Any positioning drops a pending edit or insert back to browsing.
  void Position(std::optional<Key> k) {
    mode_ = Mode::Browse;
    eof_ = !k;
    if (k) key_ = *k;
  }
  // During an edit or insert the buffer is the current record, so reads see values not yet posted;
  // in browsing it re-reads by TID and throws if another table deleted it.
  Record Current() {
    Check();
    if (mode_ != Mode::Browse) return buffer_;
    if (eof_) throw std::runtime_error("no current record");
    std::lock_guard<std::mutex> lock(lib_->m);
    const auto it = lib_->records.find(std::get<1>(key_));
    if (it == lib_->records.end()) throw std::runtime_error("record deleted");
    return it->second;
  }

  std::shared_ptr<MemLibrary> lib_;
  bool active_ = false;
  TTableIndex index_ = TTableIndex::TID;
  std::optional<TTableFilter> filter_;
  Key key_{0, 0};
  bool eof_ = true;
  Mode mode_ = Mode::Browse;
  Record buffer_;
  std::set<std::string> blobsSet_;  // the BLOBs set in the buffer
  std::int64_t editTid_ = 0;
};

// The libraries of a test, by file path.
class MemStore {
 public:
  // Gives nullptr for a path never added; the factory turns that into an exception.
  std::shared_ptr<MemLibrary> Find(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    const auto it = libs_.find(path);
    return it == libs_.end() ? nullptr : it->second;
  }
  // Replaces any library already registered at the same path.
  std::shared_ptr<MemLibrary> Add(const std::string& path) {
    auto lib = std::make_shared<MemLibrary>();
    std::lock_guard<std::mutex> lock(m_);
    libs_[path] = lib;
    return lib;
  }
  std::atomic<int> opened{0};
  std::atomic<int> rebuilds{0};
  std::string lastPassword;
  std::vector<std::string> sessionNames;

  // Opening an unregistered path throws "cannot open"; each successful open records its password
  // and session name under m_ for later checks.
  TLibraryTableFactory Factory() {
    return [this](const TLibraryTableParams& p) -> std::unique_ptr<TLibraryTable> {
      auto lib = Find(p.Path);
      if (!lib) throw std::runtime_error("cannot open " + p.Path);
      ++opened;
      std::lock_guard<std::mutex> lock(m_);
      lastPassword = p.Password;
      sessionNames.push_back(p.SessionName);
      return std::make_unique<MemTable>(lib);
    };
  }

  // The tree-index file from the records, as CreateQLRYXML builds it.
  int Rebuild(const std::string& path) {
    // Gives -1 for an unknown path or a failed write, 1 when the index file was written.
    auto lib = Find(path);
    if (!lib) return -1;
    ++rebuilds;
    std::vector<quillapi::TIndexNode> nodes;
    quillapi::TLibraryProperties props;
    {
      std::lock_guard<std::mutex> lock(lib->m);
      for (const auto& [tid, r] : lib->records) {
        quillapi::TIndexNode n;
        n.TID = static_cast<std::int32_t>(tid);
        n.ParentID = static_cast<std::int32_t>(IntOf(r, "ParentID"));
        n.Style = static_cast<std::int32_t>(IntOf(r, "Style"));
        n.Deleted = static_cast<std::int32_t>(IntOf(r, "Deleted"));
        n.SortID = static_cast<std::int32_t>(IntOf(r, "SortId"));
        n.ModifyUser = static_cast<std::int32_t>(IntOf(r, "ModifyUser"));
        n.AdjunctSize = static_cast<std::int64_t>(TextOf(r, "Adjunct").size());
        n.Title = TextOf(r, "Title");
        n.OpenRights = TextOf(r, "OpenRights");
        n.PassWord = TextOf(r, "PassWord");
        n.Tag = TextOf(r, "Tag");
        for (int i = 0; i < 4; ++i) n.KeepField[i] = TextOf(r, "KeepField" + std::to_string(i + 1));
        nodes.push_back(n);
      }
      // The library's properties come from the lowest-TID record, the root that Create makes.
      if (!lib->records.empty()) {
        const Record& first = lib->records.begin()->second;
        props.OpenRights = TextOf(first, "OpenRights");
        props.Title = TextOf(first, "Title");
        props.Author = TextOf(first, "author");
      }
    }
    // The index file sits beside the library, its name the library's path plus ".IDX".
    return quillapi::WriteLibraryIndexFile(path + ".IDX", nodes, props) ? 1 : -1;
  }

  // A new library file with its root record (TID 1), as CreateQLRY makes it.
  int Create(const std::string& path) {
    // An existing file gives -65 and leaves the store unchanged; otherwise an empty file is
    // written so the server finds the library on disk.
    if (platform::FileExists(platform::FromSysPath(path))) return -65;
    WriteFile(path, "");
    auto lib = Add(path);
    lib->Put(1, {{"PARENTID", "0"}, {"TITLE", "root"}, {"STYLE", "1"}, {"SORTID", "1"}});
    return Rebuild(path);
  }

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<MemLibrary>> libs_;
};

// A server with libraries in memory, a library "A.QLRY" already made and
// listed, and two users.
class LibraryServerTest : public ServerTest {
 protected:
  // Routes table opening, index rebuild and file creation to store_, so no request reaches the
  // engine's files.
  void Configure(TServerOptions& o) override {
    o.OpenLibraryTable = store_.Factory();
    o.RebuildLibraryIndex = [this](const std::string& p) { return store_.Rebuild(p); };
    o.CreateLibraryFile = [this](const std::string& p) { return store_.Create(p); };
  }
  // The two users come before the library, and MakeLibrary needs srv_ from ServerTest::SetUp.
  void SetUp() override {
    ServerTest::SetUp();
    ASSERT_EQ(AddUser("wang", "pw"), 1);
    ASSERT_EQ(AddUser("li", "pw"), 1);
    a_ = MakeLibrary("A.QLRY");
  }

  std::string Folder() { return srv_->State().LibraryFolder(); }
  std::string IndexFile(const std::string& name) { return Folder() + name + ".IDX"; }

  // Library with root 1 and nodes 2, 3 (children of 1) and 4 (child of 3).
  std::shared_ptr<MemLibrary> MakeLibrary(const std::string& name) {
    const std::string path = Folder() + name;
    EXPECT_EQ(store_.Create(path), 1);
    auto lib = store_.Find(path);
    lib->Put(2, {{"PARENTID", "1"}, {"TITLE", "two"}, {"SORTID", "1"}, {"DOC", "body 2"}});
    lib->Put(3, {{"PARENTID", "1"}, {"TITLE", "three"}, {"SORTID", "2"}, {"DOC", "body 3"}});
    lib->Put(4, {{"PARENTID", "3"}, {"TITLE", "four"}, {"SORTID", "1"}});
    // Records seeded after Create exist only in memory, so this second Rebuild brings the index
    // file up to date, and RebuildLibraryList makes the server list the new library.
    store_.Rebuild(path);
    srv_->State().RebuildLibraryList();
    return lib;
  }

  // The user's id (as LOGIN answered it).
  std::string LoginId(const std::string& name, const std::string& from = "127.0.0.1") {
    // Every test user's password is "pw", as SetUp adds them.
    const Reply r = Login(name, "pw", from);
    EXPECT_GT(r.Code(), 0);
    return r["UID"];
  }

  // A request through the client link (from 127.0.0.1) or, from another
  // address, through a raw socket bound to it.
  Reply Op(const std::string& user, const std::string& op, Fields more = {},
           const std::string& from = "127.0.0.1") {
    // OPNAME and USERNAME come first, the extra fields after them in the given order.
    Fields f{{"OPNAME", op}, {"USERNAME", user}};
    f.insert(f.end(), more.begin(), more.end());
    if (from != "127.0.0.1") return Send(f, from);
    return ClientExchange(srv_->RequestPort(), f);
  }
  Reply GetDoc(const std::string& user, int tid, const std::string& library = "A.QLRY",
               Fields more = {}) {
    Fields f{{"GETDBDOC", library}, {"TID", std::to_string(tid)}};
    f.insert(f.end(), more.begin(), more.end());
    return Op(user, "GETDBDOC", f);
  }
  Reply SetDoc(const std::string& user, int tid, const std::string& body,
               const std::string& library = "A.QLRY", Fields more = {}) {
    Fields f{{"SETDBDOC", library}, {"TID", std::to_string(tid)},
             {"BINARYSTREAM", platform::Base64Encode(body)}};
    f.insert(f.end(), more.begin(), more.end());
    return Op(user, "SETDBDOC", f);
  }

  MemStore store_;
  std::shared_ptr<MemLibrary> a_;
};

}  // namespace server::testing
