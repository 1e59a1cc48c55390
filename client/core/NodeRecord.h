#pragma once
// The node record __TreeNodeInfo: one per node of the library tree, made
// when the tree list is read (LibraryTree.h) and owned by its tree node. The
// same record serves every tree of the client that shows library nodes.
//
// PassWord holds what the tree list carries: "" for a node without password,
// the server's marker "*" for a protected node (digests never leave the
// server). DocTempFile and AdjunctFile are the node's local files: a body
// stash and the attachment container (DocumentSession.h).
//
// A plain value; not thread-safe beyond that.

#include <cstdint>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

// The TID of the synthetic recycle bin and of the library's root node.
inline constexpr char kRecycleBinTID[] = "-1";
inline constexpr char kRootTID[] = "1";

struct __TreeNodeInfo {
  std::int32_t Style = 1;  // 1 rich text, 2 HTML page, 3 web archive
  std::int32_t Deleted = 0;
  std::int32_t AdjunctSize = 0;
  bool AdjunctChanged = false;
  bool InfoChanged = false;
  AnsiString TID;
  AnsiString ParentID;
  AnsiString Title;  // plain (decoded)
  AnsiString ModifyUser;
  AnsiString PassWord;
  AnsiString NodeIcon;  // base64 of an envelope holding a bitmap
  AnsiString Tag;       // plain (decoded)
  AnsiString BookMarks;
  AnsiString SortID;
  AnsiString OpenRights;
  AnsiString KeepField1, KeepField2, KeepField3, KeepField4;
  AnsiString DocTempFile;
  AnsiString AdjunctFile;
  // BodyStamp (Protocol.h) of the body as the server had it when this client
  // last read or wrote it; "" when this client never did. A save compares
  // the server's body with it first, so another user's save in between is
  // never overwritten unasked.
  AnsiString LoadedDocStamp;
  // The server's attachment container that AdjunctFile was made from: its
  // BodyStamp ("" when unknown) and a copy of it ("" when it was empty or is
  // unknown). An upload reads the server's container first; when it differs
  // from this one, another user saved attachments meanwhile and both sides'
  // entries are merged (AdjunctMerge.h) instead of replacing theirs.
  AnsiString AdjunctBaseStamp;
  AnsiString AdjunctBaseFile;
  // The information fields as the tree list gave them (InfoBaseKnown), so
  // that SETNODEINFO sends only what this user changed over the server's
  // present values.
  struct TInfoFields {
    std::int32_t Style = 1;
    AnsiString Title, PassWord, NodeIcon, Tag, BookMarks, OpenRights;
    AnsiString KeepField1, KeepField2, KeepField3, KeepField4;
  };
  TInfoFields InfoBase;
  bool InfoBaseKnown = false;

  bool IsRecycleBin() const { return TID == kRecycleBinTID; }
  bool IsRoot() const { return TID == kRootTID; }
  bool HasPassword() const { return !PassWord.empty(); }
};

using TTreeNodeInfo = __TreeNodeInfo;

}  // namespace client
