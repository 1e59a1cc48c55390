#pragma once
// The client's settings in config.cfg (foundation/ConfigFile.h, program
// folder): defaults, reading and writing.
//
//   CFGLOGININFO   UserName, SVRAddress, UserID, DeptID, UserType, DeptName,
//                  HistoryList, OpenedDBName, SVRAddressList
//   CFGFORMSETING  the window's settings (TFormSettings) and the two ports
//                  RequestPort / HeartbeatPort (defaults 5764 / 5774, the keys
//                  the server reads too).
//
// The identity used for rights decisions (TIdentity) comes from the login
// reply and is kept in memory (ClientSession.h); the CFGLOGININFO copy is
// written for the next login box only and never read back for decisions.
//
// History and address lists are comma texts, newest first.
//
// Thread-safe as ConfigFile is; the values are plain copies.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Exception.h"

namespace client {

using platform::AnsiString;

struct TServerPorts {
  int Request = 5764;
  int Heartbeat = 5774;
};
// From CFGFORMSETING/RequestPort and HeartbeatPort; a missing or bad value
// (not a number in 1..65535) keeps the default.
TServerPorts LoadServerPorts();

// The most time one reply may take as a whole, in seconds
// (CFGFORMSETING/ReplyDeadline, 0..86400; 0 = no such limit, the default).
// A trickling server is ended by the link's least rate (LinkMinRate over
// LinkRateWindow, foundation/LinkSettings.h) within about a minute, so a
// large reply arriving at any usable rate is never cut by a whole limit.
inline constexpr int kDefaultReplyDeadlineSeconds = 0;
inline constexpr char kReplyDeadlineKey[] = "ReplyDeadline";
int LoadReplyDeadlineSeconds();

// Section CFGFORMSETING as the main window reads it.
struct TFormSettings {
  int FormX = 10, FormY = 10, FormWidth = 770, FormHeight = 500;
  int TabCount = 4;
  bool ComfirmMultiTitle = true;
  bool DragDropNodebyShift = true;
  bool JumpByCtrl = true;
  bool AutoLocked = false;
  bool ShowFJPanel = true;
  bool ShowTree = true;
  bool ShowToolBar = true;
  bool WordWrap = true;
  // Colours 0x00BBGGRR; negative values are the framework's system colours
  // (-16777192 = clInfoBk).
  std::int32_t EditColor = -16777192;
  std::int32_t TreeColor = -16777192;
  std::int32_t EditTxtColor = 0;
  std::int32_t TreeTxtColor = 0;
  std::int32_t JumpColor = 16777215;
  std::int32_t FlexColor = 8421376;
  std::int32_t JumpTxtColor = 16711680;
  std::int32_t FlexTxtColor = 0;
  int ShowHideHotKey = 16576;
  AnsiString ImportFileType;  // upper case
};

// Each value: the default when the file, element or text is missing or
// empty; "1" on, anything else off; numbers that do not parse: the default.
TFormSettings LoadFormSettings();
// Writes only Form_X, Form_Y, Form_Width, Form_Height, AutoLocked, WordWrap.
bool SaveFormSettings(const TFormSettings& settings);
extern const char kDefaultImportFileType[];

// "高级用户" for "1", "普通用户" for "2", "未定义用户类型" otherwise.
AnsiString UserTypeText(const AnsiString& userType);

// Comma-text lists (platform::TStringList::CommaText).
std::vector<AnsiString> SplitCommaText(const AnsiString& text);
AnsiString JoinCommaText(const std::vector<AnsiString>& items);

// The last login name (CFGLOGININFO/UserName): the plain name, the form the
// server's administrator box of the same program folder reads and writes too.
AnsiString ReadLoginUserName();
bool WriteLoginUserName(const AnsiString& name);

// The history (CFGLOGININFO/HistoryList): newest first.
std::vector<AnsiString> ReadHistoryList();
// Puts the name at the top when it is not in the list yet (an entry keeps
// its place otherwise, as the open dialog does); "" changes nothing.
std::vector<AnsiString> AddToHistory(std::vector<AnsiString> list, const AnsiString& name);
bool WriteHistoryList(const std::vector<AnsiString>& list);
// The history menu's items, top to bottom: the newest library first.
std::vector<AnsiString> HistoryMenuItems(const std::vector<AnsiString>& list);

// The server addresses (CFGLOGININFO/SVRAddressList): a new address goes on
// top, one in the list keeps its place.
std::vector<AnsiString> ReadAddressList();
std::vector<AnsiString> AddAddress(std::vector<AnsiString> list, const AnsiString& address);
bool WriteAddressList(const std::vector<AnsiString>& list);

// A name typed for a new library: nothing (refused) when it is empty, holds
// a path separator ('/' or '\\'), "..", ':' or a control character;
// otherwise the name with ".QLRY" appended unless it contains ".QLRY"
// (case-sensitive, as the server's list shows names).
bool NormalizeNewLibraryName(const AnsiString& typed, AnsiString& name);

}  // namespace client
