// The real link against a hostile stand-in server on loopback: a server
// that trickles its reply a byte at a time is given up at the reply's
// deadline (and the user told), a reply of another command is refused, and
// the deadline comes from the client's settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "client/core/LoginFlow.h"
#include "client/core/ServerLink.h"
#include "client/core/tests/ClientTestSupport.h"
#include "client/core/tests/LoopbackServer.h"
#include "foundation/ConfigFile.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"

namespace client::testing {
namespace {

// Reads the request's frame whole.
bool ReadRequest(int fd) {
  // The frame is a 4-byte big-endian length and then that many bytes. Worked case: a header of 00
  // 00 01 00 means 256 bytes follow. A close or an error at any point returns false, and the body
  // is read only to consume it.
  unsigned char h[4];
  std::size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::recv(fd, h + got, 4 - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // The header bytes are combined highest first.
  std::size_t size = (std::size_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  std::string body(size, '\0');
  got = 0;
  while (got < size) {
    const ssize_t n = ::recv(fd, body.data() + got, size - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The reply's frame: length and the envelope of the document.
std::string Frame(const TServerReply& reply) {
  // Each field goes into an XML document in the reply's own order. The text is compressed in
  // place, then given the same 4-byte big-endian length header that ReadRequest parses.
  foundation::TXmlTrans doc;
  for (const AnsiString& name : reply.Order()) doc.SetField(name, reply.Field(name));
  const std::string xml = doc.SaveToString();
  platform::TMemoryStream s;
  s.Write(xml.data(), static_cast<std::int64_t>(xml.size()));
  foundation::CompressStream(&s);
  const std::uint32_t n = static_cast<std::uint32_t>(s.Size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out + std::string(s.Memory(), static_cast<std::size_t>(s.Size()));
}

// Sends the bytes, `pause` after each `chunk` of them; stops when the peer
// went away or the test is over.
void SendSlowly(int fd, const std::string& bytes, std::size_t chunk, std::chrono::milliseconds pause,
                const std::atomic<bool>& stop) {
  // This stops once the stop flag is set, and ends early if a send falls short (the client has
  // gone). There is no pause after the last chunk, so a reply sent whole is not held back.
  for (std::size_t at = 0; at < bytes.size() && !stop; at += chunk) {
    const std::size_t n = std::min(chunk, bytes.size() - at);
    // MSG_NOSIGNAL keeps a send to a closed client from raising SIGPIPE in the test process.
    if (::send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    if (at + n < bytes.size()) std::this_thread::sleep_for(pause);
  }
}

// Boxes shown through the message-box hook while it lives.
struct TBoxes {
  // The hook records every box and answers with its default button, so no real dialog waits. The
  // lambda captures this, so the object must stay where it is while the hook is set; the
  // destructor removes the hook.
  TBoxes() {
    platform::SetMessageBoxHook([this](platform::HWND, const AnsiString& text,
                                       const AnsiString& caption, unsigned type) {
      shown.push_back({text, caption, type});
      return platform::DefaultButton(type);
    });
  }
  ~TBoxes() { platform::SetMessageBoxHook(nullptr); }
  std::vector<TAsked> shown;
};

// Code 1 with the body base64-encoded in BINARYSTREAM, which r.Binary() decodes again.
TServerReply DocReply(const std::string& op, const std::string& body) {
  return TServerReply::Make(op, 1,
                            {{"ADJUNCTSIZE", "0"}, {"BINARYSTREAM", platform::Base64Encode(body)}});
}

TEST(LinkTrust, AReplyTrickledPastItsDeadlineIsGivenUpAndTheUserTold) {
  // About 80 bytes at one every 100 ms: eight seconds, against a deadline of
  // one second.
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(40, 'x')));
  TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
    if (ReadRequest(fd)) SendSlowly(fd, frame, 1, std::chrono::milliseconds(100), stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  // 1000 ms, so the box is expected to say " 1 秒". It also names the setting's key, so the user
  // can find where the wait is set.
  link.ReplyDeadlineMs = 1000;
  const TServerReply r =
      link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1", TServerPort::Request, true);
  EXPECT_FALSE(r.Arrived);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Caption, G("等待超时"));
  EXPECT_NE(boxes.shown[0].Text.find(kReplyDeadlineKey), std::string::npos);
  EXPECT_NE(boxes.shown[0].Text.find(G(" 1 秒")), std::string::npos);
}

TEST(LinkTrust, ASlowReplyWithinItsDeadlineArrives) {
  // 400 bytes in 16-byte chunks every 5 ms arrive well within the default deadline, so no box is
  // shown.
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(400, 'x')));
  TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
    if (ReadRequest(fd)) SendSlowly(fd, frame, 16, std::chrono::milliseconds(5), stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  const TServerReply r =
      link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1", TServerPort::Request, true);
  ASSERT_TRUE(r.Arrived);
  EXPECT_EQ(r.Binary(), std::string(400, 'x'));
  EXPECT_TRUE(boxes.shown.empty());
}

TEST(LinkTrust, AReplyOfAnotherCommandIsRefused) {
  struct Case {
    const char* replyOp;
    int code;
    bool arrives;
  };
  // A reply to another command is refused and the box names the command that came. A LOGIN reply
  // with the not-online code still arrives for a GETDBDOC request.
  const Case cases[] = {{"DELETETITLE", 1, false},
                        {"MOVETITLE", 1, false},
                        {"GETDBDOC", 1, true},
                        {"LOGIN", kReplyNotOnline, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.replyOp);
    const std::string frame = Frame(TServerReply::Make(
        c.replyOp, c.code, {{"TITLEOPERT", EncodeTitleList({"2"})}, {"BINARYSTREAM", ""}}));
    TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
      // A chunk of the whole frame size sends it in one go.
      if (ReadRequest(fd)) SendSlowly(fd, frame, frame.size(), std::chrono::milliseconds(0), stop);
    });
    TBoxes boxes;
    TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
    const TServerReply r = link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1",
                                         TServerPort::Request, true);
    EXPECT_EQ(r.Arrived, c.arrives);
    EXPECT_EQ(boxes.shown.size(), c.arrives ? 0u : 1u);
    if (!c.arrives && !boxes.shown.empty())
      EXPECT_NE(boxes.shown[0].Text.find(c.replyOp), std::string::npos);
  }
}

TEST(LinkTrust, TheDeadlineIsASettingWithADefault) {
  ConfigScope config;
  // With no setting, the default is used, and a new link waits that many seconds times 1000 ms.
  EXPECT_EQ(LoadReplyDeadlineSeconds(), kDefaultReplyDeadlineSeconds);
  EXPECT_EQ(TTcpServerLink().ReplyDeadlineMs, std::int64_t{kDefaultReplyDeadlineSeconds} * 1000);
  // 90 is taken. Zero, negative, non-numeric text and 86401 all fall back to the default.
  const std::pair<const char*, int> cases[] = {
      {"90", 90}, {"0", kDefaultReplyDeadlineSeconds}, {"-5", kDefaultReplyDeadlineSeconds},
      {"soon", kDefaultReplyDeadlineSeconds}, {"86401", kDefaultReplyDeadlineSeconds}};
  for (const auto& [text, seconds] : cases) {
    foundation::WriteConfig(foundation::CFGFORMSETING, kReplyDeadlineKey, text);
    EXPECT_EQ(LoadReplyDeadlineSeconds(), seconds) << text;
  }
}

// Short waits for the hostile cases, put back afterwards.
struct TShortWaits {
  // A 400 ms wait for the reply, and a least rate of 100 measured over 500 ms windows. The
  // destructor puts back the usual settings even when an assertion ends the test early.
  TShortWaits() {
    foundation::SetLinkReadTimeoutMs(400);
    foundation::SetLinkMinRate(100);
    foundation::SetLinkRateWindowMs(500);
  }
  ~TShortWaits() { foundation::ResetLinkSettings(); }
};

// The same big-endian length header that Frame writes.
std::string Header(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

TEST(LinkTrust, AFailedReplyIsToldWithWhatHappenedAndThatNothingWasDone) {
  TShortWaits waits;
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(400, 'x')));
  // A length of 40 followed by 40 filler bytes: the frame is complete, but its content cannot be
  // read as an envelope.
  std::string garbage = Header(40) + std::string(40, '\x7f');
  struct Case {
    const char* name;
    std::function<void(int fd, const std::atomic<bool>& stop)> serve;
    TLinkFailure failure;
    const char* phrase;  // UTF-8, in the box
  };
  // Silence past 400 ms is NoAnswer. A close halfway is Cut. A length that is too large, reads as
  // negative, or is 0 is Damaged, and so is an unreadable envelope. A length longer than what
  // comes is NoAnswer. One byte every 50 ms is 20 per second against a least rate of 100, so it is
  // TooSlow.
  const Case cases[] = {
      {"silent", [](int fd, const std::atomic<bool>& stop) { WaitForClose(fd, stop); },
       TLinkFailure::NoAnswer, "秒之内没有回答"},
      {"cut in the middle",
       [&](int fd, const std::atomic<bool>&) {
         const std::string half = frame.substr(0, frame.size() / 2);
         ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
       },
       TLinkFailure::Cut, "中断"},
      {"a length past the limit",
       [&](int fd, const std::atomic<bool>& stop) {
         const std::string h = Header(0x7FFFFFF0u);
         ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         WaitForClose(fd, stop);
       },
       TLinkFailure::Damaged, "已损坏"},
      {"a negative length",
       [&](int fd, const std::atomic<bool>& stop) {
         const std::string h = Header(0xFFFFFFFFu);
         ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         WaitForClose(fd, stop);
       },
       TLinkFailure::Damaged, "已损坏"},
      {"a length longer than what comes",
       [&](int fd, const std::atomic<bool>& stop) {
         const std::string h = Header(static_cast<std::uint32_t>(frame.size()) + 100) +
                               frame.substr(4);
         ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         WaitForClose(fd, stop);
       },
       TLinkFailure::NoAnswer, "秒之内没有回答"},
      {"an envelope that lies",
       [&](int fd, const std::atomic<bool>&) {
         ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
       },
       TLinkFailure::Damaged, "已损坏"},
      {"a trickle",
       [&](int fd, const std::atomic<bool>& stop) {
         SendSlowly(fd, frame, 1, std::chrono::milliseconds(50), stop);
       },
       TLinkFailure::TooSlow, "太慢"},
      {"a frame of length 0",
       [&](int fd, const std::atomic<bool>& stop) {
         const std::string h = Header(0);
         ::send(fd, h.data(), h.size(), MSG_NOSIGNAL);
         WaitForClose(fd, stop);
       },
       TLinkFailure::Damaged, "已损坏"},
      {"the length field a byte at a time, each within the wait",
       [&](int fd, const std::atomic<bool>& stop) {
         // Each byte 300 ms after the last, until the client goes.
         for (std::size_t at = 0; at < 4; ++at) {
           if (::send(fd, frame.data() + at, 1, MSG_NOSIGNAL) != 1) return;
           pollfd p{fd, POLLIN, 0};
           // Each gap of 300 ms stays under the 400 ms wait, so only the rate can end this. poll
           // reports readable when the client closes, which stops the server once the client has
           // given up.
           if (::poll(&p, 1, 300) > 0 || stop) return;
         }
         ::send(fd, frame.data() + 4, frame.size() - 4, MSG_NOSIGNAL);
         WaitForClose(fd, stop);
       },
       TLinkFailure::TooSlow, "太慢"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One server per case, used for both runs below.
    TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
      if (ReadRequest(fd)) c.serve(fd, stop);
    });
    // Each case runs with and without boxes. The failure is the same; Told and the one box depend
    // only on showErrors. The text is converted to UTF-8 because the phrases are written in UTF-8.
    for (bool showErrors : {true, false}) {
      TBoxes boxes;
      TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
      const TServerReply r = link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1",
                                           TServerPort::Request, showErrors);
      EXPECT_FALSE(r.Arrived);
      EXPECT_EQ(r.Failure, c.failure);
      EXPECT_EQ(r.Told, showErrors);
      ASSERT_EQ(boxes.shown.size(), showErrors ? 1u : 0u);
      const std::string text = platform::AnsiToUtf8(LinkFailureText(r));
      EXPECT_NE(text.find(c.phrase), std::string::npos) << text;
      EXPECT_NE(text.find("这次操作没有完成"), std::string::npos) << text;
      if (showErrors) EXPECT_EQ(boxes.shown[0].Text, LinkFailureText(r));
    }
  }
}

