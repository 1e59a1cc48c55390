/*
 * Implements the generic dataset cursor that concrete datasets build on: open and close,
 * navigation, the edit, insert, post, cancel and delete cycle, field lists and value conversion,
 * all driven through virtual Internal* hooks and GetRecord supplied by a derived dataset. The
 * record window is two buffers: FBuffers[0] holds the current record, and FBuffers[1] is a spare
 * that GetRecord fills and TakeSpare swaps in only on success, so a failed fetch leaves the
 * current record intact. FState, FModified, FBOF, FEOF and FRecordCount describe the cursor, and
 * changes are announced through DataEvent to the attached data sources, except while a state
 * pushed by SetTempState is in force. Many operations start with CheckBrowseMode, which posts or
 * cancels a pending edit first.
 */
#include "dbengine/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "platform/AnsiCase.h"

namespace dbengine {

using platform::AnsiString;

// Prefixes the message with the component's name when it has one, as in "Orders: Record not
// found"; both paths throw.
void DatabaseError(const AnsiString& text, const TComponent* component) {
  if (component && !component->Name().empty()) throw EDatabaseError(component->Name() + ": " + text);
  throw EDatabaseError(text);
}

namespace {

[[noreturn]] void NotSupported(const char* operation, const TComponent* component) {
  DatabaseError(AnsiString(operation) + " is not supported by this dataset", component);
}

// Strips only spaces and tabs from both ends; an all-blank piece comes back empty, which
// GetFieldList skips.
AnsiString TrimBlanks(const AnsiString& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

bool InEditModes(TDataSetState state) {
  return state == dsEdit || state == dsInsert || state == dsSetKey;
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Sources are detached from a copy of the list, and the owned fields are freed here, before the
// TComponent base destructor runs.
TDataSet::~TDataSet() {
  SetDestroying();
  // A concrete dataset closed itself in its own destructor; what is left of
  // an open cursor here cannot be handed to the hooks any more.
  FActive = false;
  FState = dsInactive;
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DetachDataSet();
  FFields.clear();
}

// ---- state -----------------------------------------------------------------------

void TDataSet::CheckActive() const {
  if (!FActive) DatabaseError("Cannot perform this operation on a closed dataset", this);
}

void TDataSet::CheckInactive() const {
  if (FActive) DatabaseError("Cannot perform this operation on an open dataset", this);
}

// Each real change clears FModified, so a record entering Edit or Insert starts unmodified. A call
// with the current state sends no deUpdateState.
void TDataSet::SetState(TDataSetState value) {
  if (FState == value) return;
  FState = value;
  FModified = false;
  DataEvent(deUpdateState, 0);
}

// Switches state with no event and pushes FModified; DataEvent keeps events from the sources while
// this stack is non-empty, so each call needs a matching RestoreState to pop it.
TDataSetState TDataSet::SetTempState(TDataSetState value) {
  const TDataSetState old = FState;
  FTempModified.push_back(FModified);
  FState = value;
  FModified = false;
  return old;
}

// Restores without an event as well; with an empty stack only the state is put back.
void TDataSet::RestoreState(TDataSetState value) {
  FState = value;
  if (!FTempModified.empty()) {
    FModified = FTempModified.back();
    FTempModified.pop_back();
  }
}

void TDataSet::SetActive(bool value) {
  if (value == FActive) return;
  if (value) {
    Fire(BeforeOpen);
    try {
      FState = dsOpening;
      // True when no fkData field was added before opening, for example when only calculated
      // fields exist.
      FDefaultFields = std::none_of(FFields.begin(), FFields.end(),
                                    [](const auto& f) { return f->FieldKind() == fkData; });
      OpenCursor(false);
      OpenCursorComplete();
    } catch (...) {
      // A failed open leaves nothing open behind it.
      FActive = false;
      FState = dsInactive;
      // A failure while closing the half-opened cursor is only logged, so the exception rethrown
      // is the one from the open.
      try {
        CloseCursor();
      } catch (...) {
        InternalHandleException();
      }
      ClearBuffers();
      DataEvent(deUpdateState, 0);
      throw;
    }
    Fire(AfterOpen);
    // AfterScroll fires only when opening found a first record.
    if (!IsEmpty()) DoAfterScroll();
  } else {
    Fire(BeforeClose);
    // Active drops before the state event, so links handling deUpdateState already find the
    // dataset closed.
    FActive = false;
    SetState(dsInactive);
    FHasSavedRecord = false;
    CloseCursor();
    ClearBuffers();
    Fire(AfterClose);
  }
}

void TDataSet::OpenCursor(bool infoQuery) {
  // An info query opens only far enough to read the field definitions (FieldDefsUpdate uses this);
  // otherwise InternalOpen opens the full cursor.
  if (infoQuery) {
    InternalInitFieldDefs();
  } else {
    InternalOpen();
  }
}

void TDataSet::OpenCursorComplete() {
  FActive = true;
  FState = dsInactive;
  SetState(dsBrowse);
  AllocateBuffers();
  ClearBuffers();
  InternalFirst();
  // The fetch result is not checked: an empty table leaves FRecordCount 0 from ClearBuffers, so
  // FEOF comes out true along with FBOF.
  FetchRecord(gmNext);
  FBOF = true;
  FEOF = FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
}

void TDataSet::CloseCursor() {
  FreeBuffers();
  InternalClose();
}

void TDataSet::AllocateBuffers() {
  for (TRecordBuffer& b : FBuffers) {
    if (!b) b = AllocRecordBuffer();
  }
}

void TDataSet::FreeBuffers() {
  for (TRecordBuffer& b : FBuffers) {
    if (b) FreeRecordBuffer(b);
    b = nullptr;
  }
}

TRecordBuffer TDataSet::AllocRecordBuffer() {
  const int32_t size = GetRecordSize();
  // At least one byte is allocated and zero-filled, so a record size of 0 still yields a distinct
  // non-null buffer.
  auto* buffer = new uint8_t[static_cast<size_t>(std::max(size, 1))];
  std::memset(buffer, 0, static_cast<size_t>(std::max(size, 1)));
  return buffer;
}

void TDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

// Logs the exception being handled, under the component name or "dataset", and swallows it; with
// no current exception it does nothing.
void TDataSet::InternalHandleException() {
  const std::exception_ptr current = std::current_exception();
  if (!current) return;
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    EngineLog((Name().empty() ? AnsiString("dataset") : Name()) + ": " + e.what());
  } catch (...) {
    EngineLog((Name().empty() ? AnsiString("dataset") : Name()) + ": unknown failure");
  }
}

// ---- record window ---------------------------------------------------------------

void TDataSet::ClearBuffers() {
  // Empties the window: no record, index -1, both ends reached.
  FRecordCount = 0;
  FCurrentRecord = -1;
  FBOF = true;
  FEOF = true;
}

// Swaps the two buffer pointers; no record bytes are copied.
void TDataSet::TakeSpare() { std::swap(FBuffers[0], FBuffers[1]); }

// Moves the underlying cursor to the record shown in FBuffers[0], chosen by its bookmark flag: a
// stored record by its data, a BOF or EOF placeholder to that end, and an inserted record nowhere,
// since it is not stored yet. Returns at once when FCurrentRecord is already 0.
void TDataSet::SetCurrentRecord() {
  if (FCurrentRecord == 0) return;
  switch (GetBookmarkFlag(FBuffers[0])) {
    case bfCurrent:
      InternalSetToRecord(FBuffers[0]);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
    case bfInserted:
      break;
  }
  FCurrentRecord = 0;
}

void TDataSet::UpdateCursorPos() {
  if (FRecordCount > 0) SetCurrentRecord();
}

// Fetches into the spare so a miss keeps the current record. On success the spare becomes current
// and the window holds one record; on a miss CursorPosChanged runs and false comes back with
// FRecordCount unchanged.
bool TDataSet::FetchRecord(TGetMode mode) {
  if (FRecordCount > 0) SetCurrentRecord();
  if (GetRecord(FBuffers[1], mode, true) != grOK) {
    CursorPosChanged();
    return false;
  }
  TakeSpare();
  FRecordCount = 1;
  FCurrentRecord = 0;
  return true;
}

// rmExact insists on the current record itself and raises if it is gone. Otherwise the next and
// then the prior record are tried, so after deleting the last row the one before it becomes
// current; only if all three fail does the window empty.
void TDataSet::Resync(TResyncMode mode) {
  CheckActive();
  if (mode & rmExact) {
    CursorPosChanged();
    if (GetRecord(FBuffers[1], gmCurrent, false) != grOK) {
      DatabaseError("Record not found", this);
    }
  } else if (GetRecord(FBuffers[1], gmCurrent, false) != grOK &&
             GetRecord(FBuffers[1], gmNext, false) != grOK &&
             GetRecord(FBuffers[1], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  TakeSpare();
  FRecordCount = 1;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = false;
  DataEvent(deDataSetChange, 0);
}

// ---- navigation ----------------------------------------------------------------------

void TDataSet::DoBeforeScroll() { Fire(BeforeScroll); }

void TDataSet::DoAfterScroll() { Fire(AfterScroll); }

// For example, First on five rows gives BOF true and EOF false; on an empty dataset both are true.
void TDataSet::SetEnds(bool first) {
  // The end moved to is reached; the other one only when nothing is there.
  FBOF = first || FRecordCount == 0;
  FEOF = !first || FRecordCount == 0;
  DataEvent(deDataSetChange, 0);
}

void TDataSet::MoveToEnd(bool first) {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  // On failure the ends and deDataSetChange are still set, so links see the emptied window before
  // the exception propagates.
  try {
    if (first) {
      InternalFirst();
    } else {
      InternalLast();
    }
    FetchRecord(first ? gmNext : gmPrior);
  } catch (...) {
    SetEnds(first);
    throw;
  }
  SetEnds(first);
  DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
  CheckBrowseMode();
  int moved = 0;
  DoBeforeScroll();
  // Moving towards an end already reached returns 0 with no scroll event and no AfterScroll.
  if ((distance > 0 && !FEOF) || (distance < 0 && !FBOF)) {
    FBOF = false;
    FEOF = false;
    // Steps one record at a time: MoveBy(5) with three records left moves 3, sets EOF and returns
    // 3, and the scroll event carries that signed count.
    while (distance > 0) {
      if (!FetchRecord(gmNext)) {
        FEOF = true;
        break;
      }
      ++moved;
      --distance;
    }
    while (distance < 0) {
      if (!FetchRecord(gmPrior)) {
        FBOF = true;
        break;
      }
      --moved;
      ++distance;
    }
    DataEvent(deDataSetScroll, moved);
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  UpdateCursorPos();
  Fire(BeforeRefresh);
  try {
    InternalRefresh();
  } catch (...) {
    // The window is resynced whichever way the refresh ended, so it matches the cursor before the
    // error propagates.
    Resync(0);
    throw;
  }
  Resync(0);
  Fire(AfterRefresh);
}

// ---- editing --------------------------------------------------------------------------

void TDataSet::CheckCanModify() {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset", this);
}

// Links hear deCheckBrowseMode, then deUpdateRecord makes them write pending values, which can set
// FModified through field changes. A modified edit is posted and an untouched one cancelled;
// dsSetKey leaves through Post, which routes it to PostKeyBuffer.
void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  switch (FState) {
    case dsEdit:
    case dsInsert:
      DataEvent(deUpdateRecord, 0);
      if (FModified) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// Runs op until it succeeds. Without a handler, or with daFail, the original error is rethrown;
// daAbort throws EAbort, and any other action runs op again. Only EDatabaseError reaches the
// handler, and other exceptions pass straight through.
void TDataSet::CheckOperation(const std::function<void()>& op, const TDataSetErrorEvent& handler) {
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = daFail;
      if (handler) handler(*this, e, action);
      if (action == daFail) throw;
      if (action == daAbort) throw EAbort();
    }
  }
}

void TDataSet::Edit() {
  // Already editing is a no-op, and an empty dataset turns Edit into Insert.
  if (FState == dsEdit || FState == dsInsert) return;
  if (FRecordCount == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeEdit);
  CheckOperation([this] { InternalEdit(); }, OnEditError);
  // Calculated fields are recomputed for the record about to be edited before the state changes.
  GetCalcFields(FBuffers[0]);
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  Fire(AfterEdit);
}

void TDataSet::InitRecord(TRecordBuffer buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // bfInserted marks the buffer as not yet stored, so SetCurrentRecord leaves the cursor where it
  // is for it.
  SetBookmarkFlag(buffer, bfInserted);
}

void TDataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  DoBeforeScroll();
}

void TDataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record is given up as if cancelled.
    try {
      InternalCancel();
    } catch (...) {
      InternalHandleException();
    }
    SetState(dsBrowse);
    if (FHasSavedRecord) TakeSpare();
    FRecordCount = FHasSavedRecord ? 1 : 0;
    FCurrentRecord = FRecordCount > 0 ? 0 : -1;
    FHasSavedRecord = false;
    Resync(0);
    throw;
  }
  FModified = false;
  DataEvent(deDataSetChange, 0);
  Fire(AfterInsert);
  DoAfterScroll();
}

void TDataSet::StartNewRecord(bool append) {
  BeginInsertAppend();
  UpdateCursorPos();
  // The record shown so far waits in the spare buffer for a Cancel.
  FHasSavedRecord = FRecordCount > 0;
  TakeSpare();
  InitRecord(FBuffers[0]);
  // An append is flagged as at EOF and the cursor moves last, placing the new row at the end; an
  // insert keeps the current position.
  if (append) {
    SetBookmarkFlag(FBuffers[0], bfEOF);
    InternalLast();
  }
  InternalInsert();
  FRecordCount = 1;
  FCurrentRecord = 0;
  FBOF = false;
  FEOF = append;
  EndInsertAppend();
}

void TDataSet::DoOnNewRecord() { Fire(OnNewRecord); }

void TDataSet::Post() {
  // Raises outside Edit, Insert and SetKey; CheckActive runs first, so a closed dataset reports
  // that it is closed instead.
  if (!InEditModes(FState)) {
    CheckActive();
    DatabaseError("Dataset not in edit or insert mode", this);
  }
  DataEvent(deUpdateRecord, 0);
  if (FState == dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost);
  CheckOperation(
      [this] {
        if (FState == dsEdit) {
          // Written by record id: the cursor goes back to the edited record
          // even when other changes moved it.
          CursorPosChanged();
          UpdateCursorPos();
        }
        InternalPost();
      },
      OnPostError);
  // Reached only after InternalPost succeeds; if it raised and the handler gave up, the state
  // stays Edit or Insert with the values kept.
  SetState(dsBrowse);
  FHasSavedRecord = false;
  FRecordCount = 1;
  FCurrentRecord = 0;
  Resync(0);
  Fire(AfterPost);
}

void TDataSet::PostKeyBuffer(bool commit) {
  (void)commit;
  DataEvent(deCheckBrowseMode, 0);
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

// In Browse or Inactive, Cancel does nothing.
void TDataSet::Cancel() {
  switch (FState) {
    case dsEdit:
    case dsInsert: {
      DataEvent(deCheckBrowseMode, 0);
      Fire(BeforeCancel);
      const bool wasInsert = FState == dsInsert;
      // An edit first moves the cursor back to the edited record; an inserted record has no stored
      // position to return to.
      if (!wasInsert) UpdateCursorPos();
      InternalCancel();
      SetState(dsBrowse);
      if (wasInsert) {
        if (FHasSavedRecord) TakeSpare();
        FRecordCount = FHasSavedRecord ? 1 : 0;
        FHasSavedRecord = false;
      }
      FCurrentRecord = FRecordCount > 0 ? 0 : -1;
      Resync(0);
      Fire(AfterCancel);
      break;
    }
    case dsSetKey:
      PostKeyBuffer(false);
      break;
    default:
      break;
  }
}

void TDataSet::Delete() {
  CheckActive();
  // Deleting an unsaved insert or a key buffer simply cancels it.
  if (FState == dsInsert || FState == dsSetKey) {
    Cancel();
    return;
  }
  if (FRecordCount == 0) DatabaseError("Cannot perform this operation on an empty dataset", this);
  if (FState == dsEdit) {
    // Pending values of the edit are dropped with the record.
    InternalCancel();
    SetState(dsBrowse);
  }
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete);
  DoBeforeScroll();
  CheckOperation(
      [this] {
        CursorPosChanged();
        UpdateCursorPos();
        InternalDelete();
      },
      OnDeleteError);
  SetState(dsBrowse);
  FCurrentRecord = 0;
  // Resync(0) then picks the following record, or the prior one at the end, or empties the window.
  Resync(0);
  Fire(AfterDelete);
  DoAfterScroll();
}

// Assigns values to fields by position and ignores any surplus on either side: three values on a
// five-field dataset fill the first three. Any failure cancels the new record, so the dataset is
// not left in Insert.
void TDataSet::AddRecordWith(const std::vector<TVariant>& values, bool append) {
  StartNewRecord(append);
  try {
    for (size_t i = 0; i < values.size() && i < FFields.size(); ++i) {
      FFields[i]->AssignValue(values[i]);
    }
    Post();
  } catch (...) {
    if (FState == dsInsert) Cancel();
    throw;
  }
}

void TDataSet::CheckRequiredFields() {
  for (const auto& field : FFields) {
    // Only writable stored data fields are checked; read-only and calculated fields may stay null.
    if (field->Required() && !field->ReadOnly() && field->FieldKind() == fkData &&
        field->IsNull()) {
      DatabaseError("Field '" + field->DisplayName() + "' must have a value");
    }
  }
}

// The base only validates required fields; writing the record is left to derived datasets.
void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::InternalDelete() { NotSupported("Delete", this); }

void TDataSet::InternalAddRecord(TRecordBuffer buffer, bool append) {
  (void)buffer;
  (void)append;
  NotSupported("AddRecord", this);
}

// ---- bookmarks ------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  // An empty bookmark means none: the dataset is closed or empty, bookmarks have size 0, or the
  // current buffer is a placeholder or an unposted insert.
  if (!FActive || FRecordCount == 0 || FBookmarkSize <= 0) return {};
  if (GetBookmarkFlag(FBuffers[0]) != bfCurrent) return {};
  TBookmark bookmark(static_cast<size_t>(FBookmarkSize), 0);
  GetBookmarkData(FBuffers[0], bookmark.data());
  return bookmark;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored without leaving edit mode.
  if (bookmark.empty()) return;
  CheckBrowseMode();
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  // With rmExact, Resync raises if the bookmarked record no longer exists.
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

// ---- fields --------------------------------------------------------------------------

TField* TDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) {
    DatabaseError("Field index out of range: " + std::to_string(index), this);
  }
  return FFields[static_cast<size_t>(index)].get();
}

