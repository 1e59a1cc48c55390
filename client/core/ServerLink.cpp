#include "client/core/ServerLink.h"

#include "foundation/ClientTCPLink.h"

namespace client {

TTcpServerLink::TTcpServerLink(TServerPorts ports) : ports_(ports) {}

TServerReply TTcpServerLink::Exchange(const TRequestMessage& request, const AnsiString& host,
                                      TServerPort port, bool showErrors) {
  TServerReply reply;
  platform::TMemoryStream stream;
  if (!request.SaveToStream(&stream)) return reply;
  foundation::TClientTCPLink link;
  link.ProgressBar = ProgressBar;
  link.OnReceive = [&reply](foundation::TXmlTrans* doc) {
    reply = TServerReply::FromXml(*doc);
    return 1;
  };
  const int number = port == TServerPort::Request ? ports_.Request : ports_.Heartbeat;
  try {
    if (link.SendRequest(number, host, &stream, showErrors) == 0) return TServerReply();
  } catch (...) {
    return TServerReply();
  }
  return reply;
}

}  // namespace client
