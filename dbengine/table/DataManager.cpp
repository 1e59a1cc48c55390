#include "dbengine/table/DataManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <utility>

#include "dbengine/storage/cipher/CipherRijndael.h"
#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/BufferLog.h"
#include "dbengine/table/FlushJournal.h"
#include "dbengine/table/PasswordProofs.h"
#include "dbengine/table/TableCrypt.h"
#include "dbengine/table/TableIndex.h"
#include "dbengine/table/TblException.h"
#include "platform/DateTime.h"
#include "platform/SystemSeam.h"

namespace dbengine {
namespace {

std::mutex gHookMutex;
TTablePasswordPrompt gPasswordPrompt;
TEngineLogSink gLogSink;

TTablePasswordPrompt PasswordPrompt() {
  std::lock_guard<std::mutex> lock(gHookMutex);
  return gPasswordPrompt;
}

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

const char* Flag(bool v) {
  return v ? "1" : "0";
}

// Every password check spends this long, right password or wrong, so
// guessing passwords against a table stays slow.
constexpr uint32_t kPasswordDelayMs = 256;

}  // namespace

void SetTablePasswordPrompt(TTablePasswordPrompt prompt) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gPasswordPrompt = std::move(prompt);
}

void SetEngineLogSink(TEngineLogSink sink) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gLogSink = std::move(sink);
}

void EngineLog(const std::string& message) {
  TEngineLogSink sink;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    sink = gLogSink;
  }
  if (sink)
    sink(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
}

// ---- life -----------------------------------------------------------------

TVizuDataManager::TVizuDataManager(const platform::AnsiString& tableName, TTableStore& store)
    : FTableName(tableName), FStore(store) {
  FUpdatePrevTick = platform::SystemSeam().TickCount();
  InitTable();
}

TVizuDataManager::~TVizuDataManager() {
  try {
    if (FOpened || FDataFile) CloseTable();
  } catch (const std::exception& e) {
    // Nothing is left to keep the changes for; the close logged them.
    ReleaseTable();
  }
}

bool TVizuDataManager::HasDataset(const TVizuDatasetLink* dataset) const {
  return std::find(FDatasets.begin(), FDatasets.end(), dataset) != FDatasets.end();
}

void TVizuDataManager::LockSection() {
  FSection.Enter();
}
void TVizuDataManager::UnlockSection() {
  FSection.Leave();
}

void TVizuDataManager::SetPassword(const platform::AnsiString& password) {
  FPassword = password.substr(0, 255);
  FCipher.SetPassword(FPassword);
}

// ---- datasets --------------------------------------------------------------

int TVizuDataManager::ConnectDataset(TVizuDatasetLink& dataset) {
  TEngineGuard guard(FSection);
  if (HasDataset(&dataset)) return 0;
  // A table still open without users (its last close could not write its
  // changes) is joined like a table in use: it keeps its password and settings.
  if (!FDatasets.empty() || FOpened) {
    if (!FDatasets.empty() && dataset.InMemory() != (FStoreMode == fsmInMemory))
      Fail(
          "TVizuDataManager.ConnectDataset - Cannot open dataset in both InMemory and other "
          "modes.");
    if (!FDatasets.empty() && dataset.Temporary() && FStoreMode != fsmTemporary)
      Fail(
          "TVizuDataManager.ConnectDataset - Cannot open dataset in both Temporary and other "
          "modes.");
    // A further user of an encrypted table must bring its password, whatever
    // its own Encrypted setting says: the table is open and deciphered here.
    const bool encrypted = dataset.GetEncrypted() || (FOpened && FHeader.Encrypted != 0);
    if (encrypted && FPassword != dataset.Password().substr(0, 255))
      Fail("TVizuDataManager.ConnectDataset - Inavlid password for table \"" + FTableName + "\"");
    FDatasets.push_back(&dataset);
    if (FReadOnly && !dataset.ReadOnly() && !FFilesReadOnly) FReadOnly = false;
    if (FFilesReadOnly) dataset.SetReadOnly(true);
    return 0;
  }
  FDatasets.push_back(&dataset);
  int result;
  try {
    FRecordCacheSetting = dataset.RecordCacheSetting();
    SetPassword(dataset.Password());
    FCacheDisabled = !dataset.CacheEnabled();
    FBLOBBlockSize = dataset.BLOBBlockSize();
    FSalvageIndexes = dataset.SalvageIndexes();
    FSalvageBLOBHeaderLog = dataset.SalvageBLOBHeaderLog();
    FStoreMode = DetectFileStoreMode();
    FReadOnly = dataset.ReadOnly();
    FOpenProblem.clear();
    result = OpenTable();
  } catch (...) {
    FDatasets.clear();
    throw;
  }
  if (result != 0) {
    if (result == otCannotOpen) dataset.OpenRefused(FOpenProblem);
    FDatasets.clear();
    return result;
  }
  if (FFilesReadOnly) {
    dataset.SetReadOnly(true);
    FReadOnly = true;
  }
  return 0;
}

bool TVizuDataManager::RemoveDataset(const TVizuDatasetLink& dataset) {
  TEngineGuard guard(FSection);
  auto it = std::find(FDatasets.begin(), FDatasets.end(), &dataset);
  if (it == FDatasets.end()) return FDatasets.empty();
  FDatasets.erase(it);
  if (!FDatasets.empty()) FStoreMode = DetectFileStoreMode();
  return FDatasets.empty();
}

TvzFileStoreMode TVizuDataManager::DetectFileStoreMode() const {
  if (FDatasets.empty())
    Fail("TVizuDataManager.DetectFileStoreMode - there is no datasets, datasetList.count = " +
         std::to_string(FDatasets.size()));
  bool temporary = false, inMemory = false, other = false;
  for (const TVizuDatasetLink* ds : FDatasets) {
    if (temporary && !ds->Temporary())
      Fail(
          "TVizuDataManager.DetectFileStoreMode - more then one dataset was opened in temporary "
          "mode!");
    if (ds->Temporary())
      temporary = true;
    else if (ds->InMemory())
      inMemory = true;
    else
      other = true;
  }
  if (temporary) return fsmTemporary;
  if (inMemory && other)
    Fail(
        "TVizuDataManager.DetectFileStoreMode - Cannot open table in both InMemory and not "
        "InMemory modes.");
  return inMemory ? fsmInMemory : fsmDefault;
}

