#include "client/core/ServerIcons.h"

#include "client/core/ClientTexts.h"
#include "client/core/NodeIcon.h"
#include "foundation/ConfigFile.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "platform/Base64.h"
#include "platform/Streams.h"

namespace client {
namespace {

// The plain length the envelope's ten-digit header announces; nullopt when
// the header is no header.
std::optional<std::size_t> AnnouncedLength(const std::string& envelope) {
  if (envelope.size() < static_cast<std::size_t>(VORLIB::kEnvelopeHeaderSize)) return std::nullopt;
  std::size_t n = 0;
  for (int i = 0; i < VORLIB::kEnvelopeHeaderSize; ++i) {
    const char c = envelope[static_cast<std::size_t>(i)];
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

}  // namespace

namespace requests {
TRequestMessage GetServerIcons(const AnsiString& user) {
  TRequestMessage m(foundation::GETSERVERICONS);
  m.Add("USERNAME", user);
  return m;
}
}  // namespace requests

TIconStripUnpack UnpackServerIconStrip(const std::string& onceDecoded, std::string& bitmap,
                                       std::size_t cap) {
  bitmap.clear();
  // zlib never grows data by more than a few bytes per 16 KiB block; a text
  // beyond that bound cannot hold a strip within the cap.
  const std::size_t envelopeBound =
      cap + cap / 1000 + 64 + static_cast<std::size_t>(VORLIB::kEnvelopeHeaderSize);
  if (onceDecoded.size() > platform::Base64EncodedLength(envelopeBound) + 1024)
    return TIconStripUnpack::TooLarge;
  const std::string envelope = platform::Base64Decode(onceDecoded);
  const auto announced = AnnouncedLength(envelope);
  if (!announced) return TIconStripUnpack::Broken;
  if (*announced > cap) return TIconStripUnpack::TooLarge;
  platform::TMemoryStream s;
  s.Write(envelope.data(), static_cast<std::int64_t>(envelope.size()));
  foundation::DecompressStream(&s);
  if (s.Size() <= 0) return TIconStripUnpack::Broken;
  bitmap.assign(s.Memory(), static_cast<std::size_t>(s.Size()));
  return TIconStripUnpack::Ok;
}

std::optional<std::string> FetchServerIconStrip(IServerLink& link, IPrompter& prompter,
                                                const AnsiString& address,
                                                const AnsiString& user) {
  TServerReply reply;
  try {
    reply = link.Exchange(requests::GetServerIcons(user), address, TServerPort::Request, true);
  } catch (...) {
  }
  if (!reply.Arrived || !reply.HasRoot) return std::nullopt;
  if (!IsAccepted(reply, TAcceptRule::ExactlyOne, foundation::GETSERVERICONS)) {
    prompter.MessageBox(
        foundation::GetErrorText(reply.ReturnValue) + A("\n请与管理员联系，或者稍候再试。"),
        A("错误"), platform::MB_OK | platform::MB_ICONERROR);
    return std::nullopt;
  }
  if (!reply.HasBinary()) return std::nullopt;
  std::string bitmap;
  switch (UnpackServerIconStrip(reply.Binary(), bitmap)) {
    case TIconStripUnpack::Ok:
      // Only a bitmap whose headers agree with its bytes reaches the
      // picture decoder, so its size is bounded by the cap as well.
      if (!IsUsableBitmap(bitmap)) bitmap.clear();
      return bitmap;
    case TIconStripUnpack::Broken:
      return std::string();
    case TIconStripUnpack::TooLarge:
      prompter.MessageBox(A("服务器的图标列表太大，无法载入。"), A("错误"),
                          platform::MB_OK | platform::MB_ICONERROR);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace client
