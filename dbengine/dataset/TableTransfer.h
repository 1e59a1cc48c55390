#pragma once
// What the record-copying table operations (add records, import, export,
// restructure, repair) share: moving one field's value from one dataset's
// record to another's, and the progress arithmetic.
//
// Values are never narrowed on the way: integers move as 64-bit numbers (a
// value the target type cannot hold raises the field's range error instead
// of being cut), wide text moves as UTF-16, and two fields of one type
// exchange their stored bytes unchanged (BCD keeps every digit, a float
// every bit).

#include <functional>

#include "dbengine/dataset/Field.h"
#include "platform/Exception.h"

namespace dbengine {

// Every log entry of these operations ends with it.
inline constexpr const char* kLogLineEnd = "\r\n";

// Types 15 to 18 and the framework's OLE and typed-binary types (19 to 21).
bool IsBlobLikeType(uint8_t type);

// Moves a non-null value of from into to, the conversion chosen by rowType
// (string types as text, integer types as integers, boolean, float types as
// doubles, date and time types as date-times, BLOB types by copying the
// whole value). Answers false when rowType has no row (the value is not
// moved). Raises when the value cannot be read or does not fit the target.
bool TransferFieldValue(const TField& from, TField& to, uint8_t rowType);

// Copies the whole BLOB value of from into to (through the datasets' BLOB
// streams; to must be in edit or insert state).
void CopyBlobValue(const TField& from, TField& to);

// The percentage of an operation over `total` records: reported before each
// record and 100 at the end; it grows by 100 / total for each record done.
class TRecordProgress {
 public:
  TRecordProgress(std::function<void(double)> report, double total)
      : FReport(std::move(report)), FTotal(total) {}
  void BeforeRecord() { FReport(FPercent); }
  void RecordDone() {
    if (FTotal > 0) FPercent += 100.0 / FTotal;
  }
  void Finish() { FReport(100); }

 private:
  std::function<void(double)> FReport;
  double FTotal;
  double FPercent = 0;
};

}  // namespace dbengine
