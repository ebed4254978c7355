/*
 * Stores the message held in the global Msg in a message base, or dumps it as text. The import
 * functions mostly follow one path: adjust the fields of Msg for the kind of destination, obtain
 * an AreaRecord from the area database or from SysCfg, and hand it to Store, which picks the
 * writer by base type. Msg is shared state, so a change made for one destination is still there
 * for the next unless the function puts it back. Origin, text and attachment handling is plugged
 * in through hooks, which have to be set before the first import that relies on them.
 */
#include "ftn/msgimport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/gatewayentries.h"
#include "ftn/jammail.h"
#include "ftn/origin.h"
#include "ftn/squishmail.h"
#include "platform/files.h"

namespace crv {

namespace {

// Unset until the setters below are called. Each use tests the function pointer first, so a
// program that installs nothing still runs, without the origin, text or decoding step.
ImportOriginHooks originHooks;
EchoTextHooks textHooks;
ImportAttachmentDecoder attachmentDecoder = nullptr;

constexpr int kLogImportingNetmail = 11;  // "Importing of netmail"
constexpr uint16_t kAttrLocal = 0x0100;

bool Debug() { return SysCfg.Debug != 0; }

void SetOrigin(const std::string& tag, const AreaRecord& area) {
  if (originHooks.SetOriginForArea) originHooks.SetOriginForArea(tag, area);
}
void ResetOrigin() {
  if (originHooks.ResetOriginContext) originHooks.ResetOriginContext();
}

// The *.MSG and JAM writers take the tag of the base; the primary netmail base has its own.
void Store(const AreaRecord& area, const std::string& msgTag, const std::string& jamTag) {
  // The path stays empty unless the area decodes files, so a FilesPath left in the record does not
  // reach a writer when decoding is off. Squish takes the whole record instead of the separate
  // tag, path and decode values. A base type not listed, pass-through among them, stores nothing
  // and reports nothing.
  const std::string decodePath = area.DecodeFiles != 0 ? area.FilesPath : std::string();
  const bool decode = area.DecodeFiles != 0;
  switch (area.MsgBaseType) {
    case BaseMsg:
      ImportToFidoMsgArea(msgTag, area.MsgBasePath, decodePath, decode);
      break;
    case BaseSquish:
      SquishImport(area);
      break;
    case BaseJam:
      JamImport(jamTag, area.MsgBasePath, decodePath, decode);
      break;
    default:
      break;
  }
}

// Makes a record in memory for a base that is described by SysCfg and not by the area database.
// Both area names get the same text, so AreaName_F can serve as the tag for Store, and the
// subscriber chain is empty.
AreaRecord BuiltInArea(uint8_t kind, const std::string& name, uint8_t baseType, const std::string& path) {
  AreaRecord a;
  a.Deleted = 0;
  a.AreaType = kind;
  a.AreaName_U = name;
  a.AreaName_F = name;
  a.FirstSubscr = NILRecordNr;
  a.MsgBaseType = baseType;
  a.MsgBasePath = path;
  a.Keep_Days = 0;
  a.Max_Msg = 0;
  return a;
}

// ToUser_F and ToAddr_F from the first destination ("?" and the zero address without one).
void ToFromFirstDest() {
  if (Msg.FirstDest) {
    Msg.ToUser_F = Msg.FirstDest->Name;
    Msg.ToAddr_F = Msg.FirstDest->FtnAddress;
  } else {
    Msg.ToUser_F = "?";
    Msg.ToAddr_F = FtnAddress{};
  }
}

// Upper-case hex without a prefix; the caller puts the "$" in front.
std::string HexPointer(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return buf;
}

void AppendDestBlock(std::string& out, const DestRecord& d) {
  out += std::string("Destination: ") + DestTypeText(d.Kind) + "\n";
  // Any kind other than 2 or 3 is shown as "To", so an unexpected value still gives a readable
  // line.
  const char* kind = d.RecipientKind == 2 ? "  Cc  : " : d.RecipientKind == 3 ? "  Bcc : " : "  To  : ";
  out += kind;
  // Either a name or an FTN address is enough for the FTN form, with the RFC address in
  // parentheses if there is one. Only when both are missing does the RFC address stand alone.
  if (!d.Name.empty() || !IsEmptyFtnAddress(d.FtnAddress)) {
    out += "\"" + d.Name + "\" at " + FtnAddressToText(d.FtnAddress);
    if (!d.RfcAddress.empty()) out += " (" + d.RfcAddress + ")";
  } else {
    out += d.RfcAddress;
  }
  out += "\n";
  // Both 0 and NILRecordNr mean that no area belongs to the destination. If the record cannot be
  // read, the number is still printed, with the name of a blank record.
  if (d.AreaRecNr != 0 && d.AreaRecNr != NILRecordNr) {
    AreaRecord area;
    if (!ReadAreaRecord(d.AreaRecNr, area)) area = AreaRecord{};
    out += "  Area: " + Word2Str(d.AreaRecNr) + " / " + area.AreaName_F + "\n";
  }
}

// Lines that end in CR end the text line; a piece without one continues on the same line.
void AppendMessageLines(std::string& out, LineList* list) {
  // For example, the pieces "Hel" and "lo\r" come out as the single line "Hello\n".
  MFE(list, [&](std::string& line) {
    if (!line.empty() && line.back() == '\r') {
      out.append(line, 0, line.size() - 1);
      out += "\n";
    } else {
      out += line;
    }
    return false;
  });
}

}  // namespace

void SetImportOriginHooks(const ImportOriginHooks& hooks) { originHooks = hooks; }
const ImportOriginHooks& GetImportOriginHooks() { return originHooks; }

void SetEchoTextHooks(const EchoTextHooks& hooks) { textHooks = hooks; }

std::string TransFix_HeaderLine(const std::string& line) {
  return textHooks.TransFixHeaderLine != nullptr ? textHooks.TransFixHeaderLine(line) : line;
}

std::string FixOriginLine(const std::string& line) {
  return textHooks.FixOriginLine != nullptr ? textHooks.FixOriginLine(line) : line;
}

void SetImportAttachmentDecoder(ImportAttachmentDecoder decoder) { attachmentDecoder = decoder; }
// False also when no decoder is set, so a caller cannot tell that case from a decoder that
// declined.
bool DecodeImportAttachments(const std::string& decodePath, ImportAttachFile attach) {
  return attachmentDecoder != nullptr && attachmentDecoder(decodePath, attach);
}

void StoreByBaseType(const AreaRecord& area, const std::string& tag) { Store(area, tag, tag); }

AreaRecord BadAreaRecord() { return BuiltInArea(AreaLocal, "CrvBad", SysCfg.BadmailType, SysCfg.BadmailPath); }

AreaRecord DupeAreaRecord() {
  return BuiltInArea(AreaLocal, "CrvDupe", SysCfg.DupemailType, SysCfg.DupemailPath);
}

// The decode settings are copied only on request; ImportPrimaryNetmail asks for them only when the
// address is one of our own AKAs.
AreaRecord PrimaryNetmailAreaRecord(bool decode) {
  AreaRecord a = BuiltInArea(AreaNetmail, "Primary Netmail", SysCfg.NetmailType, SysCfg.NetmailPath);
  if (decode) {
    a.DecodeFiles = SysCfg.DecodeFiles;
    a.FilesPath = SysCfg.FilesPath;
  }
  return a;
}

void ImportEchomail(const AreaRecord& area, const std::string& tag) {
  // Leaves before Msg is touched, so a pass-through area has no effect on the destinations handled
  // after it.
  if (area.MsgBaseType == BasePassThrough) return;
  WriteLog(3, "Importing echomail message");
  Msg.ToUser_F = Msg.OrigToUser_F;
  Msg.ToAddr_F = FtnAddress{};
  Msg.Attr_F = 0;
  Msg.Flags_F = 0;

  // A message the gateway made itself takes the address of the area it is stored in; the other
  // destinations of the message keep its own.
  const FtnAddress savedFrom = Msg.FromAddr_F;
  if (Msg.FromAddr_F.domain == kNoDomainMarker) {
    // OriginAka counts from 1: 3 selects Aka[2], while 0 or a value above kAkaCount falls back to
    // 1 and selects Aka[0].
    size_t aka = area.OriginAka >= 1 && area.OriginAka <= kAkaCount ? area.OriginAka : 1;
    Msg.FromAddr_F = SysCfg.Aka[aka - 1];
    WriteLog(3, "Set From AKA to " + FtnAddressToText(Msg.FromAddr_F));
  }
  // The origin context must be set before Store and reset after it, so that it does not carry over
  // to the next import.
  SetOrigin(tag, area);
  Store(area, area.AreaName_F, area.AreaName_F);
  ResetOrigin();
  Msg.FromAddr_F = savedFrom;
}

void ImportAreaNetmail(uint16_t areaRecNr) {
  AreaRecord area;
  if (!ReadAreaRecord(areaRecNr, area)) area = EmptyAreaRecord();
  if (area.MsgBaseType == BasePassThrough) {
    if (Debug()) WriteLog(2, "No message base defined for " + area.AreaName_F);
    return;
  }
  WriteLog(3, "Importing (area) netmail");
  ToFromFirstDest();
  SetOrigin("00000000", area);
  Store(area, area.AreaName_F, area.AreaName_F);
  ResetOrigin();
}

void ImportPrimaryNetmail(const std::string& name, const FtnAddress& address) {
  if (LogSwitch(kLogImportingNetmail))
    WriteLog(3, "Importing (primary) netmail for \"" + name + "\" at " + FtnAddressToText(address));
  const bool ours = IsOurAka(address);
  Msg.ToUser_F = name;
  Msg.ToAddr_F = address;
  AreaRecord area = PrimaryNetmailAreaRecord(ours);
  Store(area, "Primary netmail", "Primary Netmail");
  // Only a *.MSG base asks for the editor rescan; the other base types do not.
  if (area.MsgBaseType == BaseMsg) CurrentRunEntries().NoteEditorRescanNeeded();

  // A message without a first body part makes no marker. The marker is an empty file, truncated if
  // it already exists, and a failure to create it is only logged.
  if (Msg.Body[1] != nullptr) {
    std::string dir = SysCfg.SystemPath;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string marker = dir + "IMPORTED.CL";
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::close(fd) != 0) WriteLogIoError(IoErrorCode(errno), "Error creating IMPORTED.CL");
  }
}

