/*
 * Turns the loaded routing rules into readable lines, written as small if/then blocks.
 * ListRoutingTables joins the mapping, routing, local domain and MIME lists, while
 * ListRfcDomainRouting gives the domain routes separately. Both append to the caller's vector
 * without clearing it. The data comes from the global route tables, the system configuration and
 * the user records, which have to be loaded before a call. Nothing is routed here, so a change in
 * how rules are applied has to be repeated in these texts.
 */
#include "routetest/listings.h"

#include "delivery/rfcroute.h"
#include "delivery/routetdb.h"
#include "delivery/rulelookups.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/rfcaddress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "internet/addresses.h"

namespace crv {

namespace {

constexpr size_t kMaxViaText = 30;

std::string Q(const std::string& s) { return "\"" + s + "\""; }

// zone:net/node.point with every number, the point too.
std::string FullAddress(const FtnAddress& a) {
  return Word2Str(a.zone) + ":" + Word2Str(a.net) + "/" + Word2Str(a.node) + "." + Word2Str(a.point);
}

std::string RoutePattern(const RouteFtnRecord& r) {
  std::string p = Word2Str(r.Pattern.zone) + ":";
  if (r.Level > 1) p += Word2Str(r.Pattern.net) + "/";
  if (r.Level > 2) p += Word2Str(r.Pattern.node) + ".";
  if (r.Level > 3) p += Word2Str(r.Pattern.point);
  else p += "*";
  return p;
}

void ListMapFtn(std::vector<std::string>& out) {
  out.push_back("--- before routing a netmail (triggers only one!) ---");
  OwnedPtrList<MapRecord>& table = RouteTables.MapFtnTable;
  // First and Next take no position, so the table keeps it itself; another walk of the same table
  // inside this loop would disturb it.
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    out.push_back("  if ToName = " + Q(r->NameA));
    // Zone 0 marks an address that the rule leaves out, so the rule then depends on the name
    // alone.
    if (r->AddrA.zone != 0) out.push_back("  and ToNode = " + FtnAddressToText(r->AddrA));
    out.push_back("  then");
    if (r->KindB == MapOperandFtnUser) {
      out.push_back("   change ToName to " + r->NameB);
      if (r->AddrB.zone != 0) {
        const std::string to = FtnAddressToText(r->AddrB);
        out.push_back("   if " + to + " is not a system AKA then");
        out.push_back("      change ToNode to " + to);
        out.push_back("      add re-mapping stuff; redo header");
        out.push_back("   endif");
      }
    } else if (r->KindB == MapOperandEmail) {
      out.push_back("    for gateway, TO: " + r->NameB);
    } else {
      out.push_back("   ignore it");
    }
    out.push_back("endif");
    out.push_back("");
  }
  out.push_back("--- end ---");
}

void ListRouteFtn(std::vector<std::string>& out) {
  out.push_back("--- when routing a netmail (best match) ---");
  // Lines follow the order of the chain, which need not be the order of preference, as the best
  // match wins.
  for (const RouteFtnRecord* r = RouteFtnChain; r; r = r->Next)
    out.push_back("  Route " + RoutePattern(*r) + " via " + FullAddress(r->Via));
  out.push_back("  Exceptions when in FrontDoor mode to do with FORCEPACK");
  out.push_back("--- end ---");
}

// The e-mail a MAP-RFC rule to an FTN target gives (with the zero-zone note before it).
void ListMapRfcToFtn(std::vector<std::string>& out, const MapRecord& r, bool emailSource, const std::string& user) {
  // Works on a copy because a zone of 0 is replaced by the gateway address for the listing, while
  // the rule itself stays unchanged.
  FtnAddress target = r.AddrB;
  if (target.zone == 0) {
    target = GatewayAkaAddress();
    out.push_back(std::string(emailSource ? "    NewToZone=0, so replace ToAddr with " : "    NewToZone=0, so replace with ") +
                  FtnAddressToText(target));
  }
  // The FTN address becomes the front part of the domain, and the first system domain completes
  // it. The local part comes from the rule's target name, or else from the source user; a rule for
  // a whole domain has no such user and shows "<original>".
  const std::string domain = FtnAddressToDomainParts(target, ".") + Trim(SysCfg.SystemDomains[0]);
  if (!r.NameB.empty())
    out.push_back(std::string(emailSource ? "    to=" : "    ") + FtnNameToRfcLocalPart(r.NameB, true) + "@" + domain);
  else if (emailSource)
    out.push_back("    to=" + FtnNameToRfcLocalPart(user, true) + "@" + domain);
  else
    out.push_back("    to=<original>@" + domain);
}

void ListMapRfc(std::vector<std::string>& out) {
  out.push_back("--- when routing an e-mail (triggers only one!) ---");
  OwnedPtrList<MapRecord>& table = RouteTables.MapRfcTable;
  for (MapRecord* r = table.First(); r; r = table.Next()) {
    // Rules with this direction are left out because they do not apply to the e-mail routing
    // listed here.
    if (r->Direction == 1) continue;
    const bool emailSource = r->KindA == MapOperandEmail;
    if (!emailSource && r->KindA != MapOperandWord) continue;
    // For a word operand NameA is the domain itself and user stays empty; for an e-mail operand
    // the split replaces both.
    std::string domain = r->NameA, user;
    if (emailSource) RFC_SplitAddress(r->NameA, domain, user);
    if (r->KindB == MapOperandFtnUser) {
      if (emailSource) {
        out.push_back("  if local or domain style");
        out.push_back("  and domain=" + domain);
        out.push_back("  and user is not empty");
        out.push_back("  and user=" + user);
        out.push_back("  then");
      } else {
        out.push_back("  if domain=" + r->NameA + " then");
      }
      ListMapRfcToFtn(out, *r, emailSource, user);
    } else if (r->KindB == MapOperandWord || r->KindB == MapOperandEmail) {
      out.push_back("  if local or domain style");
      out.push_back("  and domain=" + domain);
      if (emailSource) {
        out.push_back("  and user=" + user);
        out.push_back("  then");
        out.push_back(r->KindB == MapOperandWord ? "   to=" + user + "@" + r->NameB : "    to=" + r->NameB);
      } else {
        out.push_back("  then");
        out.push_back(r->KindB == MapOperandEmail ? "      to=" + r->NameB : "      to=<original>@" + r->NameB);
      }
    } else {
      // No line has been added for this rule yet, so skipping it leaves no block without its
      // "endif".
      continue;
    }
    out.push_back("  endif");
    out.push_back("");
  }
  out.push_back("--- end ---");
}

void ListLocalDomains(std::vector<std::string>& out) {
  out.push_back("--- considered local (when processing an e-mail) ---");
  for (const std::string& d : SysCfg.SystemDomains)
    if (!Trim(d).empty()) out.push_back("   " + Trim(d) + " (system domain)");
  if (!Trim(SysCfg.SystemUucpName).empty()) out.push_back("   " + Trim(SysCfg.SystemUucpName) + " (system UUCP name)");
  out.push_back("--- end ---");
}

void ListMimeAttach(std::vector<std::string>& out) {
  out.push_back("--- MIME types considered to be attachments ---");
  OwnedPtrList<std::string>& table = RouteTables.MimeAttachTable;
  for (std::string* t = table.First(); t; t = table.Next()) out.push_back("  " + *t);
  out.push_back("--- end ---");
}

// Names the user a route leads to: FTN users by address, the others by system name, with the kind
// in brackets. An unreadable record gives an empty text, so the route is still listed, with
// nothing after "via".
std::string ViaText(uint16_t userRecNr) {
  UserRecord u;
  if (!ReadUserRecord(userRecNr, u)) return "";
  const std::string name = Trim(u.SystemName);
  std::string via;
  switch (u.UserType) {
    case UserFtn: via = FtnAddressToText(u.Ftn.Address) + " (FTN)"; break;
    case UserUucp: via = name + " (UUCP)"; break;
    case UserSmtp: via = name + " (SMTP)"; break;
    case UserBag: via = name + " (BAG)"; break;
    case UserPop3: via = name + " (POP3)"; break;
    case UserBbs: via = name + " (BBS)"; break;
    case UserSoup: via = name + " (SOUP)"; break;
    case UserInet: via = name + " (INET.MAIL)"; break;
    default: via = name; break;
  }
  // The cut comes after the kind is added, so a long name can lose it: 28 characters with "
  // (UUCP)" make 35, and only " (" remains of the suffix.
  return via.substr(0, kMaxViaText);
}

}  // namespace

void ListRoutingTables(std::vector<std::string>& lines) {
  ListMapFtn(lines);
  lines.push_back("");
  ListRouteFtn(lines);
  lines.push_back("");
  ListMapRfc(lines);
  lines.push_back("");
  ListLocalDomains(lines);
  lines.push_back("");
  ListMimeAttach(lines);
  lines.push_back("");
}

void ListRfcDomainRouting(std::vector<std::string>& lines) {
  lines.push_back("--- domain routing for e-mails (triggers only one!) ---");
  // Patterns are put in lower case for display only; the entries keep their own spelling and
  // order.
  for (const RfcRouteEntry& e : RfcRouteEntries())
    lines.push_back("  Route " + LoCaseStr(e.Pattern) + " via " + ViaText(e.UserRecNr));
  lines.push_back("");
  lines.push_back("  p#.f#.n#.z#.<system domain address> is automatically detected and gated");
  lines.push_back("--- end of domain routing table ---");
}

}  // namespace crv
