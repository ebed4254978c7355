/*
 * Builds tear and origin lines and decides how an address relates to the AKAs and point nets in
 * SysCfg. FtnMsg_Init runs first and ties the kludge parser's state to each new message;
 * SetTearLine then replaces the start-up tear line. AddTearAndOrigin relies on that parser state,
 * so the message must have been parsed before. IsOurAka leaves the slot it matched for
 * MatchedAkaIndex, which the next call overwrites.
 */
#include "ftn/origin.h"

#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "ftn/kludges.h"

namespace crv {
namespace {

std::string g_tearLine = "---";
// Counted from one, so that 0 can mean that the last IsOurAka call found nothing.
uint8_t g_matchedAka = 0;

constexpr size_t kOriginTextRoom = 68;  // origin text and address part together

// The fakenet form of a point AKA, or false when the AKA is no point or has no point net.
bool FakenetForm(size_t aka, FtnAddress& fake) {
  const FtnAddress& a = SysCfg.Aka[aka];
  uint16_t pointNet = SysCfg.PointNet[aka];
  if (a.point == 0 || pointNet == 0) return false;
  // Cleared first so that no point or domain remains from the caller. With point net 31000 the AKA
  // 2:5000/10.7 gives 2:31000/7.
  fake = FtnAddress{};
  fake.zone = a.zone;
  fake.net = pointNet;
  fake.node = a.point;
  return true;
}

}  // namespace

void FtnMsg_Init() {
  g_tearLine = std::string("--- ") + kProductName + " v" + kVersion + " Linux";
  SeedMsgIdSerial();
  ResetKludgeParseState();
  // Without this hook, a tear or origin line seen in one message would suppress those of the next.
  SetMsgsResetHook(&ResetKludgeParseState);
}

void SetTearLine() {
  g_tearLine = "---";
  if (SysCfg.EmptyTearLine == 0) g_tearLine += std::string(" ") + kProductName + "+" + " v" + kVersion;
}

const std::string& TearLine() { return g_tearLine; }

std::string MakeOriginLine(std::string_view originText, const FtnAddress& address) {
  std::string addr = " (" + Word2Str(address.zone) + ":" + Word2Str(address.net) + "/" +
                     Word2Str(address.node);
  if (address.point != 0) addr += "." + Word2Str(address.point);
  addr += ")";
  std::string text = Trim(originText);
  // The subtraction is unsigned, so an address part longer than the room must give 0 here instead
  // of a huge number.
  size_t room = addr.size() < kOriginTextRoom ? kOriginTextRoom - addr.size() : 0;
  if (text.size() > room) text.resize(room);
  return " * Origin: " + text + addr;
}

void AddTearAndOrigin(const AreaRecord& area) {
  // Added before the origin is looked at, since the tear line has to stand above it.
  if (!KludgeTearSeen()) MsgsAddLine(LineFtnFooter, TearLine());
  if (KludgeOriginSeen()) return;
  std::string text;
  if (area.OriginKind == 1)
    text = SysCfg.Origin1;
  else if (area.OriginKind == 2)
    text = SysCfg.Origin2;
  else
    text = area.Origin;
  FtnAddress aka;
  // OriginAka counts from one; a value out of range leaves the default address in the line.
  if (area.OriginAka >= 1 && area.OriginAka <= kAkaCount) aka = SysCfg.Aka[area.OriginAka - 1];
  MsgsAddLine(LineFtnFooter, MakeOriginLine(text, aka));
}

bool IsOurAka(const FtnAddress& address) {
  for (size_t i = 0; i < kAkaCount; ++i) {
    const FtnAddress& a = SysCfg.Aka[i];
    // An empty slot would otherwise match the address 0:0/0.
    if (IsEmptyFtnAddress(a)) continue;
    FtnAddress fake;
    if ((FakenetForm(i, fake) && SameFtnAddress(fake, address)) || SameFtnAddress(a, address)) {
      g_matchedAka = static_cast<uint8_t>(i + 1);
      return true;
    }
  }
  g_matchedAka = 0;
  return false;
}

uint8_t MatchedAkaIndex() { return g_matchedAka; }

bool IsOurNodeOrPointNet(const FtnAddress& address) {
  for (size_t i = 0; i < kAkaCount; ++i) {
    const FtnAddress& a = SysCfg.Aka[i];
    if (IsEmptyFtnAddress(a) || a.zone != address.zone) continue;
    // The point is not compared, so 2:5000/10.9 belongs to the node AKA 2:5000/10.
    if (a.point == 0 && a.net == address.net && a.node == address.node) return true;
    uint16_t pointNet = SysCfg.PointNet[i];
    if (pointNet != 0 && address.net == pointNet && address.point == 0) return true;
  }
  return false;
}

void CompleteFtnAddress(const FtnAddress& defaultAddress, FtnAddress& address) {
  // An address with a zone is left alone even if its net or node is 0.
  if (address.zone != 0) return;
  address.zone = defaultAddress.zone;
  if (address.net == 0) address.net = defaultAddress.net;
  if (address.node == 0) address.node = defaultAddress.node;
}

bool ConvertPointAddress(const FtnAddress& address, FtnAddress& result) {
  FtnAddress aka;
  uint8_t index = FindBestAka(address, aka);
  uint16_t pointNet = (index >= 1 && index <= kAkaCount) ? SysCfg.PointNet[index - 1] : 0;
  result = aka;
  // Without a point net there is no fakenet form to convert to or from.
  if (pointNet != 0 && aka.point == 0 && address.zone == aka.zone) {
    // With AKA 2:5000/10 and point net 31000, 2:31000/5 becomes 2:5000/10.5; the branch below
    // turns it back.
    if (address.net == pointNet && address.point == 0) {
      result.point = address.node;
      return true;
    }
    if (address.net == aka.net && address.node == aka.node && address.point != 0) {
      result.net = pointNet;
      result.node = address.point;
      result.point = 0;
      return true;
    }
  }
  result = FtnAddress{};
  return false;
}

}  // namespace crv
