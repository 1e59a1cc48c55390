#pragma once
// File formats of the control's lines object: a converter turns the bytes of
// a stream into what the control reads and what it writes back into the
// stream's bytes, and the process-wide format list tells, by a file's
// extension, which converter class and which stream format (plain or rich)
// LoadFromFile and SaveToFile use.
//
// The list starts with "txt" (plain text) and "rtf" (rich text), both with
// the base converter, which passes the bytes as they are.
// RegisterConversionFormat puts a new format in front, so it wins over an
// older one of the same extension. The client registers none.
//
// The format list is guarded by its own mutex; a converter object is used by
// one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Streams.h"

namespace richedit {

class TConversion {
 public:
  virtual ~TConversion() = default;
  // Reads at most count bytes of the stream into buffer; answers how many
  // (0 at the stream's end).
  virtual std::int64_t ConvertReadStream(platform::TStream& stream, char* buffer,
                                         std::int64_t count);
  // Writes count bytes of buffer into the stream; answers how many went.
  virtual std::int64_t ConvertWriteStream(platform::TStream& stream, const char* buffer,
                                          std::int64_t count);
};

// Reads text of the OEM code page and writes it back in that code page,
// through a buffer of the requested size. The OEM code page of a system
// whose ANSI code page is 936 is 936 as well, so the bytes pass unchanged.
// Nothing registers it.
class TOEMConversion : public TConversion {
 public:
  std::int64_t ConvertReadStream(platform::TStream& stream, char* buffer,
                                 std::int64_t count) override;
  std::int64_t ConvertWriteStream(platform::TStream& stream, const char* buffer,
                                  std::int64_t count) override;
};

// Makes a converter of one class.
using TConversionClass = std::function<std::unique_ptr<TConversion>()>;

struct TRichConversionFormat {
  std::string Extension;  // lower case, without the dot
  TConversionClass ConversionClass;
  bool PlainText = false;
};

// Puts a format in front of the list; the extension may be given with or
// without its dot, in any case. An empty extension or class raises
// std::invalid_argument.
void RegisterConversionFormat(const std::string& extension, TConversionClass conversionClass,
                              bool plainText);
// The first format of the extension (with or without its dot, any case);
// false when none.
bool FindConversionFormat(const std::string& extension, TRichConversionFormat& format);
// The list in its order, first first.
std::vector<TRichConversionFormat> ConversionFormats();

}  // namespace richedit
