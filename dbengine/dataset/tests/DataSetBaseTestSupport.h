/*
 * TMemDataSet is an in-memory TDataSet whose records live in the public Records vector and whose
 * concrete cursor is the public Position index. The base class drives it through the overridden
 * hooks. InternalOpen binds fields, GetRecord copies a stored Record into a record buffer laid out
 * as field data, id, null flags, bookmark, bookmark flag and calculated area, and InternalPost and
 * InternalDelete write back through Position. Field values reach the base through GetFieldData and
 * SetFieldData, which pick the buffer for the current state. BLOB values travel through
 * TMemBlobStream into FPending until a post stores them or an insert or cancel drops them.
 */
#pragma once
// A small in-memory dataset over a vector of records, for driving the
// TDataSet base through its hooks. Records keep the engine's layout idea:
// field values in their stored widths, the int32 record id, a null bitmap;
// the record buffer adds the bookmark (the id), the bookmark flag and the
// calculated-field area. Every hook the base calls is written to Log, so
// tests can check the sequences.

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/DataSet.h"
#include "platform/Streams.h"

namespace dbengine::testing {

class TMemDataSet : public TDataSet {
 public:
  struct Record {
    int32_t Id = 0;
    std::vector<uint8_t> Data;  // the field area
    std::vector<bool> Nulls;
    std::map<int, std::string> Blobs;  // physical field number -> value
  };

  explicit TMemDataSet(TFieldDefs defs) : FDefs(std::move(defs)) {
    int32_t offset = 0;
    for (const TFieldDef& def : FDefs) {
      FOffsets.push_back(offset);
      // BLOBs take no bytes in the data area because their values sit in Record::Blobs; autoinc
      // takes 4 and every other type its stored width.
      const int32_t width = IsBLOBFieldType(def.DataType) ? 0
                            : def.DataType == ftAutoInc ? 4
                                                        : FieldStoredWidth(def.DataType, def.Size);
      FWidths.push_back(width);
      offset += width;
    }
    FDataSize = offset;
  }
  // Closed here so the overridden close hooks still run; once the base destructor is running,
  // virtual calls no longer reach this class.
  ~TMemDataSet() override { SetActive(false); }

  // ---- test controls ----------------------------------------------------------
  std::vector<std::string> Log;
  std::vector<Record> Records;  // in cursor order
  // NextId is both the next id handed out and the id InitImage stamps on a fresh image, so a
  // buffer id at or above it marks an unposted record.
  int32_t NextId = 1;
  int Position = -1;  // the concrete cursor: -1 .. Records.size()
  bool FailOpen = false;
  bool FailClose = false;
  bool ReadOnlyData = false;
  // Holds the commit flag of the last PostKeyBuffer call, so tests can see how a key edit ended.
  bool LastKeyCommit = false;

  // Adds a record whose fields are set through a lambda on the dataset's own
  // fields is not possible while closed, so records are made from texts.
  Record& AddRecord() {
    Record r;
    // Fields start zeroed and null, and ids come from NextId, so they are unique and rising from
    // 1. The returned reference points into Records and is invalidated by a later push_back that
    // reallocates.
    r.Id = NextId++;
    r.Data.assign(static_cast<size_t>(FDataSize), 0);
    r.Nulls.assign(FDefs.size(), true);
    Records.push_back(r);
    return Records.back();
  }
  void SetInt(Record& r, int field, int32_t value) {
    std::memcpy(r.Data.data() + FOffsets[static_cast<size_t>(field)], &value, 4);
    r.Nulls[static_cast<size_t>(field)] = false;
  }
  void SetText(Record& r, int field, const std::string& value) {
    std::memset(r.Data.data() + FOffsets[static_cast<size_t>(field)], 0,
                static_cast<size_t>(FWidths[static_cast<size_t>(field)]));
    std::memcpy(r.Data.data() + FOffsets[static_cast<size_t>(field)], value.data(), value.size());
    // An empty text counts as null, as SetFieldData treats an empty string.
    r.Nulls[static_cast<size_t>(field)] = value.empty();
  }
  int IndexOfId(int32_t id) const {
    for (size_t i = 0; i < Records.size(); ++i) {
      if (Records[i].Id == id) return static_cast<int>(i);
    }
    return -1;
  }
  // Gives -1 without an active buffer, an id no stored record has since ids start at 1.
  int32_t ActiveId() { return ActiveBuffer() ? IdOf(ActiveBuffer()) : -1; }
  // Key-edit state as a table dataset enters it for key values.
  void EnterKeyEdit() {
    // Any pending edit is ended first, so the key edit starts from browse mode.
    CheckBrowseMode();
    SetState(dsSetKey);
  }
  TDataSetState TempState(TDataSetState s) { return SetTempState(s); }
  void Restore(TDataSetState s) { RestoreState(s); }
  void SetRecNo(int value) override {
    DoBeforeScroll();
    // RecNo is 1-based and Position 0-based; the exact resync then fetches the record there and
    // raises when Position names none.
    Position = value - 1;
    Resync(rmExact | rmCenter);
    DoAfterScroll();
  }
  void SetFiltered(bool value) override {
    TDataSet::SetFiltered(value);
    // Moving to the first record makes the shown record obey the new filter setting.
    if (Active()) First();
  }

