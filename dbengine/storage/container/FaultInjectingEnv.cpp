/*
 * Wraps every file opened through the environment in FaultyRawFile, which checks and updates the
 * fault settings held by TFaultInjectingEnv on each read, write and size change, and counts each
 * flush. All open files therefore draw on one shared set of budgets and counters. The
 * environment's own name operations fail only under the read-only fault; otherwise they pass
 * straight to the base environment.
 */
#include "dbengine/storage/container/FaultInjectingEnv.h"

#include <algorithm>
#include <vector>

#include "dbengine/storage/container/LastWriteCopy.h"

namespace dbengine {

class FaultyRawFile final : public IVSFSRawFile {
 public:
  // A spared file, decided once at open, is exempt from every write fault except read-only, and
  // its writes are not counted in WriteCalls.
  FaultyRawFile(TFaultInjectingEnv& env, std::unique_ptr<IVSFSRawFile> base, bool spared)
      : FEnv(env), FBase(std::move(base)), FSpared(spared) {}

  int64_t ReadAt(void* buffer, int64_t count, int64_t offset) override {
    return ReadRefused() ? -1 : FBase->ReadAt(buffer, count, offset);
  }

  int64_t ReadAtV(const iovec* slices, int count, int64_t offset) override {
    return ReadRefused() ? -1 : FBase->ReadAtV(slices, count, offset);
  }

  int64_t WriteAt(const void* buffer, int64_t count, int64_t offset) override {
    // A non-positive count becomes an empty slice list, which Write answers with 0 once the
    // read-only and write-budget checks have passed.
    const iovec slice{const_cast<void*>(buffer), static_cast<size_t>(count > 0 ? count : 0)};
    return Write(&slice, count > 0 ? 1 : 0, offset, false);
  }

  // A gather write meets the same faults as a plain write of its total.
  int64_t WriteAtV(const iovec* slices, int count, int64_t offset) override {
    return Write(slices, count, offset, true);
  }

  int64_t GetSize() override { return FBase->GetSize(); }

  bool SetSize(int64_t size) override {
    if (FEnv.FReadOnly) return false;
    if (FSpared) return FBase->SetSize(size);
    const int64_t old = FBase->GetSize();
    // Once the write budget is spent, growing fails, but shrinking or keeping the size still
    // passes through.
    if (FEnv.FFailWritesAfter == 0 && size > old) return false;
    // Growth is charged to the budget only after the base resize succeeds. Example: size 100 with
    // budget 30: SetSize(120) leaves 10, while SetSize(140) fails and leaves 30.
    if (FEnv.FGrowthBudget >= 0 && old >= 0 && size > old) {
      if (size - old > FEnv.FGrowthBudget) return false;
      if (!FBase->SetSize(size)) return false;
      FEnv.FGrowthBudget -= size - old;
      return true;
    }
    return FBase->SetSize(size);
  }

  bool Flush() override {
    // Flushes are counted even for spared files, and none is refused.
    ++FEnv.FFlushCalls;
    return FBase->Flush();
  }

 private:
  // Counts one read against the read budget; true once it is spent.
  bool ReadRefused() {
    // Zero means the budget is spent and stays spent; a negative value never counts down.
    if (FEnv.FFailReadsAfter == 0) return true;
    if (FEnv.FFailReadsAfter > 0) --FEnv.FFailReadsAfter;
    return false;
  }