TField* TDataSet::FindField(const AnsiString& name) const {
  for (const auto& field : FFields) {
    // Names are compared case-insensitively, and the first match wins.
    if (platform::SameText(field->FieldName(), name)) return field.get();
  }
  return nullptr;
}

TField* TDataSet::FieldByName(const AnsiString& name) const {
  TField* field = FindField(name);
  if (!field) DatabaseError("Field '" + name + "' not found", this);
  return field;
}

TField* TDataSet::FieldByNumber(int fieldNo) const {
  for (const auto& field : FFields) {
    if (field->FieldNo() == fieldNo) return field.get();
  }
  return nullptr;
}

// Splits on ';' and trims each piece: "Id; Name;" yields Id and Name, and empty pieces are
// skipped. The loop runs while start is at most the size, so a last name with no trailing ';' is
// still read. An unknown name raises, leaving the fields already found in list.
void TDataSet::GetFieldList(std::vector<TField*>& list, const AnsiString& fieldNames) const {
  size_t start = 0;
  while (start <= fieldNames.size()) {
    size_t end = fieldNames.find(';', start);
    if (end == AnsiString::npos) end = fieldNames.size();
    const AnsiString name = TrimBlanks(fieldNames.substr(start, end - start));
    if (!name.empty()) list.push_back(FieldByName(name));
    start = end + 1;
  }
}

