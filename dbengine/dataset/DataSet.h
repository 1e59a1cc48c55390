#pragma once
// TDataSet: the dataset contract of this system's data access. It owns the
// state machine (inactive, browse, edit, insert, key edit and the temporary
// states), navigation, the editing sequence, the fields, bookmarks and the
// events; a concrete dataset supplies the cursor and the records through the
// protected virtual hooks below (the table dataset TVizuDataset does).
//
// The record window is one record wide: there is one active record buffer,
// a spare buffer that a fetch fills before it becomes the active one (so a
// failed fetch never spoils the active record), and a calculation buffer.
// ActiveRecord() is always 0; CurrentRecord() is 0 while the concrete
// cursor stands on the active record and -1 after CursorPosChanged().
//
// Sequences (what the base calls, in order):
//   Open:   BeforeOpen, OpenCursor(false) [InternalOpen], state browse,
//           buffers allocated, first record fetched, AfterOpen, AfterScroll.
//           A failing open closes the cursor again (InternalClose) and
//           passes the failure on; the dataset stays inactive.
//   Close:  BeforeClose, state inactive, buffers freed, CloseCursor
//           [InternalClose], AfterClose.
//   First:  CheckBrowseMode, BeforeScroll, InternalFirst, GetRecord(next),
//           AfterScroll; Bof() is true afterwards. Last likewise with
//           InternalLast and GetRecord(prior), Eof() true afterwards.
//   Next/Prior/MoveBy: CheckBrowseMode, BeforeScroll; the cursor is brought
//           back to the active record when it moved away (UpdateCursorPos),
//           then GetRecord(next or prior) per step; a step that answers end
//           (or beginning) of file sets Eof (Bof) and keeps the active
//           record; AfterScroll.
//   Edit:   CheckBrowseMode, CheckCanModify, BeforeEdit, InternalEdit,
//           GetCalcFields, state edit, AfterEdit. Edit on an empty dataset
//           is Insert.
//   Insert/Append: CheckBrowseMode, CheckCanModify, BeforeInsert,
//           BeforeScroll, UpdateCursorPos, (Append: InternalLast), new buffer
//           made by InternalInitRecord (plus ClearCalcFields and the bookmark
//           flag inserted, or EOF for Append), InternalInsert, state insert,
//           OnNewRecord, AfterInsert, AfterScroll. The record shown before
//           stays in the spare buffer and comes back on Cancel.
//   Post:   (edit or insert) deUpdateRecord to the links, deCheckBrowseMode,
//           BeforePost, in edit state the cursor is synchronised to the
//           active record by its bookmark (InternalSetToRecord), InternalPost
//           (the base part checks required fields), state browse,
//           Resync([]), AfterPost. In key-edit state Post ends the key edit
//           through PostKeyBuffer(true).
//   Cancel: (edit or insert) deCheckBrowseMode, BeforeCancel, InternalCancel,
//           state browse, Resync([]), AfterCancel. In key-edit state
//           PostKeyBuffer(false).
//   Delete: (insert or key edit: Cancel) CheckActive, a record must be
//           there, deCheckBrowseMode, BeforeDelete, BeforeScroll, the cursor
//           synchronised by bookmark, InternalDelete, state browse,
//           Resync([]), AfterDelete, AfterScroll.
//   CheckBrowseMode: in edit or insert state posts when the record was
//           modified, else cancels; in key-edit state posts the key.
//   Resync(exact): GetRecord(current, check) and "Record not found" when
//           it fails. Resync([]): current, else next, else prior, else the
//           dataset shows no record.
// Between Edit/Insert and Post/Cancel the base itself never fetches records
// or asks for RecNo: a concrete dataset may keep pending values (BLOB
// streams) that a fetch would drop.
//
// Errors: EDatabaseError (DatabaseError()) for broken contract rules, with
// the component's name in front when it has one ("Table1: Dataset not in
// edit or insert mode"); hooks raise what they raise.
//
// Locking: the base takes no lock. A concrete dataset that must serialise
// (the table dataset takes its session's lock) does so in its hooks, so
// events and callbacks (OnFilterRecord, OnCalcFields, the before/after
// events, data links) run while that lock is held: a handler must not wait
// for another thread that needs the same engine.
//
// Destruction: a concrete dataset must close itself in its own destructor
// (SetActive(false)); the base destructor cannot reach the overridden hooks
// any more. It then frees the fields and detaches its data sources.
//
// Not included: multi-record windows, old and current values, cached
// updates, aggregates, nested datasets, block reads, component streaming.
// DisableControls/EnableControls only count.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/DataLink.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/Variant.h"
#include "dbengine/table/DataManager.h"
#include "dbengine/table/FieldTypes.h"
#include "dbengine/table/FilterParser.h"
#include "platform/Exception.h"
#include "platform/Streams.h"

