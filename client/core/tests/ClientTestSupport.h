#pragma once
// Fakes of what the client's logic talks to: a link that records requests
// and answers from a script, a prompter that takes the next answers from the
// test, an editor holding bytes, a progress window counting its nesting;
// and helpers that build tree-index files as the server writes them.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSession.h"
#include "client/core/ClientTexts.h"
#include "client/core/Protocol.h"
#include "client/core/ServerLink.h"
#include "foundation/ConfigFile.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/CodePage.h"
#include "platform/tests/TestSupport.h"

namespace client::testing {

using platform::testing::TempDir;
using Fields = std::vector<std::pair<std::string, std::string>>;

// GBK text from UTF-8 source text.
inline std::string G(const char* utf8) { return platform::Utf8ToAnsi(utf8); }

// The bytes of every file in the session's unsent store, after texts.
inline void AppendUnsentTexts(TClientSession& session, std::vector<std::string>& texts) {
  for (const AnsiString& f : session.Unsent().List()) {
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(f, bytes)) << f;
    texts.push_back(bytes);
  }
}

struct TSentRequest {
  TRequestMessage Message{""};
  std::string Host;
  TServerPort Port = TServerPort::Request;
  bool ShowErrors = false;
  std::string Op() const { return Message.OpName(); }
  std::string Field(const std::string& n) const { return Message.Field(n); }
};

class TFakeLink : public IServerLink {
 public:
  using THandler = std::function<TServerReply(const TRequestMessage&)>;
  // Answers by op name; no handler: no reply (no connection).
  std::map<std::string, THandler> Handlers;
  // Answers taken first, in order, whatever the op.
  std::deque<TServerReply> Queue;
  std::vector<TSentRequest> Sent;

  TServerReply Exchange(const TRequestMessage& request, const AnsiString& host, TServerPort port,
                        bool showErrors) override {
    TSentRequest s;
    s.Message = request;
    s.Host = host;
    s.Port = port;
    s.ShowErrors = showErrors;
    Sent.push_back(s);
    if (!Queue.empty()) {
      TServerReply r = Queue.front();
      Queue.pop_front();
      return r;
    }
    const auto it = Handlers.find(request.OpName());
    if (it == Handlers.end()) return TServerReply();
    return it->second(request);
  }
  // Ops sent so far, joined by blanks.
  std::string Ops() const {
    std::string s;
    for (const auto& r : Sent) s += (s.empty() ? "" : " ") + r.Op();
    return s;
  }
  int Count(const std::string& op) const {
    int n = 0;
    for (const auto& r : Sent) n += r.Op() == op;
    return n;
  }
  const TSentRequest* Last(const std::string& op) const {
    for (auto it = Sent.rbegin(); it != Sent.rend(); ++it)
      if (it->Op() == op) return &*it;
    return nullptr;
  }
};

struct TAsked {
  std::string Text, Caption;
  unsigned Type = 0;
};

class TFakePrompter : public IPrompter {
 public:
  std::deque<int> Answers;             // next answers of message boxes
  std::deque<std::optional<std::string>> Inputs;  // next input box texts (nullopt: cancel)
  std::vector<TAsked> Asked;
  std::vector<int> InputModes;

  int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned type) override {
    Asked.push_back({text, caption, type});
    // Boxes with only OK take no answer of the script.
    if ((type & 0xF) == platform::MB_OK) return platform::IDOK;
    if (Answers.empty()) return platform::DefaultButton(type);
    const int a = Answers.front();
    Answers.pop_front();
    return a;
  }
  bool InputBox(int mode, AnsiString& text) override {
    InputModes.push_back(mode);
    if (Inputs.empty() || !Inputs.front()) {
      if (!Inputs.empty()) Inputs.pop_front();
      return false;
    }
    text = *Inputs.front();
    Inputs.pop_front();
    return true;
  }
  // Captions of the boxes shown so far, in UTF-8, joined by "|".
  std::string Captions() const {
    std::string s;
    for (const auto& a : Asked) s += (s.empty() ? "" : "|") + platform::AnsiToUtf8(a.Caption);
    return s;
  }
};

class TFakeEditor : public IDocumentEditor {
 public:
  std::string Bytes;
  bool IsModified = false;
  bool ReadOnly = false;
  int Loads = 0;

