#include "client/core/Heartbeat.h"

#include "client/core/ClientTexts.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"

namespace client {

THeartbeat::THeartbeat(IServerLink& link) : link_(link) {}

THeartbeat::~THeartbeat() { Stop(); }

void THeartbeat::SetTarget(const AnsiString& userName, const AnsiString& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  userName_ = userName;
  address_ = address;
}

AnsiString THeartbeat::MessageOf(const TServerReply& reply) {
  if (!IsAccepted(reply, TAcceptRule::Positive, foundation::WILLGOON)) return AnsiString();
  return platform::Base64Decode(reply.Field("MESSAGE"));
}

bool THeartbeat::Beat() {
  if (closing_.load()) return false;
  AnsiString user, address;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user = userName_;
    address = address_;
  }
  if (OnStatus) OnStatus(AnsiString());
  TServerReply reply;
  try {
    reply = link_.Exchange(requests::Heartbeat(user), address, TServerPort::Heartbeat, false);
  } catch (...) {
  }
  if (closing_.load()) return false;
  if (!reply.Arrived) {
    if (OnStatus) OnStatus(A("无法与服务器通信！网络可能有问题或者服务器关闭。"));
    return false;
  }
  const AnsiString message = MessageOf(reply);
  if (!message.empty() && OnMessage) OnMessage(message);
  return IsAccepted(reply, TAcceptRule::Positive, foundation::WILLGOON);
}

void THeartbeat::Start(unsigned intervalMs) {
  Stop();
  timer_ = std::make_unique<foundation::TTimeThread>(true);
  timer_->SetInterval(intervalMs);
  timer_->SetReEntry(true);
  timer_->SetSyncInvoke(false);
  timer_->OnTimer = [this](foundation::TTimerSender*) { Beat(); };
  timer_->SetEnabled(true);
  timer_->Resume();
}

void THeartbeat::Stop() {
  if (!timer_) return;
  timer_->Stop();
  timer_.reset();
}

bool IsOpenableLink(const AnsiString& url) {
  std::size_t i = 0;
  while (i < url.size() && (url[i] == ' ' || url[i] == '\t')) ++i;
  const AnsiString lower = platform::LowerCase(std::string_view(url).substr(i));
  for (const char* scheme : {"http://", "https://", "mailto:"})
    if (lower.rfind(scheme, 0) == 0 && lower.size() > std::char_traits<char>::length(scheme))
      return true;
  return false;
}

}  // namespace client