namespace dbengine {

// The framework's database error.
class EDatabaseError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

// The silent failure that abandons an operation (an error handler answered
// daAbort): callers let it pass without showing it.
class EAbort : public platform::Exception {
 public:
  EAbort() : platform::Exception("Operation aborted") {}
};

// Raises EDatabaseError with text, prefixed by "<name>: " when component
// is given and has a name.
[[noreturn]] void DatabaseError(const platform::AnsiString& text,
                                const TComponent* component = nullptr);

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;  // empty = no bookmark

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };

// Resync modes.
using TResyncMode = uint8_t;
constexpr TResyncMode rmExact = 1;
constexpr TResyncMode rmCenter = 2;

// Locate options.
using TLocateOptions = uint8_t;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

class TDataSet;
using TDataSetNotifyEvent = std::function<void(TDataSet& dataSet)>;
using TFilterRecordEvent = std::function<void(TDataSet& dataSet, bool& accept)>;
using TDataSetErrorEvent =
    std::function<void(TDataSet& dataSet, EDatabaseError& error, TDataAction& action)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // ---- opening and state ---------------------------------------------------
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Active() const { return FActive; }
  void SetActive(bool value);
  TDataSetState State() const { return FState; }
  // Raise "Cannot perform this operation on a closed dataset" /
  // "Cannot perform this operation on an open dataset".
  void CheckActive() const;
  void CheckInactive() const;

  // ---- navigation ----------------------------------------------------------
  void First() { MoveToEnd(true); }
  void Last() { MoveToEnd(false); }
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers the number of records actually moved (negative backwards).
  int MoveBy(int distance);
  bool Eof() const { return FEOF; }
  bool Bof() const { return FBOF; }
  // No record to show (an open dataset that is both at BOF and at EOF).
  bool IsEmpty() const { return FActive && FBOF && FEOF; }
  int RecordCount() { CheckActive(); return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  // The record number setter of the framework's RecNo property.
  virtual void SetRecNo(int value) { (void)value; }
  void Refresh();
  // Re-reads the window around the cursor (rmExact: exactly the cursor's
  // record, else "Record not found").
  virtual void Resync(TResyncMode mode);
  // Brings the concrete cursor back to the active record when it moved.
  void UpdateCursorPos();
  // Forgets where the concrete cursor stands: the next fetch first sets it
  // to the active record again.
  void CursorPosChanged() { FCurrentRecord = -1; }

  // ---- editing -------------------------------------------------------------
  void Edit();
  void Insert() { StartNewRecord(false); }
  void Append() { StartNewRecord(true); }
  virtual void Post();
  void Cancel();
  void Delete();
  // Whole-record forms: Insert or Append, the values into the fields in
  // order (Null leaves a field null), Post.
  void InsertRecord(const std::vector<TVariant>& values) { AddRecordWith(values, false); }
  void AppendRecord(const std::vector<TVariant>& values) { AddRecordWith(values, true); }
  void CheckBrowseMode();
  bool CanModify() { return GetCanModify(); }
  // Raises "Cannot modify a read-only dataset" unless CanModify.
  void CheckCanModify();
  // A field was written since Edit/Insert (or since the key edit began).
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // ---- fields --------------------------------------------------------------
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  TIndexDefs& IndexDefs() { return FIndexDefs; }
  // The definitions brought up to date: from the open cursor, or through an
  // information-only open (OpenCursor(true)) of a closed dataset.
  void FieldDefsUpdate();
  // The index definitions brought up to date (UpdateIndexDefs).
  void IndexDefsUpdate() { UpdateIndexDefs(); }
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField* Fields(int index) const;
  // Names compare without regard to ASCII case. FieldByName raises
  // "Field 'X' not found"; FindField answers null.
  TField* FieldByName(const platform::AnsiString& name) const;
  TField* FindField(const platform::AnsiString& name) const;
  // The field with that 1-based field number, or null.
  TField* FieldByNumber(int fieldNo) const;
  // The fields named in "A;B;C" (blanks around names ignored), in that
  // order; raises for a name that is no field.
  void GetFieldList(std::vector<TField*>& list, const platform::AnsiString& fieldNames) const;
  void GetFieldNames(std::vector<platform::AnsiString>& list) const;
  // Adds a persistent field (a calculated field, or a data field chosen by
  // name) before the dataset opens; the dataset owns it. A dataset with no
  // fields of kind data at open makes its default fields from FieldDefs.
  TField* AddField(std::unique_ptr<TField> field);
  // Bytes of the calculated-field area of a record buffer (each calculated
  // or lookup field: a has-value byte, then its value).
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }

  // ---- field data (the concrete dataset's record image) --------------------
  // Native form; a null buffer asks whether the field has a value (get) or
  // makes it null (set).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Caller owns the stream. The base raises "not supported".
  virtual std::unique_ptr<platform::TStream> CreateBlobStream(TField* field,
                                                             TBlobStreamMode mode);

  // ---- filter --------------------------------------------------------------
  const platform::AnsiString& Filter() const { return FFilterText; }
  virtual void SetFilterText(const platform::AnsiString& value);
  void SetFilter(const platform::AnsiString& value) { SetFilterText(value); }
  bool Filtered() const { return FFiltered; }
  // The framework's Filtered setter: ends an edit, stores the flag.
  virtual void SetFiltered(bool value);
  TFilterOptions FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions value);

  // ---- bookmarks -----------------------------------------------------------
  int32_t BookmarkSize() const { return FBookmarkSize; }
  // The active record's bookmark (empty when there is no record).
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  // An empty bookmark stands for none. The base answers false and 0.
  virtual bool BookmarkValid(const TBookmark& bookmark) { (void)bookmark; return false; }
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) {
    (void)a; (void)b; return 0;
  }

  // ---- searching (tier of the concrete dataset) -----------------------------
  // The base raises "not supported".
  virtual bool Locate(const platform::AnsiString& keyFields, const TVariant& keyValues,
                      TLocateOptions options);
  virtual TVariant Lookup(const platform::AnsiString& keyFields, const TVariant& keyValues,
                          const platform::AnsiString& resultFields);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }

  // ---- data events and sources ---------------------------------------------
  // Delivers an event to the data sources (and, for deFieldChange, to the
  // field's OnChange first). info: the TField* for field events.
  virtual void DataEvent(TDataEvent event, intptr_t info);
  // The dataset this one follows (master/detail), or null.
  TDataSource* DataSource() { return GetDataSource(); }
  void DisableControls() { ++FDisableCount; }
  void EnableControls() { if (FDisableCount > 0) --FDisableCount; }
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // ---- record buffers --------------------------------------------------------
  // The active record buffer (null while closed).
  TRecordBuffer ActiveBuffer() const { return FBuffers[0]; }
  // Always 0 (one-record window).
  int ActiveRecord() const { return 0; }
  // 0 while the concrete cursor stands on the active record, else -1.
  int CurrentRecord() const { return FCurrentRecord; }
  // Records in the window: 0 or 1.
  int BufferRecordCount() const { return FRecordCount; }
  int BufferCount() const { return 1; }
  // The buffer OnCalcFields works on while the state is calculated fields.
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }

  // ---- events ----------------------------------------------------------------
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  TDataSetNotifyEvent BeforeRefresh, AfterRefresh;
  TDataSetNotifyEvent OnNewRecord, OnCalcFields;
  TFilterRecordEvent OnFilterRecord;
  TDataSetErrorEvent OnPostError, OnEditError, OnDeleteError;

 protected:
  // ---- hooks of the concrete dataset ------------------------------------------
  // Cursor lifetime.
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual bool IsCursorOpen() = 0;
  // Called with the current exception active (inside a catch); the base
  // hands its text to the engine log.
  virtual void InternalHandleException();

  // Record buffers.
  virtual TRecordBuffer AllocRecordBuffer();  // zero-filled GetRecordSize() bytes
  virtual void FreeRecordBuffer(TRecordBuffer& buffer);  // frees and nulls it
  virtual int32_t GetRecordSize() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer buffer) { (void)buffer; }
  // Runs OnCalcFields on buffer in the calculated-fields state (when there
  // are calculated fields and AutoCalcFields, or when forced by the state).
  virtual void GetCalcFields(TRecordBuffer buffer);

  // Cursor movement.
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void InternalRefresh() {}
  virtual int GetRecordCount() { return -1; }
  virtual int GetRecNo() { return -1; }
  // Base: raises "not supported".
  virtual bool FindRecord(bool restart, bool goForward);

  // Bookmarks (data of BookmarkSize bytes).
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  void SetBookmarkSize(int32_t size) { FBookmarkSize = size; }

  // Editing.
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  // Base: every required data field must have a value ("Field 'X' must
  // have a value"). Overrides call it before writing.
  virtual void InternalPost();
  virtual void InternalCancel() {}
  // Base: raises "not supported".
  virtual void InternalDelete();
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append);
  virtual bool GetCanModify() { return true; }
  // Ends a key edit (commit: keep the key). The base sends the check
  // browse mode event, returns to browse and sends a dataset change.
  virtual void PostKeyBuffer(bool commit);
  virtual void DoOnNewRecord();

  // Fields.
  // Converts between the native and non-native forms (Field.h); the base
  // handles date, time, date-time and BCD, and copies the others unchanged
  // (DataSize bytes).
  virtual void DataConvert(TField* field, const void* source, void* destination, bool toNative);
  virtual void CloseBlob(TField* field) { (void)field; }
  virtual bool GetIsIndexField(TField* field) { (void)field; return false; }
  virtual TDataSource* GetDataSource() { return nullptr; }
  virtual void UpdateIndexDefs() {}
  // Default fields: one field per field definition, numbered from 1.
  bool DefaultFields() const { return FDefaultFields; }
  virtual void CreateFields();
  // Binding numbers the data fields from the definitions (raising "Field
  // 'X' not found" for a persistent data field the definitions lack) and
  // lays out the calculated-field area; unbinding forgets the layout.
  virtual void BindFields(bool binding);
  void DestroyFields();

  // ---- helpers for the concrete dataset -----------------------------------------
  void SetState(TDataSetState value);
  // Switches to a temporary state (calculated fields, filter, new value,
  // key edit for key assignment) and answers the state to restore.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // Before/after events; the scroll pair also informs nothing else.
  void DoBeforeScroll();
  void DoAfterScroll();
  void DoBeforeCancel() { Fire(BeforeCancel); }
  void DoAfterCancel() { Fire(AfterCancel); }
  // OnFilterRecord over the buffer being tested (true when no handler).
  bool DoFilterRecord();
  // Runs op; on EDatabaseError asks the handler (fail: pass the error on,
  // abort: raise EAbort instead, retry: run op again).
  void CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& handler);
  // Empties the window: no record shown, Bof and Eof set.
  void ClearBuffers();

 private:
  friend class TDataSource;
  friend class TField;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(*this);
  }
  void OpenCursorComplete();
  void AllocateBuffers();
  void FreeBuffers();
  void SetCurrentRecord();
  // One step of the cursor into the spare buffer, which becomes the active
  // one on success.
  bool FetchRecord(TGetMode mode);
  void MoveToEnd(bool first);
  void SetEnds(bool first);
  void StartNewRecord(bool append);
  void AddRecordWith(const std::vector<TVariant>& values, bool append);
  // Makes the spare buffer the active one.
  void TakeSpare();
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(TRecordBuffer buffer);
  void CheckRequiredFields();
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);

  bool FActive = false;
  TDataSetState FState = dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  int FRecordCount = 0;    // records in the window (0 or 1)
  int FCurrentRecord = -1;
  // [0] active, [1] spare.
  TRecordBuffer FBuffers[2] = {nullptr, nullptr};
  TRecordBuffer FCalcBuffer = nullptr;
  int32_t FBookmarkSize = 0;
  int32_t FCalcFieldsSize = 0;
  bool FDefaultFields = false;
  bool FAutoCalcFields = true;
  // The spare buffer holds the record shown before an Insert/Append.
  bool FHasSavedRecord = false;
  int FDisableCount = 0;
  std::vector<bool> FTempModified;  // Modified of each open SetTempState
  TFieldDefs FFieldDefs;
  TIndexDefs FIndexDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  platform::AnsiString FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = 0;
  std::vector<TDataSource*> FDataSources;
};

}  // namespace dbengine
