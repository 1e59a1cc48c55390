#pragma once
// TVizuBlobStream: the stream a caller gets for a BLOB field of a table
// dataset's current record. It reads and writes the dataset's slot stream
// for that field (TVizuDataset::InternalCreateBlobStream), which holds the
// value in memory; what is written reaches the BLOB files only when the
// record is posted. Freeing the stream marks the field modified (when
// something was written) and sets the field's null flag from the value's
// size; it writes nothing to the files.
//
// A stream made while the dataset has no active record is not open: it
// reads nothing, writes nothing (but counts as modified) and seeks to 0.
//
// Lifetime: the stream must not outlive its dataset's current record (the
// slot stream is released when the record changes, on cancel, after post
// and on close). Not thread-safe: used on the dataset's thread only.

#include <cstdint>

#include "dbengine/dataset/Field.h"
#include "platform/Streams.h"

namespace dbengine {

class TVizuDataset;

class TVizuBlobStream : public platform::TStream {
 public:
  // Raises "Error in TVizuBlobStream.Create - Dataset is read only!" for a
  // mode other than read on a read-only dataset. Write mode starts empty.
  TVizuBlobStream(TField* field, TBlobStreamMode mode);
  ~TVizuBlobStream() override;
  TVizuBlobStream(const TVizuBlobStream&) = delete;
  TVizuBlobStream& operator=(const TVizuBlobStream&) = delete;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  // Raises "Error in TVizuBlobStream.Write - blob stream is read only!" in
  // read mode.
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t newSize) override;
  // Cuts the value at the position.
  void Truncate();

  bool IsOpen() const { return FOpened; }
  bool Modified() const { return FModified; }

 private:
  void MarkModified();

  TField* FField;
  TVizuDataset* FDataset;
  TBlobStreamMode FMode;
  bool FOpened = false;
  platform::TStream* FStream = nullptr;  // the dataset's slot stream (not owned)
  bool FModified = false;
};

}  // namespace dbengine
