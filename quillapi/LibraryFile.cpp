/*
 * Creates, reads, reindexes and compacts library files, each a container database holding one
 * enciphered document table. Each entry point that uses the engine takes one process-wide mutex
 * and opens a TVizuEngineScope for the length of the call, so only one call at a time uses the
 * engine. TOpenLibrary connects the document table through a TTableUser that supplies the password
 * and the read-only flag. TRecordFields reads and writes fields of a record image through the
 * table's geometry and BLOB storage. Creation builds the file under a temporary name and then
 * renames it without replacing, so no half-made file ever carries a library's name.
 */
#include "quillapi/LibraryFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <random>

#include "dbengine/dataset/Database.h"
#include "dbengine/dataset/DatabaseManager.h"
#include "dbengine/dataset/EngineRegistry.h"
#include "dbengine/storage/container/VSContainer.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/DataManager.h"
#include "foundation/ProtocolWords.h"
#include "foundation/XmlTrans.h"
#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Streams.h"
#include "quillapi/LibrarySchema.h"
#include "quillapi/QuillAPI.h"

namespace quillapi {

namespace {

using namespace dbengine;

// Matched without regard to case; its length without the terminator (5) is cut off a file name to
// give the title.
constexpr char kLibraryExtension[] = ".QLRY";
constexpr char kDatabaseName[] = "QuillAPILibrary";

// A function-local static, made on first use; CreateLibraryFile, ReadLibraryNodes and
// CompactLibraryFile hold it for as long as they use the engine.
std::mutex& EngineMutex() {
  static std::mutex m;
  return m;
}

// What the engine asks of a user of a physical table; the table is always
// the enciphered document table.
class TTableUser final : public TVizuDatasetLink {
 public:
  TTableUser(AnsiString password, bool readOnly)
      : FPassword(std::move(password)), FReadOnly(readOnly) {}
  bool InMemory() const override { return false; }
  bool Temporary() const override { return false; }
  AnsiString Password() const override { return FPassword; }
  bool GetEncrypted() const override { return true; }
  bool ReadOnly() const override { return FReadOnly; }
  void SetReadOnly(bool value) override { FReadOnly = value; }
  bool CacheEnabled() const override { return true; }

 private:
  AnsiString FPassword;
  bool FReadOnly;
};

// The document table of one open library, connected for the holder's
// lifetime. Raises when the library or its table cannot be opened.
class TOpenLibrary {
 public:
  // The database is opened before the table is connected. If the connect fails the constructor
  // throws, so ~TOpenLibrary does not run and only the members' own destructors do.
  TOpenLibrary(const AnsiString& path, const AnsiString& password, bool readOnly)
      : FUser(password, readOnly) {
    FDatabase.SetDatabaseName(kDatabaseName);
    FDatabase.SetDatabaseFileName(path);
    FDatabase.SetReadOnly(readOnly);
    FDatabase.Open();
    const int result = vzConnectDataset(*FDatabase.Handle(), kDocumentTable, FUser, FTable);
    if (result != otOpened || !FTable)
      throw platform::Exception("the document table of \"" + path + "\" does not open (" +
                                std::to_string(result) + ")");
  }
  // Exceptions are swallowed because a throwing destructor ends the program if it runs during
  // unwinding. After Close, FTable is null and nothing is disconnected a second time.
  ~TOpenLibrary() {
    try {
      if (FTable) vzDisconnectDataset(*FTable, FUser);
    } catch (...) {
      // The engine's shut-down closes what is left.
    }
  }
  TOpenLibrary(const TOpenLibrary&) = delete;
  TOpenLibrary& operator=(const TOpenLibrary&) = delete;

  TVizuDataManager& Table() { return *FTable; }
  // FTable is cleared before the disconnect, so the destructor cannot disconnect the table again;
  // the table goes before its database is closed.
  void Close() {
    TVizuDataManager* table = std::exchange(FTable, nullptr);
    if (table) vzDisconnectDataset(*table, FUser);
    FDatabase.Close();
  }

 private:
  TTableUser FUser;
  TVizuDatabase FDatabase;
  TVizuDataManager* FTable = nullptr;
};

// Field access on one record image of a table (the caller holds the
// table's section while the image is in use).
class TRecordFields {
 public:
  explicit TRecordFields(TVizuDataManager& table) : FTable(table) {}