 protected:
  // ---- layout ----------------------------------------------------------------------
  int32_t IdOffset() const { return FDataSize; }
  // With D data bytes and three fields, the id takes D..D+3, the null flags D+4..D+6, the bookmark
  // D+7..D+10, the flag D+11, and the calculated area starts at D+12.
  int32_t NullOffset() const { return FDataSize + 4; }
  int32_t BookmarkOffset() const { return NullOffset() + static_cast<int32_t>(FDefs.size()); }
  int32_t FlagOffset() const { return BookmarkOffset() + 4; }
  int32_t CalcOffset() const { return FlagOffset() + 1; }
  int32_t IdOf(TRecordBuffer b) const {
    int32_t id;
    std::memcpy(&id, b + IdOffset(), 4);
    return id;
  }

  // Copies the data area, the id and one null byte per field; bookmark, flag and calculated area
  // are left to the caller.
  void CopyIn(TRecordBuffer b, const Record& r) {
    if (!r.Data.empty()) std::memcpy(b, r.Data.data(), r.Data.size());
    std::memcpy(b + IdOffset(), &r.Id, 4);
    for (size_t i = 0; i < FDefs.size(); ++i) b[NullOffset() + static_cast<int32_t>(i)] = r.Nulls[i];
  }
  // The reverse of CopyIn; r must already have full-size data and null vectors, as AddRecord and
  // InternalPost make them.
  void CopyOut(TRecordBuffer b, Record& r) {
    if (!r.Data.empty()) std::memcpy(r.Data.data(), b, r.Data.size());
    std::memcpy(&r.Id, b + IdOffset(), 4);
    for (size_t i = 0; i < FDefs.size(); ++i) r.Nulls[i] = b[NullOffset() + static_cast<int32_t>(i)] != 0;
  }

  // The buffer fields read from in the current state.
  TRecordBuffer RecordUnderWork() {
    switch (State()) {
      // An empty browse has no record to read, so fields read as null.
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert:
      case dsSetKey: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      // During a filter call the candidate buffer set by Accepts is read, not the active one.
      case dsFilter: return FFilterBuffer;
      default: return nullptr;
    }
  }

  // ---- hooks -------------------------------------------------------------------------
  void InternalOpen() override {
    Log.push_back("InternalOpen");
    // The refusal comes after the log entry but before any field setup; the base then still runs
    // InternalClose.
    if (FailOpen) throw platform::Exception("open refused");
    InternalInitFieldDefs();
    if (DefaultFields()) CreateFields();
    BindFields(true);
    // Bookmarks are the 4-byte record id.
    SetBookmarkSize(4);
    FOpen = true;
    Position = -1;
  }
  void InternalClose() override {
    Log.push_back("InternalClose");
    BindFields(false);
    DestroyFields();
    FOpen = false;
    // Fields are torn down and the cursor marked closed before the refusal, so a failing close
    // still leaves the cursor closed.
    if (FailClose) throw platform::Exception("close refused");
  }
  void InternalInitFieldDefs() override { FieldDefs() = FDefs; }
  bool IsCursorOpen() override { return FOpen; }
  int32_t GetRecordSize() override { return CalcOffset() + CalcFieldsSize(); }

