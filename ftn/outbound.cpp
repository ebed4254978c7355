/*
 * Turns the packets a run has built into mail that a mailer can pick up. PackFtnOutbound makes the
 * outbound the current directory, so packet names are bare there, and for each matching name it
 * repairs the packet if needed and passes it to PackQQQFile. The header yields the destination,
 * the destination yields the link settings, and those pick the tunnel hook or one of three
 * mailer-specific packers. The packers share one order: give the packet its mailer name, archive
 * or place it, list it, and only after that drop the build name. The archiver table, tunnel hooks
 * and netmail importer are unit-wide state that is set before packing starts.
 */
#include "ftn/outbound.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/filetools.h"
#include "foundation/ftndate.h"
#include "foundation/globals.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/users.h"
#include "ftn/arcmailname.h"
#include "ftn/binkley.h"
#include "ftn/bundles.h"
#include "ftn/dbridge.h"
#include "ftn/dotmsg.h"
#include "ftn/gatewayentries.h"
#include "ftn/jammail.h"
#include "ftn/kludges.h"
#include "ftn/msgimport.h"
#include "ftn/tosser.h"
#include "platform/files.h"
#include "ui/screen.h"

namespace crv {
namespace {

// Null until LoadArchiverTable and again after Pack_Init or FreeArchiverTable; AddPacketToArchive
// then reads the commands into a local copy for each packet.
std::unique_ptr<ArchiverRecord> g_archivers;
// The three pointers start out null and may be set independently, so each is tested just before
// its call.
TunnelHooks g_tunnels;
// While this is null, AnnounceBundle stores its netmail through ImportPrimaryNetmail.
PrimaryNetmailImporter g_importer = nullptr;

// Also the number of bytes ReadPktAddresses asks for. A type 2+ packet may be shorter than this
// and is still accepted from 58 bytes on.
constexpr size_t kP2kHeadSize = 129;
constexpr size_t kPktHeadSize = 58;

bool DebugLogging() { return SysCfg.Debug != 0 || DebugOption; }

// An empty string stays empty instead of becoming "/", which would turn "no directory" into the
// root.
std::string WithSlash(std::string s) {
  if (!s.empty() && s.back() != '/') s += '/';
  return s;
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A staged name such as "0000abcd.pkt" has exactly twelve characters and passes through whole; a
// longer one loses its front, never its extension.
std::string LastTwelve(const std::string& s) { return s.size() > 12 ? s.substr(s.size() - 12) : s; }

// Two names of one file.
bool SameFile(const std::string& a, const std::string& b) {
  // Device and inode together identify a file, so two hard links to one packet match although
  // their names differ. If either name cannot be examined the answer is false, which callers take
  // as "not ours".
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// An empty result means the directory could not be read; PackFtnOutbound then leaves out the
// change back at its end.
std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return std::string();
  return buf.data();
}

// The text of a name from its first "." on, lower case.
std::string FirstExt(const std::string& name) {
  // Searching from the front is deliberate in its effect: "00000004.tmp.bak" yields ".tmp.bak", so
  // it does not match a build extension of ".tmp".
  size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : LoCaseStr(name.substr(dot));
}

// Everything the packer uses of the link a packet goes to.
struct LinkData {
  // Stays NILRecordNr for a destination without a link record, and is passed on in that form to
  // the naming and tunnel calls.
  uint16_t UserRecNr = NILRecordNr;
  bool IsLink = false;
  uint8_t Compression = ctNone;
  uint8_t SendFormat = SendNormal;
  FtnAddress Address;
  std::string SysOp = "SysOp";
  // Counts from 1: the value 1 means SysCfg.Aka[0]. Zero or a number beyond the table lets
  // AnnounceBundle look for the best match.
  uint8_t ExportAka = 0;
  uint32_t ArchiveLimit = 0;
  std::string OutboundPath;  // the link's own directory, with '/', or empty
};

// Begins with values that suit an unknown destination, the default archiver and normal sending,
// and overwrites them when the lookup gives an FTN user. Address is then taken from the user
// record, so busy flags, flow entries and netmails go by the link's address and not by the one in
// the packet header.
LinkData GetLinkData(const FtnAddress& dest) {
  LinkData d;
  d.Compression = SysCfg.DefaultArchiver;
  d.Address = dest;
  uint16_t recNr = NILRecordNr;
  UserRecord user;
  if (FindUserByFtnAddress(dest, recNr) && recNr != NILRecordNr && ReadUserRecord(recNr, user) &&
      user.UserType == UserFtn) {
    d.UserRecNr = recNr;
    d.IsLink = true;
    d.Compression = user.Ftn.Compression;
    d.SendFormat = user.Ftn.SendFormat;
    d.Address = user.Ftn.Address;
    d.SysOp = user.Ftn.SysOp;
    d.ExportAka = user.Ftn.ExportAka;
    d.ArchiveLimit = user.Ftn.ArchiveLimit;
  }
  // The own directory belongs to the link of exactly this address.
  uint16_t exact = GetUserRecNrByFtnAddress(dest.zone, dest.net, dest.node, dest.point);
  // The same record variable is filled a second time. That is harmless because the first lookup's
  // fields have been copied into the result already.
  if (exact != NILRecordNr && ReadUserRecord(exact, user) && user.UserType == UserFtn &&
      !Trim(user.Ftn.OutboundPath).empty()) {
    d.OutboundPath = WithSlash(Trim(user.Ftn.OutboundPath));
    if (DebugLogging()) WriteLog(7, FtnAddressToText(dest) + " uses outbound " + d.OutboundPath);
  }
  return d;
}

// Archive base names of the Binkley and d'Bridge outbounds: the address differences for a node.
std::string NodeBaseName(const PktAddresses& pkt) {
  // The casts let a negative difference wrap to 16 bits, so each half is four hex digits. From
  // 200/5 to 201/2 the differences are -1 and 3, giving "ffff0003".
  return LoCaseStr(Word2Hex(static_cast<uint16_t>(pkt.Orig.net - pkt.Dest.net)) +
                   Word2Hex(static_cast<uint16_t>(pkt.Orig.node - pkt.Dest.node)));
}

// A bare packet goes into a link's own directory. When it cannot, it is given its build name back so
// that the next run packs it again instead of leaving an unlisted .pkt behind.
bool MovePacketTo(const std::string& packet, const std::string& dir, const std::string& arcName,
                  const std::string& buildName) {
  const std::string dest = dir + arcName;
  // A stopped run moved this very packet there already.
  if (ExpandPath(packet) != ExpandPath(dest) && SameFile(packet, dest)) {
    if (::unlink(packet.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Error deleting " + packet);
    return true;
  }
  if (MoveFile(packet, dest)) return true;
  WriteLog(1, "Error moving " + arcName + " to " + dir);
  if (FileExists(packet)) UnstagePkt(packet, buildName);
  return false;
}

// The busy flag is held from before staging until the flow entry is written, so a mailer that
// honours it does not see a half-built bundle. Every return after the flag has been set must clear
// it again.
bool PackForBinkley(const std::string& name, const PktAddresses& pkt, const LinkData& link, uint8_t sendFormat) {
  const bool ownPath = !link.OutboundPath.empty();
  const std::string dir = ownPath ? link.OutboundPath : BinkleyOutboundDir(pkt.Dest);
  // A true result means that somebody else holds the flag. This is the one exit that must not
  // clear it, since the flag is not ours.
  if (SetBinkleyBusyFlag(dir, link.Address)) {
    WriteLogCont("Skipping " + name + " because Binkley node is busy");
    return false;
  }
  std::string packet = name;
  if (!StageAsPkt(pkt.IsP2k, packet)) {
    ClearBinkleyBusyFlag(dir, link.Address);
    return false;
  }
  // A crash packet goes out bare even for a link that has an archiver. The other two mailers go by
  // the compression setting alone.
  const bool archive = link.Compression != ctNone && sendFormat != SendCrash;
  std::string arcName;
  if (archive) {
    // Points share their boss node's directory, so the point number itself is the base name: point
    // 7 gives "00000007". Nodes get the address differences.
    const std::string base = pkt.Dest.point > 0 ? LoCaseStr(Long2Hex(pkt.Dest.point)) : NodeBaseName(pkt);
    arcName = LoCaseStr(base + ChooseArcmailName(base, link.UserRecNr, dir));
    if (!AddPacketToArchive(dir, arcName, packet, link.Address, link.Compression)) {
      // Taking back the second name leaves only the build name, so the next run sees an unpacked
      // packet again.
      UnstagePkt(packet, name);
      ClearBinkleyBusyFlag(dir, link.Address);
      return false;
    }
  } else {
    arcName = LastTwelve(NameOf(packet));
    // The packet is in place before any flow line names it.
    if (!MovePacketTo(packet, dir, arcName, name)) {
      ClearBinkleyBusyFlag(dir, link.Address);
      return false;
    }
  }
  // In a Binkley-style flow file "^" asks the mailer to delete the file once it is sent. The last
  // argument is false for a link with its own directory, which gets no flow file.
  AddBinkleyFlowEntry("^", dir, arcName, link.Address, sendFormat, !ownPath);
  ClearBinkleyBusyFlag(dir, link.Address);
  return true;
}

// Builds a file-attach netmail in the global Msg and hands it to the importer. MsgsNew has to come
// first because the fields are set on top of the message it prepares, and the flag bits must be
// set before WriteFlagsKludge puts them into the message.
void AnnounceBundle(const std::string& dir, const std::string& arcName, const LinkData& link, uint8_t sendFormat) {
  MsgsNew();
  Msg.Date_F = GetFtnDateNow();
  Msg.Attr_F = kFidoPrivate | kFidoFileAttached | kFidoKillSent | kFidoLocal;
  // TFS asks for the bundle to be truncated after sending and KFS for it to be deleted; any
  // ArcmailFlag other than 1 gives KFS.
  uint32_t flags = SysCfg.ArcmailFlag == 1 ? FlagBit(flgTFS) : FlagBit(flgKFS);
  switch (sendFormat) {
    case SendNormal: break;
    case SendHold: Msg.Attr_F |= kFidoHold; break;
    case SendCrash: Msg.Attr_F |= kFidoCrash; break;
    case SendDirect: flags |= FlagBit(flgDIR); break;
    default: WriteLog(1, "Unexpected situation 1 in PackFtnOutbound ** PLEASE REPORT **"); break;
  }
  SetFtnFlagsBits(flags);
  WriteFlagsKludge();
  Msg.Area_F = "Netmail";

  FtnAddress aka;
  // The upper bound is inclusive because the number is one-based: with 3 AKAs, 3 is valid and
  // picks index 2.
  if (link.ExportAka >= 1 && link.ExportAka <= SysCfg.Aka.size()) {
    aka = SysCfg.Aka[link.ExportAka - 1];
  } else {
    FindBestAka(link.Address, aka);
    if (DebugLogging())
      WriteLog(6, "Matched System AKA " + FtnAddressToText(aka) + " to " + FtnAddressToText(link.Address));
  }
  Msg.FromUser_F = "ARCmail";
  Msg.FromAddr_F = aka;
  // In a file-attach netmail the subject names the file, hence the directory in front of the
  // bundle name.
  Msg.Subj_F = CutShort(dir + arcName, 71);
  Msg.Ready_F = ReadyF_Netmail;
  // The default in LinkData covers only unknown destinations. A link record with a blank SysOp
  // overwrites that default, so the fallback is needed here again.
  Msg.ToUser_F = Trim(link.SysOp).empty() ? std::string("SysOp") : link.SysOp;
  Msg.ToAddr_F = link.Address;
  (g_importer != nullptr ? g_importer : ImportPrimaryNetmail)(Msg.ToUser_F, link.Address);
  CurrentRunEntries().NoteMailerRescanNeeded();
}

// Only a new bundle is announced, because packets added later travel with the netmail that already
// exists for it. The send format affects nothing but the attributes of that netmail: a crash
// packet is archived like others. The size goes to GetArcmailBundleName together with the link's
// archive limit.
bool PackForFrontDoor(const std::string& name, const PktAddresses& pkt, const LinkData& link, uint8_t sendFormat,
                      int64_t size) {
  std::string packet = name;
  if (!StageAsPkt(pkt.IsP2k, packet)) return false;
  const std::string dir = link.OutboundPath.empty() ? WithSlash(SysCfg.OutboundDir) : link.OutboundPath;
  std::string arcName;
  bool isNew = false;
  if (link.Compression != ctNone) {
    arcName = GetArcmailBundleName(dir, pkt.Dest, pkt.Orig, isNew, link.UserRecNr, link.ArchiveLimit, size);
    if (!AddPacketToArchive(dir, arcName, packet, link.Address, link.Compression)) {
      UnstagePkt(packet, name);
      return false;
    }
  } else {
    arcName = LastTwelve(NameOf(packet));
    // A bare packet is a file of its own, so each one needs its own announcement.
    isNew = true;
    // Without a directory of its own the link's packet stays where it was staged, since that is
    // already the outbound.
    if (!link.OutboundPath.empty() && !MovePacketTo(packet, dir, arcName, name)) return false;
  }
  if (isNew) AnnounceBundle(dir, arcName, link, sendFormat);
  return true;
}

// Unlike the FrontDoor path, a queue entry is requested for each packet, including one that joined
// an existing bundle, so a normal and a crash packet in one bundle both reach the queue.
bool PackForDBridge(const std::string& name, const PktAddresses& pkt, const LinkData& link, uint8_t sendFormat) {
  std::string packet = name;
  if (!StageAsPkt(pkt.IsP2k, packet)) return false;
  // The queue names the directory that really holds the file, the link's own one included.
  const std::string dir = link.OutboundPath.empty() ? WithSlash(SysCfg.OutboundDir) : link.OutboundPath;
  std::string arcName;
  if (link.Compression != ctNone) {
    // Dropping the first hex digit of the node makes room for the "p" within eight characters:
    // node 2, point 7 gives "p" + "002" + "0007", that is "p0020007".
    const std::string base =
        pkt.Dest.point > 0 ? "p" + LoCaseStr(Word2Hex(pkt.Dest.node).substr(1) + Word2Hex(pkt.Dest.point))
                           : NodeBaseName(pkt);
    arcName = LoCaseStr(base + ChooseArcmailName(base, link.UserRecNr, dir));
    if (!AddPacketToArchive(dir, arcName, packet, link.Address, link.Compression)) {
      UnstagePkt(packet, name);
      return false;
    }
  } else {
    arcName = LastTwelve(NameOf(packet));
    if (!link.OutboundPath.empty() && !MovePacketTo(packet, dir, arcName, name)) return false;
  }
  AddToDBridgeQueue(arcName, link.Address, sendFormat, dir);
  return true;
}

}  // namespace

// ---- Packet headers ------------------------------------------------------------------------------

bool ReadPktAddresses(int fd, PktAddresses& pkt) {
  uint8_t head[kP2kHeadSize] = {};
  size_t got = 0;
  // Reads may come back short, so the loop goes on until the buffer is full. End of file and a
  // real error both end it, and the byte count decides below whether the header is usable.
  while (got < sizeof head) {
    ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  pkt = PktAddresses{};
  // The full 129 bytes are required as well as the signature, because the destination domain lies
  // behind the 58 bytes that suffice for the other format.
  if (got == kP2kHeadSize && head[0] == 'P' && head[1] == '2' && head[2] == 'K') {
    pkt.IsP2k = true;
    pkt.Orig = {GetU16(head + 7), GetU16(head + 9), GetU16(head + 11), GetU16(head + 13), GetPStr(head + 15, 25)};
    // Each destination field lies 39 bytes behind its origin counterpart: the zones at 7 and 46,
    // the domains at 15 and 54.
    pkt.Dest = {GetU16(head + 46), GetU16(head + 48), GetU16(head + 50), GetU16(head + 52), GetPStr(head + 54, 25)};
    return true;
  }
  if (got < kPktHeadSize) return false;
  pkt.Orig = {GetU16(head + 46), GetU16(head + 20), GetU16(head + 0), GetU16(head + 50), ""};
  pkt.Dest = {GetU16(head + 48), GetU16(head + 22), GetU16(head + 2), GetU16(head + 52), ""};
  // This header has no domain of its own, so it is looked up by zone. The origin's domain stays
  // empty.
  pkt.Dest.domain = GetZoneDomain(pkt.Dest.zone);
  return true;
}

std::string PacketBuildExt() {
  std::string ext = LoCaseStr(Trim(SysCfg.PacketBuildExtension));
  if (ext.empty()) ext = "qqq";
  return "." + ext;
}

std::string CrashPacketBuildExt() {
  std::string ext = PacketBuildExt();
  // Skips the dot and the first letter and puts ".c" in their place: ".qqq" becomes ".cqq" and
  // ".tmp" becomes ".cmp". An extension that already starts with "c" comes out unchanged, a case
  // PackQQQFile has to tell apart.
  return ".c" + ext.substr(std::min<size_t>(2, ext.size()));
}

// ---- Archiver table ------------------------------------------------------------------------------

void Pack_Init() { g_archivers.reset(); }

void LoadArchiverTable() {
  g_archivers = std::make_unique<ArchiverRecord>();
  if (!FlexFileIsOpen()) OpenConfigTdb();
  // The routing test program runs no archiver; it gets the configured table or an empty one.
  ReadArchiverCommands(*g_archivers);
}

void FreeArchiverTable() {
  g_archivers.reset();
  CloseConfigTdb();
}

// The pointer is good only until the next load, free or Pack_Init, each of which destroys the
// table it points to.
const ArchiverRecord* ArchiverTable() { return g_archivers.get(); }

void SetTunnelHooks(const TunnelHooks& hooks) { g_tunnels = hooks; }
void SetPrimaryNetmailImporter(PrimaryNetmailImporter importer) { g_importer = importer; }

// ---- Packing -------------------------------------------------------------------------------------

bool StageAsPkt(bool isP2k, std::string& name) {
  // Both "0000abcd.qqq" and "0000abcd.cqq" become "0000abcd.pkt". The crash mark is lost here,
  // which is why PackQQQFile works out the send format from the build name beforehand.
  std::string newName = (name.size() >= 3 ? name.substr(0, name.size() - 3) : std::string()) + (isP2k ? "p2k" : "pkt");
  // Making a hard link fails with EEXIST instead of replacing a file, so the check and the
  // creation are one step.
  int err = ::link(name.c_str(), newName.c_str()) == 0 ? 0 : errno;
  // The second name a stopped run left for this very packet will do.
  if (err == EEXIST && SameFile(name, newName)) err = 0;
  // A file system without hard links: the packet is renamed, as it must be to be packed.
  if (err == EPERM || err == ENOTSUP || err == EMLINK) err = platform::RenameNoReplace(name, newName);
  if (err != 0) {
    WriteLogIoError(IoErrorCode(err), "Error renaming " + name + " to " + newName);
    return false;
  }
  // The caller's variable changes only on success; after a failure it still holds the build name.
  name = newName;
  return true;
}

void UnstagePkt(const std::string& from, const std::string& to) {
  // Three cases follow. If the build name is gone, the packet is renamed back; if both names are
  // the same file, the extra one is dropped; if the build name belongs to another file, neither is
  // touched and EEXIST is logged.
  int err = 0;
  if (!FileExists(to))
    err = platform::RenameNoReplace(from, to);
  else if (!SameFile(from, to))
    err = EEXIST;
  else if (::unlink(from.c_str()) != 0)
    err = errno;
  if (err != 0)
    WriteLogIoError(IoErrorCode(err), "Error renaming " + from + " back to " + to);
  else
    WriteLog(4, "Renamed " + from + " back to " + to);
}

void FinishStagedPacket(const std::string& buildName) {
  // ENOENT is expected where StageAsPkt had to rename the packet for want of hard links, as no
  // build name remains then.
  if (::unlink(buildName.c_str()) != 0 && errno != ENOENT)
    WriteLogIoError(IoErrorCode(errno), "Error deleting " + buildName);
}

bool AddPacketToArchive(const std::string& dir, const std::string& arcName, const std::string& pktName,
                        const FtnAddress& address, uint8_t compression) {
  const std::string archive = WithSlash(dir) + arcName;
  const std::string addressText = FtnAddressToText(address);
  std::string command;
  // Keeps the index within the table's pack commands. A compression above ctOp1 leaves the command
  // empty and ends in the refusal below.
  if (compression <= ctOp1) {
    ArchiverRecord fallback;
    if (g_archivers == nullptr) ReadArchiverCommands(fallback);
    command = Trim((g_archivers != nullptr ? *g_archivers : fallback).Pack[compression]);
  }
  WriteLog(6, "Adding " + pktName + " to " + archive);
  WriteLog(6, "Compression for " + addressText + " is " + command);
  if (command.empty()) {
    // GUS and empty table entries have nothing to pack with; the packet waits for a command.
    WriteLog(1, "Program failure: no pack command for compression " + std::to_string(compression));
    return false;
  }
  // Run beside the packet and given its bare name, every packer stores a plain member name (some,
  // such as jlha, keep whatever path they are given).
  const size_t slash = pktName.rfind('/');
  // Changing to the packet's directory would break a relative archive path, so that branch needs
  // an absolute one. A bare packet name, as used from PackFtnOutbound, is already beside the
  // working directory and takes the second branch.
  const std::string title = "Adding .PKT file to archive for " + addressText;
  if (slash != std::string::npos && !archive.empty() && archive[0] == '/')
    ExecProgram(command, {archive, pktName.substr(slash + 1)}, title, pktName.substr(0, slash + 1));
  else
    ExecProgram(command, {archive, pktName}, title);
  // ExecProgram reports through this global, so it must be read before anything else runs a
  // program.
  if (ExecResult != 0) {
    WriteLog(1, "Program failure: " + command);
    return false;
  }
  // The packet is in the archive by now. A failed delete is therefore only logged; returning false
  // would have the packet added a second time in the next run.
  if (::unlink(pktName.c_str()) != 0) WriteLogIoError(IoErrorCode(errno), "Error deleting " + pktName);
  return true;
}

void WriteMailerRescanFlag() {
  const std::string name = Trim(SysCfg.MailerRescanFile);
  if (name.empty()) return;
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The flag file is empty, as its presence is the whole signal. When the open fails, the close is
  // not attempted.
  if (fd < 0 || ::close(fd) != 0) WriteLogIoError(IoErrorCode(errno), "Error creating rescan flag file " + name);
}

namespace {

// The bytes of a packet file as the shape walk asks for them: a window read at offsets, so a
// packet of any size is walked in little memory.
class PacketBytes {
 public:
  virtual ~PacketBytes() = default;
  // The byte at Pos, -1 past the end (or on a read error).
  virtual int At(int64_t pos) = 0;
  // The offset of the first NUL at or after Pos, -1 when there is none.
  virtual int64_t FindNul(int64_t pos) = 0;
};

// Borrows the caller's bytes, which must stay alive during the walk.
class ViewBytes : public PacketBytes {
 public:
  explicit ViewBytes(std::string_view b) : b_(b) {}
  int At(int64_t pos) override {
    return pos >= 0 && static_cast<size_t>(pos) < b_.size() ? static_cast<uint8_t>(b_[static_cast<size_t>(pos)]) : -1;
  }
  int64_t FindNul(int64_t pos) override {
    size_t nul = b_.find('\0', static_cast<size_t>(pos));
    return nul == std::string_view::npos ? -1 : static_cast<int64_t>(nul);
  }

 private:
  std::string_view b_;
};

// Keeps one window of the file, covering start_ up to start_ + len_, and moves it when a wanted
// offset lies outside. The descriptor is borrowed: the owner has to close it, and only after the
// last access.
class FileBytes : public PacketBytes {
 public:
  FileBytes(int fd, int64_t size) : fd_(fd), size_(size), buf_(kWindow) {}
  // At and FindNul return -1 both at the end of the file and on a read error. This tells the two
  // apart, which matters before a file is cut.
  bool failed() const { return failed_; }
  int At(int64_t pos) override {
    if (!Holds(pos) && !Load(pos)) return -1;
    return static_cast<uint8_t>(buf_[static_cast<size_t>(pos - start_)]);
  }
  int64_t FindNul(int64_t pos) override {
    // Each round searches the rest of the window and then continues at the first byte behind it,
    // so a text longer than one window is still followed to its NUL.
    for (;;) {
      if (!Holds(pos) && !Load(pos)) return -1;
      const char* from = buf_.data() + (pos - start_);
      const void* nul = std::memchr(from, 0, len_ - static_cast<size_t>(pos - start_));
      if (nul != nullptr) return start_ + (static_cast<const char*>(nul) - buf_.data());
      pos = start_ + static_cast<int64_t>(len_);
    }
  }

 private:
  static constexpr size_t kWindow = 256 * 1024;
  bool Holds(int64_t pos) const { return pos >= start_ && pos < start_ + static_cast<int64_t>(len_); }
  bool Load(int64_t pos) {
    // Emptied before reading, so that a failed load leaves no old range paired with overwritten
    // buffer contents.
    len_ = 0;
    if (pos < 0 || pos >= size_) return false;
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kWindow), size_ - pos));
    const int64_t got = platform::ReadUpToAt(fd_, buf_.data(), want, static_cast<off_t>(pos));
    // The request never goes past the size taken at opening, so fewer bytes mean an error or a
    // file that shrank meanwhile.
    if (got != static_cast<int64_t>(want)) {
      failed_ = true;
      return false;
    }
    start_ = pos;
    len_ = want;
    return true;
  }
  int fd_;
  int64_t size_;
  std::vector<char> buf_;
  int64_t start_ = 0;
  size_t len_ = 0;
  bool failed_ = false;
};

// Steps through the messages one by one and moves WholeEnd only after all five NUL-terminated
// fields have been found. Every early return therefore leaves it behind the last complete message,
// or at the header's end when there is none.
PacketShape WalkPacketShape(PacketBytes& b) {
  PacketShape shape;
  if (b.At(kPktHeaderSize - 1) < 0) return shape;
  auto u16 = [&](int64_t at) {
    // The word is stored low byte first, so 02 00 reads as 2. A missing byte gives -1, which no
    // real word can equal.
    const int lo = b.At(at), hi = b.At(at + 1);
    return lo < 0 || hi < 0 ? -1 : lo | (hi << 8);
  };
  int64_t at = kPktHeaderSize;
  shape.WholeEnd = at;
  for (;;) {
    const int type = u16(at);
    if (type < 0) return shape;
    // A 60-byte packet without messages ends here at once, with WholeEnd 58, Messages 0 and Closed
    // true. Bytes behind the end word are not looked at.
    if (type == 0) {
      shape.Closed = true;
      return shape;
    }
    // Testing the last byte of the fixed part is enough to know that the whole part is present.
    if (type != 2 || b.At(at + static_cast<int64_t>(kPktMsgFixedSize) - 1) < 0) return shape;
    int64_t p = at + static_cast<int64_t>(kPktMsgFixedSize);
    for (int field = 0; field < 5; ++field) {  // date, to, from, subject, text
      const int64_t nul = b.FindNul(p);
      if (nul < 0) return shape;
      p = nul + 1;
    }
    at = p;
    shape.WholeEnd = at;
    ++shape.Messages;
  }
}

}  // namespace

PacketShape ReadPacketShape(std::string_view b) {
  ViewBytes bytes(b);
  return WalkPacketShape(bytes);
}

bool MakeOutboundPacketWhole(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    WriteLogIoError(IoErrorCode(errno), "Error opening " + name);
    if (fd >= 0) ::close(fd);
    return false;
  }
  FileBytes bytes(fd, st.st_size);
  if (bytes.At(0) == 'P' && bytes.At(1) == '2' && bytes.At(2) == 'K') {
    ::close(fd);
    return true;
  }
  const PacketShape walked = WalkPacketShape(bytes);
  const bool ok = !bytes.failed();
  // After a read error the walk proves nothing, so its result is replaced by the default shape.
  // Its WholeEnd of -1 prevents the cut below, and the file is set aside instead.
  const PacketShape shape = ok ? walked : PacketShape{};
  // A header too short to read is refused by the packer itself, which leaves the file.
  if (shape.Closed || (ok && shape.WholeEnd < 0)) {
    ::close(fd);
    return true;
  }
  const uint8_t endWord[2] = {0, 0};
  // The cut comes first so that nothing of the broken message remains behind the end word. With
  // whole messages up to 200 in a 260-byte file, it shrinks to 200 and ends up with 202 bytes.
  bool closed = shape.WholeEnd >= 0 && ::ftruncate(fd, static_cast<off_t>(shape.WholeEnd)) == 0 &&
                platform::WriteFullyAt(fd, endWord, 2, static_cast<off_t>(shape.WholeEnd));
  // A write error may show only at close, so a failed close counts as a failed repair.
  if (::close(fd) != 0) closed = false;
  if (closed) {
    WriteLog(1, "Packet " + name + " was left open by a stopped run; closed after its last whole message (" +
                    Long2Str(shape.Messages) + " messages)");
    return true;
  }
  std::string kept = ChangeFileExt(name, ".bad");
  if (RenameWithCounter(name, kept))
    WriteLog(1, "Packet " + name + " is damaged and cannot be closed; kept back as " + kept);
  else
    WriteLog(1, "Packet " + name + " is damaged and cannot be closed; rename failed");
  return false;
}

// Handles one packet from header to handover. A false result leaves the packet for a later run,
// apart from an empty file, which is deleted. Tunnel packets go entirely to the hook, and its
// answer is returned unchanged without the build name being touched here.
bool PackQQQFile(const std::string& name, int64_t size) {
  if (size == 0) {
    if (::unlink(name.c_str()) != 0)
      WriteLogIoError(IoErrorCode(errno), "Error deleting 0-length file: " + name);
    else
      WriteLog(4, "Deleted 0-length outbound file: " + name);
    return false;
  }
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    WriteLogIoError(IoErrorCode(errno), "Error opening " + name);
    return false;
  }
  PktAddresses pkt;
  // A file that is too short sets no error code. Clearing errno first lets that case be reported
  // as EIO instead of with a stale code.
  errno = 0;
  const bool ok = ReadPktAddresses(fd, pkt);
  const int readErr = errno;
  ::close(fd);
  if (!ok) {
    WriteLogIoError(IoErrorCode(readErr == 0 ? EIO : readErr), "Error reading PKT header from " + name);
    return false;
  }
  WriteLog(6, name + " file destination: " + FtnAddressToText(pkt.Dest));

