/*
 * Copies *.MSG netmail into a JAM or Squish area and, unless told to keep the files, deletes each
 * one after its message is stored. All settings are checked before the first message is read, and
 * a failed check ends the import. Each file is then loaded into the global Msg, header first and
 * text second, and the area's import routine stores it from there. Files that are skipped or fail
 * to store stay in the directory, and the loop goes on with the next. The Squish and JAM finish
 * calls follow once, after the last file.
 */
#include "maintenance/netmailimport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "delivery/listserver.h"
#include "delivery/routetdb.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/ftnaddress.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/dotmsg.h"
#include "ftn/jam.h"
#include "ftn/jammail.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "ftn/origin.h"
#include "ftn/scan.h"
#include "ftn/squish.h"
#include "ftn/squishmail.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "ui/desktop.h"

namespace crv {

namespace {

void Report(bool interactive, const std::string& text) {
  WriteLogCont(text);
  if (interactive && DesktopShown()) ShowError(text);
}

// Returns false so that a check can report and leave in one statement. The beep holds the caller
// for over two seconds, even when not interactive.
bool Refuse(bool interactive, const std::string& text) {
  Report(interactive, text);
  ImportBeep();
  return false;
}

// A locked message: the owner may not write the file.
bool IsLockedFile(const std::string& path) {
  // A failing stat counts as not locked, which leaves the error to be logged by the open that
  // follows.
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0;
}

// In CP866 0x8D is a letter; elsewhere it is a soft carriage return and goes.
bool NamesCp866(const std::string& text) {
  for (const char* kludge : {"\x01" "CHRS: CP866", "\x01" "CHARSET: CP866"}) {
    const std::string k = kludge;
    // Tries each \x01 in the text, not just those at line starts, and ignores letter case.
    for (size_t at = text.find('\x01'); at != std::string::npos; at = text.find('\x01', at + 1)) {
      if (EqualNoCase(std::string_view(text).substr(at, k.size()), k)) return true;
    }
  }
  return false;
}

// The stored text, line by line, through the kludge processor (lines over 255 in pieces).
void ImportTextIntoMsg(const std::string& text) {
  const bool keep8D = NamesCp866(text);
  std::string held;
  std::string line;
  for (char c : text) {
    // The line ends at the carriage return, which stays in the line, so line feeds are dropped. A
    // 600-character line is passed on as pieces of 255, 255 and 90.
    if (c == '\n' || (c == '\x8D' && !keep8D)) continue;
    line += c;
    if (c == '\r' || line.size() == 255) {
      ProcessFtnKludgeLine(line, held);
      line.clear();
    }
  }
  // The last line may lack its carriage return. The finish call must follow even for an empty
  // text, as it takes over what is left in held.
  if (!line.empty()) ProcessFtnKludgeLine(line, held);
  FinishFtnKludgeParsing(held);
}

// The recipient names whose mail stays in the netmail directory (the name upper-cased).
bool ForTheGatewayItself(const std::string& upName) {
  if (upName == UpCaseStr(SysCfg.GatewayUser)) return true;
  if (FindMailingListByName(upName) >= 0) return true;
  if (upName == "LISTSERV" || upName == "LISTSERVER") return true;
  if (IsAreaFixName(upName)) return true;
  if (IsIgnoredFidoUser(upName)) return true;
  // Names with @ or ! are held back only while AcceptTo is set; otherwise they are imported like
  // other names.
  return SysCfg.AcceptTo != 0 && upName.find_first_of("@!") != std::string::npos;
}

}  // namespace

bool IsIgnoredFidoUser(const std::string& name) {
  // The list starts at index 1, and the second bound keeps a count above the maximum from reading
  // past it.
  for (int i = 1; i <= IgnoreFidoUserCount && i <= kMaxIgnoreFidoUsers; ++i)
    if (IgnoreFidoUsers[static_cast<size_t>(i)] == name) return true;
  return false;
}

void ImportBeep() {
  platform::ConsoleBeep();
  platform::SleepMs(200);
  platform::SleepMs(2000);
}

bool FidoMsgImport(const std::string& areaName, const std::string& address, bool keepFiles, bool interactive) {
  WriteLog(6, "Importing netmail messages from Fido *.MSG base");
  if (SysCfg.NetmailType != BaseMsg) {
    return Refuse(interactive, "The system netmail area must be of *.MSG type to use this option!");
  }
  const std::string name = UpCaseStr(TrimRight(areaName));
  // An empty name skips the lookup and is refused as an unknown area.
  const uint16_t areaNr = name.empty() ? NILRecordNr : GetAreaRecNrByName(name);
  AreaRecord area;
  if (areaNr == NILRecordNr || !ReadAreaRecord(areaNr, area)) {
    return Refuse(interactive, "Unknown or missing destination area name! " + name);
  }
  if (area.MsgBaseType != BaseSquish && area.MsgBaseType != BaseJam) {
    return Refuse(interactive, "Unsupported target base type! Must be JAM or Squish");
  }
  FtnAddress filter;
  const std::string addressText = UpCaseStr(TrimRight(address));
  // Without an address the filter stays as constructed, and a zone of 0 later means that any of
  // our AKAs will do.
  if (!addressText.empty() && (!TextToFtnAddress(addressText, filter) || !IsOurAka(filter))) {
    return Refuse(interactive, "This address is not defined as one of our system AKAs!");
  }
  const std::string dir = FidoMsgDirectory(SysCfg.NetmailPath);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Refuse(interactive, "Directory " + SysCfg.NetmailPath + " does not exist!");
  }
  std::unique_ptr<MessageBox> box;
  if (interactive && DesktopShown()) box = std::make_unique<MessageBox>("Importing Netmail messages into " + name, 14, false);

