// The SQLCipher reference of engine_bench, in a program of its own: SQLCipher exports the same
// symbols as SQLite, so the two cannot share one process. engine_bench runs it as a child and
// reads its one FIGURES line; run alone it prints that line too.
//
//   engine_bench_sqlcipher FOLDER [RECORDS [LOOKUPS [BLOB_READS]]]

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/engine_bench_workload.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [RECORDS [LOOKUPS [BLOB_READS]]]\n", argv[0]);
    return 2;
  }
  enginebench::TSizes sizes;
  if (argc > 2) sizes.Records = std::atoi(argv[2]);
  if (argc > 3) sizes.Lookups = std::atoi(argv[3]);
  if (argc > 4) sizes.BLOBReads = std::atoi(argv[4]);
  try {
    const enginebench::TFigures f = enginebench::RunSqlWorkload(
        std::string(argv[1]) + "/sqlcipher.db", "engine bench password", sizes);
    enginebench::PrintFigures("sqlcipher", f);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench_sqlcipher: %s\n", e.what());
    return 1;
  }
  return 0;
}