  std::string SaveRichText() override { return Bytes; }
  // A body holding "<unreadable>" cannot be read (the editor stays empty),
  // nor one holding "<tall>" (a sound body with a cell too tall to show);
  // one holding "<partial>" is read in part.
  TBodyRead LoadRichText(const std::string& bytes) override {
    IsModified = false;
    ++Loads;
    if (bytes.find("<unreadable>") != std::string::npos) {
      Bytes.clear();
      return TBodyRead::Unreadable;
    }
    if (bytes.find("<tall>") != std::string::npos) {
      Bytes.clear();
      return TBodyRead::TooTall;
    }
    Bytes = bytes;
    return bytes.find("<partial>") != std::string::npos ? TBodyRead::Partial : TBodyRead::Whole;
  }
  void Clear() override { Bytes.clear(); }
  bool Modified() const override { return IsModified; }
  void SetModified(bool m) override { IsModified = m; }
  void SetReadOnly(bool r) override { ReadOnly = r; }
  // The user types.
  void Type(const std::string& text) {
    ASSERT_FALSE(ReadOnly) << "typing into a read-only editor";
    Bytes = text;
    IsModified = true;
  }
};

class TFakeProgress : public IProgress {
 public:
  int Depth = 0, Shown = 0;
  void ShowProgress(int, const AnsiString&, bool) override {
    ++Depth;
    ++Shown;
  }
  void HideProgress() override { --Depth; }
};

class TRecordingEvents : public ISessionEvents {
 public:
  std::vector<std::string> Log;
  TTreeNode* Selected = nullptr;
  std::string HtmlPage;
  AnsiString Status0;  // status panel 0 as the window shows it
  void StatusText(int panel, const AnsiString& text) override {
    if (panel == 0) Status0 = text;
  }
  void SetLibraryActionsEnabled(bool on) override { Log.push_back(on ? "lib+" : "lib-"); }
  void SetEditActionsEnabled(bool on) override { Log.push_back(on ? "edit+" : "edit-"); }
  void ShowHtmlView(const AnsiString& page, int style) override {
    HtmlPage = page;
    Log.push_back("html" + std::to_string(style));
  }
  void SelectNode(TTreeNode* node) override { Selected = node; }
  void LibraryClosed() override { Log.push_back("closed"); }
};

// ---- tree-index files as the server writes them ----

struct TNodeSpec {
  std::string TID, ParentID, Title;  // Title in GBK
  std::string OpenRights, PassWord, Style = "1", Deleted = "0", AdjunctSize = "0";
  std::string Tag, NodeIcon;
  std::string BookMarks = "0";
  std::string ModifyUser;  // written only when set
  std::vector<TNodeSpec> Children;
  std::string ElementName = "TREE";
};

inline TNodeSpec Spec(const std::string& tid, const std::string& parent, const std::string& title,
                      std::vector<TNodeSpec> children = {}) {
  TNodeSpec n;
  n.TID = tid;
  n.ParentID = parent;
  n.Title = title;
  n.Children = std::move(children);
  return n;
}

inline void AppendNode(foundation::TXmlNode parent, const TNodeSpec& n) {
  foundation::TXmlNode e = parent.append_child(n.ElementName.c_str());
  const std::pair<const char*, std::string> fields[] = {
      {"TID", n.TID},
      {"ParentID", n.ParentID},
      {"Title", platform::Base64Encode(n.Title, false)},
      {"Style", n.Style},
      {"Deleted", n.Deleted},
      {"AdjunctSize", n.AdjunctSize},
      {"PassWord", n.PassWord},
      {"NodeIcon", n.NodeIcon},
      {"Tag", platform::Base64Encode(n.Tag, false)},
      {"BookMarks", n.BookMarks},
      {"OpenRights", n.OpenRights},
  };
  for (const auto& [name, value] : fields)
    foundation::SetNodeValue(foundation::NodeFindOrCreate(e, name), value);
  if (!n.ModifyUser.empty())
    foundation::SetNodeValue(foundation::NodeFindOrCreate(e, "ModifyUser"), n.ModifyUser);
  for (const auto& c : n.Children) AppendNode(e, c);
}

// The envelope of a tree-index document whose TAVRELTREEROOT holds root.
inline std::string TreeFile(const TNodeSpec& root) {
  foundation::TXmlTrans doc;
  foundation::TXmlNode tr = foundation::NodeFindOrCreate(doc.GetXmlRoot(), "TAVRELTREEROOT");
  AppendNode(tr, root);
  const std::string xml = doc.SaveToString();
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// Points config.cfg and the language file at a temporary program folder.
class ConfigScope {
 public:
  ConfigScope() {
    foundation::SetConfigFileName(dir_ / "config.cfg");
    foundation::ClearConfigCache();
    platform::testing::WriteFile(
        dir_ / "config.cfg",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
        "    <language>" + std::string(QUILL_BIN_DIR) + "/language/chinese.xml</language>\r\n"
        "  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
  }
  ~ConfigScope() {
    foundation::SetConfigFileName("");
    foundation::ClearConfigCache();
  }
  std::string Dir() const { return dir_.path(); }
  TempDir dir_;
};

}  // namespace client::testing
