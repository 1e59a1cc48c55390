#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MessageEnvelope.h"
#include "server/core/ReplyFrames.h"
#include "server/core/ServerTCPLink.h"

namespace server {
namespace {

TReplyFrames::TText Text(std::size_t n, char c = 'a') {
  return std::make_shared<const std::string>(n, c);
}

// A frame is found only for the very text it was kept with and an equal head
// and tail: a reply whose other fields changed (an attachment size, a code)
// is compressed anew.
TEST(ReplyFramesTest, AFrameIsFoundOnlyForTheSameBytes) {
  TReplyFrames frames;
  const auto body = Text(100);
  const auto frame = Text(40, 'f');
  frames.Keep("<head 1>", body, "<tail>", frame);
  EXPECT_EQ(frames.Find("<head 1>", body, "<tail>"), frame);
  struct {
    const char* what;
    std::string head;
    TReplyFrames::TText body;
    std::string tail;
  } const misses[] = {
      {"another head", "<head 2>", body, "<tail>"},
      {"another tail", "<head 1>", body, "<tail 2>"},
      {"an equal text of its own", "<head 1>", Text(100), "<tail>"},
      {"no text", "<head 1>", nullptr, "<tail>"},
  };
  for (const auto& m : misses) EXPECT_EQ(frames.Find(m.head, m.body, m.tail), nullptr) << m.what;
  // A new frame for the same text replaces the kept one.
  const auto frame2 = Text(41, 'g');
  frames.Keep("<head 2>", body, "<tail>", frame2);
  EXPECT_EQ(frames.Count(), 1u);
  EXPECT_EQ(frames.Find("<head 1>", body, "<tail>"), nullptr);
  EXPECT_EQ(frames.Find("<head 2>", body, "<tail>"), frame2);
}

// A frame whose text nobody else holds (the body cache let it go) can never
// be found again and goes; one whose text is still kept stays.
TEST(ReplyFramesTest, FramesOfTextsNobodyKeepsGo) {
  TReplyFrames frames;
  const auto kept = Text(100);
  auto letGo = Text(200, 'b');
  frames.Keep("<h>", kept, "<t>", Text(10, 'f'));
  frames.Keep("<h>", letGo, "<t>", Text(20, 'g'));
  EXPECT_EQ(frames.DropUnshared(), 0u) << "both texts are still held";
  letGo.reset();
  EXPECT_EQ(frames.DropUnshared(), 1u);
  EXPECT_EQ(frames.Count(), 1u);
  EXPECT_EQ(frames.Bytes(), 3u + 3u + 100u + 10u);
  EXPECT_NE(frames.Find("<h>", kept, "<t>"), nullptr);
}

// The entries' bytes (frame, head, tail and the text they hold) stay within
// the capacity; the least recently used entries go first, and one larger
// than the capacity is not kept.
TEST(ReplyFramesTest, TheCapacityBoundsTheEntriesBytes) {
  TReplyFrames frames(1000);
  std::vector<TReplyFrames::TText> bodies;
  for (int i = 0; i < 4; ++i) {
    bodies.push_back(Text(200));
    frames.Keep("h", bodies.back(), "t", Text(98));  // 300 bytes each
  }
  EXPECT_EQ(frames.Count(), 3u);
  EXPECT_EQ(frames.Bytes(), 900u);
  EXPECT_EQ(frames.Find("h", bodies[0], "t"), nullptr);
  // Used last: kept while the next one pushes the oldest out.
  ASSERT_NE(frames.Find("h", bodies[1], "t"), nullptr);
  bodies.push_back(Text(200));
  frames.Keep("h", bodies.back(), "t", Text(98));
  EXPECT_NE(frames.Find("h", bodies[1], "t"), nullptr);
  EXPECT_EQ(frames.Find("h", bodies[2], "t"), nullptr);
  frames.Keep("h", Text(2000), "t", Text(1));
  EXPECT_EQ(frames.Count(), 3u);
  EXPECT_LE(frames.Bytes(), 1000u);
}

// A frame made of parts is the count of its envelope, then the envelope of
// the parts' bytes, and the same parts always give the same bytes: that is
// what lets a kept frame stand for a new one.
TEST(ReplyFramesTest, AReplyFrameIsTheEnvelopeOfThePartsAndTheSameEachTime) {
  std::string body;
  for (int i = 0; i < 70000; ++i) body += static_cast<char>('A' + (i * 7919) % 61);
  const std::string_view parts[] = {"<head>", body, "</tail>"};
  const std::string frame = TLinkConnection::MakeReplyFrame(parts);
  ASSERT_GT(frame.size(), 4u);
  const std::uint32_t count = (std::uint32_t{static_cast<unsigned char>(frame[0])} << 24) |
                              (std::uint32_t{static_cast<unsigned char>(frame[1])} << 16) |
                              (std::uint32_t{static_cast<unsigned char>(frame[2])} << 8) |
                              std::uint32_t{static_cast<unsigned char>(frame[3])};
  EXPECT_EQ(count, frame.size() - 4);
  platform::TMemoryStream s;
  s.Write(frame.data() + 4, static_cast<std::int64_t>(frame.size() - 4));
  foundation::DecompressStream(&s);
  EXPECT_EQ(std::string(s.Memory(), static_cast<std::size_t>(s.Size())), "<head>" + body + "</tail>");
  EXPECT_EQ(TLinkConnection::MakeReplyFrame(parts), frame);
}

// Many link threads find, keep and replace frames of a few texts at once;
// every frame found is the one kept for its head.
TEST(ReplyFramesTest, ThreadsShareTheFramesSafely) {
  TReplyFrames frames(20000);
  std::vector<TReplyFrames::TText> bodies;
  for (int i = 0; i < 8; ++i) bodies.push_back(Text(500, static_cast<char>('a' + i)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const auto& body = bodies[static_cast<std::size_t>((i + t) % 8)];
        const std::string head = "h" + std::to_string(i % 3);
        if (const auto f = frames.Find(head, body, "t")) {
          if (*f != head + *body) ++wrong;
        } else {
          frames.Keep(head, body, "t", std::make_shared<const std::string>(head + *body));
        }
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(frames.Bytes(), 20000u);
}

}  // namespace
}  // namespace server
