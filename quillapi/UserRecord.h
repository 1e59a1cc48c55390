#pragma once
// tagUSERRECORD: the fixed 324-byte record that the server hands to QuillAPI's
// account exports (by value, and by pointer to CheckDBRegister, which writes
// its answer into it). Packed, zero-filled, texts in code page 936 ended by a
// NUL inside their field.
//
// Texts are never cut to fit. SetRecordText fills a field whose text is too
// long completely, without a NUL, and RecordText reads such a field as "too
// long": the library then refuses the call. Cutting would let two long names
// that share their first 19 bytes meet in one account.
//
// Pure data and pure functions: safe from any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#pragma pack(push, 1)
struct tagUSERRECORD {
  std::int32_t UserType;  // 0 administrator, 1 advanced user, 2 normal user
  std::int32_t Reserved1;
  std::int32_t DeptID;
  std::int32_t UserID;
  char Name[20];  // user or department name
  char Password[20];
  char Reserved2[50];
  char ClientAddress[17];
  char DepartmentName[100];
  char NewPassword[101];
};
#pragma pack(pop)

static_assert(sizeof(tagUSERRECORD) == 324);
static_assert(offsetof(tagUSERRECORD, UserType) == 0);
static_assert(offsetof(tagUSERRECORD, Reserved1) == 4);
static_assert(offsetof(tagUSERRECORD, DeptID) == 8);
static_assert(offsetof(tagUSERRECORD, UserID) == 12);
static_assert(offsetof(tagUSERRECORD, Name) == 16);
static_assert(offsetof(tagUSERRECORD, Password) == 36);
static_assert(offsetof(tagUSERRECORD, Reserved2) == 56);
static_assert(offsetof(tagUSERRECORD, ClientAddress) == 106);
static_assert(offsetof(tagUSERRECORD, DepartmentName) == 123);
static_assert(offsetof(tagUSERRECORD, NewPassword) == 223);

namespace quillapi {

// The most bytes a name or password may have: its field less the NUL.
constexpr std::size_t kMaxNameBytes = sizeof(tagUSERRECORD::Name) - 1;
constexpr std::size_t kMaxPasswordBytes = sizeof(tagUSERRECORD::Password) - 1;

inline tagUSERRECORD ZeroUserRecord() {
  tagUSERRECORD r;
  std::memset(&r, 0, sizeof r);
  return r;
}

// Copies text and its NUL into the field and answers true when it fits;
// otherwise fills the whole field with the text's first bytes and no NUL, so
// that the receiver sees it as too long, and answers false. A text holding a
// NUL byte is treated as too long as well: it could not travel whole.
template <std::size_t N>
bool SetRecordText(char (&field)[N], std::string_view text) {
  const std::size_t nul = text.find('\0');
  const bool fits = text.size() < N && nul == std::string_view::npos;
  std::memset(field, fits ? 0 : 0xFF, N);
  std::size_t n = nul == std::string_view::npos ? text.size() : nul;
  std::memcpy(field, text.data(), n < N ? n : N);
  return fits;
}

// The field's text, or nothing when the field holds no NUL (a text that did
// not fit).
template <std::size_t N>
std::optional<std::string> RecordText(const char (&field)[N]) {
  const void* end = std::memchr(field, 0, N);
  if (!end) return std::nullopt;
  return std::string(field, static_cast<const char*>(end) - field);
}

}  // namespace quillapi
