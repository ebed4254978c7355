#include "foundation/message.h"

#include <algorithm>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/seenby.h"
#include "foundation/swapfile.h"
#include "platform/memory.h"

namespace crv {

MsgRecord Msg;

namespace {

constexpr int64_t kSwapBelowLargestBlock = 25000;
constexpr int64_t kDumpBelowFree = 5000;
constexpr int64_t kSwapBeforeConsumeBelow = 50000;
constexpr size_t kMaxLine = 255;

void (*g_resetHook)() = nullptr;
bool g_emptySwapOnNew = true;

// The lines of a message are bounded in memory whatever the input holds. Every few megabytes
// added the message's lines go to the swap file; what neither memory nor the swap file can take
// goes to a dump file in the oversize path; and a message that cannot be dumped either is
// refused: its lines are dropped and it is not delivered (its input is kept).
constexpr int64_t kHeldLimit = 16 * 1048576;  // lines in memory after a swap-out, at most
constexpr int64_t kCheckEvery = 4 * 1048576;  // bytes added between two checks
constexpr int64_t kNodeCost = 64;             // the heap's share of a line besides its characters
int64_t g_addedSinceCheck = 0;
bool g_refused = false;
// While a message is delivered its lines are taken and written: a dump then would leave a copy
// half written, so only the swap file takes them.
int g_delivering = 0;

// A list a walk is inside is neither swapped nor dumped: it is not counted.
int64_t HeldBytes(const LineList* list) {
  int64_t n = 0;
  if (!list || list->Locked) return 0;
  for (const LineNode* node = list->FirstInMemory; node; node = node->Next)
    if (!node->Swapped) n += kNodeCost + (node->Text.capacity() > 15 ? static_cast<int64_t>(node->Text.capacity()) + 1 : 0);
  return n;
}

int64_t MessageHeldBytes() {
  int64_t n = 0;
  for (const MsgRecord* m = &Msg; m; m = m->PrevMsg) {
    n += HeldBytes(m->HeaderTop_F) + HeldBytes(m->HeaderTop_U) + HeldBytes(m->FooterTop_F) +
         HeldBytes(m->CopiedHeadersTop_F);
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) n += HeldBytes(m->Body[p]);
  }
  return n;
}

void BoundMessageMemory() {
  g_addedSinceCheck = 0;
  SwapOutMessage();
  if (g_delivering > 0 || MessageHeldBytes() < kHeldLimit) return;
  // The dump takes the body parts away: not while a walk is inside one.
  for (int p = 1; p <= MAX_BODY_PARTS; ++p)
    if (Msg.Body[p] && Msg.Body[p]->Locked) return;
  DumpStart();
  if (DumpActive()) return;
  WriteLog(1, "Message too large for memory and swap file, and no dump file could be written: message refused");
  g_refused = true;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) FreeLineList(Msg.Body[p]);
}

const char* const kDestTypeTexts[] = {"News",  "Echo",    "NewsArea", "EchoArea", "NetArea",
                                      "RFCRaw", "RFC",    "RFCUser",  "FTN",      "FTNUser",
                                      "RemoteGW", "NetHold", "BBS"};

std::string AddressText(const FtnAddress& a) { return FtnAddressToText(a); }

// Nodes of lines freed wait here, their text's room kept, for the lines of the next message: a
// toss makes and frees some 30 lines a message. A bounded number, and only ordinary line room.
constexpr size_t kPooledNodesMost = 4096;
constexpr size_t kPooledTextMost = 512;
LineNode* g_nodePool = nullptr;
size_t g_pooledNodes = 0;
// The lists themselves likewise (a message has a handful). A plain array: the pooled lists stay
// reachable until the program ends.
constexpr size_t kPooledListsMost = 64;
LineList* g_listPool[kPooledListsMost];
size_t g_pooledLists = 0;

LineNode* NewNode(LineList* list) {
  LineNode* n = NewLineNode();
  if (!list->FirstInMemory) list->FirstInMemory = n;
  return n;
}