  bool ok = true;
  int imported = 0;
  std::vector<FidoMsgEntry> files;
  // A failed listing only clears ok, so the finish calls and the cleanup below still run.
  if (!ListFidoMsgFiles(dir, files)) {
    WriteLogIoError(IoErrorCode(errno), "Error reading " + dir);
    ok = false;
  }
  for (const FidoMsgEntry& entry : files) {
    const std::string path = dir + entry.Name;
    if (!entry.NumberValid) {
      WriteLogCont("Ignoring invalid name " + entry.Name);
      continue;
    }
    if (IsLockedFile(path)) {
      WriteLog(4, "Skipping " + entry.Name + " (locked message)");
      continue;
    }
    // Opened only to log an unopenable file separately from one that opens but can't be read.
    const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (probe < 0) {
      WriteLog(1, "Failed to open " + entry.Name);
      continue;
    }
    ::close(probe);
    FidoMsgHeaderRecord header;
    std::string text;
    if (!ReadFidoMsgFile(path, header, text)) {
      WriteLog(1, "Unable to read from " + entry.Name);
      continue;
    }
    // Msg is shared by all messages, so it is cleared before each one; otherwise fields of the
    // previous message could remain.
    MsgsReset(false);
    Msg.Ready_F = ReadyF_Netmail;
    FidoMsgHeaderIntoMsg(header);
    if (Msg.FromUser_F == "ARCmail") {
      if (SysCfg.Debug != 0) WriteLog(4, "Skipping " + entry.Name + " (from ARCmail)");
      continue;
    }
    if (SysCfg.Debug != 0) {
      WriteLog(3, "Import: From=" + std::to_string(header.OrigNet) + "/" + std::to_string(header.OrigNode) +
                      ", To=" + std::to_string(header.DestNet) + "/" + std::to_string(header.DestNode));
    }
    ImportTextIntoMsg(text);
    // Done after the text, whose kludges can carry zones, and sender before recipient, who borrows
    // the sender's zone: from zone 2, a recipient 0:5020/1 becomes 2:5020/1.
    if (Msg.FromAddr_F.zone == 0) CompleteFtnAddress(SysCfg.Aka[0], Msg.FromAddr_F);
    if (Msg.ToAddr_F.zone == 0 && Msg.FromAddr_F.zone != 0) Msg.ToAddr_F.zone = Msg.FromAddr_F.zone;
    const bool forUs = filter.zone != 0 ? SameFtnAddress(Msg.ToAddr_F, filter) : IsOurAka(Msg.ToAddr_F);
    if (!forUs || ForTheGatewayItself(UpCaseStr(Msg.ToUser_F))) continue;

    // Clears just the local bit; the other attributes are stored as they came.
    Msg.Attr_F &= static_cast<uint16_t>(~kFidoLocal);
    // The import calls' own results are not used here; a change in this counter across the call is
    // what tells that the message was not stored.
    const unsigned failuresBefore = MsgBase_StoreFailures();
    if (area.MsgBaseType == BaseJam) {
      JamImport(area.AreaName_F, area.MsgBasePath, "", false);
    } else {
      SquishImport(area);
    }
    if (MsgBase_StoreFailures() != failuresBefore) {
      WriteLog(1, "[FidoMsgImport] " + entry.Name + " was not stored and stays in " + dir);
      ok = false;
      continue;
    }
    ++imported;
    // A message whose file can't be deleted still counts as imported, but the import returns false
    // and the message is then in both places.
    if (!keepFiles && ::unlink(path.c_str()) != 0) {
      WriteLogIoError(IoErrorCode(errno), "[FidoMsgImport] Unable to delete " + path);
      ok = false;
    }
  }
  SquishFinish();
  JamFinish();
  WriteLogCont("Imported " + std::to_string(imported) + " messages.");
  // Closes the progress box, if one was opened, before returning.
  box.reset();
  MsgsReset(false);
  return ok;
}

}  // namespace crv
