// Creation, deletion, emptying, renaming, copying and saving of a table,
// and the conversion of old data files (operations of TVizuDataManager).
#include <algorithm>
#include <cstring>
#include <utility>

#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBStorage.h"
#include "dbengine/table/BufferLog.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/FlushJournal.h"
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

// The four files of a table in the order file operations take them.
constexpr const char* kFileOrder[] = {".bdf", ".bif", ".idx", ".dat"};
// A new index image that a crash left before it replaced the index file.
constexpr const char* kNewIndexFile = ".idn";

bool IsValidName(const platform::AnsiString& name) {
  if (name.find_first_of(".[]") != platform::AnsiString::npos) return false;
  auto blankOrControl = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  return name.empty() || (!blankOrControl(name.front()) && !blankOrControl(name.back()));
}

std::string InvalidNameText(const char* kind, const platform::AnsiString& name) {
  return std::string("Invalid ") + kind + " name \"" + name + "\". " +
         "Make sure that the name doen't contain a period (.)," +
         "bracket ([]) leading or trailing space, or non-printable " +
         "character such as a carriage return";
}

}  // namespace

void TVizuDataManager::CreateTable(const TFieldDefs& fieldDefs, const TIndexDefs& indexDefs,
                                   bool createAutoIndexes, int32_t recordCacheSetting) {
  TEngineGuard guard(FSection);
  for (const auto& f : fieldDefs)
    if (f.Name.size() > static_cast<size_t>(kMaxFieldNameLength))
      Fail("Field name must have <= 253 chars. Please shorten field name \"" + f.Name + "\"");
  for (const auto& i : indexDefs) {
    if (i.Name.size() > static_cast<size_t>(kMaxFieldNameLength))
      Fail("Index name must have <= 253 chars. Please shorten index name \"" + i.Name + "\"");
    if (i.Name.empty()) Fail("Index name cannot be not blank. Please set non-blank index name.");
  }
  for (const auto& f : fieldDefs)
    if (!IsValidName(f.Name)) Fail(InvalidNameText("field", f.Name));
  for (const auto& i : indexDefs)
    if (!IsValidName(i.Name)) Fail(InvalidNameText("index", i.Name));

  FRecordCacheSetting = recordCacheSetting;
  FOpened = false;
  InitTable();

  const auto idField = std::find_if(fieldDefs.begin(), fieldDefs.end(),
                                    [](const TFieldDef& f) { return f.DataType == ftAutoInc; });
  if (idField != fieldDefs.end()) {
    FHeader.IdFlag = kRecordIdExposed;
    FHeader.IdFieldName = idField->Name;
  } else {
    FHeader.IdFlag = kRecordIdHidden;
    // The hidden name must not hide a field of the same name.
    FHeader.IdFieldName = GetTemporaryName(
        "id", [&](const std::string& name) { return FindFieldInSourceTable(fieldDefs, name); });
  }
  std::vector<TFieldHeader> fields;
  for (auto it = fieldDefs.begin(); it != fieldDefs.end(); ++it) {
    if (it == idField) continue;
    if (it->Name.empty()) Fail("TVizuDataManager.CreateTable - field name is empty.");
    TFieldHeader h;
    h.Name = it->Name;
    h.Type = it->DataType == ftAutoInc ? ftInteger : it->DataType;
    h.Size = it->Size;
    h.Required = it->Required;
    h.Width = FieldStoredWidth(h.Type, it->Size);
    if (h.Width == -2 || !IsSupportedFieldType(h.Type))
      Fail("Error in TVizuDataManager.CreateTable - Unsupported DB type!");
    if (h.Width == -1) {
      if (h.Type == ftString) Fail("Error in TVizuDataManager.CreateTable - illegal string size !");
      if (h.Type == ftBytes) Fail("Error in TVizuDataManager.CreateTable - illegal ftBytes size !");
      Fail("Error in TVizuDataManager.CreateTable - illegal wide string size !");
    }
    fields.push_back(std::move(h));
  }
  TRecordGeometry geometry;
  if (const std::string problem = ComputeGeometry(kCurrentTableVersion, fields, geometry);
      !problem.empty())
    Fail("Error in TVizuDataManager.CreateTable - " + problem + ".");
  FFields = std::move(fields);
  FGeometry = geometry;
  FHeader.FieldCount = static_cast<int32_t>(FFields.size());
  FHasBLOBFields = std::any_of(FFields.begin(), FFields.end(),
                               [](const TFieldHeader& f) { return IsBLOBFieldType(f.Type); });

  try {
    OpenFiles(true);
    SaveTableHeaders(*FDataFile, FHeader, FFields);
    if (FHeader.Encrypted) WritePasswordProbe();
    if (!FHasBLOBFields) {
      for (TAbstractFile** f : {&FBLOBDataFile, &FBLOBHeaderFile})
        FStore.CloseFile(std::exchange(*f, nullptr));
      FStore.vzDeleteFile(FileName(".bdf"), FStoreMode);
      FStore.vzDeleteFile(FileName(".bif"), FStoreMode);
    } else {
      SetUpBLOBStorage(true);
      FBLOB->SaveBLOBHeadersToDisk(true);
    }
    CreateAutoIndexes(createAutoIndexes);
    for (const auto& i : indexDefs)
      if (!IsAutoIndexName(i.Name))
        AddIndex(i.Name, i.Fields, i.Options, i.DescFields, i.CaseInsFields, true);
    SaveIndexesToDisk();
    for (TAbstractFile* f : {FDataFile, FIndexFile, FBLOBHeaderFile, FBLOBDataFile})
      if (f) f->FlushBuffers();
  } catch (...) {
    ReleaseTable();
    throw;
  }
  ReleaseTable();
}

