// blob_freelist_bench: how the BLOB storage's values and free list age under random replacement.
//
// A journalled table's BLOB side (TvzBLOBStorage with its header change log, over files on disk)
// holds --records values (10 000) of 16 to 24 KiB of incompressible bytes; then --replace N
// (50 000) values chosen at random are replaced by new ones of 16 to 24 KiB, the log written out
// and the header changes saved and committed every 64 writes, as a group flush of the server does
// (a whole save of the headers when one is due). At the start and after each quarter it prints:
// runs per value (mean and most), the free list's length, the .bdf's size against the values'
// blocks, the bytes a save of the changes writes to the header log, and a read's time (the mean
// of 4 000 reads of random values, through the page cache). Judged, against the same figures
// right after the values were first written: runs per value at most 1.2x, a read's time at most
// 1.5x; the .bdf at most 1.3x the values' blocks. A save of the changes writes the whole free
// list (the header log's form), so its bytes grow with the list: printed, not judged.
//
// Usage: [TMPDIR=folder] blob_freelist_bench [--records R] [--replace N]
// Keeps a .bdf of about 200 MB (1 GB written) in a fresh folder under $TMPDIR (or /tmp), removed at
// the end; takes about 10 s on /dev/shm.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchVerdict.h"
#include "dbengine/storage/files/DiskPlainFileSystem.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/BufferLog.h"
#include "platform/Streams.h"

using namespace dbengine;

namespace {

constexpr int32_t kBlock = 512;
constexpr int kFlushEvery = 64;
constexpr int kReads = 4000;

struct TFigures {
  double RunsPerValue = 0;
  int MostRuns = 0;
  int FreeRuns = 0;
  double FileMiB = 0;
  double FileOverValues = 0;
  double SaveBytes = 0;  // the mean of the changes' saves since the last figures
  double ReadUs = 0;
};

class TBench {
 public:
  TBench(const std::string& folder, int32_t records, uint32_t seed)
      : FStore(folder), FRandom(seed), FRecords(records) {
    FDat = FStore.OpenFile("t.dat", true, false, false);
    FBdf = FStore.OpenFile("t.bdf", true, false, false);
    FBif = FStore.OpenFile("t.bif", true, false, false);
    FBhl = FStore.OpenFile("t.bhl", true, false, false);
    FLog = std::make_unique<TvzBufferLogArray>(FDat, FBdf, kBlock, 0);
    FBlobs.SetFiles(FBif, FBdf);
    FBlobs.SetFieldTypes({1, 15});
    FBlobs.SetLog(FLog.get());
    FBlobs.InitEmpty(kBlock);
    FBlobs.SaveBLOBHeadersToDisk(true);
    FBlobs.SetHeaderLog(FBhl);
    FBlobs.SetHeaderLogging(true);
    for (int32_t r = 0; r < records; ++r) FBlobs.vzAddBLOBRecord();
    for (int32_t r = 0; r < records; ++r) Write(r);
    Flush();
  }
  ~TBench() {
    FLog.reset();
    for (TAbstractFile* f : {FDat, FBdf, FBif, FBhl}) FStore.CloseFile(f);
  }

  void Replace(int n) {
    for (int i = 0; i < n; ++i) Write(int32_t(FRandom() % uint32_t(FRecords)));
    Flush();
  }

  TFigures Figures() {
    TFigures f;
    int64_t runs = 0, blocks = 0;
    for (int32_t r = 0; r < FRecords; ++r) {
      const TvzBLOBRuns& rs = FBlobs.Runs(1, r);
      runs += int64_t(rs.size());
      f.MostRuns = std::max(f.MostRuns, int(rs.size()));
      for (const TvzBLOBPart& run : rs) blocks += run.BlockCount;
    }
    f.RunsPerValue = double(runs) / FRecords;
    f.FreeRuns = FBlobs.FreeParts().Count();
    f.FileMiB = double(FBdf->GetSize()) / (1 << 20);
    f.FileOverValues = double(FBdf->GetSize()) / (double(blocks) * kBlock);
    f.SaveBytes = FSaves ? double(FSaveBytes) / FSaves : 0;
    FSaveBytes = 0;
    FSaves = 0;
    platform::TMemoryStream s;
    std::mt19937 pick(99);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kReads; ++i) FBlobs.vzReadBLOBValue(&s, 1, int32_t(pick() % uint32_t(FRecords)));
    f.ReadUs = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
               kReads;
    return f;
  }

