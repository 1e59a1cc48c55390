#pragma once
// Settling what a stopped table rebuild left (TableSwapJournal.h).
//
// A journal in phase Build, or one that does not read back, means no file
// had moved: the table stays as it is and the rebuild's unfinished table
// goes. A journal in phase Swap means the new table was complete and synced:
// the swap is carried to its end from wherever it stopped (the old table's
// files that are still under its name go to the backup name, the new
// table's files take the table's name, the backup goes unless the journal
// keeps it). Either way the journal goes last, so a stop inside the settling
// is settled again the same way. Each settled journal is said in the engine
// log (EngineLog) and answered to the caller; one that cannot be settled is
// said with its reason and its files stay as found.
//
// Journals of rebuilds still running in this process, and those naming a
// table open in this process, are left alone.
//
// Thread-safety: callers hold the engine's section (FCSect), as every
// change of table files does. The set of running rebuilds is guarded by
// its own mutex (gRunningRebuildsMutex in the .cpp).

#include <vector>

#include "dbengine/table/TableStore.h"
#include "platform/Exception.h"

namespace dbengine {

// Settles every journal in the store's own files (fsmDefault) and answers
// the log lines it wrote. Never raises.
std::vector<platform::AnsiString> SettleTableSwaps(TTableStore& store);

// Marks a rebuild of this process as running from construction to
// destruction, so that no settling touches its journal meanwhile.
class TRunningTableRebuild {
 public:
  TRunningTableRebuild(TTableStore& store, const platform::AnsiString& rebuilt);
  ~TRunningTableRebuild();
  TRunningTableRebuild(const TRunningTableRebuild&) = delete;
  TRunningTableRebuild& operator=(const TRunningTableRebuild&) = delete;

 private:
  TTableStore& FStore;
  platform::AnsiString FRebuilt;
};

}  // namespace dbengine
