// Costs of QuillAPI's account checks, each beside its reference measured in
// the same run. Goals: a password check takes some tens of milliseconds (an
// unsalted SHA-256, the reference, shows what a guesser would pay without
// it), and reading the settings file of 2000 users stays small beside that
// check, about a millisecond (reference: reading the file's bytes alone).

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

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
    if (quillapi::CheckRegister(f.path, r) != quillapi::kOk) state.SkipWithError("refused");
  }
}
BENCHMARK(BM_CheckRegister)->Arg(1)->Arg(2000)->Unit(benchmark::kMillisecond);

// Reference: the same file read, nothing checked.
void BM_ReadSettingsFileOnly(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) benchmark::DoNotOptimize(platform::ReadWholeFile(f.path, bytes));
}
BENCHMARK(BM_ReadSettingsFileOnly)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The settings file read and parsed, as every check does before it hashes.
void BM_ReadAndParseSettings(benchmark::State& state) {
  Fixture f(static_cast<int>(state.range(0)));
  std::string bytes;
  for (auto _ : state) {
    quillapi::TSettings s;
    if (!platform::ReadWholeFile(f.path, bytes) || !quillapi::ParseSettings(bytes, s))
      state.SkipWithError("unreadable");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_ReadAndParseSettings)->Arg(2000)->Unit(benchmark::kMicrosecond);

// Reference: one unsalted SHA-256 of the password.
void BM_Sha256Reference(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("no libsodium");
  unsigned char out[crypto_hash_sha256_BYTES];
  const std::string password = "pw";
  for (auto _ : state) {
    crypto_hash_sha256(out, reinterpret_cast<const unsigned char*>(password.data()),
                       password.size());
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256Reference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
