#pragma once
// The work engine_bench times, shared by the table engine's side and the SQL references: the
// records (an int32 key, a 40-character text key and a 2 KiB BLOB each, all derived from the
// record's number so that every program makes the same bytes), the keys looked up and the
// records whose BLOBs are read, and the SQL side itself (RunSqlWorkload), compiled once against
// SQLite and once, in its own program, against SQLCipher: the two libraries export the same
// symbols and cannot share one process.
//
// Header-only so that each program stays one source file; not thread-safe.

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sqlite3.h>

namespace enginebench {

constexpr int32_t kTextKeyLength = 40;
constexpr int32_t kBLOBSize = 2048;

inline uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The int32 key of record i: distinct for every i below 2^31 / 7 and in no order, so that every
// insert lands somewhere inside the index, as real keys do.
inline int32_t IntKey(int32_t i) {
  return static_cast<int32_t>((static_cast<uint64_t>(i) * 2654435761ULL) % 2147483629ULL) - 1000000000;
}

// The text key of record i: 40 letters and digits. The record number is spelt into characters
// 30 to 39 so that no two records share a key; the first 30 are random, so keys spread evenly.
inline std::string TextKey(int32_t i) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t s = 0x5EED0000ULL + static_cast<uint64_t>(i);
  std::string key(kTextKeyLength, ' ');
  for (int k = 0; k < 30; ++k) key[size_t(k)] = kAlphabet[SplitMix(s) % 62];
  uint32_t n = static_cast<uint32_t>(i);
  for (int k = kTextKeyLength - 1; k >= 30; --k, n /= 10) key[size_t(k)] = char('0' + n % 10);
  return key;
}

// The BLOB of record i: 2 KiB that do not compress (the engine's tables keep compression off
// here, as the SQL side has none).
inline void FillBLOB(int32_t i, uint8_t* out) {
  uint64_t s = 0xB10B0000ULL + static_cast<uint64_t>(i);
  for (int32_t k = 0; k < kBLOBSize; k += 8) {
    const uint64_t v = SplitMix(s);
    std::memcpy(out + k, &v, 8);
  }
}

// The records looked up (by either key) and those whose BLOB is read: `count` draws over
// 0..records-1, the same in every program.
inline std::vector<int32_t> Draws(int32_t records, int32_t count, uint64_t seed) {
  std::vector<int32_t> out(static_cast<size_t>(count));
  for (auto& v : out) v = static_cast<int32_t>(SplitMix(seed) % static_cast<uint64_t>(records));
  return out;
}

struct TSizes {
  int32_t Records = 100000;
  int32_t Lookups = 100000;
  int32_t BLOBReads = 10000;
};

// CPU seconds the process has used (all its threads): the figures are judged by CPU time, which
// moves far less than wall time when other work shares the machine. Waiting for the disk (the
// syncs of a commit or a flush) is not in it, on either side.
inline double Cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU seconds of each timed line; 0 = not run.
//
// The first lookup on each index is a line of its own on every side: it pays what a first use
// of the index costs once (the engine checks a stored index's order then, reading every record of
// the table once; SQLite starts its read transaction), a cost that grows with the table and comes
// once per open whatever number of lookups follows. The lookup lines are the lookups after it, so
// that the cost per lookup means the same at every table size and on every side.
struct TFigures {
  double Open = 0;  // opening for the reads
  double Insert = 0;
  double LookupInt = 0;   // every lookup by the int32 key after the first
  double LookupText = 0;  // every lookup by the text key after the first
  double BLOBRead = 0;
  double FirstLookupInt = 0;
  double FirstLookupText = 0;
  // The peak resident memory of the process that ran the side (MiB; VmHWM).
  double PeakMiB = 0;

  // Keeps, line by line, the faster of this and `other` (a line of 0 did not run).
  void KeepFastest(const TFigures& other) {
    for (double TFigures::*line :
         {&TFigures::Open, &TFigures::Insert, &TFigures::LookupInt, &TFigures::LookupText,
          &TFigures::BLOBRead, &TFigures::FirstLookupInt, &TFigures::FirstLookupText}) {
      const double v = other.*line;
      if (v > 0 && (this->*line <= 0 || v < this->*line)) this->*line = v;
    }
    if (other.PeakMiB > PeakMiB) PeakMiB = other.PeakMiB;
  }
};

