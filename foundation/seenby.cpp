/*
 * Turns the SEEN-BY and PATH lines of a message footer into net/node lists and later writes them
 * back, extended by receiving links and the system's own addresses. ExtractSeenByAndPath runs
 * first: it fills the lists and FromZone in the global Msg, leaves a placeholder in the footer and
 * reports a loop. UpdateSeenByForLinks then rebuilds the footer, calling ReplaceSB and
 * WritePathLine at the placeholder; those two read the area from file-level state set just before.
 * SeenByAreaOf gathers that area from the databases and keeps its links for the next message.
 */
#include "foundation/seenby.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/tdb.h"

namespace crv {

namespace {

// The area a message is being written into (set by UpdateSeenByForArea).
SeenByArea g_area;
// False for a point AKA; WritePathLine then adds no address of ours.
bool g_akaIsNode = false;
// True until the new SEEN-BY and PATH lines are written, so that they go into the footer once.
bool g_pending = false;

constexpr const char kSeenBy[] = "SEEN-BY:";
constexpr const char kPath[] = "\x01PATH:";

// The net sits in the high half, so plain integer order sorts by net, then node: 280/5 is 280 *
// 65536 + 5 = 18350085.
uint32_t Key(uint16_t net, uint16_t node) { return (static_cast<uint32_t>(net) << 16) | node; }

// AKA numbers count from 1 while bits count from 0: number 10 is bit 1 of bits[1]. The range check
// comes first, so that no index outside the set is computed.
bool InAkaSet(const AkaSet& set, int n) {
  return n >= 1 && n <= 100 && (set.bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

// Leading decimal digits of S; false when S does not start with one.
bool LeadingNumber(std::string_view s, uint16_t& value) {
  uint32_t v = 0;
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
    // Clamping at each digit keeps v from overflowing however long the number is; 70000 reads as
    // 65535.
    if (v > 0xFFFF) v = 0xFFFF;
    ++i;
  }
  if (i == 0) return false;
  value = static_cast<uint16_t>(v);
  return true;
}

bool StartsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// " net/node" or " node" (the net of the entry before) without a text made on the way.
void AppendNumber(std::string& out, uint16_t v) {
  // Five digits suffice for 65535. They are produced last digit first and pushed in reverse; the
  // do loop makes 0 come out as "0".
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v != 0);
  while (n > 0) out.push_back(digits[--n]);
}
void AppendEntry(std::string& out, uint16_t net, uint16_t node, bool withNet) {
  if (withNet) {
    AppendNumber(out, net);
    out.push_back('/');
  }
  AppendNumber(out, node);
}

// The FTN links of an area's subscriber chain, kept while the record files are held: every
// message of an area needs them. Used only while the subscription and user files are unchanged.
struct KeptLinks {
  // A stamp of 0 means that the records are not held, and then nothing is kept.
  uint64_t subscrStamp = 0, userStamp = 0;
  std::unordered_map<uint16_t, std::vector<std::pair<uint16_t, FtnAddress>>> byFirstSubscr;
};
KeptLinks g_keptLinks;

}  // namespace

// Walks the whole chain before adding, both to reject a duplicate and to find the last block, so
// the cost of an add grows with the list. A new block is linked only when the last one is full or
// the list is empty.
void AddNetNodePair(uint16_t net, uint16_t node, NetNodeBlock*& list) {
  NetNodeBlock* last = nullptr;
  for (NetNodeBlock* b = list; b; b = b->Next) {
    for (int i = 0; i < b->Count; ++i)
      if (b->Nets[i] == net && b->Nodes[i] == node) return;
    last = b;
  }
  if (!last || last->Count >= kNetNodesPerBlock) {
    NetNodeBlock* nb = new NetNodeBlock;
    if (last)
      last->Next = nb;
    else
      list = nb;
    last = nb;
  }
  last->Nets[last->Count] = net;
  last->Nodes[last->Count] = node;
  ++last->Count;
}

NetNodeBlock* CopyNetNodeList(const NetNodeBlock* list) {
  NetNodeBlock* head = nullptr;
  NetNodeBlock** tail = &head;
  for (const NetNodeBlock* b = list; b; b = b->Next) {
    NetNodeBlock* c = new NetNodeBlock(*b);
    // The block copy also took over the source's Next; cleared here, so that the copy never points
    // into the source chain.
    c->Next = nullptr;
    *tail = c;
    tail = &c->Next;
  }
  return head;
}

void FreeNetNodeList(NetNodeBlock*& list) {
  while (list) {
    // Next must be read before its block is deleted. The loop leaves the caller's pointer null, so
    // the list can be filled again at once.
    NetNodeBlock* next = list->Next;
    delete list;
    list = next;
  }
}

std::vector<std::pair<uint16_t, uint16_t>> NetNodePairs(const NetNodeBlock* list) {
  std::vector<std::pair<uint16_t, uint16_t>> out;
  for (const NetNodeBlock* b = list; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i) out.emplace_back(b->Nets[i], b->Nodes[i]);
  return out;
}

bool NetNodeScan(const std::string& line, int prefixLength, bool checkOurAka, NetNodeBlock*& list,
                 bool* otherFound) {
  std::string text = line.size() > static_cast<size_t>(prefixLength) ? line.substr(prefixLength) : "";
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);

