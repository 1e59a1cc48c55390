/*
 * Builds a server for each test on ephemeral loopback ports, with its own temporary folder,
 * settings file and admin password, and gives two ways to talk to it. Send and Beat build a
 * request by hand and push it through a raw socket that can bind any loopback source address:
 * fields go into an XML message, that message is compressed into an envelope, and a 4-byte
 * big-endian length goes in front. Parse then strips the prefix, decompresses the rest and reads
 * its fields into a Reply. ClientExchange goes through the real client link instead. The server's
 * clock is base_ plus offsetMs_, so Advance moves time without sleeping, and throttle delays are
 * recorded rather than waited out.
 */
#pragma once
// A server on ephemeral loopback ports with its own program folder, settings
// file and account store, and a raw client that can speak from any loopback
// address and send malformed frames.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/ClientTCPLink.h"
#include "foundation/ConfigFile.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/tests/TestSupport.h"
#include "quillapi/QuillAPI.h"
#include "server/core/QuillServer.h"

namespace server::testing {

using platform::testing::TempDir;
using platform::testing::WriteFile;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The API module built beside the tests, which SetUp loads into every server.
inline const std::string kModule = std::string(QUILL_BIN_DIR) + "/QuillAPI.so";
inline const char* const kAdminPassword = "Adm1n pass";

// 4-byte big-endian length, then the payload; a 300-byte payload gets the prefix 00 00 01 2C.
inline std::string Frame(const std::string& payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string f{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
  return f + payload;
}

inline std::string Envelope(const std::string& plain) {
  platform::TMemoryStream s;
  s.Write(plain.data(), static_cast<std::int64_t>(plain.size()));
  foundation::CompressStream(&s);
  return std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

inline std::string Message(const Fields& fields) {
  foundation::TXmlTrans doc;
  for (const auto& [k, v] : fields) doc.SetField(k, v);
  return doc.SaveToString();
}

// The node information a client sends (SETNODEINFO's BINARYSTREAM, base64):
// every element, in its order, with the given values.
inline std::string NodeInfoPayload(const std::map<std::string, std::string>& values) {
  // Always all 16 elements in this fixed order; a name absent from values gets an empty string.
  Fields f;
  for (const char* name :
       {"NodeStyle", "NodeOpenRights", "NodeDeleted", "NodeAdjuctSize", "NodeTID", "NodeParentID",
        "NodeTitle", "NodeModifyUser", "NodePassWord", "NodeIcon", "NodeTag", "NodeBookMarks",
        "NodeKeepField1", "NodeKeepField2", "NodeKeepField3", "NodeKeepField4"}) {
    const auto it = values.find(name);
    f.emplace_back(name, it == values.end() ? std::string() : it->second);
  }
  return platform::Base64Encode(Message(f));
}

// Connects from `from` to 127.0.0.1:port, sends bytes, half-closes when asked,
// and reads until the server closes. Nothing when the connection failed.
inline std::optional<std::string> RawExchange(int port, const std::string& bytes,
                                              const std::string& from = "127.0.0.1",
                                              bool halfClose = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  // A 10-second receive timeout, so a server that never closes cannot hang the test.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  // Binding to `from` before connecting makes the server see that loopback address as the peer.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL keeps a peer that closed early from raising SIGPIPE; a failed send stops
    // sending, but whatever came back is still read.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  if (halfClose) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  // Reads until the server closes, an error occurs or the timeout expires; a server that closes
  // without replying yields an empty string, not nullopt.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

// A parsed reply: Empty for the envelope of the empty message, Missing when
// no frame came at all.
struct Reply {
  bool Missing = false;
  bool Empty = false;
  std::string Raw;  // the plain message
  std::map<std::string, std::string> F;
  std::vector<std::string> Order;
  std::string operator[](const std::string& k) const {
    const auto it = F.find(k);
    return it == F.end() ? std::string("<none>") : it->second;
  }
  int Code() const { return std::atoi((*this)["RETURNVALUE"].c_str()); }
};

// One exchange through the client link from 127.0.0.1; Empty when no reply
// (or the empty one) came.
inline Reply ClientExchange(int port, const Fields& fields) {
  Reply reply;
  reply.Empty = true;
  foundation::TClientTCPLink link;
  // Fills the reply from the root's children in their order; the reply is read as soon as
  // SendRequest returns, so only a callback run by then counts.
  link.OnReceive = [&](foundation::TXmlTrans* doc) {
    reply.Empty = false;
    for (auto n : doc->GetXmlRoot().children()) {
      reply.F[n.name()] = foundation::GetNodeValue(n, std::string());
      reply.Order.push_back(n.name());
    }
    return 1;
  };
  platform::TMemoryStream request;
  foundation::TXmlTrans doc;
  for (const auto& [k, v] : fields) doc.SetField(k, v);
  doc.SaveToStream(&request);
  link.SendRequest(port, "127.0.0.1", &request, false);
  return reply;
}

inline Reply Parse(const std::optional<std::string>& bytes) {
  Reply r;
  // Fewer than 4 bytes, including an empty read, counts as no frame.
  if (!bytes || bytes->size() < 4) {
    r.Missing = true;
    return r;
  }
  platform::TMemoryStream s;
  // Skips the length prefix without checking it against the rest.
  s.Write(bytes->data() + 4, static_cast<std::int64_t>(bytes->size() - 4));
  foundation::DecompressStream(&s);
  r.Raw.assign(s.Memory() ? s.Memory() : "", static_cast<std::size_t>(s.Size()));
  r.Empty = r.Raw.empty();
  foundation::TXmlTrans doc;
  // Fields are read only when the message loads, so malformed XML leaves Raw filled but F empty.
  if (!r.Empty && doc.LoadFromStream(&s))
    for (auto n : doc.GetXmlRoot().children()) {
      r.F[n.name()] = foundation::GetNodeValue(n, std::string());
      r.Order.push_back(n.name());
    }
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv(quillapi::kAdminPasswordVariable, kAdminPassword, 1);
    // Points the settings at this test's folder and drops cached values before the file is written
    // and the server starts, so the server reads only this test's settings.
    foundation::SetConfigFileName(dir_ / "config.cfg");
    foundation::ClearConfigCache();
    WriteFile(dir_ / "config.cfg",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<CFGROOT>\r\n  <CFGFORMSETING>\r\n"
              "    <QLRY_PATH>" + (dir_ / "QLRY") + "</QLRY_PATH>\r\n"
              "  </CFGFORMSETING>\r\n</CFGROOT>\r\n");
    StartServer(kModule);
  }

  void StartServer(const std::string& module) {
    TServerOptions o;
    o.ProgramFolder = dir_.path();
    o.BindAddress = "127.0.0.1";
    // Port 0 takes ephemeral ports; RequestPort() and HeartbeatPort() read them back.
    o.RequestPort = 0;
    o.HeartbeatPort = 0;
    o.QuillAPIPath = module;
    // Server time is base_ plus offsetMs_, which Advance moves.
    o.Clock = [this] { return base_ + std::chrono::milliseconds(offsetMs_.load()); };
    // Called before the server is built, so fixtures can change any option.
    Configure(o);
    srv_ = std::make_unique<TQuillServer>(o);
    std::string error;
    ASSERT_TRUE(srv_->Start(error)) << error;
    // The waiter records each requested delay under the mutex and does not wait.
    srv_->State().Throttle.SetWaiter([this](std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(delaysMutex_);
      delays_.emplace_back(d);
    });
  }

  // Fixtures that add to the server's options.
  virtual void Configure(TServerOptions&) {}

  void TearDown() override {
    // The server goes first, then the environment and global settings are reset so the next test
    // starts fresh.
    srv_.reset();
    ::unsetenv(quillapi::kAdminPasswordVariable);
    foundation::SetConfigFileName("");
    foundation::ClearConfigCache();
    foundation::ResetLinkSettings();
  }

  int AddUser(const std::string& name, const std::string& password, int type = 2, int dept = 0) {
    tagUSERRECORD r = quillapi::ZeroUserRecord();
    r.UserType = type;
    r.DeptID = dept;
    quillapi::SetRecordText(r.Name, name);
    quillapi::SetRecordText(r.Password, password);
    // Returns 0 when the call gives no value.
    return srv_->Api().Call(TAccountExport::UserAdd, r).value_or(0);
  }

  Reply Send(const Fields& fields, const std::string& from = "127.0.0.1") {
    // Message, then envelope, then frame, sent raw from `from` and parsed.
    return Parse(RawExchange(srv_->RequestPort(), Frame(Envelope(Message(fields))), from));
  }
  Reply Login(const std::string& name, const std::string& password,
              const std::string& from = "127.0.0.1") {
    return Send({{"OPNAME", "LOGIN"}, {"USERNAME", name}, {"Password", password}}, from);
  }
  Reply Beat(const std::string& name, const std::string& from = "127.0.0.1") {
    return Parse(RawExchange(srv_->HeartbeatPort(),
                             Frame(Envelope(Message({{"OPNAME", "MY HEART"}, {"USERNAME", name}}))),
                             from));
  }
  void Advance(std::chrono::milliseconds d) { offsetMs_ += d.count(); }
  std::vector<std::chrono::milliseconds> Delays() {
    std::lock_guard<std::mutex> lock(delaysMutex_);
    return delays_;
  }

  TempDir dir_;
  std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
  // Atomic because the server's clock lambda reads it on server threads while the test advances
  // it.
  std::atomic<long long> offsetMs_{0};
  std::unique_ptr<TQuillServer> srv_;
  std::mutex delaysMutex_;
  std::vector<std::chrono::milliseconds> delays_;
};

}  // namespace server::testing
