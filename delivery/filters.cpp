/*
 * Runs the stored message filters over the current message and carries out what they ask. Mappers
 * works out the message kind, walks the filter records in order, and for each candidate sets the
 * file-level search text and match flag before SearchPart tests the chosen part of Msg. Move,
 * copy, forward and CC change the destination chain during the scan. The other actions are left in
 * Msg.FilterUsed with the record position in Msg.FilterPos, from which SaveMessage and
 * ReadFilterBounce read the record again later. The match state and Msg are shared globals, so one
 * scan must finish before another begins.
 */
#include "delivery/filters.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "delivery/destchain.h"
#include "foundation/areaindex.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"

namespace crv {

namespace {

// Bits of FilterRecord::Kinds, so one filter can cover several kinds: 3 means netmail and
// echomail, and 0 fits no kind.
constexpr uint8_t kKindNetmail = 1, kKindEchomail = 2, kKindEmail = 4, kKindNews = 8;
// Bits of FilterRecord::Direction; 3 covers both directions.
constexpr uint8_t kDirInbound = 1, kDirOutbound = 2;
enum FilterParts : uint8_t { fpAll = 0, fpBody = 1, fpHeader = 2, fpFrom = 3, fpTo = 4, fpSubject = 5 };

// Match state of the filter under test.
std::string searchText;
// Sticky: once set, the match functions do nothing more until Mappers clears it for the next
// filter.
bool matched = false;
// Set once per scan from the message kind. The kind is a single bit, so ftnSide and rfcSide are
// not both true.
bool ftnSide = false;
bool rfcSide = false;

// Only the text is upper-cased here, so searchText must already be upper case. It must not be
// empty either, because find would then succeed in any non-empty text.
bool MatchFilterText(const std::string& text) {
  if (!matched && !text.empty() && UpCaseStr(text).find(searchText) != std::string::npos) matched = true;
  return matched;
}

// Tests one stored line at a time, so a phrase split over two stored lines is not found.
void MatchList(LineList* list) {
  if (matched || list == nullptr) return;
  MFE(list, [](std::string& line) { return MatchFilterText(line); });
}

void MatchBody() {
  for (int p = 1; p <= MAX_BODY_PARTS && !matched; ++p) MatchList(Msg.Body[p]);
}

void MatchFilterInDestinations(bool ftn, bool rfc) {
  for (const DestRecord* d = Msg.FirstDest; d != nullptr && !matched; d = d->Next) {
    if (ftn) {
      MatchFilterText(d->Name);
      MatchFilterText(FtnAddressToText(d->FtnAddress));
    }
    if (rfc) MatchFilterText(d->RfcAddress);
  }
}

// The header lists are taken from the message's own side only, and the area tag counts for
// echomail. Destinations are tested in both address forms whichever side the message is on.
void MatchFilterInHeaders() {
  if (rfcSide) MatchList(Msg.HeaderTop_U);
  if (ftnSide) {
    MatchList(Msg.HeaderTop_F);
    if (Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail) MatchFilterText(Msg.Area_F);
  }
  MatchFilterInDestinations(true, true);
}

// Leaves its answer in matched. A part number outside the enum tests nothing, so such a filter
// does not fire.
void SearchPart(uint8_t part) {
  switch (part) {
    case fpAll:
      MatchBody();
      MatchFilterInHeaders();
      if (ftnSide) MatchList(Msg.FooterTop_F);
      break;
    case fpBody:
      MatchBody();
      break;
    case fpHeader:
      MatchFilterInHeaders();
      break;
    case fpFrom:
      if (rfcSide) {
        MatchFilterText(Msg.FromUser_U);
        MatchFilterText(Msg.Sender_U);
        MatchFilterText(Msg.ReplyTo_U);
        MatchFilterText(Msg.ApparentlyFrom);
      }
      if (ftnSide) {
        MatchFilterText(Msg.FromUser_F);
        MatchFilterText(FtnAddressToText(Msg.FromAddr_F));
      }
      break;
    case fpTo:
      MatchFilterInDestinations(ftnSide, rfcSide);
      if (rfcSide) MatchFilterText(Msg.ApparentlyTo);
      // Echomail is addressed to a name held in the message, not in the destination chain, so
      // "all" is found here.
      if (Msg.Ready_F == ReadyF_Echomail) MatchFilterText(Msg.ToUser_F);
      break;
    case fpSubject:
      if (rfcSide) MatchFilterText(Msg.Subj_U);
      if (ftnSide) MatchFilterText(Msg.Subj_F);
      break;
    default:
      break;
  }
}

// The named area exists and can take the message (logged at level 2 when not).
bool FilterAreaUsable(const std::string& name) {
  uint16_t recNr = NILRecordNr;
  uint8_t sides = 0;
  return FindFilterArea(name, recNr, sides);
}

// A Forward or CC filter whose recipient is missing or of an unknown address type.
bool ForwardTargetUsable(const FilterRecord& f) {
  // Type 0 needs a name, type 1 an e-mail address and type 2 both. The FTN address itself is not
  // checked.
  switch (f.AddressType) {
    case 0: return !f.Name.empty();
    case 1: return !f.Email.empty();
    case 2: return !f.Email.empty() && !f.Name.empty();
    default: return false;
  }
}

std::string ActionText(const FilterRecord& f) {
  switch (f.Action) {
    case faMoveTo: return "Move to area " + f.Argument;
    case faCopyTo: return "Copy to area " + f.Argument;
    case faDelete: return "Delete message";
    case faForwardTo: return "Forward to " + FilterTargetText(f);
    case faCcTo: return "CC to " + FilterTargetText(f);
    case faBounceBack: return "Bounce back";
    case faBounceTo: return "Bounce to <to do>";
    case faRedirectTo: return "Redirect to " + f.Argument;
    case faSaveTo: return "Save to " + f.Argument;
    default: return "**ERROR**";
  }
}

// Continues after a short write: if 6 of 10 bytes are taken, the next call starts at offset 6 with
// 4 left. EINTR is retried, while a result of 0 counts as failure so that the loop cannot spin.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string FilterTargetText(const FilterRecord& f) {
  const std::string at = "\"" + f.Name + "\" at " + FtnAddressToText(f.Address);
  switch (f.AddressType) {
    case 0: return at;
    case 1: return f.Email;
    case 2: return f.Email + " via " + at;
    default: return "**ERROR**";
  }
}

// A direction of 3 adds no direction word and part 0 adds no part. Kinds 2, direction 1, part 5
// and text "  text " give "Move to area X (Inbound, 'TEXT' in Subject)" for a move to X.
std::string DescribeFilter(const FilterRecord& f) {
  if (f.Kinds == 0) return "disabled";
  std::string s = ActionText(f) + " (";
  if (f.Direction == kDirInbound) s += "Inbound, ";
  else if (f.Direction == kDirOutbound) s += "Outbound, ";
  s += "'" + UpCaseStr(Trim(f.SearchText)) + "'";
  static const char* const kParts[] = {"", " in Body", " in Header", " in From", " in To", " in Subject"};
  // The bound protects kParts, which has six entries, from a stored part number beyond 5.
  if (f.Part < 6) s += kParts[f.Part];
  return s + ")";
}

// An unknown address type adds nothing. After DropAllDestinations that would leave a forwarded
// message without a recipient, which is why Mappers checks ForwardTargetUsable first.
void AddFilterForwardDest(const FilterRecord& f) {
  const bool note = f.AddNote != 0;
  switch (f.AddressType) {
    case 0:
      AddFtnDest(f.Name, f.Address, note, gwtNormalTo);
      break;
    case 1:
      Address_AddRFCRaw(f.Email, 1, note, gwtNormalTo);
      AddFirstSystemDomain();
      break;
    case 2:
      AddRemoteGwDest(f.Name, f.Address, f.Email, note, gwtNormalTo);
      break;
    default:
      break;
  }
}

// The chain, the area slots and the two "added" flags describe the same destinations and have to
// be cleared together.
void DropAllDestinations() {
  FreeDestinations(false);
  ClearAreaRecNrs();
  // The distribution entries may be added again for the new area.
  Msg.DestEchoAdded = false;
  Msg.DestNewsAdded = false;
}

void Mappers(bool outbound) {
  uint8_t kind = 0;
  // The FTN states are tested first, so a message with both sides set is scanned as netmail or
  // echomail.
  if (Msg.Ready_F == ReadyF_ScannedNet || Msg.Ready_F == ReadyF_Netmail) kind = kKindNetmail;
  else if (Msg.Ready_F == ReadyF_ScannedEcho || Msg.Ready_F == ReadyF_Echomail) kind = kKindEchomail;
  else if (Msg.Ready_U == ReadyU_Mail) kind = kKindEmail;
  else if (Msg.Ready_U == ReadyU_News) kind = kKindNews;
  if (kind == 0) {
    WriteLog(0, "[Mappers] Failed to define Limit from " + Byte2Str(Msg.Ready_F) + "," + Byte2Str(Msg.Ready_U));
    return;
  }
  const uint8_t direction = outbound ? kDirOutbound : kDirInbound;
  if ((Msg.FilterKindsDone & kind) != 0) return;
  // Marked before the scan, so the early returns below count as done too. A repeated call for the
  // same kind does nothing, while a call under another kind still scans.
  Msg.FilterKindsDone |= kind;
  ftnSide = (kind == kKindNetmail || kind == kKindEchomail) && Msg.Ready_F != 0;
  rfcSide = (kind == kKindEmail || kind == kKindNews) && Msg.Ready_U != 0;

  FilterRecord f;
  int32_t pos = -1;
  for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) {
    if ((f.Kinds & kind) == 0) continue;
    searchText = UpCaseStr(Trim(f.SearchText));
    // An empty text would match almost any message, so the filter is passed over.
    if (searchText.empty()) continue;
    matched = false;
    if ((f.Direction & direction) != 0) SearchPart(f.Part);
    // A bounce is not bounced again, which could otherwise loop between two systems. Other actions
    // still apply to it.
    if (matched && (f.Action == faBounceBack || f.Action == faBounceTo) && Msg.IsBounce) matched = false;
    if (!matched) continue;

    // Keeps an exported message from being put back into the area it comes from. The action is not
    // looked at, only whether the argument names that area.
    if (Msg.ExportArea != NILRecordNr && !f.Argument.empty()) {
      uint16_t named = GetAreaRecNrByName(f.Argument);
      if (named != NILRecordNr && named == Msg.ExportArea) {
        WriteLog(3, "Skipping Filter (is ExportArea): " + DescribeFilter(f));
        continue;
      }
    }
    // A target that cannot take the message leaves the destinations as they are.
    const bool areaAction = f.Action == faMoveTo || f.Action == faCopyTo;
    const bool forwardAction = f.Action == faForwardTo || f.Action == faCcTo;
    // Checked before anything is dropped, because a move or forward frees the old destinations
    // first. The area case was already logged by the lookup.
    if ((areaAction && !FilterAreaUsable(f.Argument)) || (forwardAction && !ForwardTargetUsable(f))) {
      if (forwardAction) WriteLog(2, "Filter has no usable recipient; skipped: " + DescribeFilter(f));
      continue;
    }
    WriteLog(6, "Applying Filter: " + DescribeFilter(f));
    Msg.FilterMoveAction = f.Action;
    // Copy and CC let the scan go on, so later filters see the extended chain. Every other known
    // action ends it.
    switch (f.Action) {
      case faMoveTo:
        DropAllDestinations();
        AddFilterAreaToSlots(f.Argument, f.AddNote != 0);
        return;
      case faCopyTo:
        AddFilterAreaDests(f.Argument, f.AddNote != 0);
        break;
      case faForwardTo:
        DropAllDestinations();
        AddFilterForwardDest(f);
        return;
      case faCcTo:
        AddFilterForwardDest(f);
        break;
      case faDelete:
      case faBounceBack:
      case faBounceTo:
      case faRedirectTo:
      case faSaveTo:
        Msg.FilterUsed = f.Action;
        // The position is kept because the record is read again when the action is carried out.
        Msg.FilterPos = pos;
        return;
      default:
        break;
    }
  }
}

