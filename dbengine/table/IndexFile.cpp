// The index file <table>.idx: reading it at open, writing it whole, and the
// swap that replaces it (operations of TVizuDataManager).
//
// Layout (little-endian): a 16-byte head (change counter, index count,
// version double); per stored index its name block (256 bytes, 21 up to
// version 4.499), field count, field numbers, ascending and
// case-insensitive bitmaps, the two "all" flags and the options byte (read
// only above version 2.199); then, when the table has records, one array of
// record numbers per stored index. Temporary ("$") indexes are never stored.
//
// The file comes from outside: counts are checked against what the file
// holds before anything is sized from them, and arrays are used only when
// each one is a permutation of the record numbers and found in order (when
// the index is first used).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "dbengine/storage/files/AbstractFile.h"
#include "dbengine/table/EngineLocks.h"
#include "dbengine/table/TableIndex.h"

namespace dbengine {
namespace {

[[noreturn]] void Fail(const std::string& message) {
  throw platform::Exception(message);
}

constexpr int32_t kIndexHeadSize = 16;
// Where a new index image is written before it replaces <table>.idx.
constexpr const char* kNewIndexExtension = ".idn";

int32_t NameBlockSize(double version) {
  return version <= 4.499 ? 21 : 256;
}

class TImageWriter {
 public:
  explicit TImageWriter(std::vector<uint8_t>& out) : FOut(out) {}
  template <class T>
  void Put(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    FOut.insert(FOut.end(), p, p + sizeof v);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    FOut.insert(FOut.end(), b, b + n);
  }

