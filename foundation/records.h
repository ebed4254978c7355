// The records of the five databases, field by field in file order. Each record has its size
// constant and an encoder/decoder that put every field at its offset (little-endian); strings are
// short strings (length byte, text, zero fill to their maximum).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/areaindex.h"
#include "foundation/ftnaddress.h"

namespace crv {

// The record number meaning "none" in every link field.
inline constexpr uint16_t NILRecordNr = 65535;

inline constexpr size_t kAreaRecordSize = 648;
inline constexpr size_t kUserRecordSize = 511;
inline constexpr size_t kSubscrRecordSize = 12;
inline constexpr size_t kGroupDescrRecordSize = 63;
inline constexpr size_t kListUserRecordSize = 158;

// File names (lower case, in the system directory) and identification texts.
inline constexpr const char* kAreaBaseName = "areabase.tdb";
inline constexpr const char* kSubscrBaseName = "subscrip.tdb";
inline constexpr const char* kUserBaseName = "userbase.tdb";
inline constexpr const char* kGroupDescrBaseName = "grpdescr.tdb";
inline constexpr const char* kListUserBaseName = "listuser.tdb";
inline constexpr const char* kAreaBaseHead = "CrvLink AreaBase 09";
inline constexpr const char* kSubscrBaseHead = "CrvLink SubscrBase 01";
inline constexpr const char* kUserBaseHead = "CrvLink UserBase 14";
inline constexpr const char* kGroupDescrBaseHead = "CrvLink GroupDescr 03";
inline constexpr const char* kListUserBaseHead = "CrvLink ListUser 02";
inline constexpr int kGroupCount = 128;

// AreaTypes
enum AreaTypes : uint8_t { AreaEcho = 0, AreaNetmail = 1, AreaLocal = 2, AreaEmail = 3 };
// MsgBaseTypes
enum MsgBaseTypes : uint8_t { BasePassThrough = 0, BaseMsg = 1, BaseSquish = 2, BaseJam = 3 };
// UserTypes
enum UserTypes : uint8_t {
  UserFtn = 0, UserUucp = 1, UserBag = 2, UserSmtp = 3, UserPop3 = 4, UserBbs = 5, UserSoup = 6,
  UserInet = 7
};

// areabase.tdb, 648 bytes.
struct AreaRecord {
  uint8_t Deleted = 0;              //   0 1 = deleted
  uint8_t AreaType = AreaEcho;      //   1 AreaTypes
  std::string AreaName_U;           //   2 s60 RFC name (newsgroup)
  std::string AreaName_F;           //  63 s60 FTN area tag
  std::string Comment;              // 124 s60
  GroupSet Groups;                  // 185
  uint16_t FirstSubscr = NILRecordNr;  // 201 first SubscrRecord of the subscribers
  uint8_t OriginAka = 0;            // 203 system AKA 1..100
  AkaSet SeenByAkas;                // 204
  uint8_t Passive = 0;              // 217
  uint8_t AllowPassive = 0;         // 218
  uint8_t OriginKind = 0;           // 219 0 own text, 1/2 system origin lines
  std::string Origin;               // 220 s61
  uint8_t MsgBaseType = BasePassThrough;  // 282 MsgBaseTypes
  std::string MsgBasePath;          // 283 s79
  int16_t Keep_Days = 0;            // 363
  int16_t Max_Msg = 0;              // 365
  uint8_t Moderated = 0;            // 367 0 no, 1 by e-mail
  std::string Moderator;            // 368 s50
  uint8_t DecodeFiles = 0;          // 419
  std::string FilesPath;            // 420 s79
  uint8_t Mandatory = 0;            // 500
  std::string RulesFile;            // 501 s79
  uint32_t FirstDupeSection = 0;    // 581 offset in the duplicate base, 0 none
  uint8_t DupeWeeks = 0;            // 585
  std::string Charset_U;            // 586 s30
  std::string Charset_F;            // 617 s30
};

// Variant parts of a UserRecord from offset 270, one per UserTypes kind.
struct FtnUserPart {
  FtnAddress Address;               // 270
  std::string SysOp;                // 304 s50
  std::string PktPassword;          // 355 s8
  uint8_t Compression = 0;          // 364 CompressionTypes 0..9
  uint32_t PacketLimit = 0;         // 365
  uint8_t SendFormat = 0;           // 369 SendFormats
  uint8_t ArcmailDay = 0;           // 370 weekday + 1 of the last bundle
  uint8_t ArcmailIndex = 0;         // 371 counter of that bundle, 255 none
  uint8_t ExportAka = 0;            // 372 0 automatic
  uint8_t DecodeFiles = 0;          // 373
  uint32_t ArchiveLimit = 0;        // 374
  std::string TunnelEmail;          // 378 s50
  uint8_t Notify = 0;               // 429
  uint8_t PktFormat = 0;            // 430 0 packets, 1 P2K
  std::string OutboundPath;         // 431 s79
};
struct UucpUserPart {
  uint8_t Compress = 0;             // 270 0 none, 1 compress, 2 gzip
  uint8_t BatchHeader = 0;          // 271
  char MailGrade = 0;               // 272
  char NewsGrade = 0;               // 273
  uint8_t GigoTSpecials = 0;        // 274
  uint8_t Notify = 0;               // 275
};
struct BagUserPart {
  std::string ReturnSystem;         // 270 s10
  std::string SearchPath;           // 281 s79
};
struct SmtpUserPart {
  std::string InPath;               // 270 s79
  std::string OutPath;              // 350 s79
};
struct Pop3UserPart {
  std::string MailboxPath;          // 270 s79
  std::string SingleRecipient;      // 350 s50
  std::string Separator;            // 401 s15
  std::string EnvelopeHeader;       // 417 s25
};
struct BbsUserPart {
  std::string InPath;               // 270 s79
  std::string OutPath;              // 350 s79
  uint8_t SystemAka = 0;            // 430
  std::array<uint16_t, 3> FakeAka{};  // 431 zone, net, node
  std::string PacketExt;            // 437 s3
  uint8_t KeepSeenByPath = 0;       // 441 0 strip, 1 keep
  uint8_t Reserved442 = 0;          // 442 kept as found; 0 for new links
};
struct SoupUserPart {
  std::string InPath;               // 270 s79
  std::string OutPath;              // 350 s79
  std::string EnvelopeHeader;       // 430 s25
  std::string SingleRecipient;      // 456 s50
  uint8_t UseSoupMode = 0;          // 507 "Using CLSOUP"
};
struct InetUserPart {
  std::string QueuePath;            // 270 s79
  std::string SourceDomain;         // 350 s50
};

// userbase.tdb, 511 bytes. Only the part of the record's UserType is stored; the bytes of the
// variant region that this kind does not use are written as zeros.
struct UserRecord {
  uint8_t Deleted = 0;              //   0
  uint8_t UserType = UserFtn;       //   1 UserTypes
  std::string Organization;         //   2 s60
  GroupSet Groups;                  //  63 allowed groups
  uint8_t Passive = 0;              //  79
  std::string Password;             //  80 s20 AreaFix / NewsFix password
  uint8_t Special = 0;              // 101
  uint8_t CreateAreas = 0;          // 102
  uint8_t SubDomains = 0;           // 103
  uint16_t FirstSubscr = NILRecordNr;  // 104 first SubscrRecord of the user's areas
  std::string SystemName;           // 106 s10
  std::array<std::string, 3> Domains{};  // 117, 168, 219 s50
  FtnUserPart Ftn;                  // 270.. for UserFtn
  UucpUserPart Uucp;                // for UserUucp
  BagUserPart Bag;                  // for UserBag
  SmtpUserPart Smtp;                // for UserSmtp
  Pop3UserPart Pop3;                // for UserPop3
  BbsUserPart Bbs;                  // for UserBbs
  SoupUserPart Soup;                // for UserSoup
  InetUserPart Inet;                // for UserInet
};

// subscrip.tdb, 12 bytes: a link and five entries (area numbers in a user's chain, user numbers
// in an area's chain); NILRecordNr is an empty entry and the end of a chain.
struct SubscrRecord {
  uint16_t Next = NILRecordNr;                  // 0
  std::array<uint16_t, 5> Entry{NILRecordNr, NILRecordNr, NILRecordNr, NILRecordNr, NILRecordNr};
};

// grpdescr.tdb, 63 bytes, record n = group n.
struct GroupDescrRecord {
  std::string Description;          //  0 s60
  uint8_t DefaultOriginAka = 0;     // 61 system AKA number
  uint8_t ReadOnly = 0;             // 62
};

// listuser.tdb, 158 bytes.
struct ListUserRecord {
  uint8_t Kind = 0;                 //   0 0 deleted, 1 FTN, 2 RFC, 3 RFC behind a gateway
  uint16_t ListID = 0;              //   1
  FtnAddress Address;               //   3
  std::string Name;                 //  37 s50
  std::string Email;                //  88 s50
  uint8_t Access = 0;               // 139 0 full, 1 receive-only, 2 post-only
  uint32_t Subscribed = 0;          // 140 seconds since 1970 (local clock)
  uint32_t LastConfirmed = 0;       // 144
  uint32_t ConfirmAsked = 0;        // 148
  uint8_t ConfirmState = 0;         // 152 0 disabled, 1 ok, 2..4 request 1..3 outstanding
  uint32_t LastCode = 0;            // 153
  uint8_t ReceiveOwn = 0;           // 157
};

// Encoders write exactly the record size; decoders read exactly that many bytes.
void EncodeAreaRecord(const AreaRecord& r, uint8_t* out);
AreaRecord DecodeAreaRecord(const uint8_t* in);
void EncodeUserRecord(const UserRecord& r, uint8_t* out);
UserRecord DecodeUserRecord(const uint8_t* in);
void EncodeSubscrRecord(const SubscrRecord& r, uint8_t* out);
SubscrRecord DecodeSubscrRecord(const uint8_t* in);
void EncodeGroupDescrRecord(const GroupDescrRecord& r, uint8_t* out);
GroupDescrRecord DecodeGroupDescrRecord(const uint8_t* in);
void EncodeListUserRecord(const ListUserRecord& r, uint8_t* out);
ListUserRecord DecodeListUserRecord(const uint8_t* in);

// The bit sets as they lie in records.
void PutGroupSet(uint8_t* p, const GroupSet& s);
GroupSet GetGroupSet(const uint8_t* p);
void PutAkaSet(uint8_t* p, const AkaSet& s);
AkaSet GetAkaSet(const uint8_t* p);

}  // namespace crv