// ---- opening and closing ---------------------------------------------------

void TVizuDataManager::InitTable() {
  FBLOB.reset();
  ClearIndexes();
  FFields.clear();
  FHeader = TTableHeader{};
  FHeader.Version = kCurrentTableVersion;
  FHeader.IdFlag = kRecordIdHidden;
  FHeader.Encrypted = FEncryptionSetting ? 1 : 0;
  FHeader.BLOBCompression = FBLOBCompressionSetting;
  ComputeGeometry(FHeader.Version, FFields, FGeometry);
  FHasBLOBFields = false;
  if (FBLOBBlockSize <= 0) FBLOBBlockSize = 512;
}

TAbstractFile* TVizuDataManager::OpenTableFile(const char* extension, bool create) {
  try {
    return FStore.OpenFile(FileName(extension), FStoreMode, FReadOnly, false, create);
  } catch (const std::exception&) {
    Fail("TVizuDataManager.OpenFiles - can not open file \"" + FileName(extension) +
         "\", bCreated = " + Flag(create) + ", ReadOnly = " + Flag(FReadOnly));
  }
}

void TVizuDataManager::LoadHeaders() {
  LoadTableHeaders(*FDataFile, FTableName, FHeader, FFields, FGeometry);
  FHasBLOBFields = std::any_of(FFields.begin(), FFields.end(),
                               [](const TFieldHeader& f) { return IsBLOBFieldType(f.Type); });
}

bool TVizuDataManager::OpenFiles(bool create) {
  TEngineGuard guard(FSection);
  // A flush that a crash interrupted is finished (its journal is whole) or
  // dropped (the files were not touched yet) before anything is read. A
  // read-only open leaves it for the next writer.
  // A read-only open cannot apply a whole journal, but reads the files as
  // it makes them: the changes lie over the files in memory. Without that
  // it would read what a crash left of changes applied but not yet synced.
  // So do the opens that leave the files as they were found, journal and
  // all, and are read-only for it: a journal naming a file that is missing
  // (applied, it would make the file anew from its changes alone; the open
  // then refuses the table for the file, as it does without a journal), one
  // that would complete a header log the load refuses (such as another
  // copy's log of the same size, whose last segment the journal rewrites:
  // the load refuses it naming the log), and a repair's salvage, whose
  // backup is the table as it was found.
  std::vector<TJournalEntry> journal;
  if (!create && UsesFlushJournal()) {
    std::vector<uint8_t> bytes;
    const bool pending = ReadJournal(bytes);
    if (pending && !DecodeFlushJournal(bytes, journal)) journal.clear();
    if (pending && !FReadOnly) {
      if (FSalvageBLOBHeaderLog || JournalNamesMissingFile(journal) ||
          JournalCompletesARefusedHeaderLog(journal)) {
        FReadOnly = true;
        FFilesReadOnly = true;
      } else {
        journal.clear();
        ApplyFlushJournal(true);
      }
    }
  }
  if (!create && FStoreMode != fsmInMemory && !FStore.vzFileExists(FileName(".dat"), FStoreMode)) {
    // A conversion stopped after the old data file went and before the new
    // one, complete by then, took its name: finish it.
    if (FReadOnly || !FStore.vzFileExists(FileName(".cnv"), FStoreMode) ||
        !FStore.vzRenameFile(FileName(".cnv"), FileName(".dat"), FStoreMode))
      return false;
  }
  FDataFile = OpenTableFile(".dat", create);
  FDataFile = JournalView(FDataFile, jfData, journal);
  if (create) {
    FIndexFile = OpenTableFile(".idx", true);
  } else if (FReadOnly && !FStore.vzFileExists(FileName(".idx"), FStoreMode) &&
             FStore.vzFileExists(FileName(".idn"), FStoreMode)) {
    // A replaced index file whose swap a crash interrupted; a read-only
    // table reads the complete new image where it lies.
    FIndexFile = OpenTableFile(".idn", false);
  } else {
    RecoverIndexFile();
    try {
      FIndexFile = OpenTableFile(".idx", false);
    } catch (const std::exception&) {
      // One that exists but does not open holds the index definitions,
      // which an empty file would lose. A missing one is not made anew
      // either: the open refuses the table (LoadIndexesFromDisk).
      if (FStore.vzFileExists(FileName(".idx"), FStoreMode)) throw;
    }
  }
  if (!create && FFields.empty()) LoadHeaders();
  if (create || FHasBLOBFields) {
    FBLOBHeaderFile = OpenTableFile(".bif", create);
    FBLOBHeaderFile = JournalView(FBLOBHeaderFile, jfBLOBHeaders, journal);
    FBLOBDataFile = OpenTableFile(".bdf", create);
    FBLOBDataFile = JournalView(FBLOBDataFile, jfBLOBData, journal);
    // Header changes not yet in the .bif; a new table has none.
    const platform::AnsiString headerLog = FileName(kBLOBHeaderLogExtension);
    if (create) {
      if (FStore.vzFileExists(headerLog, FStoreMode) && !FStore.vzDeleteFile(headerLog, FStoreMode))
        Fail("TVizuDataManager.OpenFiles - " + headerLog + " cannot be deleted.");
    } else if (FStore.vzFileExists(headerLog, FStoreMode)) {
      FBLOBHeaderLogFile = OpenTableFile(kBLOBHeaderLogExtension, false);
      FBLOBHeaderLogFile = JournalView(FBLOBHeaderLogFile, jfBLOBHeaderLog, journal);
    }
  }
  if (!FReadOnly) {
    for (TAbstractFile* f : {FDataFile, FIndexFile, FBLOBHeaderFile, FBLOBDataFile})
      if (f && f->ReadOnly()) FFilesReadOnly = true;
  }
  if (FLog) FLog->SetFiles(FDataFile, FHasBLOBFields ? FBLOBDataFile : nullptr);
  if (FBLOB) {
    FBLOB->SetFiles(FBLOBHeaderFile, FBLOBDataFile);
    FBLOB->SetHeaderLog(FBLOBHeaderLogFile);
  }
  return true;
}

