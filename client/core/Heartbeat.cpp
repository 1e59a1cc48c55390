/*
 * Runs the periodic heartbeat exchange and filters links found in server messages. Start replaces
 * any running timer with a TTimeThread whose ticks each call Beat on their own thread. Beat copies
 * the target under mutex_, sends one heartbeat request through the IServerLink, and reports
 * through OnStatus and OnMessage. closing_ is checked before and after the exchange, so nothing is
 * handed on once closing is set. MessageOf holds the acceptance rule that Beat also uses for its
 * answer. IsOpenableLink and SafeMailtoLink are separate filters on link text: the first admits
 * three schemes, the second trims a mailto: link to its address and four header fields.
 */
#include "client/core/Heartbeat.h"

#include "client/core/ClientTexts.h"
#include "foundation/ProtocolWords.h"
#include "platform/AnsiCase.h"
#include "platform/Base64.h"

namespace client {

// The link is held by reference, so it must outlive this object and every tick of its timer.
THeartbeat::THeartbeat(IServerLink& link) : link_(link) {}

// The timer is stopped before the members go, since every tick captures this.
THeartbeat::~THeartbeat() { Stop(); }

void THeartbeat::SetTarget(const AnsiString& userName, const AnsiString& address) {
  // Both fields change under one lock, so a tick never reads a new name with an old address.
  std::lock_guard<std::mutex> lock(mutex_);
  userName_ = userName;
  address_ = address;
}

AnsiString THeartbeat::MessageOf(const TServerReply& reply) {
  // A reply that is not accepted has no message to show, whatever its MESSAGE field holds; an
  // accepted reply with an empty field also gives an empty message.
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
  // An empty status at the start of each beat clears the text of an earlier failure.
  if (OnStatus) OnStatus(AnsiString());
  TServerReply reply;
  // Any exception leaves reply as it was default-constructed, and the Arrived check below then
  // judges it.
  try {
    reply = link_.Exchange(requests::Heartbeat(user), address, TServerPort::Heartbeat, false);
  } catch (...) {
  }
  // Checked again because closing can be set while the exchange waits; a late reply is dropped
  // without callbacks.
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
  // Stopping first makes Start repeatable: a second call replaces the running timer instead of
  // adding one.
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
  // Does nothing when no timer runs, so the destructor may follow an explicit Stop.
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

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only complete %XY sequences are decoded; a '%' without two hex digits after it is copied as is.
// "sub%6Aect" becomes "subject".
std::string PercentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

// Example: "mailto:a@b?attach=x&Subject=Hi#top" loses "#top", keeps address "a@b", drops attach
// and keeps Subject with its name lowercased, giving "mailto:a@b?subject=Hi".
std::string SafeMailtoLink(const std::string& url) {
  std::size_t start = 0;
  while (start < url.size() && (url[start] == ' ' || url[start] == '\t')) ++start;
  const std::string lower = platform::LowerCase(std::string_view(url).substr(start));
  if (lower.rfind("mailto:", 0) != 0) return url;
  // 7 is the length of "mailto:"; the rest keeps its original case, and only the scheme is
  // rewritten in lower case.
  std::string_view rest = std::string_view(url).substr(start + 7);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  const std::size_t question = rest.find('?');
  std::string_view address = rest.substr(0, question);
  // An encoded separator in the address would start header fields in a
  // program that decodes before it splits.
  for (std::size_t i = 0; i + 2 < address.size(); ++i)
    if (address[i] == '%' && HexValue(address[i + 1]) >= 0 && HexValue(address[i + 2]) >= 0) {
      const int c = HexValue(address[i + 1]) * 16 + HexValue(address[i + 2]);
      if (c == '?' || c == '&' || c == '#') {
        address = address.substr(0, i);
        break;
      }
    }
  std::string out = "mailto:" + std::string(address);
  if (question == std::string_view::npos) return out;
  std::string_view query = rest.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::size_t eq = field.find('=');
    // A field without '=' is dropped whole.
    if (eq == std::string_view::npos) continue;
    const std::string name = platform::LowerCase(PercentDecoded(field.substr(0, eq)));
    if (name != "subject" && name != "body" && name != "cc" && name != "bcc") continue;
    out += separator;
    out += name;
    // The value is copied undecoded from '=' on, so its escapes reach the mail program as they
    // were.
    out += field.substr(eq);
    // The first kept field opens with '?' and each later one with '&', so dropped fields leave no
    // stray separators.
    separator = '&';
  }
  return out;
}

}  // namespace client
