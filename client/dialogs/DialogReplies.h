#pragma once
// Small helpers of the dialogs that talk to the server: build a message,
// read a reply's OPNAME (upper case) and RETURNVALUE (0 when missing).

#include <initializer_list>
#include <utility>

#include "foundation/XmlTrans.h"

namespace client {

struct TReplyHead {
  bool HasRoot = false;
  platform::AnsiString OpName;  // upper case
  int ReturnValue = 0;
};

TReplyHead ReadReplyHead(foundation::TXmlTrans* reply);
platform::AnsiString ReplyField(foundation::TXmlTrans* reply, const char* name);
void SetFields(foundation::TXmlTrans& doc,
               std::initializer_list<std::pair<const char*, platform::AnsiString>> fields);

// The box of the programs: ANSI texts, types and answers as the system's.
int Ask(const platform::AnsiString& text, const platform::AnsiString& caption, unsigned type);

}  // namespace client