// Turns each carriage return into a newline and adds none to an unfinished rest: "a\rrest" becomes
// "a\nrest". An empty line writes nothing and succeeds.
bool WriteSaveLine(int fd, const std::string& line) {
  size_t start = 0;
  std::string out;
  out.reserve(line.size() + 1);
  while (start < line.size()) {
    size_t cr = line.find('\r', start);
    if (cr == std::string::npos) {
      out.append(line, start, std::string::npos);
      break;
    }
    out.append(line, start, cr - start);
    out += '\n';
    start = cr + 1;
  }
  return WriteAll(fd, out);
}

bool SaveMessage() {
  FilterRecord f;
  if (!ReReadFilter(Msg.FilterPos, f)) {
    WriteLog(1, "Cannot read the filter of a SAVE action");
    return false;
  }
  std::string name;
  int fd = -1;
  // A name already taken is never overwritten: the next serial is tried.
  for (int tries = 0; tries < 1000; ++tries) {
    name = f.Argument + NextMsgIdSerial();
    // O_EXCL makes an existing name fail with EEXIST, the one error a new serial can cure. Any
    // other error, such as a missing directory, ends the loop at once.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Cannot create SAVE file " + name);
    return false;
  }
  WriteLog(6, "Saving message in " + name);
  bool ok = true;
  // After the first failed write ok stays false, and the remaining lists are skipped.
  auto save = [&](LineList* list) {
    if (ok && list != nullptr) MFE(list, [&](std::string& line) {
      ok = WriteSaveLine(fd, line);
      return !ok;
    });
  };
  if (Msg.Ready_U != 0) {
    save(Msg.HeaderTop_U);
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) save(Msg.Body[p]);
  } else {
    save(Msg.HeaderTop_F);
    save(Msg.CopiedHeadersTop_F);
    for (int p = 1; p <= MAX_BODY_PARTS; ++p) save(Msg.Body[p]);
    save(Msg.FooterTop_F);
  }
  // Taken before the logging call, which may change errno.
  const int writeErrno = errno;
  if (!ok) WriteLogIoError(IoErrorCode(writeErrno), "Cannot write SAVE file " + name);
  // A delayed write error may show up only at close, so it also turns the result to false.
  if (::close(fd) != 0 && ok) {
    WriteLogIoError(IoErrorCode(errno), "Cannot close SAVE file " + name);
    ok = false;
  }
  return ok;
}

bool ReadFilterBounce(int32_t filterPos, FilterBounceTarget& target) {
  FilterRecord f;
  if (!ReReadFilter(filterPos, f)) return false;
  // Cleared only after a successful read: a failed read leaves the caller's target untouched, and
  // a reused one keeps no old fields.
  target = FilterBounceTarget{};
  target.AddressType = f.AddressType;
  target.FtnName = f.Name;
  target.FtnAddr = f.Address;
  target.RfcAddress = f.Email;
  target.Text = f.Argument;
  return true;
}

}  // namespace crv