// Appends one stored piece (at most 255 characters) to a list.
void AppendPiece(LineList*& list, std::string_view piece) {
  LineNode* n = AppendLineNode(list, static_cast<int64_t>(piece.size()));
  n->Text.assign(piece.data(), piece.size());
}

// Gives each line of a swapped run; stops when the callback returns true. Result: stopped.
template <typename F>
bool WalkRun(int64_t pos, F&& f) {
  std::string line;
  for (;;) {
    int r = SwapReadLine(pos, line);
    if (r <= 0) return false;
    if (f(line)) return true;
  }
}

// Last line of a list, from memory or the last run in the swap file; false when the list is empty.
bool LastLineOf(LineList* list, std::string& line) {
  if (!list || !list->Last) return false;
  LineNode* n = list->Last;
  if (!n->Swapped) {
    line = n->Text;
    return true;
  }
  bool any = false;
  WalkRun(n->SwapPos, [&](std::string& l) {
    line = l;
    any = true;
    return false;
  });
  return any;
}

void UnlinkFirst(LineList* list) {
  LineNode* n = list->First;
  list->First = n->Next;
  // Still no in-memory node before the hint: the walk of a swap-out skips swapped nodes.
  if (list->FirstInMemory == n) list->FirstInMemory = n->Next;
  if (!list->First) list->Last = nullptr;
  FreeLineNode(n);
}

}  // namespace

const char* DestTypeText(uint8_t kind) {
  return kind < sizeof kDestTypeTexts / sizeof kDestTypeTexts[0] ? kDestTypeTexts[kind] : "?";
}

// ---- Lists and nodes -----------------------------------------------------------------------------

LineList* NewLineList() {
  if (g_pooledLists == 0) return new LineList;
  return g_listPool[--g_pooledLists];
}

LineNode* NewLineNode() {
  LineNode* n = g_nodePool;
  if (!n) return new LineNode;
  g_nodePool = n->Next;
  --g_pooledNodes;
  n->Next = nullptr;
  return n;
}

void FreeLineNode(LineNode* node) {
  if (!node) return;
  if (g_pooledNodes >= kPooledNodesMost) {
    delete node;
    return;
  }
  node->Swapped = 0;
  node->SwapPos = 0;
  if (node->Text.capacity() > kPooledTextMost)
    std::string().swap(node->Text);
  else
    node->Text.clear();
  node->Next = g_nodePool;
  g_nodePool = node;
  ++g_pooledNodes;
}

LineNode* AppendLineNode(LineList*& list, int64_t length) {
  if (!list) list = NewLineList();
  LineNode* n = NewNode(list);
  if (list->Last)
    list->Last->Next = n;
  else
    list->First = n;
  list->Last = n;
  list->Total += length;
  return n;
}

LineNode* PrependLineNode(LineList*& list, int64_t length) {
  if (!list) list = NewLineList();
  LineNode* n = NewLineNode();
  n->Next = list->First;
  list->First = n;
  if (!list->Last) list->Last = n;
  list->FirstInMemory = n;
  list->Total += length;
  return n;
}

void FreeLineList(LineList*& list) {
  if (!list) return;
  if (list->Locked) WriteLog(0, "Attempt to release locked block!");
  LineNode* n = list->First;
  while (n) {
    LineNode* next = n->Next;
    FreeLineNode(n);
    n = next;
  }
  if (g_pooledLists < kPooledListsMost) {
    *list = LineList{};
    g_listPool[g_pooledLists++] = list;
  } else {
    delete list;
  }
  list = nullptr;
}

// ---- The message ---------------------------------------------------------------------------------

void Msgs_Init() {
  MsgRecord fresh;
  Msg = fresh;  // every pointer nil, CurrentBodyPart 1
  DumpClose();
}

void SetMsgsResetHook(void (*hook)()) { g_resetHook = hook; }
void SetMsgsEmptySwapOnNew(bool on) { g_emptySwapOnNew = on; }
bool MsgDumped() { return DumpActive(); }
bool MsgRefused() { return g_refused; }
void MsgsDelivering(bool on) { g_delivering += on ? 1 : -1; }

