// The table engine beside SQLite and SQLCipher doing the same work in the same run.
//
// A table of RECORDS records (an int32 key, a 40-character text key and a 2 KiB BLOB each) with
// an index on each key lives in a library container: once plain, once encrypted (records and
// BLOBs under a table password, the container's pages under its own). Timed, per table:
//   - inserting every record (record, index upkeep, BLOB) and flushing it to the medium;
//   - opening the table again for the reads (the database, for SQL);
//   - LOOKUPS random lookups by the int32 key, then by the text key, each finding the record
//     through the index and reading it; the first lookup on each index is a line of its own (on
//     every side, SQL included): it pays the index's first use, which the engine spends on
//     checking the stored order by reading every record once, so it grows with the table and
//     comes once per open. The lookup lines time the lookups after it;
//   - BLOB_READS random BLOB reads.
// The plain table's lines stand beside SQLite (file database, default settings: rollback journal,
// full synchronous commit; the two indexes; all inserts in one transaction; the lookups and the
// BLOB reads each inside one read transaction, as a SQLite user reads many rows), the encrypted
// table's beside SQLCipher (AES pages of the same 4 KiB; key derivation outside the timed parts;
// SQLCipher also checks a MAC on every page it reads, which the container does not). SQLite in WAL
// mode with synchronous=NORMAL stands beside for information. The same work runs again through
// the table dataset (TVizuZidiz, as the library server uses it), judged against the table layer
// (at most 1.5x) and, for lookups and BLOB reads, against SQLite / SQLCipher (at least as fast).
// With more than 10 000 records every side but the dataset's and SQLite WAL also runs at 10 000,
// and the engine's growth in cost per operation from 10 000 to RECORDS is judged against its
// reference's own growth in the same run (plain against SQLite, encrypted against SQLCipher: at
// most as much): much of the growth is this machine's memory latency, which both sides meet.
// Opening a table of 1 000 000 records or more is judged against 0.5 s. Each side's peak resident
// memory (VmHWM of the process that ran it) is printed beside its times.
//
// Every side runs in a process of its own (this program again, with --run-side; SQLCipher in its
// own program), REPS times one after another, and each line takes its fastest repetition, by the
// CPU time of the process that ran it. The sides run ROUNDS times (2) in turn, each round in new
// processes, and each line keeps its fastest round: on a machine that other work loads, a side's
// process can land in a busy minute and take up to twice its time, so that the ratio of two sides
// run once, a minute apart, said more about the minute than about either side (the dataset's
// lookups beside the table layer's read 0.97x to 2.12x in runs of the same code). Run one after another in one process, a side's index
// arrays and record pages landed wherever the sides before it had left free memory, and whichever
// side ran later paid up to 60% more per lookup (the 10 000-record sides too, which lifted the base
// of the growth ratios). Inside its own process a side's first repetition takes fresh memory, the
// later ones the heap the first left, as a long-running server's settles to. At a million records
// the memory-bound lines still move by up to a third from one process to the next, all of a
// process's lines together.
//
// SQLCipher runs in the child program children/engine_bench_sqlcipher (beside this one): it exports
// SQLite's own symbols.
//
//   engine_bench [--records N] [--lookups N] [--blob-reads N] [--reps R] [--rounds K] [--only=SIDE]
//   (defaults 100000, as many lookups as records, a tenth as many BLOB reads, 3 repetitions, 2 rounds;
//   `engine_bench RECORDS [LOOKUPS [BLOB_READS]]` still works)
//
// --only runs one side (plain, encrypted, dataset-plain, dataset-encrypted, sqlite, sqlite-wal or
// sqlcipher), for profiling it alone, or several named with commas.
//
// The files go into a fresh folder under $TMPDIR (or /tmp); each side removes its own when done.
// A million records take about 2.5 GiB per side there while it runs.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchVerdict.h"
#include "bench/engine_bench_workload.h"
#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/VizuBlobStream.h"
#include "dbengine/dataset/VizuZidiz.h"
#include "dbengine/storage/container/PasswordHeader.h"
#include "dbengine/storage/files/VSFSPlainFileSystem.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/IndexProbe.h"
#include "dbengine/table/IntArrays.h"
#include "platform/Streams.h"

namespace {

using namespace dbengine;
using enginebench::TFigures;
using enginebench::TSizes;

constexpr char kContainerPassword[] = "engine bench password";
constexpr char kTablePassword[] = "engine bench table password";
constexpr char kTable[] = "Books";

// What the table asks of the dataset that opens it.
class TBenchDataset : public TVizuDatasetLink {
 public:
  explicit TBenchDataset(bool encrypted) : FEncrypted(encrypted) {}
  bool InMemory() const override { return false; }
  bool Temporary() const override { return false; }
  platform::AnsiString Password() const override { return FEncrypted ? kTablePassword : ""; }
  bool GetEncrypted() const override { return FEncrypted; }
  bool ReadOnly() const override { return false; }
  void SetReadOnly(bool) override {}
  bool CacheEnabled() const override { return true; }

