#pragma once
// TVizuDatasetLock: the session lock as a table dataset's operations take it.
//
// Every dataset operation that touches engine state holds the lock of the
// dataset's session for its whole run (Session.h). Operations call one
// another: a key search fills key fields, fetches the record it found and
// reads its values, and each of those steps is an operation of its own that
// used to take the session's lock again. The dataset instead remembers that
// the calling thread holds its session's lock for it; a nested operation on
// that thread, for the same session, only passes. The outermost guard takes
// the session's lock (LockSession) and gives it back (UnlockSession) itself,
// so what the session guards is unchanged: the mark names one thread, only
// that thread writes it, and any other thread compares it with its own
// token, finds it is not its own and takes the session's lock (waiting while
// this thread holds it), exactly as before.
//
// The guard belongs to the thread that made it and to its scope: it must not
// outlive the dataset. Thread-safety: any thread may make a guard for any
// dataset; the mark is read and written through atomics.

#include <atomic>

#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/dataset/VizuDataset.h"

namespace dbengine {

class TVizuDatasetLock {
 public:
  explicit TVizuDatasetLock(const TVizuDataset& dataset) : FDataset(dataset) {
    TVizuSession* session = dataset.GetDBSession();
    const void* me = EngineThreadToken();
    if (dataset.FLockHolder.load(std::memory_order_relaxed) == me &&
        dataset.FLockSession.load(std::memory_order_relaxed) == session)
      return;
    Take(*session, me);
  }
  ~TVizuDatasetLock() {
    if (FTaken != nullptr) Give();
  }
  TVizuDatasetLock(const TVizuDatasetLock&) = delete;
  TVizuDatasetLock& operator=(const TVizuDatasetLock&) = delete;

 private:
  void Take(TVizuSession& session, const void* me);
  void Give();

  const TVizuDataset& FDataset;
  // The session this guard locked (null: an outer guard of this thread holds it).
  TVizuSession* FTaken = nullptr;
  // The mark before: this thread held another session for the dataset (its
  // session changed during an operation), given back at the end.
  bool FOuterMine = false;
  TVizuSession* FOuterSession = nullptr;
};

}  // namespace dbengine
