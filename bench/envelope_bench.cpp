// Envelope and message-path costs, each beside its raw zlib/base64 reference
// measured in the same run. Goals: the envelope at most 1.1x raw zlib level 1;
// the whole message path at most 2x raw base64 plus raw zlib; a node's body
// packed for a read (foundation::PackPart) at most 1.25x the raw deflate of
// its text. Beside them, what a read and a save spend on their own parts.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "foundation/MessageEnvelope.h"
#include "platform/Adler32.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"

namespace {

using platform::TMemoryStream;

// Half document-like text, half incompressible bytes, as a mix of bodies and
// attachments is.
const std::string& Payload(size_t size) {
  static std::map<size_t, std::string> cache;
  std::string& p = cache[size];
  if (p.empty()) {
    static const char* const kWords[] = {"the ",    "library ",          "node ",
                                         "\\par ",  "{\\rtf1 ",          "document ",
                                         "server ", "\xD6\xD0\xCE\xC4 ", "12 "};
    std::mt19937 rng(5);
    p.reserve(size);
    while (p.size() < size / 2) p += kWords[rng() % std::size(kWords)];
    p.resize(size / 2);
    while (p.size() < size) p.push_back(static_cast<char>(rng()));
  }
  return p;
}

void Fill(TMemoryStream& m, const std::string& bytes) {
  m.Clear();
  m.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void BM_EnvelopePackUnpack(benchmark::State& state) {
  const std::string& data = Payload(static_cast<size_t>(state.range(0)));
  TMemoryStream m;
  for (auto _ : state) {
    state.PauseTiming();
    Fill(m, data);
    state.ResumeTiming();
    foundation::CompressStream(&m);
    foundation::DecompressStream(&m);
    if (m.Size() != static_cast<std::int64_t>(data.size())) {
      state.SkipWithError("round trip lost bytes");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawZlibLevel1(benchmark::State& state) {
  const std::string& data = Payload(static_cast<size_t>(state.range(0)));
  std::vector<Bytef> packed(compressBound(data.size())), plain(data.size());
  for (auto _ : state) {
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(data.data()), data.size(),
              1);
    uLongf plainSize = plain.size();
    uncompress(plain.data(), &plainSize, packed.data(), packedSize);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_MessagePath(benchmark::State& state) {
  const std::string& data = Payload(static_cast<size_t>(state.range(0)));
  TMemoryStream binary;
  Fill(binary, data);
  for (auto _ : state) {
    foundation::TXmlTrans request;
    request.SetField("OPNAME", "SETDBDOC");
    request.AddBinaryStream(&binary);
    TMemoryStream wire;
    request.SaveToStream(&wire);
    foundation::CompressStream(&wire);
    foundation::DecompressStream(&wire);
    foundation::TXmlTrans reply;
    reply.LoadFromStream(&wire);
    TMemoryStream out;
    foundation::NodeToStream(&out, reply.FindField("BINARYSTREAM"));
    if (out.Size() != static_cast<std::int64_t>(data.size())) {
      state.SkipWithError("message lost bytes");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawBase64PlusZlib(benchmark::State& state) {
  const std::string& data = Payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text = platform::Base64Encode(data.data(), data.size());
    std::vector<Bytef> packed(compressBound(text.size()));
    uLongf packedSize = packed.size();
    compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(text.data()), text.size(),
              1);
    std::string back(text.size(), '\0');
    uLongf backSize = back.size();
    uncompress(reinterpret_cast<Bytef*>(back.data()), &backSize, packed.data(), packedSize);
    std::string plain = platform::Base64Decode(back);
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// About 20 KiB of rich text as a user writes it: Chinese characters (code page 936, written
// \'xx as the editor writes them, the common ones far more often), Latin words, some
// formatting, paragraphs. Level 1 packs its base64 text to about a third, as the server's
// load benchmark's bodies.
const std::string& RichTextBody() {
  static const std::string body = [] {
    static const char* const kLatin[] = {"the ", "server ", "library ", "report ", "2024 ",
                                         "page ", "data ", "review "};
    static const char* const kFormat[] = {"\\b ", "\\b0 ", "\\i ", "\\i0 ", "\\fs24 ", "\\cf1 "};
    static const char kHex[] = "0123456789abcdef";
    std::mt19937 rng(7);
    std::geometric_distribution<int> rank(0.004);
    std::string b = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\r\n";
    while (b.size() < 20 * 1024) {
      const unsigned r = rng() % 100;
      if (r < 80) {
        const int k = std::min(rank(rng), 3007);
        for (const int c : {0xB0 + k / 94, 0xA1 + k % 94}) {
          b += "\\'";
          b += kHex[c >> 4];
          b += kHex[c & 15];
        }
      } else if (r < 94) {
        b += kLatin[rng() % std::size(kLatin)];
      } else if (r < 98) {
        b += kFormat[rng() % std::size(kFormat)];
      } else {
        b += "\\par\r\n";
      }
    }
    b += "}";
    return b;
  }();
  return body;
}

// A node's body as a server read packs it: its base64 text escaped for the reply (about 28 KB).
const std::string& BodyText() {
  static const std::string text =
      foundation::EscapedBase64Text(RichTextBody().data(), RichTextBody().size());
  return text;
}

// The body packed as a read packs it (foundation::PackPart).
void BM_PackBody(benchmark::State& state) {
  const std::string& text = BodyText();
  std::string packed;
  for (auto _ : state) {
    if (!foundation::PackPart(text, packed)) {
      state.SkipWithError("pack failed");
      break;
    }
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["packed/text"] = static_cast<double>(packed.size()) / static_cast<double>(text.size());
}

// The same raw deflate at level 1 with a stream of its own per call (deflateInit2 and
// deflateEnd each time), or one stream reset per call; the Adler-32 PackPart adds apart.
void RawDeflateBody(benchmark::State& state, bool reuse) {
  const std::string& text = BodyText();
  std::vector<Bytef> out(text.size() * 2 + 64);
  z_stream kept{};
  if (reuse) deflateInit2(&kept, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  for (auto _ : state) {
    z_stream fresh{};
    z_stream& z = reuse ? kept : fresh;
    if (reuse)
      deflateReset(&z);
    else
      deflateInit2(&z, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    benchmark::DoNotOptimize(out.data());
    if (!reuse) deflateEnd(&z);
  }
  if (reuse) deflateEnd(&kept);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_DeflateBodyNewStream(benchmark::State& state) { RawDeflateBody(state, false); }
void BM_DeflateBodyResetStream(benchmark::State& state) { RawDeflateBody(state, true); }

// The Adler-32 a packed body carries, by zlib's adler32 and by the envelope's own.
void BM_AdlerBodyZlib(benchmark::State& state) {
  const std::string& text = BodyText();
  for (auto _ : state)
    benchmark::DoNotOptimize(adler32(1, reinterpret_cast<const Bytef*>(text.data()),
                                     static_cast<uInt>(text.size())));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
void BM_AdlerBody(benchmark::State& state) {
  const std::string& text = BodyText();
  for (auto _ : state) benchmark::DoNotOptimize(platform::Adler32(1, text.data(), text.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// What a read that finds no kept body does besides: the escaped base64 text of the body.
void BM_EscapedBase64Body(benchmark::State& state) {
  const std::string& body = RichTextBody();
  for (auto _ : state) {
    std::string text = foundation::EscapedBase64Text(body.data(), body.size());
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}

// A request as the server's link inflates it (into one buffer of the announced size): a read's
// (a few hundred bytes of XML) or a save's (about 28 KB of XML, most of it the body's base64).
void BM_InflateRequest(benchmark::State& state) {
  const bool save = state.range(0) != 0;
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<XMLROOT>\r\n  <OPNAME>GETDBDOC</OPNAME>\r\n"
      "  <USERNAME>user17</USERNAME>\r\n  <GETDBDOC>Bench1.QLRY</GETDBDOC>\r\n  <TID>4711</TID>\r\n"
      "  <NODEPASSWORD></NODEPASSWORD>\r\n";
  if (save) {
    xml += "  <BINARYSTREAM>";
    xml += BodyText();
    xml += "</BINARYSTREAM>\r\n";
  }
  xml += "</XMLROOT>\r\n";
  TMemoryStream envelope;
  Fill(envelope, xml);
  foundation::CompressStream(&envelope);
  TMemoryStream plain;
  for (auto _ : state) {
    if (!VORLIB::InflateEnvelope(&envelope, &plain, VORLIB::TPlainBuffer::Announced) ||
        plain.Size() != static_cast<std::int64_t>(xml.size())) {
      state.SkipWithError("request not inflated");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(xml.size()));
}

constexpr std::int64_t kMiB = 1 << 20;

// The 1 MiB cases run 10 iterations per repetition, the 16 MiB ones 2 (the message path 1);
// 7 repetitions each, of which the fastest counts.
void Steady(benchmark::internal::Benchmark* b, benchmark::IterationCount iterations) {
  bench::Repeated(b, 7, iterations)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_EnvelopePackUnpack)->Arg(kMiB)->Apply([](auto* b) { Steady(b, 10); });
BENCHMARK(BM_RawZlibLevel1)->Arg(kMiB)->Apply([](auto* b) { Steady(b, 10); });
BENCHMARK(BM_EnvelopePackUnpack)->Arg(16 * kMiB)->Apply([](auto* b) { Steady(b, 2); });
BENCHMARK(BM_RawZlibLevel1)->Arg(16 * kMiB)->Apply([](auto* b) { Steady(b, 2); });
BENCHMARK(BM_MessagePath)->Arg(16 * kMiB)->Apply([](auto* b) { Steady(b, 1); });
BENCHMARK(BM_RawBase64PlusZlib)->Arg(16 * kMiB)->Apply([](auto* b) { Steady(b, 1); });
BENCHMARK(BM_PackBody)->Apply([](auto* b) { bench::Repeated(b, 7, 2000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_DeflateBodyNewStream)->Apply([](auto* b) { bench::Repeated(b, 7, 2000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_DeflateBodyResetStream)->Apply([](auto* b) { bench::Repeated(b, 7, 2000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_InflateRequest)->Arg(0)->Arg(1)->Apply([](auto* b) { bench::Repeated(b, 7, 5000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_AdlerBodyZlib)->Apply([](auto* b) { bench::Repeated(b, 7, 5000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_AdlerBody)->Apply([](auto* b) { bench::Repeated(b, 7, 5000)->Unit(benchmark::kMicrosecond); });
BENCHMARK(BM_EscapedBase64Body)->Apply([](auto* b) { bench::Repeated(b, 7, 2000)->Unit(benchmark::kMicrosecond); });

const char kAbout[] =
    "envelope_bench: the compressed message envelope (pack and unpack) beside raw zlib level 1,\n"
    "and the whole message path (XML document with a binary field, envelope, parse, field read\n"
    "back) beside raw base64 plus zlib level 1, on 1 MiB and 16 MiB of half text, half random\n"
    "bytes. Goals: envelope <= 1.1x raw zlib; message path <= 2x base64 plus zlib (CPU time of\n"
    "the fastest of 7 repetitions). Also a node's body as a read packs it (its escaped base64\n"
    "text, about 28 KB) beside the raw deflate of that text with a new and with a reset stream\n"
    "(goal: pack <= 1.25x the raw deflate), its Adler-32 beside zlib's adler32 (goal <= 0.5x),\n"
    "the text's encoding, and the inflate of a read's and a save's request. Takes about 25\n"
    "seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, kAbout, [](const bench::TTimes& t, bench::TVerdicts& v) {
    for (const char* size : {"1048576", "16777216"}) {
      const std::string mib = std::to_string(std::atoll(size) / kMiB);
      v.AtMost("envelope " + mib + " MiB / raw zlib level 1",
               t.Cpu(std::string("BM_EnvelopePackUnpack/") + size),
               t.Cpu(std::string("BM_RawZlibLevel1/") + size), 1.1);
    }
    v.AtMost("message path 16 MiB / raw base64 + zlib", t.Cpu("BM_MessagePath/16777216"),
             t.Cpu("BM_RawBase64PlusZlib/16777216"), 2.0);
    v.AtMost("pack a body / its raw deflate", t.Cpu("BM_PackBody"),
             t.Cpu("BM_DeflateBodyNewStream"), 1.25);
    v.AtMost("Adler-32 of a body / zlib's adler32", t.Cpu("BM_AdlerBody"), t.Cpu("BM_AdlerBodyZlib"),
             0.5);
    v.Info("raw deflate of a body, reset stream / new stream", t.Cpu("BM_DeflateBodyResetStream"),
           t.Cpu("BM_DeflateBodyNewStream"));
  });
}
