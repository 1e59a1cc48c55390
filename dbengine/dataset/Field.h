#pragma once
// TField: one column of a dataset as the framework's fields show it. A field
// holds no value of its own: it reads and writes its dataset's active record
// through TDataSet::GetFieldData / SetFieldData, in the field type's native
// buffer form, and converts between that form and the As* accessors.
//
// Native buffer forms (the stored forms of the table engine, byte for byte):
//   ftString      Size + 1 bytes: code-page text, zero-terminated
//   ftWideString  Size + 2 bytes: UTF-16LE text, zero-terminated (Size counts
//                 bytes, two per character)
//   ftSmallint 2 (int16), ftInteger 4 (int32), ftWord 2 (uint16),
//   ftAutoInc 4 (the int32 record id), ftLargeint 8 (int64)
//   ftBoolean     2 bytes; the first one non-zero = true (written as FF FF)
//   ftFloat, ftCurrency  8 bytes: double
//   ftBCD         8 bytes: int64, the value x 10000 (four decimals)
//   ftDate        int32 day number, 1 January of year 1 = day 1
//   ftTime        int32 milliseconds since midnight
//   ftDateTime    double: day number x 86400000 + milliseconds
//   ftBytes       Size raw bytes
//   ftBlob, ftMemo, ftGraphic, ftFmtMemo: no buffer; the value moves through
//                 the dataset's BLOB streams (TBlobField)
// GetFieldData may copy the engine's whole stored width (8 bytes for a date
// or a time), so a buffer handed to it must hold max(DataSize(), 8) bytes.
//
// Non-native forms (what DataConvert turns the native form into and back):
// date, time and date-time: TDateTime (double, days since 30 December 1899);
// BCD: double; wide string: a std::u16string object. Every other type has one
// form only.
//
// Null: reading a null field gives 0, false, the empty text or an empty
// variant of type Null (AsVariant); writing the empty text stores null.
//
// Ownership: the dataset owns its fields (TDataSet::Fields); a field lives
// until the dataset destroys it (closing destroys default fields). Fields are
// used under the same rules as their dataset (one thread at a time).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/dataset/Variant.h"
#include "dbengine/table/FieldTypes.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/Streams.h"

