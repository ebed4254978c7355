#include "foundation/seenby.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"

namespace crv {

namespace {

// The area a message is being written into (set by UpdateSeenByForArea).
SeenByArea g_area;
bool g_akaIsNode = false;
bool g_pending = false;

constexpr const char kSeenBy[] = "SEEN-BY:";
constexpr const char kPath[] = "\x01PATH:";

uint32_t Key(uint16_t net, uint16_t node) { return (static_cast<uint32_t>(net) << 16) | node; }

bool InAkaSet(const AkaSet& set, int n) {
  return n >= 1 && n <= 100 && (set.bits[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
}

// Leading decimal digits of S; false when S does not start with one.
bool LeadingNumber(std::string_view s, uint16_t& value) {
  uint32_t v = 0;
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + static_cast<uint32_t>(s[i] - '0');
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

}  // namespace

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
    c->Next = nullptr;
    *tail = c;
    tail = &c->Next;
  }
  return head;
}

void FreeNetNodeList(NetNodeBlock*& list) {
  while (list) {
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
    std::string_view entry = std::string_view(text).substr(pos, std::min<size_t>(end - pos, 11));
    pos = end + 1;
    if (entry.empty()) continue;  // two blanks in a row
    uint16_t node = 0;
    size_t s = entry.find('/');
    if (s != std::string_view::npos) {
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
        if (a.point != 0 || a.zone != Msg.FromZone || (a.net == 0 && a.node == 0)) continue;
        if (a.net == net && a.node == node) {
          WriteLog(4, "Found our AKA in PATH: " + std::to_string(net) + "/" + std::to_string(node));
          ours = true;
        }
      }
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
      if (!own || others) otherSeen = true;
    } else {
      MsgsAddText(LineFtnFooter, line);
    }
  });
  if (ownSeen && !otherSeen) {
    WriteLog(6, "Found just our AKA(s) in PATH");
    FreeNetNodeList(Msg.FirstPathPtr);
    return false;
  }
  return ownSeen;
}

SeenByArea SeenByAreaOf(const AreaRecord& area) {
  SeenByArea a;
  if (area.OriginAka >= 1 && area.OriginAka <= kAkaCount) a.Aka = SysCfg.Aka[area.OriginAka - 1];
  a.SeenByAkas = area.SeenByAkas;
  a.AreaName_F = area.AreaName_F;
  // Walk the subscriber chain; a damaged chain cannot loop longer than the file has records.
  uint16_t rec = area.FirstSubscr;
  uint32_t guard = static_cast<uint32_t>(GetSubscrCount()) + 1;
  while (rec != NILRecordNr && guard-- > 0) {
    SubscrRecord s;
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
  return a;
}

void UpdateSeenByForArea(const AreaRecord& area) { UpdateSeenByForLinks(SeenByAreaOf(area)); }

void UpdateSeenByForLinks(const SeenByArea& area) {
  if (Msg.FromZone != 0 && Msg.FromZone != area.Aka.zone) {
    WriteLog(2, "Config Error: Message in Zone " + std::to_string(Msg.FromZone) +
                    " distributed in area in zone " + std::to_string(area.Aka.zone));
    WriteLogCont("(Area " + area.AreaName_F + ")");
  }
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
    if (seenBy || StartsWith(line, kPath)) return;
    MsgsAddText(LineFtnFooter, line);
  });
  if (g_pending) {
    ReplaceSB();
    WritePathLine();
    g_pending = false;
  }
}

void ReplaceSB() {
  std::vector<uint32_t> seen;
  std::unordered_set<uint32_t> seenSet;
  for (const NetNodeBlock* b = Msg.FirstSeenByPtr; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i) {
      uint32_t k = Key(b->Nets[i], b->Nodes[i]);
      if (seenSet.insert(k).second) seen.push_back(k);
    }

  // The receiving links and the system's own addresses come first: when the work array is full,
  // old SEEN-BY entries are what is left out, never a link that gets the message or an own AKA.
  std::vector<uint32_t> own;
  std::unordered_set<uint32_t> ownSet;
  for (const auto& [userNr, addr] : g_area.Links) {
    // A link beyond the delivery states (none made yet) counts as open.
    uint8_t* state = userNr >= 1 && userNr < Msg.UserDeliveryStates.size() ? &Msg.UserDeliveryStates[userNr] : nullptr;
    if (state && *state != UdsOpen) continue;
    uint32_t k = Key(addr.net, addr.node);
    if (seenSet.count(k)) {
      if (state) *state = UdsInSeenBy;
    } else if (ownSet.insert(k).second) {
      own.push_back(k);
    }
  }
  for (int n = 1; n <= static_cast<int>(kAkaCount); ++n) {
    if (!InAkaSet(g_area.SeenByAkas, n)) continue;
    const FtnAddress& a = SysCfg.Aka[n - 1];
    if (a.point != 0) continue;
    uint32_t k = Key(a.net, a.node);
    if (!seenSet.count(k) && ownSet.insert(k).second) own.push_back(k);
  }

  std::vector<uint32_t> work;
  size_t capacity = seen.size() + own.size();
  if (capacity > static_cast<size_t>(kMaxSeenByPairs)) {
    WriteLog(0, "[ReplaceSB] Too many net/node pairs!");
    work = own;
    if (work.size() > static_cast<size_t>(kMaxSeenByPairs)) work.resize(kMaxSeenByPairs);
    for (uint32_t k : seen) {
      if (work.size() >= static_cast<size_t>(kMaxSeenByPairs)) break;
      work.push_back(k);
    }
  } else {
    work = seen;
    work.insert(work.end(), own.begin(), own.end());
  }
  std::sort(work.begin(), work.end());

  std::string line = kSeenBy;
  int prevNet = -1;
  for (uint32_t k : work) {
    uint16_t net = static_cast<uint16_t>(k >> 16);
    uint16_t node = static_cast<uint16_t>(k & 0xFFFF);
    std::string entry = net == prevNet ? " " + std::to_string(node)
                                       : " " + std::to_string(net) + "/" + std::to_string(node);
    if (line.size() + entry.size() > 79) {
      MsgsAddLine(LineFtnFooter, line);
      line = std::string(kSeenBy) + " " + std::to_string(net) + "/" + std::to_string(node);
    } else {
      line += entry;
    }
    prevNet = net;
  }
  if (line != kSeenBy) MsgsAddLine(LineFtnFooter, line);
}

void WritePathLine() {
  std::string line = kPath;
  int prevNet = -1;
  auto add = [&](uint16_t net, uint16_t node) {
    std::string entry = net == prevNet ? std::to_string(node) : std::to_string(net) + "/" + std::to_string(node);
    if (line.size() + entry.size() >= 78) {
      MsgsAddLine(LineFtnFooter, line);
      line = kPath;
      entry = std::to_string(net) + "/" + std::to_string(node);
    }
    line += " " + entry;
    prevNet = net;
  };
  for (const NetNodeBlock* b = Msg.FirstPathPtr; b; b = b->Next)
    for (int i = 0; i < b->Count; ++i) add(b->Nets[i], b->Nodes[i]);
  if (g_akaIsNode) add(g_area.Aka.net, g_area.Aka.node);
  if (line != kPath) MsgsAddLine(LineFtnFooter, line);
}

}  // namespace crv
