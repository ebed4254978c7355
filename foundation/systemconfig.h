// The configuration record crvcfg.tdb: layout, defaults of a new installation, loader, saving and
// the editor's change check. One global copy, SysCfg, is held by every program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/areaindex.h"
#include "foundation/ftnaddress.h"

namespace crv {

inline constexpr size_t kSystemConfigSize = 7517;
inline constexpr const char* kSystemConfigHead = "CrvLink Config 27";
// Any other version of the same database starts with these 15 characters.
inline constexpr const char* kSystemConfigHeadFamily = "CrvLink Config ";
inline constexpr const char* kSystemConfigFileName = "crvcfg.tdb";
inline constexpr size_t kTdbHeadSize = 26;
// The whole file: the record-file head and the one record.
inline constexpr size_t kSystemConfigFileSize = kTdbHeadSize + kSystemConfigSize;

inline constexpr size_t kAkaCount = 100;
inline constexpr size_t kSystemDomainCount = 6;
inline constexpr size_t kLogSwitchCount = 21;
inline constexpr size_t kCopyHeaderCount = 30;
inline constexpr size_t kAreafixNameCount = 5;
inline constexpr size_t kColorSetSize = 26;

// The 26 colour attributes of the screens, slot 1 first.
using ColorSet = std::array<uint8_t, kColorSetSize>;

// Field by field in record order; the comment gives the record offset and the editor's label.
// Strings hold their text without the length byte; their maximum length is in the comment.
struct SystemConfig {
  std::string SystemPath;                     //    0 s79 "System path"
  std::string SysopName;                      //   80 s50 "Sysop name"
  std::array<uint8_t, 2> Reserved131{};       //  131
  uint8_t DupeChecking = 0;                   //  133 "Dupe checking"
  uint8_t MaxFilesOpen = 0;                   //  134 "Max. files open"
  uint8_t CacheTdbFiles = 0;                  //  135 "Cache .TDB files"
  std::string OversizedPath;                  //  136 s79 "Oversized path"
  std::string LogFilePath;                    //  216 s79 "Log file path"
  std::array<FtnAddress, kAkaCount> Aka{};    //  296 AkaTable: AKA 1..100, "Node number"
  std::array<uint16_t, kAkaCount> PointNet{}; // 3696 AkaTable: "Point net" of each AKA
  uint8_t Inbound1Security = 0;               // 3896 "Security" of inbound 1: 0 on, 1 off
  uint8_t Inbound2Security = 0;               // 3897 "Security" of inbound 2
  std::string Inbound1;                       // 3898 s79 "Inbound 1"
  std::string Inbound2;                       // 3978 s79 "Inbound 2"
  std::string OutboundDir;                    // 4058 s79 "Outbound dir"
  int32_t MessageSizeMsg = 0;                 // 4138 "Message size *.MSG"
  int32_t MaxArchiveLength = 0;               // 4142 "Max archive length"
  GroupSet FtnUserGroups;                     // 4146 "FTN user groups" (new user defaults)
  uint8_t MailerType = 0;                     // 4162 "Mailer type": 0 binkley, 1 frontdoor, 2 d'bridge
  uint8_t AcceptTo = 0;                       // 4163 "Accept To:"
  uint8_t NetmailType = 0;                    // 4164 "Netmail type": 1 msg, 2 squish, 3 jam
  std::string NetmailPath;                    // 4165 s79 "Netmail path"
  uint8_t BadmailType = 0;                    // 4245 "Badmail type": 0 none, 1 msg, 2 squish, 3 jam
  std::string BadmailPath;                    // 4246 s79 "Badmail path"
  uint8_t DupemailType = 0;                   // 4326 "Dupemail type"
  std::string DupemailPath;                   // 4327 s79 "Dupemail path"
  uint8_t MsgBaseType = 0;                    // 4407 "Msg base type" (new area defaults)
  std::string DefaultNewPath;                 // 4408 s79 "Default new path" (new area defaults)
  uint8_t StripSeenBy = 0;                    // 4488 "Strip SEEN-BY"
  uint8_t AutoLink = 0;                       // 4489 "Auto link"
  uint8_t ReplaceTear = 0;                    // 4490 "Replace tear"
  int16_t DefaultNumber = 0;                  // 4491 "Default number" (new area defaults)
  int16_t DefaultDays = 0;                    // 4493 "Default days" (new area defaults)
  uint8_t ArcmailExtensions = 0;              // 4495 "ARCmail extensions": 0 arcmail, 1 hex, 2 all
  uint8_t GatewayAka = 0;                     // 4496 "Gateway AKA" 1..100
  char NameSeparator = 0;                     // 4497 "Name separator"
  std::string Origin1;                        // 4498 s61 "Origin 1"
  std::string Origin2;                        // 4560 s61 "Origin 2"
  uint8_t WorldRegistered = 0;                // 4622 "World registered"
  GroupSet UucpBagUserGroups;                 // 4623 "UUCP/BAG user groups" (new user defaults)
  std::string SpoolDirectory;                 // 4639 s79 "Spool directory"
  int32_t MaximumDatLength = 0;               // 4719 "Maximum .DAT length"
  std::string SmartHost;                      // 4723 s10 "Smart host"
  std::string SystemUucpName;                 // 4734 s10 "System UUCP name"
  std::string Backbone;                       // 4745 s50 "Backbone"
  std::string Organization;                   // 4796 s60 "Organization"
  std::array<std::string, kSystemDomainCount> SystemDomains{};  // 4857 6 x s50 "System domains"
  std::string Compress;                       // 5163 s79 "Compress"
  std::string DeCompress;                     // 5243 s79 "De-compress"
  std::string GZip;                           // 5323 s79 "GZip"
  std::string UnGZip;                         // 5403 s79 "Un-GZip"
  int32_t MessageSizeSquish = 0;              // 5483 "Message size Squish"
  int32_t MessageSizeJam = 0;                 // 5487 "Message size JAM"
  uint8_t DefaultArchiver = 0;                // 5491 "Default archiver" (CompressionTypes)
  uint8_t SmallAddresses = 0;                 // 5492 "Small addresses"
  std::string MailerRescanFile;               // 5493 s79 "Mailer rescan file"
  std::string DBridgeQueue;                   // 5573 s79 "D'Bridge queue"
  std::array<uint8_t, 11> Reserved5653{};     // 5653
  uint8_t KillGatedNetmail = 0;               // 5664 "Kill gated netmail"
  std::string NewsfixName;                    // 5665 s10 "Newsfix name"
  uint8_t UseSwapFile = 0;                    // 5676 "Use swap file?"
  std::string SwapFilePath;                   // 5677 s79 "Swap file path"
  uint8_t SwapFileSize = 0;                   // 5757 "Swap file size" (megabytes)
  uint8_t Fsc35Kludges = 0;                   // 5758 "FSC-35 kludges?"
  uint8_t FtnFrom = 0;                        // 5759 "FTN From:": 0 e-mail address, 1 full name
  uint8_t Debug = 0;                          // 5760 "Debug (=all to YES)" (LogSwitches)
  std::array<uint8_t, kLogSwitchCount> LogSwitches{};  // 5761 LogSwitches 1..21
  std::array<std::string, kCopyHeaderCount> HeaderName{};  // 5782 30 x s15 CopyHeaderTable "Header name"
  std::array<uint8_t, kCopyHeaderCount> CopyWhereto{};     // 6262 CopyHeaderTable "Copy whereto": 0 not, 1 kludge, 2 text
  std::string GatewayUser;                    // 6292 s36 "Gateway user" (upper case)
  uint8_t UndeliverableMail = 0;              // 6329 "Undeliverable mail": 0 netmail, 1 bounce, 2 delete
  uint8_t BounceSmall = 0;                    // 6330 "Bounce small"
  uint8_t AdminAddressType = 0;               // 6331 administrator "Address type": 0 disable, 1 netmail, 2 e-mail
  std::string AdminFtnUsername;               // 6332 s36 administrator "FTN username"
  FtnAddress AdminFtnAddress;                 // 6369 administrator "FTN address"
  std::string AdminEmailAddress;              // 6403 s255 administrator "E-mail address"
  uint8_t SendCopyOfPartAddedToLog = 0;       // 6659 "Send copy of part added to log?"
  uint8_t CcOfAreaFixForwardRequests = 0;     // 6660 "CC: of AreaFix Forward Requests?"
  std::array<uint8_t, 14> Reserved6661{};     // 6661
  std::string TimeZone;                       // 6675 s25 "Time zone"
  uint8_t AllowHeaders = 0;                   // 6701 "Allow headers"
  uint8_t TimeSlicing = 0;                    // 6702 "Time slicing"
  uint8_t DecodeFiles = 0;                    // 6703 "Decode files": 0 no, 1 on import
  std::string FilesPath;                      // 6704 s79 "Files path"
  uint16_t MaximumRmailLength = 0;            // 6784 "Maximum rmail length"
  uint8_t MinimumDiskFree = 0;                // 6786 "Minimum disk free" (megabytes)
  std::string DrivesToCheck;                  // 6787 s26 "Drives to check" (kept blank-padded)
  uint8_t LineWrap = 0;                       // 6814 "Line wrap": 0 or 50..99
  uint8_t AddressCompletion = 0;              // 6815 "Address completion": 1 add system domain, 2 search headers
  uint8_t MessageIdToMsgid = 0;               // 6816 "Message-ID to MSGID"
  uint8_t UucpFilenames = 0;                  // 6817 "UUCP filenames": 0 normal, 1 no bitmask
  std::string EditorRescanFile;               // 6818 s79 "Editor rescan file"
  uint8_t OrganizationToOrigin = 0;           // 6898 "Organization to Origin": 0 no, 1 yes, 2 override
  uint8_t QuotedPrintable = 0;                // 6899 "Quoted-printable": 0 when needed, 1 always
  std::string SmtpForward;                    // 6900 s50 "SMTP forward"
  uint8_t CrossPostLimit = 0;                 // 6951 "Cross-post limit"
  std::array<uint8_t, 80> Reserved6952{};     // 6952
  uint8_t OpusDateFormat = 0;                 // 7032 "Opus date format"
  std::array<uint8_t, 4> Reserved7033{};      // 7033
  uint8_t KillAfterAreaFix = 0;               // 7037 "Kill after AreaFix"
  ColorSet Colors{};                          // 7038 "Colors"
  std::string ReservedText7064;               // 7064 s79 reserved text field, kept empty
  std::string PacketBuildExtension;           // 7144 s3 extension of packets being built
  uint8_t EmptyTearLine = 0;                  // 7148 "Empty tear-line"
  uint8_t Reserved7149 = 0;                   // 7149
  char NameSeparator2 = 0;                    // 7150 "Name separator 2"
  uint8_t TransportLimitation = 0;            // 7151 "Transport limitation": 0 7bit, 1 8bit
  uint8_t ArcmailFlag = 0;                    // 7152 "ARCmail flag": 0 kill, 1 truncate
  uint8_t Compression = 0;                    // 7153 "Compression" (new user defaults)
  int32_t MaxPktLength = 0;                   // 7154 "Max. PKT length" (new user defaults)
  int32_t MaxArcLength = 0;                   // 7158 "Max. ARC length" (new user defaults)
  uint8_t SendFormat = 0;                     // 7162 "Send format" (new user defaults)
  uint8_t Notify = 0;                         // 7163 "Notify" (new user defaults)
  uint8_t UucpCompression = 0;                // 7164 "UUCP Compression": 0 none, 1 compress, 2 gzip
  uint8_t AddBatchHeader = 0;                 // 7165 "Add batch header" (new user defaults)
  char MailGrade = 0;                         // 7166 "Mail grade" (new user defaults)
  char NewsGrade = 0;                         // 7167 "News grade" (new user defaults)
  uint8_t RescanDaysLimit = 0;                // 7168 "Rescan days limit"
  uint16_t RescanMessageLimit = 0;            // 7169 "Rescan message limit"
  std::string RfcBadPath;                     // 7171 s79 "RFC bad path"
  std::string ReservedText7251;               // 7251 s79 reserved text field, kept empty
  uint8_t SpoolMode = 0;                      // 7331 "Spool mode": 0 uucp, 1 uupc
  std::array<std::string, kAreafixNameCount> AreafixName{};  // 7332 5 x s36 "Areafix name 1..5"
};

// The configuration of this run, and the file it was loaded from and is written back to.
extern SystemConfig SysCfg;
extern std::string ConfigFileName;

// Whether log switch `number` (1..21, as the configuration editor numbers them) is on.
inline bool LogSwitch(int number) { return SysCfg.LogSwitches[static_cast<size_t>(number - 1)] != 0; }

// The record in its 7517-byte file form; strings are zero-filled behind their length, so equal
// records always have equal encodings.
void EncodeSystemConfig(const SystemConfig& cfg, uint8_t* record);
SystemConfig DecodeSystemConfig(const uint8_t* record);

// The program that loads the record decides what the loader does besides reading it.
enum class ConfigProgram {
  Gateway,    // -DEBUG (ForceDebug) switches Debug and all log switches on
  Editor,     // a missing file is created from the record in memory
  Utility,    // no overrides
  RouteTest,  // log file := system path + crvtest.log, Debug on
};

// Finds crvcfg.tdb (current directory, then $CRVLINK), checks its head and reads the record over
// SysCfg; on failure prints the reason to the console and returns false. The derived values
// (directories, log file path, palette) are set in every case.
bool LoadSystemConfig(ConfigProgram program = ConfigProgram::Gateway);

// Copies the colour set into the screen palette.
void SetConfigPalette();

// Editor routines on SysCfg.
void SetSystemConfigDefaults();
void SetStandardColorSet();
void PadSystemConfigStrings();
void TrimSystemConfigStrings();
// Writes SysCfg to ConfigFileName (temporary file, fsync, rename); false after reporting the error.
bool SaveSystemConfig();
// True when SysCfg differs from the record in the file.
bool SystemConfigChanged();

}  // namespace crv