  LinkData link = GetLinkData(pkt.Dest);
  const bool tunnelFormat = link.SendFormat == SendMailTunnel || link.SendFormat == SendSeat;
  const bool tunnelRule = CurrentRuleEntries().HasTunnelToRule(pkt.Dest);
  std::string linkTunnelName;
  if (link.IsLink && tunnelFormat && g_tunnels.TunnelArchiveBaseName != nullptr)
    linkTunnelName = g_tunnels.TunnelArchiveBaseName(link.UserRecNr);
  // Tunnels carry archives, so "no compression" cannot be kept. A destination without a link needs
  // no such change, as it has the default archiver from GetLinkData.
  if (link.IsLink && link.Compression == ctNone && (tunnelRule || tunnelFormat)) {
    WriteLog(2, "WARNING: No compression set for Tunnel user! Using default.");
    link.Compression = SysCfg.DefaultArchiver;
  }

  uint8_t sendFormat = link.SendFormat;
  const std::string crashExt = CrashPacketBuildExt();
  // The second test covers a build extension that starts with "c": both forms are then equal and
  // the name says nothing about crash mail.
  if (FirstExt(name) == crashExt && crashExt != PacketBuildExt()) sendFormat = SendCrash;

  if (tunnelRule || tunnelFormat) {
    if (g_tunnels.TunnelPacket == nullptr) {
      WriteLog(2, "Mail tunnels are not available; " + name + " stays in the outbound");
      return false;
    }
    return g_tunnels.TunnelPacket(name, pkt.Dest, linkTunnelName, link.UserRecNr, link.Address, link.Compression,
                                  pkt.IsP2k);
  }
  bool handedOver = false;
  switch (SysCfg.MailerType) {
    case MailerBinkley:
      WriteLog(3, "Pack for Binkley");
      handedOver = PackForBinkley(name, pkt, link, sendFormat);
      break;
    case MailerFrontDoor:
      WriteLog(3, "Pack for FrontDoor");
      handedOver = PackForFrontDoor(name, pkt, link, sendFormat, size);
      break;
    case MailerDBridge:
      WriteLog(3, "Pack for d'Bridge");
      handedOver = PackForDBridge(name, pkt, link, sendFormat);
      break;
    default:
      WriteLog(0, "Unexpected situation in PackQQQFile");
      return false;
  }
  // The build name goes last: until the mailer has the packet, a stop leaves it to be packed again.
  if (handedOver) FinishStagedPacket(name);
  return handedOver;
}

