/*
 * Records, as a small checksummed text file beside a rebuilt table, which table is swapped for its
 * rebuilt copy, in which phase, and which of its files move. FormatTableSwapRecord and
 * ParseTableSwapRecord turn a TTableSwapRecord into key=value lines under a heading line, closed
 * by a Check line holding the CRC32 of everything above it. WriteTableSwapJournal replaces the
 * journal whole and flushes it. ReadTableSwapJournal answers false for a missing, empty,
 * oversized, unreadable or damaged journal. Names and extensions read from a journal are checked
 * before they are handed back, since they become file names in the store.
 */
#include "dbengine/dataset/TableSwapJournal.h"

#include <cstdio>
#include <map>

#include "dbengine/storage/cipher/Crc.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/FlushJournal.h"

namespace dbengine {

using platform::AnsiString;

// Every extension a table's files may have. A journal may name no other, and ExistingTableFiles
// reports them in this order.
const std::vector<std::string> kTableFileExtensions = {kFlushJournalExtension,  ".bdf", ".bif",
                                                       kBLOBHeaderLogExtension, ".idx", ".dat"};

namespace {

constexpr char kHeading[] = "QuillTableSwap 1";
constexpr char kLineEnd[] = "\r\n";
constexpr char kCheckKey[] = "Check=";
// A record names two tables and a dozen extensions: anything this large is
// not one, and is not read whole into memory.
constexpr int32_t kMaxJournalSize = 16 * 1024;

// Comma-separated in list order: {".dat", ".idx"} gives ".dat,.idx", and an empty list gives "".
std::string JoinExtensions(const std::vector<std::string>& extensions) {
  std::string out;
  for (const std::string& e : extensions) out += (out.empty() ? "" : ",") + e;
  return out;
}

// The inverse of JoinExtensions. It answers false on any piece not in kTableFileExtensions,
// including the empty piece of ",," or of a trailing comma; out then holds only the pieces before
// it.
bool SplitExtensions(const std::string& text, std::vector<std::string>& out) {
  out.clear();
  if (text.empty()) return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // With no comma left, npos as the length takes the rest of the text.
    const std::string e = text.substr(start, comma == std::string::npos ? comma : comma - start);
    // Only a table's own files ever move: a name from elsewhere would send
    // a move outside the table.
    bool known = false;
    for (const std::string& k : kTableFileExtensions) known = known || k == e;
    if (!known) return false;
    out.push_back(e);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// A name from a journal becomes file names in the store: it must stay one.
bool IsPlainTableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\:") == std::string::npos;
}

std::string CheckText(const std::string& bytes) {
  char hex[9];
  // Eight upper-case hex digits plus the terminating zero fill hex exactly.
  std::snprintf(hex, sizeof hex, "%08X", CRC32Of(bytes.data(), bytes.size()));
  return hex;
}

}  // namespace

AnsiString TableSwapJournalName(const AnsiString& rebuilt) {
  return rebuilt + kTableSwapJournalExtension;
}

// The check covers the body including its last CRLF, so any changed byte above the Check line
// makes ParseTableSwapRecord refuse the record.
std::string FormatTableSwapRecord(const TTableSwapRecord& r) {
  std::string body = std::string(kHeading) + kLineEnd;
  const auto line = [&](const char* key, const std::string& value) {
    body += std::string(key) + "=" + value + kLineEnd;
  };
  line("Phase", r.Phase == TTableSwapPhase::Swap ? "Swap" : "Build");
  line("Table", r.Table);
  line("Rebuilt", r.Rebuilt);
  line("Backup", r.Backup);
  line("OldFiles", JoinExtensions(r.OldFiles));
  line("NewFiles", JoinExtensions(r.NewFiles));
  line("KeepBackup", r.KeepBackup ? "1" : "0");
  return body + kCheckKey + CheckText(body) + kLineEnd;
}

bool ParseTableSwapRecord(const std::string& bytes, TTableSwapRecord& r) {
  // The last Check line counts. The body keeps its CRLF (the +2), so the CRC runs over the same
  // bytes FormatTableSwapRecord hashed.
  const size_t check = bytes.rfind(std::string(kLineEnd) + kCheckKey);
  if (check == std::string::npos) return false;
  const std::string body = bytes.substr(0, check + 2);
  // A different CRC, or any byte after the Check line's own CRLF, fails the record.
  if (bytes.substr(check + 2) != kCheckKey + CheckText(body) + kLineEnd) return false;
  std::map<std::string, std::string> values;
  size_t pos = 0;
  bool first = true;
  while (pos < body.size()) {
    const size_t end = body.find(kLineEnd, pos);
    if (end == std::string::npos) return false;
    const std::string text = body.substr(pos, end - pos);
    pos = end + 2;
    if (first) {
      if (text != kHeading) return false;
      first = false;
      continue;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    // A key given twice keeps its last value; unknown keys are stored but never read.
    values[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const char* key :
       {"Phase", "Table", "Rebuilt", "Backup", "OldFiles", "NewFiles", "KeepBackup"})
    if (values.count(key) == 0) return false;
  // Built apart and moved into r only at the end, so r is untouched whenever the answer is false.
  TTableSwapRecord out;
  if (values["Phase"] == "Swap")
    out.Phase = TTableSwapPhase::Swap;
  else if (values["Phase"] != "Build")
    return false;
  out.Table = values["Table"];
  out.Rebuilt = values["Rebuilt"];
  out.Backup = values["Backup"];
  // Any value but "1" reads as false.
  out.KeepBackup = values["KeepBackup"] == "1";
  if (!IsPlainTableName(out.Table) || !IsPlainTableName(out.Rebuilt)) return false;
  // The backup name is checked only in the Swap phase; in Build it may be anything, even empty.
  if (out.Phase == TTableSwapPhase::Swap && !IsPlainTableName(out.Backup)) return false;
  if (!SplitExtensions(values["OldFiles"], out.OldFiles) ||
      !SplitExtensions(values["NewFiles"], out.NewFiles))
    return false;
  r = std::move(out);
  return true;
}

void WriteTableSwapJournal(TTableStore& store, TvzFileStoreMode mode, const TTableSwapRecord& r) {
  const std::string bytes = FormatTableSwapRecord(r);
  TAbstractFile* file = store.OpenFile(TableSwapJournalName(r.Rebuilt), mode, false, true, true);
  try {
    // A read-only file is refused, and the catch below still closes it.
    if (file->ReadOnly())
      throw platform::Exception("the journal " + TableSwapJournalName(r.Rebuilt) +
                                " cannot be written");
    // Truncated first, so a shorter record leaves no bytes of an older one after its Check line.
    file->SetSize(0);
    file->Seek(0, soFromBeginning);
    file->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    file->FlushBuffers();
  } catch (...) {
    store.CloseFile(file);
    throw;
  }
  store.CloseFile(file);
}

bool ReadTableSwapJournal(TTableStore& store, TvzFileStoreMode mode, const AnsiString& journalName,
                          TTableSwapRecord& r) {
  if (!store.vzFileExists(journalName, mode)) return false;
  std::string bytes;
  try {
    TAbstractFile* file = store.OpenFile(journalName, mode, true, false, false);
    try {
      const int32_t size = file->GetSize();
      // A size of zero or above kMaxJournalSize leaves bytes empty, which the parser refuses
      // because there is no Check line.
      if (size > 0 && size <= kMaxJournalSize) {
        bytes.resize(static_cast<size_t>(size));
        file->Seek(0, soFromBeginning);
        file->ReadBuffer(bytes.data(), size);
      }
    } catch (...) {
      store.CloseFile(file);
      throw;
    }
    store.CloseFile(file);
  } catch (const std::exception&) {
    return false;
  }
  return ParseTableSwapRecord(bytes, r);
}

std::vector<std::string> ExistingTableFiles(TTableStore& store, TvzFileStoreMode mode,
                                            const AnsiString& tableName) {
  std::vector<std::string> out;
  for (const std::string& e : kTableFileExtensions)
    if (store.vzFileExists(tableName + e, mode)) out.push_back(e);
  return out;
}

}  // namespace dbengine