void MsgsReset(bool keepSender) {
  DumpClose();
  g_refused = false;
  g_addedSinceCheck = 0;
  if (g_resetHook) g_resetHook();
  FreeLineList(Msg.HeaderTop_F);
  FreeLineList(Msg.HeaderTop_U);
  FreeLineList(Msg.FooterTop_F);
  FreeLineList(Msg.CopiedHeadersTop_F);
  for (int i = 1; i <= MAX_BODY_PARTS; ++i) FreeLineList(Msg.Body[i]);
  Msg.CurrentBodyPart = 1;
  FreeDestinations(false);

  Msg.Ready_F = 0;
  Msg.Ready_U = 0;
  Msg.DestEchoAdded = false;
  Msg.DestNewsAdded = false;
  Msg.ListDistributed = false;
  for (int i = 1; i <= kMsgAreaSlots; ++i) {
    Msg.AreaRecNrs[i] = kMsgNoRecord;
    Msg.AreaMsgIds[i].clear();
  }
  Msg.AreaRecNrs[0] = kMsgNoRecord;

  Msg.ToUser_F.clear();
  Msg.ToAddr_F = FtnAddress{};
  Msg.IsBounce = false;
  Msg.ExportArea = kMsgNoRecord;
  Msg.MsgBytes = 0;
  Msg.FromUser_F.clear();
  Msg.FromAddr_F = FtnAddress{};
  Msg.Attr_F = 0;
  Msg.Flags_F = 0;
  Msg.Subj_F.clear();
  Msg.AttachedFiles_F.clear();
  Msg.Cost_F = 0;
  Msg.Date_F.clear();
  Msg.Charset_F.clear();
  Msg.MsgId_F.clear();
  Msg.ReplyId_F.clear();
  Msg.ReplyToAddr_F = Msg.FromAddr_F;
  Msg.ReplyToName_F.clear();
  Msg.ReplyAddr_F.clear();
  for (std::string* f : {&Msg.FromUser_U, &Msg.ToUser_U, &Msg.Subj_U, &Msg.Date_U, &Msg.ApparentlyTo,
                         &Msg.ApparentlyFrom, &Msg.ReplyTo_U, &Msg.Sender_U, &Msg.Newsgroups_U,
                         &Msg.Organisation_U, &Msg.InReplyTo_U, &Msg.MessageId_U, &Msg.UUCP_From_,
                         &Msg.Control_U, &Msg.References_U})
    f->clear();
  Msg.HasApproved = false;

  FreeSeenByAndPath();
  if (!keepSender) Msg.SenderUserRecNr = kMsgNoRecord;

  Msg.IsMime = false;
  Msg.Boundary_U.clear();
  Msg.FilterKindsDone = 0;
  Msg.FilterUsed = 9;
  Msg.FilterPos = 0;
  Msg.FilterMoveAction = 9;
  Msg.IsListCopy = false;
  Msg.ListPos = -1;
  Msg.ListSubject.clear();
  Msg.PosterEmail.clear();
  Msg.PosterName.clear();
  Msg.PosterAddr = Msg.FromAddr_F;
  Msg.BounceText.clear();
  Msg.BadReason.clear();
  Msg.FromEmail = false;
  Msg.OrigToUser_F.clear();
  Msg.Area_F.clear();
  Msg.BbsUserNr = kMsgNoRecord;
  Msg.AreaRecNr_F = kMsgNoRecord;
}

void MsgsNew() {
  MsgsReset(false);
  if (!Msg.PrevMsg && g_emptySwapOnNew) EmptySwapFile();
}

void MsgsNewReceived() {
  MsgsReset(true);
  if (!Msg.PrevMsg && g_emptySwapOnNew) EmptySwapFile();
}

