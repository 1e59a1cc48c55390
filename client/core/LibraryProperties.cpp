/*
 * Reads the library's open-rights text and eight property texts from the downloaded tree list,
 * decides who may edit them, fills an empty author and unit from the registered names, and sends
 * edits as a SETATTRIBLISE request. LibraryPropertyFields fixes one order that
 * ReadLibraryProperties, SetAttribList and the TLibraryProperty constants all index by, so
 * Values[i] always pairs with fields[i]. SendLibraryProperties builds its request through
 * requests::SetAttribList and turns the server's reply into true or false.
 */
#include "client/core/LibraryProperties.h"

#include <pwd.h>
#include <unistd.h>

#include "foundation/ConfigFile.h"
#include "foundation/PathRoutines.h"
#include "platform/CodePage.h"
#include "client/core/ClientTexts.h"
#include "foundation/MessageEnvelope.h"
#include "foundation/ProtocolWords.h"
#include "foundation/RightsLevel.h"
#include "foundation/XmlTrans.h"
#include "platform/Base64.h"
#include "platform/Streams.h"

namespace client {

const std::array<TLibraryPropertyField, kPropertyCount>& LibraryPropertyFields() {
  // Built once, on the first call. The order must follow TLibraryProperty: kPropAuthor is 2, so
  // Values[2] is read from and sent as the third element, AUTOHOR.
  static const std::array<TLibraryPropertyField, kPropertyCount> fields = {{
      {"TITLE", "TitleEdit", "标题：", 50},
      {"MAINTITLE", "MainTilteEdit", "主题：", 50},
      {"AUTOHOR", "AuthorEdit", "作者：", 50},
      {"MANAGER", "ManagerEdit", "经理：", 50},
      {"UNIT", "UnitEdit", "单位：", 50},
      {"TYPE", "TypeEdit", "类别：", 250},
      {"KEYWORD", "KeyWordEdit", "关键词：", 50},
      {"MEMO", "DababaseMemo", "备注：", 0},
  }};
  return fields;
}

TLibraryPropertyTexts ReadLibraryProperties(const std::string& treeListBytes) {
  TLibraryPropertyTexts texts;
  // Nothing downloaded: Loaded stays false and every text stays empty.
  if (treeListBytes.empty()) return texts;
  platform::TMemoryStream s;
  s.Write(treeListBytes.data(), static_cast<std::int64_t>(treeListBytes.size()));
  foundation::DecompressStream(&s);
  foundation::TXmlTrans doc;
  // DecompressStream inflates the stream in place. A stream that is empty afterwards, or XML that
  // does not parse, leaves Loaded false.
  if (s.Size() == 0 || !doc.LoadFromStream(&s)) return texts;
  // Loaded is set before ATTRIBTREEROOT is looked up, so a parsed file without that element gives
  // Loaded true with empty texts.
  texts.Loaded = true;
  const foundation::TXmlNode attrib =
      foundation::NodeByName(doc.GetXmlRoot(), foundation::ATTRIBTREEROOT);
  if (!attrib) return texts;
  // The open-rights text is taken as stored. Only the eight property values below are
  // base64-decoded.
  texts.OpenRights = foundation::GetNodeValue(foundation::NodeByName(attrib, "OpenRights"), "");
  const auto& fields = LibraryPropertyFields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    texts.Values[i] = platform::Base64Decode(
        foundation::GetNodeValue(foundation::NodeByName(attrib, fields[i].Element), ""));
  return texts;
}

bool MayChangeLibraryProperties(const AnsiString& openRights, const AnsiString& userId) {
  // An empty user or rights text refuses before GetRightsLevel is asked. Every level other than 2
  // refuses.
  return !userId.empty() && !openRights.empty() &&
         foundation::GetRightsLevel(openRights, userId) == 2;
}

void FillRegisteredNames(std::array<AnsiString, kPropertyCount>& values,
                         const AnsiString& owner, const AnsiString& company) {
  // Only empty fields are filled, so a text read from the server or typed by the user stays.
  if (values[kPropAuthor].empty()) values[kPropAuthor] = owner;
  if (values[kPropUnit].empty()) values[kPropUnit] = company;
}

std::string FullNameOfGecos(std::string_view gecos) {
  // With no comma, find gives npos and substr keeps the whole text. For example, " A B ,x" gives
  // "A B".
  std::string_view name = gecos.substr(0, gecos.find(','));
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return std::string(name);
}

AnsiString RegisteredOwner() {
  AnsiString owner = foundation::GetRegisteredOwner();
  if (!owner.empty()) return owner;
  // Falls back to the account's user-database entry. No entry, or no comment field, gives "".
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_gecos) return AnsiString();
  return platform::Utf8ToAnsi(FullNameOfGecos(pw->pw_gecos));
}

AnsiString RegisteredCompany() {
  AnsiString company = foundation::GetRegisteredCompany();
  if (!company.empty()) return company;
  return foundation::ReadConfig(foundation::CFGFORMSETING, "RegisteredCompany", "");
}

namespace requests {
// Each property value is sent as base64. With base, BASEINFO holds base64 of an XML text whose
// fields are already base64, so those texts are encoded twice.
TRequestMessage SetAttribList(const AnsiString& user, const AnsiString& library,
                              const std::array<AnsiString, kPropertyCount>& values,
                              const std::array<AnsiString, kPropertyCount>* base) {
  TRequestMessage m(foundation::SETATTRIBLISE);
  m.Add("USERNAME", user);
  m.Add(foundation::SETATTRIBLISE, library);
  const auto& fields = LibraryPropertyFields();
  for (std::size_t i = 0; i < fields.size(); ++i)
    m.Add(fields[i].Element, platform::Base64Encode(values[i]));
  if (base) {
    // The same elements with the texts the values were edited from.
    foundation::TXmlTrans doc;
    for (std::size_t i = 0; i < fields.size(); ++i)
      doc.SetField(fields[i].Element, platform::Base64Encode((*base)[i]));
    m.Add(foundation::BASEINFO, platform::Base64Encode(doc.SaveToString()));
  }
  return m;
}
}  // namespace requests

bool SendLibraryProperties(IServerLink& link, IPrompter& prompter, const AnsiString& address,
                           const AnsiString& user, const AnsiString& library,
                           const std::array<AnsiString, kPropertyCount>& values,
                           const std::array<AnsiString, kPropertyCount>* base) {
  TServerReply reply;
  // Any exception from the exchange is swallowed. The reply then keeps its default-constructed
  // state and is judged by Arrived like any other.
  try {
    reply = link.Exchange(requests::SetAttribList(user, library, values, base), address,
                          TServerPort::Request, true);
  } catch (...) {
  }
  // Returns false here without a message box of its own.
  if (!reply.Arrived) return false;
  // Accepted only under the ExactlyOne rule for SETATTRIBLISE. Any other reply shows the error box
  // below.
  if (IsAccepted(reply, TAcceptRule::ExactlyOne, foundation::SETATTRIBLISE)) return true;
  prompter.MessageBox(A("无法取得更新数据库的属性！\n请与管理员联系，或者稍候再试。"), A("错误"),
                      platform::MB_OK | platform::MB_ICONERROR);
  return false;
}

}  // namespace client
