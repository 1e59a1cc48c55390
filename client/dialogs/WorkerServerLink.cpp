/*
 * Runs one server exchange on a worker thread while the GUI thread spins a local QEventLoop, so
 * windows keep handling events. A process-wide flag refuses nested exchanges, and progress calls
 * from the worker are queued to the GUI thread. Exchange sets the busy flag and the cancel token,
 * and the worker calls TTcpServerLink::Exchange and then queues quit to the loop. Once the loop
 * ends, the thread is joined and the live flag is cleared, so progress calls posted late do
 * nothing.
 */
#include "client/dialogs/WorkerServerLink.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <atomic>
#include <memory>
#include <thread>

namespace client {
namespace {

// Shared by every link in the process; read by Busy and set only for the span of one Exchange.
bool g_busy = false;

void PostToGui(std::function<void()> fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

// Hands the worker's progress to the GUI thread's bar while the exchange lives.
class TPostedBar : public platform::TProgressBar {
 public:
  TPostedBar(platform::TProgressBar* bar, std::shared_ptr<std::atomic<bool>> live)
      : bar_(bar), live_(std::move(live)) {}
  void SetMin(std::int64_t v) override { Post([v](platform::TProgressBar* b) { b->SetMin(v); }); }
  void SetMax(std::int64_t v) override { Post([v](platform::TProgressBar* b) { b->SetMax(v); }); }
  void SetPosition(std::int64_t v) override {
    Post([v](platform::TProgressBar* b) { b->SetPosition(v); });
  }

 private:
  template <typename F>
  void Post(F f) {
    PostToGui([bar = bar_, live = live_, f] {
      // Checked on the GUI thread when the queued call runs, so updates that run after Exchange
      // has returned are dropped.
      if (*live) f(bar);
    });
  }
  platform::TProgressBar* bar_;
  std::shared_ptr<std::atomic<bool>> live_;
};

}  // namespace

TWorkerServerLink::TWorkerServerLink(TServerPorts ports) : ports_(ports) {}

bool TWorkerServerLink::Busy() {
  return g_busy;
}

void TWorkerServerLink::CancelExchange() {
  if (running_) running_->Cancel();
}

TServerReply TWorkerServerLink::Exchange(const TRequestMessage& request, const AnsiString& host,
                                         TServerPort port, bool showErrors) {
  if (g_busy) return TServerReply{};
  g_busy = true;
  struct BusyGuard {
    ~BusyGuard() { g_busy = false; }
  } busy;

  auto live = std::make_shared<std::atomic<bool>>(true);
  TPostedBar posted(ProgressBar, live);
  TTcpServerLink link(ports_);
  link.ProgressBar = ProgressBar ? &posted : nullptr;
  TLinkCancel cancel;
  link.CancelToken = &cancel;
  running_ = &cancel;
  struct RunningGuard {
    TLinkCancel*& running;
    ~RunningGuard() { running = nullptr; }
  } runningGuard{running_};
  TServerReply reply;
  {
    QEventLoop loop;
    std::thread worker([&] {
      reply = link.Exchange(request, host, port, showErrors);
      // Delivered even when the exchange ends before the loop runs.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
  }
  *live = false;
  return reply;
}

}  // namespace client