LineList** MsgsListOfKind(uint8_t kind) {
  switch (kind) {
    case LineFtnHeader: return &Msg.HeaderTop_F;
    case LineRfcHeader: return &Msg.HeaderTop_U;
    case LineBody: {
      uint8_t p = Msg.CurrentBodyPart;
      if (p < 1 || p > MAX_BODY_PARTS) p = 1;
      return &Msg.Body[p];
    }
    case LineFtnFooter: return &Msg.FooterTop_F;
    case LineCopiedHeader: return &Msg.CopiedHeadersTop_F;
    default: return nullptr;
  }
}

namespace {

// Counted is what the totals grow by: a line added with MsgsAddLine counts without its CR.
void AddText(uint8_t kind, const std::string& text, int64_t counted) {
  if (DumpActive()) {
    DumpWriteText(text);
    return;
  }
  if (g_refused) return;
  LineList** list = MsgsListOfKind(kind);
  if (!list) return;
  // A stored line holds at most 255 characters (the swap file's length byte): a longer text is
  // kept as pieces of which only the last carries the line end, as the writers expect.
  std::string_view rest(text);
  do {
    std::string_view piece = rest.substr(0, kMaxLine);
    rest.remove_prefix(piece.size());
    AppendPiece(*list, piece);
  } while (!rest.empty());
  if (counted != static_cast<int64_t>(text.size())) (*list)->Total += counted - static_cast<int64_t>(text.size());
  Msg.MsgBytes += counted;

  // Free memory is asked again only after a swap-out (the largest free block is free memory here).
  int64_t free = platform::LargestFreeBlock();
  if (free < kSwapBelowLargestBlock) {
    SwapOutMessage();
    free = platform::FreeMemory();
  }
  if (!DumpActive() && free < kDumpBelowFree) DumpStart();
  g_addedSinceCheck += static_cast<int64_t>(text.size()) + kNodeCost * static_cast<int64_t>(text.size() / kMaxLine + 1);
  if (!DumpActive() && g_addedSinceCheck >= kCheckEvery) BoundMessageMemory();
}

}  // namespace

void MsgsAddText(uint8_t kind, const std::string& text) {
  AddText(kind, text, static_cast<int64_t>(text.size()));
}

void MsgsAddEndedLine(uint8_t kind, const std::string& line) {
  if (line.empty() || line.back() != '\r') {
    MsgsAddLine(kind, line);
    return;
  }
  AddText(kind, line, static_cast<int64_t>(line.size()) - 1);
}

void MsgsAddLine(uint8_t kind, const std::string& text) {
  std::string line;
  line.reserve(text.size() + 1);
  line = text;
  line += '\r';
  AddText(kind, line, static_cast<int64_t>(text.size()));
}

namespace {

void InsertText(uint8_t kind, const std::string& text, int64_t counted) {
  LineList** list = kind == LineBody ? &Msg.Body[1] : MsgsListOfKind(kind);
  if (!list) return;
  // Pieces are prepended from the last, so they stand in order at the top.
  size_t pieces = text.empty() ? 1 : (text.size() + kMaxLine - 1) / kMaxLine;
  for (size_t i = pieces; i-- > 0;) {
    std::string_view piece = std::string_view(text).substr(i * kMaxLine, kMaxLine);
    LineNode* n = PrependLineNode(*list, static_cast<int64_t>(piece.size()));
    n->Text.assign(piece.data(), piece.size());
  }
  if (counted != static_cast<int64_t>(text.size())) (*list)->Total += counted - static_cast<int64_t>(text.size());
  Msg.MsgBytes += counted;
}

}  // namespace

void MsgsInsertText(uint8_t kind, const std::string& text) {
  InsertText(kind, text, static_cast<int64_t>(text.size()));
}

void MsgsInsertLine(uint8_t kind, const std::string& text) {
  InsertText(kind, text + '\r', static_cast<int64_t>(text.size()));
}

void FreeDestinations(bool quiet) {
  DestRecord* d = Msg.FirstDest;
  while (d) {
    if (!quiet)
      WriteLogCont("Not delivered to: " + std::string(DestTypeText(d->Kind)) + "/" + d->Name + "/" +
                   AddressText(d->FtnAddress) + "/" + d->RfcAddress);
    DestRecord* next = d->Next;
    delete d;
    d = next;
  }
  Msg.FirstDest = nullptr;
}