  void InternalInitRecord(TRecordBuffer b) override {
    Log.push_back("InternalInitRecord");
    InitImage(b);
  }
  void InitImage(TRecordBuffer b) {
    std::memset(b, 0, static_cast<size_t>(FDataSize));
    // A fresh image carries NextId as its id, which GetRecord takes as the sign of an unposted
    // record.
    std::memcpy(b + IdOffset(), &NextId, 4);
    for (size_t i = 0; i < FDefs.size(); ++i) b[NullOffset() + static_cast<int32_t>(i)] = 1;
  }
  void ClearCalcFields(TRecordBuffer b) override {
    std::memset(b + CalcOffset(), 0, static_cast<size_t>(CalcFieldsSize()));
  }

  bool Accepts(TRecordBuffer b) {
    if (!Filtered()) return true;
    // Field reads inside the filter handler reach b through RecordUnderWork; the pointer is
    // cleared afterwards.
    FFilterBuffer = b;
    const bool accept = DoFilterRecord();
    FFilterBuffer = nullptr;
    return accept;
  }

  TGetResult GetRecord(TRecordBuffer b, TGetMode mode, bool doCheck) override {
    Log.push_back(mode == gmNext ? "GetRecord(next)" : mode == gmPrior ? "GetRecord(prior)"
                                                                         : "GetRecord(current)");
    const int count = static_cast<int>(Records.size());
    if (count == 0) return grEOF;
    // The cursor follows the active record by its id, as the table dataset does.
    if (Active() && ActiveBuffer() && CurrentRecord() == 0) {
      const int32_t id = IdOf(ActiveBuffer());
      // With 3 records and an inserted buffer, Position becomes 3, so gmPrior then yields the last
      // record and gmNext returns grEOF. An id no longer in Records leaves Position as it was.
      if (id >= NextId) {
        Position = count;
      } else if (IndexOfId(id) >= 0) {
        Position = IndexOfId(id);
      }
    }
    for (;;) {
      if (mode == gmNext) {
        if (Position >= count - 1) return grEOF;
        ++Position;
      } else if (mode == gmPrior) {
        // Stepping before the first record parks the cursor at -1, so a later gmNext yields the
        // first record.
        if (Position <= 0) {
          Position = -1;
          return grBOF;
        }
        --Position;
      } else if (Position < 0 || Position >= count) {
        if (doCheck) throw platform::Exception("No records");
        return grError;
      }
      const Record& r = Records[static_cast<size_t>(Position)];
      // The buffer is rebuilt each time: a blank image, the stored values, calculated fields
      // cleared then recomputed, the id as bookmark and bfCurrent as flag.
      InitImage(b);
      CopyIn(b, r);
      ClearCalcFields(b);
      GetCalcFields(b);
      std::memcpy(b + BookmarkOffset(), &r.Id, 4);
      b[FlagOffset()] = bfCurrent;
      if (Accepts(b)) return grOK;
      // A rejected record ends gmCurrent with grError; next and prior keep stepping until one is
      // accepted or an end is reached.
      if (mode == gmCurrent) return grError;
    }
  }
  void InternalFirst() override {
    Log.push_back("InternalFirst");
    Position = -1;
  }
  void InternalLast() override {
    Log.push_back("InternalLast");
    Position = static_cast<int>(Records.size());
  }
  void InternalSetToRecord(TRecordBuffer b) override {
    Log.push_back("InternalSetToRecord");
    // The buffer's bookmark moves Position to that record by id, whatever the concrete cursor did
    // meanwhile, or to -1 when the id is gone.
    InternalGotoBookmark(b + BookmarkOffset());
  }
  void InternalGotoBookmark(const uint8_t* bookmark) override {
    int32_t id;
    std::memcpy(&id, bookmark, 4);
    Position = IndexOfId(id);
  }
  void GetBookmarkData(TRecordBuffer b, uint8_t* data) override {
    std::memcpy(data, b + BookmarkOffset(), 4);
  }
  void SetBookmarkData(TRecordBuffer b, const uint8_t* data) override {
    std::memcpy(b + BookmarkOffset(), data, 4);
  }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer b) override {
    return static_cast<TBookmarkFlag>(b[FlagOffset()]);
  }
  void SetBookmarkFlag(TRecordBuffer b, TBookmarkFlag flag) override { b[FlagOffset()] = flag; }
  int GetRecordCount() override { return static_cast<int>(Records.size()); }
  int GetRecNo() override { return Position + 1; }