void TVizuDataManager::DeleteTable() {
  TEngineGuard guard(FSection);
  // Left behind, it would stand in for the index file of a new table.
  for (const char* side : {kNewIndexFile, kFlushJournalExtension, kBLOBHeaderLogExtension})
    if (FStore.vzFileExists(FileName(side), FStoreMode)) FStore.vzDeleteFile(FileName(side), FStoreMode);
  for (const char* ext : kFileOrder)
    if (FStore.vzFileExists(FileName(ext), FStoreMode) &&
        !FStore.vzDeleteFile(FileName(ext), FStoreMode))
      Fail("Error in TVizuDataManager.DeleteTable - " + FileName(ext) + " file cannot be deleted.");
}

void TVizuDataManager::EmptyTable() {
  TEngineGuard guard(FSection);
  FOpened = false;
  FReadOnly = false;
  const int result = OpenTable();
  if (result != otOpened)
    Fail("Error in TVizuDataManager.EmptyTable - cannot open table " + FTableName +
         ", result = " + std::to_string(result));
  try {
    if (FLog) FLog->Clear();
    FHeader.RecordCount = 0;
    FHeader.AutoIncValue = 0;
    FHeader.ChangeCounter = 0;
    if (FBLOB) FBLOB->InitEmpty(FBLOB->BlockSize());
    if (UsesFlushJournal()) {
      // The empty .bif, the cut .bdf and header log and the emptied data
      // file go in one journal, like a flush's changes: written one by one,
      // a crash between them would leave the old log's segments over the
      // empty headers (an open refuses that) or records whose values are
      // gone.
      WriteBack(true, true);
      SettleJournal();
    } else {
      if (FBLOB) {
        FBLOB->SaveBLOBHeadersToDisk(true);
        FBLOBHeaderFile->FlushBuffers();
        FBLOBDataFile->FlushBuffers();
      }
      SaveTableHeaders(*FDataFile, FHeader, FFields);
      FDataFile->SetSize(FGeometry.HeaderSize);
      if (FHeader.Encrypted) WritePasswordProbe();
      FDataFile->FlushBuffers();
    }
    for (int32_t i = 0; i < IndexCount(); ++i) {
      SetIndexUpToDate(i, true);  // first: a stored order need not be checked
      IndexArray(i).SetSize(0);
    }
    SaveIndexesToDisk();
  } catch (...) {
    ReleaseTable();
    throw;
  }
  // Everything is written: release without a flush.
  ReleaseTable();
}

void TVizuDataManager::RenameTable(const platform::AnsiString& newName) {
  TEngineGuard guard(FSection);
  const bool sameButCase = FileNameKey(newName) == FileNameKey(FTableName);
  // An interrupted flush's journal goes with the table it belongs to, and
  // so do BLOB header changes not yet in the .bif.
  for (const char* ext :
       {kFlushJournalExtension, kBLOBHeaderLogExtension, ".bdf", ".bif", ".idx", ".dat"}) {
    const platform::AnsiString oldFile = FileName(ext), newFile = newName + ext;
    if (!FStore.vzFileExists(oldFile, FStoreMode)) continue;
    if (!sameButCase && FStore.vzFileExists(newFile, FStoreMode) &&
        !FStore.vzDeleteFile(newFile, FStoreMode))
      Fail("Error in TVizuDataManager.RenameTable - " + oldFile + " file cannot be overwritten");
    if (!FStore.vzRenameFile(oldFile, newFile, FStoreMode))
      Fail("Error in TVizuDataManager.RenameTable - " + oldFile + " file cannot be renamed.");
  }
  FTableName = newName;
}

