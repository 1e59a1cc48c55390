// QuillSvr itself killed with SIGKILL while clients write and while it makes
// a library, and a library's compaction killed in a process of its own, each
// time started again on the same folder. After every start: each library is
// listed and opens under its own name, every write the server acknowledged
// reads back (the last acknowledged value or one sent after it), a node
// deleted for good stays gone, nothing of an interrupted swap, save or
// creation is left beside the libraries, and the server answers as before.
// The kill moments come from a seeded list: fixed delays, the moment right
// after the n-th acknowledgement, and the moments a compaction's files
// appear.
//
// The protocol has no compaction request (the console starts it inside the
// server): the compaction runs QuillAPI.so's CompressQLRY, what the console
// calls, in a forked process while the server is down, which leaves the
// folder as a kill of the server during its compaction would.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Base64.h"
#include "platform/StringList.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/tests/ClientTreeReader.h"
#include "server/core/QuillAPIBinding.h"
#include "server/core/RequestDispatcher.h"
#include "server/core/tests/ServerTestSupport.h"
#include "server/ui/tests/LoopbackConfig.h"
#include "server/ui/tests/LoopbackPort.h"
#include "server/ui/tests/ServerProgram.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::TempDir;
using quillapi::testing::LoadClientTree;
using quillapi::testing::TClientTree;
using server::testing::ClientExchange;
using server::testing::Fields;
using server::testing::Message;
using server::testing::Reply;

constexpr int kWaitMs = 20000;
const char* const kPassword = "pw";
const char* const kAdminPassword = "Kill adm1n";

std::string B64(const std::string& s) { return platform::Base64Encode(s); }
std::string IdList(const std::vector<std::string>& ids) {
  platform::TStringList l;
  for (const auto& id : ids) l.Add(id);
  return B64(l.CommaText());
}
std::string Stem(const std::string& library) { return library.substr(0, library.size() - 5); }

// A reply that came (a connection cut by the kill gives none).
bool Answered(const Reply& r) { return !r.Empty && r.F.count("RETURNVALUE") != 0; }

// What the server must hold of one value: the last one it acknowledged (or
// read back after a start), or one of those sent after it without an answer.
struct TTracked {
  std::string Known;
  std::vector<std::string> Pending;

  bool Allows(const std::string& v) const {
    return v == Known || std::find(Pending.begin(), Pending.end(), v) != Pending.end();
  }
  void Settle(const std::string& v) {
    Known = v;
    Pending.clear();
  }
  std::string Describe() const {
    const auto cut = [](const std::string& s) {
      return s.size() <= 40 ? s : s.substr(0, 40) + "...(" + std::to_string(s.size()) + " bytes)";
    };
    std::string d = "acknowledged '" + cut(Known) + "'";
    for (const auto& p : Pending) d += ", sent '" + cut(p) + "'";
    return d;
  }
};

// A node as its writer knows it. Place: the parent's TID, "bin" or "gone";
// in the batch-moved library "<parent>|<sort id>".
struct TNode {
  std::string Tid;
  TTracked Place, Title, Body, Adjunct;
};

// One library's expected content. Touched by one writer thread during a
// round and by the test's thread between rounds, never by both at once.
struct TLibrary {
  std::string Name;
  std::vector<std::string> Folders;  // never moved or deleted
  std::vector<TNode> Nodes;
  std::vector<std::string> PendingTitles;  // ADDNEWTITLE sent, no answer
  bool Batch = false;                      // changed by BATCHMOVESORTID only
  std::string Writer;                      // the user who writes it
  std::string Reader;                      // the user who checks it after a start
};

// What a client shows of every node of a tree.
std::vector<std::string> Describe(const TClientTree& t) {
  std::vector<std::string> out;
  for (const auto& n : t.Nodes)
    out.push_back(n.TID + "<" + n.TreeParent + " parent " + n.ParentID + " '" + n.Title +
                  "' deleted " + std::to_string(n.Deleted) + " attachment " +
                  std::to_string(n.AdjunctSize) + " sort " + n.SortID);
  return out;
}

// The node information SETNODEINFO takes, every element in its order.
std::string NodeInfo(const std::string& tid, const std::string& parent, const std::string& title) {
  return server::testing::NodeInfoPayload({{"NodeStyle", "1"},
                                           {"NodeDeleted", "0"},
                                           {"NodeTID", tid},
                                           {"NodeParentID", parent},
                                           {"NodeTitle", title}});
}

class KillRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accounts: three users besides the administrator.
    server::testing::TServerProgram made;
    ASSERT_TRUE(server::testing::MakeServerProgram(dir_.path(), kAdminPassword,
                                                   {"wang", "li", "zhao"}, kPassword, made));
    program_ = made.Program;
    folder_ = made.Folder;
    request_ = made.RequestPort;
    heartbeat_ = made.HeartbeatPort;
    libraries_.resize(3);
    const char* const names[] = {"KillA.QLRY", "KillB.QLRY", "KillC.QLRY"};
    const char* const writers[] = {"wang", "li", "li"};
    const char* const readers[] = {"wang", "li", "zhao"};
    for (int i = 0; i < 3; ++i) {
      libraries_[i].Name = names[i];
      libraries_[i].Writer = writers[i];
      libraries_[i].Reader = readers[i];
    }
    libraries_[2].Batch = true;
  }

  void TearDown() override {
    // Whatever failed: no process of this test outlives it.
    if (compactor_ > 0) {
      ::kill(compactor_, SIGKILL);
      ::waitpid(compactor_, nullptr, 0);
      compactor_ = -1;
    }
    StopServer(true);
    // A failure shows what the last server wrote and logged, before the
    // folder goes.
    if (HasFailure()) {
      // The last server's output, every server's error output that holds
      // anything (the engine says there what an open or a read met), and
      // the error logs of all of them.
      std::vector<std::string> files = {dir_ / ("out" + std::to_string(starts_) + ".txt")};
      for (int start = 1; start <= starts_; ++start) {
        const std::string err = dir_ / ("err" + std::to_string(start) + ".txt");
        if (start == starts_ || !platform::testing::ReadFile(err).empty()) files.push_back(err);
      }
      std::error_code ec;
      for (fs::recursive_directory_iterator it(dir_.path(), ec), end; !ec && it != end;
           it.increment(ec))
        if (it->path().extension() == ".log") files.push_back(it->path().string());
      for (const auto& f : files) {
        const std::string text = platform::testing::ReadFile(f);
        std::cerr << "---- " << f << " (last 4000 bytes)\n"
                  << text.substr(text.size() > 4000 ? text.size() - 4000 : 0) << "\n";
      }
    }
    ::unsetenv(quillapi::kAdminPasswordVariable);
  }

  // Starts QuillSvr and waits until it listens; false (with why) when it
  // ended or did not get there.
  ::testing::AssertionResult StartServer() {
    ++starts_;
    const std::string out = dir_ / ("out" + std::to_string(starts_) + ".txt");
    const std::string err = dir_ / ("err" + std::to_string(starts_) + ".txt");
    server_ = std::make_unique<QProcess>();
    server_->setProcessEnvironment(server::testing::IsolatedServerEnvironment(dir_.path()));
    server_->setWorkingDirectory(QString::fromStdString(dir_.path()));
    // Into files: a pipe nobody drains would stop the server's log.
    server_->setStandardOutputFile(QString::fromStdString(out));
    server_->setStandardErrorFile(QString::fromStdString(err));
    const auto started = std::chrono::steady_clock::now();
    server_->start(QString::fromStdString(program_ + "QuillSvr"), {"--headless"});
    if (!server_->waitForStarted(kWaitMs)) return ::testing::AssertionFailure() << "not started";
    const std::string ready = "requests on port " + std::to_string(request_);
    while (std::chrono::steady_clock::now() - started < std::chrono::milliseconds(kWaitMs)) {
      if (platform::testing::ReadFile(out).find(ready) != std::string::npos) {
        startTime_ += std::chrono::steady_clock::now() - started;
        return ::testing::AssertionSuccess();
      }
      if (server_->waitForFinished(10))
        return ::testing::AssertionFailure()
               << "the start ended with " << server_->exitCode() << ": "
               << platform::testing::ReadFile(err) << platform::testing::ReadFile(out);
    }
    return ::testing::AssertionFailure() << "no listening after " << kWaitMs << " ms";
  }

  // SIGKILL (kill) or SIGTERM, and the end waited for.
  void StopServer(bool kill) {
    if (!server_) return;
    if (server_->state() != QProcess::NotRunning) {
      if (kill)
        server_->kill();
      else
        server_->terminate();
      if (!server_->waitForFinished(kWaitMs)) {
        server_->kill();
        server_->waitForFinished(kWaitMs);
      }
    }
  }

  Reply Op(const std::string& user, const std::string& op, const Fields& more = {}) {
    Fields f{{"OPNAME", op}, {"USERNAME", user}};
    f.insert(f.end(), more.begin(), more.end());
    return ClientExchange(request_, f);
  }

  // The server's tree of a library as wang's client reads it.
  TClientTree Tree(const std::string& user, const std::string& userId, const std::string& library,
                   int* code = nullptr) {
    const Reply r = Op(user, "GETDBTREE", {{"GETDBTREE", library}});
    if (code) *code = r.Code();
    return LoadClientTree(platform::Base64Decode(r["BINARYSTREAM"]), userId);
  }

  // Files of the library folder that are no library, no tree-index file
  // and not the list: what a start left unsettled.
  std::vector<std::string> Leftovers() {
    std::set<std::string> expected = {"DbFiles.dat"};
    for (const auto& l : libraries_) {
      expected.insert(l.Name);
      expected.insert(l.Name + ".IDX");
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder_))
      if (!expected.count(e.path().filename().string())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    return left;
  }

  // Everything that must hold after a start; the models then take what the
  // server holds as their new acknowledged values.
  void Verify(const std::string& moment) {
    SCOPED_TRACE(moment);
    {
      const std::vector<std::string> left = Leftovers();
      std::string names;
      for (const auto& n : left) names += n + " ";
      EXPECT_TRUE(left.empty()) << "left in the library folder after the start: " << names;
    }
    // Each library read by a user of its own, all at once: the first open of
    // a library after a start is what takes time here.
    std::vector<std::thread> readers;
    for (auto& library : libraries_)
      readers.emplace_back([&] {
        SCOPED_TRACE(moment);
        SCOPED_TRACE(library.Name);
        const Reply login = Op(library.Reader, "LOGIN", {{"Password", kPassword}});
        ASSERT_GT(login.Code(), 0) << login.Raw;
        int code = 0;
        const TClientTree first = Tree(library.Reader, login["UID"], library.Name, &code);
        if (code != server::kDone) {
          // Whether the library stays closed or only this request failed.
          int again = 0;
          Tree(library.Reader, login["UID"], library.Name, &again);
          FAIL() << "the first GETDBTREE after the start answered " << code
                 << ", the one after it " << again
                 << " (the server's output and error log follow)";
        }
        // The tree the first client after the start gets is the library's
        // as the table holds it, as every later one is.
        const TClientTree tree = Tree(library.Reader, login["UID"], library.Name, &code);
        ASSERT_EQ(code, server::kDone);
        EXPECT_EQ(Describe(first), Describe(tree));
        ASSERT_NE(tree.Find("1"), nullptr);
        EXPECT_EQ(tree.Find("1")->Title, Stem(library.Name));
        VerifyNodes(library, tree);
        EXPECT_EQ(Op(library.Reader, "CLOSEDB").Code(), server::kDone);
      });
    for (auto& r : readers) r.join();
    const std::string list = Op("wang", "GETDBLIST")["GETDBLIST"];
    for (auto& library : libraries_)
      EXPECT_NE(list.find("\"" + library.Name + "\""), std::string::npos) << library.Name << " in " << list;
  }

  void VerifyNodes(TLibrary& library, const TClientTree& tree) {
    std::set<std::string> known = {"1", "-1"};
    known.insert(library.Folders.begin(), library.Folders.end());
    for (auto& node : library.Nodes) {
      SCOPED_TRACE("node " + node.Tid);
      known.insert(node.Tid);
      const auto* seen = tree.Find(node.Tid);
      std::string place = !seen ? "gone" : seen->Deleted == 1 ? "bin" : seen->ParentID;
      if (library.Batch && seen) place = seen->ParentID + "|" + seen->SortID;
      EXPECT_TRUE(node.Place.Allows(place)) << "in the tree: " << place << "; "
                                            << node.Place.Describe();
      node.Place.Settle(place);
      if (!seen) {
        EXPECT_EQ(Op(library.Reader, "GETDBDOC", {{"GETDBDOC", library.Name}, {"TID", node.Tid}}).Code(),
                  server::kNodeNotFound);
        continue;
      }
      EXPECT_TRUE(node.Title.Allows(seen->Title)) << seen->Title << "; " << node.Title.Describe();
      node.Title.Settle(seen->Title);
      const Reply body = Op(library.Reader, "GETDBDOC", {{"GETDBDOC", library.Name}, {"TID", node.Tid}});
      EXPECT_EQ(body.Code(), server::kDone) << body.Raw.substr(0, 300);
      const std::string bytes = platform::Base64Decode(body["BINARYSTREAM"]);
      EXPECT_TRUE(node.Body.Allows(bytes)) << "body of " << bytes.size() << " bytes; "
                                           << node.Body.Describe();
      node.Body.Settle(bytes);
      const Reply adjunct =
          Op(library.Reader, "GETDBADJUCT", {{"GETDBADJUCT", library.Name}, {"TID", node.Tid}});
      const std::string attached =
          adjunct.Code() == server::kDone ? platform::Base64Decode(adjunct["BINARYSTREAM"]) : "";
      EXPECT_TRUE(node.Adjunct.Allows(attached))
          << "attachment of " << attached.size() << " bytes (" << adjunct.Code() << "); "
          << node.Adjunct.Describe();
      node.Adjunct.Settle(attached);
    }
    // A node the writer made without an answer may be there, once; nothing
    // else may appear (a node deleted for good never comes back).
    for (const auto& n : tree.Nodes) {
      if (known.count(n.TID)) continue;
      const auto pending =
          std::find(library.PendingTitles.begin(), library.PendingTitles.end(), n.Title);
      if (pending == library.PendingTitles.end()) {
        ADD_FAILURE() << "node " << n.TID << " '" << n.Title << "' is in the tree of "
                      << library.Name << " though nobody made it or it was deleted for good";
        continue;
      }
      library.PendingTitles.erase(pending);
      TNode adopted;
      adopted.Tid = n.TID;
      adopted.Place.Settle(n.Deleted == 1 ? "bin" : n.ParentID);
      adopted.Title.Settle(n.Title);
      library.Nodes.push_back(adopted);
      known.insert(n.TID);
    }
    library.PendingTitles.clear();
  }

  // The libraries, their folders and first nodes; KillC's nodes get bodies
  // of the given size (large ones make its compaction last long enough to
  // be killed in its middle).
  void MakeLibraries(std::size_t batchBodySize = 16 * 1024) {
    const Reply wang = Op("wang", "LOGIN", {{"Password", kPassword}});
    ASSERT_GT(wang.Code(), 0) << wang.Raw;
    wangId_ = wang["UID"];
    ASSERT_GT(Op("li", "LOGIN", {{"Password", kPassword}}).Code(), 0);
    for (auto& library : libraries_) {
      ASSERT_EQ(Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", library.Name}}).Code(), server::kDone);
      for (int i = 0; i < 2; ++i) {
        const Reply r = Op("wang", "ADDNEWTITLE", NewNode(library.Name, "1", "Folder" + std::to_string(i)));
        ASSERT_EQ(r.Code(), server::kDone);
        library.Folders.push_back(r["TID"]);
      }
      for (int i = 0; i < (library.Batch ? 6 : 3); ++i) {
        const std::string title = "First" + std::to_string(i);
        const std::string parent = library.Folders[i % 2];
        const Reply r = Op("wang", "ADDNEWTITLE", NewNode(library.Name, parent, title));
        ASSERT_EQ(r.Code(), server::kDone);
        TNode n;
        n.Tid = r["TID"];
        n.Place.Settle(parent);
        n.Title.Settle(title);
        if (library.Batch) {
          const std::string body = Value(random_, n.Tid + " compacted", batchBodySize);
          ASSERT_EQ(Op("wang", "SETDBDOC", {{"SETDBDOC", library.Name}, {"TID", n.Tid}, {"BINARYSTREAM", B64(body)}})
                        .Code(),
                    static_cast<int>(body.size()));
          n.Body.Settle(body);
        }
        library.Nodes.push_back(n);
      }
    }
    for (const char* user : {"wang", "li"}) ASSERT_EQ(Op(user, "CLOSEDB").Code(), server::kDone);
    // The batch-moved library's places carry the sort id.
    TClientTree c = Tree("wang", wangId_, libraries_[2].Name);
    for (auto& n : libraries_[2].Nodes)
      n.Place.Settle(c.Find(n.Tid)->ParentID + "|" + c.Find(n.Tid)->SortID);
    ASSERT_EQ(Op("wang", "CLOSEDB").Code(), server::kDone);
  }

  static Fields NewNode(const std::string& library, const std::string& parent,
                        const std::string& title) {
    return {{"ADDNEWTITLE", library}, {"TITLE", B64(title)}, {"PID", parent}, {"OPENRIGHTS", ""},
            {"PASSWORD", ""},         {"OPTYPE", "0"},       {"OLDTID", ""}};
  }

  // A value no other write sends: a label and bytes of every value.
  static std::string Value(std::mt19937& random, const std::string& label, std::size_t size) {
    std::string v = label + ":" + std::to_string(random()) + ":";
    v.resize(std::max(size, v.size()));
    for (std::size_t i = v.find_last_of(':') + 1; i < v.size(); ++i) v[i] = static_cast<char>(random());
    return v;
  }
  static std::size_t SomeSize(std::mt19937& random) {
    const unsigned k = random() % 100;
    if (k < 70) return 1 + random() % 4096;
    if (k < 95) return 4096 + random() % (96 * 1024);
    return 96 * 1024 + random() % (300 * 1024);
  }

  enum class TWrite { Body, Attachment, Add, Move, Rename, Delete, Batch };

  // One write of the kind on the library (Batch: on `batch`, by the
  // library's writer), chosen and tracked in the models; every
  // acknowledged write is counted in acks_. false: no answer came (the
  // server is gone).
  bool WriteOnce(TWrite kind, TLibrary& library, TLibrary* batch, std::mt19937& random,
                 const std::string& label) {
    std::vector<TNode*> live;
    for (auto& n : library.Nodes)
      if (n.Place.Known != "bin" && n.Place.Known != "gone") live.push_back(&n);
    if (live.empty() && kind != TWrite::Batch) kind = TWrite::Add;
    TNode* n = live.empty() ? nullptr : live[random() % live.size()];
    const auto acked = [&] {
      {
        std::lock_guard<std::mutex> lock(ackMutex_);
        ++acks_;
      }
      ackSeen_.notify_all();
    };
    const auto tracked = [&](TTracked& t, const std::string& v, const std::string& op,
                             const Fields& f, int ack) {
      t.Pending.push_back(v);
      const Reply r = Op(library.Writer, op, f);
      if (!Answered(r)) return false;
      if (r.Code() == ack) {
        t.Settle(v);
        acked();
      } else {
        t.Pending.pop_back();
        Unexpected(op + " refused with " + std::to_string(r.Code()) + " while the server runs");
      }
      return true;
    };
    switch (kind) {
      case TWrite::Body:
      case TWrite::Attachment: {
        const bool body = kind == TWrite::Body;
        const std::string op = body ? "SETDBDOC" : "SETDBADJUCT";
        const std::string v = Value(random, (body ? "body " : "attachment ") + n->Tid, SomeSize(random));
        return tracked(body ? n->Body : n->Adjunct, v, op,
                       {{op, library.Name}, {"TID", n->Tid}, {"BINARYSTREAM", B64(v)}},
                       static_cast<int>(v.size()));
      }
      case TWrite::Add: {
        const std::string parent = library.Folders[random() % library.Folders.size()];
        library.PendingTitles.push_back(label);
        const Reply r = Op(library.Writer, "ADDNEWTITLE", NewNode(library.Name, parent, label));
        if (!Answered(r)) return false;
        library.PendingTitles.pop_back();
        if (r.Code() != server::kDone) {
          Unexpected("ADDNEWTITLE refused with " + std::to_string(r.Code()));
          return true;
        }
        TNode added;
        added.Tid = r["TID"];
        added.Place.Settle(parent);
        added.Title.Settle(label);
        library.Nodes.push_back(added);
        acked();
        return true;
      }
      case TWrite::Move: {
        std::string parent = n->Place.Known;
        while (parent == n->Place.Known) parent = library.Folders[random() % library.Folders.size()];
        return tracked(n->Place, parent, "MOVETITLE",
                       {{"MOVETITLE", library.Name}, {"PID", parent}, {"TITLEOPERT", IdList({n->Tid})}},
                       server::kDone);
      }
      case TWrite::Rename:
        return tracked(n->Title, label, "SETNODEINFO",
                       {{"SETNODEINFO", library.Name},
                        {"TID", n->Tid},
                        {"BINARYSTREAM", NodeInfo(n->Tid, n->Place.Known, label)}},
                       server::kDone);
      case TWrite::Delete: {
        // To the recycle bin, or out of it for good.
        TNode* d = n;
        std::vector<TNode*> bin;
        for (auto& m : library.Nodes)
          if (m.Place.Known == "bin") bin.push_back(&m);
        if (!bin.empty()) d = bin[random() % bin.size()];
        const std::string next = d->Place.Known == "bin" ? "gone" : "bin";
        return tracked(d->Place, next, "DELETETITLE",
                       {{"DELETETITLE", library.Name}, {"TITLEOPERT", IdList({d->Tid})}},
                       server::kDone);
      }
      case TWrite::Batch: {
        // Two or three nodes of the other library to other folders and places.
        std::vector<std::pair<TNode*, std::string>> moves;
        std::string entries;
        for (int i = 0; i < 2 + static_cast<int>(random() % 2); ++i) {
          TNode& m = batch->Nodes[random() % batch->Nodes.size()];
          if (std::any_of(moves.begin(), moves.end(), [&](auto& e) { return e.first == &m; })) continue;
          const std::string place =
              batch->Folders[random() % batch->Folders.size()] + "|" + std::to_string(1 + random() % 50);
          moves.emplace_back(&m, place);
          entries += (entries.empty() ? "" : ",") + m.Tid + "=" + place;
        }
        for (auto& [m, place] : moves) m->Place.Pending.push_back(place);
        const Reply r = Op(library.Writer, "BATCHMOVESORTID",
                           {{"DBNAME", batch->Name}, {"BATCHMOVESORTID", entries}});
        if (!Answered(r)) return false;
        for (auto& [m, place] : moves) {
          if (r.Code() == server::kDone)
            m->Place.Settle(place);
          else
            m->Place.Pending.pop_back();
        }
        if (r.Code() == server::kDone)
          acked();
        else
          Unexpected("BATCHMOVESORTID refused with " + std::to_string(r.Code()));
        return true;
      }
    }
    return true;
  }

  // The writes of one user on one library until the server stops answering
  // or the round ends.
  void Write(TLibrary& library, TLibrary* batch, unsigned seed, int round) {
    std::mt19937 random(seed);
    int made = 0;
    while (!stop_) {
      const unsigned k = random() % 100;
      const TWrite kind = batch && k < 12 ? TWrite::Batch
                          : k < 25        ? TWrite::Add
                          : k < 50        ? TWrite::Body
                          : k < 65        ? TWrite::Attachment
                          : k < 77        ? TWrite::Move
                          : k < 87        ? TWrite::Rename
                                          : TWrite::Delete;
      if (!WriteOnce(kind, library, batch, random,
                     "R" + std::to_string(round) + "-" + std::to_string(made++)))
        return;
    }
  }

  void Unexpected(const std::string& what) {
    std::lock_guard<std::mutex> lock(ackMutex_);
    unexpected_.push_back(what);
  }

  // One round: the writers start, the server is killed after the delay or
  // right after the given acknowledgement, the writers end.
  void KillDuringWrites(int round, std::chrono::milliseconds delay, int afterAcks) {
    stop_ = false;
    {
      std::lock_guard<std::mutex> lock(ackMutex_);
      acks_ = 0;
    }
    bool reached = false;
    std::vector<std::thread> writers;
    writers.emplace_back([&] { Write(libraries_[0], nullptr, 1000u + round, round); });
    writers.emplace_back([&] { Write(libraries_[1], &libraries_[2], 2000u + round, round); });
    {
      std::unique_lock<std::mutex> lock(ackMutex_);
      // A delay counts from the first acknowledgement: the first write of
      // a round opens the library.
      reached = ackSeen_.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return acks_ >= std::max(afterAcks, 1); });
      if (afterAcks == 0) ackSeen_.wait_for(lock, delay, [] { return false; });
    }
    StopServer(true);
    stop_ = true;
    for (auto& w : writers) w.join();
    EXPECT_TRUE(reached) << "round " << round << ": the writes did not get that far";
    std::lock_guard<std::mutex> lock(ackMutex_);
    totalAcks_ += acks_;
    for (const auto& u : unexpected_) ADD_FAILURE() << "round " << round << ": " << u;
    unexpected_.clear();
  }

  // Compacts the library in a forked process, as the console's compaction
  // does it; killed by `kill` (given the child's id) or left to its end.
  // Answers the child's exit code (-1: killed).
  int Compact(const std::string& library, const std::function<void(pid_t)>& kill) {
    const std::string module = program_ + "QuillAPI.so", settings = program_ + "dbsetting.cfg",
                      path = folder_ + library;
    compactor_ = ::fork();
    if (compactor_ == 0) {
      server::TQuillAPI api(module, settings);
      ::_exit(api.CompressLibraryFile(path, {}) == 1 ? 0 : 3);
    }
    if (compactor_ < 0) return -2;
    if (kill) kill(compactor_);
    int status = 0;
    ::waitpid(compactor_, &status, 0);
    compactor_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::string program_, folder_, wangId_;
  int request_ = 0, heartbeat_ = 0, starts_ = 0;
  std::chrono::steady_clock::duration startTime_{};
  std::unique_ptr<QProcess> server_;
  pid_t compactor_ = -1;
  std::vector<TLibrary> libraries_;
  std::mt19937 random_{20261215};
  std::atomic<bool> stop_{false};
  // acks_, unexpected_ and totalAcks_ are guarded by ackMutex_.
  std::mutex ackMutex_;
  std::condition_variable ackSeen_;
  int acks_ = 0, totalAcks_ = 0;
  std::vector<std::string> unexpected_;
};

