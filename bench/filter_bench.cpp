// Filter conditions over a physical table of 100000 records (ParentID with ten records per
// value, under an index; Other holding the same values without one; Deleted), each evaluated
// over the whole table through the filter parser, as a dataset's visible-record list does:
//   - ParentID = k: the index path (one binary search, the run copied out);
//   - Other = k: the scan path (every record read through the record cache and compared);
//   - ParentID = k and Deleted <> 1: the server's filter of a node's children;
//   - reference: reading every record through the record cache alone, the floor of any scan;
//   - for information: a plain loop over the same values in a std::vector.
// Goals: the index path at most 0.1x the scan; the scan at most 1.5x reading the records (what
// the condition adds to the reads). Besides: "like" patterns of 2.6 KB and 26 KB over 50 short
// titles, matched alone and through the filter (where the 26 KB one is refused, over the
// pattern cap); goal: the 26 KB match at most 12x the 2.6 KB one, time proportional to the
// pattern's length. Needs nothing but memory (about 10 MiB); runs in seconds.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/dataset/FilterConditions.h"
#include "dbengine/storage/files/MemoryPlainFileSystem.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/StrCompare.h"

namespace {

using namespace dbengine;

constexpr int32_t kRecords = 100000;
constexpr int32_t kPerParent = 10;
constexpr char kTable[] = "Nodes";

class TBenchDataset : public TVizuDatasetLink {
 public:
  bool InMemory() const override { return true; }
  bool Temporary() const override { return false; }
  platform::AnsiString Password() const override { return {}; }
  bool GetEncrypted() const override { return false; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool CacheEnabled() const override { return true; }
};

// The table, open for the program's run (the registry keeps it until the dataset leaves).
struct TBenchTable {
  TBenchTable() : Files("filter_bench"), Store(Files) {
    vzWithTableManager(Store, kTable, [](TVizuDataManager& m) {
      m.CreateTable({{"ParentID", ftInteger, 0, false},
                     {"Other", ftInteger, 0, false},
                     {"Deleted", ftInteger, 0, false}},
                    {}, false, 1000);
    });
    if (vzConnectDataset(Store, kTable, Dataset, Table) != 0 || !Table)
      throw std::runtime_error("the table does not open");
    Table->AddIndex("ixParent", "ParentID;Deleted", 0, "", "", true);
    const TRecordGeometry& g = Table->Geometry();
    std::vector<uint8_t> record(static_cast<size_t>(g.RecordSize), 0);
    TEngineGuard guard(Table->Section());
    for (int32_t i = 0; i < kRecords; ++i) {
      // Parents in a scattered order, as nodes are added over time.
      const int32_t parent = static_cast<int32_t>((i * 7919LL) % (kRecords / kPerParent));
      const int32_t deleted = i % 13 == 0 ? 1 : 0;
      const int32_t id = i + 1;
      std::memcpy(record.data() + g.FieldOffsets[0], &parent, 4);
      std::memcpy(record.data() + g.FieldOffsets[1], &parent, 4);
      std::memcpy(record.data() + g.FieldOffsets[2], &deleted, 4);
      std::memcpy(record.data() + g.IdOffset, &id, 4);
      Table->vzAddRecord(record.data(), 0);
      Values.push_back(parent);
    }
  }
  ~TBenchTable() {
    try {
      vzDisconnectDataset(*Table, Dataset);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "filter_bench: closing the table: %s\n", e.what());
    }
  }

  TMemoryPlainFileSystem Files;
  TPlainTableStore Store;
  TBenchDataset Dataset;
  TVizuDataManager* Table = nullptr;
  std::vector<int32_t> Values;
};

// A small table of titles (a string field of 200 bytes, some of them Chinese) for the "like"
// cases: a long pattern over a few short texts.
constexpr int32_t kTitles = 50;
constexpr char kTitleTable[] = "Titles";

struct TTitleTable {
  explicit TTitleTable(TPlainTableStore& store) : Store(store) {
    vzWithTableManager(Store, kTitleTable, [](TVizuDataManager& m) {
      m.CreateTable({{"Title", ftString, 200, false}}, {}, false, 100);
    });
    if (vzConnectDataset(Store, kTitleTable, Dataset, Table) != 0 || !Table)
      throw std::runtime_error("the title table does not open");
    const TRecordGeometry& g = Table->Geometry();
    TEngineGuard guard(Table->Section());
    for (int32_t i = 0; i < kTitles; ++i) {
      std::vector<uint8_t> record(static_cast<size_t>(g.RecordSize), 0);
      std::string title = "The library of Quill, node " + std::to_string(i * 7919) +
                          (i % 3 ? " \xCE\xC4\xB5\xB5 notes" : " minutes of the meeting");
      std::memcpy(record.data() + g.FieldOffsets[0], title.data(), title.size());
      const int32_t id = i + 1;
      std::memcpy(record.data() + g.IdOffset, &id, 4);
      Table->vzAddRecord(record.data(), 0);
    }
  }
  ~TTitleTable() {
    try {
      vzDisconnectDataset(*Table, Dataset);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "filter_bench: closing the title table: %s\n", e.what());
    }
  }
  TPlainTableStore& Store;
  TBenchDataset Dataset;
  TVizuDataManager* Table = nullptr;
};

