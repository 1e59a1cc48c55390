#pragma once
// A session on fakes: config.cfg in a temporary program folder, a fake
// server with a small library, and the fakes of the window.

#include <memory>

#include "client/core/ClientSession.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/core/tests/FakeServer.h"

namespace client::testing {

// An HTML body with GBK text, CR LF, a NUL and a 0xFF byte.
inline constexpr char kPage[] = "<html>\xC4\xE3\r\n\x00\xFF</html>";

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1 Root: 2 "Doc" (rw), 3 "ReadOnly" (level 1 for 7), 4 "Hidden?" (level 3
    // below a visible parent is left out), 5 "Locked" (password), 6 "Page"
    // (HTML), 7 "Other" (rw).
    TNodeSpec root = Spec("1", "0", G("根"));
    TNodeSpec doc = Spec("2", "1", G("文章"));
    TNodeSpec ro = Spec("3", "1", "ReadOnly");
    ro.OpenRights = "1:7\n";
    TNodeSpec none = Spec("4", "1", "NoRights");
    none.OpenRights = "2:8\n";
    TNodeSpec locked = Spec("5", "1", "Locked");
    locked.PassWord = "*";
    TNodeSpec page = Spec("6", "1", "Page");
    page.Style = "2";
    TNodeSpec other = Spec("7", "1", "Other");
    root.Children = {doc, ro, none, locked, page, other};
    server_.Root = root;
    server_.Bodies = {{"2", G("{\\rtf1 第一章}")}, {"3", "read only"}, {"5", "secret"},
                      {"6", std::string(kPage, sizeof kPage - 1)},
                      {"7", "other"}};
    server_.Digests["5"] = NodePasswordDigest(G("口令"));
    server_.Install(link_);
    Make();
  }
  void Make() {
    TSessionServices s;
    s.Link = &link_;
    s.Prompter = &prompter_;
    s.Progress = &progress_;
    s.Editor = &editor_;
    s.Events = &events_;
    s.TempParent = temp_.path();
    s.UnsentFolder = temp_ / "unsent";
    session_ = std::make_unique<TClientSession>(s);
    TIdentity id;
    id.UserName = "wang";
    id.UserID = "7";
    id.SVRAddress = "server.example";
    session_->SetIdentity(id);
  }
  void TearDown() override {
    // Nothing keeps the progress window up.
    EXPECT_EQ(progress_.Depth, 0);
  }

  bool Open(const std::string& library = "L.QLRY") { return session_->OpenLibrary(library); }
  TTreeNode* Node(const std::string& tid) { return session_->Tree().FindNodeByTID(tid); }
  // The view's selection change: changing, then change when allowed.
  bool Select(const std::string& tid) {
    if (!session_->NodeChanging()) return false;
    session_->NodeChanged(Node(tid));
    return true;
  }
  void ClearLog() {
    link_.Sent.clear();
    prompter_.Asked.clear();
  }

  ConfigScope config_;
  TempDir temp_;
  TFakeServer server_;
  TFakeLink link_;
  TFakePrompter prompter_;
  TFakeProgress progress_;
  TFakeEditor editor_;
  TRecordingEvents events_;
  std::unique_ptr<TClientSession> session_;
};

}  // namespace client::testing
