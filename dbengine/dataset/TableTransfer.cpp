// Moving field values between datasets for the record-copying table
// operations.

#include "dbengine/dataset/TableTransfer.h"

#include <algorithm>
#include <vector>

#include "dbengine/dataset/DataSet.h"

namespace dbengine {

bool IsBlobLikeType(uint8_t type) {
  return type >= ftBlob && type <= 21;
}

// The whole value is read into a memory buffer, and the read stream ends with its block before the
// target's write stream is opened. An empty source still opens that write stream; only the copy
// into it is skipped.
void CopyBlobValue(const TField& from, TField& to) {
  TDataSet* source = from.DataSet();
  TDataSet* target = to.DataSet();
  if (source == nullptr || target == nullptr)
    throw platform::Exception("CopyBlobValue - the field belongs to no dataset.");
  platform::TMemoryStream value;
  {
    std::unique_ptr<platform::TStream> in =
        source->CreateBlobStream(const_cast<TField*>(&from), bmRead);
    if (in->Size() > 0) value.CopyFrom(*in, 0);
  }
  value.SetPosition(0);
  std::unique_ptr<platform::TStream> out = target->CreateBlobStream(&to, bmWrite);
  if (value.Size() > 0) out->CopyFrom(value, 0);
}

// On the same-type path the buffer is the larger field size, at least 8, plus 2, zero-filled: for
// two 4-byte integers, max(4, 4, 8) + 2 = 10. GetData answering false counts as a null value,
// which clears the target and still answers true. Auto-increment fields always take the switch
// below.
bool TransferFieldValue(const TField& from, TField& to, uint8_t rowType) {
  if (from.DataType() == to.DataType() && !from.IsBlob() && from.DataType() != ftAutoInc) {
    // One type on both sides: the stored bytes, nothing converted.
    const size_t size =
        size_t(std::max({from.DataSize(), to.DataSize(), int32_t(8)})) + 2;
    std::vector<uint8_t> buffer(size, 0);
    if (!from.GetData(buffer.data(), true)) {
      to.Clear();
      return true;
    }
    to.SetData(buffer.data(), true);
    return true;
  }
  switch (rowType) {
    case ftString:
    case 23:  // fixed-length text
    case ftWideString:
      // Text goes as UTF-16 when either side is a wide string, and as ANSI text otherwise.
      if (from.DataType() == ftWideString || to.DataType() == ftWideString)
        to.SetAsWideString(from.AsWideString());
      else
        to.SetAsString(from.AsString());
      return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
      to.SetAsLargeInt(from.AsLargeInt());
      return true;
    case ftBoolean:
      to.SetAsBoolean(from.AsBoolean());
      return true;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      to.SetAsFloat(from.AsFloat());
      return true;
    case ftDate:
    case ftTime:
    case ftDateTime:
      to.SetAsDateTime(from.AsDateTime());
      return true;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
      CopyBlobValue(from, to);
      return true;
    // Any other rowType leaves the target as it was.
    default:
      return false;
  }
}

}  // namespace dbengine
