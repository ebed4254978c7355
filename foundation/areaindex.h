// Area index by name checksum, and the two bit sets of the databases.
//
// The index keeps, per area record, the CRC-32 (start 0, no inversion) of the upper-cased FTN and
// RFC names; 0 for deleted areas and areas in no group, which are never found. A look-up by name
// confirms the candidate's name, so two names with the same checksum never find each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace crv {

// 128 area groups; group n (1..128) is bit (n-1) mod 8 of byte (n-1) div 8.
struct GroupSet {
  std::array<uint8_t, 16> bits{};
};
// AKA numbers 1..100 in 13 bytes; AKA n is bit (n-1) mod 8 of byte (n-1) div 8.
struct AkaSet {
  std::array<uint8_t, 13> bits{};
};

// The index value of a name: UpdateCrc32 from 0 over the name upper-cased.
uint32_t CalcIndexValue(std::string_view name);

// Builds both tables from the area database (an error box when they exist already).
void ReadAreaBaseIndexTable();
void JunkAreaBaseIndexTable();
bool AreaBaseIndexLoaded();
// Appends Value as the entry of the next area record number (rebuilding the tables from the file
// when the 40 spare entries are used up). Called right after (or right before) a new area record
// is appended; the new area is confirmed by the name in its record.
void AddIndexValueToAreaBaseIndexTable(uint32_t value);

// Takes an area just marked deleted out of the tables, so that no look-up of this run finds it.
void RemoveAreaFromAreaBaseIndexTable(uint16_t recNr);

// Lowest area record number whose entry equals Value (0 never matches), else NILRecordNr.
uint16_t GetareaBaseRecordNrByIndexValue_F(uint32_t value);
uint16_t GetareaBaseRecordNrByIndexValue_U(uint32_t value);
// By name in any case: the lowest area whose checksum and name both match, else NILRecordNr.
uint16_t GetAreaRecNrByFtnName(std::string_view name);
uint16_t GetAreaRecNrByRfcName(std::string_view name);
// By FTN name, else by RFC name.
uint16_t GetAreaRecNrByName(std::string_view name);

// Areas that are not deleted, are echo areas and share a group with Set.
uint16_t CountAreasInGroups(const GroupSet& set);

// AKA sets; AKA numbers outside 1..100 are ignored (tests give false).
void AddToAkaSet(AkaSet& set, uint8_t aka);
bool IsInAkaSet(const AkaSet& set, uint8_t aka);
void SetSingleAkaSet(AkaSet& set, uint8_t aka);
void RemoveFromAkaSet(AkaSet& set, uint8_t aka);
// True when AKA N is in the set and no other AKA of 1..100 is.
bool AkaSetOnly(const AkaSet& set, uint8_t aka);

// Group sets; group numbers outside 1..128 are ignored (tests give false).
void ClearGroupSet(GroupSet& set);
void AddToGroupSet(GroupSet& set, uint8_t group);
void RemoveFromGroupSet(GroupSet& set, uint8_t group);
bool IsInGroupSet(const GroupSet& set, uint8_t group);
bool IsGroupSetEmpty(const GroupSet& set);
bool GroupSetsOverlap(const GroupSet& a, const GroupSet& b);
bool GroupSetsOverlap3(const GroupSet& a, const GroupSet& b, const GroupSet& c);
void IntersectGroupSets(GroupSet& result, const GroupSet& a, const GroupSet& b);
bool GroupSetsEqual(const GroupSet& a, const GroupSet& b);
// Dest gets every group of Src as well.
void UnionGroupSet(GroupSet& dest, const GroupSet& src);

// "A1" .. "Z3".
std::string GetGroupName(uint8_t group);
// Compact text of the groups: "A B1-4 C2 D2-5"; shortened to MaxLength by dropping blanks
// between bare letters, then all blanks, then cutting with "..".
std::string GroupSetToText(const GroupSet& set, uint8_t maxLength);

struct GroupDescrRecord;
// The line of group N in the group lists: "A1: " + the description padded or cut to 30 + " " + the
// text of its default origin AKA + " " + "[READ-ONLY]" when the group is read-only.
std::string FormatGroupListLine(const GroupDescrRecord& rec, uint8_t group);
// Sort key of AKA lists: the address with zone, net, node and point as five digits each
// ("00002:00005/00009.00000@domain"), so that lists sort in address order; a text that is no
// address (all four parts 0) is its own key.
std::string AkaSortKey(std::string_view text);

}  // namespace crv