// The peak resident memory of this process so far (MiB), as the kernel counts it; 0 when unknown.
inline double PeakResidentMiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  double kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1) break;
  std::fclose(f);
  return kib / 1024;
}

// The lines a child program prints for its parent, and how the parent reads them back.
// The child's own peak memory goes with its figures.
inline void PrintFigures(const char* side, const TFigures& f) {
  std::printf("FIGURES %s %.9f %.9f %.9f %.9f %.9f %.9f %.9f %.1f\n", side, f.Open, f.Insert,
              f.LookupInt, f.LookupText, f.BLOBRead, f.FirstLookupInt, f.FirstLookupText,
              PeakResidentMiB());
  std::fflush(stdout);
}
inline bool ParseFigures(const std::string& line, std::string& side, TFigures& f) {
  char name[64] = {};
  return std::sscanf(line.c_str(), "FIGURES %63s %lf %lf %lf %lf %lf %lf %lf %lf", name, &f.Open,
                     &f.Insert, &f.LookupInt, &f.LookupText, &f.BLOBRead, &f.FirstLookupInt,
                     &f.FirstLookupText, &f.PeakMiB) >= 8 &&
         (side = name, true);
}

// Times `lookup(i)` for each draw: the first on its own (`first`), the rest together (answered).
// `begin` and `end` run around them all (a read transaction), `begin` timed with the first and
// `end` with the rest.
template <class Lookup, class Begin, class End>
double TimeLookups(const std::vector<int32_t>& draws, double& first, Lookup&& lookup,
                   Begin&& begin, End&& end) {
  const double t0 = Cpu();
  begin();
  if (!draws.empty()) lookup(draws.front());
  const double t1 = Cpu();
  for (size_t k = 1; k < draws.size(); ++k) lookup(draws[k]);
  end();
  first = t1 - t0;
  return Cpu() - t1;
}

// ---------------------------------------------------------------- the SQL side

class TSql {
 public:
  explicit TSql(sqlite3* db) : FDb(db) {}
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string what = std::string(sql) + ": " + (error ? error : "?");
      sqlite3_free(error);
      throw std::runtime_error(what);
    }
  }
  sqlite3_stmt* Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(FDb, sql, -1, &s, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(FDb));
    return s;
  }
  void Check(int rc, int expected, const char* what) {
    if (rc != expected) throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(FDb));
  }

 private:
  sqlite3* FDb;
};

inline sqlite3* OpenSql(const std::string& file, const std::string& key) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
    throw std::runtime_error("cannot open " + file);
  if (!key.empty()) {
#ifdef SQLITE_HAS_CODEC
    if (sqlite3_key(db, key.data(), static_cast<int>(key.size())) != SQLITE_OK)
      throw std::runtime_error("sqlite3_key failed");
    // Pages as large as the plain database's and the container's.
    TSql(db).Exec("PRAGMA cipher_page_size = 4096");
#else
    throw std::runtime_error("this SQLite has no encryption");
#endif
  }
  // Derives the key (SQLCipher) and reads the schema now, outside the timed parts.
  TSql(db).Exec("SELECT count(*) FROM sqlite_master");
  return db;
}

// Removes a database and whatever journal it left.
inline void RemoveSql(const std::string& file) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"})
    std::remove((file + suffix).c_str());
}

