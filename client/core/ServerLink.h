#pragma once
// How the client's logic reaches the server: IServerLink runs one exchange
// (request message -> parsed reply) with a host on the request or heartbeat
// port. The logic (ClientSession, LoginFlow, Heartbeat) only sees this
// interface, so tests hand in fakes and the program may run exchanges on a
// worker thread while its window keeps painting.
//
// TTcpServerLink is the real one: one connection per exchange to host:port
// (the frames of foundation/ClientTCPLink.h), ports from TServerPorts
// (settings, defaults 5764 / 5774). Every wait for bytes is bounded by the
// link's time-out (LinkReadTimeout), a reply whose bytes move must keep the
// least rate (LinkMinRate over LinkRateWindow, foundation/LinkSettings.h),
// and a whole deadline (ReplyDeadlineMs, from the ReplyDeadline setting; 0 =
// none) may be set on top. The rate covers a reply from its first byte, the
// frame's length field included, and a reply that stalls once started ends
// where the rate's window does. A reply cut short, with a length that lies
// (also a frame of length 0: the server always sends an envelope), that
// does not unpack or parse, or whose OPNAME does not answer the request's
// (ReplyAnswers) is refused. Each comes back as a reply that did not arrive,
// with its Failure; with showErrors set, the user is told in a box through
// the message-box hook (platform/UiHooks.h) what happened and that the
// action was not done, and the reply is marked Told. Callers that talk to
// the user through a prompter tell a failure the link did not
// (TellLinkFailure).
//
// A wait the user stops (CancelExchange) comes back at once as a reply that
// did not arrive with Failure Cancelled; nothing is told, since the user
// ended it.
//
// Thread-safety: TTcpServerLink keeps no state between exchanges besides
// its settings; one exchange per call, callable from any thread (the
// heartbeat uses its own). A busy guard belongs to the caller (the program's
// worker), see ClientSession.h. TLinkCancel guards its state with its own
// lock.

#include <atomic>
#include <mutex>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSettings.h"
#include "client/core/Protocol.h"
#include "platform/UiHooks.h"

namespace foundation {
class TTcpClient;
}

namespace client {

enum class TServerPort { Request, Heartbeat };

class IServerLink {
 public:
  virtual ~IServerLink() = default;
  // One whole exchange. The reply's Arrived is false when no connection was
  // made, nothing or an empty reply came, or it did not parse.
  virtual TServerReply Exchange(const TRequestMessage& request, const AnsiString& host,
                                TServerPort port, bool showErrors) = 0;
  // Stops the wait of the exchange running now (asked from an event handled
  // while it waits, or from another thread): it comes back as Cancelled.
  // Links that cannot stop a wait ignore it.
  virtual void CancelExchange() {}
};

// Stops a TTcpServerLink's exchange from another thread. An exchange that
// starts after Cancel ends at once: a token serves one exchange (or a run of
// them that is given up together).
class TLinkCancel {
 public:
  void Cancel();
  bool Cancelled() const;

 private:
  friend class TTcpServerLink;
  void Attach(foundation::TTcpClient* client);
  void Detach();
  mutable std::mutex lock_;  // guards client_ and cancelled_
  foundation::TTcpClient* client_ = nullptr;
  bool cancelled_ = false;
};

// The text of a failed exchange (caption: kLinkFailureCaption); "" for None.
AnsiString LinkFailureText(const TServerReply& reply, std::int64_t deadlineMs = 0);
extern const char* const kLinkFailureCaption;  // UTF-8
// Shows the failure through the prompter unless the link told it already;
// true when the reply carries a failure at all.
bool TellLinkFailure(IPrompter* prompter, const TServerReply& reply);

class TTcpServerLink : public IServerLink {
 public:
  explicit TTcpServerLink(TServerPorts ports = LoadServerPorts());

  TServerReply Exchange(const TRequestMessage& request, const AnsiString& host, TServerPort port,
                        bool showErrors) override;
  // Cancels CancelToken, when there is one.
  void CancelExchange() override;

  const TServerPorts& Ports() const { return ports_; }
  // What stops the exchanges (not owned; null: nothing can). Set from the
  // thread that runs the exchanges, before they start.
  TLinkCancel* CancelToken = nullptr;
  // The whole exchange's deadline; set from the thread that runs exchanges.
  std::int64_t ReplyDeadlineMs;
  // Moved while data flows (not owned; null: none). Set from the thread that
  // runs the exchanges.
  platform::TProgressBar* ProgressBar = nullptr;

 private:
  TServerPorts ports_;
};

}  // namespace client
