/*
 * Wraps the dataset's slot stream for one field of the current record. The constructor checks the
 * field's dataset and the read-only state, and opens the slot only while an active record buffer
 * exists. While the stream is open, each operation forwards to the slot; otherwise reads, seeks
 * and sizes give 0. Writes and resizes pass through MarkModified. For an opened stream, the
 * destructor flags the field, raises deFieldChange when something was written, then calls
 * CloseBlob.
 */
#include "dbengine/dataset/VizuBlobStream.h"

#include <string>

#include "dbengine/dataset/VizuDataset.h"
#include "dbengine/table/DataManager.h"

namespace dbengine {

TVizuBlobStream::TVizuBlobStream(TField* field, TBlobStreamMode mode)
    : FField(field), FDataset(dynamic_cast<TVizuDataset*>(field->DataSet())), FMode(mode) {
  if (FDataset == nullptr)
    throw platform::Exception("Error in TVizuBlobStream.Create - field \"" + field->FieldName() +
                              "\" belongs to no table dataset.");
  if (mode != bmRead && FDataset->ReadOnly())
    throw platform::Exception("Error in TVizuBlobStream.Create - Dataset is read only!");
  if (FDataset->GetActiveRecordBuffer() != nullptr) {
    // The field is the dataset's own (its names are unique): no search by name.
    FStream = FDataset->InternalCreateBlobStream(field, mode);
    FOpened = FStream != nullptr;
    FModified = false;
    // Write mode cuts the slot's value at the slot stream's current position.
    if (mode == bmWrite) Truncate();
  }
}

TVizuBlobStream::~TVizuBlobStream() {
  if (!FOpened) return;
  // A destructor must not let an exception escape, so a failure in closing is only logged.
  try {
    if (FModified) {
      if (auto* blob = dynamic_cast<TBlobField*>(FField)) blob->SetModified(true);
      FDataset->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    }
    FDataset->CloseBlob(FField);
  } catch (const std::exception& e) {
    EngineLog(std::string("TVizuBlobStream: closing the stream failed: ") + e.what());
  }
}

void TVizuBlobStream::MarkModified() {
  // The dataset hears of the change only once per stream, and only when a slot exists; a closed
  // stream still counts as modified.
  if (!FModified && FOpened) FDataset->BlobSlotModified(FField);
  FModified = true;
}

std::int64_t TVizuBlobStream::Read(void* buffer, std::int64_t count) {
  return FOpened ? FStream->Read(buffer, count) : 0;
}

std::int64_t TVizuBlobStream::Write(const void* buffer, std::int64_t count) {
  if (FMode == bmRead)
    throw platform::Exception("Error in TVizuBlobStream.Write - blob stream is read only!");
  // A closed stream writes nothing and returns 0, yet is still marked modified.
  const std::int64_t written = FOpened ? FStream->Write(buffer, count) : 0;
  MarkModified();
  return written;
}

std::int64_t TVizuBlobStream::Seek(std::int64_t offset, platform::TSeekOrigin origin) {
  return FOpened ? FStream->Seek(offset, origin) : 0;
}

std::int64_t TVizuBlobStream::Size() {
  return FOpened ? FStream->Size() : 0;
}

void TVizuBlobStream::SetSize(std::int64_t newSize) {
  if (FMode == bmRead)
    throw platform::Exception("Error in TVizuBlobStream.Write - blob stream is read only!");
  if (FOpened) FStream->SetSize(newSize);
  MarkModified();
}

void TVizuBlobStream::Truncate() {
  if (!FOpened) return;
  FStream->SetSize(FStream->Position());
  MarkModified();
}

}  // namespace dbengine
