// Costs of QuillAPI's account checks, each beside its reference measured in
// the same run. Goals: a password check costs a guesser at least 10 000 times
// what an unsalted SHA-256 of the password would (the reference), and a check
// against a settings file of 2000 users costs at most 1.2x one against a file
// of one user (reading and parsing the file stays small beside the hash).
// Shown beside them: reading and parsing the file of 2000 users against
// reading its bytes alone.

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/BenchVerdict.h"
#include "platform/AtomicFile.h"
#include "quillapi/PasswordHash.h"
#include "quillapi/QuillAPI.h"
#include "quillapi/SettingDB.h"
#include "quillapi/SettingsFile.h"

namespace {

// A settings file of users users in a private folder, all with the password "pw".
struct Fixture {
  explicit Fixture(int users) {
    char pattern[] = "/tmp/quillapi_bench.XXXXXX";
    folder = ::mkdtemp(pattern);
    path = folder + "/dbsetting.cfg";
    quillapi::TSettings s;
    std::string hash;
    quillapi::HashPassword("pw", hash);
    for (int i = 1; i <= users; ++i)
      s.users.push_back({i, i == 1 ? 0 : 2, 0, hash, "user" + std::to_string(i)});
    s.nextUserId = users + 1;
    platform::SaveFileAtomically(path, quillapi::FormatSettings(s));
  }
  ~Fixture() {
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
  }
  std::string folder, path;
};

tagUSERRECORD Login(const std::string& name, const std::string& password) {
  tagUSERRECORD r = quillapi::ZeroUserRecord();
  quillapi::SetRecordText(r.Name, name);
  quillapi::SetRecordText(r.Password, password);
  return r;
}

void BM_CheckRegister(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  const std::string last = "user" + std::to_string(state.range(0));
  for (auto _ : state) {
    tagUSERRECORD r = Login(last, "pw");
    if (quillapi::CheckRegister(f.path, r) != quillapi::kOk) {
      state.SkipWithError("refused");
      break;
    }
  }
}
BENCHMARK(BM_CheckRegister)->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond)->Apply([](auto* b) {
  bench::Repeated(b, 3, 10);
});

// Reference: the same file read, nothing checked.
void BM_ReadSettingsFileOnly(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) benchmark::DoNotOptimize(platform::ReadWholeFile(f.path, bytes));
}
BENCHMARK(BM_ReadSettingsFileOnly)->Arg(2000)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
  bench::Repeated(b, 3);
});

// The settings file read and parsed, as every check does before it hashes.
void BM_ReadAndParseSettings(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) {
    quillapi::TSettings s;
    if (!platform::ReadWholeFile(f.path, bytes) || !quillapi::ParseSettings(bytes, s)) {
      state.SkipWithError("unreadable");
      break;
    }
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ReadAndParseSettings)->Arg(2000)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
  bench::Repeated(b, 3);
});

// Reference: one unsalted SHA-256 of the password.
void BM_Sha256Reference(benchmark::State& state) {
  if (sodium_init() < 0) {
    state.SkipWithError("no libsodium");
    return;
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  const std::string password = "pw";
  for (auto _ : state) {
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(password.data()),
                       password.size());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256Reference)->Unit(benchmark::kMicrosecond)->Apply([](auto* b) {
  bench::Repeated(b, 3);
});

const char kAbout[] =
    "quillapi_bench: QuillAPI's password check against settings files of 1 and 2000 users, beside\n"
    "an unsalted SHA-256 and beside reading the file. Goals: check >= 10000x the SHA-256; check\n"
    "with 2000 users <= 1.2x with one. Writes a temporary folder; a few seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, kAbout, [](const bench::TTimes& t, bench::TVerdicts& v) {
    v.AtLeast("password check / unsalted SHA-256", t.Cpu("BM_CheckRegister/1"),
              t.Cpu("BM_Sha256Reference"), 10000.0);
    v.AtMost("check, 2000 users / check, 1 user", t.Cpu("BM_CheckRegister/2000"),
             t.Cpu("BM_CheckRegister/1"), 1.2);
    v.Info("read and parse 2000 users / read the bytes", t.Cpu("BM_ReadAndParseSettings/2000"),
           t.Cpu("BM_ReadSettingsFileOnly/2000"));
  });
}
