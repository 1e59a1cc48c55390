/*
 * Runs one framed request/reply exchange per call on a fresh TCP client, turning every way it can
 * fail into a TServerReply with a Failure instead of an exception. Exchange sends the compressed
 * request, reads one frame, then decompresses, parses and checks the reply's OPNAME. A TLinkCancel
 * token is attached to the client for the length of the call, so another thread can abort the
 * wait. LinkFailureText builds the user-facing text for each failure kind; Exchange shows it
 * itself when showErrors is set, and TellLinkFailure lets prompter-based callers show what
 * Exchange did not.
 */
#include "client/core/ServerLink.h"

#include <algorithm>
#include <chrono>

#include "client/core/ClientTexts.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

// A peer's text in a box: short, whatever it sent.
AnsiString Cut(const AnsiString& text) {
  // A 41-character name comes back as its first 40 characters plus "...", 43 in all.
  return text.size() <= 40 ? text : text.substr(0, 40) + "...";
}

}  // namespace

// The seconds are widened to 64 bits before the multiplication, so a large setting cannot overflow
// an int.
TTcpServerLink::TTcpServerLink(TServerPorts ports)
    : ReplyDeadlineMs(std::int64_t{LoadReplyDeadlineSeconds()} * 1000), ports_(ports) {}

const char* const kLinkFailureCaption = "与服务器通信失败";

// deadlineMs only changes the NoAnswer text: 2500 ms shows "2" seconds, 400 ms shows "1", because
// the value is floored at one.
AnsiString LinkFailureText(const TServerReply& reply, std::int64_t deadlineMs) {
  const AnsiString notDone = A("\n\n这次操作没有完成；您输入和修改的内容都还保留着。");
  switch (reply.Failure) {
    case TLinkFailure::None:
      return AnsiString();
    case TLinkFailure::NoConnection:
      return A("无法与服务器连接，请确认您配置的服务器地址正确且保证服务器正在运行中。") + notDone;
    case TLinkFailure::NoAnswer:
      if (deadlineMs > 0)
        return A("服务器的回答在 ") + std::to_string(std::max<std::int64_t>(deadlineMs / 1000, 1)) +
               A(" 秒之内没有全部到达，客户端已不再等待。\n网络可能太慢，或者服务器出了问题。"
                 "网络很慢时，可以在 config.cfg 的 ") +
               kReplyDeadlineKey + A(" 中设定更长的等待秒数。") + notDone;
      // Without a whole deadline, the per-wait read time-out is the limit that was reached, so
      // that is the number shown.
      return A("服务器在 ") +
             std::to_string(std::max<std::int64_t>(foundation::LinkReadTimeoutMs() / 1000, 1)) +
             A(" 秒之内没有回答，客户端已不再等待。\n网络可能中断了，或者服务器出了问题。") + notDone;
    case TLinkFailure::TooSlow:
      return A("服务器的回答传送得太慢（每秒不到 ") + std::to_string(foundation::LinkMinRate()) +
             A(" 字节），客户端已不再等待。\n网络可能出了问题，或者服务器出了问题。") + notDone;
    case TLinkFailure::Cut:
      return A("与服务器的连接在回答传送完之前中断了，收到的回答不完整。") + notDone;
    case TLinkFailure::Damaged:
      return A("服务器的回答已损坏（长度或格式不对），客户端没有采用它。") + notDone;
    case TLinkFailure::Cancelled:
      return A("已停止等待服务器的回答。") + notDone;
    case TLinkFailure::Stray:
      return A("服务器的回答（") + Cut(reply.OpName) + A("）不是对这个请求的回答，客户端没有采用它。") +
             notDone;
  }
  // Reached only for a Failure value outside the listed cases.
  return AnsiString();
}

bool TellLinkFailure(IPrompter* prompter, const TServerReply& reply) {
  // Returns true even when nothing is shown: the link already told it, there is no prompter, or
  // the user cancelled.
  if (reply.Arrived || reply.Failure == TLinkFailure::None) return false;
  // The user stopped the wait and knows it.
  if (!reply.Told && prompter && reply.Failure != TLinkFailure::Cancelled)
    prompter->MessageBox(LinkFailureText(reply), A(kLinkFailureCaption),
                         platform::MB_OK | platform::MB_ICONERROR);
  return true;
}

void TLinkCancel::Cancel() {
  // The lock orders Cancel against Attach and Detach, so Abort is never called on a client after
  // Detach has cleared it.
  std::lock_guard<std::mutex> lock(lock_);
  cancelled_ = true;
  if (client_) client_->Abort();
}

bool TLinkCancel::Cancelled() const {
  std::lock_guard<std::mutex> lock(lock_);
  return cancelled_;
}

void TLinkCancel::Attach(foundation::TTcpClient* client) {
  std::lock_guard<std::mutex> lock(lock_);
  client_ = client;
  // This is how a token cancelled before the exchange began makes it end at once.
  if (cancelled_) client->Abort();
}

void TLinkCancel::Detach() {
  std::lock_guard<std::mutex> lock(lock_);
  client_ = nullptr;
}

void TTcpServerLink::CancelExchange() {
  if (CancelToken) CancelToken->Cancel();
}

