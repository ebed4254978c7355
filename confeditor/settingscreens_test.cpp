#include "confeditor/settingscreens.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "confeditor/editor_testfixture.h"
#include "confeditor/flexrecords.h"
#include "confeditor/sysconfigmenu.h"
#include "foundation/databases.h"
#include "foundation/records.h"
#include "foundation/systemconfig.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/shortstring.h"
#include "platform/memory.h"
#include "ui/filemanager.h"
#include "ui/form.h"
#include "ui/helpcompiler.h"
#include "ui/helpviewer.h"
#include "ui/picklist.h"
#include "ui/screen.h"

namespace crv {
namespace {

using namespace fixtures;  // keys, Type
using fixtures::SomeScreenHolds;

std::vector<std::string> Downs(int n, std::vector<std::string> then) {
  std::vector<std::string> keys(static_cast<size_t>(n), kDown);
  keys.insert(keys.end(), then.begin(), then.end());
  return keys;
}

// Output of a python reader run on the installation's files.
std::string RunReader(const std::string& args) {
  std::string cmd = std::string("python3 ") + CRV_SOURCE_DIR + "/tests/" + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class SettingsScreenTest : public testutil::EditorScreenTest {
 protected:
  void SetUp() override {
    EditorScreenTest::SetUp();
    LoadAsTheEditor();
    SetAddressTextNormalizer(NormalizeFtnAddressText);
  }
  void TearDown() override {
    if (getenv("DUMP")) for (auto& sc : fixtures::RecordedScreens()) printf("%s\n-----\n", sc.c_str());
    EditorScreenTest::TearDown();
  }
  // The named fields of crvcfg.tdb after saving the record, as the independent reader sees them.
  std::string SavedField(const std::string& name) {
    EXPECT_TRUE(SaveSystemConfig());
    return RunReader("check_config_layout.py field '" + dir() + "crvcfg.tdb' '" + name + "'");
  }
};

// Typed into a screen, saved, read back from the file at the field's offset.
struct TypedCase {
  const char* name;
  void (*screen)();
  std::vector<std::string> keys;  // from the form's first field; Esc leaves the form afterwards
  const char* field;              // label of the reader's table
  const char* stored;             // what the reader prints for it
  const char* message;            // a box shown on the way (closed with Esc), or nullptr
};

// The sub-screens as their parent screens run them: on the padded record.
template <void (*Screen)()>
void Padded() {
  PadSystemConfigStrings();
  Screen();
  TrimSystemConfigStrings();
}

class TypedValues : public SettingsScreenTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedValues, AreStoredAtTheirOffsetWithTheCorrections) {
  const TypedCase& c = GetParam();
  Type(c.keys);
  if (c.message != nullptr) Type({kEsc});
  Type({kEsc});
  c.screen();
  ExpectKeysUsedUp();
  EXPECT_EQ(SavedField(c.field), std::string(c.field) + "=" + c.stored + "\n");
  if (c.message != nullptr) {
    EXPECT_TRUE(SomeScreenHolds(c.message)) << c.message;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedValues,
    ::testing::Values(
        TypedCase{"line_wrap_30", EditGatewaySettings, Downs(6, {kTab, kDown, "30", kEnter}), "Line wrap", "50",
                  "Minimum allowed value is 50"},
        TypedCase{"line_wrap_0", EditGatewaySettings, Downs(6, {kTab, kDown, "0", kEnter}), "Line wrap", "0", nullptr},
        TypedCase{"name_separator_percent", EditGatewaySettings, Downs(8, {"%", kEnter}), "Name separator", "_",
                  "' is not a valid Name Separator"},
        TypedCase{"name_separator_blank", EditGatewaySettings, Downs(8, {" ", kEnter}), "Name separator", " ",
                  nullptr},
        TypedCase{"cross_post_0", EditRfcSettings, Downs(6, {"0", kEnter}), "Cross-post limit", "255", nullptr},
        TypedCase{"cross_post_letter_free", EditRfcSettings, Downs(6, {"-", kEnter}), "Cross-post limit", "255",
                  nullptr},
        TypedCase{"rmail_70000", Padded<EditUucpSettings>, Downs(5, {"70000", kEnter}), "Maximum rmail length", "65535",
                  "Upper limit is "},
        TypedCase{"rmail_negative", Padded<EditUucpSettings>, Downs(5, {"-1", kEnter}), "Maximum rmail length", "0",
                  nullptr},
        TypedCase{"dat_5000", Padded<EditUucpSettings>, Downs(4, {"5000", kEnter}), "Maximum .DAT length", "10000",
                  "Lower limit is "},
        TypedCase{"default_days_5", EditNewAreaDefaults, Downs(2, {"5", kEnter}), "Default days", "10",
                  "Lower limit is "},
        TypedCase{"max_archive_1000", EditFtnSettings, Downs(11, {"1000", kEnter}), "Max archive length", "50000",
                  "Lower limit is "},
        TypedCase{"max_archive_0", EditFtnSettings, Downs(11, {"0", kEnter}), "Max archive length", "0", nullptr},
        TypedCase{"squish_size_100", EditMessageBaseSettings, Downs(5, {"100", kEnter}), "Message size Squish",
                  "5000", "Lower limit is "},
        TypedCase{"rescan_days_300", Padded<EditAreafixSettings>, Downs(7, {"300", kEnter}), "Rescan days limit", "255",
                  nullptr},
        TypedCase{"rescan_days_negative", Padded<EditAreafixSettings>, Downs(7, {"-4", kEnter}), "Rescan days limit", "0",
                  nullptr},
        TypedCase{"rescan_messages_70000", Padded<EditAreafixSettings>, Downs(6, {"70000", kEnter}), "Rescan message limit",
                  "65535", nullptr},
        TypedCase{"security_off", EditFtnSettings, Downs(2, {kTab}), "Security inbound 1", "1", nullptr},
        TypedCase{"organization", EditRfcSettings, {"Fido Gate Ltd", kEnter}, "Organization", "Fido Gate Ltd",
                  nullptr},
        TypedCase{"address_completion_add_domain", EditRfcSettings, Downs(11, {kTab}), "Address completion", "1", nullptr},
        TypedCase{"max_pkt_1000", EditNewUserDefaults, Downs(4, {"1000", kEnter}), "Max. PKT length", "50000",
                  "Lower limit is "},
        TypedCase{"max_arc_0", EditNewUserDefaults, Downs(5, {"0", kEnter}), "Max. ARC length", "0", nullptr},
        TypedCase{"mail_grade_upper_case", EditNewUserDefaults, Downs(9, {"b", kEnter}), "Mail grade", "B", nullptr},
        TypedCase{"default_number_100", EditNewAreaDefaults, Downs(1, {"100", kEnter}), "Default number", "250",
                  "Lower limit is "},
        TypedCase{"system_domain", Padded<EditSystemDomains>, Downs(1, {"gate.example", kEnter}), "System domains 2",
                  "gate.example", nullptr},
        TypedCase{"compress_program", Padded<EditCompressionPrograms>, {"compress -c", kEnter}, "Compress",
                  "compress -c", nullptr},
        // The second entry starts as "kludge"; Tab makes it "text".
        TypedCase{"copy_header_as_text", Padded<EditCopyHeaders>, {kDown, kEnter, "X-Mailer:", kEnter, kDown, kTab, kEsc},
                  "Copy whereto 2", "2", nullptr}),
    [](const ::testing::TestParamInfo<TypedCase>& i) { return std::string(i.param.name); });

// Texts the fields cannot take as typed still give a value the record holds.
TEST_F(SettingsScreenTest, ChecksHoldWideNumbersToTheirField) {
  FormWindow f;
  std::string text = "120";
  EXPECT_TRUE(CheckLineWrap(f, text));
  EXPECT_EQ(SysCfg.LineWrap, 99);
  text = "x ";
  EXPECT_TRUE(CheckLineWrap(f, text));
  EXPECT_EQ(SysCfg.LineWrap, 72);
  text = "999";
  EXPECT_TRUE(CheckCrossPostLimit(f, text));
  EXPECT_EQ(SysCfg.CrossPostLimit, 255);
  text = "70000";
  EXPECT_TRUE(CheckRescanMessageLimit(f, text));
  EXPECT_EQ(SysCfg.RescanMessageLimit, 65535);
  text = "-3 ";
  EXPECT_TRUE(CheckRescanDaysLimit(f, text));
  EXPECT_EQ(SysCfg.RescanDaysLimit, 0);
  EXPECT_EQ(text, "0  ");
  ExpectKeysUsedUp();
}

TEST_F(SettingsScreenTest, MenuItemsOpenTheirScreens) {
  struct Item {
    int downs;
    const char* shows;
  };
  const Item items[] = {{1, "System node numbers"}, {2, "Cross-post limit"},  {3, " FTN to RFC "},
                        {4, "System message bases"}, {5, "Administrator Settings"}, {6, "Max. PKT length"},
                        {7, "Default new path"}};
  for (const Item& item : items) {
    Type(Downs(item.downs, {kEnter, kEsc, kEsc}));
    SystemConfigMenu();
    ExpectKeysUsedUp();
    EXPECT_TRUE(SomeScreenHolds(item.shows)) << item.shows;
  }
  EXPECT_FALSE(SomeScreenHolds("not available in this build"));
}

TEST_F(SettingsScreenTest, ReplacingAnAkaShowsItsUsageAndExitWithoutSavingKeepsIt) {
  TextToFtnAddress("2:5/3", SysCfg.Aka[2]);
  // AKA 3: new address, point net, Esc: the report and the question; "Exit without saving".
  Type({kDown, kDown, kEnter, "2:5/33", kEnter, kDown, "77", kEnter, kEsc, kDown, kEnter, kEsc});
  EditAkaList();
  ExpectKeysUsedUp();
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[2]), "2:5/3");
  EXPECT_EQ(SysCfg.PointNet[2], 77);
  EXPECT_TRUE(SomeScreenHolds("Current system node number usage"));
  EXPECT_TRUE(SomeScreenHolds("  system node number 2:5/3"));
  EXPECT_TRUE(SomeScreenHolds("    with node number 2:5/33"));
  EXPECT_TRUE(SomeScreenHolds("Make the change"));
  EXPECT_TRUE(SomeScreenHolds("  Not used anywhere"));

