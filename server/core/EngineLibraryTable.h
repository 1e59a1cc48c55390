#pragma once
// The document table over the engine: each table has an engine session of
// its own (named as the server asks, connections kept, active while the
// table lives) and a table dataset on the library file, shared and writable.
// The engine must be started (vzEngineStartup) while such tables exist.

#include "server/core/LibraryTable.h"

namespace server {

TLibraryTableFactory EngineLibraryTables();

}  // namespace server