void TVizuDataManager::CopyTable(const platform::AnsiString& newName,
                                 const platform::AnsiString& destination) {
  TEngineGuard guard(FSection);
  // BLOB header changes not yet in the .bif are part of the table, and so is
  // a flush's journal that a crash left before its changes reached the medium.
  for (const char* ext :
       {kFlushJournalExtension, ".bdf", ".bif", kBLOBHeaderLogExtension, ".idx", ".dat"}) {
    if (!FStore.vzFileExists(FileName(ext), FStoreMode)) continue;
    if (!FStore.vzCopyFile(FileName(ext), newName + ext, destination, FStoreMode))
      Fail("Error in TVizuDataset.CopyTable - " + FileName(ext) + " file cannot be copied.");
  }
}

void TVizuDataManager::SaveTable() {
  TEngineGuard guard(FSection);
  FlushBuffers();
  SettleJournal();
  FlushIndexesToDisk();
  for (const char* ext : kFileOrder) {
    if (!FHasBLOBFields && (std::strcmp(ext, ".bdf") == 0 || std::strcmp(ext, ".bif") == 0))
      continue;
    if (!FStore.SaveFile(FileName(ext)))
      Fail("Error in TVizuDataManager.SaveTable - " + FileName(ext) + " file cannot be saved.");
  }
}