void TVizuDataManager::CloseFiles() {
  TEngineGuard guard(FSection);
  if (FJournalPending) {
    // Closed without a flush's close (a release): settled here. Should that
    // fail, the journal stays for the next open to apply again.
    try {
      SettleJournal();
    } catch (const std::exception& e) {
      EngineLog("TVizuDataManager.CloseFiles - " + FTableName + ": " + e.what());
    }
    FJournalPending = false;
  }
  if (FBLOB) FBLOB->SetHeaderLog(nullptr);
  for (TAbstractFile** f :
       {&FBLOBHeaderLogFile, &FBLOBDataFile, &FBLOBHeaderFile, &FIndexFile, &FDataFile}) {
    if (!*f) continue;
    TAbstractFile* file = std::exchange(*f, nullptr);
    const auto view = std::find_if(FJournalViews.begin(), FJournalViews.end(),
                                   [&](const auto& v) { return v.get() == file; });
    if (view != FJournalViews.end()) {
      file = &(*view)->Base();
      FJournalViews.erase(view);
    }
    try {
      FStore.CloseFile(file);
    } catch (const std::exception& e) {
      EngineLog("TVizuDataManager.CloseFiles - " + FTableName + ": " + e.what());
    }
  }
}

void TVizuDataManager::SetUpBLOBStorage(bool create) {
  FBLOB = std::make_unique<TvzBLOBStorage>();
  FBLOB->SetFiles(FBLOBHeaderFile, FBLOBDataFile);
  FBLOB->SetShadow(FStore.FileSystem(FStoreMode), BLOBHeaderShadowName(FTableName));
  FBLOB->SetHeaderLog(FBLOBHeaderLogFile);
  // A journalled table saves most header changes to the header log; the
  // journal keeps the log and the .bif in step.
  FBLOB->SetHeaderLogging(UsesFlushJournal() && !FReadOnly);
  std::vector<uint8_t> types;
  types.reserve(FFields.size());
  for (const auto& f : FFields) types.push_back(f.Type);
  FBLOB->SetFieldTypes(std::move(types));
  FBLOB->SetCompressionLevel(static_cast<TCompressionLevel>(FHeader.BLOBCompression));
  FBLOB->SetEncryption(FHeader.Encrypted != 0, FPassword);
  FBLOB->SetFormatVersion(FHeader.Version);
  FBLOB->SetReadOnly(FReadOnly);
  FBLOB->SetTableName(FTableName);
  FBLOB->SetSalvageHeaderLog(FSalvageBLOBHeaderLog && !create);
  if (create) {
    FBLOB->InitEmpty(FBLOBBlockSize);
  } else {
    FBLOB->LoadBLOBHeadersFromDisk();
    FBLOBBlockSize = FBLOB->BlockSize();
    if (!FBLOB->HeaderLogSalvage().empty()) {
      // Older headers than the last flush left, or not all of them: nothing
      // is written over the damage, which the repair keeps in its backup.
      FFilesReadOnly = true;
      FReadOnly = true;
      FBLOB->SetReadOnly(true);
      FBLOB->SetHeaderLogging(false);
    }
  }
}

void TVizuDataManager::ReleaseTable() {
  FLog.reset();
  FBLOB.reset();
  FCache.reset();
  CloseFiles();
  ClearIndexes();
  FFields.clear();
  FOpened = false;
  FOpenCompleted = false;
  FWriteBackOwed = false;
}

int TVizuDataManager::OpenTable() {
  TEngineGuard guard(FSection);
  if (FOpened) return otOpened;
  FOpenCompleted = false;
  FFilesReadOnly = false;
  InitTable();
  try {
    if (!OpenFiles(false)) {
      CloseFiles();
      return otNoDataFile;
    }
  } catch (const std::exception& e) {
    CloseFiles();
    FFields.clear();
    FOpenProblem = e.what();
    EngineLog("TVizuDataManager.OpenTable - " + FTableName + ": " + e.what());
    return otCannotOpen;
  }
  // Whatever fails from here on leaves nothing open behind.
  try {
    FCache = std::make_unique<TvzRecordsArray>(Source(), false);
    if (FHasBLOBFields) SetUpBLOBStorage(false);
    CheckEncryptionFlag();
    if (FHeader.Encrypted && !TryToOpenEncryptedTable()) {
      TTablePasswordPrompt prompt = PasswordPrompt();
      bool accepted = false;
      platform::AnsiString password = FPassword;
      while (prompt && prompt(*this, FTableName, password)) {
        SetPassword(password);
        if (TryToOpenEncryptedTable()) {
          accepted = true;
          break;
        }
      }
      if (!accepted) {
        ReleaseTable();
        return prompt ? otPasswordCancelled : otWrongPassword;
      }
      if (FBLOB) FBLOB->SetEncryption(true, FPassword);
    }
    FCipher.SetPassword(FPassword);
    FOpened = true;
    FLog = std::make_unique<TvzBufferLogArray>(FDataFile, FHasBLOBFields ? FBLOBDataFile : nullptr,
                                               FHasBLOBFields ? FBLOBBlockSize : 0,
                                               FGeometry.HeaderSize);
    if (FBLOB) {
      FBLOB->SetLog(FLog.get());
      // A read of a value needs its blocks in the file, not on the medium.
      FBLOB->SetFlushBeforeRead([this] { WriteLogForRead(); });
    }
    LoadIndexesFromDisk();
    if (FCacheDisabled != FCache->CacheDisabledOption())
      FCache = std::make_unique<TvzRecordsArray>(Source(), FCacheDisabled);
    if (FHeader.IdFlag != kRecordIdExposed && FHeader.IdFlag != kRecordIdHidden)
      FHeader.IdFlag = kRecordIdExposed;
    if (FHeader.Version < 2.199) ConvertToCurrentFormat();
    CorrectAutoIncValue();
    // BLOB entries and records disagree after a crash between writing the
    // BLOB header file and the table header. The table header counts what
    // was committed; the BLOB entries follow it in memory (padded with empty
    // ones, or the uncommitted ones dropped). Nothing is written here: the
    // next flush that has changes to write carries the repair.
    if (FBLOB && FBLOB->RecordCount() != FHeader.RecordCount)
      FBLOB->RepairBLOBRecordCount(FHeader.RecordCount);
  } catch (const TDamagedTableFile& e) {
    ReleaseTable();
    FOpenProblem = e.what();
    EngineLog("TVizuDataManager.OpenTable - " + FTableName + ": " + e.what());
    return otCannotOpen;
  } catch (...) {
    ReleaseTable();
    throw;
  }
  FOpenCompleted = true;
  return otOpened;
}

