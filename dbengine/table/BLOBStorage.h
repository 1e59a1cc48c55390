#pragma once
// The BLOB storage of one physical table: values of its BLOB fields (type
// codes 15 to 18) kept outside the records, in fixed-size blocks of the BLOB
// data file <table>.bdf, described by the BLOB header file <table>.bif
// (BLOBHeaderFile.h), which is held here in memory while the table is open
// and written back whole at each save; a journalled table saves most of its
// changes to the header change log instead (BLOBHeaderLog.h).
//
// A value is stored compressed at the table's BLOB compression level and,
// for an encrypted table, enciphered with Rijndael under the table password;
// its CRC-32 check text (Base 64, at most 12 characters) is kept in its
// header. Its blocks reach the .bdf through the table's write-behind log.
//
// Allocation: the free list is held in block order with touching runs joined.
// A value takes the head of the smallest free run that holds it; when none
// does, new blocks at the end of the .bdf while little of the file is free,
// else the largest free runs (AllocateRuns tells why). Blocks released by
// deleting or rewriting a value are not handed out again until a save has
// recorded them as free: until then the .bif on the medium may still name
// them as the value's, and after a crash that image must find its values
// intact.
//
// Owner contract (the physical table manager, which calls every operation
// under its section):
//  - it sets the files (.bif, .bdf), the store and shadow name of the .bif,
//    the write-behind log, the field types, compression level, encryption,
//    format version and read-only flag before loading or creating, and keeps
//    the files, the store and the log alive while this object uses them;
//  - after each vzWriteBLOBValue it runs its own overflow check; before
//    SaveBLOBHeadersToDisk it flushes the log, so that every block the saved
//    headers name is in the .bdf;
//  - at open it calls LoadBLOBHeadersFromDisk and then, when the BLOB record
//    count differs from the table's record count, RepairBLOBRecordCount.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/storage/compression/Etblcompress.h"
#include "dbengine/table/BLOBHeaderFile.h"
#include "dbengine/table/BLOBHeaderLog.h"
#include "dbengine/table/BLOBHeaders.h"
#include "dbengine/table/BLOBParts.h"
#include "dbengine/table/IntArrays.h"
#include "platform/Streams.h"

namespace dbengine {

class TCipher_Rijndael;
class TvzBufferLogArray;

// True when a value starts with the picture prefix of a graphic field:
// 01 00 00 01, four bytes of any value, then "BM" (at least 10 bytes).
bool vzHasGraphicPrefix(const void* data, int64_t size);

class TvzBLOBStorage {
 public:
  TvzBLOBStorage();
  ~TvzBLOBStorage();
  TvzBLOBStorage(const TvzBLOBStorage&) = delete;
  TvzBLOBStorage& operator=(const TvzBLOBStorage&) = delete;

  // ---- settings --------------------------------------------------------
  // headerFile: the open .bif; dataFile: the open .bdf.
  void SetFiles(TAbstractFile* headerFile, TAbstractFile* dataFile);
  // Where the .bif's shadow copy goes (BLOBHeaderShadowName of the table);
  // without a store saves rewrite the .bif in place.
  void SetShadow(TAbstractPlainFileSystem* store, const platform::AnsiString& shadowName);
  void SetLog(TvzBufferLogArray* log) { FLog = log; }
  // The type codes of the table's fields in field order (the record id not
  // counted); decides which fields are BLOB fields and their order.
  void SetFieldTypes(std::vector<uint8_t> fieldTypes);
  void SetCompressionLevel(TCompressionLevel level) { FLevel = level; }
  // An empty password on an encrypted table fails each value operation.
  void SetEncryption(bool encrypted, const platform::AnsiString& password);
  // The table's format version (.dat header): below 1.249 the .bif holds the
  // image uncompressed, from 1.249 up to 2.199 it is refused.
  void SetFormatVersion(double version) { FFormatVersion = version; }
  // Without force, a read-only table's headers are never written.
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  // The table's name, for the messages that must name it.
  void SetTableName(const platform::AnsiString& name) { FTableName = name; }
  // What a read runs when the log holds entries; by default the log is
  // flushed and the headers saved (not forced).
  void SetFlushBeforeRead(std::function<void()> flush) { FFlushBeforeRead = std::move(flush); }

