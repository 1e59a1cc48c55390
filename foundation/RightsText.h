#pragma once
// The open-rights text of a node (its OpenRights field): who may read it and
// who may also change it. Lines are separated by a single LF, no CR.
//
// - Empty: everybody may read and change the node.
// - Otherwise: one LF; "LF 2:<id>" per read-write user in list order; one LF;
//   "LF 1:<id>" per read-only user in list order; one closing LF.
//   Read-write 7 and 12, read-only 30: "\n\n2:7\n2:12\n\n1:30\n".
// - The server console's form leaves out the opening LF when it lists no
//   read-write user: read-only 30 alone is "\n\n1:30\n", nobody "\n\n".
//
// Readers only look for ":" + id + LF (GetRightsLevel in
// foundation/RightsLevel.h), so both forms read alike, and a non-empty text
// that lists nobody shuts every user out.
//
// Pure functions; thread-safe.

#include <optional>
#include <vector>

#include "platform/Exception.h"

namespace foundation {

using platform::AnsiString;

// User ids in the order they are listed.
struct TRightsLists {
  std::vector<AnsiString> ReadWrite;
  std::vector<AnsiString> ReadOnly;
  bool operator==(const TRightsLists&) const = default;
};

enum class TRightsTextForm {
  Client,   // always the opening LF
  Console,  // the opening LF only when a read-write user is listed
};

struct TRightsTextBuild {
  AnsiString Text;
  // A read-only user already listed in the text built so far (that is, also
  // read-write): the text is then empty and must not be stored, or the user
  // would silently keep the read-write level.
  std::optional<AnsiString> DuplicateId;
};

TRightsTextBuild BuildRightsText(const TRightsLists& lists, TRightsTextForm form);

// Splits a text at LF and each non-empty line at ':': "1:<id>" lines go to
// ReadOnly, "2:<id>" lines to ReadWrite, every other line is ignored.
TRightsLists ParseRightsText(const AnsiString& text);

}  // namespace foundation
