#pragma once
// The rules for the texts that reach the settings file: user and department
// names, and passwords. Pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "quillapi/UserRecord.h"

namespace quillapi {

// kOk for a name of 1 to 19 bytes of well-formed code page 936 text without
// ':' and without control characters; else kNameTooLong or kBadName.
int CheckName(std::string_view name);

// The name with its ASCII letters in lower case (two-byte characters kept
// whole): two user names that fold alike are one user.
std::string FoldName(std::string_view name);

// Reads and checks the record's Name; kOk or the refusal.
int ReadName(const tagUSERRECORD& record, std::string& name);

// Reads a password field; kOk, kPasswordTooLong (no NUL in the field, or more
// than 19 bytes) or kEmptyPassword (unless empty is allowed).
template <std::size_t N>
int ReadPassword(const char (&field)[N], std::string& password, bool allowEmpty);

}  // namespace quillapi