void TDataSet::GetFieldNames(std::vector<AnsiString>& list) const {
  for (const auto& field : FFields) list.push_back(field->FieldName());
}

TField* TDataSet::AddField(std::unique_ptr<TField> field) {
  // Fields can be added only while closed, and names must be unique ignoring case.
  CheckInactive();
  if (FindField(field->FieldName())) {
    DatabaseError("Duplicate field name '" + field->FieldName() + "'", this);
  }
  field->FDataSet = this;
  FFields.push_back(std::move(field));
  return FFields.back().get();
}

// With an open cursor the definitions are reread in place. Otherwise the cursor opens just for the
// info query and closes again, also on failure, where a close error is logged so the open error
// propagates.
void TDataSet::FieldDefsUpdate() {
  if (IsCursorOpen()) {
    InternalInitFieldDefs();
    return;
  }
  try {
    OpenCursor(true);
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      InternalHandleException();
    }
    throw;
  }
  CloseCursor();
}

// Makes one default field per definition, numbered from 1 in definition order, and places them
// ahead of the existing fields: three definitions plus one calculated field give FieldNo 1, 2, 3
// with the calculated field fourth.
void TDataSet::CreateFields() {
  std::vector<std::unique_ptr<TField>> created;
  for (size_t i = 0; i < FFieldDefs.size(); ++i) {
    const TFieldDef& def = FFieldDefs[i];
    auto field = CreateField(def.Name, def.DataType, def.Size);
    field->FRequired = def.Required;
    field->FFieldNo = static_cast<int32_t>(i) + 1;
    field->FDataSet = this;
    field->FDefaultCreated = true;
    created.push_back(std::move(field));
  }
  // Default data fields come first; persistent calculated fields follow.
  for (auto& field : FFields) created.push_back(std::move(field));
  FFields = std::move(created);
}