// Made before the timing and freed before the engine's own statics go.
std::unique_ptr<TBenchTable> gTable;
std::unique_ptr<TTitleTable> gTitles;

TBenchTable& Bench() {
  return *gTable;
}

// Evaluates "<field> = k" (or the filter made from k) for a new k each iteration.
void RunFilter(benchmark::State& state, const std::string& (*filter)(int32_t)) {
  TVizuFilterConditions source(*Bench().Table);
  TSearchParser parser(source);
  int32_t k = 0;
  int64_t matched = 0;
  for (auto _ : state) {
    k = (k + 4099) % (kRecords / kPerParent);
    parser.PreParse(filter(k));
    const TBitsArray& bits = parser.Parse();
    matched += bits.Data()[0];
    benchmark::DoNotOptimize(bits.Data());
  }
  benchmark::DoNotOptimize(matched);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

const std::string& Text(std::string& s, const char* head, int32_t k, const char* tail = "") {
  s = head + std::to_string(k) + tail;
  return s;
}

void BM_IndexPath(benchmark::State& state) {
  RunFilter(state, [](int32_t k) -> const std::string& {
    static std::string s;
    return Text(s, "ParentID = ", k);
  });
}

void BM_ScanPath(benchmark::State& state) {
  RunFilter(state, [](int32_t k) -> const std::string& {
    static std::string s;
    return Text(s, "Other = ", k);
  });
}

void BM_ServerFilter(benchmark::State& state) {
  RunFilter(state, [](int32_t k) -> const std::string& {
    static std::string s;
    return Text(s, "ParentID=", k, " and Deleted<>1");
  });
}

void BM_ReadRecords(benchmark::State& state) {
  TVizuDataManager& table = *Bench().Table;
  const int32_t offset = table.Geometry().FieldOffsets[1];
  std::vector<uint8_t> flags(kRecords);
  int32_t k = 0;
  for (auto _ : state) {
    k = (k + 4099) % (kRecords / kPerParent);
    TEngineGuard guard(table.Section());
    TvzRecordsArray& cache = *table.RecordCache();
    std::memset(flags.data(), 0, flags.size());
    for (int32_t r = 0; r < kRecords; ++r) {
      int32_t value;
      std::memcpy(&value, cache.GetRecordDataPtr(r) + offset, 4);
      flags[static_cast<size_t>(r)] = value == k;
    }
    benchmark::DoNotOptimize(flags.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_PlainLoop(benchmark::State& state) {
  const std::vector<int32_t>& values = Bench().Values;
  std::vector<uint8_t> flags(values.size());
  int32_t k = 0;
  for (auto _ : state) {
    k = (k + 4099) % (kRecords / kPerParent);
    std::memset(flags.data(), 0, flags.size());
    for (size_t r = 0; r < values.size(); ++r) flags[r] = values[r] == k;
    benchmark::DoNotOptimize(flags.data());
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

// "like" patterns range(0) bytes long over the titles: runs of wildcards and of letters that the
// titles hold (more letters than a title has: answered from the pattern alone), and (the second
// kind) long runs of "%" between a few letters in the titles' order, which most titles match.
std::string LongPattern(size_t bytes, bool mostlyWildcards) {
  std::string p;
  if (mostlyWildcards) {
    // The letters of "The library of Quill, node" in order, far apart: most titles match.
    static const char kLetters[] = "TelbrayofQuilnode";
    const size_t run = bytes / (sizeof kLetters);
    for (const char* l = kLetters; *l; ++l) p += std::string(run - 1, '%') + *l;
    p += std::string(bytes - p.size(), '%');
    return p;
  }
  static const char kPieces[] = "%Q%u_l%%l, %n%o%d_e%";
  for (size_t i = 0; p.size() < bytes; ++i) p += kPieces[i % (sizeof kPieces - 1)];
  p.resize(bytes);
  return p;
}

std::vector<std::string> Titles() {
  std::vector<std::string> titles;
  TVizuDataManager& table = *gTitles->Table;
  TEngineGuard guard(table.Section());
  for (int32_t r = 0; r < kTitles; ++r)
    titles.emplace_back(reinterpret_cast<const char*>(table.RecordCache()->GetRecordDataPtr(r) +
                                                      table.Geometry().FieldOffsets[0]));
  return titles;
}

// The match alone (no cap there), every title against one pattern: the work grows with the
// pattern's length, not faster.
void BM_LikeMatch(benchmark::State& state) {
  const std::vector<std::string> titles = Titles();
  const std::string pattern = LongPattern(static_cast<size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state)
    for (const auto& t : titles) benchmark::DoNotOptimize(IsAnsiStrMatchPattern(t, pattern, true));
  state.SetItemsProcessed(state.iterations() * kTitles);
}

// "Title like '<pattern>'" through the parser over the title table: at the pattern cap, and a
// 26 KB pattern, which the parser refuses.
void BM_LikeFilter(benchmark::State& state) {
  TVizuFilterConditions source(*gTitles->Table);
  TSearchParser parser(source);
  const std::string filter =
      "Title like '" + LongPattern(static_cast<size_t>(state.range(0)), state.range(1) != 0) + "'";
  const bool refused = static_cast<size_t>(state.range(0)) > kMaxLikePatternBytes;
  for (auto _ : state) {
    bool wasRefused = false;
    try {
      parser.PreParse(filter, foCaseInsensitive);
      benchmark::DoNotOptimize(parser.Parse().Data());
    } catch (const ESearchParserError&) {
      wasRefused = true;
    }
    if (wasRefused != refused) {
      state.SkipWithError(refused ? "a pattern over the cap was not refused" : "refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kTitles);
}

BENCHMARK(BM_LikeMatch)
    ->Args({2600, 0})->Args({26000, 0})->Args({2600, 1})->Args({26000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_LikeFilter)
    ->Args({8192, 0})->Args({8192, 1})->Args({26000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_IndexPath)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ScanPath)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ServerFilter)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ReadRecords)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_PlainLoop)->Apply([](auto* b) { bench::Repeated(b, 7); });

const char kAbout[] =
    "filter_bench: filter conditions over a table of 100000 records, through an index and by\n"
    "scanning, beside reading the records alone; long \"like\" patterns over 50 titles. Goals:\n"
    "index path <= 0.1x the scan; scan <= 1.5x reading the records; a like match of a 26 KB\n"
    "pattern <= 12x one of 2.6 KB (time proportional to the pattern). Memory only, seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::RunBenchmarks(
      argc, argv, kAbout,
      [](const bench::TTimes& t, bench::TVerdicts& v) {
        v.AtMost("index path / scan path", t.Cpu("BM_IndexPath"), t.Cpu("BM_ScanPath"), 0.1);
        v.AtMost("scan path / reading the records", t.Cpu("BM_ScanPath"), t.Cpu("BM_ReadRecords"),
                 1.5);
        v.Info("server filter / scan path", t.Cpu("BM_ServerFilter"), t.Cpu("BM_ScanPath"));
        v.Info("reading the records / plain loop", t.Cpu("BM_ReadRecords"), t.Cpu("BM_PlainLoop"));
        v.Info("like filter at the cap (8 KB) / like match of 2.6 KB", t.Cpu("BM_LikeFilter/8192/1"),
               t.Cpu("BM_LikeMatch/2600/1"));
        v.Info("26 KB like filter refused / like filter at the cap", t.Cpu("BM_LikeFilter/26000/0"),
               t.Cpu("BM_LikeFilter/8192/0"));
        for (const char* kind : {"0", "1"})
          v.AtMost(std::string("like match, 26 KB / 2.6 KB pattern, kind ") + kind,
                   t.Cpu(std::string("BM_LikeMatch/26000/") + kind),
                   t.Cpu(std::string("BM_LikeMatch/2600/") + kind), 12.0);
      },
      [] {
        gTable = std::make_unique<TBenchTable>();
        gTitles = std::make_unique<TTitleTable>(gTable->Store);
      });
  gTitles.reset();
  gTable.reset();
  return result;
}
