/*
 * Checks and normalises the names and passwords taken from a user record. Names are scanned byte
 * by byte as code page 936, where a lead byte and the byte after it form one character. ReadName
 * and ReadPassword first pull the text out of a fixed record field with RecordText, then apply the
 * rules of this file to it.
 */
#include "quillapi/NameRules.h"

#include "platform/AnsiCase.h"
#include "platform/CodePage.h"
#include "quillapi/QuillAPI.h"

namespace quillapi {
namespace {

// The second byte of a two-byte character lies in 0x40 to 0xFE, except 0x7F. For example, a lead
// byte followed by 0x3A or by 0x7F makes the name kBadName.
bool IsTrailByte(unsigned char c) {
  return c >= 0x40 && c <= 0xFE && c != 0x7F;
}

}  // namespace

int CheckName(std::string_view name) {
  // Length is tested first, so an over-long name answers kNameTooLong even when its bytes would
  // also be bad.
  if (name.size() > kMaxNameBytes) return kNameTooLong;
  if (name.empty()) return kBadName;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (platform::IsLeadByte(c)) {
      if (i + 1 >= name.size() || !IsTrailByte(static_cast<unsigned char>(name[i + 1])))
        return kBadName;
      // The trail byte is skipped so it is not judged as a character of its own. A valid trail
      // byte is never ':' or a control character, since those lie below 0x40.
      ++i;
    } else if (c < 0x20 || c == 0x7F || c == 0xFF || c == ':') {
      return kBadName;
    }
  }
  return kOk;
}

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    // Trail bytes are skipped because they can fall in the ASCII letter range (for example 0x41);
    // lowering one would change the two-byte character.
    if (platform::IsLeadByte(static_cast<unsigned char>(folded[i])))
      ++i;
    else
      folded[i] = platform::AsciiLower(folded[i]);
  }
  return folded;
}

int ReadName(const tagUSERRECORD& record, std::string& name) {
  std::optional<std::string> text = RecordText(record.Name);
  // A field that RecordText cannot turn into a text is answered as a name that is too long.
  if (!text) return kNameTooLong;
  name = std::move(*text);
  return CheckName(name);
}

template <std::size_t N>
int ReadPassword(const char (&field)[N], std::string& password, bool allowEmpty) {
  std::optional<std::string> text = RecordText(field);
  if (!text || text->size() > kMaxPasswordBytes) return kPasswordTooLong;
  if (text->empty() && !allowEmpty) return kEmptyPassword;
  password = std::move(*text);
  return kOk;
}

// The template body lives in this file, so these explicit instances for the two password fields of
// tagUSERRECORD are what the header's declaration links to.
template int ReadPassword(const char (&)[sizeof(tagUSERRECORD::Password)], std::string&, bool);
template int ReadPassword(const char (&)[sizeof(tagUSERRECORD::NewPassword)], std::string&, bool);

}  // namespace quillapi