void AllocUserDeliveryFlags(uint16_t count) {
  Msg.UserDeliveryCount = count;
  Msg.UserDeliveryStates.assign(static_cast<size_t>(count) + 1, UdsOpen);
}

void AllocUserDeliveryFlags() { AllocUserDeliveryFlags(GetUserCount()); }

std::string MsgsAddressText(const FtnAddress& a) { return AddressText(a); }

void FreeUserDeliveryFlags() {
  Msg.UserDeliveryStates.clear();
  Msg.UserDeliveryStates.shrink_to_fit();
  Msg.UserDeliveryCount = 0;
}

// ---- Reading and walking -------------------------------------------------------------------------

bool MFE(LineList* list, const LineCallback& callback) {
  if (!list) return false;
  bool wasLocked = list->Locked;
  list->Locked = true;
  bool stopped = false;
  for (LineNode* n = list->First; n && !stopped; n = n->Next) {
    if (n->Swapped == 0) {
      size_t before = n->Text.size();
      stopped = callback(n->Text);
      if (n->Text.size() != before) WriteLog(0, "[MFE] Modify: " + n->Text);
    } else if (n->Swapped == 1) {
      stopped = WalkRun(n->SwapPos, [&](std::string& line) { return callback(line); });
    } else {
      WriteLog(0, "[MFE] Invalid line type; aborting");
      break;
    }
  }
  list->Locked = wasLocked;
  return stopped;
}

void MFEK(LineList*& list, const LineConsumer& callback) {
  if (!list) return;
  if (platform::FreeMemory() < kSwapBeforeConsumeBelow) SwapOutLineList(list);
  LineList* l = list;
  list = nullptr;
  l->Locked = true;
  std::string line;
  while (LineNode* n = l->First) {
    l->First = n->Next;
    if (l->FirstInMemory == n) l->FirstInMemory = nullptr;
    if (n->Swapped == 0) {
      line.swap(n->Text);
      FreeLineNode(n);
      size_t before = line.size();
      callback(line);
      if (line.size() != before) WriteLog(3, "[MFEK] Modify: " + line);
    } else {
      int64_t pos = n->SwapPos;
      FreeLineNode(n);
      WalkRun(pos, [&](std::string& runLine) {
        callback(runLine);
        return false;
      });
    }
  }
  l->Last = nullptr;
  l->Locked = false;
  FreeLineList(l);
}

namespace {

bool PartUsable(const BodyCursor& c, uint8_t part) {
  LineList* l = Msg.Body[part];
  if (!l) return false;
  if (c.Mode == 0 && l->PartKind == PartEncoded) return true;
  return l->First != nullptr;
}

// Moves the cursor to the start of the next usable part; false when there is none.
bool EnterNextPart(BodyCursor& c) {
  for (int p = c.Part + 1; p <= MAX_BODY_PARTS; ++p) {
    if (!PartUsable(c, static_cast<uint8_t>(p))) continue;
    c.Part = static_cast<uint8_t>(p);
    c.Node = Msg.Body[p]->First;
    c.SwapPos = c.Node && c.Node->Swapped ? c.Node->SwapPos : -1;
    c.BoundaryCheck = Msg.IsMime && !Msg.Boundary_U.empty();
    c.InPart = true;
    return true;
  }
  c.Part = MAX_BODY_PARTS;
  c.Node = nullptr;
  c.InPart = false;
  return false;
}

// The next node in the part, else the next usable part; false when the body is exhausted.
bool AdvanceNode(BodyCursor& c) {
  if (c.Node && c.Node->Next) {
    c.Node = c.Node->Next;
    c.SwapPos = c.Node->Swapped ? c.Node->SwapPos : -1;
    return true;
  }
  return EnterNextPart(c);
}

}  // namespace

