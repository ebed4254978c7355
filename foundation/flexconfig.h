// The flex configuration file config.tdb: a 26-byte head ("Carvelink Flex Config v01" and ^Z,
// no length byte), then variable-length records one after the other: a word total length
// (data + 4), a word kind (0 = deleted) and the data. A record is named by its position, the
// file offset of its head; -1 (FlexNone) is no record.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv {

inline constexpr char kFlexFileName[] = "config.tdb";
inline constexpr char kFlexHead[] = "Carvelink Flex Config v01\x1A";  // 26 bytes
inline constexpr int32_t kFlexHeadSize = 26;
inline constexpr int32_t FlexNone = -1;

// FlexKinds
enum FlexKinds : uint16_t {
  FlexDeleted = 0,
  FlexDosArchivers = 1,
  FlexOs2Archivers = 2,
  FlexNewsFixForward = 4,
  FlexAreaFixForward = 5,
  FlexLinuxArchivers = 6,
  FlexWin32Archivers = 7,
  FlexFilter = 0x101,
  FlexMailingList = 0x201,
};

inline constexpr uint16_t kArchiverRecordSize = 1360;
inline constexpr uint16_t kNewsFixForwardRecordSize = 62;
inline constexpr uint16_t kAreaFixForwardRecordSize = 112;
inline constexpr uint16_t kFilterRecordSize = 304;
inline constexpr uint16_t kMailingListRecordSize = 320;

// Archiver commands of one platform: 17 short strings of 79, 80 bytes each. Index by
// CompressionTypes 0..7: ARC, ARJ, LZH, PAK, ZIP, ZOO, RAR, OP1.
struct ArchiverRecord {
  std::array<std::string, 8> Pack{};    // 80 x i
  std::array<std::string, 8> Unpack{};  // 640 + 80 x i
  std::string Gus;                      // 1280
};

// Kind 5: an uplink that forwards AreaFix requests.
struct AreaFixForwardRecord {
  FtnAddress Uplink;            //   0
  uint8_t Unconditional = 0;    //  34
  std::string AreaListPath;     //  35 s50
  uint8_t AreaListType = 0;     //  86 0 AREAS.BBS, 1 names list
  std::string ManagerName;      //  87 s10
  std::string Password;         //  98 s10
  uint8_t Group = 0;            // 109 group of created areas 1..128
  uint8_t AddPlus = 0;          // 110
  uint8_t ExportAka = 0;        // 111 1..100 (0 or above 100 counts as 1)
};

// Kind 4: an uplink that forwards NewsFix requests.
struct NewsFixForwardRecord {
  std::string SystemName;       //  0 s10 the uplink's UUCP name
  std::string AreasFile;        // 11 s49
  uint8_t Group = 0;            // 61
};

// Kind 0x101.
struct FilterRecord {
  uint8_t Kinds = 0;            //   0 bits: 1 netmail, 2 echomail, 4 e-mail, 8 news; 0 disabled
  uint8_t Direction = 0;        //   1 bits: 1 inbound, 2 outbound
  uint8_t Part = 0;             //   2 0 all, 1 body, 2 header, 3 from, 4 to, 5 subject
  std::string SearchText;       //   3 s80
  uint8_t Action = 0;           //  84 FilterActions 0..8
  uint8_t AddNote = 0;          //  85
  uint8_t AddressType = 0;      //  86 0 FTN, 1 e-mail, 2 remote gateway
  std::string Name;             //  87 s50
  FtnAddress Address;           // 138
  std::string Email;            // 172 s50
  std::string Argument;         // 223 s80
};

// Kind 0x201.
struct MailingListRecord {
  uint16_t ListID = 0;          //   0
  std::string Name;             //   2 s30
  std::string Description;      //  33 s40
  std::string WelcomeFile;      //  74 s79
  std::string FooterFile;       // 154 s79
  uint8_t PrivateList = 0;      // 234
  uint8_t OnlyKnown = 0;        // 235
  uint8_t Passive = 0;          // 236
  uint8_t NameInSubject = 0;    // 237
  uint8_t Aka = 0;              // 238 system AKA number
  uint8_t ListAddress = 0;      // 239 0 lower, 1 higher
  uint8_t Domain = 0;           // 240 system domain 1..6
  uint8_t DefaultAccess = 0;    // 241 ListAccessTypes
  uint8_t ConfirmDays = 0;      // 242 confirmation interval
  std::string Reserved243;      // 243 s8 not edited
  std::string AreaName;         // 252 s60 FTN name of the linked area
  uint8_t AreaToList = 0;       // 313
  uint8_t ListToArea = 0;       // 314
  uint8_t UseMsgNumbers = 0;    // 315
  uint32_t LastMsgNumber = 0;   // 316
};

