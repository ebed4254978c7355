// SEEN-BY and PATH lists of echomail: parsing the footer lines into net/node lists, detecting a
// message that has passed through the gateway before, and rewriting both for export into an area.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "foundation/areaindex.h"
#include "foundation/ftnaddress.h"
#include "foundation/message.h"

namespace crv {

struct AreaRecord;

inline constexpr int kNetNodesPerBlock = 50;

// A chain of blocks of up to 50 net/node pairs; nil is the empty list. Each pair occurs once and
// pairs keep the order in which they were added.
struct NetNodeBlock {
  int8_t Count = 0;
  uint16_t Nets[kNetNodesPerBlock] = {};
  uint16_t Nodes[kNetNodesPerBlock] = {};
  NetNodeBlock* Next = nullptr;
};

void AddNetNodePair(uint16_t net, uint16_t node, NetNodeBlock*& list);
NetNodeBlock* CopyNetNodeList(const NetNodeBlock* list);
void FreeNetNodeList(NetNodeBlock*& list);
// The pairs of a list in order (for callers and tests that look at a whole list).
std::vector<std::pair<uint16_t, uint16_t>> NetNodePairs(const NetNodeBlock* list);

// Parses one SEEN-BY (prefix 8) or ^APATH (prefix 6) line; true when CheckOurAka is set and one of
// the system's node AKAs in zone FromZone is in the line. With CheckOurAka, OtherFound (when given)
// is set when the line also names a system that is not one of those AKAs.
bool NetNodeScan(const std::string& line, int prefixLength, bool checkOurAka, NetNodeBlock*& list,
                 bool* otherFound = nullptr);

// Moves the footer's SEEN-BY and PATH lines into the message's lists; true when the PATH shows that
// the message has passed through the gateway before.
bool ExtractSeenByAndPath(uint16_t zone);
void FreeSeenByAndPath();

// What the writers need of the area a message is written into.
struct SeenByArea {
  FtnAddress Aka;                  // the area's origin AKA
  AkaSet SeenByAkas;               // system AKAs added to SEEN-BY
  std::string AreaName_F;          // for the zone warning
  // Subscribed FTN links with point 0: user record number and address.
  std::vector<std::pair<uint16_t, FtnAddress>> Links;
};
// The context of an area record: its AKA and the FTN node links of its subscriber chain.
SeenByArea SeenByAreaOf(const AreaRecord& area);

// Rewrites the footer's SEEN-BY and PATH lines for export into the area.
void UpdateSeenByForArea(const AreaRecord& area);
void UpdateSeenByForLinks(const SeenByArea& area);
// The two writers UpdateSeenByForArea uses (on the context it set).
void ReplaceSB();
void WritePathLine();

// Most pairs a SEEN-BY rewrite writes.
inline constexpr int kMaxSeenByPairs = 16000;

}  // namespace crv
