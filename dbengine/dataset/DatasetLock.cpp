#include "dbengine/dataset/DatasetLock.h"

#include "dbengine/dataset/Session.h"

namespace dbengine {

void TVizuDatasetLock::Take(TVizuSession& session, const void* me) {
  session.LockSession();
  FTaken = &session;
  // Read only now: with the session's lock held no other thread runs an
  // operation of this dataset under it.
  FOuterMine = FDataset.FLockHolder.load(std::memory_order_relaxed) == me;
  if (FOuterMine) FOuterSession = FDataset.FLockSession.load(std::memory_order_relaxed);
  FDataset.FLockSession.store(&session, std::memory_order_relaxed);
  FDataset.FLockHolder.store(me, std::memory_order_relaxed);
}

void TVizuDatasetLock::Give() {
  if (FOuterMine) {
    FDataset.FLockSession.store(FOuterSession, std::memory_order_relaxed);
  } else {
    // Never another thread's mark back: that thread's own guard clears it.
    FDataset.FLockHolder.store(nullptr, std::memory_order_relaxed);
    FDataset.FLockSession.store(nullptr, std::memory_order_relaxed);
  }
  FTaken->UnlockSession();
}

}  // namespace dbengine