// A reply that stalls once started ends where the rate's window does, not
// after the far longer wait for a reply to start (which would show as
// NoAnswer).
TEST(LinkTrust, AReplyStalledAfterItsFirstByteEndsWithTheRateWindow) {
  // The wait for the reply is 20 s but the rate window is 300 ms. A failure of TooSlow rather than
  // NoAnswer shows that the window ended the stalled read.
  foundation::SetLinkReadTimeoutMs(20000);
  foundation::SetLinkMinRate(100);
  foundation::SetLinkRateWindowMs(300);
  // Puts the link settings back when the test leaves, whichever way it leaves.
  struct TReset {
    ~TReset() { foundation::ResetLinkSettings(); }
  } reset;
  const std::string frame = Frame(DocReply("GETDBDOC", std::string(40, 'x')));
  TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
    if (!ReadRequest(fd)) return;
    ::send(fd, frame.data(), 1, MSG_NOSIGNAL);
    WaitForClose(fd, stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  link.ReplyDeadlineMs = 0;
  const TServerReply r = link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1",
                                       TServerPort::Request, true);
  EXPECT_FALSE(r.Arrived);
  EXPECT_EQ(r.Failure, TLinkFailure::TooSlow);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].Text, LinkFailureText(r));
}

// The user stops a wait: the exchange comes back at once as Cancelled and
// nothing is told (a box would only repeat what the user just did). A token
// cancelled before the exchange starts stops it as well.
TEST(LinkTrust, AWaitTheUserStopsEndsAtOnceAndIsNotTold) {
  foundation::SetLinkReadTimeoutMs(20000);
  struct TReset {
    ~TReset() { foundation::ResetLinkSettings(); }
  } reset;
  // Set once the server has read the request, so the late case cancels only while the client is
  // waiting for the reply.
  std::atomic<bool> asked{false};
  TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
    if (!ReadRequest(fd)) return;
    asked = true;
    WaitForClose(fd, stop);
  });
  // The early run cancels before Exchange starts; the late run cancels from another thread
  // mid-wait. Both must end as Cancelled, with nothing told.
  for (bool early : {false, true}) {
    SCOPED_TRACE(early ? "cancelled before" : "cancelled while waiting");
    asked = false;
    TBoxes boxes;
    TLinkCancel token;
    TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
    // The token is set before any cancel, and it lives only for this round of the loop.
    link.CancelToken = &token;
    link.ReplyDeadlineMs = 0;
    if (early) link.CancelExchange();
    std::thread user([&] {
      while (!early && !asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      link.CancelExchange();
    });
    const TServerReply r = link.Exchange(requests::Login("wang", "pw"), "127.0.0.1",
                                         TServerPort::Request, true);
    // The thread holds link by reference, so it is joined before link goes out of scope.
    user.join();
    EXPECT_FALSE(r.Arrived);
    EXPECT_EQ(r.Failure, TLinkFailure::Cancelled);
    EXPECT_FALSE(r.Told);
    EXPECT_TRUE(boxes.shown.empty());
    TFakePrompter prompter;
    // A cancelled failure is handled without asking the user anything.
    EXPECT_TRUE(TellLinkFailure(&prompter, r));
    EXPECT_TRUE(prompter.Asked.empty());
  }
  // The login box's flow: a stopped login is no refusal; the box stays open.
  TempDir dir;
  ConfigScope config;
  // A link that always reports Cancelled. The login must then end as kLoginCancelled, with
  // LastCancelled set and no prompt.
  struct TStoppedLink : IServerLink {
    TServerReply Exchange(const TRequestMessage&, const AnsiString&, TServerPort, bool) override {
      TServerReply r;
      r.Failure = TLinkFailure::Cancelled;
      return r;
    }
  } stopped;
  TFakePrompter prompter;
  TLoginFlow flow(stopped, prompter);
  EXPECT_EQ(flow.Login("wang", "pw", "127.0.0.1"), kLoginCancelled);
  EXPECT_TRUE(flow.LastCancelled());
  EXPECT_TRUE(prompter.Asked.empty());
}