  fixtures::StartRecordingScreens();
  Type({kDown, kDown, kEnter, "2:5/33", kEnter, kEsc, kDown, kDown, kEnter, kEsc});
  EditAkaList();
  ExpectKeysUsedUp();
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[2]), "2:5/33");
}

TEST_F(SettingsScreenTest, AFreeAkaSlotAsksNothing) {
  Type({kDown, kDown, kDown, kEnter, "2:5/44", kEnter, kEsc, kEsc});
  EditAkaList();
  ExpectKeysUsedUp();
  EXPECT_EQ(FtnAddressToText(SysCfg.Aka[3]), "2:5/44");
  EXPECT_FALSE(SomeScreenHolds("What do you want to do?"));
}

TEST_F(SettingsScreenTest, UsageListNamesEveryAkaAndReportsLowMemory) {
  TextToFtnAddress("2:5/7", SysCfg.Aka[4]);
  Type({kF2, kEsc, kEsc});
  EditAkaList();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("2:5/7"));
  EXPECT_TRUE(SomeScreenHolds("  <no usage found>"));

  platform::SetFreeMemoryOverride(1000);
  // The error box; the list's own box, which keeps the line out at this memory; the list.
  Type({kEsc, kEsc, kEsc});
  ShowAkaUsage();
  platform::SetFreeMemoryOverride(-1);
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Sorry, not enough free memory to perform operation"));

  // With the list's own reserve out of the way, the list holds the line in place of the report.
  const int64_t reserve = ListMemoryReserve;
  ListMemoryReserve = 0;
  platform::SetFreeMemoryOverride(1000);
  fixtures::StartRecordingScreens();
  Type({kEsc, kEsc});  // the error box, the list
  ShowAkaUsage();
  platform::SetFreeMemoryOverride(-1);
  ListMemoryReserve = reserve;
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("System node numbers usage"));
  EXPECT_TRUE(SomeScreenHolds("Not enough free memory to perform operation"));
  EXPECT_FALSE(SomeScreenHolds("<no usage found>"));
}

