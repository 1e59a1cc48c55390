// Inner-file throughput of the container beside the same bytes moved with
// plain write/read on an ordinary file, and the cipher's own cost per page.
// Both sides do the same: the writes overwrite an existing file in place from
// its start, the reads read it from its start or at random places.
// Goals: plain container writes within 1.6x of the raw file (each page's
// header and check value set a floor near that), reads within 1.5x; encrypted
// within 1.5x of raw I/O plus the cipher.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/storage/container/PageFileManager.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/container/VSContainer.h"
#include "platform/Streams.h"

namespace {

using dbengine::TVSContainer;

constexpr int64_t kFileBytes = 64LL << 20;
constexpr int32_t kChunk = 64 << 10;
constexpr int32_t kRandomReads = 2048;
constexpr int32_t kRandomBlock = 4096;

std::string& Folder() {
  static std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/container-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const char* made = ::mkdtemp(buf.data());
    if (!made) std::abort();
    return std::string(made);
  }();
  return folder;
}

const std::vector<uint8_t>& Data() {
  static std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(kFileBytes);
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    for (size_t i = 0; i < d.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(d.data() + i, &x, 8);
    }
    return d;
  }();
  return data;
}

TVSContainer& Container(bool encrypted) {
  static std::unique_ptr<TVSContainer> plain, secret;
  auto& slot = encrypted ? secret : plain;
  if (!slot) {
    dbengine::SetPasswordCheckDelay(0);
    slot = std::make_unique<TVSContainer>(
        Folder() + (encrypted ? "/secret.QLRY" : "/plain.QLRY"), dbengine::fmCreate, false,
        encrypted ? "bench password" : "", "", "", dbengine::vsfsNone, 4096, 8, -1);
  }
  return *slot;
}

