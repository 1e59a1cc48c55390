#pragma once
// The journal of a table rebuild (restructure, repair): one small file
// <rebuilt>.tsw beside the tables, named after the temporary table the
// rebuild builds, so that whatever a stopped process left can be told from
// any other table and put right by the next open.
//
// A rebuild writes it before it creates the new table (phase Build: the old
// table is the table, the new one is only a leftover) and writes it again,
// whole and synced, once the new table is complete and before the first
// file moves (phase Swap: the new table is the table, wherever its files
// stand, and the old one is its backup). The journal is never rewritten once
// a file has moved, so a journal that does not read back was cut short
// before any move: the old table stands whole under its name.
//
// Text layout (code page 936, CR LF lines): "QuillTableSwap 1", then
// Phase=Build|Swap, Table=, Rebuilt=, Backup=, OldFiles= and NewFiles= (the
// extensions each set had, comma-separated), KeepBackup=0|1, and last
// Check= with the CRC-32 of every byte before that line, in hex.
//
// Thread-safety: none; callers hold the engine's section (FCSect).

#include <string>
#include <vector>

#include "dbengine/storage/files/FileStoreMode.h"
#include "dbengine/table/TableStore.h"
#include "platform/Exception.h"

namespace dbengine {

inline constexpr char kTableSwapJournalExtension[] = ".tsw";

// A table's files in the order they move and go: an interrupted flush's
// journal first, so that a backup keeps it with the files it belongs to;
// the BLOB header log with its .bif, so it is never read over another
// table's headers; the data file last, so the table counts as there under a
// name only once all of it is, and a deletion is complete once it is gone.
extern const std::vector<std::string> kTableFileExtensions;
// A new index image a crash may have left behind; never worth keeping.
inline constexpr char kNewIndexImageExtension[] = ".idn";

enum class TTableSwapPhase { Build, Swap };

struct TTableSwapRecord {
  TTableSwapPhase Phase = TTableSwapPhase::Build;
  platform::AnsiString Table;
  platform::AnsiString Rebuilt;
  platform::AnsiString Backup;  // Swap only
  std::vector<std::string> OldFiles;
  std::vector<std::string> NewFiles;
  bool KeepBackup = false;
};

platform::AnsiString TableSwapJournalName(const platform::AnsiString& rebuilt);

// The record's bytes, and their reading; Parse answers false for anything
// that is not a whole record.
std::string FormatTableSwapRecord(const TTableSwapRecord& record);
bool ParseTableSwapRecord(const std::string& bytes, TTableSwapRecord& record);

// Writes the record whole under TableSwapJournalName(record.Rebuilt) in
// place of any earlier one, and makes it durable before answering. Raises
// when it cannot.
void WriteTableSwapJournal(TTableStore& store, TvzFileStoreMode mode,
                           const TTableSwapRecord& record);
// False when the journal is missing or does not read back whole.
bool ReadTableSwapJournal(TTableStore& store, TvzFileStoreMode mode,
                          const platform::AnsiString& journalName, TTableSwapRecord& record);

// The extensions of the table's files that exist, in kTableFileExtensions'
// order.
std::vector<std::string> ExistingTableFiles(TTableStore& store, TvzFileStoreMode mode,
                                            const platform::AnsiString& tableName);

}  // namespace dbengine