 private:
  std::vector<uint8_t>& FOut;
};

class TImageReader {
 public:
  TImageReader(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  size_t Left() const { return FSize - FPos; }
  template <class T>
  bool Get(T& v) {
    if (Left() < sizeof v) return false;
    std::memcpy(&v, FData + FPos, sizeof v);
    FPos += sizeof v;
    return true;
  }
  const uint8_t* Take(size_t n) {
    if (Left() < n) return nullptr;
    const uint8_t* p = FData + FPos;
    FPos += n;
    return p;
  }

 private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

}  // namespace

// ---- reading -----------------------------------------------------------------

void TVizuDataManager::LoadIndexesFromDisk() {
  TEngineGuard guard(FSection);
  ClearIndexes();
  FIndexFileSalvaged = false;
  FIndexFileCounter = FHeader.ChangeCounter;
  // Until index 0 is known to be in order (CorrectAutoIncValue).
  FAutoIncCheckOwed = true;
  const int32_t records = FHeader.RecordCount;

  // A file that holds the arrays for this table's record count ends with
  // them (count x records x 4 bytes): only what comes before is read into
  // memory here, the arrays go straight into the index orders below.
  // Definitions that do not fit that part are read again from the whole
  // file, as any other file is.
  const int32_t fileSize = FIndexFile ? FIndexFile->GetSize() : 0;
  int64_t arraysSize = 0;
  if (fileSize >= kIndexHeadSize && records > 0) {
    uint8_t head[kIndexHeadSize];
    FIndexFile->Seek(0, soFromBeginning);
    if (FIndexFile->Read(head, kIndexHeadSize) == kIndexHeadSize) {
      int32_t stored = 0;
      std::memcpy(&stored, head + 4, 4);
      const int64_t size = int64_t(stored) * records * 4;
      if (stored > 0 && size <= fileSize - kIndexHeadSize) arraysSize = size;
    }
  }
  std::vector<uint8_t> file;
  const auto readFile = [&](int64_t size) {
    file.clear();
    if (size <= 0) return;
    file.resize(static_cast<size_t>(size));
    FIndexFile->Seek(0, soFromBeginning);
    file.resize(static_cast<size_t>(
        std::max(0, FIndexFile->Read(file.data(), static_cast<int32_t>(size)))));
  };
  readFile(fileSize - arraysSize);
  TIndexFileHead defs = ReadIndexDefinitions(file.data(), file.size(), FSalvageIndexes);
  if ((!defs.Usable || defs.Further > 0) && arraysSize > 0) {
    arraysSize = 0;
    readFile(fileSize);
    defs = ReadIndexDefinitions(file.data(), file.size(), FSalvageIndexes);
  }
  // What follows the definitions in the image read: the arrays, unless they
  // are read straight from the file.
  TImageReader in(file.data() + defs.End, file.size() - defs.End);

  if (!defs.Usable || defs.Further > 0) {
    // The definitions (the library's named indexes among them) are not all
    // there to read: the .dat file holds none of them, and every table is
    // created with its index file, so automatic indexes in their place
    // would lose the others for good once written. The table is not opened
    // and the file is kept; a repair reads what is left and builds the
    // table anew.
    ClearIndexes();
    if (!FSalvageIndexes) {
      const char* what = !FIndexFile        ? "is missing"
                         : file.empty()     ? "is empty"
                         : defs.Further > 0 ? "holds more index definitions than its head announces"
                                            : "is damaged (its index definitions cannot be read)";
      throw TDamagedTableFile("Error in TVizuDataManager.LoadIndexesFromDisk - the index file of " +
                              FTableName + " " + what + "; repair the table to rebuild it.");
    }
    FIndexFileSalvaged = true;
    if (defs.Indexes.empty()) {
      CreateAutoIndexes(defs.AutoNames > 1);
    } else {
      FIndexes = std::move(defs.Indexes);
    }
    BuildAllIndexes();
    return;
  }
  FIndexes = std::move(defs.Indexes);
  if (defs.Version != FHeader.Version) FIndexesDirty = true;
  if (records <= 0) {
    for (auto& index : FIndexes) index->PrefixesCurrent = true;  // nothing to hold
    return;
  }

  // Arrays: only when they belong to this state of the table and the file
  // holds all of them; each must be a permutation of the record numbers.
  // The file holds no record count of its own: arrays of another length
  // than the table's make the file's size differ.
  const size_t arraysLeft = arraysSize > 0 ? static_cast<size_t>(arraysSize) : in.Left();
  const bool inPlace =
      arraysSize == 0 ||
      (in.Left() == 0 && file.size() == static_cast<size_t>(fileSize - arraysSize));
  const bool current =
      defs.Counter == FHeader.ChangeCounter && inPlace &&
      arraysLeft == static_cast<size_t>(defs.Count) * static_cast<size_t>(records) * 4;
  if (!current) {
    BuildAllIndexes();
    FIndexesDirty = true;
    return;
  }
  // Text orders depend on the collation of the program that stored the
  // arrays, and any array may have been damaged into another permutation: a
  // search in an index out of order would miss existing keys. Checking the
  // order reads every record, so it is left to the index's first use
  // (BuildIndex; every use of an index goes through it), where it reads the
  // records in file order and compares key prefixes; a table opens without
  // reading its records. An array that is no permutation is damaged and
  // sorted again at once (reading the records).
  std::vector<uint64_t> seen((static_cast<size_t>(records) + 63) / 64);  // one bit per record
  if (arraysSize > 0)
    FIndexFile->Seek(fileSize - static_cast<int32_t>(arraysSize), soFromBeginning);
  for (int32_t i = 0; i < IndexCount(); ++i) {
    auto& index = FIndexes[static_cast<size_t>(i)];
    const size_t arrayBytes = static_cast<size_t>(records) * 4;
    index->Array.SetSize(records);
    if (arraysSize == 0) {
      std::memcpy(index->Array.Data(), in.Take(arrayBytes), arrayBytes);
    } else if (FIndexFile->Read(index->Array.Data(), static_cast<int32_t>(arrayBytes)) !=
               static_cast<int32_t>(arrayBytes)) {
      // The file ended early after all: as a file of another length.
      BuildAllIndexes();
      FIndexesDirty = true;
      return;
    }
    std::fill(seen.begin(), seen.end(), uint64_t{0});
    const int32_t* items = index->Array.Data();
    bool permutation = true;
    for (int32_t k = 0; k < records && permutation; ++k) {
      const int32_t r = items[k];
      if (r < 0 || r >= records) {
        permutation = false;
        break;
      }
      uint64_t& word = seen[static_cast<size_t>(r) >> 6];
      const uint64_t bit = uint64_t{1} << (r & 63);
      permutation = (word & bit) == 0;
      word |= bit;
    }
    index->UpToDate = false;
    index->PrefixesCurrent = false;
    index->Unchecked = permutation;
    if (!permutation) {
      BuildIndex(i);
      // The stored arrays no longer match memory, whatever the counters say.
      FIndexesDirty = true;
    }
  }
}

namespace {

// One index definition at the reader's place, read into h; false when it is
// not sound or not whole. A definition is sound when its name is not empty,
// its field count is positive and below (fields + 1)^2 x 10, all its parts
// are in the image and every field number names the record id or an
// indexable field. Strict also asks what every writer of the format does
// and what the record numbers of an array never look like: a name without
// zero bytes, zero-filled to the end of its block. Only strict reads look
// for definitions past the announced count, so that an array taken for one
// cannot make a sound file look damaged.
bool ReadDefinition(TImageReader& in, double version, const std::vector<TFieldHeader>& fields,
                    bool strict, IndexHeaderType& h) {
  const int32_t nameBlock = NameBlockSize(version);
  const int64_t fieldCount = static_cast<int64_t>(fields.size());
  const int64_t maxKeyFields = (fieldCount + 1) * (fieldCount + 1) * 10;
  const uint8_t* name = in.Take(static_cast<size_t>(nameBlock));
  int32_t n = 0;
  if (!name || name[0] == 0 || name[0] >= nameBlock || !in.Get(n) || n <= 0 || n > maxKeyFields ||
      in.Left() / 4 < static_cast<size_t>(n))
    return false;
  if (strict) {
    const uint8_t* text = name + 1;
    const uint8_t* rest = text + name[0];
    if (std::find(text, rest, uint8_t{0}) != rest ||
        std::any_of(rest, name + nameBlock, [](uint8_t b) { return b != 0; }))
      return false;
  }
  h.Name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  h.FieldNumbers.resize(static_cast<size_t>(n));
  bool sound = true;
  for (int32_t& no : h.FieldNumbers) {
    in.Get(no);
    sound = sound && (no == kRecordIdFieldNo ||
                      (no >= 0 && no < fieldCount &&
                       IsFieldTypeCanCompriseIndex(fields[static_cast<size_t>(no)].Type)));
  }
  const size_t bitmapSize = static_cast<size_t>((n + 7) / 8);
  const uint8_t* ascending = in.Take(bitmapSize);
  const uint8_t* caseIns = in.Take(bitmapSize);
  uint8_t caseAll = 0, descAll = 0, options = 0;
  if (!sound || !ascending || !caseIns || !in.Get(caseAll) || !in.Get(descAll) ||
      (version > 2.199 && !in.Get(options)))
    return false;
  if (strict && (caseAll > 1 || descAll > 1)) return false;
  h.AscendingBits.assign(ascending, ascending + bitmapSize);
  h.CaseInsensitiveBits.assign(caseIns, caseIns + bitmapSize);
  h.CaseInsensitiveAll = caseAll != 0;
  h.DescendingAll = descAll != 0;
  h.Options = options;
  return true;
}

}  // namespace

TVizuDataManager::TIndexFileHead TVizuDataManager::ReadIndexDefinitions(const uint8_t* image,
                                                                        size_t size,
                                                                        bool salvage) const {
  TIndexFileHead head;
  TImageReader in(image, size);
  double version = 0;
  const bool whole = in.Get(head.Counter) && in.Get(head.Count) && in.Get(version);
  bool usable = whole && head.Count > 0;
  // The file is read in the layout of the version it names: a conversion
  // stopped after the data file was replaced leaves it in the old one (it is
  // written in the table's layout at the next save).
  head.Version =
      whole && version > 1.0 && version <= kCurrentTableVersion ? version : FHeader.Version;
  const auto take = [&](const IndexHeaderType& h) {
    auto index = std::make_unique<TTableIndex>();
    index->Header = h;
    CompileIndexKeys(*index);
    index->UpToDate = true;
    head.Indexes.push_back(std::move(index));
  };
  size_t soundEnd = size - in.Left();  // after the last sound definition
  for (int32_t i = 0; usable && i < head.Count; ++i) {
    IndexHeaderType h;
    usable = ReadDefinition(in, head.Version, FFields, false, h);
    if (!usable) break;
    soundEnd = size - in.Left();
    if (IsAutoIndexName(h.Name)) ++head.AutoNames;
    take(h);
  }
  head.Usable = usable;
  head.End = soundEnd;
  if (!whole || (!usable && !salvage)) {
    head.Indexes.clear();
    return head;
  }
  // A head whose count was lowered (to 0 too) announces fewer definitions
  // than follow it: the rest stand where the arrays should begin. A salvage
  // also looks for them after a fault, from the end of the last sound one.
  TImageReader rest(image + soundEnd, size - soundEnd);
  for (;;) {
    IndexHeaderType h;
    TImageReader at = rest;
    if (!ReadDefinition(at, head.Version, FFields, true, h)) break;
    rest = at;
    ++head.Further;
    if (salvage) take(h);
  }
  return head;
}

// ---- writing -------------------------------------------------------------------

void TVizuDataManager::SaveIndexesToDisk() {
  TEngineGuard guard(FSection);
  // The damaged file stays as it was found until the table is rebuilt.
  if (FIndexFileSalvaged)
    Fail("Error in TVizuDataManager.SaveIndexesToDisk - the index file of " + FTableName +
         " is damaged; the table is open for its repair only.");
  const int32_t records = FHeader.RecordCount;
  if (records > 0) UpdateAllIndexes();

  std::vector<uint8_t> image;
  TImageWriter out(image);
  const auto stored =
      static_cast<int32_t>(std::count_if(FIndexes.begin(), FIndexes.end(), [](const auto& index) {
        return !IsTemporaryIndexName(index->Header.Name);
      }));
  out.Put(FHeader.ChangeCounter);
  out.Put(stored);
  out.Put(FHeader.Version);
  const int32_t nameBlock = NameBlockSize(FHeader.Version);
  std::vector<uint8_t> name(static_cast<size_t>(nameBlock));
  for (const auto& index : FIndexes) {
    const IndexHeaderType& h = index->Header;
    if (IsTemporaryIndexName(h.Name)) continue;
    std::fill(name.begin(), name.end(), uint8_t{0});
    const size_t length = std::min(h.Name.size(), static_cast<size_t>(nameBlock - 1));
    name[0] = static_cast<uint8_t>(length);
    std::memcpy(name.data() + 1, h.Name.data(), length);
    out.Bytes(name.data(), name.size());
    const int32_t n = h.FieldCount();
    out.Put(n);
    out.Bytes(h.FieldNumbers.data(), static_cast<size_t>(n) * 4);
    std::vector<uint8_t> bits = h.AscendingBits;
    bits.resize(static_cast<size_t>((n + 7) / 8), 0);
    out.Bytes(bits.data(), bits.size());
    bits = h.CaseInsensitiveBits;
    bits.resize(static_cast<size_t>((n + 7) / 8), 0);
    out.Bytes(bits.data(), bits.size());
    out.Put(static_cast<uint8_t>(h.CaseInsensitiveAll ? 1 : 0));
    out.Put(static_cast<uint8_t>(h.DescendingAll ? 1 : 0));
    out.Put(h.Options);
  }
  if (records > 0) {
    image.reserve(image.size() + static_cast<size_t>(stored) * static_cast<size_t>(records) * 4);
    // Copied out, so that an order held in runs stays so (see IndexOrder.h).
    std::vector<int32_t> order(static_cast<size_t>(records));
    for (const auto& index : FIndexes)
      if (!IsTemporaryIndexName(index->Header.Name)) {
        index->Array.CopyTo(order.data(), 0, records);
        out.Bytes(order.data(), static_cast<size_t>(records) * 4);
      }
  }
  WriteIndexImage(image);
  FIndexFileCounter = FHeader.ChangeCounter;
  FIndexesDirty = false;
}

// The old image stays whole until the new one is complete on the medium:
// the new image goes into <table>.idn, which then takes the place of
// <table>.idx. A crash leaves either the old .idx (and a partial .idn,
// dropped at the next open) or the complete .idn without .idx (taken at the
// next open, RecoverIndexFile).
void TVizuDataManager::WriteIndexImage(const std::vector<uint8_t>& image) {
  const platform::AnsiString newName = FileName(kNewIndexExtension);
  const platform::AnsiString oldName = FileName(".idx");
  // Stores neither delete nor rename open files. A swap that failed before
  // is finished first: its new image may be the only complete one.
  if (FIndexFile) FStore.CloseFile(std::exchange(FIndexFile, nullptr));
  RecoverIndexFile();
  try {
    TAbstractFile* target = OpenTableFile(kNewIndexExtension, true);
    try {
      target->WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
      target->FlushBuffers();
    } catch (...) {
      FStore.CloseFile(target);
      FStore.vzDeleteFile(newName, FStoreMode);
      throw;
    }
    FStore.CloseFile(target);
    if ((FStore.vzFileExists(oldName, FStoreMode) && !FStore.vzDeleteFile(oldName, FStoreMode)) ||
        !FStore.vzRenameFile(newName, oldName, FStoreMode))
      Fail("Error in TVizuDataManager.SaveIndexesToDisk - the new index file of " + FTableName +
           " cannot replace the old one.");
  } catch (...) {
    // The table keeps an index file open: the old one, or the new image
    // when the old one is already gone.
    try {
      if (FStore.vzFileExists(oldName, FStoreMode))
        FIndexFile = OpenTableFile(".idx", false);
      else if (FStore.vzFileExists(newName, FStoreMode))
        FIndexFile = OpenTableFile(kNewIndexExtension, false);
    } catch (const std::exception&) {
      FIndexFile = nullptr;
    }
    throw;
  }
  FIndexFile = OpenTableFile(".idx", false);
}

void TVizuDataManager::FlushIndexesToDisk() {
  TEngineGuard guard(FSection);
  if (FReadOnly || FFilesReadOnly || FIndexFileSalvaged) return;
  int32_t counter = -1;
  if (FIndexFile && FIndexFile->GetSize() >= kIndexHeadSize) {
    FIndexFile->Seek(0, soFromBeginning);
    if (FIndexFile->Read(&counter, 4) != 4) counter = -1;
  }
  if (counter != FHeader.ChangeCounter || FIndexesDirty) SaveIndexesToDisk();
}

// Finishes or drops a swap that a crash interrupted (see WriteIndexImage).
void TVizuDataManager::RecoverIndexFile() {
  const platform::AnsiString newName = FileName(kNewIndexExtension);
  if (!FStore.vzFileExists(newName, FStoreMode)) return;
  if (FStore.vzFileExists(FileName(".idx"), FStoreMode)) {
    if (!FReadOnly) FStore.vzDeleteFile(newName, FStoreMode);
  } else if (!FReadOnly) {
    FStore.vzRenameFile(newName, FileName(".idx"), FStoreMode);
  }
}

}  // namespace dbengine
