#include "foundation/ClientTCPLink.h"

#include "foundation/AnsiText.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"

namespace foundation {
namespace {

// What Reply holds between exchanges' start and a parsed reply: an empty message.
constexpr char kEmptyMessage[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><XMLROOT/>";

void ClearReply(TXmlTrans& reply) {
  reply.LoadFromBuffer(kEmptyMessage, sizeof kEmptyMessage - 1);
}

}  // namespace

TClientBaseNetLink::TClientBaseNetLink() : Reply(std::make_unique<TXmlTrans>()) {}

TClientBaseNetLink::~TClientBaseNetLink() = default;

int TClientBaseNetLink::DoReceive(TXmlTrans* reply) {
  if (!OnReceive) return 0;
  return OnReceive(reply) != 0 ? 1 : 0;
}

TClientTCPLink::TClientTCPLink() {
  CreateClient();
}

TClientTCPLink::~TClientTCPLink() = default;

void TClientTCPLink::CreateClient() {
  Client = std::make_unique<TTcpClient>();
  Client->OnWorkBegin = [this](TWorkMode m, std::int64_t max) { ClientWorkBegin(m, max); };
  Client->OnWork = [this](TWorkMode m, std::int64_t count) { ClientWork(m, count); };
  Client->OnWorkEnd = [this](TWorkMode m) { ClientWorkEnd(m); };
}

void TClientTCPLink::ClientWorkBegin(TWorkMode, std::int64_t countMax) {
  if (ProgressBar) {
    ProgressBar->SetMin(0);
    ProgressBar->SetMax(countMax);
    ProgressBar->SetPosition(0);
  }
}

void TClientTCPLink::ClientWork(TWorkMode, std::int64_t count) {
  if (ProgressBar) ProgressBar->SetPosition(count);
  platform::ProcessMessages();
}

void TClientTCPLink::ClientWorkEnd(TWorkMode) {}

int TClientTCPLink::SendRequest(int port, const AnsiString& host, TMemoryStream* request,
                                bool showErrors) {
  // Pumped window messages may try to start another exchange on this link;
  // it would interleave with the bytes of this one.
  if (busy_ || !request) return 0;
  busy_ = true;
  struct BusyGuard {
    bool& flag;
    ~BusyGuard() { flag = false; }
  } guard{busy_};

  // A handler that sends from inside OnReceive still reads the document it
  // was handed; this exchange fills a new one.
  if (receiving_ > 0) {
    handedOut_.push_back(std::move(Reply));
    Reply = std::make_unique<TXmlTrans>();
  }
  // A failed exchange must never leave the previous reply for OnReceive to read.
  ClearReply(*Reply);

  Client->ConnectTimeout = LinkConnectTimeoutMs();
  Client->ReadTimeout = LinkReadTimeoutMs();
  Client->MinRate = LinkMinRate();
  Client->RateWindow = LinkRateWindowMs();
  if (!ConnectServer(Client.get(), host, port, showErrors)) return 0;
  SendStream(Client.get(), request);
  if (!Client->Connected()) return 0;

  // Neither call raises: a failed read leaves the stream empty, a failed
  // parse answers false.
  TMemoryStream reply;
  ReceiveStream(Client.get(), &reply);
  Client->Disconnect();
  if (reply.Size() <= 1 || !Reply->LoadFromStream(&reply)) {
    ClearReply(*Reply);
    return 0;
  }
  // The bytes have stopped moving: the handler may start the next exchange.
  busy_ = false;
  struct ReceivingGuard {
    TClientTCPLink& link;
    ~ReceivingGuard() {
      if (--link.receiving_ == 0) link.handedOut_.clear();
    }
  };
  ++receiving_;
  ReceivingGuard receiving{*this};
  return DoReceive(Reply.get());
}

bool ConnectServer(TTcpClient* client, const AnsiString& host, int port, bool showErrors) {
  try {
    client->Disconnect();
    client->Connect(host, port);
    return true;
  } catch (const ETcpCancelled&) {
    throw;
  } catch (...) {
    if (showErrors) {
      static const AnsiString caption = Ansi("无法连接服务器");
      static const AnsiString text = Ansi(
          "无法与服务器连接，请确认您配置的服务器地址正确且保证服务器正在运行中。\n"
          "如有疑问，请与管理员联系。");
      ShowMessageBox(0, text, caption, platform::MB_ICONERROR);
    }
    return false;
  }
}

bool SendStream(TTcpClient* client, TMemoryStream* s) {
  try {
    s->SetPosition(0);
    CompressStream(s);
    client->WriteFrame(s->Memory(), s->Size());
    return true;
  } catch (...) {
    client->Disconnect();
    return false;
  }
}

bool ReceiveStream(TTcpClient* client, TMemoryStream* s) {
  try {
    s->SetPosition(0);
    client->ReadFrame(*s, LinkFrameMaxSize());
    DecompressStream(s);
    s->SetPosition(0);
    return true;
  } catch (...) {
    s->Clear();
    return false;
  }
}

}  // namespace foundation