  size_t slash = text.find('/');
  size_t blank = text.find(' ');
  // The first entry must carry a net, since later entries may inherit it: "45 67" and "45 280/1"
  // are both refused before any pair is added.
  if (slash == std::string::npos || (blank != std::string::npos && blank < slash)) {
    WriteLog(4, "[NetNodeScan] Bad: \"" + text + "\"");
    return false;
  }

  bool found = false;
  uint16_t net = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    // Eleven characters hold the longest plain entry, "65535/65535"; anything beyond is ignored.
    std::string_view entry = std::string_view(text).substr(pos, std::min<size_t>(end - pos, 11));
    pos = end + 1;
    if (entry.empty()) continue;  // two blanks in a row
    uint16_t node = 0;
    size_t s = entry.find('/');
    if (s != std::string_view::npos) {
      // The net goes through n and is taken over only when both halves parse. After "280/1 300/x
      // 5" the 5 therefore belongs to net 280. Text behind the digits is dropped, so "5020/1.0"
      // gives node 1.
      uint16_t n = 0;
      if (!LeadingNumber(entry.substr(0, s), n)) continue;
      if (!LeadingNumber(entry.substr(s + 1), node)) continue;
      net = n;
    } else if (!LeadingNumber(entry, node)) {
      continue;
    }
    AddNetNodePair(net, node, list);
    if (checkOurAka) {
      bool ours = false;
      for (const FtnAddress& a : SysCfg.Aka) {
        // Points, addresses of other zones and empty AKA slots do not count as ours. Msg.FromZone
        // must be set before the scan, because PATH entries carry no zone.
        if (a.point != 0 || a.zone != Msg.FromZone || (a.net == 0 && a.node == 0)) continue;
        if (a.net == net && a.node == node) {
          WriteLog(4, "Found our AKA in PATH: " + std::to_string(net) + "/" + std::to_string(node));
          ours = true;
        }
      }
      // No early exit on a match: the rest of the line must still reach the list and otherFound.
      found |= ours;
      if (!ours && otherFound) *otherFound = true;
    }
  }
  return found;
}

void FreeSeenByAndPath() {
  FreeNetNodeList(Msg.FirstSeenByPtr);
  FreeNetNodeList(Msg.FirstPathPtr);
  Msg.FromZone = 0;
}

bool ExtractSeenByAndPath(uint16_t zone) {
  bool ownSeen = false;
  bool otherSeen = false;
  if (zone == 0) WriteLog(0, "From Zone information is missing");
  Msg.FromZone = zone;
  if (Msg.FirstSeenByPtr) {
    WriteLog(0, "Unexpected: Already a SEEN-BY administration present");
    FreeNetNodeList(Msg.FirstSeenByPtr);
  }
  if (Msg.FirstPathPtr) {
    WriteLog(0, "Unexpected: Already a PATH administration present");
    FreeNetNodeList(Msg.FirstPathPtr);
  }
  // The old footer is detached so that the lines added in the callback build a new one in the same
  // order.
  LineList* footer = Msg.FooterTop_F;
  Msg.FooterTop_F = nullptr;
  MFEK(footer, [&](std::string& line) {
    if (StartsWith(line, kSeenBy)) {
      // The placeholder marks where the SEEN-BY lines stood until the export rewrites them.
      if (!Msg.FirstSeenByPtr) MsgsAddLine(LineFtnFooter, "SEEN-BY: error");
      NetNodeScan(line, 8, false, Msg.FirstSeenByPtr);
    } else if (StartsWith(line, kPath)) {
      // Other systems count wherever they stand, also beside our own address in one line.
      bool others = false;
      const bool own = NetNodeScan(line, 6, true, Msg.FirstPathPtr, &others);
      if (own) ownSeen = true;
      // A PATH line without our address counts as another system, even when it could not be
      // parsed.
      if (!own || others) otherSeen = true;
    } else {
      MsgsAddText(LineFtnFooter, line);
    }
  });
  if (ownSeen && !otherSeen) {
    WriteLog(6, "Found just our AKA(s) in PATH");
    // With the list emptied, WritePathLine does not write our address twice, once from the old
    // PATH and once as the new entry.
    FreeNetNodeList(Msg.FirstPathPtr);
    return false;
  }
  return ownSeen;
}