void ImportToBad() {
  if (SysCfg.BadmailType == BasePassThrough) {
    // Refused mail with nowhere to go is lost; the operator must see that without debug logging.
    WriteLog(1, "No BAD area defined");
    return;
  }
  WriteLog(4, "Writing message to BAD: " + Msg.BadReason);
  // The literal is split after \x01 because C is a hex digit: written in one piece, the escape
  // would swallow it. The inserted lines stay in Msg after the call.
  if (!Msg.BadReason.empty()) MsgsInsertLine(LineFtnHeader, "\x01" "CRVBAD_REASON: " + Msg.BadReason);
  // Inserted last so that it stands first: the kludge reader takes the area back from it in TOSSBAD.
  const std::string tag = TrimRight(Msg.Area_F);
  if (!tag.empty()) MsgsInsertLine(LineFtnHeader, "\x01" "CRVBAD_AREA: " + tag);
  AreaRecord area = BadAreaRecord();
  Progress_SetMerge(true);
  Store(area, area.AreaName_F, area.AreaName_F);
  Progress_SetMerge(false);
}

void ImportToDupe() {
  WriteLog(6, "Writing message to DUPE");
  const std::string tag = TrimRight(Msg.Area_F);
  if (!tag.empty()) MsgsInsertLine(LineFtnHeader, "\x01" "CRVDUPE:" + tag);
  ToFromFirstDest();
  AreaRecord area = DupeAreaRecord();
  Progress_SetMerge(true);
  Store(area, area.AreaName_F, area.AreaName_F);
  Progress_SetMerge(false);
}