  // ---- the header file -------------------------------------------------
  // An empty BLOB state: the block size (512 when not positive), no records,
  // no free runs, the BLOB field count of the field types, version 4.5.
  void InitEmpty(int32_t blockSize);
  // Reads the .bif (or its shadow copy when the .bif is torn and the shadow
  // whole) into memory; next free block := .bdf size div block size. Raises
  // when neither holds a usable image, when the table's version is refused,
  // or when the file's BLOB field count disagrees with the field types while
  // it holds records. A header whose runs lie outside the image or the .bdf
  // keeps its sizes but loses its runs, so reading it fails with the check
  // error; free runs outside the .bdf or over a value's blocks are dropped;
  // blocks that two values claim are never released (the one whose check
  // passes keeps them). Raises too when the header log is refused, unless
  // a repair salvages it (SetSalvageHeaderLog).
  void LoadBLOBHeadersFromDisk();
  // Writes the .bif (nothing without force on a read-only table or one
  // without BLOB fields). With records: the .bdf reaches the medium first,
  // then the new image; afterwards the headers are held compacted in record
  // order (as a load would give them) and the blocks released since the last
  // save become free. Without records: the .bif gets the bare file header and
  // the .bdf is cut to 0 bytes.
  void SaveBLOBHeadersToDisk(bool force);

  // ---- the header change log (BLOBHeaderLog.h) --------------------------
  // The open .bhl, or none (no log exists, or the table is not journalled).
  // A load applies its segments over the .bif; a whole save cuts it to 0.
  // A .bif that records the log's reach (BLOBHeaderFile.h) has the load
  // refuse a log of another size, a missing one counted as 0 bytes.
  void SetHeaderLog(TAbstractFile* log) { FHeaderLog = log; }
  TAbstractFile* HeaderLog() const { return FHeaderLog; }
  // A repair's load, which must read what it can of a table whose log the
  // load refuses (missing, cut, longer than its reach, damaged, or a
  // segment that does not fit the table): it takes the .bif with every
  // whole segment up to the first one refused (none past the reach) instead
  // of raising, and writes nothing to the files (the shadow copy too stays
  // as found). Off by default.
  void SetSalvageHeaderLog(bool on) { FSalvageHeaderLog = on; }
  // Why a load would refuse the header log log (none: the .bhl is missing)
  // beside the .bif headerFile, reading of the .bif only the log's reach at
  // its end (BLOBHeaderLogCheck.h); empty when it would not. Neither file is
  // written. An open asks it of the files as a pending flush journal makes
  // them before it applies the journal.
  static std::string HeaderLogRefusal(TAbstractFile& headerFile, TAbstractFile* log);
  // After a load: empty when the log was taken whole (or there is none);
  // else what was refused, what was taken and whether header changes of
  // the last flushes are lost, naming the table and the file. The values
  // then held may be older than the ones those flushes saved: the owner
  // keeps such a table from being written (its damage stays as found).
  const std::string& HeaderLogSalvage() const { return FHeaderLogSalvage; }
  // Keeps track of the records whose headers change, so that a flush can
  // save only those (SaveBLOBHeaderChanges). Off by default.
  void SetHeaderLogging(bool on);
  bool HeaderLogging() const { return FLogging; }
  // Headers, record count or free runs changed since the last committed save.
  bool HeaderChangesPending() const { return FChangesPending; }
  // Whether the next save should write the .bif whole: without header
  // logging, without records (the .bdf is then cut), or when the log with
  // the pending changes would grow larger than the image, so that the whole
  // saves cost a constant share of the changes written.
  bool WholeSaveDue() const;
  // Appends one segment with the pending changes to the header log (which
  // must be set) and records the log's new reach in the .bif; nothing
  // without pending changes, for a read-only table or one without BLOB
  // fields. Both are writes of one flush: the owner's journal makes them
  // reach the medium together. Like a whole save it records the blocks
  // released since the last save as free; unlike it, the headers stay where
  // they are.
  void SaveBLOBHeaderChanges();
  // The last save, whole or of the changes, reached the medium: what it
  // recorded is no longer pending, and the blocks it recorded as free may
  // be handed out. Until then every change stays pending, so a save that
  // fails is carried by the next one, and with header logging the released
  // blocks stay unavailable, even after a whole save: so the blocks of new
  // values never lie where the files on the medium name a value.
  void HeaderSaveCommitted();

