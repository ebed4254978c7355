/*
 * Translates senders and names between FTN and RFC mail. For an FTN sender, SenderAddress picks
 * the domain or a mapped address, FtnNameToRfcLocalPart makes the part before the "@", and
 * CompleteAddress joins the two; TranslateFtnSenderToRfc adds the UUCP path and the organization.
 * In the other direction RfcAddressToFtnName takes the name from a comment, a display name or the
 * local part. The results depend on the global SysCfg, on the installed callbacks and, for the
 * sender form, on the current Msg, so these must be set up before a translation.
 */
#include "internet/addresses.h"

#include <cstring>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "internet/mime.h"
#include "internet/rfcreceive.h"

namespace crv {

namespace {

// Starts with null entries, so each pointer is tested before the call; SetAddressActions replaces
// the whole set at once.
AddressActions actions;

// Codes 128..255, sixteen to a row. 164 (n with tilde) is "n", as 165 is "N".
constexpr char kSevenBit[] =
    "cueaaaaceeeiiiAA"
    "E*AooouuyOU****f"
    "aiounN**?++**!<>"
    "***|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++*****"
    "abcdE***********"
    "=******=********";
// 128 characters and the closing NUL: a row that is too short or too long would shift the codes
// after it.
static_assert(sizeof(kSevenBit) == 129);

bool TraceOn() { return SysCfg.LogSwitches[3] != 0; }

char Separator() { return SysCfg.NameSeparator != 0 ? SysCfg.NameSeparator : '_'; }

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Characters of an RFC 5322 atom besides letters and digits, less "!", which would turn the local
// part into a bang path of its own.
bool IsAtomChar(unsigned char c) {
  if (c >= 128) return true;  // an 8-bit transport carries them as they are
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("#$%&'*+-/=?^_`{|}~.", static_cast<char>(c)) != nullptr;
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

void CutAt(std::string& s, char c) {
  size_t p = s.find(c);
  if (p != std::string::npos) s.erase(p);
}

bool HasLower(const std::string& s) {
  for (char c : s)
    if (IsLower(c)) return true;
  return false;
}
bool HasUpper(const std::string& s) {
  for (char c : s)
    if (IsUpper(c)) return true;
  return false;
}

std::string CapitaliseWords(std::string s) {
  bool start = true;
  for (char& c : s) {
    if (start && IsLower(c)) c = static_cast<char>(c - 'a' + 'A');
    start = c == ' ';
  }
  return s;
}

// Text without lower case is lowered first and then gets word capitals, so "ADA BELL" becomes "Ada
// Bell"; text that mixes cases, such as "McLeod ian", comes back unchanged.
std::string Capitalise(std::string s) {
  if (!HasLower(s))
    for (char& c : s)
      if (IsUpper(c)) c = static_cast<char>(c - 'A' + 'a');
  if (HasUpper(s)) return s;
  return CapitaliseWords(s);
}

bool IsQuoteChar(char c) { return c == '"' || c == '\'' || c == '`'; }

// Cleans a display name, comment or local part; the result may be empty. The outer quotes go
// before the inner quoted part is cut out: a quoted Ada "Countess" Lovelace loses its outer pair,
// then "Countess", and the two blanks left behind collapse to give "Ada Lovelace".
std::string CleanCandidate(std::string s) {
  s = Trim(s);
  if (s.size() >= 2 && IsQuoteChar(s.front()) && IsQuoteChar(s.back())) s = s.substr(1, s.size() - 2);
  s = DecodeHeaderWords(s);
  // Text still starting with "=?" is an encoded word that was not decoded; its charset name may
  // hold a "-", as in iso-8859-1, and a cut there would split the word.
  if (s.rfind("=?", 0) != 0) CutAt(s, '-');
  CutAt(s, '(');
  CutAt(s, ',');
  size_t q1 = s.find('"');
  if (q1 != std::string::npos) {
    size_t q2 = s.find('"', q1 + 1);
    if (q2 != std::string::npos) s = s.substr(0, q1) + s.substr(q2 + 1);
  }
  std::string collapsed;
  for (char c : s)
    if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
  s = collapsed;
  if (!s.empty() && s.front() == '"' && s.find('"', 1) == std::string::npos) s.erase(0, 1);
  return Trim(s);
}

std::string LocalPartRule(std::string s) {
  if (!s.empty() && s.front() == '<') s.erase(0, 1);
  if (!s.empty() && s.front() == '"') s.erase(0, 1);
  char sep = Separator();
  char sep2 = SysCfg.NameSeparator2;
  for (char& c : s)
    if (c == sep || (sep2 != ' ' && sep2 != 0 && c == sep2)) c = ' ';
  return s;
}

std::string FirstSystemDomain() { return SysCfg.SystemDomains[0]; }

std::string NewsDomainText() {
  std::string d = actions.NewsDomain ? actions.NewsDomain() : std::string();
  return d.empty() ? FirstSystemDomain() : d;
}

std::string PointPrefix(const FtnAddress& a) { return "p" + std::to_string(a.point) + "."; }

// Steps shared by both translations: the user of the address, a MAP-RFC rule, else the address
// the gateway gives the origin. Host is what a UUCP path names.
struct SenderForm {
  std::string Address;
  std::string Host;
  std::string UserPart;
  std::string Organization;
  bool Mapped = false;
};

// The first source that applies wins: mapping rule, own AKA, gateway node or point, the domain in
// a user record, and last a host name built from the FTN address. Host stays empty for a mapped
// sender, which TranslateFtnSenderToRfc splits itself, and for an own AKA, whose path needs no
// further host.
SenderForm SenderAddress(const std::string& name, const FtnAddress& origin) {
  SenderForm f;
  uint16_t recNr = NILRecordNr;
  bool found = FindUserByFtnAddress(origin, recNr) && recNr != NILRecordNr;
  // A point without a record of its own falls back to the record of its node, the same address
  // with point 0.
  if (!found && origin.point != 0) {
    FtnAddress boss = origin;
    boss.point = 0;
    found = FindUserByFtnAddress(boss, recNr) && recNr != NILRecordNr;
  }
  UserRecord user;
  if (found && !ReadUserRecord(recNr, user)) found = false;

  std::string mapped;
  if (actions.FindMapRfcForFtn && actions.FindMapRfcForFtn(name, origin, mapped)) {
    f.Mapped = true;
    f.Address = mapped;
    if (found) f.Organization = user.Organization;
    return f;
  }
  bool ourAka = actions.IsOurAka && actions.IsOurAka(origin);
  if (ourAka) {
    f.Address = FirstSystemDomain();
  } else if (actions.IsGatewayNodeOrPoint && actions.IsGatewayNodeOrPoint(origin)) {
    f.Address = (origin.point != 0 ? PointPrefix(origin) : std::string()) + FirstSystemDomain();
    f.Host = f.Address;
  } else if (found && !user.Domains[0].empty()) {
    // A point found through its node's record needs its number in front of the domain, such as
    // "p3."; a record for the point itself already names the point's own domain.
    bool prefix = origin.point != 0 && user.Ftn.Address.point == 0;
    f.Address = (prefix ? PointPrefix(origin) : std::string()) + user.Domains[0];
    f.Host = f.Address;
    f.Organization = user.Organization;
  } else {
    // The dot is passed as the suffix so that it vanishes when there are no parts; a fixed dot
    // would then stand at the front of the domain.
    f.Address = FtnAddressToDomainParts(origin, ".") + FirstSystemDomain();
    f.Host = f.Address;
  }
  return f;
}

void CompleteAddress(std::string& address, const std::string& localPart) {
  if (address.find('@') != std::string::npos) return;
  if (localPart.find('@') != std::string::npos || localPart.find('!') != std::string::npos)
    address = localPart;
  else
    address = localPart + "@" + address;
}

void TraceTranslation(const std::string& name, const FtnAddress& origin, const std::string& address) {
  if (!TraceOn()) return;
  WriteLog(6, "Translation: \"" + name + "\"%" + FtnAddressToText(origin));
  WriteLogCont("      into: " + address);
}

}  // namespace

void SetAddressActions(const AddressActions& a) { actions = a; }
const AddressActions& GetAddressActions() { return actions; }

char TransliterateFtnChar(uint8_t c) { return c < 128 ? static_cast<char>(c) : kSevenBit[c - 128]; }

std::string FtnAddressToDomainParts(const FtnAddress& a, std::string_view suffix) {
  FtnAddress gw{};
  // GatewayAka counts from 1; with 0 or a number past the table the all-zero address stays, and
  // small addresses then show each part that is not zero.
  if (SysCfg.GatewayAka >= 1 && SysCfg.GatewayAka <= kAkaCount) gw = SysCfg.Aka[SysCfg.GatewayAka - 1];
  // A gateway that is itself a point makes the point part necessary for plain nodes too: against
  // 2:280/1.9 the node 2:280/5 becomes p0.f5.n280.z2.
  bool point = a.point != 0 || gw.point != 0;
  std::string out;
  if (SysCfg.SmallAddresses == 0) {
    if (point) out = "p" + std::to_string(a.point) + ".";
    out += "f" + std::to_string(a.node) + ".n" + std::to_string(a.net) + ".z" + std::to_string(a.zone);
  } else {
    auto add = [&out](const std::string& piece) { out += (out.empty() ? "" : ".") + piece; };
    if (point) add("p" + std::to_string(a.point));
    if (a.node != gw.node) add("f" + std::to_string(a.node));
    if (a.net != gw.net) add("n" + std::to_string(a.net));
    if (a.zone != gw.zone) add("z" + std::to_string(a.zone));
  }
  if (!out.empty()) out += suffix;
  return out;
}

std::string FtnNameToRfcLocalPart(std::string_view name, bool useSeparator) {
  std::string n(name);
  while (!n.empty() && n.back() == ' ') n.pop_back();
  // Trailing blanks were trimmed before this cut, not after it, so the blank in front of "("
  // survives and "Ada Bell (Sysop)" gives "Ada_Bell_".
  CutAt(n, '(');
  char sep = Separator();
  std::string out;
  out.reserve(n.size());
  for (char ch : n) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == ' ') {
      out += useSeparator ? sep : ' ';
      continue;
    }
    // Must come before the atom check, because the table itself holds characters an atom may not:
    // code 173 becomes "!" and then the separator.
    if (c >= 128 && SysCfg.TransportLimitation == 0) c = static_cast<unsigned char>(TransliterateFtnChar(c));
    out += IsAtomChar(c) ? static_cast<char>(c) : sep;
  }
  return out;
}

