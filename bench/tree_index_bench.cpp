// Costs of keeping a library's tree-index file (<library>.IDX) up to date after a tree change, at
// 1 000 and 10 000 nodes (--large: also 50 000):
//   - BM_FullRebuild: the rebuild from the library file alone, as QuillAPI's CreateQLRYXML does
//     it (the library opened, its table's key derived, every record read);
//   - BM_TreeChange: one tree change as the server applies it (a node moved: the record changed,
//     then the file brought up to date through the library's kept model);
//   - BM_ServerChange: every tree command through the protocol, answered by a real server
//     (SETNODEINFO, SETATTRIBLISE, ADDNEWTITLE, MOVETITLE, DELETETITLE, BATCHMOVESORTID), the
//     server's CPU taken as the process's (the client's link is a small part of it);
//   - BM_FirstChangeAfterStart: a new server, the library opened as a client opens it, then the
//     first add (timed apart from the opening);
//   - BM_TreeReadDuringChanges: a reader's GETDBTREE while two other users change the tree,
//     against the same reader alone (p90 of its wall times; goal: at most 3x);
//   - BM_RebuildAfterCompaction: the rebuild that ends a compaction from the console;
//   - reference: reading, inflating and parsing the file and writing it back unchanged (what any
//     change of the file costs at least, since the file is one compressed document).
// Goals: every change at 10 000 nodes at most 50 ms of CPU (against 50 ms of a busy loop timed in
// the same run; the wall time, which adds the waits for the disk's syncs, is shown beside it), and
// the server's own change at most 3x the reference at each size, so that its cost grows with the
// file and not faster. Every case through the server starts with no user on any library and
// leaves none (a user's session holds its library open, which refuses BATCHMOVESORTID with -39 and
// a compaction), in whatever order the cases run. Writes a temporary folder.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "platform/Streams.h"
#include "quillapi/LibraryFile.h"
#include "quillapi/LibraryIndexFile.h"
#include "quillapi/LibrarySchema.h"
#include "quillapi/QuillAPI.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/ConfigFile.h"
#include "server/core/EngineLibraryTable.h"
#include "server/core/QuillServer.h"
#include "server/core/LibraryGate.h"
#include "server/core/LibraryService.h"
#include "server/core/NodeTreeIndex.h"
#include "platform/Base64.h"
#include "platform/Paths.h"