void TVizuDataManager::CloseTable() {
  TEngineGuard guard(FSection);
  if (!FReadOnly && FOpenCompleted) {
    try {
      if (FBLOB && FBLOB->RecordCount() != FHeader.RecordCount)
        Fail("TVizuDataManager.CloseTable - tableHeader.RecordCount <> blobFileHeader.RecordCount");
      Flush(true);
      FlushIndexesToDisk();
    } catch (const std::exception& e) {
      // The changes stay in memory and in the log, the table stays open: a
      // later close or flush may still write them.
      EngineLog(std::string("TVizuDataManager.CloseTable - Cannot flush changes. Probably the "
                            "table is opened by other application. ") +
                FTableName + ": " + e.what());
      throw;
    }
  }
  ReleaseTable();
}

// ---- writing back ----------------------------------------------------------

int64_t TVizuDataManager::DataFileLength() const {
  int64_t records = FHeader.RecordCount;
  if (FHeader.Encrypted && records == 0) records = 1;
  return FGeometry.RecordPosition(records);
}

int32_t TVizuDataManager::ReadFileChangeCounter() {
  const int32_t offset = LayoutOfVersion(FHeader.Version).TableHeaderSize == 56 ? 52 : 280;
  int32_t counter = ~FHeader.ChangeCounter;
  FDataFile->Seek(offset, soFromBeginning);
  if (FDataFile->Read(&counter, 4) != 4) counter = ~FHeader.ChangeCounter;
  return counter;
}

void TVizuDataManager::WritePasswordProbe() {
  // Slot 0 of an empty encrypted table holds an enciphered empty record, so
  // the password is checked against it like against a first record.
  std::vector<uint8_t> record(static_cast<size_t>(FGeometry.RecordSize), 0);
  std::fill_n(record.begin() + FGeometry.BitmapOffset, FGeometry.BitmapSize, uint8_t{0xFF});
  ChangeBufferEncryption(record.data(), 1);
  FDataFile->Seek(FGeometry.HeaderSize, soFromBeginning);
  FDataFile->WriteBuffer(record.data(), FGeometry.RecordSize);
}

void TVizuDataManager::WriteLogForRead() {
  if (!FLog || FLog->Count() == 0) return;
  // Owed before the writing: a failure part way leaves some entries written.
  FWriteBackOwed = true;
  if (UsesFlushJournal()) {
    // Only the BLOB blocks, which lie where no committed value does: the
    // records stay logged for the flush, which writes them atomically.
    FLog->FlushBLOBEntries();
    return;
  }
  FLog->FlushBuffers();
}

bool TVizuDataManager::UsesFlushJournal() const {
  // Memory and temporary tables do not outlive the process: no crash can
  // leave them behind.
  return FStoreMode != fsmInMemory && FStoreMode != fsmTemporary;
}

TAbstractFile* TVizuDataManager::JournalTarget(uint8_t kind) {
  switch (kind) {
    case jfData:
      return FDataFile;
    case jfBLOBData:
      return FBLOBDataFile;
    case jfBLOBHeaders:
      return FBLOBHeaderFile;
    case jfBLOBHeaderLog:
      return FBLOBHeaderLogFile;
    default:
      return nullptr;
  }
}

bool TVizuDataManager::ReadJournal(std::vector<uint8_t>& bytes) {
  if (!FStore.vzFileExists(FileName(kFlushJournalExtension), FStoreMode)) return false;
  TAbstractFile* journal = OpenTableFile(kFlushJournalExtension, false);
  try {
    bytes.resize(static_cast<size_t>(journal->GetSize()));
    journal->Seek(0, soFromBeginning);
    if (!bytes.empty()) journal->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  } catch (const std::exception& e) {
    // A journal counts once it is whole on the medium, and nothing is
    // applied before that: one that does not read back never got there (a
    // kill while its last page was on its way), so its flush was never
    // answered and the files are as before it. It goes like one whose check
    // fails (no bytes decode).
    EngineLog("TVizuDataManager.ApplyFlushJournal - " + FTableName +
              ": the flush journal does not read back, the flush was not committed: " +
              e.what());
    bytes.clear();
  } catch (...) {
    FStore.CloseFile(journal);
    throw;
  }
  FStore.CloseFile(journal);
  return true;
}

TAbstractFile* TVizuDataManager::JournalView(TAbstractFile* file, uint8_t kind,
                                             const std::vector<TJournalEntry>& journal) {
  if (!file) return file;
  for (const TJournalEntry& e : journal) {
    if (e.Kind != kind) continue;
    auto view = std::make_unique<TFlushOverlay>(*file);
    ApplyFileChanges(*view, e.Changes);
    FJournalViews.push_back(std::move(view));
    return FJournalViews.back().get();
  }
  return file;
}

namespace {

// The file of a table that a journal entry of a kind changes.
constexpr const char* kJournalFileExtensions[] = {".dat", ".bdf", ".bif", kBLOBHeaderLogExtension};

}  // namespace

bool TVizuDataManager::JournalNamesMissingFile(const std::vector<TJournalEntry>& journal) {
  for (const TJournalEntry& e : journal)
    if (e.Kind < std::size(kJournalFileExtensions) &&
        !FStore.vzFileExists(FileName(kJournalFileExtensions[e.Kind]), FStoreMode))
      return true;
  return false;
}

