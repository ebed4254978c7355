// The five databases of the system directory (areas, subscriptions, users and links, group
// descriptions, mailing-list members): opening them together, the lock that tells other programs
// they are in use, creation of a new installation, and numbered record access.
//
// A program that has the databases open holds an exclusive lock on byte 1 of areabase.tdb until
// CloseDatabases; a second program then fails to open them with "# Cannot lock AREABASE.TDB".
#pragma once

#include <cstdint>
#include <string>

#include "foundation/areaindex.h"
#include "foundation/records.h"

namespace crv {

// Which program opens the databases; the main block sets it before opening. Only the gateway
// caches (when "Cache .TDB files" is set); the utility accepts an exploded area base (to repair
// it); the editor shows database errors in message boxes; the routing test and the utility do not
// log damaged subscriber chains of areas.
enum class DbProgram : uint8_t { Gateway, RouteTest, Editor, Utility };
void SetDatabaseProgram(DbProgram program);
DbProgram GetDatabaseProgram();

// Opens areabase.tdb (locked), subscrip.tdb, userbase.tdb, grpdescr.tdb and listuser.tdb in the
// system directory ("System path" of SysCfg) and checks their heads; builds WritableGroups.
// False after a console line beginning "#"; databases opened before the failure stay open.
bool OpenDatabases();

// The editor's and the new installation's opening: each database is opened in the system
// directory, else in the current directory, else created in the system directory with its head
// (only when absent: an existing file that cannot be opened is reported, never replaced). Then
// grpdescr.tdb is filled to its 128 records. False after a console line beginning "#".
bool OpenOrCreateDatabases();

// Closes the other four (each when open), then releases the area base's lock and closes it.
// Safe to call twice.
void CloseDatabases();

// Slot numbers of the open databases (0 while closed).
int8_t AreaBaseSlot();
int8_t SubscrBaseSlot();
int8_t UserBaseSlot();
int8_t GroupDescrBaseSlot();
int8_t ListUserBaseSlot();

// Record counts (65535 at most).
uint16_t GetAreaCount();
uint16_t GetUserCount();
uint16_t GetSubscrCount();
uint16_t GetListUserCount();

// Record access. Reads give true when the record was read; writes accept 1..count+1.
// NILRecordNr is a program inconsistency: area reads give the empty record (deleted, no names,
// no subscribers); user and subscription reads still try it; writes write nothing.
bool ReadAreaRecord(uint16_t recNr, AreaRecord& area);
bool WriteAreaRecord(uint16_t recNr, const AreaRecord& area);
// Writes Area as record count + 1 and returns that number (NILRecordNr when it failed).
uint16_t AppendAreaRecord(const AreaRecord& area);
bool ReadUserRecord(uint16_t recNr, UserRecord& user);
bool WriteUserRecord(uint16_t recNr, const UserRecord& user);
bool ReadSubscrRecord(uint16_t recNr, SubscrRecord& subscr);
bool WriteSubscrRecord(uint16_t recNr, const SubscrRecord& subscr);
bool ReadGroupDescr(uint8_t groupNr, GroupDescrRecord& descr);
bool WriteGroupDescr(uint8_t groupNr, const GroupDescrRecord& descr);
bool ReadListUserRecord(uint16_t recNr, ListUserRecord& member);
bool WriteListUserRecord(uint16_t recNr, const ListUserRecord& member);
uint16_t AppendListUserRecord(const ListUserRecord& member);

// The record an area read of NILRecordNr gives.
AreaRecord EmptyAreaRecord();

// Every group whose description is not read-only (built when the databases are opened), and all
// 128 groups.
extern GroupSet WritableGroups;
extern GroupSet AllGroupsSet;
// Builds both again from grpdescr.tdb (a description may have changed since).
void BuildWritableGroups();

// How the program reports a damaged database or a program error: a log line at Level, or in the
// editor a message box. Used by the index and subscription routines too.
void ReportDatabaseError(uint8_t level, const std::string& text);
// A program error that every program shows in an error box (logged while no desktop is up).
void ShowDatabaseErrorBox(const std::string& text);

// Unit initialisation: no index tables, all five slot numbers 0.
void Databases_Init();

}  // namespace crv
