/*
 * Reads the head of a server reply and builds request fields; each reader accepts a null reply and
 * then answers empty or zero values.
 */
#include "client/dialogs/DialogReplies.h"

#include <cstdlib>

#include "foundation/GetDravikHinstace.h"
#include "platform/AnsiCase.h"

namespace client {

TReplyHead ReadReplyHead(foundation::TXmlTrans* reply) {
  TReplyHead head;
  // No reply or no root leaves HasRoot false, OpName empty and ReturnValue 0.
  if (!reply || !reply->GetXmlRoot()) return head;
  head.HasRoot = true;
  head.OpName = platform::UpperCase(ReplyField(reply, "OPNAME"));
  const auto value = ReplyField(reply, "RETURNVALUE");
  char* end = nullptr;
  const long n = std::strtol(value.c_str(), &end, 10);
  // Only a wholly numeric text counts: "-3" gives -3, while "12x" and "" both give 0.
  head.ReturnValue = (!value.empty() && end && *end == '\0') ? static_cast<int>(n) : 0;
  return head;
}

platform::AnsiString ReplyField(foundation::TXmlTrans* reply, const char* name) {
  if (!reply) return {};
  return foundation::GetNodeValue(foundation::NodeByName(reply->GetXmlRoot(), name), "");
}

void SetFields(foundation::TXmlTrans& doc,
               std::initializer_list<std::pair<const char*, platform::AnsiString>> fields) {
  for (const auto& [name, value] : fields) doc.SetField(name, value);
}

int Ask(const platform::AnsiString& text, const platform::AnsiString& caption, unsigned type) {
  return foundation::ShowMessageBox(0, text, caption, type);
}

}  // namespace client