TEST(LinkTrust, ALargeReplyAtAnOrdinaryRateIsNeverCut) {
  TShortWaits waits;
  // 600 KB in bursts for longer than one rate window: far above the least rate.
  std::string body(600 * 1024, '\0');
  // Bytes that vary with their position, so any misplaced byte shows in the comparison with the
  // body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7919 % 251);
  const std::string frame = Frame(DocReply("GETDBDOC", body));
  TLoopbackServer server([&](int fd, const std::atomic<bool>& stop) {
    // 64 KB every 150 ms is about 430 KB a second, far above the least rate of 100 per 500 ms
    // window.
    if (ReadRequest(fd)) SendSlowly(fd, frame, 64 * 1024, std::chrono::milliseconds(150), stop);
  });
  TBoxes boxes;
  TTcpServerLink link(TServerPorts{server.Port(), server.Port()});
  const TServerReply r =
      link.Exchange(requests::GetDbDoc("wang", "L.QLRY", "2"), "127.0.0.1", TServerPort::Request, true);
  ASSERT_TRUE(r.Arrived) << static_cast<int>(r.Failure);
  EXPECT_EQ(r.Binary(), body);
  EXPECT_TRUE(boxes.shown.empty());
}

// A link that fails as the real one does without showing a box (a worker
// that leaves the telling to the caller).
struct TFailingLink : IServerLink {
  // Returns only the failure it was built with; Arrived and Told keep their defaults.
  TLinkFailure failure;
  explicit TFailingLink(TLinkFailure f) : failure(f) {}
  TServerReply Exchange(const TRequestMessage&, const AnsiString&, TServerPort, bool) override {
    TServerReply r;
    r.Failure = failure;
    return r;
  }
};

