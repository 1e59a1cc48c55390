/*
 * Runs one request's network exchange on a std::thread while the GUI thread waits in a local
 * QEventLoop, so the windows keep handling events. The worker fills a TExchange with the
 * connection result and the parsed reply, then queues quit on the loop. Progress callbacks of the
 * TCP client are posted as queued calls to the application object's thread, and each checks the
 * shared Live flag, which Send clears after the join. g_busy refuses nested Sends and is released
 * before onReceive runs.
 */
#include "client/dialogs/RequestRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <thread>

#include "foundation/AnsiText.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/GetDravikHinstace.h"
#include "foundation/LinkSettings.h"
#include "foundation/TcpClient.h"

namespace client {
namespace {

// BusyGuard holds this for the whole of Send; it is also cleared early once a reply is in hand.
bool g_busy = false;

// What the worker leaves for the GUI thread.
struct TExchange {
  bool Connected = false;
  std::unique_ptr<foundation::TXmlTrans> Reply;
  // Cleared by the GUI thread when the exchange is over, so progress posted
  // late does not touch a bar the caller may have let go.
  std::shared_ptr<std::atomic<bool>> Live = std::make_shared<std::atomic<bool>>(true);
};

void PostToGui(std::function<void()> fn) {
  // The queued call runs on the thread that owns the application object, which is the GUI thread.
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void RunExchange(int port, const platform::AnsiString& host, platform::TMemoryStream& request,
                 TExchange& ex, platform::TProgressBar* bar) {
  foundation::TTcpClient tcp;
  tcp.ConnectTimeout = foundation::LinkConnectTimeoutMs();
  tcp.ReadTimeout = foundation::LinkReadTimeoutMs();
  if (bar) {
    auto live = ex.Live;
    // At each start of work, the bar is reset to the range 0..max with its position at 0.
    tcp.OnWorkBegin = [bar, live](foundation::TWorkMode, std::int64_t max) {
      PostToGui([bar, live, max] {
        // live is shared by pointer, so the flag outlives ex when a queued call runs after Send
        // has returned.
        if (!*live) return;
        bar->SetMin(0);
        bar->SetMax(max);
        bar->SetPosition(0);
      });
    };
    tcp.OnWork = [bar, live](foundation::TWorkMode, std::int64_t count) {
      PostToGui([bar, live, count] {
        if (*live) bar->SetPosition(count);
      });
    };
  }
  // A failed connect leaves Connected false, which Send turns into the error box when showErrors
  // is set.
  if (!foundation::ConnectServer(&tcp, host, port, false)) return;
  ex.Connected = true;
  foundation::SendStream(&tcp, &request);
  if (!tcp.Connected()) return;
  platform::TMemoryStream reply;
  foundation::ReceiveStream(&tcp, &reply);
  tcp.Disconnect();
  // A reply of 0 or 1 byte counts as empty and is not parsed. A parse failure likewise leaves
  // Reply null.
  if (reply.Size() <= 1) return;
  auto doc = std::make_unique<foundation::TXmlTrans>();
  if (doc->LoadFromStream(&reply)) ex.Reply = std::move(doc);
}

}  // namespace

platform::AnsiString ConnectErrorText() {
  static const platform::AnsiString text = foundation::Ansi(
      "无法与服务器连接，请确认您配置的服务器地址正确且保证服务器正在运行中。\n"
      "如有疑问，请与管理员联系。");
  return text;
}

platform::AnsiString ConnectErrorCaption() {
  static const platform::AnsiString caption = foundation::Ansi("无法连接服务器");
  return caption;
}

bool TRequestRunner::Busy() {
  return g_busy;
}

int TRequestRunner::Send(int port, const platform::AnsiString& host,
                         foundation::TXmlTrans& request, bool showErrors,
                         const TReceive& onReceive, platform::TProgressBar* bar) {
  // A nested Send returns 0 at once; it is not queued for later.
  if (g_busy) return 0;
  g_busy = true;
  struct BusyGuard {
    ~BusyGuard() { g_busy = false; }
  } busy;

  platform::TMemoryStream stream;
  if (!request.SaveToStream(&stream)) return 0;
  TExchange ex;
  {
    QEventLoop loop;
    // The worker captures stream, ex and loop by reference. The join comes before this scope ends,
    // so all three outlive the thread.
    std::thread worker([&] {
      RunExchange(port, host, stream, ex, bar);
      // Delivered even when the exchange ends before the loop runs.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // Posting quit is the worker's last action, so the join returns promptly.
    worker.join();
    *ex.Live = false;
  }
  // The box is shown only when no connection was made. A connected exchange that brought no usable
  // reply shows nothing here.
  if (!ex.Connected && showErrors)
    foundation::ShowMessageBox(0, ConnectErrorText(), ConnectErrorCaption(),
                               platform::MB_ICONERROR);
  if (!ex.Reply) return 0;
  // The bytes have stopped moving: the handler may send the next request.
  g_busy = false;
  if (!onReceive) return 0;
  // Any non-zero answer from the handler becomes 1.
  return onReceive(ex.Reply.get()) != 0 ? 1 : 0;
}

}  // namespace client