void ImportToBbsArea(const DestRecord* /*dest*/) {
  const uint16_t emailArea = CurrentRuleEntries().BbsEmailAreaRecNr();
  const uint16_t plainArea = CurrentRuleEntries().BbsAreaRecNr();
  uint16_t recNr;
  // Mail that came from e-mail prefers the e-mail area, other mail the plain one, and each falls
  // back to the other. With only an e-mail area set, even mail that is not from e-mail goes there.
  if (Msg.FromEmail && emailArea != NILRecordNr)
    recNr = emailArea;
  else if (plainArea != NILRecordNr)
    recNr = plainArea;
  else
    recNr = emailArea;
  if (recNr == NILRecordNr) return;  // no BBS area in the rules: nothing to store
  AreaRecord area;
  if (!ReadAreaRecord(recNr, area)) return;
  SetOrigin("", area);
  // Clears just this bit and keeps the rest, so 0x0181 becomes 0x0081. The change remains in Msg
  // afterwards.
  Msg.Attr_F = static_cast<uint16_t>(Msg.Attr_F & ~kAttrLocal);
  Store(area, area.AreaName_F, area.AreaName_F);
  ResetOrigin();
}

// The whole text is built in memory and then written in one go; true means that both the write and
// the close succeeded.
bool WriteRfcBadDump(const std::string& reason, const DestRecord* trigger) {
  WriteLog(4, "Writing message to RFC bad directory");
  const std::string name = GetUniqueFileName(SysCfg.RfcBadPath, ".TXT");
  if (name.empty()) {
    // An errno of 0 is replaced by EIO so that the log line does not report a failure with a
    // success code.
    WriteLogIoError(IoErrorCode(errno == 0 ? EIO : errno), "Failed to create dump file: " + SysCfg.RfcBadPath);
    return false;
  }
  WriteLogCont(name);

  std::string out;
  out += "RFC bad file\n\n";
  out += "Created: " + Secs2DateStr(NowSecs()) + "\n";
  out += "Reason: " + reason + "\n\n";
  if (trigger) {
    bool inChain = false;
    // The trigger is compared by address with the chain before anything is read through it. A
    // pointer not found there is logged and never dereferenced, and the dump goes on without the
    // trigger section.
    for (const DestRecord* d = Msg.FirstDest; d; d = d->Next)
      if (d == trigger) inChain = true;
    if (!inChain) {
      WriteLog(0, "Invalid BadDestPtr: $" + HexPointer(trigger));
    } else {
      out += "---- following destinations trigged this dump ----\n";
      AppendDestBlock(out, *trigger);
      out += "---- end of destination info ----\n\n";
    }
  }
  out += "---- following were the destinations ----\n";
  for (const DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    if (d != Msg.FirstDest) out += "\n";
    AppendDestBlock(out, *d);
  }
  out += "---- end of destinations list ----\n\n";
  out += "---- message headers follow ----\n";
  AppendMessageLines(out, Msg.HeaderTop_U);
  out += "---- end of message headers ----\n\n";
  out += "---- message text follows ----\n";
  // Body parts are numbered from 1, so the loop includes MAX_BODY_PARTS and leaves out index 0.
  for (int part = 1; part <= MAX_BODY_PARTS; ++part) AppendMessageLines(out, Msg.Body[part]);
  out += "---- end of message text ----\n";

  // There is no O_CREAT, so this works only if GetUniqueFileName has already left a file under the
  // name; otherwise the open fails and the dump is reported as failed.
  int fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Failed to create dump file: " + name);
    return false;
  }
  int rc = platform::WriteFully(fd, out);
  // Closed even after a failed write, so the descriptor is not leaked. The write's own error code
  // takes precedence in the log, and errno is used only when the close alone failed.
  int closeRc = ::close(fd);
  if (rc != 0 || closeRc != 0) {
    WriteLogIoError(IoErrorCode(rc != 0 ? rc : errno), "Error writing dump file " + name);
    return false;
  }
  return true;
}

}  // namespace crv
