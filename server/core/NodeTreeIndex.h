#pragma once
// The tree-index file kept up to date after a tree change by the server
// itself, from the table the change went through, instead of QuillAPI's
// rebuild from the library file (which opens the library and derives its
// keys again each time: a second per change at ten thousand nodes).
//
// The file comes out byte for byte as the rebuild writes it: the numbers
// that tree changes and editing marks move (ParentID, SortId, Deleted,
// ModifyUser) come from the table for every node, nodes new to the file are
// read whole from the table, and every other field is taken from the file,
// which the server patches wherever such a field changes (SETNODEINFO,
// attachment sizes). What the file holds is kept in memory per library
// between changes (libraries of up to 50 000 nodes in all), together with
// the file's identity, and read again from the file whenever anyone else
// wrote it since; the file's text is compressed again only from where it
// differs from the last one (TIndexEnvelopeWriter).
//
// Locks: the caller holds the library's change lock and its session's table
// (no turn); this takes the tree-index lock exclusively for the whole
// read-change-write, and a turn on the table inside it for the reads.

#include <shared_mutex>
#include <string>

#include "server/core/LibraryTable.h"

namespace server {

class TLibraryService;

// Brings <library>.IDX up to date from table (a table on that library).
// propertiesChanged: the top node's record changed beyond the numbers above
// (its title, rights or the library's properties), so it is read whole.
// False when the file cannot serve (missing, unreadable, not of this
// builder's form, not writable): the caller then rebuilds it whole. Raises
// what the table raises.
bool UpdateLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable& table,
                        bool propertiesChanged);
// The same on the tree-index file at indexPath (a file-system path), under
// treeIndexLock.
bool UpdateLibraryIndexFile(const std::string& indexPath, std::shared_mutex& treeIndexLock,
                            TLibraryTable& table, bool propertiesChanged);

// Forgets what is kept of every library (tests).
void ForgetKeptLibraryIndexes();

}  // namespace server