void TVizuDataManager::ConvertToCurrentFormat() {
  TEngineGuard guard(FSection);
  const double version = FHeader.Version;
  if (FReadOnly)
    Fail("Error in TVizuDataManager.ConvertToCurrentTable - table is in ReadOnly mode!");
  if (version < 1.249 && FHasBLOBFields)
    Fail(
        "Error in TVizuDataManager.ConvertToCurrentTable - this table format is not supported, "
        "version = " +
        FormatVersion(version) +
        "\r\nPlease ask the engine maker's support to convert it to a current format.");

  TTableHeader header = FHeader;
  header.Version = kCurrentTableVersion;
  TRecordGeometry geometry;
  if (const std::string problem = ComputeGeometry(header.Version, FFields, geometry);
      !problem.empty())
    Fail("Error in TVizuDataManager.ConvertToCurrentTable - " + problem + ".");
  const TRecordGeometry& old = FGeometry;

  // The current header is larger than the old one, and an old record's
  // trailer may be too: the records move into a new file, which takes the
  // table's name only once it is complete on the medium. Until then the old
  // file is untouched.
  TAbstractFile* target = OpenTableFile(".cnv", true);
  auto failConversion = [&](const std::string& what) {
    Fail("Error in TVizuDataManager.ConvertToCurrentTable - " + what);
  };
  // The records [first, first + n) of the old file in the new layout.
  std::vector<uint8_t> in, out;
  auto convertRecords = [&](int32_t first, int32_t n) {
    in.resize(static_cast<size_t>(n) * old.RecordSize);
    out.assign(static_cast<size_t>(n) * geometry.RecordSize, 0);
    FDataFile->Seek(static_cast<int32_t>(old.RecordPosition(first)), soFromBeginning);
    if (FDataFile->Read(in.data(), static_cast<int32_t>(in.size())) !=
        static_cast<int32_t>(in.size()))
      failConversion("the data file of " + FTableName +
                     " holds fewer records than its header counts.");
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t* s = in.data() + static_cast<size_t>(i) * old.RecordSize;
      uint8_t* d = out.data() + static_cast<size_t>(i) * geometry.RecordSize;
      std::memcpy(d, s, static_cast<size_t>(old.DataSize) + 4);  // field data and record id
      std::memcpy(d + geometry.BitmapOffset, s + old.BitmapOffset,
                  static_cast<size_t>(std::min(old.BitmapSize, geometry.BitmapSize)));
      std::memcpy(d + geometry.CrcOffset, s + old.CrcOffset, kCrcSlotSize);
    }
  };
  // Keep the enciphered slot of an empty table, by which its password is checked.
  const bool probeSlot = FHeader.Encrypted && FHeader.RecordCount == 0 &&
                         FDataFile->GetSize() >= old.RecordPosition(1);
  const int32_t slots = probeSlot ? 1 : FHeader.RecordCount;
  const int32_t batch = std::max(1, (1 << 20) / std::max(old.RecordSize, 1));
  try {
    SaveTableHeaders(*target, header, FFields);
    for (int32_t first = 0; first < slots; first += batch) {
      const int32_t n = std::min(batch, slots - first);
      convertRecords(first, n);
      target->Seek(static_cast<int32_t>(geometry.RecordPosition(first)), soFromBeginning);
      target->WriteBuffer(out.data(), static_cast<int32_t>(out.size()));
    }
    target->FlushBuffers();
    // The old file goes only once the new one reads back whole: the same
    // headers, and every record as converted.
    TTableHeader readHeader;
    std::vector<TFieldHeader> readFields;
    TRecordGeometry readGeometry;
    LoadTableHeaders(*target, FTableName, readHeader, readFields, readGeometry);
    bool same = readHeader.RecordCount == header.RecordCount &&
                readHeader.AutoIncValue == header.AutoIncValue &&
                readHeader.Encrypted == header.Encrypted &&
                readGeometry.RecordSize == geometry.RecordSize &&
                readGeometry.HeaderSize == geometry.HeaderSize &&
                readFields.size() == FFields.size();
    for (size_t i = 0; same && i < FFields.size(); ++i)
      same = readFields[i].Name == FFields[i].Name && readFields[i].Type == FFields[i].Type &&
             readFields[i].Width == FFields[i].Width;
    if (!same) failConversion("the converted data file of " + FTableName + " reads back otherwise.");
    std::vector<uint8_t> back;
    for (int32_t first = 0; first < slots; first += batch) {
      const int32_t n = std::min(batch, slots - first);
      convertRecords(first, n);
      back.resize(out.size());
      target->Seek(static_cast<int32_t>(geometry.RecordPosition(first)), soFromBeginning);
      if (target->Read(back.data(), static_cast<int32_t>(back.size())) !=
              static_cast<int32_t>(back.size()) ||
          back != out)
        failConversion("the converted data file of " + FTableName + " reads back otherwise.");
    }
  } catch (...) {
    FStore.CloseFile(target);
    FStore.vzDeleteFile(FileName(".cnv"), FStoreMode);
    throw;
  }
  FStore.CloseFile(target);

  FStore.CloseFile(std::exchange(FDataFile, nullptr));
  if (!FStore.vzDeleteFile(FileName(".dat"), FStoreMode) ||
      !FStore.vzRenameFile(FileName(".cnv"), FileName(".dat"), FStoreMode))
    Fail("Error in TVizuDataManager.ConvertToCurrentTable - the converted data file of " +
         FTableName + " cannot replace the old one.");
  FDataFile = OpenTableFile(".dat", false);

  FHeader = header;
  FGeometry = geometry;
  if (FLog) {
    FLog->SetFiles(FDataFile, FHasBLOBFields ? FBLOBDataFile : nullptr);
    FLog->SetHeaderSize(FGeometry.HeaderSize);
  }
  if (FBLOB) FBLOB->SetFormatVersion(FHeader.Version);
  FCache = std::make_unique<TvzRecordsArray>(Source(), FCacheDisabled);
  if (version < 2.099) {
    // Old tables had no case-insensitive text indexes and ordered dates
    // differently.
    for (const TFieldHeader& f : FFields)
      if ((f.Type == ftString || f.Type == ftWideString) && GetIndexNo("@@" + f.Name) < 0)
        AddIndex("@@" + f.Name, f.Name, ixCaseInsensitive, "", "", true);
    for (int32_t i = 0; i < IndexCount(); ++i) {
      const auto& numbers = IndexHeader(i).FieldNumbers;
      const bool hasDate = std::any_of(numbers.begin(), numbers.end(), [&](int32_t no) {
        if (no < 0) return false;
        const uint8_t type = FFields[static_cast<size_t>(no)].Type;
        return type == ftDate || type == ftTime || type == ftDateTime;
      });
      if (hasDate) {
        SetIndexUpToDate(i, false);
        BuildIndex(i);
      }
    }
  }
  // The index file follows the table into the current layout.
  SaveIndexesToDisk();
}

}  // namespace dbengine
