#pragma once
// The page inside a web archive (.mht, MIME HTML): a node of the web-archive
// style keeps the whole archive as its body, with the page's HTML in one
// MIME part, often quoted-printable or base64. Rules that read the page (the
// page marks) read that part decoded, never the archive's raw text.
//
// Reading: the archive's headers, then its parts (nested multiparts too, up
// to a small depth); the page is the part the "start" parameter names by its
// Content-ID, else the first text/html part. Transfer encodings undone:
// quoted-printable, base64, 7bit, 8bit, binary. The character set is the
// part's charset parameter, else the page's own <meta> charset, else code
// page 936 (the pages this program keeps).
//
// Pure functions; thread-safe.

#include <optional>
#include <string>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

struct TArchivePage {
  std::string Html;     // the part's bytes, transfer encoding undone
  std::string Charset;  // as the archive labels it ("" when it does not)
};

// The archive's page; nullopt when the text is no MIME archive or holds no
// HTML part.
std::optional<TArchivePage> ArchivePage(const std::string& archive);

// The text the page rules read of a web archive: its page in code page 936
// (characters outside it as character references). A text that is no
// archive comes back as it is.
AnsiString WebArchivePageText(const std::string& body);

}  // namespace client