bool TVizuDataManager::JournalCompletesARefusedHeaderLog(
    const std::vector<TJournalEntry>& journal) {
  // Only a journal that changes the log or its reach can complete a log that
  // the .bif does not prove.
  if (std::none_of(journal.begin(), journal.end(),
                   [](const TJournalEntry& e) {
                     return e.Kind == jfBLOBHeaderLog || e.Kind == jfBLOBHeaders;
                   }) ||
      !FStore.vzFileExists(FileName(".bif"), FStoreMode))
    return false;
  std::vector<TAbstractFile*> opened;
  std::string refusal;
  try {
    opened.push_back(OpenTableFile(".bif", false));
    if (FStore.vzFileExists(FileName(kBLOBHeaderLogExtension), FStoreMode))
      opened.push_back(OpenTableFile(kBLOBHeaderLogExtension, false));
    const auto view = [&](TAbstractFile& file, TJournalFileKind kind) {
      auto v = std::make_unique<TFlushOverlay>(file);
      for (const TJournalEntry& e : journal)
        if (e.Kind == kind) ApplyFileChanges(*v, e.Changes);
      return v;
    };
    const auto bif = view(*opened[0], jfBLOBHeaders);
    const auto log = opened.size() > 1 ? view(*opened[1], jfBLOBHeaderLog) : nullptr;
    refusal = TvzBLOBStorage::HeaderLogRefusal(*bif, log.get());
  } catch (...) {
    for (TAbstractFile* f : opened) FStore.CloseFile(f);
    throw;
  }
  for (TAbstractFile* f : opened) FStore.CloseFile(f);
  return !refusal.empty();
}

bool TVizuDataManager::ApplyFlushJournal(bool openFiles) {
  const platform::AnsiString name = FileName(kFlushJournalExtension);
  std::vector<uint8_t> bytes;
  if (!ReadJournal(bytes)) return false;
  std::vector<TJournalEntry> entries;
  if (DecodeFlushJournal(bytes, entries)) {
    // A committed flush: its changes are applied (again) to the files.
    const auto& kExtensions = kJournalFileExtensions;
    for (const TJournalEntry& e : entries) {
      TAbstractFile* file = openFiles ? nullptr : JournalTarget(e.Kind);
      const bool openedHere = file == nullptr;
      if (openedHere) file = OpenTableFile(kExtensions[e.Kind], false);
      try {
        ApplyFileChanges(*file, e.Changes);
        file->FlushBuffers();
      } catch (...) {
        if (openedHere) FStore.CloseFile(file);
        throw;
      }
      if (openedHere) FStore.CloseFile(file);
    }
  }
  // Applied, or never committed (the files were not touched): done with.
  if (!FStore.vzDeleteFile(name, FStoreMode))
    Fail("TVizuDataManager.FlushBuffers - the flush journal of " + FTableName +
         " cannot be deleted.");
  return true;
}

void TVizuDataManager::WriteBack(bool wholeBLOBHeaders, bool emptied) {
  if (!UsesFlushJournal()) {
    WriteBackInPlace();
    return;
  }
  // A journal whose application failed earlier comes first (the last
  // flush's own, applied, waits for this flush's first sync instead).
  if (!FJournalPending) ApplyFlushJournal(false);
  // New values' blocks lie where no value of the files on the medium does
  // (released blocks are handed out only once a save recording them as free
  // is committed): they go to the .bdf directly, not through the journal,
  // and reach the medium before it. A crash before the journal leaves them
  // where nothing refers to them.
  WriteLogForRead();
  // The BLOB headers are written whole now and then; most flushes append
  // only their changes to the header log (BLOBHeaderLog.h).
  const bool headerChangesOnly = FBLOB && !wholeBLOBHeaders && !FBLOB->WholeSaveDue();
  if (headerChangesOnly && FBLOB->HeaderChangesPending() && !FBLOBHeaderLogFile) {
    // Made empty ahead of the journal, which then only appends to it.
    FBLOBHeaderLogFile = OpenTableFile(kBLOBHeaderLogExtension, true);
    FBLOBHeaderLogFile->FlushBuffers();
    FBLOB->SetHeaderLog(FBLOBHeaderLogFile);
  }
  // The flush is carried out against overlays of the files...
  TFlushOverlay data(*FDataFile);
  std::optional<TFlushOverlay> blobData, blobHeaders, headerLog;
  if (FBLOBDataFile) blobData.emplace(*FBLOBDataFile);
  if (FBLOBHeaderFile) blobHeaders.emplace(*FBLOBHeaderFile);
  if (FBLOBHeaderLogFile) headerLog.emplace(*FBLOBHeaderLogFile);
  {
    TAbstractFile* const realFiles[] = {FDataFile, FBLOBDataFile, FBLOBHeaderFile,
                                        FBLOBHeaderLogFile};
    const auto restore = [&] {
      FDataFile = realFiles[0];
      FBLOBDataFile = realFiles[1];
      FBLOBHeaderFile = realFiles[2];
      FBLOBHeaderLogFile = realFiles[3];
      if (FBLOB) {
        FBLOB->SetFiles(FBLOBHeaderFile, FBLOBDataFile);
        FBLOB->SetShadow(FStore.FileSystem(FStoreMode), BLOBHeaderShadowName(FTableName));
        FBLOB->SetHeaderLog(FBLOBHeaderLogFile);
      }
    };
    FDataFile = &data;
    FBLOBDataFile = blobData ? &*blobData : nullptr;
    FBLOBHeaderFile = blobHeaders ? &*blobHeaders : nullptr;
    FBLOBHeaderLogFile = headerLog ? &*headerLog : nullptr;
    try {
      if (FBLOB) {
        FBLOB->SetFiles(FBLOBHeaderFile, FBLOBDataFile);
        // The journal makes the header file's save atomic.
        FBLOB->SetShadow(nullptr, {});
        FBLOB->SetHeaderLog(FBLOBHeaderLogFile);
      }
      // Cut first: the probe of an empty encrypted table is then written
      // anew below.
      if (emptied) FDataFile->SetSize(static_cast<int32_t>(FGeometry.HeaderSize));
      if (FLog) FLog->WriteAll(FDataFile, FBLOBDataFile);
      if (FBLOB) {
        if (headerChangesOnly)
          FBLOB->SaveBLOBHeaderChanges();
        else
          FBLOB->SaveBLOBHeadersToDisk(false);
      }
      if (FHeader.Encrypted && FHeader.RecordCount == 0 &&
          FDataFile->GetSize() < FGeometry.RecordPosition(1))
        WritePasswordProbe();
      SaveTableHeaders(*FDataFile, FHeader, FFields);
      const int64_t length = DataFileLength();
      if (FDataFile->GetSize() != length) FDataFile->SetSize(static_cast<int32_t>(length));
    } catch (...) {
      restore();
      throw;
    }
    restore();
  }
  // ... whose changes go into the journal, on the medium before any file
  // is touched, and then into the files.
  std::vector<std::pair<TJournalFileKind, const TFileChanges*>> changed;
  if (data.Changed()) changed.emplace_back(jfData, &data.Changes());
  if (blobData && blobData->Changed()) changed.emplace_back(jfBLOBData, &blobData->Changes());
  if (blobHeaders && blobHeaders->Changed())
    changed.emplace_back(jfBLOBHeaders, &blobHeaders->Changes());
  if (headerLog && headerLog->Changed()) changed.emplace_back(jfBLOBHeaderLog, &headerLog->Changes());
  // Blocks written ahead of the journal (WriteLogForRead) reach the medium
  // before the journal whose headers name them, and the last flush's changes
  // before its journal goes: one sync for both.
  if (FJournalPending)
    SettleJournal();
  else if (FWriteBackOwed && FBLOBDataFile)
    FBLOBDataFile->FlushBuffers();
  if (!changed.empty()) {
    const std::vector<uint8_t> image = EncodeFlushJournal(changed);
    TAbstractFile* journal = OpenTableFile(kFlushJournalExtension, true);
    try {
      journal->WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
      journal->FlushBuffers();
    } catch (...) {
      // Not committed: the files are untouched and the log still holds
      // everything.
      FStore.CloseFile(journal);
      FStore.vzDeleteFile(FileName(kFlushJournalExtension), FStoreMode);
      throw;
    }
    FStore.CloseFile(journal);
    // Committed. The changes go into the files unsynced: the journal stays
    // until the next flush's first sync has made them durable. A failure
    // part way leaves the journal to be applied again.
    for (const auto& [kind, changes] : changed) {
      TAbstractFile* file = JournalTarget(kind);
      ApplyFileChanges(*file, *changes);
      file->WriteBuffers();
    }
    FJournalPending = true;
  }
  if (FLog) FLog->Clear();
  FWriteBackOwed = false;
  if (FBLOB) FBLOB->HeaderSaveCommitted();
  if (FBLOBHeaderLogFile && FBLOBHeaderLogFile->GetSize() == 0) {
    // Emptied by a whole save of the headers: not needed until the next
    // flush that saves only changes. The journal that emptied it names it,
    // so it goes first.
    SettleJournal();
    if (FBLOB) FBLOB->SetHeaderLog(nullptr);
    FStore.CloseFile(std::exchange(FBLOBHeaderLogFile, nullptr));
    FStore.vzDeleteFile(FileName(kBLOBHeaderLogExtension), FStoreMode);
  }
}

