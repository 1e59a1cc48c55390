#pragma once
// The tree-index file kept up to date after a tree change by the server
// itself, from the table the change went through, instead of QuillAPI's
// rebuild from the library file (which opens the library and derives its
// keys again each time, and reads the file without the changes this
// server's sessions hold in memory until their next flush).
//
// The file comes out byte for byte as a full rebuild of the table writes it.
// Every field of every node comes from the table, never from the file: the
// server keeps a model of the nodes per library (libraries of up to 50 000
// nodes in all), read whole from the table the first time and whenever the
// file is not the one this server last wrote; later changes read again the
// numbers that tree changes and editing marks move (ParentID, SortId,
// Deleted, ModifyUser) for every node, new nodes whole, and the nodes the
// caller names as changed (TIndexChange). The file is recognised by its
// bytes, compared with those last written: nothing a foreign write keeps
// (inode, size, time) can pass for it. The text of each version is written
// into the same buffers as the last one and compressed again only from where
// it differs (TIndexEnvelopeWriter).
//
// Locks: the caller holds the library's change lock exclusive (every change
// of the fields above that is not a tree change is either rescanned here or
// reported through SetIndexAdjunctSize) and its table (no turn). Each
// library's model has a lock of its own, held for the whole update; the
// tree-index lock is taken shared to check the file and exclusive only to
// check it again and replace it, so readers of the file (GETDBTREE) never
// wait while the table is read or the text made and compressed. The version
// last written is also kept whole for readers (PublishedLibraryIndex), under
// a small lock of its own (each model's PublishLock) that is held only to
// copy or replace it: a reader takes it without waiting for the tree-index
// lock or an update.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "server/core/LibraryTable.h"

namespace server {

class TLibraryService;

// What changed beyond the numbers every update reads again.
struct TIndexChange {
  // Nodes whose texts (title, tag, rights, icon, bookmarks, keep fields,
  // style, password) changed: read whole again.
  std::vector<std::int64_t> Nodes;
  // The top node's record changed beyond those numbers (its title, rights or
  // the library's properties).
  bool Properties = false;
  // Every record read whole: a full rebuild (after the console's rights
  // editor, a compaction, or anything else that changed texts the model
  // cannot know of).
  bool Whole = false;
};

// Brings <library>.IDX up to date from table (a table on that library).
// False when the file cannot be written (or the table holds no node). Raises
// what the table raises.
bool UpdateLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable& table,
                        const TIndexChange& change);
// The same on the tree-index file at indexPath (a file-system path), under
// treeIndexLock.
bool UpdateLibraryIndexFile(const std::string& indexPath, std::shared_mutex& treeIndexLock,
                            TLibraryTable& table, const TIndexChange& change);

// After a change made through table (on the library) under the library's
// change lock, with the table's buffers flushed: the fast update, else a full
// rebuild from the same table, else (no table, or it cannot be read)
// QuillAPI's rebuild of the flushed file. False when none wrote the file.
bool RefreshLibraryIndex(TLibraryService& lib, const std::string& library, TLibraryTable* table,
                         const TIndexChange& change);

// A full rebuild of the library file at libraryPath (a file-system path) as
// this server holds it: a table of its own on the library, under the
// library's change lock, the buffers flushed, every record read (QuillAPI's
// rebuild of the flushed file where no table can be had). For the console
// (rights editor, compaction) and wherever nothing else is known; the caller
// holds neither lock. False when the file was not written (logged).
bool RebuildLibraryIndexAt(TLibraryService& lib, const std::string& libraryPath);

// Sets a node's AdjunctSize in the kept model and writes the file from it,
// under treeIndexLock. False when nothing is kept of the file or the file is
// not the one last written (the caller then patches the file itself, and the
// next update reads the table whole).
bool SetIndexAdjunctSize(const std::string& indexPath, std::shared_mutex& treeIndexLock,
                         std::int64_t id, std::int64_t size);

// The file as this server last wrote it from its kept model, when the file
// still is that one (nobody else wrote it since); null otherwise. Waits for no
// update: an update under way hands out its version once the file holds it,
// and until then the reader gets the whole version before it, never a part.
std::shared_ptr<const std::string> PublishedLibraryIndex(const std::string& indexPath);
// Stops handing out the last version: for a writer of the file other than
// the kept model, which holds the tree-index lock exclusive.
void ForgetPublishedLibraryIndex(const std::string& indexPath);

// Whether bytes are exactly what this server last wrote to the file from its
// kept model (which writes every node's password as the marker only). False
// when nothing is kept or an update holds the model.
bool IsLibraryIndexAsWritten(const std::string& indexPath, const std::string& bytes);

// For a library nobody has open: lets go of what the kept model of the file
// at indexPath holds only to make the next version quickly (the buffers of
// the text and of the file's bytes, and each node's rendered text: about a
// third of a model). Every node's fields, the bytes last written and the
// compressor with the last text stay, so the next change still reads from
// the table only what changes read, GETDBTREE still sends the file unparsed,
// and the next version is compressed again only from where it differs (the
// compressor let go of too cost the reopening and its first change about
// 0.15 s more at 10 000 nodes); that version renders every node again. A
// model an update holds is left as it is. Answers whether it let go of any.
bool ReleaseLibraryIndexBuffers(const std::string& indexPath);
// An estimate of the memory the kept model of the file at indexPath holds
// (empty: every kept model); models an update holds now and the compressor's
// own buffers not counted. For tests and benchmarks.
std::size_t KeptLibraryIndexBytes(const std::string& indexPath = {});

// Whether a model of the file is kept (tests, benchmarks).
bool IsLibraryIndexKept(const std::string& indexPath);
// The same without waiting: true also while an update holds the model (it
// keeps one when it is done).
bool IsLibraryIndexKeptOrBeingMade(const std::string& indexPath);
// Tests: hook run by every update of a file from a kept model while it holds
// the library's change lock, the model and the tree-index lock exclusive,
// just before the file is replaced (empty: none).
void SetLibraryIndexSaveHook(std::function<void()> hook);
// Forgets what is kept of every library (tests).
void ForgetKeptLibraryIndexes();

}  // namespace server