 private:
  bool FEncrypted;
};

// A dataset connected to the table for as long as it lives (so that a failing step never leaves
// the registry holding a manager of a dataset that is gone).
class TConnection {
 public:
  TConnection(TTableStore& store, bool encrypted) : FDataset(encrypted) {
    if (vzConnectDataset(store, kTable, FDataset, FManager) != 0 || !FManager)
      throw std::runtime_error("the table does not open");
  }
  ~TConnection() {
    try {
      Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "engine_bench: closing the table: %s\n", e.what());
    }
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;
  TVizuDataManager& operator*() const { return *FManager; }
  TVizuDataManager* operator->() const { return FManager; }
  // Writes what is pending and frees the manager (the last dataset leaves).
  void Close() {
    if (!FManager) return;
    TVizuDataManager* m = FManager;
    FManager = nullptr;
    vzDisconnectDataset(*m, FDataset);
  }

 private:
  TBenchDataset FDataset;
  TVizuDataManager* FManager = nullptr;
};

std::unique_ptr<TVSFSPlainFileSystem> OpenContainer(const std::string& file, bool encrypted,
                                                    bool create) {
  return std::make_unique<TVSFSPlainFileSystem>(file, encrypted ? kContainerPassword : "", fsmVSFS,
                                                dfmNormal, false, false, create);
}

// The record image of record i in the table's layout (no nulls, record id i + 1).
void FillRecord(const TVizuDataManager& m, int32_t i, std::vector<uint8_t>& rec) {
  const TRecordGeometry& g = m.Geometry();
  std::fill(rec.begin(), rec.end(), uint8_t{0});
  const int32_t key = enginebench::IntKey(i);
  std::memcpy(rec.data() + g.FieldOffsets[0], &key, 4);
  const std::string name = enginebench::TextKey(i);
  std::memcpy(rec.data() + g.FieldOffsets[1], name.data(), name.size());
  const int32_t id = i + 1;
  std::memcpy(rec.data() + g.IdOffset, &id, 4);
}

// The position of the record of the index whose key equals the key record's, by the engine's
// probe search over the index array (the key prefixes beside its entries first, then records).
int32_t Find(TVizuDataManager& m, int32_t index, const uint8_t* key) {
  m.BuildIndex(index);
  return vzProbeSearch(m.Header().RecordCount, TIndexKeyProbe(m, index, key));
}

TFigures RunEngine(const std::string& folder, bool encrypted, const TSizes& sizes) {
  const std::string file = folder + (encrypted ? "/secret.QLRY" : "/plain.QLRY");
  TFigures f;
  {
    auto fs = OpenContainer(file, encrypted, true);
    TPlainTableStore store(*fs);
    vzWithTableManager(store, kTable, [&](TVizuDataManager& m) {
      m.SetEncryptionSetting(encrypted);
      m.SetPassword(encrypted ? kTablePassword : "");
      m.SetBLOBCompressionSetting(0);
      m.CreateTable({{"Key", ftInteger, 0, false},
                     {"Name", ftString, enginebench::kTextKeyLength, false},
                     {"Data", ftBlob, 0, false}},
                    {{"ByKey", "Key", 0, "", ""}, {"ByName", "Name", 0, "", ""}}, false, 1000);
    });
    TConnection m(store, encrypted);
    std::vector<uint8_t> rec(static_cast<size_t>(m->Geometry().RecordSize));
    platform::TMemoryStream blob;
    blob.SetSize(enginebench::kBLOBSize);
    const int32_t blobField = 2;
    const double t0 = enginebench::Cpu();
    for (int32_t i = 0; i < sizes.Records; ++i) {
      FillRecord(*m, i, rec);
      enginebench::FillBLOB(i, reinterpret_cast<uint8_t*>(blob.Memory()));
      blob.Seek(0, platform::soBeginning);
      TEngineGuard guard(m->Section());
      // The record and its BLOB are one change: the log may reach the files only after both.
      m->DisableFlushes();
      const int32_t r = m->Header().RecordCount;
      m->vzAddRecord(rec.data(), 0);
      m->BLOBStorage()->vzAddBLOBRecord();
      m->BLOBStorage()->vzWriteBLOBValue(&blob, blobField, r);
      m->EnableFlushes(true);
    }
    m->FlushBuffers();
    m.Close();
    fs.reset();
    f.Insert = enginebench::Cpu() - t0;
  }

  const double o0 = enginebench::Cpu();
  auto fs = OpenContainer(file, encrypted, false);
  TPlainTableStore store(*fs);
  TConnection m(store, encrypted);
  f.Open = enginebench::Cpu() - o0;
  if (m->Header().RecordCount != sizes.Records)
    throw std::runtime_error("the table holds " + std::to_string(m->Header().RecordCount) +
                             " records instead of " + std::to_string(sizes.Records));
  const TRecordGeometry& g = m->Geometry();
  std::vector<uint8_t> key(static_cast<size_t>(g.RecordSize));

  auto lookups = [&](const char* indexName, bool text) {
    const int32_t index = m->GetIndexNo(indexName);
    if (index < 0) throw std::runtime_error(std::string("no index ") + indexName);
    const std::vector<int32_t> draws =
        enginebench::Draws(sizes.Records, sizes.Lookups, text ? 11 : 7);
    return enginebench::TimeLookups(
        draws, text ? f.FirstLookupText : f.FirstLookupInt,
        [&](int32_t i) {
          FillRecord(*m, i, key);
          TEngineGuard guard(m->Section());
          const int32_t p = Find(*m, index, key.data());
          const uint8_t* found = p < m->Header().RecordCount
                                     ? m->RecordCache()->GetRecordDataPtr(m->IndexArray(index)[p])
                                     : nullptr;
          if (!found || std::memcmp(found + g.IdOffset, key.data() + g.IdOffset, 4) != 0 ||
              std::memcmp(found, key.data(), static_cast<size_t>(g.IdOffset)) != 0)
            throw std::runtime_error(std::string("lookup by ") + indexName +
                                     " found the wrong record");
        },
        [] {}, [] {});
  };
  f.LookupInt = lookups("ByKey", false);
  f.LookupText = lookups("ByName", true);

  {
    const std::vector<int32_t> draws = enginebench::Draws(sizes.Records, sizes.BLOBReads, 13);
    platform::TMemoryStream blob;
    const double t0 = enginebench::Cpu();
    for (const int32_t r : draws) {
      TEngineGuard guard(m->Section());
      m->BLOBStorage()->vzReadBLOBValue(&blob, 2, r);
      if (blob.Size() != enginebench::kBLOBSize) throw std::runtime_error("BLOB of the wrong size");
    }
    f.BLOBRead = enginebench::Cpu() - t0;
    if (!draws.empty()) {
      std::vector<uint8_t> expected(enginebench::kBLOBSize);
      enginebench::FillBLOB(draws.back(), expected.data());
      if (std::memcmp(blob.Memory(), expected.data(), expected.size()) != 0)
        throw std::runtime_error("BLOB read gave the wrong bytes");
    }
  }
  m.Close();
  fs.reset();
  std::remove(file.c_str());
  return f;
}

// The same work through the table dataset, as the library server does it: a database over the
// container (its password), the dataset's Append / field values / TVizuBlobStream / Post per
// record, FindKey under each index (IndexName switched between the two), and BLOB reads through
// TVizuBlobStream on records reached by their place in the view (RecNo).
TFigures RunDataset(const std::string& folder, bool encrypted, const TSizes& sizes) {
  const std::string file = folder + (encrypted ? "/dataset-secret.QLRY" : "/dataset-plain.QLRY");
  TVizuEngineScope engine;
  TFigures f;
  auto openDatabase = [&](TVizuDatabase& db) {
    db.SetDatabaseName("bench");
    db.SetDatabaseFileName(file);
    db.SetPassword(encrypted ? kContainerPassword : "");
    db.Open();
  };
  auto setUp = [&](TVizuZidiz& table) {
    table.SetDatabaseName("bench");
    table.SetTableName(kTable);
    table.SetPassword(encrypted ? kTablePassword : "");
    table.SetEncrypted(encrypted);
    table.SetBLOBCompression(0);
  };
  {
    TVizuDatabase maker;
    maker.SetDatabaseName("maker");
    maker.SetPassword(encrypted ? kContainerPassword : "");
    maker.CreateDatabase(file);
  }
  {
    TVizuDatabase db;
    openDatabase(db);
    {
      TVizuZidiz maker;
      setUp(maker);
      maker.FieldDefs() = {{"Key", ftInteger, 0, false},
                           {"Name", ftString, enginebench::kTextKeyLength, false},
                           {"Data", ftBlob, 0, false}};
      maker.IndexDefs() = {{"ByKey", "Key", 0, "", ""}, {"ByName", "Name", 0, "", ""}};
      maker.CreateTable();
    }
    TVizuZidiz table;
    setUp(table);
    table.SetIndexName("ByKey");
    table.Open();
    TField* keyField = table.FieldByName("Key");
    TField* nameField = table.FieldByName("Name");
    TField* dataField = table.FieldByName("Data");
    std::vector<uint8_t> blob(enginebench::kBLOBSize);
    const double t0 = enginebench::Cpu();
    for (int32_t i = 0; i < sizes.Records; ++i) {
      enginebench::FillBLOB(i, blob.data());
      table.Append();
      keyField->SetAsInteger(enginebench::IntKey(i));
      nameField->SetAsString(enginebench::TextKey(i));
      {
        TVizuBlobStream stream(dataField, bmWrite);
        stream.WriteBuffer(blob.data(), enginebench::kBLOBSize);
      }
      table.Post();
    }
    table.FlushBuffers();
    table.Close();
    db.Close();
    f.Insert = enginebench::Cpu() - t0;
  }

  const double o0 = enginebench::Cpu();
  TVizuDatabase db;
  openDatabase(db);
  TVizuZidiz table;
  setUp(table);
  table.SetIndexName("ByKey");
  table.Open();
  f.Open = enginebench::Cpu() - o0;
  if (table.VisibleCount() != sizes.Records)
    throw std::runtime_error("the dataset shows " + std::to_string(table.VisibleCount()) +
                             " records instead of " + std::to_string(sizes.Records));
  TField* keyField = table.FieldByName("Key");
  TField* nameField = table.FieldByName("Name");
  TField* dataField = table.FieldByName("Data");

  // Switching the view to the index is timed with the first lookup: it brings the index into
  // use (the dataset opened on ByKey, whose first use falls into the open line).
  auto lookups = [&](const char* indexName, bool text) {
    const std::vector<int32_t> draws =
        enginebench::Draws(sizes.Records, sizes.Lookups, text ? 11 : 7);
    return enginebench::TimeLookups(
        draws, text ? f.FirstLookupText : f.FirstLookupInt,
        [&](int32_t i) {
          const int32_t key = enginebench::IntKey(i);
          const bool found = text ? table.FindKey({TVariant(enginebench::TextKey(i))})
                                  : table.FindKey({TVariant(key)});
          if (!found || keyField->AsInteger() != key)
            throw std::runtime_error(std::string("FindKey on ") + indexName +
                                     " found the wrong record");
        },
        [&] { table.SetIndexName(indexName); }, [] {});
  };
  f.LookupInt = lookups("ByKey", false);
  f.LookupText = lookups("ByName", true);

  {
    const std::vector<int32_t> draws = enginebench::Draws(sizes.Records, sizes.BLOBReads, 13);
    std::vector<uint8_t> blob(enginebench::kBLOBSize);
    const double t0 = enginebench::Cpu();
    for (const int32_t p : draws) {
      table.SetRecNo(p + 1);
      TVizuBlobStream stream(dataField, bmRead);
      if (stream.Size() != enginebench::kBLOBSize)
        throw std::runtime_error("BLOB of the wrong size");
      stream.ReadBuffer(blob.data(), enginebench::kBLOBSize);
    }
    f.BLOBRead = enginebench::Cpu() - t0;
    // Checked after the timing: the text key spells the record's number in its last ten
    // characters, which names the BLOB the last read must have given.
    if (!draws.empty()) {
      const int32_t i = std::stoi(nameField->AsString().substr(30));
      std::vector<uint8_t> expected(enginebench::kBLOBSize);
      enginebench::FillBLOB(i, expected.data());
      if (blob != expected) throw std::runtime_error("BLOB read gave the wrong bytes");
    }
  }
  table.Close();
  db.Close();
  std::remove(file.c_str());
  return f;
}

std::string SelfPath() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// One word for the shell, whatever it holds.
std::string Quoted(const std::string& word) {
  std::string q = "'";
  for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs `command`, passes on what it prints and reads the figures it prints for `side`; zeros
// when it cannot run or does not finish.
TFigures RunChild(const std::string& command, const char* side, const char* what) {
  TFigures f;
  std::fflush(stdout);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return f;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string name;
    TFigures read;
    if (enginebench::ParseFigures(line, name, read)) {
      if (name == side) f = read;
    } else {
      std::fputs(line, stdout);
      std::fflush(stdout);
    }
  }
  if (::pclose(p) != 0) {
    std::fprintf(stderr, "engine_bench: %s did not finish\n", what);
    return {};
  }
  return f;
}

// Runs engine_bench_sqlcipher (beside this program) once and reads its figures.
TFigures RunSqlCipher(const std::string& folder, const TSizes& sizes) {
  const std::string child =
      (std::filesystem::path(SelfPath()).parent_path() / "children" / "engine_bench_sqlcipher")
          .string();
  return RunChild(Quoted(child) + " " + Quoted(folder) + " " + std::to_string(sizes.Records) +
                      " " + std::to_string(sizes.Lookups) + " " + std::to_string(sizes.BLOBReads),
                  "sqlcipher", "engine_bench_sqlcipher");
}

// Runs the side at `place` of this program's list in a child process of this program, which
// repeats it `reps` times and reports the fastest of each line.
TFigures RunOwnSide(const std::string& folder, const TSizes& sizes, int reps, size_t place,
                    const char* shown) {
  return RunChild(Quoted(SelfPath()) + " --records " + std::to_string(sizes.Records) +
                      " --lookups " + std::to_string(sizes.Lookups) + " --blob-reads " +
                      std::to_string(sizes.BLOBReads) + " --reps " + std::to_string(reps) +
                      " --run-side " + std::to_string(place) + " --folder " + Quoted(folder),
                  "side", shown);
}

std::string Seconds(double s) {
  char text[32];
  if (s > 0)
    std::snprintf(text, sizeof text, "%.3f s", s);
  else
    std::snprintf(text, sizeof text, "-");
  return text;
}

void PrintRow(const std::string& line, double ours, const char* refName, double ref) {
  char ratio[32] = "-";
  if (ours > 0 && ref > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", ours / ref);
  std::printf("%-46s %11s  %-10s %11s  %8s\n", line.c_str(), Seconds(ours).c_str(), refName,
              Seconds(ref).c_str(), ratio);
}

// Runs one side; a side that fails leaves its figures at 0 (not judged) and the others run.
template <class Fn>
TFigures Side(const char* name, int& rc, Fn&& fn) {
  try {
    return fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s: %s\n", name, e.what());
    rc = 1;
    return {};
  }
}

const char kUsage[] =
    "usage: %s [--records N] [--lookups N] [--blob-reads N] [--reps R] [--rounds K]\n"
    "       [--only=plain|encrypted|dataset-plain|dataset-encrypted|sqlite|sqlite-wal|sqlcipher]\n"
    "       [RECORDS [LOOKUPS [BLOB_READS]]]\n"
    "  The engine's table (plain and encrypted) and the table dataset over it beside SQLite\n"
    "  (default journal; WAL + synchronous=NORMAL for information) and SQLCipher: insert + flush,\n"
    "  open, lookups on each of two indexes, BLOB reads. Defaults: 100000 records, as many\n"
    "  lookups, a tenth as many BLOB reads, 3 repetitions (CPU time of the fastest counts) in\n"
    "  each of 2 rounds (every side again in new processes; the fastest round counts).\n";

}  // namespace

int main(int argc, char** argv) {
  TSizes sizes;
  std::string only;
  int reps = 3;
  int rounds = 2;
  int positional = 0;
  bool lookupsGiven = false, readsGiven = false;
  // Given to a child that runs one side for this program (RunOwnSide): the side's place in the
  // list and the folder to work in.
  int32_t childSide = -1;
  std::string childFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::printf(kUsage, argv[0]);
      return 0;
    }
    if (a == "--folder" && i + 1 < argc) {
      childFolder = argv[++i];
      continue;
    }
    if (a.rfind("--only=", 0) == 0) {
      only = a.substr(7);
      continue;
    }
    int32_t* target = nullptr;
    const char* text = nullptr;
    if (a == "--records" || a == "--lookups" || a == "--blob-reads" || a == "--reps" ||
        a == "--rounds" ||
        a == "--run-side") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        return 2;
      }
      text = argv[++i];
      target = a == "--records"   ? &sizes.Records
               : a == "--lookups" ? &sizes.Lookups
               : a == "--reps"    ? &reps
               : a == "--rounds"  ? &rounds
               : a == "--run-side" ? &childSide
                                  : &sizes.BLOBReads;
      lookupsGiven |= a == "--lookups";
      readsGiven |= a == "--blob-reads";
    } else if (positional < 3) {
      text = argv[i];
      target = positional == 0 ? &sizes.Records : positional == 1 ? &sizes.Lookups : &sizes.BLOBReads;
      lookupsGiven |= positional == 1;
      readsGiven |= positional == 2;
      ++positional;
    }
    char* end = nullptr;
    const long v = text ? std::strtol(text, &end, 10) : 0;
    if (!target || v < (target == &childSide ? 0 : 1) || v > 100000000 || *end != 0) {
      std::fprintf(stderr, kUsage, argv[0]);
      return 2;
    }
    *target = static_cast<int32_t>(v);
  }
  if (!lookupsGiven) sizes.Lookups = sizes.Records;
  if (!readsGiven) sizes.BLOBReads = std::max(1, sizes.Records / 10);
  auto runs = [&](const char* side) {
    return only.empty() || ("," + only + ",").find("," + std::string(side) + ",") != std::string::npos;
  };

  const bool child = childSide >= 0;
  if (child == childFolder.empty()) {
    std::fprintf(stderr, kUsage, argv[0]);
    return 2;
  }
  std::string folder = childFolder;
  if (!child) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/engine-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = pattern;
  }
  SetPasswordCheckDelay(0);
  // As a long-running server's allocator settles: no side pays for faulting in blocks of a few
  // MiB it frees and takes again (the engine's BLOB header images, SQLite's page cache).
  bench::SteadyAllocator();
  if (!child)
    std::printf(
      "engine_bench: %d records (int32 key, %d-character text key, %d-byte BLOB), "
      "%d lookups per index, %d BLOB reads; fastest of %d repetitions in each of %d rounds, "
      "CPU seconds\n\n",
      sizes.Records, enginebench::kTextKeyLength, enginebench::kBLOBSize, sizes.Lookups,
      sizes.BLOBReads, reps, rounds);
  std::fflush(stdout);

  // The cost per operation at 10 000 records, for the growth goal.
  constexpr int32_t kSmall = 10000;
  TSizes small = sizes;
  small.Records = kSmall;
  const bool growth = sizes.Records > kSmall;

  int rc = 0;
  TFigures sqlite, sqliteWal, sqlcipher, plain, secret, dsPlain, dsSecret, smallPlain, smallSecret,
      smallSqlite, smallSqlcipher;
  struct TSide {
    const char* Name;
    const char* Shown;
    TFigures* Best;
    std::function<TFigures()> Run;
  };
  std::vector<TSide> sides = {
      {"sqlite", "SQLite", &sqlite,
       [&] { return enginebench::RunSqlWorkload(folder + "/sqlite.db", "", sizes); }},
      {"sqlite-wal", "SQLite WAL", &sqliteWal,
       [&] { return enginebench::RunSqlWorkload(folder + "/sqlite-wal.db", "", sizes, true); }},
      {"sqlcipher", "SQLCipher", &sqlcipher, [&] { return RunSqlCipher(folder, sizes); }},
      {"plain", "plain table", &plain, [&] { return RunEngine(folder, false, sizes); }},
      {"encrypted", "encrypted table", &secret, [&] { return RunEngine(folder, true, sizes); }},
      {"dataset-plain", "plain dataset", &dsPlain, [&] { return RunDataset(folder, false, sizes); }},
      {"dataset-encrypted", "encrypted dataset", &dsSecret,
       [&] { return RunDataset(folder, true, sizes); }},
  };
  if (growth) {
    sides.push_back({"plain", "plain table, 10 000 records", &smallPlain,
                     [&] { return RunEngine(folder, false, small); }});
    sides.push_back({"encrypted", "encrypted table, 10 000 records", &smallSecret,
                     [&] { return RunEngine(folder, true, small); }});
    // The references' own growth, for information.
    sides.push_back({"sqlite", "SQLite, 10 000 records", &smallSqlite,
                     [&] { return enginebench::RunSqlWorkload(folder + "/sqlite.db", "", small); }});
    sides.push_back({"sqlcipher", "SQLCipher, 10 000 records", &smallSqlcipher,
                     [&] { return RunSqlCipher(folder, small); }});
  }
  if (child) {
    // One side, all its repetitions, in this process; the parent reads the fastest.
    if (static_cast<size_t>(childSide) >= sides.size()) return 2;
    const TSide& side = sides[static_cast<size_t>(childSide)];
    for (int rep = 1; rep <= reps; ++rep) {
      std::printf("repetition %d of %d: %s ...\n", rep, reps, side.Shown);
      std::fflush(stdout);
      side.Best->KeepFastest(Side(side.Shown, rc, side.Run));
    }
    enginebench::PrintFigures("side", *side.Best);
    return rc;
  }
  for (int round = 1; round <= rounds; ++round) {
    if (rounds > 1) std::printf("round %d of %d\n", round, rounds);
    for (size_t place = 0; place < sides.size(); ++place) {
      const TSide& side = sides[place];
      if (!runs(side.Name)) continue;
      if (side.Best == &sqlcipher || side.Best == &smallSqlcipher) {
        // Its own program, started once per repetition.
        for (int rep = 1; rep <= reps; ++rep) {
          std::printf("repetition %d of %d: %s ...\n", rep, reps, side.Shown);
          side.Best->KeepFastest(side.Run());
        }
      } else {
        const TFigures got = RunOwnSide(folder, sizes, reps, place, side.Shown);
        if (got.Insert <= 0) rc = 1;  // the child said why
        side.Best->KeepFastest(got);
      }
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);

  std::printf("\n%-46s %11s  %-10s %11s  %8s\n", "line (CPU seconds)", "ours", "reference", "",
              "ratio");
  // Judged: the line has goals (per operation); the others are shown for information.
  struct Row {
    const char* Line;
    double TFigures::*Field;
    bool Judged;
  };
  const Row rows[] = {{"insert + flush", &TFigures::Insert, true},
                      {"lookup by int32 key", &TFigures::LookupInt, true},
                      {"lookup by text key", &TFigures::LookupText, true},
                      {"BLOB read", &TFigures::BLOBRead, true},
                      {"open for reading", &TFigures::Open, false},
                      {"first lookup by int32 key", &TFigures::FirstLookupInt, false},
                      {"first lookup by text key", &TFigures::FirstLookupText, false}};
  for (const Row& r : rows)
    PrintRow(std::string("plain: ") + r.Line, plain.*r.Field, "SQLite", sqlite.*r.Field);
  for (const Row& r : rows)
    PrintRow(std::string("plain: ") + r.Line, plain.*r.Field, "SQLite WAL", sqliteWal.*r.Field);
  std::printf("  (SQLite WAL: journal_mode=WAL, synchronous=NORMAL; for information)\n");
  for (const Row& r : rows)
    PrintRow(std::string("encrypted: ") + r.Line, secret.*r.Field, "SQLCipher", sqlcipher.*r.Field);
  std::printf(
      "  (SQLCipher checks a MAC on every page it reads and writes; the container checks a CRC\n"
      "   of each page and no MAC)\n");
  for (const Row& r : rows)
    PrintRow(std::string("encrypted: ") + r.Line, secret.*r.Field, "SQLite", sqlite.*r.Field);

  for (const Row& r : rows)
    PrintRow(std::string("plain dataset: ") + r.Line, dsPlain.*r.Field, "table", plain.*r.Field);
  for (const Row& r : rows)
    PrintRow(std::string("plain dataset: ") + r.Line, dsPlain.*r.Field, "SQLite", sqlite.*r.Field);
  for (const Row& r : rows)
    PrintRow(std::string("encrypted dataset: ") + r.Line, dsSecret.*r.Field, "table",
             secret.*r.Field);
  for (const Row& r : rows)
    PrintRow(std::string("encrypted dataset: ") + r.Line, dsSecret.*r.Field, "SQLCipher",
             sqlcipher.*r.Field);

  // Each side's peak memory beside its times, read from the process that ran it (every side runs
  // in a process of its own, so the figure is that side's alone).
  std::printf("\n%-34s %10s %10s %10s %10s %10s\n", "side (CPU seconds; peak memory)", "insert",
              "lookup int", "lookup text", "BLOB read", "peak MiB");
  for (const TSide& side : sides) {
    const TFigures& f = *side.Best;
    if (f.Insert <= 0 && f.PeakMiB <= 0) continue;
    std::printf("%-34s %10.3f %10.3f %10.3f %10.3f %10.1f\n", side.Shown, f.Insert, f.LookupInt,
                f.LookupText, f.BLOBRead, f.PeakMiB);
  }

  // Cost per operation: the insert line counts records, the lookup lines every lookup after the
  // first (LOOKUPS - 1), the reads BLOB_READS; open and the first lookups are one operation.
  auto perOperation = [](const TFigures& f, const TSizes& s, double TFigures::*line) {
    const double n = line == &TFigures::Insert                                    ? s.Records
                     : line == &TFigures::BLOBRead                                ? s.BLOBReads
                     : line == &TFigures::LookupInt || line == &TFigures::LookupText
                         ? std::max(1, s.Lookups - 1)
                         : 1;
    return f.*line / n;
  };
  // The growth of every side, shown; judged below, the engine's against its reference's.
  struct TGrowth {
    const char* Name;
    const TFigures& Large;
    const TFigures& Small;
  };
  const TGrowth growths[] = {{"plain", plain, smallPlain},
                             {"encrypted", secret, smallSecret},
                             {"SQLite", sqlite, smallSqlite},
                             {"SQLCipher", sqlcipher, smallSqlcipher}};
  if (growth) {
    std::printf("\nCost per operation at %d records beside 10 000 (microseconds):\n",
                sizes.Records);
    for (const TGrowth& g : growths)
      for (const Row& r : rows) {
        if (r.Field == &TFigures::Open) continue;
        const double a = perOperation(g.Large, sizes, r.Field);
        const double b = perOperation(g.Small, small, r.Field);
        std::printf("  %-10s %-22s %10.2f  %10.2f  %6.2fx\n", g.Name, r.Line, a * 1e6, b * 1e6,
                    a > 0 && b > 0 ? a / b : 0.0);
      }
  }

  bench::TVerdicts v(argv[0]);
  for (const Row& r : rows) {
    if (r.Field == &TFigures::Open) continue;
    v.Info(std::string("plain ") + r.Line + " / SQLite WAL", plain.*r.Field, sqliteWal.*r.Field);
  }
  for (const Row& r : rows) {
    if (r.Judged) continue;
    if (r.Field == &TFigures::Open) continue;
    v.Info(std::string("plain ") + r.Line + " / SQLite", plain.*r.Field, sqlite.*r.Field);
    v.Info(std::string("encrypted ") + r.Line + " / SQLCipher", secret.*r.Field,
           sqlcipher.*r.Field);
  }
  for (const Row& r : rows) {
    if (!r.Judged) continue;
    v.AtMost(std::string("plain ") + r.Line + " / SQLite", plain.*r.Field, sqlite.*r.Field, 1.0);
  }
  for (const Row& r : rows) {
    if (!r.Judged) continue;
    v.AtMost(std::string("encrypted ") + r.Line + " / SQLCipher", secret.*r.Field,
             sqlcipher.*r.Field, 1.0);
  }
  // The dataset over the table layer costs at most half again; its reads still match SQL's.
  const struct {
    const char* Name;
    const TFigures& Dataset;
    const TFigures& Table;
    const char* SqlName;
    const TFigures& Sql;
  } datasets[] = {{"plain", dsPlain, plain, "SQLite", sqlite},
                  {"encrypted", dsSecret, secret, "SQLCipher", sqlcipher}};
  for (const auto& d : datasets)
    for (const Row& r : rows) {
      if (!r.Judged) continue;
      v.AtMost(std::string(d.Name) + " dataset " + r.Line + " / table", d.Dataset.*r.Field,
               d.Table.*r.Field, 1.5);
      if (r.Field != &TFigures::Insert)
        v.AtMost(std::string(d.Name) + " dataset " + r.Line + " / " + d.SqlName, d.Dataset.*r.Field,
                 d.Sql.*r.Field, 1.0);
    }
  if (growth) {
    const std::string at = " per op, " + std::to_string(sizes.Records) + " / 10000 records";
    for (const TGrowth& g : growths)
      for (const Row& r : rows) {
        if (!r.Judged) continue;
        const std::string what = std::string(g.Name) + " " + r.Line + at;
        const double a = perOperation(g.Large, sizes, r.Field);
        const double b = perOperation(g.Small, small, r.Field);
        v.Info(what, a, b);
      }
  }
  // Growth is this machine's memory latency as much as the engine's: each engine side's growth is
  // judged against its reference's own growth in the same run (no faster than it).
  if (growth) {
    const std::string at = ", " + std::to_string(sizes.Records) + " / 10000 records";
    const struct {
      const char* Name;
      const TGrowth& Ours;
      const TGrowth& Reference;
    } pairs[] = {{"plain / SQLite", growths[0], growths[2]},
                 {"encrypted / SQLCipher", growths[1], growths[3]}};
    for (const auto& p : pairs)
      for (const Row& r : rows) {
        if (!r.Judged) continue;
        const auto grown = [&](const TGrowth& g) {
          const double a = perOperation(g.Large, sizes, r.Field);
          const double b = perOperation(g.Small, small, r.Field);
          return a > 0 && b > 0 ? a / b : 0.0;
        };
        v.AtMost(std::string("growth of ") + r.Line + at + ", " + p.Name, grown(p.Ours),
                 grown(p.Reference), 1.0);
      }
  }
  // Opening: judged in absolute time from a million records on (0.5 s), shown below that.
  for (const auto& [name, f] : {std::pair<const char*, const TFigures*>{"plain", &plain},
                                {"encrypted", &secret}}) {
    const std::string what = std::string(name) + " open, " + std::to_string(sizes.Records) +
                             " records / 0.5 s";
    if (sizes.Records >= 1000000)
      v.Below(what, f->Open, 0.5, 1.0);
    else
      v.Info(what, f->Open, 0.5);
  }
  v.Print();
  return rc;
}
