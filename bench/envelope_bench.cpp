// Envelope and message-path costs, each beside its raw zlib/base64 reference
// measured in the same run. Goals: the envelope at most 1.1x raw zlib level 1;
// the whole message path at most 2x raw base64 plus raw zlib.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "foundation/MessageEnvelope.h"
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
    if (m.Size() != static_cast<std::int64_t>(data.size()))
      state.SkipWithError("round trip lost bytes");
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
    if (out.Size() != static_cast<std::int64_t>(data.size()))
      state.SkipWithError("message lost bytes");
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

const char kAbout[] =
    "envelope_bench: the compressed message envelope (pack and unpack) beside raw zlib level 1,\n"
    "and the whole message path (XML document with a binary field, envelope, parse, field read\n"
    "back) beside raw base64 plus zlib level 1, on 1 MiB and 16 MiB of half text, half random\n"
    "bytes. Goals: envelope <= 1.1x raw zlib; message path <= 2x base64 plus zlib (CPU time of\n"
    "the fastest of 7 repetitions). Takes about 20 seconds.\n";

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
  });
}
