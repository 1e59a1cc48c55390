/*
 * Tests the envelope, a ten-digit zero-padded count of plain bytes followed by a zlib stream,
 * against python3's zlib and against itself. Pack runs CompressStream in place on a memory stream.
 * Unpack decodes one envelope through every reader: the free InflateEnvelope, TVORUnZip's member,
 * the announced-size buffer, and DecompressStream in place with either buffer. It requires all of
 * them to agree, so each test exercises every reader. Further tests cover envelopes built from
 * parts, header checks, the size limit taken from the settings, and the signature-mode setter's
 * message box.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

#include "foundation/AnsiText.h"
#include "foundation/LinkSettings.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/VORUnZip.h"
#include "foundation/tests/TestSupport.h"
#include "platform/UiHooks.h"

namespace foundation {
namespace {

using platform::AnsiString;
using platform::TMemoryStream;

// An empty stream yields an empty string without reading Memory().
std::string Str(TMemoryStream& m) {
  return m.Size() ? std::string(m.Memory(), static_cast<size_t>(m.Size())) : std::string();
}

// Clearing first keeps earlier contents from trailing the new bytes.
void Fill(TMemoryStream& m, const std::string& bytes) {
  m.Clear();
  m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

std::string Pack(const std::string& plain) {
  TMemoryStream m;
  Fill(m, plain);
  // CompressStream works in place: m goes in plain and comes back holding the envelope.
  CompressStream(&m);
  return Str(m);
}

// Answers whether the envelope was accepted, and what came out.
bool Unpack(const std::string& envelope, std::string& plain) {
  TMemoryStream src, dst;
  Fill(src, envelope);
  bool ok = VORLIB::InflateEnvelope(&src, &dst);
  plain = Str(dst);
  // The zip reader's member reads it alike.
  TMemoryStream again;
  // The first inflate has read src, so each further reader must be rewound to the header.
  src.SetPosition(0);
  EXPECT_EQ(VORLIB::TVORUnZip::InflateEnvelope(&src, &again), ok);
  EXPECT_EQ(Str(again), plain);
  // So does the server's read of a request, into one buffer of the
  // announced size, and the in-place routine with either buffer.
  TMemoryStream announced;
  src.SetPosition(0);
  EXPECT_EQ(VORLIB::InflateEnvelope(&src, &announced, VORLIB::TPlainBuffer::Announced), ok);
  EXPECT_EQ(Str(announced), plain);
  for (const auto buffer : {VORLIB::TPlainBuffer::Growing, VORLIB::TPlainBuffer::Announced}) {
    TMemoryStream inPlace;
    Fill(inPlace, envelope);
    DecompressStream(&inPlace, buffer);
    // A refused envelope leaves the in-place stream empty rather than still holding the input.
    // Either way the position ends at 0.
    EXPECT_EQ(Str(inPlace), ok ? plain : std::string());
    EXPECT_EQ(inPlace.Position(), 0);
  }
  return ok;
}

// The envelope lengths are 10 header digits plus 11 stream bytes for "abc", which gives 21, and 10
// plus 8 for empty input, which gives 18.
TEST(Envelope, KnownBytes) {
  // Both produced by python3: b"%010d" % len(d) + zlib.compress(d, 1).
  EXPECT_EQ(Pack("abc"), std::string("0000000003\x78\x01\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 21));
  EXPECT_EQ(Pack(""), std::string("0000000000\x78\x01\x03\x00\x00\x00\x00\x01", 18));
}

TEST(Envelope, MatchesPythonZlibAndRoundTrips) {
  testsupport::TempDir dir;
  std::mt19937 rng(11);
  // The sizes are one byte, a small input, exactly 64 KiB, and an input long enough to need
  // several deflate blocks.
  for (size_t size : {1u, 100u, 65536u, 300000u}) {
    std::string data(size, '\0');
    // Half random, half repeated, so that both stored and packed blocks occur.
    for (size_t i = 0; i < size; ++i) data[i] = i < size / 2 ? static_cast<char>(rng()) : 'q';
    std::ofstream(dir / "in", std::ios::binary).write(data.data(), data.size());
    // RunTool returns the tool's exit status, so 0 means python3 wrote the expected envelope to
    // out.
    ASSERT_EQ(testsupport::RunTool({"python3", "-c",
                                    "import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                                    "open(sys.argv[2],'wb').write(b'%010d' % len(d) + "
                                    "zlib.compress(d, 1))",
                                    dir / "in", dir / "out"}),
              0);
    std::ifstream in(dir / "out", std::ios::binary);
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string envelope = Pack(data);
    // Byte equality with zlib.compress(d, 1) pins Pack to the same compression level and stream
    // layout, not just to an equal decoded result.
    EXPECT_EQ(envelope, expected) << size;
    std::string back;
    EXPECT_TRUE(Unpack(envelope, back));
    EXPECT_EQ(back, data) << size;
  }
}

// Envelopes another writer makes (python3's zlib at other levels, a stream
// flushed in pieces as a streaming writer sends it) inflate with either
// buffer; sizes around the growing buffer's first size and a doubling.
TEST(Envelope, OtherWritersStreamsInflate) {
  testsupport::TempDir dir;
  const char* const packs[] = {
      "zlib.compress(d, 0)",  // stored blocks
      "zlib.compress(d, 9)",
      // flushed in pieces
      "(lambda c: b''.join(c.compress(d[i:i+5000]) + c.flush(zlib.Z_SYNC_FLUSH) "
      "for i in range(0, len(d), 5000)) + c.flush())(zlib.compressobj(6))",
  };
  // The empty size checks a header of ten zeros followed by each writer's empty stream.
  const size_t sizes[] = {0, 65537, 131075};
  std::mt19937 rng(23);
  std::vector<std::string> data;
  for (const size_t size : sizes) {
    std::string d(size, '\0');
    // Every fourth byte is random and the others come from five letters, so each writer really
    // compresses without the data collapsing to nothing.
    for (size_t i = 0; i < size; ++i) d[i] = i % 4 ? static_cast<char>('a' + rng() % 5) : static_cast<char>(rng());
    std::ofstream(dir / ("in" + std::to_string(data.size())), std::ios::binary).write(d.data(), d.size());
    data.push_back(std::move(d));
  }
  // One run of python writes every envelope: out<size>_<pack>.
  std::string script = "import sys,zlib,os\npacks = [";
  for (const char* pack : packs) script += std::string("lambda d: ") + pack + ",\n";
  // The script reads in0 through in2 and writes out<s>_<k> for each input s and pack k, the names
  // the loop below opens.
  script += "]\nfor s in range(" + std::to_string(data.size()) + "):\n"
            "  d = open(os.path.join(sys.argv[1], 'in%d' % s), 'rb').read()\n"
            "  for k, p in enumerate(packs):\n"
            "    open(os.path.join(sys.argv[1], 'out%d_%d' % (s, k)), 'wb').write(b'%010d' % len(d) + p(d))\n";
  ASSERT_EQ(testsupport::RunTool({"python3", "-c", script, dir.path()}), 0);
  for (size_t s = 0; s < data.size(); ++s)
    for (size_t k = 0; k < std::size(packs); ++k) {
      SCOPED_TRACE(std::string(packs[k]) + ", " + std::to_string(data[s].size()));
      std::ifstream in(dir / ("out" + std::to_string(s) + "_" + std::to_string(k)), std::ios::binary);
      const std::string envelope((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_FALSE(envelope.empty());
      std::string back;
      EXPECT_TRUE(Unpack(envelope, back));
      // Comparing with == inside EXPECT_TRUE keeps a failure from printing two strings of up to
      // 131,075 bytes.
      EXPECT_TRUE(back == data[s]);
    }
}

// A message given in parts makes the envelope of the whole message, behind
// the caller's headroom, however it is cut.
TEST(Envelope, PartsMakeTheEnvelopeOfTheWholeMessage) {
  std::mt19937 rng(5);
  std::string body(200000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = i % 3 ? static_cast<char>('A' + rng() % 26) : static_cast<char>(rng());
  const std::string small = "<?xml version=\"1.0\"?>\r\n<XMLROOT/>\r\n";
  struct Case {
    const char* what;
    std::vector<std::string_view> parts;
    size_t headroom;
  };
  const std::string_view b(body);
  // Headroom is the number of bytes EnvelopeOfParts leaves in front of the envelope for the
  // caller. Each case pairs a different cut of the message with a headroom.
  const std::vector<Case> cases = {
      {"no part", {}, 0},
      {"empty parts", {"", "", ""}, 4},
      {"one part", {small}, 0},
      {"one part behind a frame count", {small}, 4},
      {"head, body, tail", {b.substr(0, 40), b.substr(40, 150000), b.substr(150040)}, 4},
      {"empty parts between", {"", b.substr(0, 70000), "", b.substr(70000), ""}, 9},
      {"one byte at a time", {b.substr(0, 1), b.substr(1, 1), b.substr(2, 1), b.substr(3, 5)}, 1},
  };
  for (const Case& c : cases) {
    std::string whole;
    for (const std::string_view part : c.parts) whole += part;
    // out starts non-empty: if EnvelopeOfParts appended rather than replaced, the header check at
    // offset headroom would read "left over…" and fail.
    std::string out = "left over from before";
    ASSERT_TRUE(EnvelopeOfParts(c.parts, out, c.headroom)) << c.what;
    ASSERT_GE(out.size(), c.headroom + VORLIB::kEnvelopeHeaderSize) << c.what;
    const std::string envelope = out.substr(c.headroom);
    char header[16];
    // For example, "head, body, tail" joins 40 + 150000 + 49960 = 200000 bytes, so the envelope
    // must begin "0000200000".
    std::snprintf(header, sizeof header, "%010zu", whole.size());
    EXPECT_EQ(envelope.substr(0, 10), header) << c.what;
    std::string back;
    EXPECT_TRUE(Unpack(envelope, back)) << c.what;
    EXPECT_TRUE(back == whole) << c.what;
  }
  // One part gives the very bytes of the stream's envelope.
  std::string out;
  // With a single part and no headroom the result must equal Pack's output byte for byte, not
  // merely decode alike.
  ASSERT_TRUE(EnvelopeOfParts(std::vector<std::string_view>{b}, out, 0));
  EXPECT_TRUE(out == Pack(body));
}

// A part packed once and put between other parts makes one zlib stream of
// the whole message, whatever the parts' sizes (stored blocks hold at most
// 65 535 bytes; empty parts; a part of many deflate blocks). python3's zlib,
// which checks the stream's Adler-32, reads every one alike.
TEST(Envelope, APackedPartBetweenOthersMakesTheWholeMessage) {
  std::mt19937 rng(31);
  std::string body(300000, '\0');
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = i % 5 ? static_cast<char>('a' + rng() % 7) : static_cast<char>(rng());
  const std::string longHead(70000, '<');
  struct Case {
    const char* what;
    std::string_view head, part, tail;
  };
  const std::string_view b(body);
  const Case cases[] = {
      {"a reply around a body", "<XMLROOT><BINARYSTREAM>", b.substr(0, 20000), "</BINARYSTREAM></XMLROOT>"},
      {"no head", "", b.substr(0, 20000), "</XMLROOT>"},
      {"no tail", "<XMLROOT>", b.substr(0, 20000), ""},
      {"an empty part", "<a>", "", "</a>"},
      {"nothing at all", "", "", ""},
      {"a head of two stored blocks", longHead, b.substr(0, 1000), "</a>"},
      {"a tail of two stored blocks", "<a>", b.substr(0, 1000), longHead},
      {"a part of many blocks", "<a>", b, "</a>"},
      {"one byte each", "<", b.substr(0, 1), ">"},
  };
  testsupport::TempDir dir;
  std::string script = "import sys,zlib\nok = True\n";
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string packed;
    // PackPart compresses the part alone, and PackedPlainSize must read its plain length back from
    // the packed bytes, even for an empty part.
    ASSERT_TRUE(PackPart(c.part, packed));
    EXPECT_EQ(PackedPlainSize(packed), c.part.size());
    std::string out = "left over";
    // A headroom of 3 leaves "lef" in front, so the envelope starts at offset 3.
    ASSERT_TRUE(EnvelopeAroundPacked(c.head, packed, c.tail, out, 3));
    const std::string envelope = out.substr(3);
    const std::string whole = std::string(c.head) + std::string(c.part) + std::string(c.tail);
    std::string back;
    EXPECT_TRUE(Unpack(envelope, back));
    EXPECT_TRUE(back == whole);
    // The same packed part serves again, around other parts.
    ASSERT_TRUE(EnvelopeAroundPacked("x", packed, "y", out));
    EXPECT_TRUE(Unpack(out, back));
    EXPECT_TRUE(back == "x" + std::string(c.part) + "y");
    const std::string name = std::to_string(n++);
    // Each envelope and its expected plain text are saved as env<n> and plain<n> for the single
    // python3 run after the loop.
    std::ofstream(dir / ("env" + name), std::ios::binary).write(envelope.data(), envelope.size());
    std::ofstream(dir / ("plain" + name), std::ios::binary).write(whole.data(), whole.size());
  }
  // The script compares the header digits with the plain length and decompresses the stream after
  // them. It exits 1 if any file fails, which the EXPECT_EQ below reports.
  script += "for i in range(" + std::to_string(n) + "):\n"
            "  e = open('%s/env%d' % (sys.argv[1], i), 'rb').read()\n"
            "  p = open('%s/plain%d' % (sys.argv[1], i), 'rb').read()\n"
            "  ok = ok and int(e[:10]) == len(p) and zlib.decompress(e[10:]) == p\n"
            "sys.exit(0 if ok else 1)\n";
  EXPECT_EQ(testsupport::RunTool({"python3", "-c", script, dir.path()}), 0);

  // A packed part too short to be one makes no envelope.
  std::string out = "left over";
  // Input too short to be a packed part is refused, and out is emptied rather than left with "left
  // over".
  EXPECT_FALSE(EnvelopeAroundPacked("<a>", "short", "</a>", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(PackedPlainSize("short"), 0u);
}

TEST(Envelope, HeaderIsCheckedBeforeAnythingIsAllocated) {
  // This is the zlib stream of "abc" from KnownBytes without its header, so each case varies only
  // the ten header bytes or the tail.
  const std::string abcStream("\x78\x01\x4b\x4c\x4a\x06\x00\x02\x4d\x01\x27", 11);
  struct Case {
    const char* name;
    std::string envelope;
    bool accepted;
    const char* plain;
  };
  // Only the exact header and the one with junk after a complete stream are accepted. The header
  // must be ten plain decimal digits equal to the decoded length, and a truncated stream is
  // refused. "0268435456" equals the default limit yet is still refused, because the stream gives
  // three bytes.
  const Case cases[] = {
      {"exact", "0000000003" + abcStream, true, "abc"},
      // The plain bytes must be as many as the header says, either way.
      {"header names more bytes than there are", "0000000100" + abcStream, false, ""},
      {"header names 256 MiB for three bytes", "0268435456" + abcStream, false, ""},
      {"header names one byte more", "0000000004" + abcStream, false, ""},
      {"header names fewer bytes", "0000000002" + abcStream, false, ""},
      {"trailing bytes after the stream", "0000000003" + abcStream + "junk", true, "abc"},
      {"ten letters", "abcdefghij" + abcStream, false, ""},
      {"minus one", "-000000001" + abcStream, false, ""},
      {"other negative", "-000000002" + abcStream, false, ""},
      {"blank padded", "         3" + abcStream, false, ""},
      {"fraction", "00000003.0" + abcStream, false, ""},
      {"exponent", "0000003e00" + abcStream, false, ""},
      {"beyond the limit", "9999999999" + abcStream, false, ""},
      {"nine bytes", "000000000", false, ""},
      {"header only", "0000000003", false, ""},
      {"empty", "", false, ""},
      {"broken stream", "0000000003" + abcStream.substr(0, 6), false, ""},
  };
  for (const auto& c : cases) {
    std::string plain;
    EXPECT_EQ(Unpack(c.envelope, plain), c.accepted) << c.name;
    EXPECT_EQ(plain, c.plain) << c.name;
  }
}

// Plain sizes around the buffer's first size and its doublings come out
// whole, and a stream one byte longer or shorter than announced is refused.
TEST(Envelope, DecodedSizeMustMatchTheHeader) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537},
                   size_t{300000}, size_t{1} << 20}) {
    SCOPED_TRACE(n);
    std::string text(n, '\0');
    std::mt19937 rng(static_cast<unsigned>(n));
    for (auto& ch : text) ch = static_cast<char>('a' + rng() % 3);
    const std::string envelope = Pack(text);
    std::string plain;
    ASSERT_TRUE(Unpack(envelope, plain));
    EXPECT_EQ(plain, text);
    char header[11];
    // For n = 0 the claim −1 is skipped. For n = 65536 the headers 0000065537 and 0000065535 are
    // tried against the same stream.
    for (long long claimed : {static_cast<long long>(n) + 1, static_cast<long long>(n) - 1}) {
      if (claimed < 0) continue;
      // Ten digits plus the terminating NUL exactly fill header[11], and only the first ten bytes
      // are used.
      std::snprintf(header, sizeof header, "%010lld", claimed);
      EXPECT_FALSE(Unpack(std::string(header, 10) + envelope.substr(10), plain)) << claimed;
    }
  }
}

TEST(Envelope, LimitComesFromTheSettings) {
  std::string envelope = Pack(std::string(1000, 'a'));
  std::string plain;
  // A limit of 999 refuses a 1000-byte message and 1000 accepts it, so a plain size equal to the
  // limit passes.
  SetEnvelopeMaxSize(999);
  EXPECT_FALSE(Unpack(envelope, plain));
  SetEnvelopeMaxSize(1000);
  EXPECT_TRUE(Unpack(envelope, plain));
  // ResetLinkSettings restores the default of 256 MiB, so the lowered limit cannot leak into later
  // tests.
  ResetLinkSettings();
  EXPECT_EQ(EnvelopeMaxSize(), std::int64_t{256} << 20);
}

TEST(Envelope, InPlaceRoutinesUseTheWholeStream) {
  TMemoryStream m;
  Fill(m, "hello world");
  // The position is 5 before compressing, yet the header counts all 11 bytes of "hello world".
  // CompressStream uses the whole stream and rewinds to 0, and DecompressStream does the same from
  // position 7.
  m.SetPosition(5);
  CompressStream(&m);
  EXPECT_EQ(m.Position(), 0);
  EXPECT_EQ(Str(m).substr(0, 10), "0000000011");
  m.SetPosition(7);
  DecompressStream(&m);
  EXPECT_EQ(Str(m), "hello world");
  EXPECT_EQ(m.Position(), 0);

  // Input that is no envelope leaves the stream empty.
  Fill(m, "not an envelope");
  DecompressStream(&m);
  EXPECT_EQ(m.Size(), 0);

  // A null source or a null destination makes deflate and inflate return false.
  EXPECT_FALSE(VORLIB::TVORZip().DeflateEnvelope(nullptr, &m, 1));
  EXPECT_FALSE(VORLIB::InflateEnvelope(&m, nullptr));
}

TEST(Envelope, DeflateIntoAnyStream) {
  testsupport::TempDir dir;
  TMemoryStream src;
  Fill(src, "abc");
  {
    platform::TFileStream f(dir / "icon.dat", platform::fmCreate);
    // DeflateEnvelope writes to a file stream as well and rewinds it to 0. The closing brace ends
    // the stream before the file is loaded back.
    EXPECT_TRUE(VORLIB::TVORZip().DeflateEnvelope(&src, &f, 1));
    EXPECT_EQ(f.Position(), 0);
  }
  TMemoryStream back;
  back.LoadFromFile(dir / "icon.dat");
  DecompressStream(&back);
  EXPECT_EQ(Str(back), "abc");
}

TEST(Envelope, SignatureModeRefusesOtherValues) {
  testsupport::BoxRecorder boxes;
  VORLIB::TVORZip zip;
  // Only 0 and 1 are taken: 2 leaves the mode at 1 and raises exactly one message box, which
  // BoxRecorder captures.
  zip.SetSignatureMode(1);
  EXPECT_EQ(zip.SignatureMode(), 1);
  EXPECT_EQ(boxes.Count(), 0u);
  zip.SetSignatureMode(2);
  EXPECT_EQ(zip.SignatureMode(), 1);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, Ansi("标志只能为0或者1。"));
  EXPECT_EQ(boxes.Boxes()[0].caption, Ansi("错误"));
}

}  // namespace
}  // namespace foundation