  int32_t No(const char* name) const { return FTable.InternalGetFieldNo(name, true); }
  // A set bit means null: field no is bit no%8 of byte no/8 past BitmapOffset. Field 10, for
  // example, is mask 0x04 in byte 1 of the bitmap.
  bool IsNull(const uint8_t* record, int32_t no) const {
    const TRecordGeometry& g = FTable.Geometry();
    return (record[g.BitmapOffset + no / 8] & (1u << (no % 8))) != 0;
  }
  // Only that one bit changes; the other fields sharing the byte keep their state.
  void SetNull(uint8_t* record, int32_t no, bool null) const {
    const TRecordGeometry& g = FTable.Geometry();
    const auto mask = static_cast<uint8_t>(1u << (no % 8));
    uint8_t& bits = record[g.BitmapOffset + no / 8];
    bits = null ? (bits | mask) : (bits & ~mask);
  }
  // FieldOffsets.at throws std::out_of_range for a number outside the table's fields, instead of
  // pointing past the record.
  uint8_t* At(uint8_t* record, int32_t no) const {
    return record + FTable.Geometry().FieldOffsets.at(static_cast<size_t>(no));
  }
  const uint8_t* At(const uint8_t* record, int32_t no) const {
    return record + FTable.Geometry().FieldOffsets.at(static_cast<size_t>(no));
  }

  // A null field reads as 0; memcpy copies the four bytes without assuming the offset is aligned.
  int32_t Int(const uint8_t* record, const char* name) const {
    const int32_t no = No(name);
    if (IsNull(record, no)) return 0;
    int32_t v;
    std::memcpy(&v, At(record, no), 4);
    return v;
  }
  // A text of record r (image record): a fixed-width string or a memo,
  // as the field is stored.
  std::string Text(const uint8_t* record, int32_t r, const char* name) const {
    const int32_t no = No(name);
    const TFieldHeader& field = FTable.FieldHeaders()[static_cast<size_t>(no)];
    if (IsBLOBFieldType(field.Type)) return Blob(r, name);
    if (IsNull(record, no)) return {};
    const auto* p = reinterpret_cast<const char*>(At(record, no));
    return std::string(p, ::strnlen(p, static_cast<size_t>(field.Width)));
  }
  // The value is written first and the null bit is cleared afterwards, so a field that began null
  // reads back as set.
  void SetInt(uint8_t* record, const char* name, int32_t value) const {
    const int32_t no = No(name);
    std::memcpy(At(record, no), &value, 4);
    SetNull(record, no, false);
  }
  // Stores a memo of record r (its BLOB record must exist).
  void SetMemo(uint8_t* record, int32_t r, const char* name, const std::string& value) const {
    const int32_t no = No(name);
    platform::TMemoryStream stream;
    stream.WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
    stream.SetPosition(0);
    FTable.BLOBStorage()->vzWriteBLOBValue(&stream, no, r);
    SetNull(record, no, value.empty());
  }

  // A BLOB or memo value of record r, and its size.
  std::string Blob(int32_t r, const char* name) const {
    platform::TMemoryStream stream;
    FTable.BLOBStorage()->vzReadBLOBValue(&stream, No(name), r);
    return std::string(stream.Memory() ? stream.Memory() : "", static_cast<size_t>(stream.Size()));
  }
  // A stored size of zero or less counts as 0.
  int64_t BlobSize(int32_t r, const char* name) const {
    const int32_t size = FTable.BLOBStorage()->Header(No(name), r).PlainSize;
    return size > 0 ? size : 0;
  }