  // ---- records and values ----------------------------------------------
  void vzAddBLOBRecord();
  // Deletes record r's values; the last record's entries take its place.
  void vzDeleteBLOBRecord(int32_t r);
  // Adds empty BLOB records or deletes the ones past recordCount until the
  // BLOB record count equals it; answers the change (added > 0, deleted < 0).
  int32_t RepairBLOBRecordCount(int32_t recordCount);
  // fieldNum is a field number of the table (an index into the field types).
  void vzDeleteBLOBValue(int32_t fieldNum, int32_t r);
  // Stores the stream's bytes as the value (an empty stream deletes it). A
  // value already stored is replaced and its blocks released.
  void vzWriteBLOBValue(platform::TStream* stream, int32_t fieldNum, int32_t r);
  // Replaces the stream's contents with the value and rewinds it. A caller
  // whose record says the value is not null names the field: a header that
  // stores no value for it (size 0 or below) is then damage, raised with the
  // field and the record, never an empty value.
  void vzReadBLOBValue(platform::TStream* stream, int32_t fieldNum, int32_t r,
                       const char* notNullFieldName = nullptr);

  // A value's stored bytes with everything that makes them plain, copied by
  // CopyStoredBLOBValue under the owner's section; the copy shares nothing
  // with the storage, so DecodeStoredBLOBValue deciphers, unpacks and checks
  // it without that section while other sessions use the table.
  struct TStoredValue {
    std::vector<uint8_t> Stored;  // as the .bdf holds them; empty: no value
    int32_t PlainSize = 0;
    uint8_t Crc[16] = {};
    TCompressionLevel Level = clNone;
    double FormatVersion = 0;
    // The table password's key material when the table is encrypted; the
    // same object for as long as the password stays the same.
    std::shared_ptr<const platform::AnsiString> Password;
    bool Encrypted = false;
  };
  // A cipher kept by one thread of use for the passwords it meets.
  struct TValueCipher {
    std::shared_ptr<const platform::AnsiString> Password;
    std::unique_ptr<TCipher_Rijndael> Cipher;
    TValueCipher();
    ~TValueCipher();
    TValueCipher(TValueCipher&&) noexcept;
    TValueCipher& operator=(TValueCipher&&) noexcept;
    // The cipher of password, its key schedule made only when the password
    // changed, restarted so that each value is coded as a fresh cipher would.
    TCipher_Rijndael& For(const std::shared_ptr<const platform::AnsiString>& password);
  };
  // How a field's values are stored now: what a value encoded apart from
  // the storage (EncodeBLOBValue) must have been encoded for.
  struct TValueSettings {
    TCompressionLevel Level = clNone;
    bool Encrypted = false;
    std::shared_ptr<const platform::AnsiString> Password;  // when encrypted
    int32_t BlockSize = 0;
    uint8_t FieldType = 0;
  };
  TValueSettings ValueSettings(int32_t fieldNum);
  // A value checked, packed, enciphered and padded to whole blocks, as
  // vzWriteBLOBValue stores it, for the settings it was made for.
  struct TEncodedValue {
    TValueSettings Settings;
    std::vector<uint8_t> Stored;
    int32_t StoredSize = 0;
    int32_t PlainSize = 0;
    int64_t SourceSize = 0;  // the bytes given, a graphic field's prefix counted
    std::string Crc;
  };
  // Encodes a value (not empty) without the storage, raising as
  // vzWriteBLOBValue does. Safe from any thread; cipher is the caller's own.
  static void EncodeBLOBValue(const void* bytes, int64_t size, const TValueSettings& settings,
                              TValueCipher& cipher, TEncodedValue& value);
  // Stores an encoded value as vzWriteBLOBValue stores the same bytes, when
  // it was encoded for the field's settings as they are now; false, with
  // nothing changed, otherwise. The value's blocks go to the log.
  bool vzWriteEncodedValue(TEncodedValue& value, int32_t fieldNum, int32_t r);