std::string HeaderLineValue(std::string_view line) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::string(line);
  size_t p = colon + 1;
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return std::string(line.substr(p));
}

std::string RfcCommentText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string RfcAddressToFtnName(const std::string& line, size_t nameLength) {
  std::string value = nameLength == 0 ? Trim(line) : HeaderLineValue(line);
  value = DecodeRfcHeaderText(value);
  size_t open = value.find('(');
  if (open != std::string::npos) {
    std::string candidate;
    // With a "<" after the "(", the name stands before the comment, as in "Ada Bell (work) <...>";
    // otherwise the comment is the name, running to the end of the value if ")" is missing.
    size_t lt = value.find('<', open);
    if (lt != std::string::npos) {
      candidate = Trim(value.substr(0, open));
    } else {
      size_t close = value.find(')', open + 1);
      candidate = value.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    candidate = CleanCandidate(candidate);
    if (!candidate.empty()) return Capitalise(candidate);
  }
  size_t lt = value.find('<');
  if (lt != std::string::npos) {
    std::string candidate = CleanCandidate(value.substr(0, lt));
    if (!candidate.empty()) return Capitalise(candidate);
  }
  size_t at = value.find('@');
  if (at != std::string::npos) {
    std::string candidate = CleanCandidate(Trim(value.substr(0, at)));
    candidate = LocalPartRule(candidate);
    // Unlike a display name, a local part in capitals keeps them: "AB_CLARK" gives "AB CLARK".
    return HasUpper(candidate) ? candidate : CapitaliseWords(candidate);
  }
  return value;
}

std::string RfcLocalPartToFtnName(const std::string& localPart) { return Capitalise(LocalPartRule(localPart)); }

void TranslateFtnSenderToRfc(std::string& address, std::string& uucpPath, std::string& organization) {
  const std::string& name = Msg.FromUser_F;
  const FtnAddress& origin = Msg.FromAddr_F;
  SenderForm f = SenderAddress(name, origin);
  organization = f.Organization;
  if (f.Mapped) {
    std::string host, user;
    SplitAddressUserHost(f.Address, host, user);
    // A mapping rule may give a bare domain; the split then leaves it in user, so it is moved over
    // to host.
    if (host.empty()) {
      host = user;
      user.clear();
    }
    f.Host = host;
    f.UserPart = user;
  }
  std::string local = FtnNameToRfcLocalPart(name, true);
  if (f.UserPart.empty()) f.UserPart = local;
  std::string news = NewsDomainText();
  uucpPath = news;
  // A host equal to the news domain is left out, so that the path does not name it twice.
  if (!f.Host.empty() && f.Host != news) uucpPath += "!" + f.Host;
  uucpPath += "!" + f.UserPart;
  address = f.Address;
  CompleteAddress(address, local);
  if (organization.empty()) organization = SysCfg.Organization;
  TraceTranslation(name, origin, address);
}

void TranslateFtnToRfcAddress(const std::string& ftnName, const FtnAddress& ftnAddress, std::string& address) {
  SenderForm f = SenderAddress(ftnName, ftnAddress);
  address = f.Address;
  CompleteAddress(address, FtnNameToRfcLocalPart(ftnName, true));
  TraceTranslation(ftnName, ftnAddress, address);
}

}  // namespace crv