  int64_t Write(const iovec* slices, int count, int64_t offset, bool gather) {
    if (FEnv.FReadOnly) return -1;
    // The spared path uses the gather call even for a plain write.
    if (FSpared) return FBase->WriteAtV(slices, count, offset);
    ++FEnv.FWriteCalls;
    // The call is counted before the write budget is checked, so refused writes appear in
    // WriteCalls too.
    if (FEnv.FFailWritesAfter == 0) return -1;
    if (FEnv.FFailWritesAfter > 0) --FEnv.FFailWritesAfter;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<int64_t>(slices[i].iov_len);
    if (total <= 0) return 0;
    int64_t allowed = total;
    if (FEnv.FShortWrites > 0) {
      if (FEnv.FShortWriteSkip > 0) {
        --FEnv.FShortWriteSkip;
      } else {
        --FEnv.FShortWrites;
        // Half the total and at least one byte short: 10 bytes give 5, and 1 byte gives 0, which
        // the check below turns into a failure. A skipped write leaves the short-write count
        // untouched.
        allowed = std::max<int64_t>(0, std::min(total - 1, total / 2));
      }
    }
    const int64_t size = FBase->GetSize();
    if (FEnv.FGrowthBudget >= 0 && size >= 0) {
      const int64_t growth = std::max<int64_t>(0, offset + allowed - size);
      // Clips the write to what the growth budget allows. Example: size 100, budget 20, offset 90
      // and 50 bytes allowed give growth 40, so allowed becomes 100 + 20 - 90 = 30.
      if (growth > FEnv.FGrowthBudget) {
        allowed = std::max<int64_t>(0, size + FEnv.FGrowthBudget - offset);
        allowed = std::min(allowed, total);
      }
    }
    // Nothing allowed (a one-byte short write, or no room past the end) is reported as -1, not as
    // a zero-length write.
    if (allowed <= 0) return -1;
    int64_t done;
    if (gather) {
      // Only the allowed bytes go out: the slice list is cut there.
      std::vector<iovec> cut;
      int64_t left = allowed;
      for (int i = 0; i < count && left > 0; ++i) {
        iovec s = slices[i];
        s.iov_len = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(s.iov_len)));
        left -= static_cast<int64_t>(s.iov_len);
        cut.push_back(s);
      }
      done = FBase->WriteAtV(cut.data(), static_cast<int>(cut.size()), offset);
    } else {
      done = FBase->WriteAt(slices[0].iov_base, allowed, offset);
    }
    // Only bytes actually written past the old end are charged: in the example above, 90 + 30 -
    // 100 = 20, which leaves a budget of 0.
    if (done > 0 && FEnv.FGrowthBudget >= 0 && size >= 0)
      FEnv.FGrowthBudget -= std::max<int64_t>(0, offset + done - size);
    return done;
  }

  TFaultInjectingEnv& FEnv;
  std::unique_ptr<IVSFSRawFile> FBase;
  const bool FSpared;
};

TFaultInjectingEnv::TFaultInjectingEnv(TVSFSEnv* base) : FBase(base ? base : TVSFSEnv::Default()) {}

void TFaultInjectingEnv::Reset() {
  // Disarms every fault; the call counters and the copy setting keep their values.
  FGrowthBudget = -1;
  FShortWrites = 0;
  FShortWriteSkip = 0;
  FReadOnly = false;
  FFailReadsAfter = -1;
  FFailWritesAfter = -1;
}

std::unique_ptr<IVSFSRawFile> TFaultInjectingEnv::Open(const std::string& name, bool create,
                                                       bool readOnly, bool exclusive) {
  // A read-only medium refuses creating and opening for writing before the base environment is
  // asked.
  if (FReadOnly && (create || !readOnly)) return nullptr;
  auto file = FBase->Open(name, create, readOnly, exclusive);
  if (!file) return nullptr;
  // Whether the file is spared is fixed here, so a later SetFaultCopies does not change files
  // already open.
  return std::make_unique<FaultyRawFile>(*this, std::move(file),
                                         IsLastWriteCopyName(name) && !FFaultCopies);
}

bool TFaultInjectingEnv::DeleteFile(const std::string& name) {
  return !FReadOnly && FBase->DeleteFile(name);
}

bool TFaultInjectingEnv::RenameFile(const std::string& oldName, const std::string& newName) {
  return !FReadOnly && FBase->RenameFile(oldName, newName);
}

bool TFaultInjectingEnv::CopyFile(const std::string& source, const std::string& target) {
  return !FReadOnly && FBase->CopyFile(source, target);
}

bool TFaultInjectingEnv::LinkFile(const std::string& name, const std::string& linkName) {
  return !FReadOnly && FBase->LinkFile(name, linkName);
}

bool TFaultInjectingEnv::ReplaceFile(const std::string& oldName, const std::string& newName) {
  return !FReadOnly && FBase->ReplaceFile(oldName, newName);
}

int64_t TFaultInjectingEnv::DiskFree(const std::string& path) {
  // With a growth budget armed, the reported free space is exactly what remains of that budget.
  if (FGrowthBudget >= 0) return FGrowthBudget;
  return FBase->DiskFree(path);
}

}  // namespace dbengine
