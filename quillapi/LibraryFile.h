#pragma once
// Library files (.QLRY containers holding the document table QuillBookDoc,
// LibrarySchema.h) as QuillAPI makes, indexes and compacts them, on the
// engine's databases and physical tables.
//
// Paths are ANSI (code page 936), as the server passes them. Every library
// path must name a plain .QLRY file directly inside the library folder
// (CheckLibraryPath); anything else is refused before a file is touched.
//
// Engine use: each operation starts the engine for itself and stops it
// again (TVizuEngineScope), and the operations of this library run one at a
// time (a lock of this unit). The server holds its tree-index lock around
// each call and flushes its own changes first, so the file is at rest; the
// index rebuild opens the container read-only and so never keeps a writer
// of the server out.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "quillapi/LibraryIndexFile.h"

namespace quillapi {

using platform::AnsiString;

// Where libraries live and how their table opens: config.cfg in the folder
// of the settings file (the program folder for the server), section
// CFGFORMSETING, keys QLRY_PATH (default: the "QLRY/" folder beside the
// settings file, as the server's) and TablePassword (default
// kDefaultTablePassword).
struct TLibraryPlace {
  AnsiString Folder;  // with its trailing '/'
  AnsiString TablePassword;
};
TLibraryPlace ReadLibraryPlace(const AnsiString& settingsPath);

// kOk when path is <folder><name> (the folder compared as the file system
// resolves it) and name is a plain file name ending in ".QLRY" (any case):
// no separator, no control character, no leading dot, none of * ? < > | "
// and no comma (the library list quotes and separates names with those).
// Else kBadLibraryPath.
int CheckLibraryPath(const AnsiString& path, const AnsiString& folder);
bool IsPlainLibraryFileName(const AnsiString& name);

// Makes the library file at path: the container with the table, its
// indexes and the top node (TID 1, titled with the file name without its
// extension). The file appears whole under its name or not at all, and an
// existing file is never replaced (kLibraryExists). kOk or a result code.
int CreateLibraryFile(const AnsiString& path, const AnsiString& tablePassword);

// Every node record of the library and its properties (from the top node's
// record: the record with the lowest TID).
int ReadLibraryNodes(const AnsiString& path, const AnsiString& tablePassword,
                     std::vector<TIndexNode>& nodes, TLibraryProperties& properties);

// Rebuilds <path>.IDX from the document table (LibraryIndexFile.h).
int RebuildLibraryIndexFile(const AnsiString& path, const AnsiString& tablePassword);

// Progress of a long operation: position out of max.
using TLibraryProgress = std::function<void(int position, int max)>;

// Rebuilds the library's container without its free space (the engine's
// compaction), reporting progress out of 100. A library that is open
// anywhere, or a compaction that fails, leaves the file as it was:
// kLibraryDamaged when a page of it does not read (so the administrator
// learns that it needs a repair, not another try), else kLibraryUnwritable.
int CompactLibraryFile(const AnsiString& path, const TLibraryProgress& progress);

}  // namespace quillapi