 public:
  bool BookmarkValid(const TBookmark& bookmark) override {
    // Anything shorter than an id, including an empty bookmark, is invalid.
    if (bookmark.size() < 4) return false;
    int32_t id;
    std::memcpy(&id, bookmark.data(), 4);
    return IndexOfId(id) >= 0;
  }
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    // Empty bookmarks compare equal to each other and after any non-empty one.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    int32_t ia, ib;
    std::memcpy(&ia, a.data(), 4);
    std::memcpy(&ib, b.data(), 4);
    // Order follows where the records now stand, not the ids, so reordering Records changes the
    // result; an id not found counts as -1, before all others.
    const int pa = IndexOfId(ia), pb = IndexOfId(ib);
    return pa == pb ? 0 : (pa > pb ? 1 : -1);
  }

 protected:
  void InternalEdit() override { Log.push_back("InternalEdit"); }
  void InternalInsert() override {
    Log.push_back("InternalInsert");
    // A new insert starts without pending BLOB values.
    FPending.clear();
  }
  void InternalCancel() override {
    Log.push_back("InternalCancel");
    FPending.clear();
  }
  void InternalPost() override {
    Log.push_back("InternalPost");
    // If the base post raises, nothing below runs and no record is written, though the log entry
    // above is already made.
    TDataSet::InternalPost();
    TRecordBuffer b = ActiveBuffer();
    if (State() == dsInsert) {
      Record r;
      r.Data.assign(static_cast<size_t>(FDataSize), 0);
      r.Nulls.assign(FDefs.size(), true);
      CopyOut(b, r);
      // The new record takes the next id and goes to the end of Records, for Insert and Append
      // alike.
      r.Id = NextId++;
      r.Blobs = FPending;
      Records.push_back(r);
    } else {
      // Edit state: the cursor stands on the edited record (the base
      // synchronised it by bookmark).
      Record& r = Records.at(static_cast<size_t>(Position));
      CopyOut(b, r);
      // Pending BLOBs replace only the fields written; other stored BLOBs stay.
      for (auto& [k, v] : FPending) r.Blobs[k] = v;
    }
    FPending.clear();
  }
  void InternalDelete() override {
    Log.push_back("InternalDelete");
    Records.erase(Records.begin() + Position);
  }
  bool GetCanModify() override { return !ReadOnlyData; }
  void PostKeyBuffer(bool commit) override {
    Log.push_back(commit ? "PostKeyBuffer(true)" : "PostKeyBuffer(false)");
    LastKeyCommit = commit;
    TDataSet::PostKeyBuffer(commit);
  }

 public:
  bool GetFieldData(TField* field, void* buffer) override {
    TRecordBuffer b = RecordUnderWork();
    if (!b) return false;
    if (field->Calculated()) {
      const uint8_t* slot = b + CalcOffset() + field->Offset();
      // A calculated slot holds a presence byte followed by DataSize bytes; a zero presence byte
      // reads as null.
      if (slot[0] == 0) return false;
      // A null buffer asks only whether a value is present.
      if (buffer) std::memcpy(buffer, slot + 1, static_cast<size_t>(field->DataSize()));
      return true;
    }
    const int n = field->FieldNo() - 1;
    // n is the 0-based physical field; calculated fields are handled above because they have no
    // physical number.
    if (b[NullOffset() + n]) return false;
    if (buffer && FWidths[static_cast<size_t>(n)] > 0) {
      // The whole stored width, as the table dataset copies it.
      std::memcpy(buffer, b + FOffsets[static_cast<size_t>(n)],
                  static_cast<size_t>(FWidths[static_cast<size_t>(n)]));
    }
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState s = State();
    // Writes are allowed only in states for which RecordUnderWork names a buffer.
    if (s != dsEdit && s != dsInsert && s != dsSetKey && s != dsCalcFields && s != dsFilter) {
      DatabaseError("Dataset not in edit or insert mode", this);
    }
    TRecordBuffer b = RecordUnderWork();
    if (field->Calculated()) {
      uint8_t* slot = b + CalcOffset() + field->Offset();
      slot[0] = buffer != nullptr;
      if (buffer) std::memcpy(slot + 1, buffer, static_cast<size_t>(field->DataSize()));
    } else {
      // Validation runs before the buffer changes, so a refusing validator leaves the old value.
      field->Validate(buffer);
      const int n = field->FieldNo() - 1;
      // An empty string is stored as null, as SetText does.
      const bool empty = buffer && field->DataType() == ftString &&
                         static_cast<const char*>(buffer)[0] == 0;
      if (!buffer || empty) {
        b[NullOffset() + n] = 1;
      } else {
        b[NullOffset() + n] = 0;
        // A string copies one byte less than its stored width, so the slot's last byte keeps the
        // zero InitImage or SetText left there.
        const int32_t bytes = field->DataType() == ftString ? FWidths[static_cast<size_t>(n)] - 1
                                                            : FWidths[static_cast<size_t>(n)];
        std::memcpy(b + FOffsets[static_cast<size_t>(n)], buffer, static_cast<size_t>(bytes));
      }
    }
    // Field-change events are held back while values are being computed or filtered.
    if (s != dsCalcFields && s != dsFilter) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }

  // BLOB values: a stream over the pending value of the current edit, or
  // over the stored value; closing it updates the null bit.
  class TMemBlobStream : public platform::TMemoryStream {
   public:
    TMemBlobStream(TMemDataSet& owner, TField* field, TBlobStreamMode mode)
        : FOwner(owner), FField(field), FMode(mode) {
      // The pending value comes first, then the stored one unless inserting, since an unposted
      // record has nothing stored.
      const int n = field->FieldNo() - 1;
      auto pending = owner.FPending.find(n);
      std::string value;
      if (pending != owner.FPending.end()) {
        value = pending->second;
      } else if (owner.State() != dsInsert && owner.IndexOfId(owner.ActiveId()) >= 0) {
        const auto& blobs = owner.Records[static_cast<size_t>(owner.IndexOfId(owner.ActiveId()))].Blobs;
        auto it = blobs.find(n);
        if (it != blobs.end()) value = it->second;
      }
      // bmWrite starts empty; other modes start with the current value and read it from the
      // beginning.
      if (mode != bmWrite) WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
      Seek(0, platform::soBeginning);
    }
    ~TMemBlobStream() override {
      // Only writing modes store their content.
      if (FMode == bmRead) return;
      const int n = FField->FieldNo() - 1;
      // The content becomes pending: InternalPost stores it, InternalInsert and InternalCancel
      // drop it. An empty stream marks the field null.
      FOwner.FPending[n] = std::string(Memory() ? Memory() : "", static_cast<size_t>(Size()));
      FOwner.ActiveBuffer()[FOwner.NullOffset() + n] = Size() == 0;
      FOwner.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }

   private:
    TMemDataSet& FOwner;
    TField* FField;
    TBlobStreamMode FMode;
  };

  std::unique_ptr<platform::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override {
    // Reading is allowed in any state; writing needs an edit or an insert.
    if (mode != bmRead && State() != dsEdit && State() != dsInsert) {
      DatabaseError("Dataset not in edit or insert mode", this);
    }
    return std::make_unique<TMemBlobStream>(*this, field, mode);
  }

 private:
  TFieldDefs FDefs;
  std::vector<int32_t> FOffsets, FWidths;
  int32_t FDataSize = 0;
  bool FOpen = false;
  TRecordBuffer FFilterBuffer = nullptr;
  // Pending BLOB values of the current edit, keyed by 0-based physical field number.
  std::map<int, std::string> FPending;
};

}  // namespace dbengine::testing
