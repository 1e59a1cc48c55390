/*
 * Keeps the process-wide list of conversion formats and the converters that pass stream bytes
 * through. Formats() hands out one list, built on first use, and every public function takes its
 * mutex. RegisterConversionFormat puts entries in front, so FindConversionFormat's front-to-back
 * search finds the newest entry for an extension. Extensions are compared only after ExtensionKey
 * strips one leading dot and lowers the case.
 */
#include "richedit/Conversion.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace richedit {
namespace {

struct TFormatList {
  std::mutex Lock;
  // First entry first.
  std::vector<TRichConversionFormat> Formats{
      {"txt", [] { return std::make_unique<TConversion>(); }, true},
      {"rtf", [] { return std::make_unique<TConversion>(); }, false},
  };
};

TFormatList& Formats() {
  // A function-local static is built once, at its first call, in a thread-safe way, so the list
  // exists before any start-up registration.
  static TFormatList list;
  return list;
}

std::string ExtensionKey(std::string extension) {
  // Only one leading dot is dropped: ".TXT" and "txt" both give "txt", while "..txt" gives ".txt".
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
  // Going through unsigned char keeps tolower's argument in range for bytes above 127.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

std::int64_t TConversion::ConvertReadStream(platform::TStream& stream, char* buffer,
                                            std::int64_t count) {
  return stream.Read(buffer, count);
}

std::int64_t TConversion::ConvertWriteStream(platform::TStream& stream, const char* buffer,
                                             std::int64_t count) {
  return stream.Write(buffer, count);
}

std::int64_t TOEMConversion::ConvertReadStream(platform::TStream& stream, char* buffer,
                                               std::int64_t count) {
  if (count <= 0) return 0;
  std::vector<char> oem(static_cast<size_t>(count));
  const std::int64_t got = stream.Read(oem.data(), count);
  // Only the bytes actually read are copied, so a short read leaves the rest of buffer untouched.
  if (got > 0) std::copy(oem.begin(), oem.begin() + got, buffer);
  return got;
}

std::int64_t TOEMConversion::ConvertWriteStream(platform::TStream& stream, const char* buffer,
                                                std::int64_t count) {
  if (count <= 0) return 0;
  std::vector<char> oem(buffer, buffer + count);
  return stream.Write(oem.data(), count);
}

void RegisterConversionFormat(const std::string& extension, TConversionClass conversionClass,
                              bool plainText) {
  std::string key = ExtensionKey(extension);
  if (key.empty() || !conversionClass)
    throw std::invalid_argument("RegisterConversionFormat - extension or class missing");
  TFormatList& list = Formats();
  std::lock_guard<std::mutex> lock(list.Lock);
  // Inserting at the front lets a later "rtf" registration shadow the built-in one, which stays in
  // the list behind it.
  list.Formats.insert(list.Formats.begin(),
                      TRichConversionFormat{std::move(key), std::move(conversionClass), plainText});
}

bool FindConversionFormat(const std::string& extension, TRichConversionFormat& format) {
  const std::string key = ExtensionKey(extension);
  TFormatList& list = Formats();
  std::lock_guard<std::mutex> lock(list.Lock);
  for (const TRichConversionFormat& f : list.Formats)
    if (f.Extension == key) {
      format = f;
      return true;
    }
  return false;
}

std::vector<TRichConversionFormat> ConversionFormats() {
  TFormatList& list = Formats();
  std::lock_guard<std::mutex> lock(list.Lock);
  // A copy is returned, so callers can walk it after the lock is released.
  return list.Formats;
}

}  // namespace richedit
