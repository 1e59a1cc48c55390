#pragma once
// A library table that holds a token of the library's gate while it exists
// (server/core/LibraryGate.h): the library layer hands out only such tables,
// so the gate always knows whether a library is open.
//
// Thread-safety: as the table it wraps.

#include <memory>

#include "server/core/LibraryGate.h"
#include "server/core/LibraryTable.h"

namespace server {

// Wraps the table; the token is released after the table is destroyed.
std::unique_ptr<TLibraryTable> GateLibraryTable(std::unique_ptr<TLibraryTable> table,
                                                TLibraryGate::TToken token);

}  // namespace server