void EncodeArchiverRecord(const ArchiverRecord& r, uint8_t* out);
ArchiverRecord DecodeArchiverRecord(const uint8_t* in);
void EncodeAreaFixForwardRecord(const AreaFixForwardRecord& r, uint8_t* out);
AreaFixForwardRecord DecodeAreaFixForwardRecord(const uint8_t* in);
void EncodeNewsFixForwardRecord(const NewsFixForwardRecord& r, uint8_t* out);
NewsFixForwardRecord DecodeNewsFixForwardRecord(const uint8_t* in);
void EncodeFilterRecord(const FilterRecord& r, uint8_t* out);
FilterRecord DecodeFilterRecord(const uint8_t* in);
void EncodeMailingListRecord(const MailingListRecord& r, uint8_t* out);
MailingListRecord DecodeMailingListRecord(const uint8_t* in);

// Opens config.tdb in the system directory, else in the current directory; when neither exists it
// is created (mode 0600, only when absent) in the system directory with its head. False after a
// console line beginning with the block character (code 254).
bool OpenFlexFile();
void CloseFlexFile();
bool FlexFileIsOpen();
// While held (a packet being tossed) the file's size is read once and then follows this
// program's own writes; holds nest, the last release reads it afresh again.
void HoldFlexFileSize();
void ReleaseFlexFileSize();
// The name of the open (or last tried) file.
std::string FlexFileName();
// The same two, as the outbound unit calls them at start-up and shut-down.
bool OpenConfigTdb();
void CloseConfigTdb();

// The first record of Kind whose data length is Size, from offset 26; false and Position -1 when
// there is none, false with a log line when the first one has another length.
bool ReadFirst(uint16_t kind, uint8_t* data, uint16_t size, int32_t& position);
// The next record of the same kind and length as the record at Position (Size = that data length;
// a record of another length ends the iteration with a log line).
bool ReadNext(int32_t& position, uint8_t* data, uint16_t size);
// Size data bytes of the record at Position.
bool ReadFlexAt(uint16_t size, int32_t position, uint8_t* data);
// Writes head and data at Position (replacing that record, which must have the same size), or
// appends when Position is negative or not below the file size (Position then set).
bool WriteFlexRecord(uint16_t kind, uint16_t size, int32_t& position, const uint8_t* data);
// Marks the record at Position deleted (kind 0, length kept).
bool DeleteFlexRecord(int32_t position);

// The archiver table this system runs with: the Linux table (kind 6), else its defaults
// (position -1; the routing test program gets an empty table instead).
int32_t ReadArchiverCommands(ArchiverRecord& archivers);
// Any platform's table (kinds 1, 2, 6, 7), else that platform's defaults (position -1).
int32_t ReadArchiverTable(uint16_t kind, ArchiverRecord& archivers);
ArchiverRecord DefaultArchiverCommands(uint16_t kind);
bool WriteArchiverTable(uint16_t kind, const ArchiverRecord& archivers, int32_t& position);

bool ReadFirstAreaFixForward(AreaFixForwardRecord& r, int32_t& position);
bool ReadNextAreaFixForward(AreaFixForwardRecord& r, int32_t& position);
bool ReadFirstNewsFixForward(NewsFixForwardRecord& r, int32_t& position);
bool ReadNextNewsFixForward(NewsFixForwardRecord& r, int32_t& position);
bool ReadFirstFilter(FilterRecord& r, int32_t& position);
bool ReadNextFilter(FilterRecord& r, int32_t& position);
bool ReReadFilter(int32_t position, FilterRecord& r);
bool ReadFirstMailingList(MailingListRecord& r, int32_t& position);
bool ReadNextMailingList(MailingListRecord& r, int32_t& position);
bool ReReadMailingList(int32_t position, MailingListRecord& r);
bool WriteMailingList(int32_t& position, const MailingListRecord& r);

}  // namespace crv
