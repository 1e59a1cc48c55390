#pragma once
// The document table QuillBookDoc of a library file (.QLRY): one record per
// node of the library's tree; the first record (TID 1, the top node) also
// holds the library's properties.
//
// Fields (texts are code page 936; empty texts are stored as null):
//   TID          integer   node id, unique (Index_TID)
//   ParentID     integer   the parent's TID; the top node has 0
//   Title        memo      node title (the top node's is the library title)
//   Style        integer   node style (1: plain)
//   OpenRights   memo      open-rights text; grows with the users it names
//   ModifyUser   integer   id of the user holding the editing mark, 0: none
//                          (Index_ModifyUser)
//   Deleted      integer   1 when the node is in the recycle bin
//   PassWord     string 64 the node password's digest text (32 hex digits)
//   NodeIcon     memo      base64 of the node's icon
//   Tag          memo      tag text
//   BookMarks    memo      the node's bookmark text
//   SortId       integer   position among the siblings
//   KeepField1-4 memo      spare texts
//   Doc          BLOB      the node's body
//   Adjunct      BLOB      the node's attachment container
//   ID           integer   1 in the record holding the properties
//   MainTitle, author, Manager, Unit, Type, KeyWord, Memo   memo  properties
//
// Every free text a user types is a memo: a title taken from a selection of
// the body, a tag or a property is kept whole, however long, where a
// fixed-width field would cut it (possibly inside a character). Readers of
// the table take a text field by its stored type, so libraries made with
// fixed-width titles still read.
//
// The record id counts with the TIDs: a library starts with record id 1 for
// TID 1, and the server gives a new node the last record id + 1.
//
// The table is enciphered under the table password (the TablePassword
// setting, kDefaultTablePassword by default).

#include <cstdint>

#include "dbengine/table/DataManager.h"

namespace quillapi {

inline constexpr char kDocumentTable[] = "QuillBookDoc";
inline constexpr char kDefaultTablePassword[] = "pomartqsnu";
inline constexpr char kIndexTID[] = "Index_TID";
inline constexpr char kIndexModifyUser[] = "Index_ModifyUser";
// The bytes the PassWord field holds; a longer text does not fit it.
inline constexpr int32_t kNodePasswordSize = 64;

dbengine::TFieldDefs LibraryFieldDefs();
dbengine::TIndexDefs LibraryIndexDefs();

}  // namespace quillapi