void InitBodyCursor(BodyCursor& cursor, uint8_t mode) {
  cursor = BodyCursor{};
  cursor.Mode = mode;
  cursor.BoundaryCheck = Msg.IsMime && !Msg.Boundary_U.empty();
  if (cursor.BoundaryCheck) {
    std::string first;
    MsgsGetFirstRowInBody(first);
    // Part 1 then holds the preamble that the MIME splitter kept apart: it is not written.
    if (first != "--" + Msg.Boundary_U + "\r") cursor.Part = 1;
  }
}

bool MLFE(BodyCursor& cursor, int64_t budget, const LineCallback& callback) {
  if (!cursor.InPart) {
    if (cursor.Part >= MAX_BODY_PARTS) return true;
    if (!EnterNextPart(cursor)) return true;
  }
  const std::string closing = "--" + Msg.Boundary_U + "--\r";
  std::string line;
  bool exhausted = false;
  bool stop = false;

  // A line seen while the MIME header of a part is skipped.
  auto boundaryLine = [&](const std::string& l) {
    if (l == "\r") {
      cursor.BoundaryCheck = false;
    } else if (l == closing) {
      budget = 0;
      exhausted = true;
    }
  };

  while (budget > 0 && !stop && !exhausted) {
    LineList* part = Msg.Body[cursor.Part];
    if (!part) {
      if (!EnterNextPart(cursor)) exhausted = true;
      continue;
    }
    if (cursor.Mode == 0 && part->PartKind == PartEncoded) {
      line = part->PartText + "\r";
      if (static_cast<int64_t>(line.size()) > budget) break;
      budget -= static_cast<int64_t>(line.size());
      stop = callback(line);
      if (!EnterNextPart(cursor)) exhausted = true;
      continue;
    }
    LineNode* n = cursor.Node;
    if (!n) {
      if (!EnterNextPart(cursor)) exhausted = true;
      continue;
    }
    if (n->Swapped == 0) {
      if (!cursor.BoundaryCheck) {
        if (static_cast<int64_t>(n->Text.size()) > budget) break;
        budget -= static_cast<int64_t>(n->Text.size());
        size_t before = n->Text.size();
        stop = callback(n->Text);
        if (n->Text.size() != before) WriteLog(3, "[MLFE1] Modify: " + n->Text);
      } else {
        boundaryLine(n->Text);
        if (exhausted) break;
      }
      if (!AdvanceNode(cursor)) exhausted = true;
    } else if (n->Swapped == 1) {
      int len = SwapPeekLength(cursor.SwapPos);
      if (len <= 0) {  // end of the run (or unreadable: the walk goes on with the next node)
        if (!AdvanceNode(cursor)) exhausted = true;
        continue;
      }
      if (!cursor.BoundaryCheck && len > budget) break;
      if (SwapReadLine(cursor.SwapPos, line) != 1) {
        if (!AdvanceNode(cursor)) exhausted = true;
        continue;
      }
      if (!cursor.BoundaryCheck) {
        budget -= static_cast<int64_t>(line.size());
        size_t before = line.size();
        stop = callback(line);
        if (line.size() != before) WriteLog(3, "[MLFE2] Modify: " + line);
      } else {
        boundaryLine(line);
      }
    } else {
      WriteLog(3, "[MLFE] Unknown type " + std::to_string(n->Swapped));
      break;
    }
  }
  if (exhausted) {
    cursor.Part = MAX_BODY_PARTS;
    cursor.Node = nullptr;
    cursor.InPart = false;
  }
  return exhausted;
}

void MsgsGetFirstRowInBody(std::string& line) {
  line.clear();
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    LineList* l = Msg.Body[p];
    if (!l || !l->First) continue;
    if (!l->First->Swapped) {
      line = l->First->Text;
    } else {
      int64_t pos = l->First->SwapPos;
      if (SwapReadLine(pos, line) != 1) {
        WriteLog(0, "[MsgsGetFirstRowInBody] Inconsistency error");
        line.clear();
      }
    }
    return;
  }
}