// Binding matches each data field to the definition with its name, raising if it is missing or of
// another type, and takes its 1-based position. Other fields get FieldNo -1 and consecutive
// offsets, each DataSize plus one byte: sizes 4 and 8 give offsets 0 and 5 and FCalcFieldsSize 14.
// Unbinding zeroes the data fields' numbers.
void TDataSet::BindFields(bool binding) {
  FCalcFieldsSize = 0;
  for (const auto& field : FFields) {
    if (!binding) {
      if (field->FFieldKind == fkData) field->FFieldNo = 0;
      continue;
    }
    if (field->FFieldKind == fkData) {
      auto def = std::find_if(FFieldDefs.begin(), FFieldDefs.end(), [&](const TFieldDef& d) {
        return platform::SameText(d.Name, field->FieldName());
      });
      if (def == FFieldDefs.end()) DatabaseError("Field '" + field->FieldName() + "' not found", this);
      if (def->DataType != field->DataType()) {
        DatabaseError("Type mismatch for field '" + field->FieldName() + "', expecting: " +
                          FieldTypeName(field->DataType()) + " actual: " +
                          FieldTypeName(def->DataType),
                      this);
      }
      field->FFieldNo = static_cast<int32_t>(def - FFieldDefs.begin()) + 1;
    } else {
      field->FFieldNo = -1;
      field->FOffset = FCalcFieldsSize;
      FCalcFieldsSize += field->DataSize() + 1;
    }
  }
}

