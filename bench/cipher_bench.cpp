// Cipher library speed: cmCTS coding of 4 KiB pages beside OpenSSL's
// AES-256-CBC on the same buffers, key set-up cost, RIPEMD-256, and CRC-32
// beside zlib. Goal: cmCTS encode and decode at most 1.5x AES-256-CBC.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/storage/cipher/Checksum.h"
#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/cipher/HashMD4.h"
#include "dbengine/storage/cipher/RijndaelRounds.h"

namespace {

using namespace dbengine;

constexpr size_t kPage = 4096;

std::vector<uint8_t> Page() {
  std::vector<uint8_t> v(kPage);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 131 + 7);
  return v;
}

// Rounds: 0 = whatever the processor offers, 1 = portable tables.
void UseRounds(int64_t which) {
  rijndael::SetActiveRounds(which == 1 || !rijndael::AesNiRounds() ? rijndael::PortableRounds()
                                                                   : *rijndael::AesNiRounds());
}

// One page per iteration in place, the chain restarted each time as the
// engine does per page.
void CtsPages(benchmark::State& state, bool encode) {
  UseRounds(state.range(0));
  TCipher_Rijndael cipher("page key phrase");
  auto page = Page();
  for (auto _ : state) {
    cipher.Done();
    if (encode)
      cipher.EncodeBuffer(page.data(), page.data(), int32_t(kPage));
    else
      cipher.DecodeBuffer(page.data(), page.data(), int32_t(kPage));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
  UseRounds(0);
}

void BM_CtsEncode(benchmark::State& state) {
  CtsPages(state, true);
}

void BM_CtsDecode(benchmark::State& state) {
  CtsPages(state, false);
}

// The pattern of a caller that makes a fresh cipher from the password for
// every buffer: RIPEMD-256, key schedule and the first feedback each time.
void BM_CtsFreshObjectPerPage(benchmark::State& state) {
  auto page = Page();
  for (auto _ : state) {
    TCipher_Rijndael cipher("page key phrase");
    cipher.EncodeBuffer(page.data(), page.data(), int32_t(kPage));
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

void BM_OpenSslAes256Cbc(benchmark::State& state) {
  const bool encrypt = state.range(0) == 1;
  unsigned char key[32], iv[16];
  for (int i = 0; i < 32; ++i) key[i] = uint8_t(i);
  for (int i = 0; i < 16; ++i) iv[i] = uint8_t(0xFF);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  auto page = Page();
  int outLen = 0;
  for (auto _ : state) {
    // Restart the chain with the same key, as cmCTS restarts per page.
    EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, iv, -1);
    EVP_CipherUpdate(ctx, page.data(), &outLen, page.data(), int(kPage));
    benchmark::DoNotOptimize(page.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

// One digest of a page per iteration.
void HashPages(benchmark::State& state, THash& hash) {
  auto page = Page();
  for (auto _ : state) {
    hash.Init();
    hash.Calc(page.data(), int32_t(kPage));
    hash.Done();
    benchmark::DoNotOptimize(hash.DigestKey());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

void BM_RipeMD256(benchmark::State& state) {
  THash_RipeMD256 hash;
  HashPages(state, hash);
}

void BM_HashCRC32(benchmark::State& state) {
  THash_CRC32 hash;
  HashPages(state, hash);
}

void BM_ZlibCrc32(benchmark::State& state) {
  auto page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, page.data(), uInt(kPage)));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPage));
}

void BM_CheckText(benchmark::State& state) {
  auto record = Page();
  for (auto _ : state)
    benchmark::DoNotOptimize(THash_CRC32::CalcBuffer(record.data(), 200, nullptr, -1));
}

// Each case: 7 repetitions of at least 0.1 s; the fastest counts.
void Steady(benchmark::internal::Benchmark* b) {
  bench::Repeated(b, 7);
}

BENCHMARK(BM_CtsEncode)->Arg(0)->Arg(1)->ArgName("portable")->Apply(Steady);
BENCHMARK(BM_CtsDecode)->Arg(0)->Arg(1)->ArgName("portable")->Apply(Steady);
BENCHMARK(BM_OpenSslAes256Cbc)->Arg(1)->Arg(0)->ArgName("encrypt")->Apply(Steady);
BENCHMARK(BM_CtsFreshObjectPerPage)->Apply(Steady);
BENCHMARK(BM_RipeMD256)->Apply(Steady);
BENCHMARK(BM_HashCRC32)->Apply(Steady);
BENCHMARK(BM_ZlibCrc32)->Apply(Steady);
BENCHMARK(BM_CheckText)->Apply(Steady);

const char kAbout[] =
    "cipher_bench: the engine's Rijndael in cmCTS on 4 KiB pages (chain restarted per page, with\n"
    "the processor's AES instructions when present, and with the portable tables) beside\n"
    "OpenSSL's AES-256-CBC on the same buffers; a fresh cipher object per page; RIPEMD-256;\n"
    "CRC-32 beside zlib's crc32; the record check of 200 bytes. Goals: cmCTS encode and decode\n"
    "<= 1.5x AES-256-CBC (CPU time of the fastest of 7 repetitions). Takes about 10 seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, kAbout, [](const bench::TTimes& t, bench::TVerdicts& v) {
    std::printf("\nRounds in use: %s\n", rijndael::ActiveRounds().Name);
    v.Info("portable cmCTS encode / AES-256-CBC encrypt", t.Cpu("BM_CtsEncode/portable:1"),
           t.Cpu("BM_OpenSslAes256Cbc/encrypt:1"));
    v.Info("portable cmCTS decode / AES-256-CBC decrypt", t.Cpu("BM_CtsDecode/portable:1"),
           t.Cpu("BM_OpenSslAes256Cbc/encrypt:0"));
    v.Info("THash_CRC32 4 KiB / zlib crc32", t.Cpu("BM_HashCRC32"), t.Cpu("BM_ZlibCrc32"));
    v.AtMost("cmCTS encode 4 KiB / AES-256-CBC encrypt", t.Cpu("BM_CtsEncode/portable:0"),
             t.Cpu("BM_OpenSslAes256Cbc/encrypt:1"), 1.5);
    v.AtMost("cmCTS decode 4 KiB / AES-256-CBC decrypt", t.Cpu("BM_CtsDecode/portable:0"),
             t.Cpu("BM_OpenSslAes256Cbc/encrypt:0"), 1.5);
  });
}