void PackFtnOutbound() {
  Progress_SetTask("Packing FTN outbound");
  const std::string before = CurrentDirectory();
  // Expanded before the change of directory, since a relative setting would otherwise be resolved
  // from the wrong place.
  std::string outbound = ExpandPath(SysCfg.OutboundDir);
  if (outbound.size() > 1 && outbound.back() == '/') outbound.pop_back();
  if (outbound.empty() || ::chdir(outbound.c_str()) != 0) {
    WriteLogIoError(IoErrorCode(outbound.empty() ? ENOENT : errno), "Invalid FTN outbound: " + SysCfg.OutboundDir);
    return;
  }

  const std::string normalExt = PacketBuildExt();
  const std::string crashExt = CrashPacketBuildExt();
  std::vector<std::string> names;
  platform::ListDirectory(".", names);
  // Sorting makes the order repeatable, so "00000001.qqq" enters a bundle before "00000002.qqq".
  std::sort(names.begin(), names.end());
  bool handedOver = false;
  for (const std::string& name : names) {
    if (AbortFlag) break;
    const std::string ext = FirstExt(name);
    if (ext != normalExt && ext != crashExt) continue;
    struct stat st {};
    // lstat does not follow symbolic links, so a link is passed over just like a directory.
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Progress_SetReading(name, st.st_size);
    if (st.st_size != 0 && !MakeOutboundPacketWhole(name)) continue;
    // The repair may have changed the length or put the file aside, so size and existence are
    // taken afresh before the packet is handed on.
    if (::lstat(name.c_str(), &st) != 0) continue;
    if (PackQQQFile(name, st.st_size)) handedOver = true;
    // Escape takes effect between packets: the one just handled is finished and the loop stops
    // before the next.
    if (KeyPressed() && ReadKey() == kKeyEsc) AbortFlag = true;
  }
  if (handedOver && (SysCfg.MailerType == MailerFrontDoor || SysCfg.MailerType == MailerDBridge))
    WriteMailerRescanFlag();
  if (!NoTunnel && g_tunnels.SweepMailTunnels != nullptr) g_tunnels.SweepMailTunnels();

  if (!before.empty() && ::chdir(before.c_str()) != 0)
    WriteLogIoError(IoErrorCode(errno), "Failed to change back to: " + before);
}