void TVizuDataManager::SettleJournal() {
  if (!FJournalPending) return;
  std::vector<TAbstractFile*> files;
  for (TAbstractFile* f : {FDataFile, FBLOBDataFile, FBLOBHeaderFile, FBLOBHeaderLogFile}) {
    if (!f) continue;
    f->WriteBuffers();
    files.push_back(f);
  }
  std::vector<const void*> synced;
  for (TAbstractFile* f : files) {
    if (std::find(synced.begin(), synced.end(), f->SyncScope()) != synced.end()) continue;
    f->FlushBuffers();
    synced.push_back(f->SyncScope());
  }
  // Another writer's open may have applied and deleted it meanwhile.
  const platform::AnsiString journal = FileName(kFlushJournalExtension);
  if (FStore.vzFileExists(journal, FStoreMode) && !FStore.vzDeleteFile(journal, FStoreMode))
    Fail("TVizuDataManager.FlushBuffers - the flush journal of " + FTableName +
         " cannot be deleted.");
  FJournalPending = false;
}

void TVizuDataManager::WriteBackInPlace() {
  if (FLog) FLog->FlushBuffers();
  FDataFile->FlushBuffers();
  if (FBLOBDataFile) FBLOBDataFile->FlushBuffers();
  if (FBLOB) {
    FBLOB->SaveBLOBHeadersToDisk(false);
    FBLOBHeaderFile->FlushBuffers();
  }
  if (FHeader.Encrypted && FHeader.RecordCount == 0 &&
      FDataFile->GetSize() < FGeometry.RecordPosition(1))
    WritePasswordProbe();
  SaveTableHeaders(*FDataFile, FHeader, FFields);
  const int64_t length = DataFileLength();
  if (FDataFile->GetSize() != length) FDataFile->SetSize(static_cast<int32_t>(length));
  FDataFile->FlushBuffers();
  FWriteBackOwed = false;
}

void TVizuDataManager::FlushBuffers() {
  Flush(false);
}

void TVizuDataManager::Flush(bool closing) {
  TEngineGuard guard(FSection);
  if (FReadOnly || !FOpened || !FDataFile) return;
  const bool owed = FWriteBackOwed || ReadFileChangeCounter() != FHeader.ChangeCounter ||
                    (FLog && FLog->Count() > 0);
  // A closed table leaves its BLOB headers whole in the .bif.
  if (owed || (closing && FBLOBHeaderLogFile)) WriteBack(closing);
  if (closing) SettleJournal();
}

void TVizuDataManager::CheckBuffersOverflow() {
  TEngineGuard guard(FSection);
  if (!FFlushesEnabled || FReadOnly || !FLog || !FDataFile) return;
  if (FLog->NeedsFlush()) WriteBack();
}

void TVizuDataManager::EnableFlushes(bool check) {
  FFlushesEnabled = true;
  if (check) CheckBuffersOverflow();
}

// ---- records ---------------------------------------------------------------

