#pragma once
// The open library's properties as the properties dialog shows and sends
// them: the eight texts of ATTRIBTREEROOT in the downloaded tree list, who
// may change them, and SETATTRIBLISE.
//
// The tree list (the file GETDBTREE downloaded) holds the tree-index XML in
// the compressed envelope; ATTRIBTREEROOT carries the library's open-rights
// text plain and the eight properties as base64 of their code page 936
// bytes, under the element names the server writes (AUTOHOR as spelled).
//
// Pure functions and one exchange over the injected link; thread-safe as
// their arguments are.

#include <string>
#include <string_view>
#include <array>
#include <string>

#include "client/core/ClientInterfaces.h"
#include "client/core/Protocol.h"
#include "client/core/ServerLink.h"

namespace client {

enum TLibraryProperty : int {
  kPropTitle,
  kPropMainTitle,
  kPropAuthor,
  kPropManager,
  kPropUnit,
  kPropType,
  kPropKeyWord,
  kPropMemo,
  kPropertyCount
};

struct TLibraryPropertyField {
  const char* Element;  // in ATTRIBTREEROOT and in SETATTRIBLISE
  const char* Control;  // the dialog's control
  const char* Label;    // UTF-8
  int MaxLength;        // characters; 0 for none (the memo)
};
// The eight fields in the order the request sends them.
const std::array<TLibraryPropertyField, kPropertyCount>& LibraryPropertyFields();

struct TLibraryPropertyTexts {
  bool Loaded = false;      // the file inflated and parsed
  AnsiString OpenRights;    // the library's open-rights text
  std::array<AnsiString, kPropertyCount> Values;
};

// Reads the tree list's bytes (as downloaded: the envelope). A broken
// envelope or XML gives Loaded false and empty texts; a missing element an
// empty text.
TLibraryPropertyTexts ReadLibraryProperties(const std::string& treeListBytes);

// Only a known user at level 2 of a non-empty library text may change the
// properties here (an empty text lets nobody, unlike a node's).
bool MayChangeLibraryProperties(const AnsiString& openRights, const AnsiString& userId);

// Fills an empty author with the user's registered name and an empty unit
// with the registered company.
void FillRegisteredNames(std::array<AnsiString, kPropertyCount>& values,
                         const AnsiString& owner, const AnsiString& company);

// The registered owner and company, for FillRegisteredNames: the system's
// registration when it holds them, else this system's own counterparts,
// the account's full name from the user database and the setting
// CFGFORMSETING/RegisteredCompany.
AnsiString RegisteredOwner();
AnsiString RegisteredCompany();
// The full name in a user database's comment field (its first comma-
// separated part, blanks trimmed), as UTF-8; "" when there is none.
std::string FullNameOfGecos(std::string_view gecos);

namespace requests {
// SETATTRIBLISE: OPNAME, USERNAME, SETATTRIBLISE (the library's file name),
// then the eight elements in order, each the base64 of its text.
TRequestMessage SetAttribList(const AnsiString& user, const AnsiString& library,
                              const std::array<AnsiString, kPropertyCount>& values,
                              const std::array<AnsiString, kPropertyCount>* base = nullptr);
}  // namespace requests

// Sends the properties to the address; true when the server took them
// (RETURNVALUE 1, OPNAME SETATTRIBLISE). A reply of another value shows
// "无法取得更新数据库的属性！\n请与管理员联系，或者稍候再试。" (caption
// "错误"); no connection shows only the link's box. base, when given, holds
// the server's texts the values were edited from (BASEINFO): the server then
// stores only the properties that differ from them, and another user's change
// of any other property since stays.
bool SendLibraryProperties(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                           const AnsiString& user, const AnsiString& library,
                           const std::array<AnsiString, kPropertyCount>& values,
                           const std::array<AnsiString, kPropertyCount>* base = nullptr);

}  // namespace client
