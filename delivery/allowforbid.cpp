/*
 * Keeps the allow and forbid patterns for FTN senders and decides from them who may pass the
 * gateway. Statement lines are cut after the keyword, parsed into an address pattern with an
 * optional name and appended to one of two global lists. A decision asks both lists for their best
 * match level and compares the two numbers. The lists must be filled before the first decision,
 * since empty lists admit everyone.
 */
#include "delivery/allowforbid.h"

#include <charconv>

#include "foundation/language.h"
#include "foundation/shortstring.h"

namespace crv {

OwnedPtrList<AddressPatternRecord> AllowFidoList;
OwnedPtrList<AddressPatternRecord> ForbidFidoList;

namespace {

constexpr uint16_t kGatewayRefusedItem = 125;

// A part of the address word as a decimal number; anything else counts as 0.
uint16_t PartNumber(std::string_view text) {
  uint16_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed: "280" gives 280, while "", "12x" and the too large "70000"
  // give 0.
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// The position must be a real index; npos + 1 wraps to 0 and would test the first character.
// Callers therefore check for npos beforehand.
bool CharAfterIsStar(const std::string& word, size_t pos) {
  return pos + 1 < word.size() && word[pos + 1] == '*';
}

void AddPattern(const std::string& line, size_t keywordLength, OwnedPtrList<AddressPatternRecord>& list) {
  AddressPatternRecord entry;
  // The length test keeps substr within range for a line shorter than its keyword; such a line
  // adds nothing.
  if (!ParseFtnAddressPatternItem(line.size() > keywordLength ? line.substr(keywordLength) : "", entry)) return;
  *list.AddNew() = entry;
}

}  // namespace

void AddrLists_Init() { FreeAllowForbidLists(); }

void FreeAllowForbidLists() {
  AllowFidoList.Clear();
  ForbidFidoList.Clear();
}

// The numbers are the lengths of "ALLOW-FIDO" and "FORBID-FIDO"; the keyword itself is not checked
// here.
void AddAllowFidoPattern(const std::string& line) { AddPattern(line, 10, AllowFidoList); }
void AddForbidFidoPattern(const std::string& line) { AddPattern(line, 11, ForbidFidoList); }

bool ParseFtnAddressPatternItem(const std::string& text, AddressPatternRecord& entry) {
  const std::string t = TrimLeft(text);
  std::string word, name;
  const size_t blank = t.find(' ');
  if (blank != std::string::npos) {
    word = t.substr(0, blank);
    name = TrimLeft(t.substr(blank + 1));
  } else {
    word = TrimRight(t);
  }
  if (word.empty()) return false;
  // Clears the record first, because parts after a "*" are not assigned below: "2:*" leaves node
  // and point at 0.
  entry = AddressPatternRecord{};
  FtnAddress& a = entry.Pattern;
  const size_t colon = word.find(':');
  const size_t slash = word.find('/');
  const size_t dot = word.find('.');
  // Called on the spot, so a return ends the address part while the name is still stored
  // afterwards.
  [&] {
    if (colon == std::string::npos) {
      a.zone = kPatternAny;
      return;
    }
    a.zone = PartNumber(std::string_view(word).substr(0, colon));
    if (CharAfterIsStar(word, colon)) {
      a.net = kPatternAny;
      return;
    }
    const size_t netEnd = slash == std::string::npos ? word.size() : slash;
    // The length test covers a "/" before the ":": "2/1:5" gives an empty net text and so net 0.
    a.net = PartNumber(std::string_view(word).substr(colon + 1, netEnd > colon ? netEnd - colon - 1 : 0));
    if (slash != std::string::npos ? CharAfterIsStar(word, slash) : word[0] == '*') {
      a.node = kPatternAny;
      return;
    }
    // Without "/" the node is read from the whole word, which is then no number: node 0.
    const size_t nodeStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nodeEnd = dot == std::string::npos ? word.size() : dot;
    // In "2:280/1.5" the node runs from index 6 up to the dot at 7, giving 1.
    a.node = PartNumber(std::string_view(word).substr(nodeStart, nodeEnd > nodeStart ? nodeEnd - nodeStart : 0));
    if (dot != std::string::npos ? CharAfterIsStar(word, dot) : word[0] == '*') {
      a.point = kPatternAny;
      return;
    }
    // Without a dot the point stays 0, so such a pattern does not match the node's points.
    if (dot != std::string::npos) a.point = PartNumber(std::string_view(word).substr(dot + 1));
  }();
  entry.Disabled = 0;
  entry.Name = UpCaseStr(TrimRight(name)).substr(0, 50);
  return true;
}

uint8_t MatchAddressPatternList(const FtnAddress& address, const std::string& name,
                                OwnedPtrList<AddressPatternRecord>& list, std::string& reason) {
  uint8_t best = 0;
  for (AddressPatternRecord* e = list.First(); e; e = list.Next()) {
    // Names are compared exactly, so the caller must pass the name in upper case without trailing
    // blanks.
    if (e->Disabled != 0 || (!e->Name.empty() && e->Name != name)) continue;
    const FtnAddress& p = e->Pattern;
    uint8_t level = 0;
    if (p.zone == kPatternAny) level = 1;
    else if (p.zone != address.zone) level = 0;
    else if (p.net == kPatternAny) level = 2;
    else if (p.net != address.net) level = 0;
    else if (p.node == kPatternAny) level = 3;
    else if (p.node != address.node) level = 0;
    else if (p.point == kPatternAny) level = 4;
    else if (p.point == address.point) level = 5;
    if (level > best) best = level;
  }
  // Filled in even when nothing matched, so the text means something only together with a refusal.
  reason = Lang_Get1(kGatewayRefusedItem, FtnAddressToText(address));
  return best;
}

bool IsFtnGatewayAllowed(const FtnAddress& address, const std::string& name, std::string& reason) {
  const std::string n = UpCaseStr(TrimRight(name));
  const uint8_t a = MatchAddressPatternList(address, n, AllowFidoList, reason);
  const uint8_t f = MatchAddressPatternList(address, n, ForbidFidoList, reason);
  // Needs its own test, because a > f is false for 0 and 0 and would refuse.
  if (a == 0 && f == 0) return true;
  // Tested before the allow side, so an address named exactly in both lists is refused.
  if (f == 5) return false;
  if (a == 5) return true;
  return a > f;
}

}  // namespace crv
