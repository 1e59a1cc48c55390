#pragma once
// TWorkerServerLink: the client's windows reach the server through this
// link. Each exchange runs on a worker thread of its own (through the core's
// TTcpServerLink) while the GUI thread waits in a local event loop, so the
// windows keep painting; the progress bar, when set, is moved on the GUI
// thread.
//
// One busy guard serves the whole process: an exchange asked for while
// another one of the GUI thread runs (from an event handled meanwhile) is
// refused at once (its reply has Arrived false) and nothing is sent. The
// caller's reply handling runs after the exchange has ended, so a handler
// may send the next request.
//
// Boxes the exchange shows (the connection box) reach the GUI thread through
// the program's message-box hook (InstallQtHooks). CancelExchange, from an
// event handled while the exchange waits, stops its wait. GUI thread only.

#include "client/core/ServerLink.h"

namespace client {

class TWorkerServerLink : public IServerLink {
 public:
  explicit TWorkerServerLink(TServerPorts ports = LoadServerPorts());

  TServerReply Exchange(const TRequestMessage& request, const AnsiString& host, TServerPort port,
                        bool showErrors) override;
  void CancelExchange() override;

  // Not owned; moved on the GUI thread while a reply arrives. Null: none.
  platform::TProgressBar* ProgressBar = nullptr;

  static bool Busy();

 private:
  TServerPorts ports_;
  TLinkCancel* running_ = nullptr;  // the token of the exchange waiting now
};

}  // namespace client