TEST_F(SettingsScreenTest, AreaFixForwardsInsertEditAndDelete) {
  // Ins then Esc: a record with the defaults; Enter on it: an address and a password.
  Type({kIns, kEsc, kEsc});
  EditAreaFixForwards();
  ExpectKeysUsedUp();
  EXPECT_NE(RunReader("read_databases.py '" + dir() + "'")
                .find("areafixforward\tuplink=0:0/0.0@\tunconditional=0\tlistpath=\tlisttype=1\tmanager=Areafix\t"
                      "password=\tgroup=1\taddplus=0\texportaka=1\n"),
            std::string::npos);
  AreaFixForwardRecord rec;
  int32_t position = FlexNone;
  ASSERT_TRUE(ReadFirstAreaFixForward(rec, position));
  const int32_t first = position;
  rec.ExportAka = 0;
  ASSERT_TRUE(UpdateAreaFixForward(first, rec));

  TextToFtnAddress("2:5/1", SysCfg.Aka[0]);
  fixtures::StartRecordingScreens();
  // The export AKA error; address; down to the password.
  Type({kEnter, kEsc, "2:280/5", kEnter, kDown, kDown, kDown, kDown, kDown, kDown, "secret", kEnter, kEsc, kEsc});
  EditAreaFixForwards();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("Invalid export AKA; reset to first AKA"));
  ASSERT_FALSE(fixtures::RecordedScreens().empty());
  EXPECT_EQ(fixtures::RecordedScreens().back().find("secret"), std::string::npos);
  ASSERT_TRUE(ReReadAreaFixForward(first, rec));
  EXPECT_EQ(FtnAddressToText(rec.Uplink), "2:280/5");
  EXPECT_EQ(rec.Password, "secret");
  EXPECT_EQ(rec.ExportAka, 1);

  const std::string before = RunReader("read_databases.py '" + dir() + "'");
  EXPECT_NE(before.find("areafixforward\tuplink=2:280/5.0@\t"), std::string::npos) << before;
  EXPECT_NE(before.find("\tmanager=Areafix\tpassword=secret\tgroup=1\taddplus=0\texportaka=1\n"), std::string::npos)
      << before;
  const size_t size = testutil::ReadFileBytes(dir() + "config.tdb").size();

  // Del: the record stays in its place with kind 0 and its length.
  Type({kDel, kEnter, kEsc});
  EditAreaFixForwards();
  ExpectKeysUsedUp();
  position = FlexNone;
  EXPECT_FALSE(ReadFirstAreaFixForward(rec, position));
  EXPECT_EQ(testutil::ReadFileBytes(dir() + "config.tdb").size(), size);
  const std::string after = RunReader("read_databases.py '" + dir() + "'");
  EXPECT_NE(after.find("flexrec\tpos=" + std::to_string(first) + "\tkind=0000\tlen=116\n"), std::string::npos)
      << after;
}

