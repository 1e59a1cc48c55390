#pragma once
// The library file type (.QLRY) made known to the desktop: a shared MIME
// info package in the user's data folder ("<XDG data home>/mime/packages/
// quillary-library.xml": the type application/x-quillary-library, its
// description "《Quillary》网络数据库文件" and the glob *.QLRY, which the
// desktop matches without regard to case), then the user's MIME database is
// rebuilt when update-mime-database is installed. Nothing is written to a
// system folder. The file is rewritten only when its text differs.
//
// Thread-safe as the file system is; called once at server start.

#include <string>

namespace server {

inline constexpr char kLibraryMimeType[] = "application/x-quillary-library";

// The package's text (UTF-8 XML).
std::string LibraryMimePackage();

// Writes the package below dataHome ("" = $XDG_DATA_HOME, else
// ~/.local/share) and refreshes the database; false when the package could
// not be written.
bool RegisterLibraryFileType(const std::string& dataHome = std::string());

}  // namespace server