namespace dbengine {

class TDataSet;
class TField;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TBlobStreamMode : uint8_t { bmRead = 0, bmWrite = 1, bmReadWrite = 2 };

using TFieldNotifyEvent = std::function<void(TField& sender)>;

class TField {
 public:
  // A field of the given type and declared size (string and wide-string
  // sizes as the dataset's field definitions give them, 0 for the others).
  TField(const platform::AnsiString& fieldName, TFieldType dataType, int32_t size = 0,
         TFieldKind kind = fkData);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  // ---- definition --------------------------------------------------------
  TDataSet* DataSet() const { return FDataSet; }
  const platform::AnsiString& FieldName() const { return FFieldName; }
  // DisplayLabel when set, else the field name.
  const platform::AnsiString& DisplayName() const;
  const platform::AnsiString& DisplayLabel() const { return FDisplayLabel; }
  void SetDisplayLabel(const platform::AnsiString& label) { FDisplayLabel = label; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  // Bytes of the native buffer form (0 for BLOB types).
  int32_t DataSize() const;
  // 1-based number in the dataset's field definitions; 0 or below for a
  // field that is no data field (calculated, lookup).
  int32_t FieldNo() const { return FFieldNo; }
  // Position in the dataset's field list.
  int Index() const;
  TFieldKind FieldKind() const { return FFieldKind; }
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  // Offset of a calculated or lookup field's has-value byte in the record
  // buffer's calculated-field area (the value follows it).
  int32_t Offset() const { return FOffset; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool IsBlob() const { return IsBLOBFieldType(FDataType); }
  // Whether the field belongs to the dataset's current index (the dataset's
  // GetIsIndexField).
  bool IsIndexField() const;

  // ---- native access -------------------------------------------------------
  // Reads the native form (or, with nativeFormat false, the non-native one
  // through the dataset's DataConvert) into buffer; false when the field is
  // null. A null buffer asks only whether there is a value.
  bool GetData(void* buffer, bool nativeFormat = true) const;
  // Writes buffer (null buffer: null) in the native or non-native form.
  void SetData(const void* buffer, bool nativeFormat = true);

  bool IsNull() const;
  // Makes the field null (a BLOB field: an empty value).
  virtual void Clear();

  // ---- conversions ---------------------------------------------------------
  // Raise platform::EConvertError for a text that does not suit the type and
  // EDatabaseError ("Cannot access field 'X' as type Y") where a type has no
  // such form (a date read as an integer, a BLOB as a date, ...).
  virtual platform::AnsiString AsString() const;
  virtual void SetAsString(const platform::AnsiString& value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  double AsCurrency() const;
  void SetAsCurrency(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  platform::TDateTime AsDateTime() const;
  void SetAsDateTime(platform::TDateTime value);
  TVariant AsVariant() const;
  void SetAsVariant(const TVariant& value);
  TVariant Value() const { return AsVariant(); }
  void SetValue(const TVariant& value) { SetAsVariant(value); }

  // Takes over the value of another field (null stays null).
  void Assign(const TField& source);
  // Takes one value of a list of constants (key values): Null/Empty clear the
  // field, every other value goes through SetAsVariant.
  void AssignValue(const TVariant& value);

  // Runs OnValidate for a value about to be written (the dataset's
  // SetFieldData calls it with the native buffer, or null for null).
  void Validate(const void* buffer);

  TFieldNotifyEvent OnValidate;
  TFieldNotifyEvent OnChange;

  // Called by the dataset on a field-change data event.
  void Change();

 protected:
  friend class TDataSet;
  // Raises "Cannot access field 'X' as type Y".
  [[noreturn]] void AccessError(const char* typeName) const;
  // A value's native bytes, zero-filled: small values in place (a field
  // read then allocates nothing), larger ones on the heap.
  class TNativeBuffer {
   public:
    TNativeBuffer() = default;
    explicit TNativeBuffer(size_t size) { Resize(size); }
    TNativeBuffer(const TNativeBuffer&) = delete;
    TNativeBuffer& operator=(const TNativeBuffer&) = delete;
    void Resize(size_t size);
    uint8_t* data() { return FData; }

   private:
    static constexpr size_t kInPlace = 128;
    uint8_t FInPlace[kInPlace];
    std::vector<uint8_t> FHeap;
    uint8_t* FData = FInPlace;
  };
  // Native bytes of the field, or false when null; the buffer holds at least
  // max(DataSize(), 8) bytes.
  bool ReadNative(TNativeBuffer& buffer) const;
  void WriteNative(const void* buffer);

  TDataSet* FDataSet = nullptr;
  platform::AnsiString FFieldName;
  platform::AnsiString FDisplayLabel;
  TFieldType FDataType;
  int32_t FSize;
  int32_t FFieldNo = 0;
  TFieldKind FFieldKind;
  int32_t FOffset = 0;
  bool FRequired = false;
  bool FReadOnly = false;
  // Set while Validate runs, so that OnValidate can read the value being
  // written (GetData answers from it).
  const void* FValidating = nullptr;
  bool FValidatingSet = false;
  // Made by the dataset from its field definitions (destroyed at close).
  bool FDefaultCreated = false;
};

// A BLOB, memo, graphic or formatted-memo field: the value lives outside the
// record and moves through the dataset's CreateBlobStream.
class TBlobField : public TField {
 public:
  TBlobField(const platform::AnsiString& fieldName, TFieldType dataType,
             TFieldKind kind = fkData);

  // Set by the dataset's BLOB stream when something was written into it.
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

  // The whole value as bytes (a text for memo fields); writing replaces it.
  platform::AnsiString AsString() const override;
  void SetAsString(const platform::AnsiString& value) override;
  void Clear() override;
  void LoadFromStream(platform::TStream& source);
  void SaveToStream(platform::TStream& destination) const;
  // Size of the value in bytes.
  int64_t BlobSize() const;

 private:
  bool FModified = false;
};

// Makes the field object a definition calls for: TBlobField for the BLOB
// types, TField for the others.
std::unique_ptr<TField> CreateField(const platform::AnsiString& fieldName, TFieldType dataType,
                                    int32_t size, TFieldKind kind = fkData);

// Conversions between the engine's day number (1 January of year 1 = day 1)
// with milliseconds since midnight and TDateTime. TDateTime is linear here,
// as platform/DateTime.h reads it: the time of day counts forward from the
// day's start also before 30 December 1899.
platform::TDateTime DayAndMsToDateTime(int32_t day, int32_t ms);
void DateTimeToDayAndMsLinear(platform::TDateTime value, int32_t& day, int32_t& ms);
// The framework's name of a field type ("String", "Integer", ...), used in
// messages.
const char* FieldTypeName(TFieldType type);

}  // namespace dbengine