// The same work as the engine's side, with SQLite set up as its users set it up: by default its
// defaults (full synchronous commit, rollback journal, 4 KiB pages); with `wal` the write-ahead
// log and synchronous=NORMAL, the usual choice of an application that wants speed. The table and
// its two indexes are made first, then every record is inserted in one transaction; the lookups
// and the BLOB reads run on the database opened again, each phase inside one read transaction
// (as an application reading many rows does).
inline TFigures RunSqlWorkload(const std::string& file, const std::string& key,
                               const TSizes& sizes, bool wal = false) {
  RemoveSql(file);
  TFigures f;
  {
    sqlite3* db = OpenSql(file, key);
    TSql sql(db);
    if (wal) {
      sql.Exec("PRAGMA journal_mode = WAL");
      sql.Exec("PRAGMA synchronous = NORMAL");
    }
    sql.Exec("CREATE TABLE books (k INTEGER, name TEXT, data BLOB)");
    sql.Exec("CREATE INDEX books_k ON books (k)");
    sql.Exec("CREATE INDEX books_name ON books (name)");
    sqlite3_stmt* ins = sql.Prepare("INSERT INTO books (rowid, k, name, data) VALUES (?, ?, ?, ?)");
    std::vector<uint8_t> blob(kBLOBSize);
    const double t0 = Cpu();
    sql.Exec("BEGIN");
    for (int32_t i = 0; i < sizes.Records; ++i) {
      const std::string name = TextKey(i);
      FillBLOB(i, blob.data());
      sqlite3_bind_int64(ins, 1, i + 1);
      sqlite3_bind_int(ins, 2, IntKey(i));
      sqlite3_bind_text(ins, 3, name.data(), kTextKeyLength, SQLITE_TRANSIENT);
      sqlite3_bind_blob(ins, 4, blob.data(), kBLOBSize, SQLITE_TRANSIENT);
      sql.Check(sqlite3_step(ins), SQLITE_DONE, "insert");
      sqlite3_reset(ins);
    }
    sql.Exec("COMMIT");
    f.Insert = Cpu() - t0;
    sqlite3_finalize(ins);
    sqlite3_close(db);
  }
  const double o0 = Cpu();
  sqlite3* db = OpenSql(file, key);
  if (wal) TSql(db).Exec("PRAGMA synchronous = NORMAL");
  f.Open = Cpu() - o0;
  TSql sql(db);
  auto lookups = [&](const char* query, bool text) {
    sqlite3_stmt* s = sql.Prepare(query);
    const std::vector<int32_t> draws = Draws(sizes.Records, sizes.Lookups, text ? 11 : 7);
    double& first = text ? f.FirstLookupText : f.FirstLookupInt;
    const double t = TimeLookups(
        draws, first,
        [&](int32_t i) {
          const std::string name = text ? TextKey(i) : std::string();
          if (text)
            sqlite3_bind_text(s, 1, name.data(), kTextKeyLength, SQLITE_STATIC);
          else
            sqlite3_bind_int(s, 1, IntKey(i));
          sql.Check(sqlite3_step(s), SQLITE_ROW, "lookup");
          if (sqlite3_column_int64(s, 0) != i + 1 || sqlite3_column_int(s, 1) != IntKey(i) ||
              sqlite3_column_bytes(s, 2) != kTextKeyLength)
            throw std::runtime_error("lookup found the wrong record");
          sqlite3_reset(s);
        },
        [&] { sql.Exec("BEGIN"); }, [&] { sql.Exec("COMMIT"); });
    sqlite3_finalize(s);
    return t;
  };
  f.LookupInt = lookups("SELECT rowid, k, name FROM books WHERE k = ?", false);
  f.LookupText = lookups("SELECT rowid, k, name FROM books WHERE name = ?", true);
  {
    sqlite3_stmt* s = sql.Prepare("SELECT data FROM books WHERE rowid = ?");
    const std::vector<int32_t> draws = Draws(sizes.Records, sizes.BLOBReads, 13);
    std::vector<uint8_t> blob(kBLOBSize), expected(kBLOBSize);
    const double t0 = Cpu();
    sql.Exec("BEGIN");
    for (const int32_t i : draws) {
      sqlite3_bind_int64(s, 1, i + 1);
      sql.Check(sqlite3_step(s), SQLITE_ROW, "BLOB read");
      const int n = sqlite3_column_bytes(s, 0);
      if (n != kBLOBSize) throw std::runtime_error("BLOB of the wrong size");
      std::memcpy(blob.data(), sqlite3_column_blob(s, 0), size_t(n));
      sqlite3_reset(s);
    }
    sql.Exec("COMMIT");
    f.BLOBRead = Cpu() - t0;
    sqlite3_finalize(s);
    // Checked after the timing: the last BLOB read must be the record's.
    if (!draws.empty()) {
      FillBLOB(draws.back(), expected.data());
      if (blob != expected) throw std::runtime_error("BLOB read gave the wrong bytes");
    }
  }
  sqlite3_close(db);
  RemoveSql(file);
  return f;
}

}  // namespace enginebench