void TVizuDataManager::ReadRecords(int32_t first, int32_t n, uint8_t* destination) {
  TEngineGuard guard(FSection);
  const int32_t size = FGeometry.RecordSize;
  const bool openedHere = !FDataFile;
  if (openedHere && !OpenFiles(false)) Fail("TRecordsPage.ReadRecords - table file is missing.");
  try {
    int32_t r = first;
    while (r < first + n) {
      uint8_t* slot = destination + static_cast<size_t>(r - first) * size;
      const uint8_t* logged = nullptr;
      if (FLog && FLog->IsRecordInBuffer(r, logged)) {
        std::memcpy(slot, logged, static_cast<size_t>(size));
        ++r;
        continue;
      }
      // A run of records that the log does not hold: one read.
      int32_t end = r + 1;
      while (end < first + n && !(FLog && FLog->IsRecordInBuffer(end, logged))) ++end;
      const int64_t position = FGeometry.RecordPosition(r);
      const int32_t want = (end - r) * size;
      int32_t got = -1;
      if (position <= kMaxEngineFilePosition) {
        if (FDataFile->GetPosition() != position)
          FDataFile->Seek(static_cast<int32_t>(position), soFromBeginning);
        got = FDataFile->Read(slot, want);
      }
      if (got != want)
        Fail("TRecordsPage.ReadRecords - record " + std::to_string(r + std::max(got, 0) / size) +
             " of table " + FTableName + " is missing from its data file (read " +
             std::to_string(std::max(got, 0)) + " of " + std::to_string(want) + " bytes).");
      r = end;
    }
    if (FHeader.Encrypted)
      for (int32_t i = 0; i < n; ++i)
        ChangeBufferEncryption(destination + static_cast<size_t>(i) * size, 0);
  } catch (...) {
    if (openedHere) CloseFiles();
    throw;
  }
  if (openedHere) CloseFiles();
}

int TVizuDataManager::InternalGetFieldNo(const platform::AnsiString& name, bool raise) const {
  const platform::AnsiString key = FileNameKey(name);
  if (key == FileNameKey(FHeader.IdFieldName)) return -1;
  for (size_t i = 0; i < FFields.size(); ++i)
    if (FileNameKey(FFields[i].Name) == key) return static_cast<int>(i);
  if (raise)
    Fail("Error in TVizuDataManager.InternalGetFieldNo - field \"" + name + "\" not found!");
  return -2;
}

uint8_t TVizuDataManager::InternalGetFieldType(int fieldNo) const {
  if (fieldNo == -1 || fieldNo == static_cast<int>(FFields.size())) return ftAutoInc;
  if (fieldNo < 0 || fieldNo > static_cast<int>(FFields.size())) return ftUnknown;
  return FFields[static_cast<size_t>(fieldNo)].Type;
}

// ---- encryption ------------------------------------------------------------

void TVizuDataManager::ChangeBufferEncryption(uint8_t* record, int mode) {
  FCipher.SetPassword(FPassword);
  dbengine::ChangeBufferEncryption(FCipher, {FGeometry.DataSize, FGeometry.CrcOffset}, record,
                                   mode);
}