TEST_F(SettingsScreenTest, NewsFixForwardsInsertEditAndDelete) {
  Type({kIns, "uplink", kEnter, kEsc, kEsc});
  EditNewsFixForwards();
  ExpectKeysUsedUp();
  NewsFixForwardRecord rec;
  int32_t position = FlexNone;
  ASSERT_TRUE(ReadFirstNewsFixForward(rec, position));
  EXPECT_EQ(rec.SystemName, "uplink");
  const std::string before = RunReader("read_databases.py '" + dir() + "'");
  EXPECT_NE(before.find("newsfixforward\tuplink=uplink\tlisting=\tgroup=1\n"), std::string::npos) << before;
  const size_t size = testutil::ReadFileBytes(dir() + "config.tdb").size();

  Type({kDel, kEnter, kEsc});
  EditNewsFixForwards();
  ExpectKeysUsedUp();
  EXPECT_TRUE(SomeScreenHolds("<no newsfix forward configurations>"));
  const int32_t at = position;
  position = FlexNone;
  EXPECT_FALSE(ReadFirstNewsFixForward(rec, position));
  EXPECT_EQ(testutil::ReadFileBytes(dir() + "config.tdb").size(), size);
  const std::string after = RunReader("read_databases.py '" + dir() + "'");
  EXPECT_NE(after.find("flexrec\tpos=" + std::to_string(at) + "\tkind=0000\tlen=66\n"), std::string::npos) << after;
}

