/*
 * Keeps host patterns in one sorted linked list and finds the link for a host by taking the first
 * pattern that matches. PreloadUserDomains and AddRfcRouteEntry fill the list; MatchRfcRouteHost
 * walks it, and FindRfcRouteUser turns an address into a bang path to learn which host to look up.
 * Patterns are stored in upper case and compared as they are, so hosts must be in upper case
 * before matching. The list and RfcRoutePointNr are shared by the whole process.
 */
#include "delivery/rfcroute.h"

#include <charconv>
#include <memory>

#include "delivery/routetdb.h"
#include "delivery/rulestatements.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "internet/rfcreceive.h"

namespace crv {

uint16_t RfcRoutePointNr = 0;

namespace {

struct RfcRouteRecord {
  std::string Pattern;  // upper case, never empty
  uint16_t UserRecNr = 0;
  std::unique_ptr<RfcRouteRecord> Next;
};

// Head of the list; it owns the whole chain through Next.
std::unique_ptr<RfcRouteRecord> routeTable;

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool PatternMatches(const std::string& pattern, const std::string& host) {
  if (pattern[0] == '.')
    return host == pattern.substr(1) || EndsWith(host, pattern);
  if (pattern[0] == '*') {
    // The character after the star (normally the point) is compared too: "*.example.com" must not
    // take "fooexample.com", which belongs to someone else.
    const std::string_view tail = std::string_view(pattern).substr(1);
    // The length test makes the star stand for at least one character: ".STAR.ORG" has 9
    // characters against the 10 of "*.STAR.ORG" and is refused.
    return host.size() >= pattern.size() && EndsWith(host, tail);
  }
  return pattern == host;
}

// A decimal word; false when the text is empty, not a number or does not fit a word.
bool ParseWord(std::string_view text, uint16_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "5X" fails although 5 was read; "70000" fails because it is
  // out of range.
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

void RfcRoute_Init() { FreeRfcRouteTable(); }

int32_t AddRfcRouteEntry(uint16_t userRecNr, const std::string& pattern) {
  const std::string p = Trim(pattern);
  if (p.empty()) return 0;
  auto rec = std::make_unique<RfcRouteRecord>();
  rec->Pattern = UpCaseStr(p);
  rec->UserRecNr = userRecNr;
  // Only strictly longer patterns are passed, so a new entry goes in front of those of equal
  // length and wins over them.
  std::unique_ptr<RfcRouteRecord>* at = &routeTable;
  while (*at && (*at)->Pattern.size() > rec->Pattern.size()) at = &(*at)->Next;
  rec->Next = std::move(*at);
  *at = std::move(rec);
  return static_cast<int32_t>(p.size()) + 11;
}

std::vector<RfcRouteEntry> RfcRouteEntries() {
  std::vector<RfcRouteEntry> entries;
  for (const RfcRouteRecord* r = routeTable.get(); r != nullptr; r = r->Next.get())
    entries.push_back({r->Pattern, r->UserRecNr});
  return entries;
}

void PreloadUserDomains() {
  const uint16_t count = GetUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    UserRecord u;
    if (!ReadUserRecord(nr, u) || u.Deleted != 0 || u.UserType == UserBag) continue;
    int32_t bytes = 0;
    if (!Trim(u.SystemName).empty()) bytes += AddRfcRouteEntry(nr, u.SystemName);
    for (const std::string& domain : u.Domains) {
      const std::string d = Trim(domain);
      if (d.empty()) continue;
      // With SubDomains set, "sub.example" is kept as ".sub.example", which takes the domain
      // itself and every host below it.
      bytes += AddRfcRouteEntry(nr, u.SubDomains != 0 && d[0] != '.' ? "." + d : d);
    }
    if (u.UserType == UserFtn) AppendRouteFtnRecord(4, u.Ftn.Address, u.Ftn.Address);
    RouteTdbMemory.Routing += bytes;
  }
}

uint16_t MatchRfcRouteHost(const std::string& host) {
  for (const RfcRouteRecord* r = routeTable.get(); r; r = r->Next.get())
    if (PatternMatches(r->Pattern, host)) return r->UserRecNr;
  const size_t dot = host.find('.');
  if (host.empty() || host[0] != 'P' || dot == std::string::npos) return NILRecordNr;
  uint16_t point = 0;
  if (!ParseWord(std::string_view(host).substr(1, dot - 1), point)) return NILRecordNr;
  // Set before the second search, so "P5.NONE.ORG" leaves 5 here even when no link is found. A
  // look-up that never gets this far leaves the old value, which is why FindRfcRouteUser sets it
  // to 0 first.
  RfcRoutePointNr = point;
  const std::string rest = host.substr(dot + 1);
  for (const RfcRouteRecord* r = routeTable.get(); r; r = r->Next.get())
    if (r->Pattern[0] != '.' && r->Pattern[0] != '*' && r->Pattern == rest) return r->UserRecNr;
  return NILRecordNr;
}

std::string RewriteBangPath(const std::string& address) {
  const size_t at = address.rfind('@');
  if (at == std::string::npos) return address;
  return address.substr(at + 1) + "!" + address.substr(0, at);
}

uint16_t FindRfcRouteUser(std::string& address) {
  RfcRoutePointNr = 0;
  const std::string given = address;
  uint16_t result = NILRecordNr;
  address = RewriteBangPath(address);
  const size_t bang = address.find('!');
  if (bang != std::string::npos) {
    const std::string firstHop = UpCaseStr(address.substr(0, bang));
    const std::string rest = address.substr(bang + 1);
    const size_t bang2 = rest.find('!');
    // Two hops or more: "gate!ftn.net!joe" loses our own "gate" and is looked up as FTN.NET, while
    // "ftn.net!site!joe" is looked up by its first hop and keeps it for now.
    if (bang2 != std::string::npos) {
      if (IsOurDomain(firstHop)) {
        address = rest;
        result = MatchRfcRouteHost(UpCaseStr(rest.substr(0, bang2)));
      } else {
        result = MatchRfcRouteHost(firstHop);
      }
    } else if (!IsOurDomain(firstHop)) {
      result = MatchRfcRouteHost(firstHop);
    }
  }
  // An address given without a bang comes back unchanged; the bang form served only for the
  // look-up.
  if (given.find('!') == std::string::npos) {
    address = given;
  } else {
    std::string host, user;
    RFC_SplitAddress(address, host, user);
    address = user + "@" + host;
  }
  return result;
}

void FreeRfcRouteTable() {
  // Unlinked one by one: a long table must not recurse through the destructors.
  while (routeTable) routeTable = std::move(routeTable->Next);
}

}  // namespace crv
