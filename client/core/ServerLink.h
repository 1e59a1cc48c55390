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
// none) may be set on top. A reply cut short, with a length that lies, that
// does not unpack or parse, or whose OPNAME does not answer the request's
// (ReplyAnswers) is refused. Each comes back as a reply that did not arrive,
// with its Failure; with showErrors set, the user is told in a box through
// the message-box hook (platform/UiHooks.h) what happened and that the
// action was not done, and the reply is marked Told. Callers that talk to
// the user through a prompter tell a failure the link did not
// (TellLinkFailure).
//
// Thread-safety: TTcpServerLink keeps no state between exchanges besides
// its settings; one exchange per call, callable from any thread (the
// heartbeat uses its own). A busy guard belongs to the caller (the program's
// worker), see ClientSession.h.

#include <atomic>

#include "client/core/ClientInterfaces.h"
#include "client/core/ClientSettings.h"
#include "client/core/Protocol.h"
#include "platform/UiHooks.h"

namespace client {

enum class TServerPort { Request, Heartbeat };

class IServerLink {
 public:
  virtual ~IServerLink() = default;
  // One whole exchange. The reply's Arrived is false when no connection was
  // made, nothing or an empty reply came, or it did not parse.
  virtual TServerReply Exchange(const TRequestMessage& request, const AnsiString& host,
                                TServerPort port, bool showErrors) = 0;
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

  const TServerPorts& Ports() const { return ports_; }
  // The whole exchange's deadline; set from the thread that runs exchanges.
  std::int64_t ReplyDeadlineMs;
  // Moved while data flows (not owned; null: none). Set from the thread that
  // runs the exchanges.
  platform::TProgressBar* ProgressBar = nullptr;

 private:
  TServerPorts ports_;
};

}  // namespace client