namespace {

using namespace dbengine;

class TBenchUser final : public TVizuDatasetLink {
 public:
  bool InMemory() const override { return false; }
  bool Temporary() const override { return false; }
  platform::AnsiString Password() const override { return quillapi::kDefaultTablePassword; }
  bool GetEncrypted() const override { return true; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool CacheEnabled() const override { return true; }
};

// A library file of `nodes` nodes under a private folder: a tree a few levels deep with
// scattered parents, short titles, a few rights texts.
struct TLibrary {
  // In a folder of its own, or in libraryFolder (kept) when one is given.
  explicit TLibrary(int nodes, const std::string& libraryFolder = "") {
    if (libraryFolder.empty()) {
      char pattern[] = "/tmp/tree_index_bench.XXXXXX";
      Folder = ::mkdtemp(pattern);
      Path = Folder + "/Bench.QLRY";
    } else {
      Path = libraryFolder + "Bench" + std::to_string(nodes) + ".QLRY";
    }
    if (quillapi::CreateLibraryFile(Path, quillapi::kDefaultTablePassword) != quillapi::kOk)
      throw std::runtime_error("the library is not made");
    TVizuEngineScope engine;
    TVizuDatabase db;
    db.SetDatabaseName("TreeIndexBench");
    db.SetDatabaseFileName(Path);
    db.Open();
    TBenchUser user;
    TVizuDataManager* table = nullptr;
    if (vzConnectDataset(*db.Handle(), quillapi::kDocumentTable, user, table) != otOpened)
      throw std::runtime_error("the table does not open");
    {
      TEngineGuard guard(table->Section());
      const TRecordGeometry& g = table->Geometry();
      const auto no = [&](const char* name) { return table->InternalGetFieldNo(name, true); };
      const auto setInt = [&](std::vector<uint8_t>& r, const char* name, int32_t v) {
        const int32_t n = no(name);
        std::memcpy(r.data() + g.FieldOffsets[static_cast<size_t>(n)], &v, 4);
        r[static_cast<size_t>(g.BitmapOffset + n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
      };
      const auto setMemo = [&](std::vector<uint8_t>& r, int32_t rec, const char* name,
                               const std::string& text) {
        const int32_t n = no(name);
        platform::TMemoryStream s;
        s.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        s.SetPosition(0);
        table->BLOBStorage()->vzWriteBLOBValue(&s, n, rec);
        r[static_cast<size_t>(g.BitmapOffset + n / 8)] &= static_cast<uint8_t>(~(1u << (n % 8)));
      };
      for (int32_t tid = 2; tid <= nodes; ++tid) {
        std::vector<uint8_t> r(static_cast<size_t>(g.RecordSize), 0);
        std::fill_n(r.begin() + g.BitmapOffset, g.BitmapSize, uint8_t{0xFF});
        std::memcpy(r.data() + g.IdOffset, &tid, 4);
        const int32_t parent = tid < 12 ? 1 : 1 + static_cast<int32_t>((tid * 7919LL) % (tid / 3));
        setInt(r, "TID", tid);
        setInt(r, "ParentID", parent);
        setInt(r, "Style", 1);
        setInt(r, "ModifyUser", 0);
        setInt(r, "Deleted", tid % 97 == 0 ? 1 : 0);
        setInt(r, "SortId", tid);
        const int32_t rec = table->Header().RecordCount;
        table->BLOBStorage()->vzAddBLOBRecord();
        setMemo(r, rec, "Title", "Node " + std::to_string(tid) + " of the bench library");
        if (tid % 10 == 0) setMemo(r, rec, "OpenRights", "3:1\r\n5:2\r\n");
        table->vzAddRecord(r.data(), 0);
      }
    }
    table->FlushBuffers();
    vzDisconnectDataset(*table, user);
    db.Close();
    if (quillapi::RebuildLibraryIndexFile(Path, quillapi::kDefaultTablePassword) != quillapi::kOk)
      throw std::runtime_error("the index is not built");
    Nodes = nodes;
  }
  ~TLibrary() {
    if (!Folder.empty()) std::filesystem::remove_all(Folder);
  }

  std::string Folder, Path;
  int Nodes = 0;
};

TLibrary& Library(int nodes) {
  static std::map<int, std::unique_ptr<TLibrary>> libraries;
  auto& l = libraries[nodes];
  if (!l) l = std::make_unique<TLibrary>(nodes);
  return *l;
}

void BM_FullRebuild(benchmark::State& state) {
  TLibrary& l = Library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (quillapi::RebuildLibraryIndexFile(l.Path, quillapi::kDefaultTablePassword) !=
        quillapi::kOk) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
}

void BM_IndexRoundTrip(benchmark::State& state) {
  TLibrary& l = Library(static_cast<int>(state.range(0)));
  const std::string index = l.Path + ".IDX";
  for (auto _ : state) {
    foundation::TXmlTrans doc;
    if (!quillapi::ReadLibraryIndex(index, doc) || !quillapi::WriteLibraryIndex(index, doc)) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
}

// One tree change as the server makes it: a node moved under another parent through the
// server's table on the library, then the tree-index file brought up to date from that table.
// The first change of a run reads the file (not timed); the following ones work on what the
// server keeps of it.
void BM_TreeChange(benchmark::State& state) {
  TLibrary& l = Library(static_cast<int>(state.range(0)));
  std::shared_mutex treeIndexLock;
  auto table = server::EngineLibraryTables()(
      {l.Path, quillapi::kDefaultTablePassword, "TreeIndexBench" + std::to_string(l.Nodes)});
  table->SetIndex(server::TTableIndex::TID);
  table->Open();
  const std::string index = l.Path + ".IDX";
  int32_t k = 0;
  const auto change = [&] {
    k = (k + 7919) % (l.Nodes - 20);
    const int64_t node = 12 + k;
    if (!table->FindKey(node)) return false;
    table->Edit();
    table->SetInt("ParentID", 1 + k % 10);
    table->SetInt("SortId", k);
    table->Post();
    table->FlushBuffers();
    return server::UpdateLibraryIndexFile(index, treeIndexLock, *table, {});
  };
  if (change()) {
    for (auto _ : state) {
      if (!change()) {
        state.SkipWithError("change failed");
        break;
      }
    }
  } else {
    state.SkipWithError("change failed");
  }
  table->Close();
}

// The sizes measured through a real server; 50 000 nodes only with --large (filling that library
// takes minutes).
std::vector<int> gSizes = {1000, 10000};

// A whole server on its own program folder with the libraries of every size, one user logged
// in, and a client link to it. Restart() starts a new server on the same folder, with nothing kept
// of the tree-index files (as a new process).
struct TBenchServer {
  TBenchServer() {
    char pattern[] = "/tmp/tree_index_bench_server.XXXXXX";
    Folder = ::mkdtemp(pattern);
    std::filesystem::create_directory(Folder + "/QLRY");
    {
      std::ofstream cfg(Folder + "/config.cfg", std::ios::binary);
      cfg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
          << "    <QLRY_PATH>" << Folder << "/QLRY/</QLRY_PATH>\r\n"
          << "  </CFGFORMSETING>\r\n</CFGROOT>\r\n";
    }
    ::setenv(quillapi::kAdminPasswordVariable, "Bench admin pw", 1);
    foundation::SetConfigFileName(Folder + "/config.cfg");
    foundation::ClearConfigCache();
    for (int n : gSizes) Libraries[n] = std::make_unique<TLibrary>(n, Folder + "/QLRY/");
    Start();
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = 2;
    quillapi::SetRecordText(r.Name, "bench");
    quillapi::SetRecordText(r.Password, "bench pw");
    if (Server->Api().Call(server::TAccountExport::UserAdd, r).value_or(0) != 1)
      throw std::runtime_error("no user");
    Login();
  }
  ~TBenchServer() {
    Server.reset();
    Libraries.clear();
    std::filesystem::remove_all(Folder);
  }

  void Start() {
    server::TServerOptions o;
    o.ProgramFolder = Folder;
    o.BindAddress = "127.0.0.1";
    o.RequestPort = 0;
    o.HeartbeatPort = 0;
    o.QuillAPIPath = std::string(QUILL_BIN_DIR) + "/QuillAPI.so";
    o.OpenLibraryTable = server::EngineLibraryTables();
    Server = std::make_unique<server::TQuillServer>(o);
    std::string error;
    if (!Server->Start(error)) throw std::runtime_error("the server did not start: " + error);
  }
  void Login() {
    if (Call({{"OPNAME", "LOGIN"}, {"USERNAME", "bench"}, {"Password", "bench pw"}}) <= 0)
      throw std::runtime_error("no login");
  }
  // Every user the bench logged in leaves the library it has open (CLOSEDB, as a client that
  // closes it sends it); a user who is not online is answered the same. False when a user's
  // answer did not come.
  bool CloseLibraries() {
    bool all = Call({{"OPNAME", "CLOSEDB"}, {"USERNAME", "bench"}}) == 1;
    for (auto& [name, link] : Others)
      all = CallOn(*link, {{"OPNAME", "CLOSEDB"}, {"USERNAME", name}}) == 1 && all;
    return all;
  }
  // The libraries some online user has open; empty when nobody holds any.
  std::string HeldLibraries() {
    std::string held;
    for (const auto& [n, l] : Libraries) {
      const std::string library = "Bench" + std::to_string(n) + ".QLRY";
      if (Server->State().Users.IsLibraryOpen(library))
        held += (held.empty() ? "" : ", ") + library;
    }
    return held;
  }
  void Restart() {
    Server.reset();
    server::ForgetKeptLibraryIndexes();
    Start();
    Login();
  }

  // The reply's RETURNVALUE, 0 when none came.
  int Call(const std::vector<std::pair<std::string, std::string>>& fields) { return CallOn(Link, fields); }
  int CallOn(foundation::TClientTCPLink& link, const std::vector<std::pair<std::string, std::string>>& fields) {
    foundation::TXmlTrans doc;
    for (const auto& [k, v] : fields) doc.SetField(k, v);
    const std::string xml = doc.SaveToString();
    platform::TMemoryStream s;
    s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
    int code = 0;
    link.OnReceive = [&](foundation::TXmlTrans* reply) {
      code = std::atoi(foundation::GetNodeValue(
                           foundation::NodeByName(reply->GetXmlRoot(), "RETURNVALUE"), "")
                           .c_str());
      return 1;
    };
    if (link.SendRequest(Server->RequestPort(), "127.0.0.1", &s, false) != 1) return 0;
    return code;
  }
  // Another user of the same rights as the bench's (made when missing), logged in on a link of
  // its own unless online already.
  bool AddUser(const std::string& name) {
    auto& link = Others[name];
    if (!link) link = std::make_unique<foundation::TClientTCPLink>();
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = 2;
    quillapi::SetRecordText(r.Name, name);
    quillapi::SetRecordText(r.Password, "bench pw");
    Server->Api().Call(server::TAccountExport::UserAdd, r);
    const int code =
        CallOn(*link, {{"OPNAME", "LOGIN"}, {"USERNAME", name}, {"Password", "bench pw"}});
    return code > 0 || code == -31;
  }
  // GETDBTREE, as a client opens a library.
  bool Open(const std::string& library) {
    return Call({{"OPNAME", "GETDBTREE"}, {"USERNAME", "bench"}, {"GETDBTREE", library}}) == 1;
  }

  std::string Folder;
  std::map<int, std::unique_ptr<TLibrary>> Libraries;
  std::unique_ptr<server::TQuillServer> Server;
  foundation::TClientTCPLink Link;
  // The other users (AddUser) and their links, by name.
  std::map<std::string, std::unique_ptr<foundation::TClientTCPLink>> Others;
};

std::unique_ptr<TBenchServer> gServer;

// A case through the server: it starts with no user on any library, or is skipped saying who
// holds what (a case before it left a user there), and whatever it opened is closed when it
// ends, however it ends. After a skip the case returns at once (no timing call may follow).
class TServerCase {
 public:
  explicit TServerCase(benchmark::State& state) {
    const std::string held = gServer->HeldLibraries();
    if (!held.empty()) state.SkipWithError(("held at the start: " + held).c_str());
  }
  ~TServerCase() { gServer->CloseLibraries(); }
  TServerCase(const TServerCase&) = delete;
  TServerCase& operator=(const TServerCase&) = delete;
};

using TFields = std::vector<std::pair<std::string, std::string>>;

std::string Base64(const std::string& s) {
  return platform::Base64Encode(s);
}
std::string IdList(int id) {
  return Base64(std::to_string(id));
}

// What one tree change sends: the k-th change of its kind on a library of n nodes. Nodes are
// spread over the whole tree (and so over the whole file).
enum TKind { kRename, kProperties, kAdd, kMove, kDelete, kBatchMove, kKinds };
const char* const kKindNames[kKinds] = {"SETNODEINFO", "SETATTRIBLISE", "ADDNEWTITLE",
                                        "MOVETITLE",   "DELETETITLE",   "BATCHMOVESORTID"};

TFields Request(TKind kind, const std::string& library, int n, int k,
                const std::string& user = "bench") {
  // Every tenth node carries rights that keep the bench's user out: none of those.
  int node = 12 + static_cast<int>((k * 7919LL) % (n - 20));
  if (node % 10 == 0) ++node;
  const std::string id = std::to_string(node);
  TFields f = {{"OPNAME", kKindNames[kind]}, {"USERNAME", user}};
  switch (kind) {
    case kRename: {
      foundation::TXmlTrans info;
      info.SetField("NodeTID", id);
      info.SetField("NodeTitle", "Renamed " + std::to_string(k));
      info.SetField("NodeTag", "tag " + std::to_string(k));
      f.insert(f.end(), {{"SETNODEINFO", library}, {"TID", id}, {"BINARYSTREAM", Base64(info.SaveToString())}});
      break;
    }
    case kProperties:
      f.insert(f.end(), {{"SETATTRIBLISE", library}, {"TITLE", Base64("Library " + std::to_string(k))},
                         {"MAINTITLE", Base64("main")}, {"MEMO", Base64("memo")}});
      break;
    case kAdd:
      f.insert(f.end(), {{"ADDNEWTITLE", library}, {"PID", id}, {"TITLE", Base64("added")},
                         {"OPENRIGHTS", ""}, {"PASSWORD", ""}, {"OPTYPE", "0"}, {"OLDTID", ""}});
      break;
    case kMove:
      f.insert(f.end(), {{"MOVETITLE", library}, {"TITLEOPERT", IdList(node)},
                         {"PID", std::to_string(1 + k % 9)}});
      break;
    case kDelete:
      // Into the recycle bin: what a user's delete does.
      f.insert(f.end(), {{"DELETETITLE", library}, {"TITLEOPERT", IdList(node)}});
      break;
    default:
      f.insert(f.end(), {{"DBNAME", library},
                         {"BATCHMOVESORTID", id + "=" + std::to_string(1 + k % 9) + "|" + std::to_string(k)}});
      break;
  }
  return f;
}

// One tree change of a kind through the protocol as a client sends it, answered by the server:
// the whole request, the tree-index file brought up to date included. Server CPU: the process's
// (the client's link is a small part of it). The library is open (GETDBTREE) before, except for
// BATCHMOVESORTID, which the server takes only on a library nobody has open.
void BM_ServerChange(benchmark::State& state) {
  const auto kind = static_cast<TKind>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  const std::string library = "Bench" + std::to_string(n) + ".QLRY";
  state.SetLabel(kKindNames[kind]);
  const TServerCase onServer(state);
  if (state.error_occurred()) return;
  if (kind != kBatchMove && !gServer->Open(library)) {
    state.SkipWithError("no tree");
    return;
  }
  static int k = 0;
  const auto change = [&] {
    const int code = gServer->Call(Request(kind, library, n, ++k));
    if (code != 1) state.SkipWithError(("change answered " + std::to_string(code)).c_str());
    return code == 1;
  };
  if (!change()) return;
  for (auto _ : state)
    if (!change()) break;
}

// The first change after a start: a new server, the user logs in and opens the library (as a
// client does), then adds a node. Range 1: 0 times the add, 1 the opening (GETDBTREE: the
// session's table opened, the file sent, the model of the file read).
void BM_FirstChangeAfterStart(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool timeTheOpening = state.range(1) != 0;
  const std::string library = "Bench" + std::to_string(n) + ".QLRY";
  state.SetLabel(timeTheOpening ? "GETDBTREE" : "ADDNEWTITLE");
  const TServerCase onServer(state);
  if (state.error_occurred()) return;
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gServer->Restart();
    if (timeTheOpening) state.ResumeTiming();
    if (!gServer->Open(library)) {
      state.SkipWithError("no tree");
      break;
    }
    if (timeTheOpening)
      state.PauseTiming();
    else
      state.ResumeTiming();
    const int code = gServer->Call(Request(kAdd, library, n, 1000 + ++k));
    if (code != 1) {
      state.SkipWithError(("change answered " + std::to_string(code)).c_str());
      break;
    }
    if (timeTheOpening) state.ResumeTiming();
  }
}

// A reader's GETDBTREE while other users change the tree, against the same reader alone: two
// writers (users of their own, each on its own link) send renames, adds and moves one after
// another on the library; the reader times each of its tree lists (wall time: the waits are what
// is measured). Range 1: 0 the reader alone, 1 during the changes. The figures (p50, p90) go to
// gReads; the case's time is the p90.
struct TReadFigures {
  double P50 = 0, P90 = 0, Max = 0;
  int Changes = 0;
};
std::map<std::pair<int, bool>, TReadFigures> gReads;

void BM_TreeReadDuringChanges(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool during = state.range(1) != 0;
  const std::string library = "Bench" + std::to_string(n) + ".QLRY";
  state.SetLabel(during ? "GETDBTREE during changes (p90)" : "GETDBTREE alone (p90)");
  const TServerCase onServer(state);
  if (state.error_occurred()) return;
  if (!gServer->AddUser("reader") || !gServer->AddUser("writer0") || !gServer->AddUser("writer1")) {
    state.SkipWithError("no login");
    return;
  }
  foundation::TClientTCPLink& readerLink = *gServer->Others["reader"];
  foundation::TClientTCPLink* writerLinks[2] = {gServer->Others["writer0"].get(),
                                                gServer->Others["writer1"].get()};
  const auto read = [&] {
    return gServer->CallOn(readerLink, {{"OPNAME", "GETDBTREE"}, {"USERNAME", "reader"},
                                        {"GETDBTREE", library}}) == 1;
  };
  if (!read()) {
    state.SkipWithError("no tree");
    return;
  }
  const int reads = n > 10000 ? 15 : 40;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::vector<std::thread> writers;
    if (during) {
      for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
          const std::string user = "writer" + std::to_string(w);
          const TKind kinds[] = {kRename, kAdd, kMove};
          for (int k = 0; !stop; ++k) {
            gServer->CallOn(*writerLinks[w],
                            Request(kinds[k % 3], library, n, 5000 * (w + 1) + k, user));
            ++changes;
          }
        });
      }
      // The reads begin once both writers are at work.
      while (changes < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const int before = changes;
    std::vector<double> times;
    bool readAll = true;
    for (int i = 0; i < reads && readAll; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      readAll = read();
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    stop = true;
    for (auto& t : writers) t.join();
    if (!readAll) {
      state.SkipWithError("no tree");
      break;
    }
    std::sort(times.begin(), times.end());
    TReadFigures f;
    f.P50 = times[times.size() / 2];
    f.P90 = times[times.size() * 9 / 10];
    f.Max = times.back();
    f.Changes = changes - before;
    gReads[{n, during}] = f;
    state.SetIterationTime(f.P90);
  }
}

// The rebuild that ends a compaction from the console (the compaction itself not timed): the
// library read through the server's own table and written by its writer. The console compacts
// only a library nobody has open, as the case finds it.
void BM_RebuildAfterCompaction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string library = "Bench" + std::to_string(n) + ".QLRY";
  const std::string path = gServer->Folder + "/QLRY/" + library;
  const TServerCase onServer(state);
  if (state.error_occurred()) return;
  server::TLibraryGate& gate = gServer->Server->Library()->Gate();
  for (auto _ : state) {
    state.PauseTiming();
    std::string refused;
    {
      server::TLibraryGateClosure closure(gate, path);
      if (!closure.Closed()) {
        refused = "no compaction: " + std::to_string(gate.OpenCount(path)) +
                  " tables open on the library";
      } else {
        const int code =
            gServer->Server->Api().CompressLibraryFile(platform::FromSysPath(path), {});
        if (code <= 0) refused = "no compaction: answered " + std::to_string(code);
      }
    }
    if (!refused.empty()) {
      state.SkipWithError(refused.c_str());
      break;
    }
    state.ResumeTiming();
    if (!server::RebuildLibraryIndexAt(*gServer->Server->Library(), path)) {
      state.SkipWithError("rebuild failed");
      break;
    }
  }
}

// A busy loop until the process spent 50 ms of CPU time, the yardstick of the absolute goal.
double ProcessCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_FiftyMilliseconds(benchmark::State& state) {
  for (auto _ : state) {
    const double end = ProcessCpuSeconds() + 0.050;
    while (ProcessCpuSeconds() < end) {
    }
  }
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : gSizes) b->Arg(n);
}

void ServerChanges(benchmark::internal::Benchmark* b) {
  for (int kind = 0; kind < kKinds; ++kind)
    for (int n : gSizes) b->Args({kind, n});
}

void Register() {
  BENCHMARK(BM_FullRebuild)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    bench::Repeated(b, 3, 2);
  });
  BENCHMARK(BM_IndexRoundTrip)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    bench::Repeated(b, 3, 3);
  });
  BENCHMARK(BM_TreeChange)->Apply(Sizes)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
    bench::Repeated(b, 3, 5);
  });
  BENCHMARK(BM_ServerChange)->Apply(ServerChanges)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply([](auto* b) {
    bench::Repeated(b, 3, 5);
  });
  BENCHMARK(BM_FirstChangeAfterStart)->Apply([](auto* b) {
    for (int n : gSizes) b->Args({n, 0})->Args({n, 1});
  })->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply([](auto* b) {
    bench::Repeated(b, 3, 1);
  });
  BENCHMARK(BM_TreeReadDuringChanges)->Apply([](auto* b) {
    for (int n : gSizes) b->Args({n, 0})->Args({n, 1});
  })->Unit(benchmark::kMillisecond)->UseManualTime()->Apply([](auto* b) {
    bench::Repeated(b, 1, 1);
  });
  BENCHMARK(BM_RebuildAfterCompaction)->Apply(Sizes)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply([](auto* b) {
    bench::Repeated(b, 3, 1);
  });
  BENCHMARK(BM_FiftyMilliseconds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Apply([](auto* b) {
    bench::Repeated(b, 3, 3);
  });
}