// Frees only the fields that CreateFields made; fields added through AddField stay.
void TDataSet::DestroyFields() {
  FFields.erase(std::remove_if(FFields.begin(), FFields.end(),
                               [](const auto& f) { return f->FDefaultCreated; }),
                FFields.end());
}

// Runs OnCalcFields in the temporary dsCalcFields state with FCalcBuffer pointed at buffer. The
// previous buffer and state come back afterwards, on failure too, so nested calls restore
// correctly. It is skipped when there are no calculated fields or AutoCalcFields is off.
void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (FCalcFieldsSize <= 0 || !FAutoCalcFields) return;
  const TDataSetState saved = SetTempState(dsCalcFields);
  const TRecordBuffer savedBuffer = FCalcBuffer;
  FCalcBuffer = buffer;
  try {
    Fire(OnCalcFields);
  } catch (...) {
    FCalcBuffer = savedBuffer;
    RestoreState(saved);
    throw;
  }
  FCalcBuffer = savedBuffer;
  RestoreState(saved);
}

// toNative turns the value form into the record form. Dates are stored as a day number, times as
// milliseconds of the day, and date-times as the double day*86400000+ms.
void TDataSet::DataConvert(TField* field, const void* source, void* destination, bool toNative) {
  const auto* src = static_cast<const uint8_t*>(source);
  auto* dst = static_cast<uint8_t*>(destination);
  constexpr double kMsPerDay = 86400000.0;
  switch (field->DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      if (toNative) {
        double value;
        std::memcpy(&value, src, 8);
        int32_t day, ms;
        DateTimeToDayAndMsLinear(value, day, ms);
        if (field->DataType() == ftDate) {
          std::memcpy(dst, &day, 4);
        } else if (field->DataType() == ftTime) {
          std::memcpy(dst, &ms, 4);
        } else {
          const double stored = static_cast<double>(day) * kMsPerDay + ms;
          std::memcpy(dst, &stored, 8);
        }
      } else {
        double value;
        if (field->DataType() == ftDateTime) {
          double stored;
          std::memcpy(&stored, src, 8);
          // A stored value beyond any 32-bit day number is damage, never a
          // reason to compute with it.
          constexpr double kMaxStoredMs = 2.0e9 * kMsPerDay;
          if (!(stored > -kMaxStoredMs && stored < kMaxStoredMs))
            DatabaseError("Field '" + field->DisplayName() + "' holds a damaged date-time value");
          // Floor division: a total of -1 gives day -1 and 86399999 ms, not day 0 and -1 ms.
          const int64_t total = std::llround(stored);
          int64_t days = total / 86400000;
          if (total % 86400000 < 0) --days;
          value = DayAndMsToDateTime(static_cast<int32_t>(days),
                                     static_cast<int32_t>(total - days * 86400000));
        } else {
          int32_t n;
          std::memcpy(&n, src, 4);
          // Time milliseconds become a fraction of a day: 43200000 gives 0.5.
          value = field->DataType() == ftDate ? DayAndMsToDateTime(n, 0) : n / kMsPerDay;
        }
        std::memcpy(dst, &value, 8);
      }
      return;
    }
    case ftBCD:
      if (toNative) {
        double value;
        std::memcpy(&value, src, 8);
        // BCD is held as a 64-bit integer scaled by 10000 and rounded: 12.34567 stores 123457 and
        // reads back as 12.3457.
        const int64_t scaled = std::llround(value * 10000.0);
        std::memcpy(dst, &scaled, 8);
      } else {
        int64_t scaled;
        std::memcpy(&scaled, src, 8);
        const double value = static_cast<double>(scaled) / 10000.0;
        std::memcpy(dst, &value, 8);
      }
      return;
    case ftWideString:
      if (toNative) {
        const auto& text = *static_cast<const std::u16string*>(source);
        // Stored little-endian, two bytes per unit, cut to Size/2 units and zero-padded; reading
        // stops at the first zero unit.
        const size_t room = static_cast<size_t>(field->Size()) / 2;
        const size_t n = std::min(text.size(), room);
        std::memset(dst, 0, static_cast<size_t>(field->DataSize()));
        for (size_t i = 0; i < n; ++i) {
          dst[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
          dst[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
      } else {
        auto& text = *static_cast<std::u16string*>(destination);
        text.clear();
        const size_t room = static_cast<size_t>(field->DataSize()) / 2;
        for (size_t i = 0; i < room; ++i) {
          const char16_t c = static_cast<char16_t>(src[2 * i] | (src[2 * i + 1] << 8));
          if (c == 0) break;
          text += c;
        }
      }
      return;
    default:
      // Any other type is copied byte for byte, DataSize bytes.
      std::memcpy(dst, src, static_cast<size_t>(field->DataSize()));
      return;
  }
}

std::unique_ptr<platform::TStream> TDataSet::CreateBlobStream(TField* field,
                                                              TBlobStreamMode mode) {
  (void)field;
  (void)mode;
  NotSupported("CreateBlobStream", this);
}

// ---- filter ------------------------------------------------------------------------------

void TDataSet::SetFilterText(const AnsiString& value) { FFilterText = value; }

void TDataSet::SetFiltered(bool value) {
  // On an open dataset a pending edit is posted or cancelled first; the new setting is only stored
  // here.
  if (FActive) CheckBrowseMode();
  FFiltered = value;
}

void TDataSet::SetFilterOptions(TFilterOptions value) {
  if (FActive) CheckBrowseMode();
  FFilterOptions = value;
}

// The handler runs in the temporary dsFilter state, so events it causes are not passed to sources.
// With no handler, every record is accepted.
bool TDataSet::DoFilterRecord() {
  bool accept = true;
  if (!OnFilterRecord) return accept;
  const TDataSetState saved = SetTempState(dsFilter);
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

// ---- searching -------------------------------------------------------------------------

bool TDataSet::Locate(const AnsiString& keyFields, const TVariant& keyValues,
                      TLocateOptions options) {
  (void)keyFields;
  (void)keyValues;
  (void)options;
  NotSupported("Locate", this);
}

TVariant TDataSet::Lookup(const AnsiString& keyFields, const TVariant& keyValues,
                          const AnsiString& resultFields) {
  (void)keyFields;
  (void)keyValues;
  (void)resultFields;
  NotSupported("Lookup", this);
}

bool TDataSet::FindRecord(bool restart, bool goForward) {
  (void)restart;
  (void)goForward;
  NotSupported("FindRecord", this);
}

// ---- data events ---------------------------------------------------------------------------

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // A field change marks the record modified only for data and internal-calc fields, recomputes
  // calculated fields when a data field changes in Edit or Insert, and then runs the field's
  // Change.
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<TField*>(info);
    if (field) {
      if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) FModified = true;
      if ((FState == dsEdit || FState == dsInsert) && field->FieldKind() == fkData &&
          FCalcFieldsSize > 0) {
        GetCalcFields(FBuffers[0]);
      }
      field->Change();
    }
  }
  // Temporary states (calculated fields, filter tests, key assignment)
  // keep their work to themselves.
  if (!FTempModified.empty() || FDataSources.empty()) return;
  // Sources are called through a copy, so a handler that removes a source does not disturb the
  // loop.
  const std::vector<TDataSource*> sources = FDataSources;
  for (TDataSource* source : sources) source->DataEvent(event, info);
}

void TDataSet::AddDataSource(TDataSource* source) {
  // A duplicate add is ignored, so each source hears every event once.
  if (std::find(FDataSources.begin(), FDataSources.end(), source) == FDataSources.end()) {
    FDataSources.push_back(source);
  }
}

void TDataSet::RemoveDataSource(TDataSource* source) {
  FDataSources.erase(std::remove(FDataSources.begin(), FDataSources.end(), source),
                     FDataSources.end());
}

}  // namespace dbengine