void MsgsDeleteFirstRowFromBlock(LineList*& list) {
  if (!list || !list->First) return;
  LineNode* n = list->First;
  if (!n->Swapped) {
    list->Total -= static_cast<int64_t>(n->Text.size());
    Msg.MsgBytes -= static_cast<int64_t>(n->Text.size());
    UnlinkFirst(list);
    return;
  }
  int len = SwapPeekLength(n->SwapPos);
  if (len <= 0) {
    WriteLog(0, "[MsgsDeleteFirstRowFromBlock] Stuck due to swapfile admin!");
    return;
  }
  list->Total -= len;
  Msg.MsgBytes -= len;
  n->SwapPos += 1 + len;
  if (SwapPeekLength(n->SwapPos) == 0) UnlinkFirst(list);
}

void DeleteFirstRowFromBody() {
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    if (Msg.Body[p] && Msg.Body[p]->First) {
      MsgsDeleteFirstRowFromBlock(Msg.Body[p]);
      return;
    }
  }
  WriteLog(0, "DeleteFirstRowFromBody failed: no lines left?");
}

int32_t MsgsCopyLineList(LineList* list, int32_t maxLines) {
  int32_t count = 0;
  MFE(list, [&](std::string& line) {
    MsgsAddText(LineBody, line);
    ++count;
    return maxLines > 0 && count >= maxLines;
  });
  return count;
}

void MsgsCopyBodyFromPrevMsg() {
  MsgRecord* prev = Msg.PrevMsg;
  if (!prev) {
    WriteLog(1, "MsgsCopyBodyFromPrevMsg: There is no previous message!!");
    return;
  }
  for (int i = 1; i <= MAX_BODY_PARTS; ++i) {
    LineList* src = prev->Body[i];
    if (!src) continue;
    if (Msg.Body[Msg.CurrentBodyPart] && Msg.CurrentBodyPart < MAX_BODY_PARTS) ++Msg.CurrentBodyPart;
    MsgsCopyLineList(src, 0);
    LineList*& dst = Msg.Body[Msg.CurrentBodyPart];
    if (!dst) dst = NewLineList();
    dst->PartKind = src->PartKind;
    dst->PartText = src->PartText;
  }
}

uint16_t MsgsSplitParts(int64_t& partSize, const std::string& target, bool withAttachments) {
  if (partSize < 1024) {
    WriteLog(2, "Too small split parts for " + target + ", limiting to 1Kb");
    partSize = 1024;
  }
  int64_t body = MsgsBodySize(withAttachments);
  const auto estimate = static_cast<uint16_t>(std::min<int64_t>((body + partSize - 1) / partSize, 65535));
  return estimate > 1 ? MsgsCountSplitParts(withAttachments ? 1 : 0, partSize) : estimate;
}

uint16_t MsgsCountSplitParts(uint8_t mode, int64_t partSize) {
  // The writers cut at whole lines, so a part holds less than its size: the parts are counted
  // by walking the body as the writers will.
  BodyCursor cursor;
  InitBodyCursor(cursor, mode);
  uint16_t parts = 0;
  for (;;) {
    ++parts;
    bool given = false;
    const bool done = MLFE(cursor, partSize, [&given](std::string&) {
      given = true;
      return false;
    });
    // A line longer than a whole part ends the splitting in this part, as the writers do.
    if (done || !given || parts == 65535) return parts;
  }
}

int64_t MsgsBodySize(bool withAttachments) {
  int64_t total = 0;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    LineList* l = Msg.Body[p];
    if (l && (withAttachments || l->PartKind != PartEncoded)) total += l->Total;
  }
  return total;
}

int64_t MsgsTotalSize() {
  int64_t total = MsgsBodySize(true);
  auto add = [&](LineList* l) {
    if (l) total += l->Total;
  };
  if (Msg.Ready_F != 0) {
    add(Msg.HeaderTop_F);
    add(Msg.FooterTop_F);
    add(Msg.CopiedHeadersTop_F);
  }
  if (Msg.Ready_U != 0) add(Msg.HeaderTop_U);
  return total;
}