bool TVizuDataManager::CheckPasswordAgainstFile() {
  // Record 0, or on an empty table the slot it leaves behind (every record
  // that ever stood there, and the probe written at creation, is enciphered
  // under the table password). An empty table without such a slot was made
  // elsewhere and has nothing to check against.
  const int64_t needed = FGeometry.RecordPosition(1);
  if (FHeader.RecordCount == 0 && FDataFile->GetSize() < needed) return true;
  std::vector<uint8_t> record(static_cast<size_t>(FGeometry.RecordSize));
  try {
    FDataFile->Seek(FGeometry.HeaderSize, soFromBeginning);
    FDataFile->ReadBuffer(record.data(), FGeometry.RecordSize);
    TTableCipher cipher;
    cipher.SetPassword(FPassword);
    dbengine::ChangeBufferEncryption(cipher, {FGeometry.DataSize, FGeometry.CrcOffset},
                                     record.data(), 0);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void TVizuDataManager::CheckEncryptionFlag() {
  // Every enciphered record carries the check text of its plain field data;
  // a plain one carries none, or (deciphered earlier) the text of its data.
  // Record 0 (or the slot an empty encrypted table keeps) tells which the
  // records are, so a flag damaged either way never hands out ciphertext as
  // field values, nor makes plain records ask for a password.
  if (FDataFile->GetSize() < FGeometry.RecordPosition(1)) return;
  if (FHeader.RecordCount == 0 && !FHeader.Encrypted) return;
  std::vector<uint8_t> record(static_cast<size_t>(FGeometry.RecordSize));
  FDataFile->Seek(FGeometry.HeaderSize, soFromBeginning);
  FDataFile->ReadBuffer(record.data(), FGeometry.RecordSize);
  const uint8_t* slot = record.data() + FGeometry.CrcOffset;
  bool sound;
  if (FHeader.Encrypted)
    sound = slot[0] != 0;
  else
    sound = slot[0] == 0 || CheckBufferCrc(record.data(), FGeometry.DataSize, slot);
  if (!sound)
    throw TDamagedTableFile("Error in TVizuDataManager.OpenTable - damaged header in file " +
                            FTableName + ".dat: the encrypted flag (" +
                            std::to_string(FHeader.Encrypted) +
                            ") does not match the records.");
}

void TVizuDataManager::CorrectAutoIncValue() {
  // A value below the highest record id would hand out ids that exist and
  // hide records from scans, which stop at the value. Index 0 orders the
  // records by id; the header follows in memory, as the BLOB record count
  // does, and the next flush writes it. At open, index 0 may be the stored
  // order, not checked yet (which would read every record): its last record
  // is taken as it is, and the value is checked again should the check sort
  // the index anew (BuildIndex). Either way it is only ever raised, to an id
  // that exists.
  if (FHeader.RecordCount <= 0 || IndexCount() == 0) return;
  const TTableIndex& index = Index(0);
  const TvzIndexOrder& ids = index.Array;
  if (ids.Count() < FHeader.RecordCount || IndexHeader(0).FieldNumbers.size() != 1 ||
      IndexHeader(0).FieldNumbers[0] != kRecordIdFieldNo || !(index.UpToDate || index.Unchecked))
    return;
  if (index.UpToDate) FAutoIncCheckOwed = false;
  const bool descending = IndexHeader(0).DescendingAll;
  const int32_t last = ids[descending ? 0 : FHeader.RecordCount - 1];
  int32_t highest;
  try {
    std::memcpy(&highest, FCache->GetRecordDataPtr(last) + FGeometry.IdOffset, 4);
  } catch (const std::exception&) {
    return;  // a record missing from the file is reported when it is read
  }
  if (highest > FHeader.AutoIncValue) {
    EngineLog("TVizuDataManager.OpenTable - " + FTableName + ": the stored auto-increment value " +
              std::to_string(FHeader.AutoIncValue) + " is below the highest record id " +
              std::to_string(highest) + "; corrected.");
    FHeader.AutoIncValue = highest;
  }
}

bool TVizuDataManager::TryToOpenEncryptedTable() {
  TEngineGuard guard(FSection);
  if (FPassword.empty()) return false;
  bool openedHere = false;
  if (!FDataFile) {
    try {
      if (!OpenFiles(false)) {
        CloseFiles();
        return false;
      }
    } catch (const std::exception&) {
      CloseFiles();
      return false;
    }
    openedHere = true;
  }
  bool result = true;
  if (FHeader.Encrypted) {
    // A password this process proved for this very file pays the delay
    // once; the first record is checked under it all the same, and a proof
    // the file no longer bears out goes before the full check.
    const TPasswordProofKey proof = PasswordProofKeyOf(FStore.ProofFile(), FTableName);
    bool proved = false;
    if (HasPasswordProof(proof, FPassword)) {
      proved = CheckPasswordAgainstFile();
      if (!proved) ForgetPasswordProof(proof);
    }
    if (proved) {
      result = true;
    } else {
      // The real clock, not the system seam: a fixed test clock must not
      // make the delay endless.
      const uint32_t start = platform::GetTickCount();
      std::vector<uint8_t> buffer(static_cast<size_t>(FGeometry.DatasetBufferSize()));
      do {
        std::fill(buffer.begin(), buffer.end(), uint8_t{0});
        TCipher_Rijndael(FPassword).EncodeBuffer(buffer.data(), buffer.data(), FGeometry.DataSize);
        TCipher_Rijndael(FPassword).DecodeBuffer(buffer.data(), buffer.data(), FGeometry.DataSize);
      } while (platform::GetTickCount() - start < kPasswordDelayMs);
      result = CheckPasswordAgainstFile();
      if (result) NotePasswordProof(proof, FPassword);
    }
  }
  if (openedHere) CloseFiles();
  return result;
}

bool TVizuDataManager::IsTableEncrypted() {
  TEngineGuard guard(FSection);
  if (FOpened) return FHeader.Encrypted != 0;
  bool result = false;
  if (OpenFiles(false)) result = FHeader.Encrypted != 0;
  CloseFiles();
  FFields.clear();
  return result;
}

// ---- the registry ----------------------------------------------------------

namespace {

struct TRegistry {
  std::vector<std::unique_ptr<TVizuDataManager>> Managers;
};
TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

void Unregister(TVizuDataManager* manager) {
  auto& list = Registry().Managers;
  auto it =
      std::find_if(list.begin(), list.end(), [&](const auto& m) { return m.get() == manager; });
  if (it == list.end()) return;
  std::unique_ptr<TVizuDataManager> owned = std::move(*it);
  list.erase(it);
  owned.reset();
}

}  // namespace

TETblCriticalSection& DataManagerListSection() {
  static TETblCriticalSection section(TLockLevel::DataManagerList);
  return section;
}

TVizuDataManager* vzFindDataManager(TTableStore& store, const platform::AnsiString& tableName) {
  TEngineGuard guard(DataManagerListSection());
  const platform::AnsiString key = FileNameKey(tableName);
  for (const auto& m : Registry().Managers)
    if (&m->Store() == &store && FileNameKey(m->TableName()) == key) return m.get();
  return nullptr;
}

int vzConnectDataset(TTableStore& store, const platform::AnsiString& tableName,
                     TVizuDatasetLink& dataset, TVizuDataManager*& manager) {
  TEngineGuard guard(DataManagerListSection());
  manager = nullptr;
  TVizuDataManager* m = vzFindDataManager(store, tableName);
  const bool made = m == nullptr;
  if (made) {
    Registry().Managers.push_back(std::make_unique<TVizuDataManager>(tableName, store));
    m = Registry().Managers.back().get();
  }
  int result;
  try {
    result = m->ConnectDataset(dataset);
  } catch (...) {
    if (made && m->GetDatasetCount() == 0) Unregister(m);
    throw;
  }
  if (result != otOpened) {
    if (made && m->GetDatasetCount() == 0) Unregister(m);
    return result;
  }
  manager = m;
  return result;
}

void vzDisconnectDataset(TVizuDataManager& manager, TVizuDatasetLink& dataset) {
  TEngineGuard guard(DataManagerListSection());
  {
    TEngineGuard tableGuard(manager.Section());
    if (!manager.HasDataset(&dataset)) return;
    if (!manager.RemoveDataset(dataset)) return;
    // The last user: write and close. A close that fails raises here and
    // keeps the manager registered with its changes.
    manager.CloseTable();
  }
  Unregister(&manager);
}

void vzWithTableManager(TTableStore& store, const platform::AnsiString& tableName,
                        const std::function<void(TVizuDataManager&)>& fn) {
  TEngineGuard guard(DataManagerListSection());
  if (TVizuDataManager* existing = vzFindDataManager(store, tableName)) {
    if (existing->GetDatasetCount() > 0 || existing->Opened())
      Fail("Error in TVizuDataManager - table \"" + tableName + "\" is in use.");
    Unregister(existing);
  }
  Registry().Managers.push_back(std::make_unique<TVizuDataManager>(tableName, store));
  TVizuDataManager* m = Registry().Managers.back().get();
  try {
    fn(*m);
  } catch (...) {
    Unregister(m);
    throw;
  }
  Unregister(m);
}

int vzDataManagerCount() {
  TEngineGuard guard(DataManagerListSection());
  return static_cast<int>(Registry().Managers.size());
}

}  // namespace dbengine
