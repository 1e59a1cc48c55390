#pragma once
// How the client's logic reaches the server: IServerLink runs one exchange
// (request message -> parsed reply) with a host on the request or heartbeat
// port. The logic (ClientSession, LoginFlow, Heartbeat) only sees this
// interface, so tests hand in fakes and the program may run exchanges on a
// worker thread while its window keeps painting.
//
// TTcpServerLink is the real one: a foundation::TClientTCPLink per exchange
// to host:port, ports from TServerPorts (settings, defaults 5764 / 5774).
// On a connection failure with showErrors set, the link's box is shown
// through the message-box hook (platform/UiHooks.h).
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
  // Moved while data flows (not owned; null: none). Set from the thread that
  // runs the exchanges.
  platform::TProgressBar* ProgressBar = nullptr;

 private:
  TServerPorts ports_;
};

}  // namespace client
