/*
 * Defines the document table QuillBookDoc in two lists: its twenty-six fields, in the order
 * listed, and its two indexes. Each list is made anew on every call and answered by value.
 */
#include "quillapi/LibrarySchema.h"

namespace quillapi {

using dbengine::TFieldDef;

dbengine::TFieldDefs LibraryFieldDefs() {
  using namespace dbengine;
  // Each field entry is a name, a type, a size and a last value that is false throughout. Only
  // PassWord has a size, kNodePasswordSize bytes; integers, memos and BLOBs give 0.
  return {
      {"TID", ftInteger, 0, false},     {"ParentID", ftInteger, 0, false},
      {"Title", ftMemo, 0, false},      {"Style", ftInteger, 0, false},
      {"OpenRights", ftMemo, 0, false}, {"ModifyUser", ftInteger, 0, false},
      {"Deleted", ftInteger, 0, false}, {"PassWord", ftString, kNodePasswordSize, false},
      {"NodeIcon", ftMemo, 0, false},   {"Tag", ftMemo, 0, false},
      {"BookMarks", ftMemo, 0, false},  {"SortId", ftInteger, 0, false},
      {"KeepField1", ftMemo, 0, false}, {"KeepField2", ftMemo, 0, false},
      {"KeepField3", ftMemo, 0, false}, {"KeepField4", ftMemo, 0, false},
      {"Doc", ftBlob, 0, false},        {"Adjunct", ftBlob, 0, false},
      {"ID", ftInteger, 0, false},      {"MainTitle", ftMemo, 0, false},
      {"author", ftMemo, 0, false},     {"Manager", ftMemo, 0, false},
      {"Unit", ftMemo, 0, false},       {"Type", ftMemo, 0, false},
      {"KeyWord", ftMemo, 0, false},    {"Memo", ftMemo, 0, false},
  };
}

dbengine::TIndexDefs LibraryIndexDefs() {
  // Index_TID is marked ixUnique over TID. Index_ModifyUser takes flag 0, so any number of records
  // may share one ModifyUser value, such as 0 for no editing mark.
  return {{kIndexTID, "TID", dbengine::ixUnique, "", ""},
          {kIndexModifyUser, "ModifyUser", 0, "", ""}};
}

}  // namespace quillapi
