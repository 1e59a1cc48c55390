// Text compares of the table engine, each beside a reference measured in the
// same run: byte order (strcmp) as the floor, and ICU comparing texts that are
// already UTF-16 as what the engine's compare adds its decoding to. Goals: the
// ASCII fast path no slower than the ICU reference; Chinese texts (decoded from
// code page 936 on every compare) at most 2x it; "like '%word%'" over a text
// of about 1000 bytes at most 2x ICU's own collation-aware search for the word
// in the same text (already UTF-16), case ignored in both. For information:
// Chinese keys that share their first words, as an index search's neighbours do.

#include <benchmark/benchmark.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/table/StrCompare.h"
#include "platform/CodePage.h"

namespace {

// Pairs of index keys that share a prefix now and then, as sorted titles do.
// kind 0: ASCII; 1: Chinese; 2: Chinese keys of one heading, all beginning with
// the same three words, as the neighbours an index search compares with do.
std::vector<std::string> Keys(int64_t kind) {
  const bool chinese = kind != 0;
  static const char* const kAscii[] = {"Annual ", "report ", "Library ", "of ", "the ", "Quill ",
                                       "2024 ",   "Notes ",  "index ",   "A",   "b"};
  static const char* const kChinese[] = {"年度", "报告", "图书馆", "的", "文献", "目录",
                                         "2024", "笔记", "索引",   "中", "文"};
  std::mt19937 rng(11);
  std::vector<std::string> keys;
  for (int i = 0; i < 1024; ++i) {
    std::string k;
    if (kind == 2) k = "图书馆年度报告";
    for (int w = 0; w < 4; ++w) k += chinese ? kChinese[rng() % 11] : kAscii[rng() % 11];
    keys.push_back(chinese ? platform::Utf8ToAnsi(k) : k);
  }
  return keys;
}

void BM_EngineCompare(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    const std::string& a = keys[i & 1023];
    const std::string& b = keys[(i * 7 + 1) & 1023];
    benchmark::DoNotOptimize(dbengine::Vz_AnsiPCompText(a.c_str(), b.c_str()));
    ++i;
  }
}

void BM_IcuOnUtf16(benchmark::State& state) {
  std::vector<std::u16string> keys;
  for (const auto& k : Keys(state.range(0))) keys.push_back(platform::AnsiToWide(k));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh"), status));
  c->setStrength(icu::Collator::SECONDARY);
  size_t i = 0;
  for (auto _ : state) {
    const auto& a = keys[i & 1023];
    const auto& b = keys[(i * 7 + 1) & 1023];
    benchmark::DoNotOptimize(c->compare(a.data(), static_cast<int32_t>(a.size()), b.data(),
                                        static_cast<int32_t>(b.size()), status));
    ++i;
  }
}

void BM_Strcmp(benchmark::State& state) {
  const auto keys = Keys(state.range(0));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strcmp(keys[i & 1023].c_str(), keys[(i * 7 + 1) & 1023].c_str()));
    ++i;
  }
}

// "like '%word%'" over a record-sized text.
void BM_LikeMatch(benchmark::State& state) {
  std::string text;
  for (const auto& k : Keys(state.range(0))) {
    text += k;
    if (text.size() > 1000) break;
  }
  const std::string pattern =
      state.range(0) ? platform::Utf8ToAnsi("%馆的文%") : std::string("%ary of Qu%");
  for (auto _ : state)
    benchmark::DoNotOptimize(dbengine::IsAnsiStrMatchPattern(text, pattern, true));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Reference for the like match: ICU's collation-aware search for the same word in the same text
// (UTF-16 already), at the strength that ignores case.
void BM_IcuSearch(benchmark::State& state) {
  std::string text;
  for (const auto& k : Keys(state.range(0))) {
    text += k;
    if (text.size() > 1000) break;
  }
  const std::u16string wideText = platform::AnsiToWide(text);
  const std::u16string word =
      platform::AnsiToWide(state.range(0) ? platform::Utf8ToAnsi("馆的文") : std::string("ary of Qu"));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("zh"), status));
  c->setStrength(icu::Collator::SECONDARY);
  const icu::UnicodeString uText(false, wideText.data(), static_cast<int32_t>(wideText.size()));
  const icu::UnicodeString uWord(false, word.data(), static_cast<int32_t>(word.size()));
  icu::StringSearch search(uWord, uText, dynamic_cast<icu::RuleBasedCollator*>(c.get()), nullptr,
                           status);
  if (U_FAILURE(status)) {
    state.SkipWithError("no ICU search");
    return;
  }
  for (auto _ : state) {
    search.reset();
    benchmark::DoNotOptimize(search.first(status));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Argument 0: ASCII keys; 1: Chinese keys; 2: Chinese keys sharing their start.
BENCHMARK(BM_EngineCompare)->Arg(0)->Arg(1)->Arg(2)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_IcuOnUtf16)->Arg(0)->Arg(1)->Arg(2)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_Strcmp)->Arg(0)->Arg(1)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_LikeMatch)->Arg(0)->Arg(1)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_IcuSearch)->Arg(0)->Arg(1)->Apply([](auto* b) { bench::Repeated(b, 5); });

const char kAbout[] =
    "collation_bench: the engine's text compares beside ICU on texts already in UTF-16 and beside\n"
    "strcmp, ASCII and Chinese keys; the like match over a text of about 1000 bytes. Goals: engine\n"
    "ASCII <= 1x ICU; engine Chinese <= 2x ICU; like <= 2x ICU's search for the word. Memory\n"
    "only, a few seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  return bench::RunBenchmarks(argc, argv, kAbout, [](const bench::TTimes& t, bench::TVerdicts& v) {
    v.AtMost("engine compare / ICU on UTF-16, ASCII", t.Cpu("BM_EngineCompare/0"),
             t.Cpu("BM_IcuOnUtf16/0"), 1.0);
    v.AtMost("engine compare / ICU on UTF-16, Chinese", t.Cpu("BM_EngineCompare/1"),
             t.Cpu("BM_IcuOnUtf16/1"), 2.0);
    v.AtMost("like '%word%' / ICU search for the word, ASCII", t.Cpu("BM_LikeMatch/0"),
             t.Cpu("BM_IcuSearch/0"), 2.0);
    v.AtMost("like '%word%' / ICU search for the word, Chinese", t.Cpu("BM_LikeMatch/1"),
             t.Cpu("BM_IcuSearch/1"), 2.0);
    v.Info("engine compare / ICU on UTF-16, Chinese sharing starts", t.Cpu("BM_EngineCompare/2"),
           t.Cpu("BM_IcuOnUtf16/2"));
    v.Info("engine compare / strcmp, ASCII", t.Cpu("BM_EngineCompare/0"), t.Cpu("BM_Strcmp/0"));
    v.Info("engine compare / strcmp, Chinese", t.Cpu("BM_EngineCompare/1"), t.Cpu("BM_Strcmp/1"));
  });
}