const char kAbout[] =
    "tree_index_bench: every tree change (SETNODEINFO, SETATTRIBLISE, ADDNEWTITLE, MOVETITLE,\n"
    "DELETETITLE, BATCHMOVESORTID), the first change after a start and the rebuild after a\n"
    "compaction, through a real server at 1000 and 10000 nodes (--large: also 50000, minutes to\n"
    "set up), beside QuillAPI's full rebuild of the tree-index file and the file's round trip.\n"
    "Goals: each change at 10000 nodes <= 50 ms of server CPU; the server's own change <= 3x the\n"
    "file's round trip. Writes a temporary folder.\n";

}  // namespace

int main(int argc, char** argv) {
  // --large is ours, not the benchmark library's.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0)
      gSizes.push_back(50000);
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  Register();
  TVizuEngineScope engine;
  const int result = bench::RunBenchmarks(argc, argv, kAbout, [](const bench::TTimes& t, bench::TVerdicts& v) {
    for (const int size : gSizes) {
      const std::string n = std::to_string(size);
      v.Info("full rebuild / tree change, " + n, t.Real("BM_FullRebuild/" + n),
             t.Real("BM_TreeChange/" + n));
      for (int kind = 0; kind < kKinds; ++kind)
        v.Info(std::string(kKindNames[kind]) + " wall / 50 ms, " + n,
               t.Real("BM_ServerChange/" + std::to_string(kind) + "/" + n), 0.050);
      v.Info("first change after a start, wall / 50 ms, " + n, t.Real("BM_FirstChangeAfterStart/" + n + "/0"), 0.050);
      v.Info("opening after a start (GETDBTREE), wall / 50 ms, " + n, t.Real("BM_FirstChangeAfterStart/" + n + "/1"), 0.050);
      v.Info("rebuild after a compaction, wall / 50 ms, " + n, t.Real("BM_RebuildAfterCompaction/" + n), 0.050);
      v.AtMost("tree change / file round trip, " + n, t.Cpu("BM_TreeChange/" + n),
               t.Cpu("BM_IndexRoundTrip/" + n), 3.0);
    }
    // Judged by the time the server works (CPU), which other work on the machine moves far less
    // than the wall time; the wall time adds the wait for the disk (the file and the table are
    // synced).
    v.AtMost("tree change at 10000 nodes / 50 ms", t.Cpu("BM_TreeChange/10000"),
             t.Cpu("BM_FiftyMilliseconds"), 1.0);
    for (int kind = 0; kind < kKinds; ++kind)
      v.AtMost(std::string(kKindNames[kind]) + " at 10000 nodes / 50 ms",
               t.Cpu("BM_ServerChange/" + std::to_string(kind) + "/10000"), t.Cpu("BM_FiftyMilliseconds"), 1.0);
    v.AtMost("first change after a start at 10000 / 50 ms", t.Cpu("BM_FirstChangeAfterStart/10000/0"),
             t.Cpu("BM_FiftyMilliseconds"), 1.0);
    // A reader's tree list waits for no writer: its p90 while two users change the tree stays
    // within three times its p90 alone (the writers share the machine's cores with it). Judged
    // from 10000 nodes on; at 1000 a read alone takes a few milliseconds, and a writer's turn
    // on a core outweighs any wait.
    for (const int size : gSizes) {
      const std::string n = std::to_string(size);
      const TReadFigures& alone = gReads[{size, false}];
      const TReadFigures& during = gReads[{size, true}];
      std::printf("GETDBTREE at %d nodes: alone p50 %.1f ms p90 %.1f ms; during %d changes p50 %.1f ms "
                  "p90 %.1f ms max %.1f ms\n",
                  size, alone.P50 * 1e3, alone.P90 * 1e3, during.Changes, during.P50 * 1e3,
                  during.P90 * 1e3, during.Max * 1e3);
      if (size >= 10000)
        v.AtMost("GETDBTREE p90 during changes / alone, " + n, during.P90, alone.P90, 3.0);
      else
        v.Info("GETDBTREE p90 during changes / alone, " + n, during.P90, alone.P90);
    }
    v.Info("rebuild after a compaction at 10000 / QuillAPI's rebuild", t.Cpu("BM_RebuildAfterCompaction/10000"),
           t.Cpu("BM_FullRebuild/10000"));
  }, [] { gServer = std::make_unique<TBenchServer>(); });
  gServer.reset();
  return result;
}
