#pragma once
// Progress of long table and database work: which operation is running and
// the events that report it. Tables report their maintenance (import,
// export, restructure, repair, change of compression or encryption, adding
// records) through TVizuDataset::OnProgress, databases theirs through
// TVizuDatabase::OnProgress; a physical table reports the rebuild of all its
// indexes to every connected dataset (OnBuildIndexesProgress).
//
// Handlers run on the working thread with the engine lock held: a handler
// must not wait for another thread that needs the engine.

#include <cstdint>
#include <functional>

namespace dbengine {

class TVizuDataset;

// The numbers are those the operations have always been reported with.
enum TvzProgressProcess : uint8_t {
  vzppImport = 0,
  vzppExport = 1,
  vzppRestructure = 2,
  vzppRepair = 3,
  vzppChangeCompression = 4,
  vzppCompactDB = 5,
  vzppRepairDB = 6,
  vzppChangeEncryption = 7,
  vzppChangeEncryptionDB = 8,
  vzppAddingRecords = 9,
};

// percentDone runs from 0 to 100 over one operation.
using TvzProgressEvent =
    std::function<void(TVizuDataset* sender, double percentDone, TvzProgressProcess process)>;

// start: the rebuild begins (0 %); finish: it has ended (100 %).
using TBuildIndexesProgressEvent =
    std::function<void(TVizuDataset* sender, double percentDone, bool start, bool finish)>;

}  // namespace dbengine
