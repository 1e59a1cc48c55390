#include "client/core/ServerLink.h"

#include <algorithm>
#include <chrono>

#include "client/core/ClientTexts.h"
#include "foundation/ClientTCPLink.h"
#include "foundation/LinkSettings.h"

namespace client {

namespace {

using Clock = std::chrono::steady_clock;

// A peer's text in a box: short, whatever it sent.
AnsiString Cut(const AnsiString& text) {
  return text.size() <= 40 ? text : text.substr(0, 40) + "...";
}

}  // namespace

TTcpServerLink::TTcpServerLink(TServerPorts ports)
    : ReplyDeadlineMs(std::int64_t{LoadReplyDeadlineSeconds()} * 1000), ports_(ports) {}

TServerReply TTcpServerLink::Exchange(const TRequestMessage& request, const AnsiString& host,
                                      TServerPort port, bool showErrors) {
  platform::TMemoryStream stream;
  if (!request.SaveToStream(&stream)) return TServerReply();
  // The exchange runs on a client of its own rather than TClientTCPLink: the
  // whole exchange has a deadline, checked whenever bytes move, on top of
  // the time-out on each wait that only counts time without progress.
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ReplyDeadlineMs, 1));
  const auto remainingMs = [deadline] {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(left, 1, foundation::LinkReadTimeoutMs()));
  };
  bool late = false;
  platform::TProgressBar* bar = ProgressBar;
  foundation::TTcpClient client;
  client.ConnectTimeout = foundation::LinkConnectTimeoutMs();
  client.OnWorkBegin = [bar](foundation::TWorkMode, std::int64_t countMax) {
    if (!bar) return;
    bar->SetMin(0);
    bar->SetMax(countMax);
    bar->SetPosition(0);
  };
  client.OnWork = [bar, deadline, &late](foundation::TWorkMode, std::int64_t count) {
    if (bar) bar->SetPosition(count);
    platform::ProcessMessages();
    if (Clock::now() >= deadline) {
      late = true;
      throw foundation::ETcpTimeout("The reply's deadline passed");
    }
  };
  const int number = port == TServerPort::Request ? ports_.Request : ports_.Heartbeat;
  platform::TMemoryStream received;
  try {
    if (!foundation::ConnectServer(&client, host, number, showErrors)) return TServerReply();
    client.ReadTimeout = remainingMs();
    foundation::SendStream(&client, &stream);
    if (client.Connected()) {
      client.ReadTimeout = remainingMs();
      foundation::ReceiveStream(&client, &received);
    }
    client.Disconnect();
  } catch (...) {
    client.Disconnect();
    received.Clear();
  }
  if (received.Size() <= 1 && Clock::now() >= deadline) late = true;
  if (late) {
    if (showErrors)
      platform::MessageBox(
          0,
          A("服务器的回答在 ") + std::to_string(std::max<std::int64_t>(ReplyDeadlineMs / 1000, 1)) +
              A(" 秒之内没有全部到达，客户端已不再等待，这次操作没有完成。\n"
                "网络可能太慢，或者服务器出了问题。网络很慢时，可以在 config.cfg 的 ") +
              kReplyDeadlineKey + A(" 中设定更长的等待秒数。"),
          A("等待超时"), platform::MB_OK | platform::MB_ICONERROR);
    return TServerReply();
  }
  if (received.Size() <= 1) return TServerReply();
  foundation::TXmlTrans doc;
  if (!doc.LoadFromStream(&received)) return TServerReply();
  TServerReply reply = TServerReply::FromXml(doc);
  if (reply.HasRoot && !ReplyAnswers(request.OpName(), reply)) {
    // A reply of another command is never applied: it could move nodes or
    // open an empty body as the one asked for.
    if (showErrors)
      platform::MessageBox(0,
                           A("服务器的回答（") + Cut(reply.OpName) + A("）不是对这个请求（") +
                               request.OpName() + A("）的回答，客户端没有采用它，这次操作没有完成。"),
                           A("错误"), platform::MB_OK | platform::MB_ICONERROR);
    return TServerReply();
  }
  return reply;
}

}  // namespace client
