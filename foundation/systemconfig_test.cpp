/*
 * Exercises the configuration record on real files in a scratch directory: saving, loading, the
 * values derived after loading, the change check, form padding, the palette and the default
 * compression commands. Most tests fill the global SysCfg, then save or load it through the file
 * named by ConfigFileName and compare memory, file bytes or console text with exact expectations.
 * SaveSystemConfig needs ConfigFileName to be set first, whereas a successful load sets it.
 * SysCfg, ConfigFileName, DebugOption, the CRVLINK variable and the current directory are shared
 * by the whole process, so the fixture resets them around each test. Byte positions are also
 * checked by a separate Python reader, so that an error made alike in encoding and decoding still
 * shows.
 */
#include "foundation/systemconfig.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/globals.h"
#include "foundation/tdb.h"
#include "tests/msgbase_testutil.h"
#include "ui/screen.h"

// POSIX leaves this declaration to the program; RunCommand hands it on so that the child runs with
// the environment of the test.
extern char** environ;

namespace crv {
namespace {

namespace fs = std::filesystem;

using testutil::ReadFileBytes;

// Replaces any existing file. The string is written by its size, so the zero bytes of a record go
// out too, and binary mode keeps them unchanged.
void WriteFile(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// The head of a record file as the creator writes it.
std::string Head(const std::string& text) {
  // Length byte, text, 0x1A filler up to byte 24 and a zero in byte 25. The 17 characters of
  // "CrvLink Config 27" take bytes 1 to 17, leaving bytes 18 to 24 for the filler.
  std::string h(1, static_cast<char>(text.size()));
  h += text;
  h.resize(26, '\x1a');
  h[25] = 0;
  return h;
}

// Returns the raw status of std::system, so callers can only rely on 0 meaning that the script ran
// and accepted the file. The single quotes keep a path with blanks in one argument.
int RunLayoutCheck(const char* mode, const fs::path& file) {
  std::string cmd = std::string("python3 ") + CRV_SOURCE_DIR + "/tests/check_config_layout.py " +
                    mode + " '" + file.string() + "'";
  return std::system(cmd.c_str());
}

// Every test runs in a fresh empty directory that is also the current directory.
class SystemConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be read before the directory changes below, because TearDown returns to it.
    old_ = fs::current_path();
    // Process id and test name together keep test programs running at the same time out of each
    // other's files.
    dir_ = fs::temp_directory_path() /
           ("crvcfg-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover crvcfg.tdb from an earlier run with the same process id would spoil the tests
    // that expect no file.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    // The loader falls back to this variable, so a value from the developer's own shell could make
    // it find a real configuration.
    unsetenv("CRVLINK");
    DebugOption = false;
    SysCfg = SystemConfig{};
    ConfigFileName.clear();
  }
  void TearDown() override {
    // Leave the directory before deleting it, or the process would be left without a valid current
    // directory for the next SetUp.
    fs::current_path(old_);
    fs::remove_all(dir_);
    unsetenv("CRVLINK");
    DebugOption = false;
  }
  // Ends in '/' because the loader's directories do too, so results can be compared directly and
  // file names appended.
  std::string Dir() const { return dir_.string() + "/"; }

  // Loads with the console captured.
  bool Load(ConfigProgram program, std::string* console = nullptr) {
    ::testing::internal::CaptureStdout();
    // Nothing may return between capture and release: gtest allows only one stdout capture at a
    // time. That is why the result is kept and handed back at the end.
    bool ok = LoadSystemConfig(program);
    std::string out = ::testing::internal::GetCapturedStdout();
    if (console != nullptr) *console = out;
    return ok;
  }

  fs::path old_, dir_;
};

// Fills every field with a value made from its own record offset, the same rule as the
// independent reader's pattern mode.
SystemConfig PatternConfig() {
  // Neighbouring bytes get different values, for example offset 3896 gives 56 and 3897 gives 57,
  // so two swapped fields or a shift by one byte is noticed. The pattern repeats only every 256
  // bytes.
  auto B = [](size_t o) { return static_cast<uint8_t>(o & 0xFF); };
  auto C = [](size_t o) { return static_cast<char>(o & 0xFF); };
  auto W = [](size_t o) { return static_cast<uint16_t>(o & 0xFFFF); };
  // Gives negative numbers for the offsets used, for example 4491 - 20000 = -15509, so the sign
  // has to survive the round trip.
  auto I16 = [](size_t o) { return static_cast<int16_t>(static_cast<int>(o) - 20000); };
  // Offset 4138 becomes 4138007, which needs more than two bytes, so a truncated or wrongly
  // ordered integer cannot pass.
  auto I32 = [](size_t o) { return static_cast<int32_t>(o * 1000 + 7); };
  // The cut matters only for very short fields: offset 7144 with a maximum of 3 gives "s71"
  // instead of "s7144".
  auto S = [](size_t o, size_t n) { return ("s" + std::to_string(o)).substr(0, n); };
  // The four numbers follow their own two-byte positions: the address at 296 becomes zone 296, net
  // 298, node 300, point 302 with domain "d296".
  auto A = [](size_t o) {
    FtnAddress a;
    a.zone = static_cast<uint16_t>(o);
    a.net = static_cast<uint16_t>(o + 2);
    a.node = static_cast<uint16_t>(o + 4);
    a.point = static_cast<uint16_t>(o + 6);
    a.domain = "d" + std::to_string(o);
    return a;
  };
  // Continues the single-byte rule through an array, so each element carries the low byte of its
  // own offset.
  auto R = [](auto& arr, size_t o) {
    for (size_t i = 0; i < arr.size(); ++i) arr[i] = static_cast<uint8_t>((o + i) & 0xFF);
  };
  SystemConfig c;
  c.SystemPath = S(0, 79);
  c.SysopName = S(80, 50);
  R(c.Reserved131, 131);
  c.DupeChecking = B(133);
  c.MaxFilesOpen = B(134);
  c.CacheTdbFiles = B(135);
  c.OversizedPath = S(136, 79);
  c.LogFilePath = S(216, 79);
  // An address takes 34 bytes, so 100 of them run from 296 up to 3696, where the point nets begin.
  for (size_t n = 0; n < 100; ++n) c.Aka[n] = A(296 + 34 * n);
  for (size_t n = 0; n < 100; ++n) c.PointNet[n] = W(3696 + 2 * n);
  c.Inbound1Security = B(3896);
  c.Inbound2Security = B(3897);
  c.Inbound1 = S(3898, 79);
  c.Inbound2 = S(3978, 79);
  c.OutboundDir = S(4058, 79);
  c.MessageSizeMsg = I32(4138);
  c.MaxArchiveLength = I32(4142);
  R(c.FtnUserGroups.bits, 4146);
  c.MailerType = B(4162);
  c.AcceptTo = B(4163);
  c.NetmailType = B(4164);
  c.NetmailPath = S(4165, 79);
  c.BadmailType = B(4245);
  c.BadmailPath = S(4246, 79);
  c.DupemailType = B(4326);
  c.DupemailPath = S(4327, 79);
  c.MsgBaseType = B(4407);
  c.DefaultNewPath = S(4408, 79);
  c.StripSeenBy = B(4488);
  c.AutoLink = B(4489);
  c.ReplaceTear = B(4490);
  c.DefaultNumber = I16(4491);
  c.DefaultDays = I16(4493);
  c.ArcmailExtensions = B(4495);
  c.GatewayAka = B(4496);
  c.NameSeparator = C(4497);
  c.Origin1 = S(4498, 61);
  c.Origin2 = S(4560, 61);
  c.WorldRegistered = B(4622);
  R(c.UucpBagUserGroups.bits, 4623);
  c.SpoolDirectory = S(4639, 79);
  c.MaximumDatLength = I32(4719);
  c.SmartHost = S(4723, 10);
  c.SystemUucpName = S(4734, 10);
  c.Backbone = S(4745, 50);
  c.Organization = S(4796, 60);
  // The step is the maximum length plus the length byte, here 50 + 1; the header names and Areafix
  // names below use 15 + 1 and 36 + 1 in the same way.
  for (size_t n = 0; n < 6; ++n) c.SystemDomains[n] = S(4857 + 51 * n, 50);
  c.Compress = S(5163, 79);
  c.DeCompress = S(5243, 79);
  c.GZip = S(5323, 79);
  c.UnGZip = S(5403, 79);
  c.MessageSizeSquish = I32(5483);
  c.MessageSizeJam = I32(5487);
  c.DefaultArchiver = B(5491);
  c.SmallAddresses = B(5492);
  c.MailerRescanFile = S(5493, 79);
  c.DBridgeQueue = S(5573, 79);
  R(c.Reserved5653, 5653);
  c.KillGatedNetmail = B(5664);
  c.NewsfixName = S(5665, 10);
  c.UseSwapFile = B(5676);
  c.SwapFilePath = S(5677, 79);
  c.SwapFileSize = B(5757);
  c.Fsc35Kludges = B(5758);
  c.FtnFrom = B(5759);
  c.Debug = B(5760);
  R(c.LogSwitches, 5761);
  for (size_t n = 0; n < 30; ++n) c.HeaderName[n] = S(5782 + 16 * n, 15);
  R(c.CopyWhereto, 6262);
  c.GatewayUser = S(6292, 36);
  c.UndeliverableMail = B(6329);
  c.BounceSmall = B(6330);
  c.AdminAddressType = B(6331);
  c.AdminFtnUsername = S(6332, 36);
  c.AdminFtnAddress = A(6369);
  c.AdminEmailAddress = S(6403, 255);
  c.SendCopyOfPartAddedToLog = B(6659);
  c.CcOfAreaFixForwardRequests = B(6660);
  R(c.Reserved6661, 6661);
  c.TimeZone = S(6675, 25);
  c.AllowHeaders = B(6701);
  c.TimeSlicing = B(6702);
  c.DecodeFiles = B(6703);
  c.FilesPath = S(6704, 79);
  c.MaximumRmailLength = W(6784);
  c.MinimumDiskFree = B(6786);
  c.DrivesToCheck = S(6787, 26);
  c.LineWrap = B(6814);
  c.AddressCompletion = B(6815);
  c.MessageIdToMsgid = B(6816);
  c.UucpFilenames = B(6817);
  c.EditorRescanFile = S(6818, 79);
  c.OrganizationToOrigin = B(6898);
  c.QuotedPrintable = B(6899);
  c.SmtpForward = S(6900, 50);
  c.CrossPostLimit = B(6951);
  R(c.Reserved6952, 6952);
  c.OpusDateFormat = B(7032);
  R(c.Reserved7033, 7033);
  c.KillAfterAreaFix = B(7037);
  R(c.Colors, 7038);
  c.ReservedText7064 = S(7064, 79);
  c.PacketBuildExtension = S(7144, 3);
  c.EmptyTearLine = B(7148);
  c.Reserved7149 = B(7149);
  c.NameSeparator2 = C(7150);
  c.TransportLimitation = B(7151);
  c.ArcmailFlag = B(7152);
  c.Compression = B(7153);
  c.MaxPktLength = I32(7154);
  c.MaxArcLength = I32(7158);
  c.SendFormat = B(7162);
  c.Notify = B(7163);
  c.UucpCompression = B(7164);
  c.AddBatchHeader = B(7165);
  c.MailGrade = C(7166);
  c.NewsGrade = C(7167);
  c.RescanDaysLimit = B(7168);
  c.RescanMessageLimit = W(7169);
  c.RfcBadPath = S(7171, 79);
  c.ReservedText7251 = S(7251, 79);
  c.SpoolMode = B(7331);
  // The last name starts at 7332 + 4 * 37 = 7480 and its 37 bytes end exactly at the record size
  // of 7517.
  for (size_t n = 0; n < 5; ++n) c.AreafixName[n] = S(7332 + 37 * n, 36);
  return c;
}

// SystemConfig declares no equality operator, so records are compared through their encoded bytes.
std::vector<uint8_t> Encoded(const SystemConfig& c) {
  std::vector<uint8_t> r(kSystemConfigSize);
  EncodeSystemConfig(c, r.data());
  return r;
}

// The script and the round trip cover different mistakes. A field written and read at the same
// wrong offset would survive the round trip, but the script computes its expectation from the
// offsets alone. A new or moved field therefore has to be changed in PatternConfig and in the
// script as well.
TEST_F(SystemConfigTest, EveryFieldLiesAtItsOffset) {
  SysCfg = PatternConfig();
  ConfigFileName = Dir() + "crvcfg.tdb";
  ASSERT_TRUE(SaveSystemConfig());
  EXPECT_EQ(RunLayoutCheck("pattern", ConfigFileName), 0);
  // Reading it back gives the same record.
  std::string file = ReadFileBytes(ConfigFileName);
  ASSERT_EQ(file.size(), kSystemConfigFileSize);
  // The record starts behind the 26-byte head, and the size check above guarantees that all 7517
  // bytes are there to decode.
  SystemConfig back = DecodeSystemConfig(reinterpret_cast<const uint8_t*>(file.data()) + 26);
  EXPECT_EQ(Encoded(back), Encoded(PatternConfig()));
}

TEST_F(SystemConfigTest, NewInstallationIsCreatedFromTheDefaults) {
  SetSystemConfigDefaults();
  std::string console;
  ASSERT_TRUE(Load(ConfigProgram::Editor, &console));
  EXPECT_EQ(console, "");
  EXPECT_EQ(ConfigFileName, Dir() + "crvcfg.tdb");
  std::string file = ReadFileBytes(ConfigFileName);
  // 26 bytes of head plus 7517 of record, written as a number so that a changed constant is
  // noticed.
  EXPECT_EQ(file.size(), 7543u);
  EXPECT_EQ(file.substr(0, 26), Head("CrvLink Config 27"));
  EXPECT_EQ(RunLayoutCheck("defaults", ConfigFileName), 0);
  struct stat st {};
  ASSERT_EQ(stat(ConfigFileName.c_str(), &st), 0);
  // Only the owner may read or write the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Derived in memory only: the system directory and the log file in it.
  EXPECT_EQ(SysCfg.SystemPath, Dir());
  EXPECT_EQ(SysCfg.LogFilePath, Dir() + "crvlink.log");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// Each case is refused at a different stage: finding the file, its version, its database family, a
// head that is too short, and a record that ends early. The version is judged by the head alone,
// since the record behind the old head has its full length.
TEST_F(SystemConfigTest, LoaderReportsMissingAndDamagedFiles) {
  std::string record(kSystemConfigSize, '\0');
  struct Case {
    const char* name;
    std::string file;  // empty: no file at all
    const char* console;
  } cases[] = {
      {"missing", "", "# Could not find CRVCFG.TDB. Please run CrvConf.\a\n"},
      {"other version", Head("CrvLink Config 26") + record,
       "# Please upgrade your configuration databases with the upgrade program.\n"
       "  File used was @crvcfg.tdb\a\n"},
      {"other database", Head("CrvLink AreaBase 09") + record,
       "# Incompatible database type for CRVCFG.TDB\a\n"},
      {"no head", "short", "# Incompatible database type for CRVCFG.TDB\a\n"},
      {"short record", Head("CrvLink Config 27") + record.substr(0, 7000),
       "# Cannot read the configuration record of @crvcfg.tdb\a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "crvcfg.tdb");
    if (!c.file.empty()) WriteFile(dir_ / "crvcfg.tdb", c.file);
    std::string expected = c.console;
    // '@' stands for the scratch directory, which is known only at run time; messages without it
    // are compared as they are.
    if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, Dir());
    std::string console;
    // The previous case left its derived paths in SysCfg, so the defaults are restored to make the
    // SystemPath check below meaningful.
    SetSystemConfigDefaults();
    EXPECT_FALSE(Load(ConfigProgram::Gateway, &console));
    EXPECT_EQ(console, expected);
    // The derived values are set all the same.
    EXPECT_EQ(SysCfg.SystemPath, Dir());
  }
}

// The lock is held through a slot of this same process, and the loader must still respect it. The
// first load is there only to create the file.
TEST_F(SystemConfigTest, LockedConfigurationIsNotRead) {
  SetSystemConfigDefaults();
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  int8_t slot = 0;
  ASSERT_EQ(OpenTdbFile(ConfigFileName, slot), kTdbOpened);
  ASSERT_TRUE(LockTdbFile(slot));
  std::string console;
  EXPECT_FALSE(Load(ConfigProgram::Gateway, &console));
  EXPECT_EQ(console, "\r# Another process has locked the databases\n");
  CloseTdbFile(slot);
}

TEST_F(SystemConfigTest, CrvlinkNamesTheDirectoryWhenTheCurrentOneHasNone) {
  fs::create_directories(dir_ / "sys");
  SetSystemConfigDefaults();
  SysCfg.Organization = "from sys";
  ConfigFileName = Dir() + "sys/crvcfg.tdb";
  ASSERT_TRUE(SaveSystemConfig());

  setenv("CRVLINK", (Dir() + "sys").c_str(), 1);  // no trailing '/'
  // Clears "from sys" out of memory, so that finding it again proves the record was read from the
  // file.
  SetSystemConfigDefaults();
  ASSERT_TRUE(Load(ConfigProgram::Gateway));
  EXPECT_EQ(ConfigFileName, Dir() + "sys/crvcfg.tdb");
  EXPECT_EQ(SysCfg.Organization, "from sys");

  // One in the current directory wins.
  SetSystemConfigDefaults();
  SysCfg.Organization = "from cwd";
  ConfigFileName = Dir() + "crvcfg.tdb";
  ASSERT_TRUE(SaveSystemConfig());
  ASSERT_TRUE(Load(ConfigProgram::Gateway));
  EXPECT_EQ(ConfigFileName, Dir() + "crvcfg.tdb");
  EXPECT_EQ(SysCfg.Organization, "from cwd");

  // CRVLINK naming an empty directory: not found, and the gateway does not create one there.
  fs::remove(dir_ / "crvcfg.tdb");
  fs::create_directories(dir_ / "empty");
  setenv("CRVLINK", (Dir() + "empty").c_str(), 1);
  std::string console;
  EXPECT_FALSE(Load(ConfigProgram::Gateway, &console));
  EXPECT_EQ(console, "# Could not find CRVCFG.TDB. Please run CrvConf.\a\n");
  EXPECT_FALSE(fs::exists(dir_ / "empty" / "crvcfg.tdb"));
}

TEST_F(SystemConfigTest, DerivedValuesDependOnTheProgram) {
  fs::create_directories(dir_ / "sys");
  SetSystemConfigDefaults();
  // Blanks around the path are to be dropped, the relative name made absolute and a '/' added,
  // giving Dir() + "sys/".
  SysCfg.SystemPath = " sys ";
  // Resolved against the scratch directory and not against the system path; a log file name
  // without a directory, by contrast, goes into the system path. The spool directory is never
  // created, so the derivation cannot depend on its existence.
  SysCfg.SpoolDirectory = "spool";
  SysCfg.OutboundDir = "/var/out";
  SysCfg.PacketBuildExtension = "QQQ";
  SysCfg.LogFilePath = "crvlink.log";
  SysCfg.LogSwitches.fill(0);
  // One switch on and the rest off, so that LogSwitches[1] reveals later whether a program has
  // forced them all on.
  SysCfg.LogSwitches[0] = 1;
  ConfigFileName = Dir() + "crvcfg.tdb";
  ASSERT_TRUE(SaveSystemConfig());

  ASSERT_TRUE(Load(ConfigProgram::Utility));
  EXPECT_EQ(SysCfg.SystemPath, Dir() + "sys/");
  EXPECT_EQ(SysCfg.SpoolDirectory, Dir() + "spool/");
  EXPECT_EQ(SysCfg.OutboundDir, "/var/out/");
  EXPECT_EQ(SysCfg.PacketBuildExtension, "qqq");
  EXPECT_EQ(SysCfg.LogFilePath, Dir() + "sys/crvlink.log");
  EXPECT_EQ(SysCfg.Debug, 0);

  // -DEBUG turns on every log switch in the gateway only.
  DebugOption = true;
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  EXPECT_EQ(SysCfg.Debug, 0);
  EXPECT_EQ(SysCfg.LogSwitches[1], 0);
  ASSERT_TRUE(Load(ConfigProgram::Gateway));
  EXPECT_EQ(SysCfg.Debug, 1);
  for (uint8_t s : SysCfg.LogSwitches) EXPECT_EQ(s, 1);
  DebugOption = false;

  // The routing test always logs to crvtest.log with debug on, its switches as configured.
  ASSERT_TRUE(Load(ConfigProgram::RouteTest));
  EXPECT_EQ(SysCfg.LogFilePath, Dir() + "sys/crvtest.log");
  EXPECT_EQ(SysCfg.Debug, 1);
  // The gateway load before this forced every switch to 1. Finding 0 again shows that the override
  // stayed in memory and that each load starts from the file.
  EXPECT_EQ(SysCfg.LogSwitches[1], 0);

  // A log path with a directory stays as it is.
  SetSystemConfigDefaults();
  SysCfg.LogFilePath = "/var/log/x.log";
  // ConfigFileName still holds the path set by the last load, so this overwrites the same file.
  ASSERT_TRUE(SaveSystemConfig());
  ASSERT_TRUE(Load(ConfigProgram::Gateway));
  EXPECT_EQ(SysCfg.LogFilePath, "/var/log/x.log");
}

TEST_F(SystemConfigTest, ExistingFileThatCannotBeOpenedIsNeverReplaced) {
  // A name that exists but cannot be opened as a file.
  fs::create_directories(dir_ / "crvcfg.tdb");
  // Shows afterwards that the contents of the directory were left alone, not just that something
  // of that name exists.
  WriteFile(dir_ / "crvcfg.tdb" / "keep", "x");
  SetSystemConfigDefaults();
  std::string console;
  EXPECT_FALSE(Load(ConfigProgram::Editor, &console));
  EXPECT_NE(console.find("# Cannot create Config File! (" + Dir() + "crvcfg.tdb)"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(dir_ / "crvcfg.tdb"));
  EXPECT_TRUE(fs::exists(dir_ / "crvcfg.tdb" / "keep"));
}

// The target directory does not exist, so the save cannot even create its file. It must report
// this, leave the good file byte for byte as it was and keep the user's edit in memory for another
// try.
TEST_F(SystemConfigTest, SaveFailureKeepsTheOldFile) {
  SetSystemConfigDefaults();
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  std::string before = ReadFileBytes(ConfigFileName);
  SysCfg.Organization = "changed";
  std::string good = ConfigFileName;
  ConfigFileName = Dir() + "no/such/dir/crvcfg.tdb";
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(SaveSystemConfig());
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("# Cannot create Config File! ("),
            std::string::npos);
  EXPECT_EQ(ReadFileBytes(good), before);
  EXPECT_EQ(SysCfg.Organization, "changed");
}

TEST_F(SystemConfigTest, ChangeCheckSeesOnlyRealChanges) {
  SetSystemConfigDefaults();
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  // Loading has already put the derived system path and log file path into SysCfg; the check must
  // not take these for an edit.
  EXPECT_FALSE(SystemConfigChanged());

  // A settings screen pads the strings and trims them again when it closes.
  PadSystemConfigStrings();
  EXPECT_EQ(SysCfg.Organization.size(), 60u);
  TrimSystemConfigStrings();
  EXPECT_FALSE(SystemConfigChanged());

  // The last byte of the record: a character of the fifth Areafix name.
  SysCfg.AreafixName[4] = "x";
  EXPECT_TRUE(SystemConfigChanged());
  ASSERT_TRUE(SaveSystemConfig());
  EXPECT_FALSE(SystemConfigChanged());

  // Bytes behind a string's length are not part of the value.
  std::string file = ReadFileBytes(ConfigFileName);
  // Head, field offset, length byte and text index 30 add up to file position 4853. The text has
  // 24 characters, so this byte lies in the unused rest of the field and must not count as a
  // change.
  file[26 + 4796 + 1 + 30] = 'J';  // behind "Another Carvelink site !"
  WriteFile(ConfigFileName, file);
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  EXPECT_FALSE(SystemConfigChanged());

  // A file the loader rejects counts as changed.
  file.replace(1, 17, "CrvLink Config 26");
  WriteFile(ConfigFileName, file);
  EXPECT_TRUE(SystemConfigChanged());
}

TEST_F(SystemConfigTest, AMissingFileComparesWithTheDefaultsAndIsNotWritten) {
  SetSystemConfigDefaults();
  ASSERT_TRUE(Load(ConfigProgram::Editor));
  ASSERT_EQ(std::remove(ConfigFileName.c_str()), 0);
  SysCfg.SysopName = "Someone Else";
  EXPECT_TRUE(SystemConfigChanged());
  // Comparing just the first 12 characters lets the check pass whether or not the name is
  // blank-padded.
  EXPECT_EQ(SysCfg.SysopName.substr(0, 12), "Someone Else");  // the edited record stays
  std::FILE* f = std::fopen(ConfigFileName.c_str(), "rb");
  EXPECT_EQ(f, nullptr);  // nothing was written behind the user's back
  if (f != nullptr) std::fclose(f);
}

TEST_F(SystemConfigTest, PaddingForTheForms) {
  SetSystemConfigDefaults();
  SysCfg.GatewayUser = "uucp gate";
  SysCfg.DrivesToCheck = "AC";
  PadSystemConfigStrings();
  // 9 characters and 26 blanks make 35, one less than the field's maximum of 36; the
  // administrator's name is padded to 35 as well. Padding also turns the gateway user into upper
  // case.
  EXPECT_EQ(SysCfg.GatewayUser, "UUCP GATE" + std::string(26, ' '));
  EXPECT_EQ(SysCfg.AdminFtnUsername.size(), 35u);
  EXPECT_EQ(SysCfg.AdminEmailAddress, std::string(255, ' '));
  EXPECT_EQ(SysCfg.PacketBuildExtension, "qqq");
  EXPECT_EQ(SysCfg.HeaderName[0], "From:" + std::string(10, ' '));
  EXPECT_EQ(SysCfg.ReservedText7251, "");  // left alone
  TrimSystemConfigStrings();
  EXPECT_EQ(SysCfg.GatewayUser, "UUCP GATE");
  EXPECT_EQ(SysCfg.HeaderName[0], "From:");
  // Trimming skips this field, so its 26 characters, 2 letters and 24 blanks, remain after a form
  // closes.
  EXPECT_EQ(SysCfg.DrivesToCheck, "AC" + std::string(24, ' '));  // keeps its padding
}

TEST_F(SystemConfigTest, ColoursGoToTheirPaletteEntries) {
  ResetPalette();
  // Must be read after the reset and before the colours are copied, as it is the reference for an
  // entry that no colour slot may touch.
  const uint8_t builtIn20 = PaletteAttribute(20);
  SetSystemConfigDefaults();
  // Every slot gets its own value, from 0xA0 for slot 1 to 0xB9 for slot 26, so a palette entry
  // shows which slot it came from.
  for (size_t i = 0; i < kColorSetSize; ++i) SysCfg.Colors[i] = static_cast<uint8_t>(0xA0 + i);
  SetConfigPalette();
  // Slots count from 1, hence the - 1 in the check: slot 4 holds 0xA3 and belongs in entry 2.
  // Slots 7 and 19 each feed two entries.
  struct { int entry; uint8_t slot; } cases[] = {
      {0, 1}, {1, 2}, {3, 3}, {2, 4}, {6, 7}, {15, 7}, {13, 8}, {7, 16}, {19, 17},
      {8, 19}, {17, 19}, {18, 20}, {9, 21}, {32, 24}, {31, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(PaletteAttribute(static_cast<uint8_t>(c.entry)), 0xA0 + c.slot - 1);
  }
  EXPECT_EQ(PaletteAttribute(20), builtIn20);
  // The palette is shared by the process and SetUp does not restore it.
  ResetPalette();
}

// Runs a configured command line (split on blanks) with File as its last argument.
int RunCommand(const std::string& command, const std::string& file) {
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string w; in >> w;) words.push_back(w);
  words.push_back(file);
  std::vector<char*> argv;
  // The pointers refer to the strings inside words, so that vector must be complete first; adding
  // to it later could move the strings.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Discards the program's error output (descriptor 2), which would otherwise mix with the test
  // report.
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting ensures that the program has finished with its files before the caller looks at them.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The default news compressors and decompressors work with the Debian programs: a compressor
// replaces NAME.DAT by NAME.DAT.Z or NAME.DAT.gz, a decompressor turns NAME.DZ (either format)
// into NAME.D.
TEST_F(SystemConfigTest, DefaultCompressionProgramsWork) {
  SetSystemConfigDefaults();
  // One repeated letter compresses well; compress normally leaves a file in place when the result
  // would not be smaller.
  const std::string text(5000, 'n');
  for (const std::string& cmd : {SysCfg.Compress, SysCfg.GZip}) {
    SCOPED_TRACE(cmd);
    WriteFile(dir_ / "job.DAT", text);
    ASSERT_EQ(RunCommand(cmd, "job.DAT"), 0);
    EXPECT_FALSE(fs::exists(dir_ / "job.DAT"));
    const fs::path packed = dir_ / (cmd == SysCfg.Compress ? "job.DAT.Z" : "job.DAT.gz");
    ASSERT_TRUE(fs::exists(packed));
    // And the decompressor reads what it wrote.
    fs::rename(packed, dir_ / "news.DZ");
    const std::string& un = cmd == SysCfg.Compress ? SysCfg.DeCompress : SysCfg.UnGZip;
    ASSERT_EQ(RunCommand(un, "news.DZ"), 0);
    EXPECT_EQ(ReadFileBytes(dir_ / "news.D"), text);
    // Clears the output, so the second pass cannot pass on a file left by the first.
    fs::remove(dir_ / "news.D");
  }
}

}  // namespace
}  // namespace crv
