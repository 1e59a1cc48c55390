#pragma once
// The client half of the message link: one call of SendRequest is one whole
// exchange on a fresh TCP connection: connect (LinkConnectTimeoutMs, 6000 ms
// by default), send the request as one frame holding its envelope, read one
// reply frame, unpack and parse it into Reply, disconnect, and hand Reply to
// the owner's OnReceive.
//
// SendRequest answers 1 only when a reply arrived in this exchange, parsed,
// and OnReceive answered non-zero; Reply never holds an earlier exchange's
// reply during a call. Every wait for bytes is bounded by LinkReadTimeoutMs
// and a reply frame above LinkFrameMaxSize is refused (LinkSettings.h).
//
// Runs on the caller's thread and blocks it, processing window messages while
// bytes move (only on the GUI thread; see platform/UiHooks.h). A request
// started on a link that is already in an exchange (for instance from those
// messages) is refused with 0. The exchange has ended when OnReceive runs, so
// the handler may send the next request; the document it was handed stays
// valid until it returns, while Reply then holds the newer reply. One thread
// uses a link at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/TcpClient.h"
#include "foundation/XmlTrans.h"
#include "platform/UiHooks.h"

namespace foundation {

class TClientBaseNetLink {
 public:
  using TReceiveEvent = std::function<int(TXmlTrans* reply)>;

  TClientBaseNetLink();
  virtual ~TClientBaseNetLink();
  TClientBaseNetLink(const TClientBaseNetLink&) = delete;
  TClientBaseNetLink& operator=(const TClientBaseNetLink&) = delete;

  // The request stream holds its envelope afterwards, not the XML.
  virtual int SendRequest(int port, const AnsiString& host, TMemoryStream* request,
                          bool showErrors) = 0;
  // 1 when OnReceive answered non-zero; 0 when it did not or is not set.
  int DoReceive(TXmlTrans* reply);

  // The reply document, owned by the link and reused from one request to the
  // next (a request sent from inside OnReceive gets a fresh one).
  std::unique_ptr<TXmlTrans> Reply;
  TReceiveEvent OnReceive;
};

class TClientTCPLink : public TClientBaseNetLink {
 public:
  TClientTCPLink();
  ~TClientTCPLink() override;

  int SendRequest(int port, const AnsiString& host, TMemoryStream* request,
                  bool showErrors) override;

  // Work handlers of the socket: move ProgressBar (when set) and process
  // pending window messages.
  void ClientWorkBegin(TWorkMode mode, std::int64_t countMax);
  void ClientWork(TWorkMode mode, std::int64_t count);
  void ClientWorkEnd(TWorkMode mode);

  // Not owned; the owner keeps it alive while it is set (null: no progress display).
  platform::TProgressBar* ProgressBar = nullptr;

 private:
  void CreateClient();

  std::unique_ptr<TTcpClient> Client;
  bool busy_ = false;
  // OnReceive calls running on this link, and the reply documents they still
  // read while a request sent from inside them fills a new Reply.
  int receiving_ = 0;
  std::vector<std::unique_ptr<TXmlTrans>> handedOut_;
};

// Connects the client; on failure shows the connection error box when
// showErrors is set and answers false. A connection the caller gave up
// (TTcpClient::Abort) is no failure to show: its ETcpCancelled goes on.
bool ConnectServer(TTcpClient* client, const AnsiString& host, int port, bool showErrors);
// Packs the stream in place into its envelope and writes it as one frame.
bool SendStream(TTcpClient* client, TMemoryStream* s);
// Reads one frame into the stream and unpacks it in place; on failure the
// stream is left empty.
bool ReceiveStream(TTcpClient* client, TMemoryStream* s);

}  // namespace foundation
