#pragma once
// What an earlier run could not send: the bodies, attachment containers and
// node information that a library close or the program's end kept in the
// unsent store (TUnsentStore) are offered again at the next start, once the
// user is logged in.
//
// One question per node (its kept files together): "是" sends them now, in
// the order of a save (body, attachments, node information), "否" deletes
// them after a second question, "取消" (also Esc, the default button) keeps
// them for the next start. Each is sent as a save sends it: the server's
// value is read first and compared with what the kept one was made from
// (KeepUnsentBase). A body another user changed meanwhile asks as a save
// does ("是" overwrites, the replaced body kept as a node in the library's
// recycle bin; "否" makes the kept body a new node beside it; "取消" sends
// nothing and keeps it); attachment containers are merged entry by entry
// (AdjunctMerge.h) and the user is told what was merged; node information
// goes over the server's present record. A "replaced" file (a body that an
// overwrite replaced and that could not be kept on the server) is offered
// too and goes into the library's recycle bin as a node of its own.
// A node the server no longer has (deleted for good) cannot take its kept
// files: the user is asked once whether they become a new node below the
// library's first node (the body and attachments in it; a "replaced" body
// goes into the recycle bin as ever), or stay kept for the next start. The
// new node takes the node information the client kept (the kept "info"
// file, else the record the tree list gave this round, else the record kept
// beside the files): its title, style, icon, tag, bookmarks, spare fields,
// password and rights; rights that would shut the user out of the node the
// user makes get the user added as a read-write user.
// Each file is deleted once the server took it;
// a node with a password asks for it once (the input box) when the server
// answers -42. A refusal keeps the file and says why; when the server
// cannot be reached, nothing more is sent in this round. A library that was
// written to is closed again on the server (CLOSEDB), since the client has
// no library open at start.
//
// GUI thread (the prompter's); nothing else is shared.

#include <functional>
#include <vector>

#include "client/core/ClientInterfaces.h"
#include "client/core/NodeRecord.h"
#include "client/core/ClientTempDir.h"
#include "client/core/ServerLink.h"

namespace client {

// One kept file, as its name in the store tells it.
struct TUnsentItem {
  AnsiString Path;
  AnsiString Library;
  AnsiString TID;
  AnsiString Kind;  // "body", "adjuncts", "info" or "replaced"
};

// What a kept file was made from, beside it in the store's folder "Based/"
// under the kept file's name: a body's BodyStamp, the attachment container
// or the node information payload the server had then. A kept file without
// it (kept by an older run) is treated as made from an unknown version.
bool KeepUnsentBase(const AnsiString& keptPath, const std::string& base);
bool ReadUnsentBase(const AnsiString& keptPath, std::string& base);
// Drops what KeepUnsentBase and KeepUnsentNode kept beside the file.
void DropUnsentBase(const AnsiString& keptPath);

// The node's record when its file was kept (a NodeInfoPayload, beside the
// kept file in "Based/" under its name with ".node" added): what a new node
// takes when the node is gone by the next start. A kept file without it
// (kept by an older run) gives a new node its title only.
bool KeepUnsentNode(const AnsiString& keptPath, const __TreeNodeInfo& record);
bool ReadUnsentNode(const AnsiString& keptPath, __TreeNodeInfo& record);

// Reads a kept file's name ("<library>_<tid>_<kind>XXXX<ext>"); false for a
// file that the store did not make.
bool ParseUnsentName(const AnsiString& path, TUnsentItem& item);

struct TUnsentOfferResult {
  int Sent = 0;       // files the server took
  int Discarded = 0;  // files the user deleted
  int Kept = 0;       // files left for the next start
};

class TUnsentOffer {
 public:
  TUnsentOffer(IServerLink& link, IPrompter& prompter, TUnsentStore& store,
               const AnsiString& userName, const AnsiString& serverAddress);

  // Asks about every node with kept files (nothing when the store is empty).
  TUnsentOfferResult Run();

  // The logged-in user's id (the tree list's rights are read for it).
  AnsiString UserID;

 private:
  // Gone: the server answered that the node does not exist.
  enum class TSend { Done, Refused, NoServer, Kept, Gone };
  TSend SendNode(const std::vector<TUnsentItem>& files, TUnsentOfferResult& result);
  // One exchange; asks the node's password once when the server wants it.
  TServerReply Exchange(const std::function<TRequestMessage(const AnsiString& digest)>& build);
  TSend SendBody(const TUnsentItem& item, const std::string& bytes, const __TreeNodeInfo* record);
  TSend SendAdjuncts(const TUnsentItem& item, const std::string& bytes,
                     const __TreeNodeInfo* record);
  TSend SendInfo(const TUnsentItem& item, const std::string& bytes, const __TreeNodeInfo* record);
  TSend SendReplaced(const TUnsentItem& item, const std::string& bytes,
                     const __TreeNodeInfo* record);
  // files[from...] of a node the server no longer has, into a new node;
  // present is the node's record in this round's tree list (null when it
  // was not there).
  TSend SendToNewNode(const std::vector<TUnsentItem>& files, std::size_t from,
                      const __TreeNodeInfo* present, TUnsentOfferResult& result);
  // A new node beside record holding bytes, moved into the recycle bin when
  // recycle is set; its TID, "" when it could not be made.
  AnsiString NodeBeside(const TUnsentItem& item, const __TreeNodeInfo& record,
                        const AnsiString& title, const std::string& bytes, bool recycle);
  // The answer when it arrived as a refusal or not at all (after saying
  // why); Done for an accepted one.
  TSend Judge(const TServerReply& reply);
  int Ask(const AnsiString& text, const AnsiString& caption, unsigned type);

  AnsiString digest_;
  bool askedPassword_ = false;
  // The library's first node (not the recycle bin) while a node is sent:
  // where a node deleted for good is saved anew.
  __TreeNodeInfo top_;

  IServerLink& link_;
  IPrompter& prompter_;
  TUnsentStore& store_;
  AnsiString userName_;
  AnsiString address_;
};

}  // namespace client
