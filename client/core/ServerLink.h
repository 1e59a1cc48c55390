#pragma once
// How the client's logic reaches the server: IServerLink runs one exchange
// (request message -> parsed reply) with a host on the request or heartbeat
// port. The logic (ClientSession, LoginFlow, Heartbeat) only sees this
// interface, so tests hand in fakes and the program may run exchanges on a
// worker thread while its window keeps painting.
//
// TTcpServerLink is the real one: one connection per exchange to host:port
// (the frames of foundation/ClientTCPLink.h), ports from TServerPorts
// (settings, defaults 5764 / 5774). Every exchange has a whole deadline
// (ReplyDeadlineMs, from the ReplyDeadline setting) besides the link's
// time-out without progress; a reply whose OPNAME does not answer the
// request's (ReplyAnswers) is refused. Either comes back as a reply that did
// not arrive. With showErrors set, the connection failure, the passed
// deadline and the refused reply are each shown in a box through the
// message-box hook (platform/UiHooks.h).
//
// Thread-safety: TTcpServerLink keeps no state between exchanges besides
// its settings; one exchange per call, callable from any thread (the
// heartbeat uses its own). A busy guard belongs to the caller (the program's
// worker), see ClientSession.h.

#include <atomic>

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