// Each kind of write answered, and the server killed at once: the start
// after it reads the write back.
TEST_F(KillRestartTest, AWriteAnsweredRightBeforeAKillIsReadBackAfterTheStart) {
  ASSERT_TRUE(StartServer());
  MakeLibraries();
  const struct {
    TWrite kind;
    const char* name;
  } writes[] = {
      {TWrite::Body, "a body"},
      {TWrite::Attachment, "an attachment"},
      {TWrite::Add, "a new node"},
      {TWrite::Move, "a move"},
      {TWrite::Rename, "node information"},
      {TWrite::Delete, "a node to the recycle bin"},
      {TWrite::Delete, "a node deleted for good"},
      {TWrite::Batch, "a batch move"},
  };
  std::mt19937 random(7);
  int i = 0;
  for (const auto& w : writes) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(WriteOnce(w.kind, libraries_[0], &libraries_[2], random, "Once" + std::to_string(++i)));
    StopServer(true);
    ASSERT_TRUE(StartServer());
    Verify(std::string("after ") + w.name);
  }
  for (const auto& u : unexpected_) ADD_FAILURE() << u;
}

// Kills at fixed delays and right after the n-th acknowledged write, while
// two users save bodies and attachments and add, move, rename and delete
// nodes, and one of them batch-moves the nodes of a third library.
TEST_F(KillRestartTest, WhatTheServerAcknowledgedOutlivesItsKill) {
  ASSERT_TRUE(StartServer());
  MakeLibraries();
  const struct {
    int delayMs, afterAcks;
  } kills[] = {{0, 1}, {40, 0}, {0, 7}, {150, 0}, {0, 2}, {10, 0}, {0, 15}, {300, 0}, {0, 4}, {80, 0}};
  int round = 0;
  for (const auto& k : kills) {
    ++round;
    const std::string moment = k.afterAcks > 0
                                   ? "killed right after acknowledgement " + std::to_string(k.afterAcks)
                                   : "killed " + std::to_string(k.delayMs) + " ms into the writes";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + moment);
    KillDuringWrites(round, std::chrono::milliseconds(k.delayMs), k.afterAcks);
    ASSERT_TRUE(StartServer());
    Verify("after round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
  StopServer(false);
  EXPECT_EQ(server_->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(server_->exitCode(), 0);
  std::cout << "[ figures  ] " << totalAcks_ << " writes acknowledged over " << round
            << " kills; a start took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(startTime_).count() / starts_
            << " ms on average\n";
}

// Many kills at seeded random moments (QUILL_KILL_SEED, QUILL_KILL_ROUNDS):
// a stress run for the rare states a kill leaves, run on demand.
TEST_F(KillRestartTest, DISABLED_WhatTheServerAcknowledgedOutlivesRandomKills) {
  const char* seedText = std::getenv("QUILL_KILL_SEED");
  const char* roundsText = std::getenv("QUILL_KILL_ROUNDS");
  std::mt19937 pick(seedText ? static_cast<unsigned>(std::atoi(seedText)) : 1u);
  const int rounds = roundsText ? std::atoi(roundsText) : 40;
  ASSERT_TRUE(StartServer());
  MakeLibraries();
  for (int round = 1; round <= rounds; ++round) {
    const bool afterAck = pick() % 2 == 0;
    const int delayMs = afterAck ? 0 : static_cast<int>(pick() % 400);
    const int afterAcks = afterAck ? 1 + static_cast<int>(pick() % 20) : 0;
    const std::string moment = afterAcks > 0
                                   ? "killed right after acknowledgement " + std::to_string(afterAcks)
                                   : "killed " + std::to_string(delayMs) + " ms into the writes";
    SCOPED_TRACE("round " + std::to_string(round) + ": " + moment);
    KillDuringWrites(round, std::chrono::milliseconds(delayMs), afterAcks);
    ASSERT_TRUE(StartServer());
    Verify("after round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

// Compactions killed in their copy, as their new file, their journal and
// their backup appear, and at seeded moments: each start settles what the
// kill left, every library reads back whole, and the next compaction of
// the library succeeds.
TEST_F(KillRestartTest, ALibraryOutlivesAKillDuringItsCompaction) {
  ASSERT_TRUE(StartServer());
  MakeLibraries(256 * 1024);
  // Overwritten bodies and attachments leave free pages for the
  // compactions to give back.
  std::mt19937 random(11);
  for (int i = 0; i < 12; ++i)
    ASSERT_TRUE(WriteOnce(i % 3 ? TWrite::Body : TWrite::Attachment, libraries_[0], nullptr, random, ""));
  StopServer(true);

  // A whole compaction measures how long one lasts.
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(Compact("KillC.QLRY", {}), 0);
  const auto whole = std::chrono::steady_clock::now() - begun;

  // Until the file is there or the compaction ended without it.
  const auto waitFor = [this](const std::string& file, pid_t child) {
    std::error_code ec;
    for (;;) {
      if (fs::exists(folder_ + file, ec)) return;
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == child)
        return;
    }
  };
  const auto whenThere = [&](const std::string& file, std::chrono::milliseconds later = {}) {
    return [&waitFor, file, later](pid_t child) {
      waitFor(file, child);
      if (later.count() > 0) std::this_thread::sleep_for(later);
      ::kill(child, SIGKILL);
    };
  };
  const auto after = [](std::chrono::steady_clock::duration d) {
    return [d](pid_t child) {
      std::this_thread::sleep_for(d);
      ::kill(child, SIGKILL);
    };
  };
  const struct {
    const char* library;
    const char* moment;
    std::function<void(pid_t)> kill;
  } kills[] = {
      {"KillC.QLRY", "as its new file appears", whenThere("KillC.QLRY_new")},
      {"KillC.QLRY", "as its journal appears", whenThere("KillC.QLRY.SWAP")},
      {"KillC.QLRY", "as its backup appears", whenThere("KillC.QLRY0")},
      {"KillA.QLRY", "as its journal appears", whenThere("KillA.QLRY.SWAP")},
      {"KillC.QLRY", "at half a compaction", after(whole / 2)},
      {"KillC.QLRY", "2 ms after its journal appears",
       whenThere("KillC.QLRY.SWAP", std::chrono::milliseconds(2))},
      {"KillB.QLRY", "after 1 ms", after(std::chrono::milliseconds(1))},
  };
  for (const auto& k : kills) {
    const std::string moment = std::string(k.library) + " killed " + k.moment;
    SCOPED_TRACE(moment);
    const int code = Compact(k.library, k.kill);
    std::string left;
    for (const auto& n : Leftovers()) left += n + " ";
    std::cout << "[ killed   ] " << moment << ": " << (code == -1 ? "killed" : "ended") << ", left "
              << (left.empty() ? "nothing" : left) << "\n";
    ASSERT_TRUE(StartServer());
    Verify(moment);
    if (HasFatalFailure()) return;
    StopServer(true);
    // Whatever the kill left, the next compaction succeeds.
    EXPECT_EQ(Compact(k.library, {}), 0);
  }
  ASSERT_TRUE(StartServer());
  Verify("after the last compactions");
  std::cout << "[ figures  ] a whole compaction of KillC.QLRY took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms\n";
}

// A library's creation killed at moments through it: after the next start
// the library is there and opens under its name, or it is not there at
// all; nothing of its making is left beside the libraries.
TEST_F(KillRestartTest, ALibraryWhoseCreationWasKilledOpensOrIsNotThere) {
  libraries_.clear();
  ASSERT_TRUE(StartServer());
  const auto create = [&](const std::string& name) {
    return Op("wang", "NEWDBCREATE", {{"NEWDBCREATE", name}});
  };
  ASSERT_GT(Op("wang", "LOGIN", {{"Password", kPassword}}).Code(), 0);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(create("Whole.QLRY").Code(), server::kDone);
  const auto whole = std::chrono::steady_clock::now() - begun;
  std::vector<std::string> there = {"Whole.QLRY"};
  for (const int tenths : {1, 3, 5, 7, 9}) {
    const std::string name = "Cut" + std::to_string(tenths) + ".QLRY";
    SCOPED_TRACE(name + " killed at " + std::to_string(tenths) + " tenths of a creation");
    std::thread request([&] { create(name); });
    std::this_thread::sleep_for(whole * tenths / 10);
    StopServer(true);
    request.join();
    ASSERT_TRUE(StartServer());
    const bool made = fs::exists(folder_ + name);
    if (made) there.push_back(name);
    std::cout << "[ killed   ] " << name << " at " << tenths << " tenths of a creation: "
              << (made ? "there" : "not there") << "\n";
    std::set<std::string> expected = {"DbFiles.dat"};
    for (const auto& n : there) expected.insert({n, n + ".IDX"});
    for (const auto& e : fs::directory_iterator(folder_))
      EXPECT_TRUE(expected.count(e.path().filename().string()))
          << "left in the library folder after the start: " << e.path().filename().string();
    const Reply login = Op("wang", "LOGIN", {{"Password", kPassword}});
    ASSERT_GT(login.Code(), 0);
    const std::string list = Op("wang", "GETDBLIST")["GETDBLIST"];
    for (const auto& n : there) {
      EXPECT_NE(list.find("\"" + n + "\""), std::string::npos) << n << " in " << list;
      int code = 0;
      const TClientTree tree = Tree("wang", login["UID"], n, &code);
      EXPECT_EQ(code, server::kDone) << n;
      ASSERT_NE(tree.Find("1"), nullptr) << n;
      EXPECT_EQ(tree.Find("1")->Title, Stem(n));
    }
    EXPECT_EQ(Op("wang", "CLOSEDB").Code(), server::kDone);
  }
}

}  // namespace
