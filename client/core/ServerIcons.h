#pragma once
// The server's node icon strip (icons/icons.bmp) as the icon picker fetches
// it with GETSERVERICONS: the reply's BINARYSTREAM holds base64 text whose
// decoded bytes are base64 once more, of the envelope around the bitmap file.
//
// A strip larger than kMaxServerIconStripBytes is refused before it is
// inflated: the envelope's header announces the plain length, so a hostile
// or broken server cannot make the client inflate or decode an image of any
// size. Six icons a row, the cap still holds thousands of icons.
//
// Pure functions and one exchange over the injected link; thread-safe as
// their arguments are.

#include <cstddef>
#include <optional>
#include <string>

#include "client/core/ClientInterfaces.h"
#include "client/core/Protocol.h"
#include "client/core/ServerLink.h"

namespace client {

inline constexpr std::size_t kMaxServerIconStripBytes = std::size_t{1} << 20;

namespace requests {
TRequestMessage GetServerIcons(const AnsiString& user);
}  // namespace requests

enum class TIconStripUnpack { Ok, Broken, TooLarge };

// The bitmap file inside the BINARYSTREAM's once-decoded bytes: decodes the
// second base64 layer and inflates the envelope. Broken for anything that
// does not decode or inflate, TooLarge when the plain length exceeds cap.
TIconStripUnpack UnpackServerIconStrip(const std::string& onceDecoded, std::string& bitmap,
                                       std::size_t cap = kMaxServerIconStripBytes);

// GETSERVERICONS as user, to the address's request port with the link's
// connection boxes. The bitmap file's bytes when the server sent a strip
// (RETURNVALUE 1, OPNAME GETSERVERICONS, BINARYSTREAM present) that unpacks;
// nullopt otherwise. A refusal shows the code's error text and
// "\n请与管理员联系，或者稍候再试。" (caption "错误"); a strip over the cap
// shows "服务器的图标列表太大，无法载入。"; a broken envelope or bytes that
// are no usable bitmap file (NodeIcon.h) give an empty bitmap, which adds no
// icon.
std::optional<std::string> FetchServerIconStrip(IServerLink& link, IPrompter& prompter,
                                                const AnsiString& address,
                                                const AnsiString& user);

}  // namespace client
