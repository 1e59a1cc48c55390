#pragma once
// The words of the message protocol and of the settings file. They are wire
// and file constants: spelled exactly as peers and stored files expect them.

namespace foundation {

// Key words.
inline constexpr char CFGROOT[] = "CFGROOT";
inline constexpr char CFGLOGININFO[] = "CFGLOGININFO";
inline constexpr char CFGFORMSETING[] = "CFGFORMSETING";
inline constexpr char XMLROOT[] = "XMLROOT";
inline constexpr char OPNAME[] = "OPNAME";
inline constexpr char BINARYSTREAM[] = "BINARYSTREAM";
inline constexpr char RETURNVALUE[] = "RETURNVALUE";
inline constexpr char ERROR_TEXT[] = "ERROR_TEXT";
inline constexpr char ATTRIBTREEROOT[] = "ATTRIBTREEROOT";
inline constexpr char TAVRELTREEROOT[] = "TAVRELTREEROOT";
inline constexpr char TREE[] = "TREE";
inline constexpr char RECLAIMNODE[] = "RECLAIMNODE";

// Commands and fields.
inline constexpr char LOGIN[] = "LOGIN";
inline constexpr char LOGOUT[] = "LOGOUT";
inline constexpr char USERNAME[] = "USERNAME";
inline constexpr char USERID[] = "USERID";
inline constexpr char MYHEART[] = "MY HEART";
inline constexpr char WILLGOON[] = "WILL GO ON";
inline constexpr char CHANGEPSW[] = "CHANGEPSW";
inline constexpr char GETDBLIST[] = "GETDBLIST";
inline constexpr char GETDBTREE[] = "GETDBTREE";
inline constexpr char SETNODEINFO[] = "SETNODEINFO";
inline constexpr char GETDBDOC[] = "GETDBDOC";
inline constexpr char SETDBDOC[] = "SETDBDOC";
inline constexpr char GETDBADJUCT[] = "GETDBADJUCT";
inline constexpr char SETDBADJUCT[] = "SETDBADJUCT";
inline constexpr char ADJUNCTSIZE[] = "ADJUNCTSIZE";
// Optional in SETDBDOC and SETDBADJUCT: "<byte size>:<MD5 hex>" of the stored
// value the write was made from; a server that knows it writes only over that
// value (else RETURNVALUE -45), a request without it writes as ever.
inline constexpr char BASESTAMP[] = "BASESTAMP";
// Optional in SETNODEINFO: the node information (base64 of the same payload
// as BINARYSTREAM) that the sent record was made over. A server that knows it
// stores only the fields the sent record changes from it and keeps its own
// present value of every other field; a request without it stores the record
// whole, as ever.
inline constexpr char BASEINFO[] = "BASEINFO";
// Optional in DELETETITLE: one character a node of TITLEOPERT, in order, "1"
// where the client saw the node in the recycle bin (to be removed for good),
// "0" where it did not (to go into the recycle bin). A server that knows it
// never removes for good a node the client saw outside the bin, already there
// by another user's delete, nor puts back into the bin one another user took
// out of it meanwhile; a request without it deletes as ever.
inline constexpr char DELETEDSEEN[] = "DELETEDSEEN";
inline constexpr char CLOSEDB[] = "CLOSEDB";
inline constexpr char NEWDBCREATE[] = "NEWDBCREATE";
inline constexpr char TITLEOPERT[] = "TITLEOPERT";
inline constexpr char ADDNEWTITLE[] = "ADDNEWTITLE";
inline constexpr char DELETETITLE[] = "DELETETITLE";
inline constexpr char MOVETITLE[] = "MOVETITLE";
inline constexpr char GETDEPARTLIST[] = "GETDEPARTLIST";
inline constexpr char GETUSERLIST[] = "GETUSERLIST";
inline constexpr char SETATTRIBLISE[] = "SETATTRIBLISE";
inline constexpr char GETNEWVERSION[] = "GETNEWVERSION";
inline constexpr char GETSERVERICONS[] = "GETSERVERICONS";
inline constexpr char BATCHMOVESORTID[] = "BATCHMOVESORTID";
inline constexpr char CHECKADMINPSW[] = "CHECKADMINPSW";

}  // namespace foundation