int64_t MsgsCountBodyLines() {
  int64_t count = 0;
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) {
    LineList* l = Msg.Body[p];
    if (!l) continue;
    for (LineNode* n = l->First; n; n = n->Next) {
      if (!n->Swapped) {
        ++count;
        continue;
      }
      int64_t pos = n->SwapPos;
      for (;;) {
        int len = SwapPeekLength(pos);
        if (len <= 0) break;
        ++count;
        pos += 1 + len;
      }
    }
  }
  return count;
}

void MsgsEnsureBlankLastLine() {
  LineList* last = nullptr;
  for (int p = MAX_BODY_PARTS; p >= 1 && !last; --p) last = Msg.Body[p];
  std::string line;
  if (!last || !LastLineOf(last, line) || line != "\r") MsgsAddLine(LineBody, "");
}

bool MsgsInsertBodyPartAtTop() {
  if (Msg.Body[MAX_BODY_PARTS]) {
    WriteLog(0, "[MsgsInsertBodyPartAtTop] Increase MAX_BODY_PARTS!");
    return false;
  }
  for (int p = MAX_BODY_PARTS; p >= 2; --p) Msg.Body[p] = Msg.Body[p - 1];
  Msg.Body[1] = nullptr;
  Msg.CurrentBodyPart = 1;
  return true;
}

void MergeBodyParts12() {
  LineList* a = Msg.Body[1];
  LineList* b = Msg.Body[2];
  const char* fault = nullptr;
  if (!a)
    fault = "Merge1&2: Top1 is NIL";
  else if (!b)
    fault = "Merge1&2: Top2 is NIL";
  else if (!a->Last)
    fault = "Merg1&2: Top1 has no lines";
  else if (a->Last->Next)
    fault = "Merge1&2: Last.Next is not NIL";
  else if (!b->First)
    fault = "Merg1&2: Top2 has no lines";
  else if (a->Locked)
    fault = "Merge1&2: Top1 is locked!";
  else if (b->Locked)
    fault = "Merge1&2: Top2 is locked!";
  if (fault) {
    WriteLog(0, fault);
    return;
  }
  a->Last->Next = b->First;
  a->Last = b->Last;
  a->Total += b->Total;
  if (!a->FirstInMemory) a->FirstInMemory = b->FirstInMemory;
  b->First = b->Last = nullptr;
  delete b;
  for (int p = 2; p < MAX_BODY_PARTS; ++p) Msg.Body[p] = Msg.Body[p + 1];
  Msg.Body[MAX_BODY_PARTS] = nullptr;
}

void MsgsCheckHeaderCRs() {
  const std::pair<const std::string*, const char*> fields[] = {
      {&Msg.FromUser_U, "FromUser_U"},         {&Msg.ToUser_U, "ToUser_U"},
      {&Msg.Subj_U, "Subj_U"},                 {&Msg.Date_U, "Date_U"},
      {&Msg.ApparentlyTo, "ApparentlyTo"},     {&Msg.ApparentlyFrom, "ApparentlyFrom"},
      {&Msg.ReplyTo_U, "ReplyTo_U"},           {&Msg.Sender_U, "Sender_U"},
      {&Msg.Newsgroups_U, "Newsgroups_U"},     {&Msg.Organisation_U, "Organisation_U"},
      {&Msg.InReplyTo_U, "InReplyTo_U"},       {&Msg.MessageId_U, "MessageId_U"},
  };
  for (const auto& [field, name] : fields)
    if (field->find('\r') != std::string::npos) WriteLog(0, std::string("[Msgs] Found #13 in Msg.") + name);
  const std::string& u = Msg.UUCP_From_;
  if (!u.empty()) {
    size_t cr = u.find('\r');
    if (cr == std::string::npos)
      WriteLog(0, "[Msgs] Missing #13 in Msg.UUCP_From_");
    else if (cr != u.size() - 1)
      WriteLog(0, "[Msgs] Badly placed #13 in Msg.UUCP_From_");
  }
}

}  // namespace crv
