#pragma once
// Base64 as the framework writes and reads it: the RFC 2045 alphabet with '='
// padding, a CR LF after every 76 characters written (so a text whose length
// is a multiple of 76 ends with CR LF); on reading every character outside
// the alphabet is skipped, so line breaks and blanks anywhere are accepted.
// Thread-safety: pure functions.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends the encoding of size bytes to out (no line breaks when lineBreaks is false).
void Base64EncodeTo(const void* data, size_t size, std::string& out, bool lineBreaks = true);
// The same with lineBreak written where CR LF stands (none when empty): a
// text that goes into XML gets its CR escaped in the same pass.
void Base64EncodeLinesTo(const void* data, size_t size, std::string& out, std::string_view lineBreak);
std::string Base64Encode(const void* data, size_t size, bool lineBreaks = true);
std::string Base64Encode(const std::string& data, bool lineBreaks = true);
// Length of the encoding of size bytes.
size_t Base64EncodedLength(size_t size, bool lineBreaks = true);
size_t Base64EncodedLinesLength(size_t size, std::string_view lineBreak);

// Decodes text, skipping characters outside the alphabet. '=' ends a group;
// a final group of two or three characters without padding still gives its
// one or two bytes; a lone final character carries no whole byte and is dropped.
void Base64DecodeTo(const char* text, size_t length, std::string& out);
std::string Base64Decode(const std::string& text);
// Upper bound of the decoded size of length characters.
inline size_t Base64DecodedBound(size_t length) {
  return length / 4 * 3 + 3;
}
// Decodes into dest (at least Base64DecodedBound bytes) and answers the byte count.
size_t Base64DecodeInto(const char* text, size_t length, unsigned char* dest);

}  // namespace platform