TEST_F(SettingsScreenTest, CopyHeaderAsKludgeShowsInItsLine) {
  Type({kEnter, "X-Mailer", kEnter, kTab, kEsc, kEsc});
  EditCopyHeaders();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.CopyWhereto[0], 1);
  const std::string line = FormatCopyHeaderLine(1);
  EXPECT_EQ(line.substr(0, 9), "X-Mailer ");
  EXPECT_EQ(line.substr(line.size() - 15), " Copy as kludge");
}

// Only UUCP, SMTP, SOUP and INET links with a system name are offered, in text order; the cursor
// starts on the current smart host; "<no smarthost>" empties the field and Esc changes nothing.
TEST_F(SettingsScreenTest, SmartHostPickerOffersOnlyNamedInternetLinks) {
  struct Link {
    UserTypes type;
    const char* name;
    uint8_t deleted;
  };
  const Link links[] = {{UserSoup, "ABC", 0},    {UserSmtp, "relay", 0},  {UserUucp, "uunet", 0},
                        {UserInet, "inet", 0},   {UserFtn, "fido", 0},    {UserBag, "bag", 0},
                        {UserPop3, "pop", 0},    {UserBbs, "bbs", 0},     {UserSmtp, "", 0},
                        {UserSmtp, "gone", 1}};
  uint16_t n = GetUserCount();
  for (const Link& l : links) {
    UserRecord u;
    u.UserType = l.type;
    u.SystemName = l.name;
    u.Deleted = l.deleted;
    ASSERT_TRUE(WriteUserRecord(++n, u));
  }
  SysCfg.SmartHost = "relay";
  // Down from "relay" is "uunet"; Enter takes it.
  Type({kDown, kEnter});
  PickSmartHost();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.SmartHost, PadRight(10, "uunet"));
  const std::string shown = fixtures::RecordedScreens().back();
  const char* const offered[] = {"ABC (SOUP)", "inet (INET.MAIL)", "relay (SMTP)", "uunet (UUCP)", "<no smarthost>"};
  size_t at = 0;
  for (const char* o : offered) {
    const size_t found = shown.find(o, at);
    EXPECT_NE(found, std::string::npos) << o << "\n" << shown;
    if (found != std::string::npos) at = found;
  }
  for (const char* refused : {"fido", "bag", "pop", "bbs", "gone", "( SMTP)", " (SMTP)\n"})
    EXPECT_EQ(shown.find(std::string("│") + refused), std::string::npos) << refused;

  Type({kEsc});
  PickSmartHost();
  EXPECT_EQ(SysCfg.SmartHost, PadRight(10, "uunet"));
  Type({kDown, kEnter});  // from "uunet"
  PickSmartHost();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.SmartHost, std::string(10, ' '));
  EXPECT_TRUE(SomeScreenHolds("Possible smart-host systems"));
}