 private:
  TVizuDataManager& FTable;
};

// Where each field of a node record and of the library's properties goes.
template <typename Owner, typename Value>
struct TFieldTarget {
  const char* name;
  Value Owner::*member;
};
constexpr TFieldTarget<TIndexNode, int32_t> kNodeNumbers[] = {
    {"TID", &TIndexNode::TID},       {"ParentID", &TIndexNode::ParentID},
    {"Style", &TIndexNode::Style},   {"Deleted", &TIndexNode::Deleted},
    {"SortId", &TIndexNode::SortID}, {"ModifyUser", &TIndexNode::ModifyUser}};
constexpr TFieldTarget<TIndexNode, std::string> kNodeTexts[] = {
    {"Title", &TIndexNode::Title},       {"PassWord", &TIndexNode::PassWord},
    {"Tag", &TIndexNode::Tag},           {"OpenRights", &TIndexNode::OpenRights},
    {"NodeIcon", &TIndexNode::NodeIcon}, {"BookMarks", &TIndexNode::BookMarks}};
// Read in order into KeepField[0] to KeepField[3].
constexpr const char* kKeepFields[4] = {"KeepField1", "KeepField2", "KeepField3", "KeepField4"};
constexpr TFieldTarget<TLibraryProperties, std::string> kPropertyTexts[] = {
    {"MainTitle", &TLibraryProperties::MainTitle},
    {"author", &TLibraryProperties::Author},
    {"Manager", &TLibraryProperties::Manager},
    {"Unit", &TLibraryProperties::Unit},
    {"Type", &TLibraryProperties::Type},
    {"KeyWord", &TLibraryProperties::KeyWord},
    {"Memo", &TLibraryProperties::Memo}};

// Appends '/' unless the text is empty or already ends in one: "lib" gives "lib/", and "" stays
// "".
AnsiString WithSlash(AnsiString folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// The folder as the file system resolves it; empty when it does not exist.
std::optional<std::filesystem::path> ResolvedFolder(const AnsiString& folder) {
  std::error_code ec;
  auto p = std::filesystem::canonical(platform::ToSysPath(folder.empty() ? "." : folder), ec);
  if (ec || !std::filesystem::is_directory(p, ec)) return std::nullopt;
  return p;
}

// A name beside the target that no library lister takes for a library and
// no other call picks.
AnsiString TemporaryName(const AnsiString& path) {
  static std::mutex m;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, ".new-%d-%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(random()));
  const AnsiString folder = platform::ExtractFilePath(path);
  return folder + "." + platform::ExtractFileName(path) + suffix;
}

// The result of unlink is ignored: a file that is already gone is no error here.
void RemoveFile(const AnsiString& path) {
  ::unlink(platform::ToSysPath(path).c_str());
}

// A regular file (not a link, not a folder) at path.
bool IsRegularFile(const AnsiString& path) {
  struct stat st {};
  return ::lstat(platform::ToSysPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works in two phases: the table is created in a database of its own, which is then closed, and
// the file is reopened through TOpenLibrary to add the top record. Buffers are flushed before
// close, so the record is on disk before any rename.
void MakeTable(const AnsiString& containerPath, const AnsiString& password,
               const AnsiString& title) {
  {
    TVizuDatabase maker;
    maker.SetDatabaseName(kDatabaseName);
    maker.SetDatabaseFileName(containerPath);
    maker.Open();
    vzWithTableManager(*maker.Handle(), kDocumentTable, [&](TVizuDataManager& m) {
      m.SetPassword(password);
      m.SetEncryptionSetting(true);
      m.CreateTable(LibraryFieldDefs(), LibraryIndexDefs(), false, 1000);
    });
    maker.Close();
  }
  TOpenLibrary library(containerPath, password, false);
  TVizuDataManager& table = library.Table();
  {
    TEngineGuard guard(table.Section());
    const TRecordGeometry& g = table.Geometry();
    // A zeroed image with every null bit set, so each field starts null; SetInt and SetMemo clear
    // the bits of the fields they fill.
    std::vector<uint8_t> record(static_cast<size_t>(g.RecordSize), 0);
    std::fill_n(record.begin() + g.BitmapOffset, g.BitmapSize, uint8_t{0xFF});
    const int32_t id = 1;
    std::memcpy(record.data() + g.IdOffset, &id, 4);
    TRecordFields f(table);
    // The top node, not deleted, unmarked, rich text; record id 1 also
    // holds the library's properties.
    for (const auto& [name, value] : {std::pair{"TID", 1},
                                      {"ParentID", 0},
                                      {"Style", 1},
                                      {"ModifyUser", 0},
                                      {"Deleted", 0},
                                      {"SortId", 0},
                                      {"ID", 1}})
      f.SetInt(record.data(), name, value);
    // SetMemo needs the BLOB record of record 0 to exist, so it is added first.
    table.BLOBStorage()->vzAddBLOBRecord();
    f.SetMemo(record.data(), 0, "Title", title);
    table.vzAddRecord(record.data(), 0);
  }
  table.FlushBuffers();
  library.Close();
}

}  // namespace

// Defaults to the folder "QLRY/" beside the settings file, e.g. "/opt/q/app.ini" gives
// "/opt/q/QLRY/", and to kDefaultTablePassword. config.cfg overrides each value only when its
// entry is non-empty. Whatever folder results is given a trailing slash.
TLibraryPlace ReadLibraryPlace(const AnsiString& settingsPath) {
  const AnsiString programFolder = platform::ExtractFilePath(settingsPath);
  TLibraryPlace place{programFolder + "QLRY/", kDefaultTablePassword};
  try {
    foundation::TXmlTrans config(foundation::CFGROOT, 0);
    if (!config.LoadFromFile(programFolder + "config.cfg") || !config.GetRoot()) return place;
    foundation::TXmlNode section =
        foundation::NodeByName(config.GetRoot(), foundation::CFGFORMSETING);
    const AnsiString folder =
        foundation::GetNodeValue(foundation::NodeByName(section, "QLRY_PATH"), AnsiString());
    const AnsiString password =
        foundation::GetNodeValue(foundation::NodeByName(section, "TablePassword"), AnsiString());
    if (!folder.empty()) place.Folder = platform::FromSysPath(platform::ToSysPath(folder));
    if (!password.empty()) place.TablePassword = password;
  } catch (...) {
    // An unreadable config.cfg leaves the defaults, as for the server.
  }
  place.Folder = WithSlash(place.Folder);
  return place;
}

// Needs at least one byte before the extension (".QLRY" alone fails), at most 255 bytes, no
// leading dot (which also turns away temporary names), and the extension in any case.
bool IsPlainLibraryFileName(const AnsiString& name) {
  constexpr std::size_t kExt = sizeof kLibraryExtension - 1;
  if (name.size() <= kExt || name.size() > 255 || name.front() == '.') return false;
  if (!platform::SameText(std::string_view(name).substr(name.size() - kExt), kLibraryExtension))
    return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A lead byte and its trail byte are skipped as a pair; a lead byte in the last position is
    // checked as a single byte.
    if (platform::IsLeadByte(c) && i + 1 < name.size()) {
      ++i;  // a trail byte may be 0x5C and is no separator
      continue;
    }
    // Besides separators and controls: what a file name of the platforms the
    // clients run on cannot hold, and the quote and comma that delimit the
    // names in the library list (a name holding them reads as other entries).
    if (c < 0x20 || c == 0x7F || std::strchr("/\\:\"*?<>|,", c) != nullptr) return false;
  }
  return true;
}

// The path must hold a '/', a plain library name after it, and a folder part that resolves to the
// same folder as the library folder, so "lib/../lib/A.QLRY" passes for "lib". Any other path gives
// kBadLibraryPath.
int CheckLibraryPath(const AnsiString& path, const AnsiString& folder) {
  const AnsiString sysPath = platform::FromSysPath(platform::ToSysPath(path));
  const std::size_t slash = sysPath.rfind('/');
  if (slash == AnsiString::npos) return kBadLibraryPath;
  if (!IsPlainLibraryFileName(sysPath.substr(slash + 1))) return kBadLibraryPath;
  const auto given = ResolvedFolder(sysPath.substr(0, slash + 1));
  const auto library = ResolvedFolder(folder);
  if (!given || !library || *given != *library) return kBadLibraryPath;
  return kOk;
}

int CreateLibraryFile(const AnsiString& path, const AnsiString& tablePassword) {
  struct stat st {};
  // Any entry at the path counts, including a link or a folder. The rename below still refuses a
  // name that is taken in the meantime.
  if (::lstat(platform::ToSysPath(path).c_str(), &st) == 0) return kLibraryExists;
  AnsiString name = platform::ExtractFileName(path);
  // The title is the name without its extension: "Notes.QLRY" gives "Notes".
  const AnsiString title = name.substr(0, name.size() - (sizeof kLibraryExtension - 1));
  const AnsiString temporary = TemporaryName(path);
  std::lock_guard<std::mutex> lock(EngineMutex());
  try {
    // The engine scope ends with the try block, so the file is closed before it is renamed.
    TVizuEngineScope engine;
    MakeTable(temporary, tablePassword, title);
  } catch (...) {
    RemoveFile(temporary);
    return kLibraryUnwritable;
  }
  // The finished file takes its name only when no file holds it meanwhile.
  if (::renameat2(AT_FDCWD, platform::ToSysPath(temporary).c_str(), AT_FDCWD,
                  platform::ToSysPath(path).c_str(), RENAME_NOREPLACE) != 0) {
    // errno is saved before RemoveFile, whose unlink may change it.
    const int error = errno;
    RemoveFile(temporary);
    return error == EEXIST ? kLibraryExists : kLibraryUnwritable;
  }
  return kOk;
}

// Both outputs are cleared first and cleared again on any exception, so a failure leaves them
// empty. Properties come from the record with the smallest TID: with TIDs 5, 1, 3 they come from
// the second record.
int ReadLibraryNodes(const AnsiString& path, const AnsiString& tablePassword,
                     std::vector<TIndexNode>& nodes, TLibraryProperties& properties) {
  nodes.clear();
  properties = {};
  // A missing path, link or folder fails before the engine mutex is taken.
  if (!IsRegularFile(path)) return kLibraryUnreadable;
  std::lock_guard<std::mutex> lock(EngineMutex());
  try {
    TVizuEngineScope engine;
    TOpenLibrary library(path, tablePassword, true);
    TVizuDataManager& table = library.Table();
    TEngineGuard guard(table.Section());
    const TRecordFields f(table);
    const int32_t count = table.Header().RecordCount;
    nodes.reserve(static_cast<size_t>(count));
    int32_t top = -1;
    for (int32_t r = 0; r < count; ++r) {
      std::vector<uint8_t> record;
      {
        // The pin holds the cached record only while it is copied; fields are then read from the
        // copy, while BLOB reads still go through the table under the guard.
        TRecordPin pin(*table.RecordCache(), r);
        const uint8_t* p = pin.Data();
        record.assign(p, p + table.Geometry().RecordSize);
      }
      const uint8_t* p = record.data();
      TIndexNode n;
      for (const auto& [name, member] : kNodeNumbers) n.*member = f.Int(p, name);
      // A null Style reads as 1, the value given to the top node at creation, rather than the 0
      // that Int returns for null.
      if (f.IsNull(p, f.No("Style"))) n.Style = 1;
      for (const auto& [name, member] : kNodeTexts) n.*member = f.Text(p, r, name);
      for (int k = 0; k < 4; ++k) n.KeepField[k] = f.Text(p, r, kKeepFields[k]);
      n.AdjunctSize = f.BlobSize(r, "Adjunct");
      // The comparison is strict, so on equal TIDs the earlier record keeps the properties.
      if (top < 0 || n.TID < nodes[static_cast<size_t>(top)].TID) {
        top = static_cast<int32_t>(nodes.size());
        properties.OpenRights = n.OpenRights;
        properties.Title = n.Title;
        for (const auto& [name, member] : kPropertyTexts) properties.*member = f.Text(p, r, name);
      }
      nodes.push_back(std::move(n));
    }
  } catch (...) {
    nodes.clear();
    properties = {};
    return kLibraryUnreadable;
  }
  return kOk;
}

// Read errors pass through unchanged, a library with no records counts as unreadable, and the
// index goes beside the library with ".IDX" appended; a failed write gives kIndexUnwritable.
int RebuildLibraryIndexFile(const AnsiString& path, const AnsiString& tablePassword) {
  std::vector<TIndexNode> nodes;
  TLibraryProperties properties;
  if (const int r = ReadLibraryNodes(path, tablePassword, nodes, properties); r != kOk) return r;
  if (nodes.empty()) return kLibraryUnreadable;
  return WriteLibraryIndexFile(platform::ToSysPath(path + ".IDX"), nodes, properties)
             ? int{kOk}
             : int{kIndexUnwritable};
}

// Progress reports whole percent out of 100. If compaction fails or throws, a page check decides
// the result: pages that pass mean the file could not be written (in use or without access), and
// pages that fail mean it is damaged.
int CompactLibraryFile(const AnsiString& path, const TLibraryProgress& progress) {
  if (!IsRegularFile(path)) return kLibraryUnreadable;
  std::lock_guard<std::mutex> lock(EngineMutex());
  try {
    TVizuEngineScope engine;
    TVizuDatabase db;
    db.SetDatabaseName(kDatabaseName);
    db.SetDatabaseFileName(path);
    db.OnProgress = [&](TComponent*, double percent, int, bool&) {
      if (progress) progress(static_cast<int>(percent), 100);
    };
    AnsiString log;
    if (db.CompactDatabase(log)) return kOk;
  } catch (...) {
    // In use (by this process or another), unwritable or damaged: the file
    // stays; which of them is told below.
  }
  AnsiString check;
  return dbengine::CheckVSFSPages(platform::ToSysPath(path), check) ? int{kLibraryUnwritable}
                                                                     : int{kLibraryDamaged};
}

}  // namespace quillapi
