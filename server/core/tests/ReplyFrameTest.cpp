#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/MessageEnvelope.h"
#include "server/core/ServerTCPLink.h"

namespace server {
namespace {

// The plain message a frame carries; its count must be what follows it.
std::string PlainOfFrame(const std::string& frame) {
  EXPECT_GT(frame.size(), 4u);
  if (frame.size() <= 4) return std::string();
  const std::uint32_t count = (std::uint32_t{static_cast<unsigned char>(frame[0])} << 24) |
                              (std::uint32_t{static_cast<unsigned char>(frame[1])} << 16) |
                              (std::uint32_t{static_cast<unsigned char>(frame[2])} << 8) |
                              std::uint32_t{static_cast<unsigned char>(frame[3])};
  EXPECT_EQ(count, frame.size() - 4);
  platform::TMemoryStream s;
  s.Write(frame.data() + 4, static_cast<std::int64_t>(frame.size() - 4));
  foundation::DecompressStream(&s);
  return s.Size() ? std::string(s.Memory(), static_cast<std::size_t>(s.Size())) : std::string();
}

std::string Body() {
  std::string body;
  for (int i = 0; i < 70000; ++i) body += static_cast<char>('A' + (i * 7919) % 61);
  return body;
}

// A frame made of parts is the count of its envelope, then the envelope of
// the parts' bytes, and the same parts always give the same bytes.
TEST(ReplyFrameTest, AReplyFrameIsTheEnvelopeOfThePartsAndTheSameEachTime) {
  const std::string body = Body();
  const std::string_view parts[] = {"<head>", body, "</tail>"};
  const std::string frame = TLinkConnection::MakeReplyFrame(parts);
  EXPECT_EQ(PlainOfFrame(frame), "<head>" + body + "</tail>");
  EXPECT_EQ(TLinkConnection::MakeReplyFrame(parts), frame);
}

// A kept body packed once goes into every reply's frame as it is: the frame
// carries the document around it and the body, and a malformed packed part
// gives no frame.
TEST(ReplyFrameTest, AFrameAroundAPackedBodyCarriesTheWholeReply) {
  const std::string body = Body();
  std::string packed;
  ASSERT_TRUE(foundation::PackPart(body, packed));
  for (const std::string_view head : {std::string_view("<XMLROOT><BINARYSTREAM>"), std::string_view()}) {
    const std::string frame = TLinkConnection::MakeReplyFrameAround(head, packed, "</BINARYSTREAM></XMLROOT>");
    EXPECT_EQ(PlainOfFrame(frame), std::string(head) + body + "</BINARYSTREAM></XMLROOT>");
  }
  EXPECT_EQ(TLinkConnection::MakeReplyFrameAround("<h>", packed.substr(0, 5), "</t>"), "");
}

}  // namespace
}  // namespace server
