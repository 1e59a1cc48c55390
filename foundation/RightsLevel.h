#pragma once
// A user's level in a node's open-rights text, and the MD5 text digest by
// which node passwords are compared. Pure functions, thread-safe.

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// 2 for an empty text (everybody may read and write); the digit before
// ":" + userId + line feed; 3 when the user is not listed or the character
// is not a digit.
int GetRightsLevel(const AnsiString& rightsText, const AnsiString& userId);

// MD5 (RFC 1321) of the text's bytes as 32 lower-case hex digits. The bytes
// are hashed as they stand (code page 936), as the stored digests were made.
AnsiString Md5Hex(const AnsiString& text);

}  // namespace foundation