TEST(LinkTrust, TheCoreTellsAFailureThroughItsPrompterAndKeepsWhatWasTyped) {
  TempDir dir;
  ConfigScope config;
  TFailingLink link(TLinkFailure::Cut);
  // The login box: the failure is said and the box stays open.
  {
    TFakePrompter prompter;
    TLoginFlow flow(link, prompter);
    // A cut link ends the login as cancelled, so the box stays open, and the prompter shows
    // exactly one caption.
    EXPECT_EQ(flow.Login("wang", "pw", "127.0.0.1"), kLoginCancelled);
    EXPECT_EQ(prompter.Captions(), "与服务器通信失败");
  }
  // Opening a library.
  TFakePrompter prompter;
  TFakeEditor editor;
  TSessionServices services;
  services.Link = &link;
  services.Prompter = &prompter;
  services.Editor = &editor;
  // The session's temporary and unsent folders are both inside the test's own folder.
  services.TempParent = dir.path();
  services.UnsentFolder = dir / "unsent";
  TClientSession session(services);
  TIdentity id;
  id.UserName = "wang";
  id.UserID = "7";
  id.SVRAddress = "127.0.0.1";
  session.SetIdentity(id);
  // Opening a library fails on the cut link. The one prompt carries the same caption and says that
  // the operation was not done.
  EXPECT_FALSE(session.OpenLibrary("L.QLRY"));
  ASSERT_EQ(prompter.Captions(), "与服务器通信失败");
  EXPECT_NE(platform::AnsiToUtf8(prompter.Asked[0].Text).find("这次操作没有完成"), std::string::npos);
}

}  // namespace
}  // namespace client::testing