// Works on the directories of BBS users, where a packet is only renamed: nothing is opened,
// repaired, archived or listed. Names with the crash extension are not matched.
void PackBbsOutbounds() {
  Progress_SetTask("Packing BBS outbound(s)");
  const std::string ext = PacketBuildExt();
  const uint16_t count = GetUserCount();
  // Record numbers start at 1. The test for zero ends the loop when the counter wraps, which with
  // 65535 users would otherwise never end.
  for (uint16_t nr = 1; nr <= count && nr != 0 && !AbortFlag; ++nr) {
    UserRecord user;
    if (!ReadUserRecord(nr, user) || user.Deleted != 0 || user.UserType != UserBbs) continue;
    std::string dir = ExpandPath(Trim(user.Bbs.OutPath));
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      WriteLogIoError(IoErrorCode(dir.empty() ? ENOENT : errno), "Invalid BBS outbound: \"" + Trim(user.Bbs.OutPath) + "\"");
      continue;
    }
    dir = WithSlash(dir);
    std::vector<std::string> names;
    platform::ListDirectory(dir, names);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (FirstExt(name) != ext) continue;
      // Keeps everything up to and including the first dot, so "abc.qqq" becomes "abc.pkt".
      const std::string to = name.substr(0, name.find('.') + 1) + "pkt";
      // An existing .pkt is not overwritten. The packet then keeps its build name and is tried
      // again in the next run.
      if (int err = platform::RenameNoReplace(dir + name, dir + to); err != 0)
        WriteLogIoError(IoErrorCode(err), "Failed to rename " + name + " to .PKT");
    }
  }
}

void PackOutbounds() {
  WriteLog(6, "PACK outbound(s) started");
  CloseLogFile();
  PackFtnOutbound();
  if (!AbortFlag) PackBbsOutbounds();
  WriteLog(6, "PACK finished");
}

}  // namespace crv
