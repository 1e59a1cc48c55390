#pragma once
// The document table over the engine: each table has an engine session of
// its own (named as the server asks, connections kept, active while the
// table lives) and a table dataset on the library file, shared and writable.
// The engine must be started (vzEngineStartup) while such tables exist.

#include <string>

#include "server/core/LibraryTable.h"

namespace server {

TLibraryTableFactory EngineLibraryTables();

// The error a table of the library file libraryFile (its name) is refused
// with: the library named, then the engine's error, and why the engine
// could not open it (TVizuDataset::OpenRefusal) when that says more.
std::string LibraryTableRefusal(const std::string& libraryFile, const std::string& error,
                                const std::string& why);

}  // namespace server
