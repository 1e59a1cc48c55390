#include "dbengine/dataset/TableSwapSettle.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "dbengine/dataset/TableSwapJournal.h"
#include "dbengine/storage/files/AbstractPlainFileSystem.h"
#include "dbengine/table/DataManager.h"
#include "platform/Paths.h"

namespace dbengine {

using platform::AnsiString;

namespace {

std::mutex gRunningRebuildsMutex;
std::vector<std::pair<const TTableStore*, AnsiString>> gRunningRebuilds;

bool IsRunning(const TTableStore& store, const AnsiString& rebuilt) {
  std::lock_guard<std::mutex> lock(gRunningRebuildsMutex);
  return std::any_of(gRunningRebuilds.begin(), gRunningRebuilds.end(), [&](const auto& r) {
    return r.first == &store && FileNameKey(r.second) == FileNameKey(rebuilt);
  });
}

AnsiString Quoted(const AnsiString& s) {
  return "\"" + s + "\"";
}

class TSwapSettler {
 public:
  explicit TSwapSettler(TTableStore& store) : FStore(store) {}

  // Answers the line that says what became of the journal.
  AnsiString Settle(const AnsiString& rebuilt) {
    const AnsiString journal = TableSwapJournalName(rebuilt);
    if (vzFindDataManager(FStore, rebuilt) != nullptr)
      throw platform::Exception("table " + Quoted(rebuilt) + " is open");
    TTableSwapRecord r;
    if (!ReadTableSwapJournal(FStore, kMode, journal, r)) {
      // It is written whole before any move, so the moves never began.
      DeleteTable(rebuilt);
      Delete(journal);
      return "Table rebuild journal " + Quoted(journal) +
             " does not read back: it was cut short before any file moved; the unfinished table " +
             Quoted(rebuilt) + " is removed.";
    }
    if (!(FileNameKey(r.Rebuilt) == FileNameKey(rebuilt)))
      throw platform::Exception("it names another table than its own");
    for (const AnsiString& name : {r.Table, r.Rebuilt, r.Backup})
      if (!name.empty() && vzFindDataManager(FStore, name) != nullptr)
        throw platform::Exception("table " + Quoted(name) + " is open");
    if (r.Phase == TTableSwapPhase::Build) {
      DeleteTable(rebuilt);
      Delete(journal);
      return "Table " + Quoted(r.Table) +
             ": a rebuild stopped before its swap is undone; the old table stays, its unfinished "
             "copy " +
             Quoted(rebuilt) + " is removed.";
    }
    CompleteSwap(r);
    Delete(journal);
    return "Table " + Quoted(r.Table) +
           ": a rebuild stopped in its swap is completed; the rebuilt table is in place" +
           (r.KeepBackup ? ", the old one is kept as " + Quoted(r.Backup) + "." : AnsiString("."));
  }

 private:
  static constexpr TvzFileStoreMode kMode = fsmDefault;

  bool Exists(const AnsiString& file) { return FStore.vzFileExists(file, kMode); }
  void Delete(const AnsiString& file) {
    if (Exists(file) && !FStore.vzDeleteFile(file, kMode))
      throw platform::Exception("file " + file + " cannot be deleted");
  }
  void Move(const AnsiString& from, const AnsiString& to) {
    if (Exists(to)) throw platform::Exception("file " + to + " exists already");
    if (!FStore.vzRenameFile(from, to, kMode))
      throw platform::Exception("file " + from + " cannot be renamed to " + to);
  }
  // Every file of the table, the data file last.
  void DeleteTable(const AnsiString& table) {
    Delete(table + kNewIndexImageExtension);
    for (const std::string& e : kTableFileExtensions) Delete(table + e);
  }
  void MoveTable(const AnsiString& from, const AnsiString& to) {
    Delete(from + kNewIndexImageExtension);
    for (const std::string& e : kTableFileExtensions)
      if (Exists(from + e)) Move(from + e, to + e);
  }

  // Each set's data file moves last, so it tells how far the swap came: the
  // backup's is there once every old file left the table's name, the new
  // table's is gone once every new file took it. A failed swap put back in
  // the reverse order, which leaves the same marks.
  void CompleteSwap(const TTableSwapRecord& r) {
    const bool oldMovedAway = Exists(r.Backup + ".dat");
    const bool newWaiting = Exists(r.Rebuilt + ".dat");
    // Every file the new table had must still be there, or completing
    // would put a table together from two. Until the old files have all
    // left, what stands under the table's name is old.
    const bool nameMayHoldNew = oldMovedAway || !newWaiting;
    for (const std::string& e : r.NewFiles)
      if (!Exists(r.Rebuilt + e) && !(nameMayHoldNew && Exists(r.Table + e)))
        throw platform::Exception("file " + r.Rebuilt + e + " of the rebuilt table is missing");
    if (!oldMovedAway && newWaiting) MoveTable(r.Table, r.Backup);
    if (newWaiting) MoveTable(r.Rebuilt, r.Table);
    if (!Exists(r.Table + ".dat"))
      throw platform::Exception("neither the old nor the new table's data file is there");
    if (!r.KeepBackup) DeleteTable(r.Backup);
  }

  TTableStore& FStore;
};

}  // namespace

std::vector<AnsiString> SettleTableSwaps(TTableStore& store) {
  std::vector<AnsiString> said;
  platform::TStringList journals;
  try {
    TAbstractPlainFileSystem* files = store.FileSystem(fsmDefault);
    if (files == nullptr) return said;
    files->GetFilesListByExt(kTableSwapJournalExtension, journals);
  } catch (const std::exception& e) {
    said.push_back("Table rebuild journals cannot be listed: " + AnsiString(e.what()));
    EngineLog(said.back());
    return said;
  }
  // A server keeps many databases: each line says which one it is about.
  const std::string container = store.ProofFile();
  const AnsiString where =
      container.empty()
          ? AnsiString()
          : "Database " + Quoted(platform::ExtractFileName(platform::FromSysPath(container))) +
                ": ";
  TSwapSettler settler(store);
  for (const AnsiString& rebuilt : journals.Items()) {
    if (IsRunning(store, rebuilt)) continue;
    try {
      said.push_back(where + settler.Settle(rebuilt));
    } catch (const std::exception& e) {
      said.push_back(where + "Table rebuild journal " + Quoted(TableSwapJournalName(rebuilt)) +
                     " cannot be settled: " + e.what() + "; its files are left as found.");
    }
    EngineLog(said.back());
  }
  return said;
}

TRunningTableRebuild::TRunningTableRebuild(TTableStore& store, const AnsiString& rebuilt)
    : FStore(store), FRebuilt(rebuilt) {
  std::lock_guard<std::mutex> lock(gRunningRebuildsMutex);
  gRunningRebuilds.emplace_back(&store, rebuilt);
}

TRunningTableRebuild::~TRunningTableRebuild() {
  std::lock_guard<std::mutex> lock(gRunningRebuildsMutex);
  for (auto it = gRunningRebuilds.begin(); it != gRunningRebuilds.end(); ++it)
    if (it->first == &FStore && it->second == FRebuilt) {
      gRunningRebuilds.erase(it);
      return;
    }
}

}  // namespace dbengine