// The read benchmarks may run alone: the files they read exist from the start.
void Prepare() {
  // The reference file is written in the same pieces as the inner file, so
  // both end up alike in the page cache.
  int fd = ::open((Folder() + "/raw.bin").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  for (int64_t at = 0; at < kFileBytes; at += kChunk)
    if (::write(fd, Data().data() + at, kChunk) != kChunk) std::abort();
  ::close(fd);
  for (bool encrypted : {false, true}) {
    TVSContainer& c = Container(encrypted);
    const int32_t h = c.FileOpen("\\big.dat", dbengine::fmCreate);
    for (int64_t at = 0; at < kFileBytes; at += kChunk)
      if (c.FileWrite(h, Data().data() + at, kChunk) != kChunk) std::abort();
    c.FileClose(h);
  }
  // Both kinds of file start the timed reads from the same page-cache state.
  // Just after writing, a file's cache pages are laid out the way the writes
  // came: the reference file, appended in aligned 64 KiB pieces, sits in
  // large folios, while the container, grown a few pages at a time and
  // written at offsets that are not page-aligned, sits in 4 KiB ones, which
  // the kernel copies out markedly slower (measured: the very same bytes read
  // with plain pread 1.6x slower). Reading a library after it was opened
  // meets neither state but the one readahead makes, so every file is written
  // back, dropped from the cache and read once through before any timing.
  for (const char* name : {"/raw.bin", "/plain.QLRY", "/secret.QLRY"}) {
    const int fd = ::open((Folder() + name).c_str(), O_RDONLY);
    if (fd < 0 || ::fdatasync(fd) != 0 || ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0)
      std::abort();
    std::vector<uint8_t> buf(kChunk);
    while (::read(fd, buf.data(), kChunk) > 0) {
    }
    ::close(fd);
  }
}

void SetBytes(benchmark::State& state, int64_t perIteration) {
  state.SetBytesProcessed(state.iterations() * perIteration);
}

void BM_RawWrite(benchmark::State& state) {
  const std::string name = Folder() + "/raw.bin";
  for (auto _ : state) {
    // Overwrites in place, as BM_ContainerWrite does the inner file.
    int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
    bool ok = fd >= 0;
    for (int64_t at = 0; ok && at < kFileBytes; at += kChunk)
      ok = ::write(fd, Data().data() + at, kChunk) == kChunk;
    ::close(fd);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  SetBytes(state, kFileBytes);
}

// Reads in the same 64 KiB pieces into the same kind of buffer (a heap block
// of that size) as BM_ContainerRead.
void BM_RawRead(benchmark::State& state) {
  const std::string name = Folder() + "/raw.bin";
  std::vector<uint8_t> buf(kChunk);
  for (auto _ : state) {
    int fd = ::open(name.c_str(), O_RDONLY);
    bool ok = fd >= 0;
    for (int64_t at = 0; ok && at < kFileBytes; at += kChunk)
      ok = ::read(fd, buf.data(), kChunk) == kChunk;
    ::close(fd);
    benchmark::DoNotOptimize(buf.data());
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  SetBytes(state, kFileBytes);
}

void BM_RawRandomRead4K(benchmark::State& state) {
  const std::string name = Folder() + "/raw.bin";
  std::vector<uint8_t> buf(kRandomBlock);
  std::mt19937_64 rng(3);
  int fd = ::open(name.c_str(), O_RDONLY);
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; ok && i < kRandomReads; ++i) {
      const int64_t at = static_cast<int64_t>(rng() % (kFileBytes - kRandomBlock));
      ok = ::pread(fd, buf.data(), kRandomBlock, at) == kRandomBlock;
    }
    if (!ok) {
      state.SkipWithError("read");
      break;
    }
  }
  ::close(fd);
  SetBytes(state, int64_t{kRandomReads} * kRandomBlock);
}

// Overwrites the inner file in place from its start, as BM_RawWrite does the raw file: the same
// pages, no new ones taken and none given back.
void BM_ContainerWrite(benchmark::State& state) {
  TVSContainer& c = Container(state.range(0) != 0);
  for (auto _ : state) {
    const int32_t h = c.FileOpen("\\big.dat", platform::fmOpenReadWrite);
    bool ok = true;
    for (int64_t at = 0; ok && at < kFileBytes; at += kChunk)
      ok = c.FileWrite(h, Data().data() + at, kChunk) == kChunk;
    c.FileClose(h);
    if (!ok) {
      state.SkipWithError("write failed");
      break;
    }
  }
  SetBytes(state, kFileBytes);
}

void BM_ContainerRead(benchmark::State& state) {
  TVSContainer& c = Container(state.range(0) != 0);
  std::vector<uint8_t> buf(kChunk);
  for (auto _ : state) {
    const int32_t h = c.FileOpen("\\big.dat", 0);
    bool ok = true;
    for (int64_t at = 0; ok && at < kFileBytes; at += kChunk)
      ok = c.FileRead(h, buf.data(), kChunk) == kChunk;
    c.FileClose(h);
    benchmark::DoNotOptimize(buf.data());
    if (!ok) {
      state.SkipWithError("read failed");
      break;
    }
  }
  SetBytes(state, kFileBytes);
}

void BM_ContainerRandomRead4K(benchmark::State& state) {
  TVSContainer& c = Container(state.range(0) != 0);
  std::vector<uint8_t> buf(kRandomBlock);
  std::mt19937_64 rng(3);
  const int32_t h = c.FileOpen("\\big.dat", 0);
  for (auto _ : state) {
    bool ok = true;
    for (int i = 0; ok && i < kRandomReads; ++i) {
      c.FileSeek(h, static_cast<int64_t>(rng() % (kFileBytes - kRandomBlock)), 0);
      ok = c.FileRead(h, buf.data(), kRandomBlock) == kRandomBlock;
    }
    if (!ok) {
      state.SkipWithError("read");
      break;
    }
  }
  c.FileClose(h);
  SetBytes(state, int64_t{kRandomReads} * kRandomBlock);
}

// The cipher alone over the same bytes, page by page, as the container codes
// them; decode:1 decodes instead.
void BM_CipherPagesOnly(benchmark::State& state) {
  const bool decode = state.range(0) != 0;
  TVSContainer& c = Container(true);
  auto& pf = c.PageFile();
  const int32_t D = pf.GetPageDataSize();
  std::vector<uint8_t> page(static_cast<size_t>(D));
  const int64_t pages = kFileBytes / D;
  for (auto _ : state) {
    for (int64_t k = 0; k < pages; ++k) {
      std::memcpy(page.data(), Data().data() + k * D, static_cast<size_t>(D));
      if (decode)
        pf.DecodeBuffer(page.data(), D, pf.PageKey(), 1);
      else
        pf.EncodeBuffer(page.data(), D, pf.PageKey(), 1);
    }
    benchmark::DoNotOptimize(page.data());
  }
  SetBytes(state, pages * D);
}

// Whole-file runs are repeated 6 times per repetition, 9 repetitions; the random
// reads, quicker and more easily disturbed, 50 times per repetition, 15
// repetitions. The fastest repetition of each case counts, so that other load
// on the machine during one repetition does not decide a ratio.
benchmark::internal::Benchmark* Timed(benchmark::internal::Benchmark* b, int iterations = 6,
                                      int repetitions = 9) {
  return bench::Repeated(b, repetitions, iterations)->Unit(benchmark::kMillisecond);
}

// Once plain, once encrypted (or encoding, then decoding).
benchmark::internal::Benchmark* BothWays(benchmark::internal::Benchmark* b, const char* name) {
  return b->Arg(0)->Arg(1)->ArgName(name);
}

BENCHMARK(BM_RawWrite)->Apply([](auto* b) { Timed(b); });
BENCHMARK(BM_ContainerWrite)->Apply([](auto* b) { Timed(BothWays(b, "encrypted")); });
BENCHMARK(BM_RawRead)->Apply([](auto* b) { Timed(b); });
BENCHMARK(BM_ContainerRead)->Apply([](auto* b) { Timed(BothWays(b, "encrypted")); });
BENCHMARK(BM_CipherPagesOnly)->Apply([](auto* b) { Timed(BothWays(b, "decode")); });
BENCHMARK(BM_RawRandomRead4K)->Apply([](auto* b) { Timed(b, 50, 15); });
BENCHMARK(BM_ContainerRandomRead4K)->Apply([](auto* b) {
  Timed(BothWays(b, "encrypted"), 50, 15);
});

const char kAbout[] =
    "container_bench: a 64 MiB inner file of a container written and read in 64 KiB pieces, and\n"
    "read at 2048 random 4 KiB places, plain and encrypted, beside the same bytes moved with\n"
    "write/read/pread on an ordinary file, and beside the page cipher alone; both sides\n"
    "overwrite their file in place. Goals: plain container writes <= 1.6x the raw file, reads\n"
    "<= 1.5x; encrypted <= 1.5x raw I/O plus the cipher (CPU time of\n"
    "the fastest of 9 or 15 repetitions). Needs about 200 MiB free in $TMPDIR (or /tmp); takes\n"
    "about 40 seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  const int rc = bench::RunBenchmarks(
      argc, argv, kAbout,
      [](const bench::TTimes& t, bench::TVerdicts& v) {
        v.AtMost("plain write / raw write", t.Cpu("BM_ContainerWrite/encrypted:0"),
                 t.Cpu("BM_RawWrite"), 1.6);
        v.AtMost("encrypted write / (raw write + encode)", t.Cpu("BM_ContainerWrite/encrypted:1"),
                 bench::SumOfBoth(t.Cpu("BM_RawWrite"), t.Cpu("BM_CipherPagesOnly/decode:0")), 1.5);
        v.AtMost("plain read / raw read", t.Cpu("BM_ContainerRead/encrypted:0"),
                 t.Cpu("BM_RawRead"), 1.5);
        v.AtMost("encrypted read / (raw read + decode)", t.Cpu("BM_ContainerRead/encrypted:1"),
                 bench::SumOfBoth(t.Cpu("BM_RawRead"), t.Cpu("BM_CipherPagesOnly/decode:1")), 1.5);
        v.AtMost("plain random 4 KiB reads / raw", t.Cpu("BM_ContainerRandomRead4K/encrypted:0"),
                 t.Cpu("BM_RawRandomRead4K"), 1.5);
      },
      [] {
        // Test data and containers are made before any timing starts.
        Data();
        Prepare();
      });
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
  return rc;
}