SeenByArea SeenByAreaOf(const AreaRecord& area) {
  SeenByArea a;
  // OriginAka counts from 1; a number out of range leaves the default address.
  if (area.OriginAka >= 1 && area.OriginAka <= kAkaCount) a.Aka = SysCfg.Aka[area.OriginAka - 1];
  a.SeenByAkas = area.SeenByAkas;
  a.AreaName_F = area.AreaName_F;
  const uint64_t subscrStamp = SubscrBaseSlot() != 0 ? TdbHeldRecordsStamp(SubscrBaseSlot()) : 0;
  const uint64_t userStamp = UserBaseSlot() != 0 ? TdbHeldRecordsStamp(UserBaseSlot()) : 0;
  const bool keep = subscrStamp != 0 && userStamp != 0;
  // A change in either file drops the links of every area, since a user or subscription record may
  // matter to several chains.
  if (!keep || subscrStamp != g_keptLinks.subscrStamp || userStamp != g_keptLinks.userStamp) {
    g_keptLinks.byFirstSubscr.clear();
    g_keptLinks.subscrStamp = subscrStamp;
    g_keptLinks.userStamp = userStamp;
  }
  if (keep) {
    if (auto it = g_keptLinks.byFirstSubscr.find(area.FirstSubscr); it != g_keptLinks.byFirstSubscr.end()) {
      a.Links = it->second;
      return a;
    }
  }
  // Walk the subscriber chain; a damaged chain cannot loop longer than the file has records.
  uint16_t rec = area.FirstSubscr;
  uint32_t guard = static_cast<uint32_t>(GetSubscrCount()) + 1;
  while (rec != NILRecordNr && guard-- > 0) {
    SubscrRecord s;
    // An unreadable subscription record ends the walk because its Next is unknown, whereas an
    // unreadable user record below is merely skipped.
    if (!ReadSubscrRecord(rec, s)) break;
    for (uint16_t userNr : s.Entry) {
      if (userNr == NILRecordNr) continue;
      UserRecord u;
      if (!ReadUserRecord(userNr, u)) continue;
      if (u.Deleted || u.UserType != UserFtn || u.Ftn.Address.point != 0) continue;
      a.Links.emplace_back(userNr, u.Ftn.Address);
    }
    rec = s.Next;
  }
  if (keep) g_keptLinks.byFirstSubscr[area.FirstSubscr] = a.Links;
  return a;
}

void UpdateSeenByForArea(const AreaRecord& area) { UpdateSeenByForLinks(SeenByAreaOf(area)); }

void UpdateSeenByForLinks(const SeenByArea& area) {
  if (Msg.FromZone != 0 && Msg.FromZone != area.Aka.zone) {
    WriteLog(2, "Config Error: Message in Zone " + std::to_string(Msg.FromZone) +
                    " distributed in area in zone " + std::to_string(area.Aka.zone));
    WriteLogCont("(Area " + area.AreaName_F + ")");
  }
  // ReplaceSB and WritePathLine take no arguments, so this context must be set before the footer
  // is walked.
  g_area = area;
  g_akaIsNode = area.Aka.point == 0;
  g_pending = true;
  LineList* footer = Msg.FooterTop_F;
  Msg.FooterTop_F = nullptr;
  MFEK(footer, [&](std::string& line) {
    bool seenBy = StartsWith(line, kSeenBy);
    if (seenBy && g_pending) {
      ReplaceSB();
      WritePathLine();
      g_pending = false;
    }
    // Old PATH lines and any further SEEN-BY lines are dropped here; their pairs are already in
    // the lists of Msg.
    if (seenBy || StartsWith(line, kPath)) return;
    MsgsAddText(LineFtnFooter, line);
  });
  // A footer without a SEEN-BY line had no place to mark, so the new lines go at its end.
  if (g_pending) {
    ReplaceSB();
    WritePathLine();
    g_pending = false;
  }
}