  // What vzReadBLOBValue reads, with the same checks and failures, stopped
  // before the deciphering.
  void CopyStoredBLOBValue(TStoredValue& value, int32_t fieldNum, int32_t r,
                           const char* notNullFieldName = nullptr);
  // The plain bytes of a copied value, raising as vzReadBLOBValue does on
  // damage. Safe from any thread; cipher is the caller's own.
  static std::string DecodeStoredBLOBValue(TStoredValue& value, TValueCipher& cipher);
  // A number naming record r's value of field fieldNum as it stands now. It
  // changes with every write or deletion of that value and whenever the
  // headers are loaded, and no two values of the process (of any table,
  // open now or before) ever get the same one: whatever was read or derived
  // from a value while it had a stamp still holds while the stamp is the
  // same. Raises like the value operations for a bad field or record.
  uint64_t ValueStamp(int32_t fieldNum, int32_t r);

  // ---- state -------------------------------------------------------------
  const TvzBLOBFileHeader& FileHeader() const { return FFileHeader; }
  int32_t BlockSize() const { return FFileHeader.BlockSize; }
  int32_t RecordCount() const { return FFileHeader.RecordCount; }
  int32_t BLOBFieldCount() const { return FFileHeader.BLOBFieldCount; }
  int32_t NextFreeBlock() const { return FNextFreeBlock; }
  // Runs free for new values, and runs released since the last save.
  const TvzBLOBPartsArray& FreeParts() const { return FFree; }
  const TvzBLOBPartsArray& ReleasedParts() const { return FReleased; }
  // The header of record r's BLOB field with field number fieldNum and its
  // runs (raise like the value operations for a bad field or record).
  const TvzBLOBHeader& Header(int32_t fieldNum, int32_t r) const;
  const TvzBLOBRuns& Runs(int32_t fieldNum, int32_t r) const;

 private:
  struct TState;

  int32_t HeaderIndex(int32_t fieldNum, int32_t r, const char* operation) const;
  // Drops every value header, the block map and the free lists (an empty table).
  void ForgetBlocks();
  // New stamps for every value, or for record r's slot of BLOB field k.
  void RestampAll();
  void Restamp(int32_t r, int32_t k);
  // Record r's slot of BLOB field k in FStamps; whether FStamps holds one
  // stamp for each slot of that many records.
  size_t StampSlot(int32_t r, int32_t k) const;
  bool StampsMatch(int32_t records) const;
  // The BLOB field number (0, 1, ...) of a table field number, or -1.
  int32_t BLOBFieldIndex(int32_t fieldNum) const;
  // Appends the header's runs to the released list and clears it.
  void ReleaseValue(int32_t headerIndex);
  std::vector<TvzBLOBPart> AllocateRuns(int32_t blocks);
  // The head of free run position (blocks of it) goes to runs.
  void TakeHead(int32_t position, int32_t blocks, std::vector<TvzBLOBPart>& runs);
  // New blocks past the end of the .bdf, joined to the last run when it
  // ends there.
  void AppendFromEnd(int32_t blocks, std::vector<TvzBLOBPart>& runs);
  // The largest free runs whole, then the head of the smallest run that holds
  // the rest; what the free runs lack comes from the end.
  void GatherLargest(int32_t blocks, std::vector<TvzBLOBPart>& runs);
  TCipher_Rijndael& Cipher();
  // Enciphers or deciphers a stored value in place under the table password.
  void CodeValue(uint8_t* data, int32_t size, bool encode, const char* who);
  // The header index of record r's value of field fieldNum, ready to read:
  // checked against damage, the log flushed first where it holds a block of
  // the value. -1 when there is nothing to read (an empty value).
  int32_t PrepareRead(int32_t fieldNum, int32_t r, const char* notNullFieldName);
  // Stores an encoded value of the current settings at record r.
  void StoreEncoded(TEncodedValue& value, int32_t fieldNum, int32_t r);
  // The field's settings now, the shared password made anew when it changed.
  const std::shared_ptr<const platform::AnsiString>& SharedPassword();
  // The stored bytes of the header at index into stored (StoredSize bytes).
  void ReadStoredBytes(int32_t index, uint8_t* stored);
  bool HasBLOBFields() const { return FExpectedBLOBFields > 0; }