// The change procedures grey out fields, so that moving down skips them: typed text lands in the
// next field still open.
TEST_F(SettingsScreenTest, AddressTypeAndUnconditionalGreyOutTheirFields) {
  // "e-mail": FTN username and FTN address are skipped, the text goes into the e-mail address.
  SysCfg.AdminAddressType = 2;
  Type({kDown, "sysop@example.org", kEnter, kEsc});
  EditAdministratorSettings();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.AdminEmailAddress, "sysop@example.org");
  // "netmail": the e-mail address is skipped after the FTN address.
  SysCfg.AdminAddressType = 1;
  SysCfg.SendCopyOfPartAddedToLog = 0;
  Type({kDown, "Sysop", kEnter, kDown, "2:5/9", kEnter, kDown, kTab, kEsc});
  EditAdministratorSettings();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.AdminFtnUsername, "Sysop");
  EXPECT_EQ(FtnAddressToText(SysCfg.AdminFtnAddress), "2:5/9");
  EXPECT_EQ(SysCfg.AdminEmailAddress, "sysop@example.org");
  EXPECT_EQ(SysCfg.SendCopyOfPartAddedToLog, 1);
  // "disable": nothing else can be reached; Tab on the address type itself turns it to netmail.
  SysCfg.AdminAddressType = 0;
  SysCfg.SendCopyOfPartAddedToLog = 0;
  Type({kDown, kDown, kEsc});
  EditAdministratorSettings();
  ExpectKeysUsedUp();
  EXPECT_EQ(SysCfg.AdminAddressType, 0);
  EXPECT_EQ(SysCfg.SendCopyOfPartAddedToLog, 0);

  // An unconditional forward system skips "Arealist path" and "Arealist type".
  Type({kIns, kDown, kDown, kTab, kDown, "AreaMgr", kEnter, kEsc, kEsc});
  EditAreaFixForwards();
  ExpectKeysUsedUp();
  AreaFixForwardRecord rec;
  int32_t position = FlexNone;
  ASSERT_TRUE(ReadFirstAreaFixForward(rec, position));
  EXPECT_EQ(rec.Unconditional, 1);
  EXPECT_EQ(rec.ManagerName, "AreaMgr");
}