void ReplaceSB() {
  // The pairs of the old SEEN-BY lines, sorted and each once, for the membership tests.
  std::vector<uint32_t> seen;
  for (const NetNodeBlock* b = Msg.FirstSeenByPtr; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i) seen.push_back(Key(b->Nets[i], b->Nodes[i]));
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  auto inSeen = [&](uint32_t k) { return std::binary_search(seen.begin(), seen.end(), k); };

  // The receiving links and the system's own addresses come first: when the work array is full,
  // old SEEN-BY entries are what is left out, never a link that gets the message or an own AKA.
  std::vector<uint32_t> own;  // in the order found, perhaps twice
  for (const auto& [userNr, addr] : g_area.Links) {
    // A link beyond the delivery states (none made yet) counts as open.
    uint8_t* state = userNr >= 1 && userNr < Msg.UserDeliveryStates.size() ? &Msg.UserDeliveryStates[userNr] : nullptr;
    // A link whose state is already something other than open is not added to SEEN-BY.
    if (state && *state != UdsOpen) continue;
    uint32_t k = Key(addr.net, addr.node);
    if (inSeen(k)) {
      // The link's system is listed as having seen the message; the state records that, and the
      // pair is already in the old list.
      if (state) *state = UdsInSeenBy;
    } else {
      own.push_back(k);
    }
  }
  for (int n = 1; n <= static_cast<int>(kAkaCount); ++n) {
    if (!InAkaSet(g_area.SeenByAkas, n)) continue;
    const FtnAddress& a = SysCfg.Aka[n - 1];
    if (a.point != 0) continue;
    uint32_t k = Key(a.net, a.node);
    if (!inSeen(k)) own.push_back(k);
  }
  // The sorted copy serves the merge; own keeps its order because the overflow branch fills up in
  // that order.
  std::vector<uint32_t> ownSorted = own;
  std::sort(ownSorted.begin(), ownSorted.end());
  ownSorted.erase(std::unique(ownSorted.begin(), ownSorted.end()), ownSorted.end());

  std::vector<uint32_t> work;
  // Entries of own were added only when absent from seen, so the two sets share no pair. The sum
  // is the exact size of the result, and the merge needs no duplicate check.
  size_t capacity = seen.size() + ownSorted.size();
  if (capacity > static_cast<size_t>(kMaxSeenByPairs)) {
    WriteLog(0, "[ReplaceSB] Too many net/node pairs!");
    // Own addresses in the order found, then the old pairs in theirs, each once, to the limit.
    std::unordered_set<uint32_t> taken;
    // Own entries are placed first: with 4 of them and 16100 old pairs, 15996 old pairs still fit
    // under the limit of 16000.
    for (uint32_t k : own)
      if (work.size() < static_cast<size_t>(kMaxSeenByPairs) && taken.insert(k).second) work.push_back(k);
    for (const NetNodeBlock* b = Msg.FirstSeenByPtr; b; b = b->Next)
      for (int i = 0; i < b->Count && work.size() < static_cast<size_t>(kMaxSeenByPairs); ++i) {
        const uint32_t k = Key(b->Nets[i], b->Nodes[i]);
        if (taken.insert(k).second) work.push_back(k);
      }
  } else {
    work.resize(capacity);
    std::merge(seen.begin(), seen.end(), ownSorted.begin(), ownSorted.end(), work.begin());
  }
  // Needed after the overflow branch, whose pairs are in the order found; the merged list is
  // already sorted.
  std::sort(work.begin(), work.end());

  std::string line = kSeenBy;
  std::string entry;
  // -1 equals no 16-bit net, so the first entry is written with its net. Later ones omit a
  // repeated net: 280/1, 280/2, 5020/1 become "280/1 2 5020/1".
  int prevNet = -1;
  for (uint32_t k : work) {
    uint16_t net = static_cast<uint16_t>(k >> 16);
    uint16_t node = static_cast<uint16_t>(k & 0xFFFF);
    entry.assign(1, ' ');
    AppendEntry(entry, net, node, net != prevNet);
    if (line.size() + entry.size() > 79) {
      MsgsAddLine(LineFtnFooter, line);
      line = kSeenBy;
      // A reader takes each line by itself, so a new line has to start with a full net/node.
      line.push_back(' ');
      AppendEntry(line, net, node, true);
    } else {
      line += entry;
    }
    prevNet = net;
  }
  // Without any pair the line is still the bare prefix and is not written.
  if (line != kSeenBy) MsgsAddLine(LineFtnFooter, line);
}

// Unlike SEEN-BY, the PATH keeps its order and is not sorted, and our own address goes last.
void WritePathLine() {
  std::string line = kPath;
  int prevNet = -1;
  std::string entry;
  auto add = [&](uint16_t net, uint16_t node) {
    entry.clear();
    AppendEntry(entry, net, node, net != prevNet);
    // The blank is not yet part of entry here, so a line ends at 78 characters at most, the
    // leading control character included.
    if (line.size() + entry.size() >= 78) {
      MsgsAddLine(LineFtnFooter, line);
      line = kPath;
      entry.clear();
      AppendEntry(entry, net, node, true);
    }
    line.push_back(' ');
    line += entry;
    prevNet = net;
  };
  for (const NetNodeBlock* b = Msg.FirstPathPtr; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i) add(b->Nets[i], b->Nodes[i]);
  if (g_akaIsNode) add(g_area.Aka.net, g_area.Aka.node);
  if (line != kPath) MsgsAddLine(LineFtnFooter, line);
}

}  // namespace crv