 private:
  void Write(int32_t r) {
    const size_t size = 16384 + FRandom() % 8193;
    FValue.resize(size);
    for (size_t i = 0; i + 4 <= size; i += 4) {
      const uint32_t x = FRandom();
      std::memcpy(FValue.data() + i, &x, 4);
    }
    platform::TMemoryStream s;
    s.WriteBuffer(FValue.data(), int64_t(size));
    FBlobs.vzWriteBLOBValue(&s, 1, r);
    if (++FPending == kFlushEvery) Flush();
  }
  void Flush() {
    FPending = 0;
    FLog->FlushBuffers();
    if (FBlobs.WholeSaveDue()) {
      FBlobs.SaveBLOBHeadersToDisk(false);
    } else {
      const int64_t before = FBhl->GetSize();
      FBlobs.SaveBLOBHeaderChanges();
      FSaveBytes += FBhl->GetSize() - before;
      ++FSaves;
    }
    FBlobs.HeaderSaveCommitted();
  }

  TDiskPlainFileSystem FStore;
  TAbstractFile *FDat = nullptr, *FBdf = nullptr, *FBif = nullptr, *FBhl = nullptr;
  std::unique_ptr<TvzBufferLogArray> FLog;
  TvzBLOBStorage FBlobs;
  std::mt19937 FRandom;
  int32_t FRecords;
  std::vector<uint8_t> FValue;
  int FPending = 0;
  int64_t FSaveBytes = 0;
  int64_t FSaves = 0;
};

void Print(const char* when, const TFigures& f) {
  std::printf("%-22s %8.3f %5d %8d %9.1f %9.3f %11.0f %9.1f\n", when, f.RunsPerValue, f.MostRuns,
              f.FreeRuns, f.FileMiB, f.FileOverValues, f.SaveBytes, f.ReadUs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int32_t records = 10000;
  int replace = 50000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--records" && i + 1 < argc)
      records = std::max(1, std::atoi(argv[++i]));
    else if (a == "--replace" && i + 1 < argc)
      replace = std::max(4, std::atoi(argv[++i]));
    else {
      std::printf("Usage: [TMPDIR=folder] blob_freelist_bench [--records R] [--replace N]\n");
      return a == "--help" ? 0 : 2;
    }
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/blob-freelist-bench-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = buf.data();
  TFigures fresh, last;
  {
    TBench bench(folder, records, 1301);
    std::printf("%d values of 16-24 KiB, %d random replacements, a save every %d writes\n", records,
                replace, kFlushEvery);
    std::printf("%-22s %8s %5s %8s %9s %9s %11s %9s\n", "after", "runs/val", "most", "free", ".bdf MiB",
                ".bdf/vals", "save bytes", "read us");
    fresh = bench.Figures();
    Print("the first writes", fresh);
    for (int q = 1; q <= 4; ++q) {
      bench.Replace(replace / 4);
      last = bench.Figures();
      Print((std::to_string(q * (replace / 4)) + " replacements").c_str(), last);
    }
  }
  std::filesystem::remove_all(folder);
  bench::TVerdicts v(argv[0]);
  v.AtMost("runs per value, after the replacements / after the first writes", last.RunsPerValue,
           fresh.RunsPerValue, 1.2);
  v.AtMost("a read's time, after the replacements / after the first writes", last.ReadUs, fresh.ReadUs,
           1.5);
  v.AtMost(".bdf size / the values' blocks, after the replacements", last.FileOverValues, 1.0, 1.3);
  v.Info("bytes of a save of the changes, last quarter / the first writes", last.SaveBytes,
         fresh.SaveBytes);
  v.Info("free runs after the replacements / values", last.FreeRuns, records);
  v.Print();
  return 0;
}
