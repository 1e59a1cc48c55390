/*
 * Simulates the library server in memory by installing one handler per op on a TFakeLink.
 * GETDBTREE serves Root as a tree file, GETDBDOC and GETDBADJUCT read Bodies and Containers by
 * TID, SETDBDOC and SETDBADJUCT store into them, and ADDNEWTITLE hands out TIDs from NextTid. The
 * handlers capture this, so the server must outlive every exchange on the link, and changes made
 * to Root, Fail, Digests or the maps after Install apply to later requests.
 */
#pragma once
// An in-memory library server for the session tests: one library with the
// given tree, bodies and containers by TID, node passwords by TID, and
// switches that make a command fail with a code.

#include <map>
#include <string>

#include "client/core/tests/ClientTestSupport.h"
#include "foundation/ProtocolWords.h"

namespace client::testing {

class TFakeServer {
 public:
  TNodeSpec Root;
  // A TID listed in Digests needs NODEPASSWORD equal to its value; a TID absent there takes any
  // password. Bodies and Containers are read with operator[], so an unknown TID gets an empty
  // entry and an empty stream.
  std::map<std::string, std::string> Bodies, Containers, Digests;
  // Command -> RETURNVALUE to answer instead of doing it.
  std::map<std::string, int> Fail;
  // ADJUNCTSIZE GETDBDOC reports per TID (default: the container's size).
  std::map<std::string, int> AdjunctSizes;
  // Each ADDNEWTITLE takes the current value and increments it: the first new node is "100", the
  // next "101".
  int NextTid = 100;

  void Install(TFakeLink& link) {
    // A Fail entry for the op replaces the whole reply with its code, which drops the extra
    // fields.
    auto answer = [this](const TRequestMessage& m, int ok,
                         std::vector<std::pair<AnsiString, AnsiString>> more = {}) {
      const auto f = Fail.find(m.OpName());
      if (f != Fail.end()) return TServerReply::Make(m.OpName(), f->second);
      return TServerReply::Make(m.OpName(), ok, more);
    };
    auto passwordOk = [this](const TRequestMessage& m) {
      const auto d = Digests.find(m.Field("TID"));
      return d == Digests.end() || d->second == m.Field("NODEPASSWORD");
    };
    // The helper lambdas are copied into each handler, but Root is read through this when the
    // request comes, not when Install runs.
    link.Handlers["GETDBTREE"] = [=, this](const TRequestMessage& m) {
      return answer(m, 1, {{"BINARYSTREAM", platform::Base64Encode(TreeFile(Root))}});
    };
    link.Handlers["GETDBDOC"] = [=, this](const TRequestMessage& m) {
      // The password is checked before Fail is looked up, so a wrong password answers -42 even
      // when GETDBDOC is set to fail.
      if (!passwordOk(m)) return TServerReply::Make("GETDBDOC", -42);
      const std::string tid = m.Field("TID");
      const auto sz = AdjunctSizes.find(tid);
      // Without an AdjunctSizes entry, the reported size is the byte count of the TID's stored
      // container.
      const int size = sz != AdjunctSizes.end() ? sz->second
                                                 : static_cast<int>(Containers[tid].size());
      return answer(m, 1,
                    {{"ADJUNCTSIZE", std::to_string(size)},
                     {"BINARYSTREAM", platform::Base64Encode(Bodies[tid])}});
    };
    link.Handlers["GETDBADJUCT"] = [=, this](const TRequestMessage& m) {
      if (!passwordOk(m)) return TServerReply::Make("GETDBADJUCT", -42);
      return answer(m, 1, {{"BINARYSTREAM", platform::Base64Encode(Containers[m.Field("TID")])}});
    };
    // A write that names its base lands only on that value, as on the server.
    auto baseMoved = [](const TRequestMessage& m, const std::string& stored) {
      // An empty BASESTAMP means the write applies whatever is stored; otherwise it must equal
      // BodyStamp of the stored bytes, or the write answers -45 and stores nothing.
      const AnsiString base = m.Field(foundation::BASESTAMP);
      return !base.empty() && base != BodyStamp(stored);
    };
    link.Handlers["SETDBDOC"] = [=, this](const TRequestMessage& m) {
      if (!passwordOk(m)) return TServerReply::Make("SETDBDOC", -42);
      // Fail is checked before the stamp, so a failing write never changes the stored body.
      if (Fail.count("SETDBDOC")) return answer(m, 0);
      if (baseMoved(m, Bodies[m.Field("TID")])) return TServerReply::Make("SETDBDOC", -45);
      Bodies[m.Field("TID")] = m.Binary();
      // On success the return value is the number of bytes stored.
      return TServerReply::Make("SETDBDOC", static_cast<int>(m.Binary().size()));
    };
    // Unlike the other stream handlers, SETDBADJUCT does not check the node password.
    link.Handlers["SETDBADJUCT"] = [=, this](const TRequestMessage& m) {
      if (Fail.count("SETDBADJUCT")) return answer(m, 0);
      if (baseMoved(m, Containers[m.Field("TID")])) return TServerReply::Make("SETDBADJUCT", -45);
      Containers[m.Field("TID")] = m.Binary();
      return TServerReply::Make("SETDBADJUCT", static_cast<int>(m.Binary().size()));
    };
    for (const char* op : {"CLOSEDB", "LOGOUT", "SETNODEINFO", "NEWDBCREATE"})
      link.Handlers[op] = [=](const TRequestMessage& m) { return answer(m, 1); };
    link.Handlers["ADDNEWTITLE"] = [=, this](const TRequestMessage& m) {
      const std::string tid = std::to_string(NextTid++);
      // Echoes the request's fields back under the names the reply carries, with the newly
      // assigned TID.
      return answer(m, 1,
                    {{"TID", tid},
                     {"ParentID", m.Field("PID")},
                     {"Title", m.Field("TITLE")},
                     {"OPTYPE", m.Field("OPTYPE")},
                     {"OLDTID", m.Field("OLDTID")},
                     {"PASSWORD", m.Field("PASSWORD")},
                     {"OPENRIGHTS", m.Field("OPENRIGHTS")}});
    };
    link.Handlers["DELETETITLE"] = [=](const TRequestMessage& m) {
      return answer(m, 1, {{"TITLEOPERT", m.Field("TITLEOPERT")}});
    };
    link.Handlers["MOVETITLE"] = [=](const TRequestMessage& m) {
      return answer(m, 1, {{"PID", m.Field("PID")}, {"TITLEOPERT", m.Field("TITLEOPERT")}});
    };
  }
};

}  // namespace client::testing
