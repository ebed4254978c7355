#include "delivery/tunnelsweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/emaildelivery.h"
#include "delivery/routetdb.h"
#include "delivery/rulestatements.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "ftn/outbound.h"
#include "ftn/tunnel.h"
#include "internet/fileinbody.h"
#include "internet/rfcreplies.h"
#include "platform/files.h"

namespace crv {

namespace {

// Where an archive waits while its e-mail is written: outside every tunnel's mask.
constexpr char kSendingDir[] = ".tunnel/";

std::string WithSlash(const std::string& dir) { return dir.empty() ? "./" : (dir.back() == '/' ? dir : dir + "/"); }

void SweepOne(const std::string& dir, const std::string& base, int64_t minSize, const std::string& address,
              bool isSeat) {
  const int64_t newest = NewestFileTime(dir, base);
  if (newest != -1) SendTunnelFiles(dir, base, newest, minSize, address, isSeat);
}

// Mails one archive that waits at Sending; true when its e-mail was written whole.
bool MailArchive(const std::string& sending, const std::string& address) {
  MsgsReset(false);
  NewRfcMessage(address, "mailtunnel", "Carvelink DeroRireze Server", "DeroRireze Delivery");
  AddFileToBody(sending, false, false, false, AttachSource::Local);
  const unsigned failures = MsgBase_StoreFailures();
  const unsigned parked = ParkedForUnwrittenJobs();
  const uint8_t result = DeliverNow();
  MsgsReset(false);
  // Parked for the operator is not sent: the archive waits for the next run.
  return result != NotDelivered && MsgBase_StoreFailures() == failures && ParkedForUnwrittenJobs() == parked;
}

// A run stopped between the move of an archive to Sending and its delete (or whose move back
// failed) left it there, where no sweep looks: it goes back under its name, or a free one with
// a counter when a new archive has taken that, and is mailed with the others.
void TakeBackStranded(const std::string& dir) {
  const std::string sendingDir = dir + kSendingDir;
  std::vector<std::string> names;
  if (platform::ListDirectory(sendingDir, names) != 0) return;
  for (const std::string& name : names) {
    const std::string from = sendingDir + name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string back = dir + name;
    WriteLog(1, "Taking back " + from + ", left by a stopped run");
    if (!RenameWithCounter(from, back)) WriteLogIoError(IoErrorCode(errno), "Error renaming " + from + " back to " + back);
    else if (back != dir + name) WriteLogCont("  " + dir + name + " exists; taken back as " + back);
  }
}

}  // namespace

bool SendSeatTunnel(const std::string& fileName, const std::string& address) {
  WriteLog(6, "Tunneling (SEAT) " + fileName + " to " + address);
  WriteLog(1, "** NOT IMPLEMENTED YET; STOP USING IT **");
  return false;
}

void SendTunnelFiles(const std::string& directory, const std::string& base, int64_t newestTime, int64_t minSize,
                     const std::string& address, bool isSeat) {
  const std::string dir = WithSlash(directory);
  for (;;) {
    const TunnelArchiveFile* next = nullptr;
    const std::vector<TunnelArchiveFile> files = TunnelArchivesOf(dir, base);
    for (const TunnelArchiveFile& f : files) {
      // The newest archive below the minimum size is still being filled.
      if (f.mtime == newestTime && f.size < minSize) continue;
      next = &f;
      break;
    }
    if (next == nullptr) return;
    const std::string file = dir + next->name;
    if (isSeat) {
      SendSeatTunnel(file, address);
      return;
    }
    WriteLog(6, "Tunneling " + file + " to " + address);
    const std::string sendingDir = dir + kSendingDir;
    const std::string sending = sendingDir + next->name;
    int err = platform::MakeDirTree(sendingDir);
    if (err == 0) err = platform::RenameNoReplace(file, sending);
    if (err != 0) {
      WriteLogIoError(IoErrorCode(err), "Error renaming " + file + " to " + sending);
      WriteLogCont("Security abort");
      return;
    }
    if (!MailArchive(sending, address)) {
      WriteLog(1, "The e-mail of " + file + " could not be written; it waits for the next run");
      if (int back = platform::RenameNoReplace(sending, file); back != 0) {
        WriteLogIoError(IoErrorCode(back), "Error renaming " + sending + " back to " + file);
        WriteLogCont("Security abort");
      }
      return;
    }
    if (::unlink(sending.c_str()) != 0) {
      // Mailed once: it stays out of the mask, so it is never mailed again.
      WriteLogIoError(IoErrorCode(errno), "Error deleting " + sending);
      WriteLogCont("Security abort");
      return;
    }
  }
}

void SweepMailTunnels() {
  const std::string dir = WithSlash(SysCfg.OutboundDir);
  TakeBackStranded(dir);
  // Copied first: delivering the e-mails walks the table again.
  std::vector<TunnelRecord> rules;
  OwnedPtrList<TunnelRecord>& table = RouteTables.TunnelTable;
  for (TunnelRecord* r = table.First(); r; r = table.Next())
    if (r->IsTo == 1) rules.push_back(*r);
  for (const TunnelRecord& r : rules)
    SweepOne(dir, r.FileName, static_cast<int64_t>(r.MinimumSize) * 1024, r.Email, r.UseSeat != 0);
  const uint16_t count = GetUserCount();
  for (uint16_t nr = 1; nr <= count; ++nr) {
    UserRecord u;
    if (!ReadUserRecord(nr, u) || u.Deleted != 0 || u.UserType != UserFtn) continue;
    if (u.Ftn.SendFormat != SendMailTunnel && u.Ftn.SendFormat != SendSeat) continue;
    if (Trim(u.Ftn.TunnelEmail).empty()) continue;
    SweepOne(dir, TunnelArchiveBaseName(u), static_cast<int64_t>(u.Ftn.ArchiveLimit), Trim(u.Ftn.TunnelEmail),
             u.Ftn.SendFormat == SendSeat);
  }
  MsgsReset(false);
}

}  // namespace crv
