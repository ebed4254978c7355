// The rule file route.tdb: the reader (with one level of INCLUDE), the rule tables its statements
// fill, the single settings and the three simple lists FORCEPACK, NOTLOCAL and MIME-ATTACH.
//
// The tables are filled once at start by LoadRouteTdb, read during the runs and released by
// FreeRouteTdb at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "delivery/rulestatements.h"
#include "foundation/ftnaddress.h"
#include "foundation/ptrlist.h"

namespace crv {

inline constexpr char kRouteTdbFileName[] = "route.tdb";
inline constexpr uint16_t kRouteNoRecord = 0xFFFF;  // the databases' NILRecordNr
inline constexpr int kMaxIgnoreFidoUsers = 5;

// The ten rule tables, each owning its items, in file order.
struct RouteTdbTables {
  OwnedPtrList<MapRecord> MapFtnTable;
  OwnedPtrList<MapRecord> MapRfcTable;
  OwnedPtrList<SignatureRecord> SignatureTable;
  OwnedPtrList<NewsFilterRecord> NewsFilterTable;
  OwnedPtrList<SendFileRecord> SendFileTable;
  OwnedPtrList<BounceRecord> BounceTable;
  OwnedPtrList<TunnelRecord> TunnelTable;
  OwnedPtrList<FtnAddress> ForcePackTable;
  OwnedPtrList<std::string> NotLocalTable;    // domains, 60 each
  OwnedPtrList<std::string> MimeAttachTable;  // MIME types, 80 each
};
extern RouteTdbTables RouteTables;

// The ROUTE-FTN entries in the order they were added (the links' own entries first).
extern RouteFtnRecord* RouteFtnChain;

// The nodelist files named by NODELIST statements, for the maintenance utility's index builder.
extern OwnedPtrList<std::string> NodelistFileList;

// Single settings.
extern char GzipBatchLetter;            // GZIPBATCH; "g" until the file says otherwise
extern std::string GigoTErrorAddress;   // GIGOTERROR, 80
extern std::string Mail2NewsAddress;    // MAIL2NEWS, 50; empty: no mail2news gateway
extern std::string NewsDomain;          // NEWSDOMAIN, 50
extern uint16_t BbsAreaRecNr;           // BBS-AREA
extern uint16_t BbsEmailAreaRecNr;      // BBS-EMAILAREA
extern uint16_t BbsViaUserRecNr;        // BBS-VIA
extern std::array<std::string, kMaxIgnoreFidoUsers + 1> IgnoreFidoUsers;  // [1..5], 35 each
extern uint8_t IgnoreFidoUserCount;

// True while an included file is read.
extern bool InIncludeFile;

// What the parsers keep, in bytes; only reported (-MEMUSAGE).
struct RouteTdbMemoryCounters {
  int32_t Signatures = 0;
  int32_t Mapping = 0;
  int32_t Routing = 0;
  int32_t Sendfile = 0;
  int32_t NewsFilter = 0;
  int32_t MailTunnels = 0;
};
extern RouteTdbMemoryCounters RouteTdbMemory;

// Which program reads the file: the gateway acts on every statement; the routing test program
// adds no allow-all news filter and reads no NEWSFILTER file; the maintenance utility acts only on
// IGNOREFIDOUSER, NODELIST, NEWSDOMAIN, NOTLOCAL and MIME-ATTACH.
enum class RouteTdbReader : uint8_t { Gateway, RouteTest, Utility };

// The tables that other units keep, reached through these entries so that the routing test
// program can put its logging substitutes in their place. An entry left empty drops its
// statements (the RFC domain routing table and the FTN allow and forbid lists live elsewhere).
struct RouteTdbNeighbours {
  void (*PreloadUserDomains)() = nullptr;
  int32_t (*AddRfcRouteEntry)(uint16_t userRecNr, const std::string& pattern) = nullptr;
  void (*AddAllowFidoPattern)(const std::string& line) = nullptr;
  void (*AddForbidFidoPattern)(const std::string& line) = nullptr;
};
void RouteTdb_SetNeighbours(const RouteTdbNeighbours& neighbours);
const RouteTdbNeighbours& RouteTdb_Neighbours();

// Unit initialisation: the ten tables empty.
void RouteTdb_Init();
// Unit initialisation of the rule settings.
void Address_Init();

// Reads System path + route.tdb and fills in the defaults; called once at start.
void LoadRouteTdb(RouteTdbReader reader = RouteTdbReader::Gateway);
// Reads one rule file; an INCLUDE in it reads one more (never deeper).
void ReadRouteTdbFile(const std::string& fileName);
// The statement line being handled (tabs made blanks), for the parsers' messages.
const std::string& RouteTdbStatementLine();
// A statement's complaint: logged, and the line's number and file follow once the statement is
// done. NoteComplaint marks a complaint logged some other way (an I/O error line).
void RouteTdbComplain(uint8_t level, const std::string& text);
void RouteTdbNoteComplaint();
// A NEWSFILTER file could not be read: the allow-all default must not stand in for it.
void RouteTdb_NoteNewsFilterUnreadable();
// Releases RouteFtnChain and clears the ten tables and the nodelist list.
void FreeRouteTdb();

// The simple lists.
void ParseForcePackLine(const std::string& argument);
void AddNotLocalDomain(const std::string& argument);
void AddMimeAttachType(const std::string& argument);
// True when the MIME type is listed in MimeAttachTable (case ignored).
bool IsMimeAttachType(const std::string& type);
// NODELIST (maintenance utility).
void AddNodelistStatement(const std::string& path);

}  // namespace crv
