// Locate on a table dataset of 50000 records in a library container: Grp with ten records per
// value under an index, Other holding the same values without one, Half (Grp mod 2) under an
// index that selects half the table; the view is ordered by a fourth field. Timed, for a new
// value k each iteration:
//   - Locate("Grp", k): the candidates come from the index, the first one shown wins;
//   - Locate("Half;Grp", [k mod 2, k]): two indexed conditions, the selective one must drive
//     (the other would hand over half the table as candidates);
//   - Locate("Other", k): no index, the view is walked up to the first match;
//   - reference: reading every record of the view through the record cache.
// Goals: the index path at most 0.1x the scan; two fields at most 3x one field (taking the
// unselective condition would cost hundreds of times more). Needs about 10 MiB of memory and a
// few MiB under $TMPDIR (or /tmp), removed at the end; runs in seconds.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/BenchVerdict.h"
#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/VizuZidiz.h"

namespace {

using namespace dbengine;

constexpr int32_t kRecords = 50000;
constexpr int32_t kPerGroup = 10;
constexpr int32_t kGroups = kRecords / kPerGroup;
constexpr char kTable[] = "Items";

std::string MakeFolder() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/locbenchXXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

// The engine, the database and the open dataset for the program's run.
struct TBenchTable {
  TBenchTable() : Folder(MakeFolder()) {
    const std::string file = Folder + "/locate.QLRY";
    {
      TVizuDatabase maker;
      maker.SetDatabaseName("maker");
      maker.CreateDatabase(file);
    }
    Database.SetDatabaseName("bench");
    Database.SetDatabaseFileName(file);
    Database.Open();
    {
      TVizuZidiz maker;
      maker.SetDatabaseName("bench");
      maker.SetTableName(kTable);
      maker.FieldDefs() = {{"Grp", ftInteger, 0, false},
                           {"Other", ftInteger, 0, false},
                           {"Half", ftInteger, 0, false},
                           {"SortKey", ftInteger, 0, false}};
      maker.IndexDefs() = {{"ByGrp", "Grp", 0, "", ""},
                           {"ByHalf", "Half", 0, "", ""},
                           {"BySort", "SortKey", 0, "", ""}};
      maker.CreateTable();
    }
    Table.SetDatabaseName("bench");
    Table.SetTableName(kTable);
    Table.SetIndexName("BySort");
    Table.Open();
    TField* grp = Table.FieldByName("Grp");
    TField* other = Table.FieldByName("Other");
    TField* half = Table.FieldByName("Half");
    TField* sortKey = Table.FieldByName("SortKey");
    for (int32_t i = 0; i < kRecords; ++i) {
      // Groups scattered over the table and over the view's order.
      const auto g = static_cast<int32_t>((i * 7919LL) % kGroups);
      Table.Append();
      grp->SetAsInteger(g);
      other->SetAsInteger(g);
      half->SetAsInteger(g % 2);
      sortKey->SetAsInteger(static_cast<int32_t>((i * 104729LL) % kRecords));
      Table.Post();
    }
    if (Table.RecordCount() != kRecords) throw std::runtime_error("the records are not all there");
  }
  ~TBenchTable() {
    try {
      Table.Close();
      Database.Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "locate_bench: closing: %s\n", e.what());
    }
    std::error_code ignored;
    std::filesystem::remove_all(Folder, ignored);
  }

  std::string Folder;
  TVizuEngineScope Engine;
  TVizuDatabase Database;
  TVizuZidiz Table;
};

std::unique_ptr<TBenchTable> gTable;

template <class Locate>
void RunLocate(benchmark::State& state, Locate locate) {
  TVizuZidiz& table = gTable->Table;
  TField* grp = table.FieldByName("Grp");
  int32_t k = 0;
  for (auto _ : state) {
    k = (k + 2999) % kGroups;
    if (!locate(table, k) || grp->AsInteger() != k)
      throw std::runtime_error("Locate found the wrong record");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LocateIndexed(benchmark::State& state) {
  RunLocate(state, [](TVizuZidiz& t, int32_t k) { return t.Locate("Grp", TVariant(k), 0); });
}

void BM_LocateTwoFields(benchmark::State& state) {
  RunLocate(state, [](TVizuZidiz& t, int32_t k) {
    return t.Locate("Half;Grp", VarArrayOf({TVariant(k % 2), TVariant(k)}), 0);
  });
}

void BM_LocateScan(benchmark::State& state) {
  RunLocate(state, [](TVizuZidiz& t, int32_t k) { return t.Locate("Other", TVariant(k), 0); });
}

void BM_ReadView(benchmark::State& state) {
  TVizuZidiz& table = gTable->Table;
  TVizuDataManager& m = *table.DataManager();
  const int32_t offset = m.Geometry().FieldOffsets[1];
  int64_t sum = 0;
  for (auto _ : state) {
    TEngineGuard guard(m.Section());
    TvzRecordsArray& cache = *m.RecordCache();
    for (const int32_t r : table.VisibleRecords()) {
      int32_t value;
      std::memcpy(&value, cache.GetRecordDataPtr(r) + offset, 4);
      sum += value;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_LocateIndexed)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_LocateTwoFields)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_LocateScan)->Apply([](auto* b) { bench::Repeated(b, 5); });
BENCHMARK(BM_ReadView)->Apply([](auto* b) { bench::Repeated(b, 5); });

const char kAbout[] =
    "locate_bench: Locate on a table dataset of 50000 records - by an indexed field, by two\n"
    "indexed fields of which one selects half the table, by a field without index - beside\n"
    "reading every record of the view. Goals: index path <= 0.1x scan; two fields <= 3x one.\n"
    "Needs about 10 MiB and a few MiB under $TMPDIR; runs in seconds.\n";

}  // namespace

int main(int argc, char** argv) {
  const int result = bench::RunBenchmarks(
      argc, argv, kAbout,
      [](const bench::TTimes& t, bench::TVerdicts& v) {
        v.AtMost("Locate index path / scan path", t.Cpu("BM_LocateIndexed"), t.Cpu("BM_LocateScan"),
                 0.1);
        v.AtMost("Locate two fields / one field", t.Cpu("BM_LocateTwoFields"),
                 t.Cpu("BM_LocateIndexed"), 3.0);
        v.Info("Locate scan path / reading the view", t.Cpu("BM_LocateScan"), t.Cpu("BM_ReadView"));
      },
      [] { gTable = std::make_unique<TBenchTable>(); });
  gTable.reset();
  return result;
}