// A Squish or JAM path names a base: a missing directory is offered for creation, not the base
// file; a *.MSG path is the directory itself and gets its "/".
TEST_F(SettingsScreenTest, BasePathOffersToCreateTheBaseDirectory) {
  struct Case {
    uint8_t type;
    const char* typed;
    const char* asked;    // the directory the question names
    const char* made;     // the directory that exists afterwards
    const char* stored;   // the path as the field keeps it, trimmed
  };
  const Case cases[] = {
      {2, "sq/netmail", "sq/", "sq", "sq/netmail"},
      {3, "jam/deep/netmail", "jam/deep/", "jam/deep", "jam/deep/netmail"},
      {1, "msg/netmail", "msg/netmail/", "msg/netmail", "msg/netmail/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SysCfg.NetmailType = c.type;
    std::string path = PadRight(79, dir() + c.typed);
    fixtures::StartRecordingScreens();
    Type({kUp, kEnter});  // "Yes" (the question starts on "No")
    BasePathField(path, true, 2);
    ExpectKeysUsedUp();
    EXPECT_TRUE(SomeScreenHolds("Create path " + dir() + c.asked));
    EXPECT_EQ(path.size(), 79u);
    EXPECT_EQ(Trim(path), dir() + c.stored);
    struct stat st {};
    EXPECT_TRUE(::stat((dir() + c.made).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_FALSE(testutil::FileExistsAt(dir() + c.typed) && c.type != 1);
  }
}

// The change procedures grey out the fields they name, both when the screen opens and after a
// change, so that moving down skips them: what is typed lands in the next open field.
struct GreyCase {
  const char* name;
  void (*setup)();
  void (*screen)();
  std::vector<std::string> keys;  // from the form's first field; Esc leaves it afterwards
  bool (*landed)();               // the typed value reached the field it should
};

class GreyedFields : public SettingsScreenTest, public ::testing::WithParamInterface<GreyCase> {};

TEST_P(GreyedFields, AreSkippedByTheCursor) {
  const GreyCase& c = GetParam();
  c.setup();
  std::vector<std::string> keys = c.keys;
  keys.push_back(kEsc);
  Type(keys);
  c.screen();
  ExpectKeysUsedUp();
  EXPECT_TRUE(c.landed());
}

INSTANTIATE_TEST_SUITE_P(
    ChangeProcedures, GreyedFields,
    ::testing::Values(
        // "Mailer type" other than "d'bridge": "D'Bridge queue" is skipped.
        GreyCase{"binkley_skips_dbridge_queue", [] { SysCfg.MailerType = 0; }, EditFtnSettings,
                 Downs(9, {"x.now", kEnter}),
                 [] { return SysCfg.MailerRescanFile == "x.now" && SysCfg.DBridgeQueue.empty(); }},
        GreyCase{"dbridge_opens_its_queue", [] { SysCfg.MailerType = 2; }, EditFtnSettings,
                 Downs(9, {"x.now", kEnter}), [] { return SysCfg.DBridgeQueue == "x.now"; }},
        // "Quoted-printable" "always": "Line wrap" is skipped; "when needed" opens it.
        GreyCase{"qp_always_skips_line_wrap", [] { SysCfg.QuotedPrintable = 1; SysCfg.SmallAddresses = 0; },
                 EditGatewaySettings, Downs(7, {kTab}), [] { return SysCfg.SmallAddresses == 1 && SysCfg.LineWrap == 72; }},
        GreyCase{"qp_turned_off_opens_line_wrap", [] { SysCfg.QuotedPrintable = 1; }, EditGatewaySettings,
                 Downs(6, {kTab, kDown, "55", kEnter}), [] { return SysCfg.LineWrap == 55; }},
        // "Badmail type" "none" and "Decode files" "no": their paths are skipped.
        GreyCase{"badmail_none_skips_its_path",
                 [] { SysCfg.NetmailType = 1; SysCfg.DecodeFiles = 0; SysCfg.BadmailType = 0; SysCfg.DupemailType = 0; },
                 Padded<EditSystemMessageBases>, Downs(5, {kTab}), [] { return SysCfg.DupemailType == 1; }},
        // "Netmail type" other than "msg": "Opus date format" is skipped too.
        GreyCase{"squish_skips_opus_date_format",
                 [] { SysCfg.NetmailType = 2; SysCfg.DecodeFiles = 0; SysCfg.BadmailType = 0; },
                 Padded<EditSystemMessageBases>, Downs(3, {kTab}), [] { return SysCfg.BadmailType == 1; }},
        GreyCase{"decode_on_import_opens_files_path",
                 [] { SysCfg.NetmailType = 1; SysCfg.DecodeFiles = 0; SysCfg.FilesPath.clear(); },
                 Padded<EditSystemMessageBases>, Downs(2, {kTab, kDown, "/tmp/", kEnter}),
                 [] { return SysCfg.DecodeFiles == 1 && SysCfg.FilesPath == "/tmp/"; }}),
    [](const ::testing::TestParamInfo<GreyCase>& i) { return std::string(i.param.name); });

// F1 on every field and list of these screens and of Global settings names a topic, and an anchor within it, that the
// help file holds.
std::vector<uint32_t> AskedTopics;

TEST_F(SettingsScreenTest, EveryHelpTopicTheScreensAskForIsInTheHelpFile) {
  struct NoHelpAfterwards {
    ~NoHelpAfterwards() {
      SetHelpFile("", 0);
      SetShowHelpHandler(nullptr);
    }
  } restore;
  SetShowHelpHandler([](uint32_t topic) { AskedTopics.push_back(topic); });
  AskedTopics.clear();
  TextToFtnAddress("2:5/1", SysCfg.Aka[0]);
  // F1 on each field in turn, then Esc.
  auto everyField = [](int fields, void (*screen)()) {
    std::vector<std::string> keys;
    for (int i = 0; i < fields; ++i) keys.insert(keys.end(), {kF1, kDown});
    keys.push_back(kEsc);
    Type(keys);
    screen();
    ExpectKeysUsedUp();
  };
  // Global settings and its three sub-screens.
  SysCfg.UseSwapFile = 1;
  SysCfg.Debug = 0;
  everyField(12, EditGlobalSettings);
  everyField(3, Padded<EditAdvancedSettings>);
  everyField(3, Padded<EditSwapSettings>);
  everyField(18, Padded<EditLogSettings>);
  everyField(17, EditFtnSettings);
  everyField(9, Padded<EditAreafixSettings>);
  everyField(14, EditRfcSettings);
  everyField(8, Padded<EditUucpSettings>);
  everyField(4, Padded<EditCompressionPrograms>);
  everyField(6, Padded<EditSystemDomains>);
  everyField(16, EditGatewaySettings);
  everyField(7, EditMessageBaseSettings);
  SysCfg.NetmailType = 1;
  SysCfg.DecodeFiles = 1;
  SysCfg.BadmailType = 1;
  SysCfg.DupemailType = 1;
  everyField(9, Padded<EditSystemMessageBases>);
  for (uint8_t type : {1, 2}) {  // between them every field is open once
    SysCfg.AdminAddressType = type;
    everyField(6, EditAdministratorSettings);
  }
  everyField(11, EditNewUserDefaults);
  everyField(4, EditNewAreaDefaults);
  // The lists, the pickers and the small forms.
  const std::vector<std::string> listKeys = {kF1, kEsc};
  for (void (*list)() : {EditAkaList, ShowAkaUsage, EditAreaFixForwards, EditNewsFixForwards, EditCopyHeaders,
                         PickSmartHost, PickGatewayAka}) {
    Type(listKeys);
    list();
    ExpectKeysUsedUp();
  }
  Type({kF1, kDown, kF1, kEsc});
  EditAka(1);
  Type({kF1, kDown, kF1, kEsc});
  EditCopyHeader(1);
  std::vector<std::string> forward = {kIns};
  for (int i = 0; i < 9; ++i) forward.insert(forward.end(), {kF1, kDown});
  forward.insert(forward.end(), {kEsc, kEsc});
  Type(forward);
  EditAreaFixForwards();
  Type({kIns, kF1, kDown, kF1, kDown, kF1, kEsc, kEsc});
  EditNewsFixForwards();
  ExpectKeysUsedUp();
  Type({kF1, kEsc});
  PickExportAka();
  ExpectKeysUsedUp();

  // Each topic asked for, shown by the viewer of the help file the editor uses.
  std::set<uint32_t> topics(AskedTopics.begin(), AskedTopics.end());
  EXPECT_GE(topics.size(), 120u) << topics.size();
  SetHelpFile(CRV_BINARY_DIR "/CRVLINK.HLP", kHelpProgramId);
  fixtures::StartRecordingScreens();
  for (uint32_t topic : topics) {
    Type({kEsc});
    ShowHelp(topic);
  }
  ExpectKeysUsedUp();
  EXPECT_FALSE(SomeScreenHolds("not found"));
  for (const std::string& screen : fixtures::RecordedScreens())
    if (screen.find("not found") != std::string::npos) ADD_FAILURE() << screen;
}

}  // namespace
}  // namespace crv
