// *.MSG ARCmail attaches of a FrontDoor system: the bundles they name are listed for packing.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/bundles.h"
#include "ftn/dotmsg.h"
#include "ftn/kludges.h"
#include "ftn/origin.h"
#include "ui/screen.h"

namespace crv {

// ---- ARCmail attaches ---------------------------------------------------------------------------

namespace {
std::string TrimBlanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
// The read-only attribute of other systems is a file without write permission bits (also for root,
// whom access() would let write).
bool IsReadOnly(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}
off_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}
bool EscPressed() { return KeyPressed() && ReadKey() == kKeyEsc; }
}  // namespace

void FidoMsg_ArcmailScan() {
  if (SysCfg.MailerType != 1 || SysCfg.NetmailType != 1) {
    WriteLog(0, "FidoMsg_ArcmailScan: not supposed to be here!");
    return;
  }
  std::string path = SysCfg.NetmailPath;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!IsDirectory(path)) {
    WriteLog(2, "Directory " + path + " does not exist!");
    return;
  }
  std::string dir = FidoMsgDirectory(path);
  std::vector<FidoMsgEntry> files;
  if (!ListFidoMsgFiles(dir, files)) return;
  for (const FidoMsgEntry& f : files) {
    if (AbortFlag) break;
    std::string name = dir + f.Name;
    if (!f.NumberValid) {
      WriteLog(4, "Ignoring invalid number in *.MSG filename " + f.Name);
      continue;
    }
    if (IsReadOnly(name)) {
      if (SysCfg.Debug) WriteLog(4, "Skipping locked message " + f.Name);
      continue;
    }
    if (SizeOf(name) > 390) continue;  // an attach message holds little more than its header
    if (EscPressed()) {
      AbortFlag = true;
      break;
    }
    FidoMsgHeaderRecord h;
    std::string text;
    if (!ReadFidoMsgFile(name, h, text)) continue;
    if ((h.Attr & (kFidoSent | kFidoFileRequest)) || !(h.Attr & kFidoFileAttached) ||
        TrimBlanks(h.FromName) != "ARCmail")
      continue;
    MsgsNew();
    ResetKludgeParseState();
    Msg.Ready_F = ReadyF_ScannedNet;
    if (!FidoMsgReadIntoMsg(name, h)) continue;
    Msg.FromUser_F = "ARCmail";
    if (Msg.Flags_F & FlagBit(flgLOK)) continue;
    if (Msg.FromAddr_F.zone == 0) CompleteFtnAddress(SysCfg.Aka[0], Msg.FromAddr_F);
    if (Msg.ToAddr_F.zone == 0) Msg.ToAddr_F.zone = Msg.FromAddr_F.zone;
    if (!IsOurAka(Msg.FromAddr_F)) continue;
    std::string file = Msg.Subj_F.substr(0, Msg.Subj_F.find(' '));
    // A full path (a drive letter, or from the root) names a file we can look for.
    bool fullPath = (file.size() > 1 && file[1] == ':') || (!file.empty() && file[0] == '/');
    if (fullPath && !KeepFA && SizeOf(file) < 0) {
      WriteLog(4, "Attached file no longer exists for " + name + "; deleting");
      if (::unlink(name.c_str()) != 0)
        WriteLogIoError(IoErrorCode(errno), "Failed to delete empty file attach message");
      continue;
    }
    RegisterAttachedBundle(file, Msg.ToAddr_F);
  }
  MsgsNew();
}

}  // namespace crv
