// Filter conditions over a physical table of 100000 records (ParentID with ten records per
// value, under an index; Other holding the same values without one; Deleted), each evaluated
// over the whole table through the filter parser, as a dataset's visible-record list does:
//   - ParentID = k: the index path (one binary search, the run copied out);
//   - Other = k: the scan path (every record read through the record cache and compared);
//   - ParentID = k and Deleted <> 1: the server's filter of a node's children;
//   - reference: reading every record through the record cache alone, the floor of any scan;
//   - for information: a plain loop over the same values in a std::vector.
// Goals: the index path at most 0.1x the scan; the scan at most 1.5x reading the records (what
// the condition adds to the reads). Needs nothing but memory (about 10 MiB); runs in seconds.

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

// Made before the timing and freed before the engine's own statics go.
std::unique_ptr<TBenchTable> gTable;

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

BENCHMARK(BM_IndexPath)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ScanPath)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ServerFilter)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_ReadRecords)->Apply([](auto* b) { bench::Repeated(b, 7); });
BENCHMARK(BM_PlainLoop)->Apply([](auto* b) { bench::Repeated(b, 7); });

const char kAbout[] =
    "filter_bench: filter conditions over a table of 100000 records, through an index and by\n"
    "scanning, beside reading the records alone. Goals: index path <= 0.1x the scan; scan <=\n"
    "1.5x reading the records. Memory only, a few seconds.\n";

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
      },
      [] { gTable = std::make_unique<TBenchTable>(); });
  gTable.reset();
  return result;
}
