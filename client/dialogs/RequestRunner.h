#pragma once
// TRequestRunner: one request of the client's windows to the server, run so
// that the windows keep painting while it waits.
//
// Send packs the request, connects, sends and reads the reply on a worker
// thread of its own, while the calling (GUI) thread waits in a local event
// loop; the reply is parsed on the worker and handed to onReceive on the
// GUI thread after the exchange has ended, so the handler may send the next
// request. The connection error box is shown on the GUI thread.
//
// One busy guard serves the whole process: while one exchange of the GUI
// thread is under way, every other Send (from events handled meanwhile) is
// refused with 0 and sends nothing. GUI thread only; the heartbeat, which
// runs on its own thread, uses the foundation's link directly.

#include <functional>

#include "foundation/XmlTrans.h"
#include "platform/UiHooks.h"

namespace client {

class TRequestRunner {
 public:
  using TReceive = std::function<int(foundation::TXmlTrans* reply)>;

  // 1 when a reply arrived, parsed and onReceive answered non-zero; 0 when no
  // connection was made, nothing or an empty reply came, the runner was busy,
  // or onReceive answered 0. The bar (not owned, may be null) moves while
  // the reply arrives; it must outlive the call.
  static int Send(int port, const platform::AnsiString& host, foundation::TXmlTrans& request,
                  bool showErrors, const TReceive& onReceive,
                  platform::TProgressBar* bar = nullptr);
  static bool Busy();
};

// The texts of the box shown when no connection could be made.
platform::AnsiString ConnectErrorText();
platform::AnsiString ConnectErrorCaption();

}  // namespace client