  // The image, naming the runs of free as the free ones; compacted gets
  // memory's committed free runs.
  std::vector<uint8_t> BuildImage(TState& compacted, const TvzBLOBPartsArray& free);
  // The released runs join the free ones (a save recorded them free).
  void CommitReleased();
  // What a save records as free: the free and the released runs, merged.
  TvzBLOBPartsArray StoredFree() const;
  // True when the headers already stand in record order with nothing left
  // behind by deleted records: what a save would compact them to.
  bool IsCompact() const;
  // The image of headers in record order (the i-th header is record i / fields,
  // field i % fields), its free runs and file header, as BuildImage lays it out.
  static std::vector<uint8_t> WriteImage(const TvzBLOBFileHeader& fileHeader,
                                         const TvzBLOBHeadersArray& headers,
                                         const TvzBLOBPartsArray& free);
  void Adopt(TState&& state);
  // The two forms of a whole save: the headers of every record (the free
  // list then holds the released blocks too), or the bare file header with
  // the .bdf cut.
  void SaveWholeImage();
  void SaveEmptyImage();
  // Applies the header log's segments over a state loaded from the .bif and
  // checks the result as a load checks an image. reach: what the .bif
  // records of the log (Size -1 when nothing). Raises when the log is
  // refused; with salvage on, answers instead what was refused and kept
  // (empty: the log was taken whole).
  std::string ApplyHeaderLog(TState& state, int64_t dataFileSize,
                             const TvzBLOBLogReach& reach) const;
  // Applies the first count entries; empty, or why the result is refused
  // (applied: the entry refused, or count when the whole result is).
  std::string ApplyLogEntries(TState& state, const std::vector<TvzBLOBHeaderLogEntry>& entries,
                              size_t count, int64_t dataFileSize, size_t& applied) const;
  // "the BLOB header log of table "T" (T.bhl)": every refusal of the log
  // names the table and the file.
  std::string HeaderLogName() const;
  static std::string HeaderLogNameOf(const platform::AnsiString& tableName);
  // The same of the BLOB header file (T.bif).
  std::string HeaderFileName() const;
  // Record r's headers changed (r past the end: only the counts).
  void MarkChanged(int32_t r);
  void ForgetChanges();
  // A whole save leaves no segment to apply over it.
  void CutHeaderLog() {
    if (FHeaderLog && FHeaderLog->GetSize() > 0) FHeaderLog->SetSize(0);
  }

  TvzBLOBHeaderFile FHeaderFile;
  TAbstractFile* FDataFile = nullptr;
  TvzBufferLogArray* FLog = nullptr;
  std::vector<uint8_t> FFieldTypes;
  // The stored blocks of the value vzReadBLOBValue reads (kept for the next).
  std::vector<uint8_t> FReadScratch;
  int32_t FExpectedBLOBFields = 0;
  TCompressionLevel FLevel = clNone;
  bool FEncrypted = false;
  platform::AnsiString FPassword;
  std::unique_ptr<TCipher_Rijndael> FCipher;
  // FPassword for copied values (CopyStoredBLOBValue); made anew when the
  // password changes and never changed itself.
  std::shared_ptr<const platform::AnsiString> FSharedPassword;
  double FFormatVersion = kBLOBFormatVersion;
  bool FReadOnly = false;
  platform::AnsiString FTableName;
  std::function<void()> FFlushBeforeRead;

  TvzBLOBFileHeader FFileHeader;
  TvzBLOBHeadersArray FHeaders;
  TvzIntArray FMap;  // record -> index of its first header
  // FMap[r] is r x BLOB fields for every record (as after a load or a save):
  // a read then finds its header without looking into the map.
  bool FMapInRecordOrder = true;
  // ValueStamp's numbers, slot r x BLOB fields + k for record r's BLOB
  // field k, whatever order the headers stand in.
  std::vector<uint64_t> FStamps;
  TvzBLOBPartsArray FFree;
  TvzBLOBPartsArray FReleased;
  // Blocks that several values of a damaged .bif claim; never released.
  TvzBlockRanges FShared;
  int32_t FNextFreeBlock = 0;

  TAbstractFile* FHeaderLog = nullptr;
  bool FSalvageHeaderLog = false;
  std::string FHeaderLogSalvage;
  bool FLogging = false;
  bool FChangesPending = false;
  // Records changed since the last committed save, in the order first
  // changed, and a flag per record number telling whether it is listed.
  std::vector<int32_t> FChanged;
  std::vector<uint8_t> FChangedFlags;
};

}  // namespace dbengine
