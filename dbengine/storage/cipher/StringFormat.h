#pragma once
// Conversions between bytes and printable text (HEX, HEXL, MIME Base 64, UU,
// XX and plain copy), their registry and the default format.
//
// Each format is a class without state; one constant object per class stands
// for the class, and TStringFormatClass points at it. The registry and the
// default format are process-wide: register and change them at start-up; the
// conversions themselves are thread-safe.

#include <cstdint>
#include <vector>

#include "dbengine/storage/cipher/CoderExceptions.h"
#include "dbengine/storage/cipher/CoderUtil.h"

namespace dbengine {

// Format identifiers.
constexpr int32_t fmtNONE = 0;
constexpr int32_t fmtDEFAULT = -1;
constexpr int32_t fmtCOPY = 1;
constexpr int32_t fmtHEX = 16;
constexpr int32_t fmtHEXL = 1016;
constexpr int32_t fmtMIME64 = 0x1064;
constexpr int32_t fmtUU = 0x5555;
constexpr int32_t fmtXX = 0x5858;

// Copies bytes unchanged both ways and accepts everything.
class TStringFormat {
 public:
  virtual ~TStringFormat() = default;
  // Decodes text of this format into bytes.
  virtual AnsiString ToStr(const char* Value, int32_t Len) const;
  // Encodes bytes into text of this format.
  virtual AnsiString StrTo(const char* Value, int32_t Len) const;
  virtual AnsiString Name() const;
  virtual int32_t Format() const { return fmtCOPY; }
  virtual bool IsValid(const char* Value, int32_t Len, bool ToStr) const;
  virtual const char* ClassName() const { return "TStringFormat"; }
};
using TStringFormatClass = const TStringFormat*;

class TStringFormat_HEX : public TStringFormat {
 public:
  AnsiString ToStr(const char* Value, int32_t Len) const override;
  AnsiString StrTo(const char* Value, int32_t Len) const override;
  AnsiString Name() const override;
  int32_t Format() const override { return fmtHEX; }
  bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  virtual const char* CharTable() const;
};

class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  AnsiString Name() const override;
  int32_t Format() const override { return fmtHEXL; }
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  const char* CharTable() const override;
};

class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  AnsiString ToStr(const char* Value, int32_t Len) const override;
  AnsiString StrTo(const char* Value, int32_t Len) const override;
  AnsiString Name() const override;
  int32_t Format() const override { return fmtMIME64; }
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  const char* CharTable() const override;
};

class TStringFormat_UU : public TStringFormat {
 public:
  AnsiString ToStr(const char* Value, int32_t Len) const override;
  AnsiString StrTo(const char* Value, int32_t Len) const override;
  AnsiString Name() const override;
  int32_t Format() const override { return fmtUU; }
  bool IsValid(const char* Value, int32_t Len, bool ToStr) const override;
  const char* ClassName() const override { return "TStringFormat_UU"; }
  virtual const char* CharTable() const;
};

class TStringFormat_XX : public TStringFormat_UU {
 public:
  AnsiString Name() const override;
  int32_t Format() const override { return fmtXX; }
  const char* ClassName() const override { return "TStringFormat_XX"; }
  const char* CharTable() const override;
};

// The class objects of the six formats.
TStringFormatClass StringFormatClass_COPY();
TStringFormatClass StringFormatClass_HEX();
TStringFormatClass StringFormatClass_HEXL();
TStringFormatClass StringFormatClass_MIME64();
TStringFormatClass StringFormatClass_UU();
TStringFormatClass StringFormatClass_XX();

void RegisterStringFormats(const TStringFormatClass* StringFormats, int32_t Count);
TStringFormatClass StringFormat(int32_t Format);
// Adds each registered format's Name with its class; strings may be null.
void GetStringFormats(std::vector<std::pair<AnsiString, TStringFormatClass>>* Strings);
int32_t DefaultStringFormat();
int32_t SetDefaultStringFormat(int32_t Format);

// Bytes to text of format Format; Len < 0 means up to the first zero byte.
AnsiString StrToFormat(const char* Value, int32_t Len, int32_t Format);
// Text of format Format to bytes; Len < 0 means up to the first zero byte.
AnsiString FormatToStr(const char* Value, int32_t Len, int32_t Format);
AnsiString ConvertFormat(const char* Value, int32_t Len, int32_t FromFormat, int32_t ToFormat);
bool IsValidFormat(const char* Value, int32_t Len, int32_t Format);
bool IsValidString(const char* Value, int32_t Len, int32_t Format);

inline AnsiString StrToFormat(const AnsiString& Value, int32_t Format) {
  return StrToFormat(Value.data(), static_cast<int32_t>(Value.size()), Format);
}
inline AnsiString FormatToStr(const AnsiString& Value, int32_t Format) {
  return FormatToStr(Value.data(), static_cast<int32_t>(Value.size()), Format);
}

}  // namespace dbengine
