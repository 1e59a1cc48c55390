/*
 * Reads a user's level from rights text and makes MD5 hex digests.
 */
#include "foundation/RightsLevel.h"

#include <md5.h>

#include <cstdio>

namespace foundation {

int GetRightsLevel(const AnsiString& rightsText, const AnsiString& userId) {
  if (rightsText.empty()) return 2;
  // Example: text "\n\n2:7\n", id "7": ":7\n" is found at 3, the character before is '2', level 2;
  // the colon keeps id "17" from matching.
  const std::size_t p = rightsText.find(":" + userId + "\n");
  if (p == std::string::npos || p == 0) return 3;
  const char c = rightsText[p - 1];
  return (c >= '0' && c <= '9') ? c - '0' : 3;
}

AnsiString Md5Hex(const AnsiString& text) {
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5Final(digest, &ctx);
  char hex[2 * MD5_DIGEST_LENGTH + 1];
  // Each step writes two digits and a NUL that the next step overwrites.
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return AnsiString(hex, 2 * MD5_DIGEST_LENGTH);
}

}  // namespace foundation