TServerReply TTcpServerLink::Exchange(const TRequestMessage& request, const AnsiString& host,
                                      TServerPort port, bool showErrors) {
  platform::TMemoryStream stream;
  if (!request.SaveToStream(&stream)) return TServerReply();
  // The exchange runs on a client of its own rather than TClientTCPLink: it
  // tells why a reply did not come, and the whole exchange may have a
  // deadline, checked whenever bytes move.
  const bool hasDeadline = ReplyDeadlineMs > 0;
  // The deadline is computed even when there is none, but only code guarded by hasDeadline reads
  // it.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ReplyDeadlineMs, 1));
  // With 2300.4 ms left, ceil gives 2301, which is clamped to at most LinkReadTimeoutMs and at
  // least 1, so a passed deadline still gives a 1 ms wait.
  const auto waitMs = [deadline, hasDeadline] {
    if (!hasDeadline) return foundation::LinkReadTimeoutMs();
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(left, 1, foundation::LinkReadTimeoutMs()));
  };
  bool late = false;
  platform::TProgressBar* bar = ProgressBar;
  foundation::TTcpClient client;
  client.ConnectTimeout = foundation::LinkConnectTimeoutMs();
  client.MinRate = foundation::LinkMinRate();
  client.RateWindow = foundation::LinkRateWindowMs();
  client.OnWorkBegin = [bar](foundation::TWorkMode, std::int64_t countMax) {
    if (!bar) return;
    bar->SetMin(0);
    bar->SetMax(countMax);
    bar->SetPosition(0);
  };
  // The throw leaves the client's transfer and is caught as ETcpTimeout below. Setting late makes
  // the text name the deadline. ProcessMessages lets the window paint and lets a Cancel from a UI
  // event run.
  client.OnWork = [bar, deadline, hasDeadline, &late](foundation::TWorkMode, std::int64_t count) {
    if (bar) bar->SetPosition(count);
    platform::ProcessMessages();
    if (hasDeadline && Clock::now() >= deadline) {
      late = true;
      throw foundation::ETcpTimeout("The reply's deadline passed");
    }
  };
  const int number = port == TServerPort::Request ? ports_.Request : ports_.Heartbeat;
  const auto failed = [&](TLinkFailure why, const AnsiString& opName = AnsiString()) {
    TServerReply r;
    r.Failure = why;
    r.OpName = opName;
    // ConnectServer already showed its own box for NoConnection, and a Cancelled wait is never
    // shown.
    if (showErrors && why != TLinkFailure::NoConnection && why != TLinkFailure::Cancelled) {
      // The connection box came from ConnectServer.
      platform::MessageBox(0, LinkFailureText(r, late ? ReplyDeadlineMs : 0),
                           A(late ? "等待超时" : kLinkFailureCaption),
                           platform::MB_OK | platform::MB_ICONERROR);
    }
    // Told stays false when errors are hidden, so TellLinkFailure can show the failure later.
    r.Told = showErrors && why != TLinkFailure::Cancelled;
    return r;
  };
  // The token may stop the client until it goes at the end of this call.
  struct TAttached {
    TLinkCancel* token;
    // The destructor detaches on every return and every exception, so the token never points at
    // this stack client after the call ends.
    TAttached(TLinkCancel* t, foundation::TTcpClient* c) : token(t) {
      if (token) token->Attach(c);
    }
    ~TAttached() {
      if (token) token->Detach();
    }
  } attached(CancelToken, &client);
  platform::TMemoryStream received;
  try {
    if (!foundation::ConnectServer(&client, host, number, showErrors))
      return failed(TLinkFailure::NoConnection);
    client.ReadTimeout = waitMs();
    stream.SetPosition(0);
    foundation::CompressStream(&stream);
    client.WriteFrame(stream.Memory(), stream.Size());
    // The read time-out is recomputed after sending, so the read gets only what is left of the
    // deadline.
    client.ReadTimeout = waitMs();
    client.ReadFrame(received, foundation::LinkFrameMaxSize());
    client.Disconnect();
  } catch (const foundation::ETcpCancelled&) {
    client.Disconnect();
    return failed(TLinkFailure::Cancelled);
  } catch (const foundation::ETcpTooSlow&) {
    client.Disconnect();
    // A stall after the deadline passed is reported as the deadline, not as a slow rate.
    return failed(late ? TLinkFailure::NoAnswer : TLinkFailure::TooSlow);
  } catch (const foundation::ETcpTimeout&) {
    client.Disconnect();
    // A time-out from the client's own read wait can also fall past the deadline; checking again
    // picks the matching text.
    if (hasDeadline && Clock::now() >= deadline) late = true;
    return failed(TLinkFailure::NoAnswer);
  } catch (const foundation::ETcpClosed&) {
    client.Disconnect();
    return failed(TLinkFailure::Cut);
  } catch (const foundation::ETcpFrameRefused&) {
    client.Disconnect();
    return failed(TLinkFailure::Damaged);
  } catch (...) {
    client.Disconnect();
    return failed(TLinkFailure::Cut);
  }
  // The server answers even nothing with an envelope: a frame of length 0
  // is as damaged as any other that does not unpack, and said so. An
  // envelope whose lengths lie unpacks to nothing.
  try {
    foundation::DecompressStream(&received);
  } catch (...) {
    // An envelope that fails to inflate is emptied, so the size check below reports it as Damaged.
    received.Clear();
  }
  if (received.Size() <= 1) return failed(TLinkFailure::Damaged);
  received.SetPosition(0);
  foundation::TXmlTrans doc;
  if (!doc.LoadFromStream(&received)) return failed(TLinkFailure::Damaged);
  TServerReply reply = TServerReply::FromXml(doc);
  // A reply with no root element is returned as it is, so callers check HasRoot themselves.
  if (reply.HasRoot && !ReplyAnswers(request.OpName(), reply)) {
    // A reply of another command is never applied: it could move nodes or
    // open an empty body as the one asked for.
    return failed(TLinkFailure::Stray, reply.OpName);
  }
  return reply;
}

}  // namespace client
