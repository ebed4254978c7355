// E-mail delivery in one process: the routing decisions of GetRfcRoute as a table, the local
// domain test, and the envelopes of the job kinds, the UUCP and SOUP ones through a recorder that
// writes each job's envelope and text into memory.
#include "delivery/emaildelivery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/destchain.h"
#include "delivery/gateway.h"
#include "delivery/outjobs.h"
#include "delivery/uucpjobs.h"
#include "foundation/databases.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "ftn/msgbaseio.h"
#include "tests/netmailfixture.h"
#include "tests/roadfixture.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::StoredNetmail;
using testutil::WriteFileBytes;

// ---- the recorder --------------------------------------------------------------------------------

struct RecordedJob {
  // The literal RecordAndFree is given, "uucp" or "soup"; it is not derived from the Kind number
  // of the job.
  std::string kind;
  uint16_t link = 0;
  std::vector<std::string> recipients;
  std::string text;
};
// Jobs in the order they were finished, which the envelope tests rely on. SetUp empties it, and a
// test that delivers several times clears it before each delivery.
std::vector<RecordedJob> recorded;
std::string recorderDir;
// Counted up for each job and not reset by SetUp, so no two jobs of one process share a file name.
int recorderFiles = 0;

// Makes a real outbound job with its own file, so that the text delivery writes can be read back
// byte for byte. Returns nullptr when the file cannot be created, after freeing the job; the
// caller then owns nothing.
OutFileRecord* RecorderJob(uint8_t kind, uint16_t link) {
  OutFileRecord* job = Outbound_NewJob();
  job->Kind = kind;
  job->UserRecNr = link;
  job->SizeLimit = kNoSizeLimit;
  job->FileName = recorderDir + "job" + std::to_string(++recorderFiles);
  if (Outbound_CreateJobFile(job) != 0) {
    Outbound_FreeJob(job);
    return nullptr;
  }
  // The room follows from SysCfg.MaximumRmailLength, so a test must set that before it delivers.
  // SOUP jobs get a value too, but their recorder hook does not look at it.
  job->EnvelopeRoom = UucpRmailRoom();
  return job;
}

// Ends a recorded job: its recipients and the bytes of its file are copied into the recorder, then
// the job is freed. The pointer must not be used afterwards.
void RecordAndFree(OutFileRecord* job, const char* kind) {
  // Flush and close come before the file is read, or text still held in the buffer would be
  // missing from the record. The free comes last because the record is filled from the job's
  // fields.
  Outbound_FlushJob(job);
  Outbound_CloseJobFile(job);
  RecordedJob r{kind, job->UserRecNr, job->Recipients, ReadFileBytes(job->FileName)};
  recorded.push_back(r);
  Outbound_FreeJob(job);
}

MailJobHooks RecorderHooks() {
  // Starting from the defaults leaves the SMTP and INET.MAIL creators as they are; only the UUCP
  // and SOUP entries are replaced. The SMTP tests therefore find real files in the link's
  // directory.
  MailJobHooks h = DefaultMailJobHooks();
  h.CreateUucpMailJob = [](uint16_t link) { return RecorderJob(ojUucpMail, link); };
  h.AddUucpRecipient = [](OutFileRecord* job, const std::string& address) -> uint8_t {
    if (address.size() + 1 > job->EnvelopeRoom) return UucpEnvelopeFull;
    job->EnvelopeRoom = static_cast<uint16_t>(job->EnvelopeRoom - address.size() - 1);
    job->Recipients.push_back(address);
    return UucpRecipientAdded;
  };
  // Nothing to prepare in the recorder; true lets delivery go on to write the message text.
  h.StartUucpMailData = [](OutFileRecord*) { return true; };
  h.FinishUucpMailJob = [](OutFileRecord* job) { RecordAndFree(job, "uucp"); };
  h.CreateSoupJob = [](bool, uint16_t link) { return RecorderJob(ojSoupMail, link); };
  h.StartSoupMsg = [](OutFileRecord*) { return true; };
  h.AddSoupRecipient = [](OutFileRecord* job, const std::string& address) {
    // Keeps the contract of AddSoupRecipient: an address with a line end is refused before
    // anything is added, so the job stays usable for the other recipients.
    if (address.find_first_of("\r\n") != std::string::npos) return false;
    job->Recipients.push_back(address);
    return true;
  };
  h.WriteSoupEnvelope = [](OutFileRecord*) { return true; };
  // SOUP has no separate finish hook, so the end of the message is where the job is recorded and
  // freed.
  h.EndSoupMsg = [](OutFileRecord* job) { RecordAndFree(job, "soup"); };
  return h;
}

// ---- the fixture --------------------------------------------------------------------------------

class EmailDeliveryTest : public testutil::NetmailFixture {
 protected:
  void SetUp() override {
    NetmailFixture::SetUp();
    const std::string d = inst_->dir();
    // The directories must exist before any job is made: smtpout is the SMTP link's output path,
    // jobs takes the recorder's files.
    for (const char* sub : {"smtpout", "jobs"}) ASSERT_EQ(::mkdir((d + sub).c_str(), 0755), 0);
    recorderDir = d + "jobs/";
    recorded.clear();
    SysCfg.GatewayUser = "UUCP";
    SysCfg.NewsfixName = "newsfix";
    // With 0 an undeliverable address is held as netmail; the routing table also tries 2, which
    // deletes the message.
    SysCfg.UndeliverableMail = 0;
    SysCfg.MaximumRmailLength = 0;

    UserRecord uu;
    uu.UserType = UserUucp;
    uu.SystemName = "uuhub";
    uu.Domains[0] = "uu.example";
    uu.SubDomains = 1;
    uucp_ = inst_->AddUser(uu);
    UserRecord smtp;
    smtp.UserType = UserSmtp;
    smtp.SystemName = "mailhub";
    smtp.Smtp.OutPath = d + "smtpout/";
    smtp_ = inst_->AddUser(smtp);
    UserRecord soup;
    soup.UserType = UserSoup;
    soup.SystemName = "souper";
    soup_ = inst_->AddUser(soup);
    ftnLink_ = inst_->AddFtnUser("2:200/400.0");
    UserRecord f;
    // The fixture helper takes only the FTN address, so the record is read back, given its domain
    // and written again.
    ASSERT_TRUE(ReadUserRecord(ftnLink_, f));
    f.Domains[0] = "ftnsys.example";
    ASSERT_TRUE(WriteUserRecord(ftnLink_, f));
    ReloadIndexes();

    InstallInternetHooks();
    // Set after InstallInternetHooks, so the recorder is what stays in force for the test.
    SetMailJobHooks(RecorderHooks());
    Rules("");  // again: the rules take the domains of the links just added
    SmartHost(smtp_, "mailhub");
  }
  // Sets the link number and the configured name together, as routing needs a matching pair.
  // NILRecordNr with an empty name means no smart host.
  void SmartHost(uint16_t link, const char* name) {
    SmartHostUserRecNr = link;
    SysCfg.SmartHost = name;
  }
  void TearDown() override {
    // The hooks, the smart host link and the current message are globals of the process; they are
    // put back so that the next test does not inherit the recorder or a link number of this
    // installation.
    SetMailJobHooks(DefaultMailJobHooks());
    SetEmailRobotHooks(DefaultEmailRobotHooks());
    SmartHostUserRecNr = NILRecordNr;
    MsgsReset(false);
    NetmailFixture::TearDown();
  }

  void Rules(const std::string& text) { LoadRules(text); }

  // An e-mail from outside read from the UUCP link, for the recipients.
  void Mail(const std::vector<std::string>& recipients, bool withTo = true) {
    // Replaces the current global message and fills its recipient chain, but delivers nothing.
    // With an empty list only the message is set up, for tests that hand GetRfcRoute an entry of
    // their own.
    MsgsReset(false);
    Msg.Ready_U = ReadyU_Mail;
    // Coming from the UUCP link does not keep mail from going back to it: several tests route this
    // message to that same link.
    Msg.SenderUserRecNr = uucp_;
    Msg.FromUser_U = "From: Carl Outside <carl@outside.example>";
    Msg.Subj_U = "Subject: A question";
    // The sender now stands in two places, the message field and the header line. A test that
    // changes the field later leaves the header line as it is.
    MsgsAddLine(LineRfcHeader, Msg.FromUser_U);
    if (withTo) MsgsAddLine(LineRfcHeader, "To: someone@gate.example");
    MsgsAddLine(LineRfcHeader, Msg.Subj_U);
    MsgsAddLine(LineRfcHeader, "Message-ID: <q1@outside.example>");
    MsgsAddLine(LineBody, "The question itself.");
    for (const std::string& r : recipients) Address_AddRFCRaw(r, 1, false, gwtNothing);
  }

  void Deliver() {
    // Delivery runs first, then the message is dropped and the outbound jobs are finished; files
    // and netmail are to be checked after all three. The message is gone by then, so every
    // delivery needs its own call of Mail.
    DeliverNow();
    MsgsReset(false);
    Outbound_FinishNow();
  }

  std::vector<StoredNetmail> Primary() { return testutil::ReadMsgDirectory(inst_->dir() + "netmail/"); }
  bool LogHas(const std::string& text) { return LogText().find(text) != std::string::npos; }

  // Record numbers handed out by AddUser in SetUp; tests compare routes with these instead of
  // fixed numbers.
  uint16_t uucp_ = 0, smtp_ = 0, soup_ = 0, ftnLink_ = 0;
};

// ---- routing -------------------------------------------------------------------------------------

TEST_F(EmailDeliveryTest, LocalDomainMatchesOnlyWholeLabels) {
  struct Case {
    const char* host;
    const char* domain;
    bool local;
  };
  // Hosts and domains are in upper case, as MatchesLocalDomain requires. "XGATE.EXAMPLE" ends in
  // the domain's text but has no dot before it, so it is another host; an empty domain matches
  // nothing.
  const Case cases[] = {
      {"GATE.EXAMPLE", "GATE.EXAMPLE", true},
      {"F2.N3.Z4.GATE.EXAMPLE", "GATE.EXAMPLE", true},
      {"GATE.EXAMPLE.EXAMPLE.NET", "GATE.EXAMPLE", false},
      {"XGATE.EXAMPLE", "GATE.EXAMPLE", false},
      {"OTHER.NET", "GATE.EXAMPLE", false},
      {"GATE.EXAMPLE", "", false},
      {"F2.N3.Z4.QUIET.EXAMPLE", "QUIET.EXAMPLE", false},  // NOTLOCAL
  };
  // Must be loaded before the loop: without the rule the last row would be a plain subdomain and
  // count as local.
  Rules("NOTLOCAL quiet.example\n");
  for (const Case& c : cases) EXPECT_EQ(MatchesLocalDomain(c.host, c.domain), c.local) << c.host << " / " << c.domain;
}

TEST_F(EmailDeliveryTest, RouteOfEachKindOfAddress) {
  struct Case {
    const char* address;
    // SysCfg.UndeliverableMail for this row. The same bad address is tried with 0, which holds it
    // as netmail, and with 2, which handles it by deletion.
    uint8_t undeliverable;
    bool handled;
    uint8_t kind;
    std::string name;
    FtnAddress ftn;
    int link;  // 0 none, 1 uucp, 2 smtp (smart host), 3 ftn link
  };
  // Our gateway's address, 2:100/1.0, expected for local users named without a node and for held
  // mail.
  const FtnAddress gw{2, 100, 1, 0, ""};
  // The host labels give the FTN address: f2.n3.z4 becomes 4:3/2.0, and a leading p1 makes it
  // 4:3/2.1. The local part becomes the name, so joe_smith turns into "Joe Smith". Domains of a
  // link win over the smart host, which takes the foreign rest.
  const Case cases[] = {
      {"joe_smith@gate.example", 0, false, destFTN, "Joe Smith", gw, 0},
      {"joe", 0, false, destFTN, "Joe", gw, 0},
      // The percent form is split into a host below our domain, so the subdomain rule takes it.
      {"name%p1.f2.n3.z4@gate.example", 0, false, destFTN, "Name", {4, 3, 2, 1, ""}, 0},
      {"ann@f2.n3.z4.gate.example", 0, false, destFTN, "Ann", {4, 3, 2, 0, ""}, 0},
      {"ann@host.uu.example", 0, false, destRFCUser, "", {}, 1},
      {"ann@ftnsys.example", 0, false, destFTNUser, "Ann", {2, 200, 400, 0, ""}, 3},
      {"ann@gate.example.example.net", 0, false, destRFCUser, "", {}, 2},
      {"ann@nowhere.example", 0, false, destRFCUser, "", {}, 2},
      {"ann@bad.gate.example", 0, false, destNetHold, "Ann", gw, 0},
      {"ann@bad.gate.example", 2, true, destRFC, "", {}, 0},
      {"newsfix@gate.example", 0, true, destRFC, "", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " undeliverable " + std::to_string(c.undeliverable));
    SysCfg.UndeliverableMail = c.undeliverable;
    // The message has no recipients of its own; it supplies the sender, which the NewsFix log line
    // names. The entry under test is built by hand and stays outside the chain.
    Mail({});
    DestRecord d;
    d.Kind = destRFC;
    d.RfcAddress = c.address;
    EXPECT_EQ(GetRfcRoute(d), c.handled);
    EXPECT_EQ(d.Kind, c.kind);
    // Only these kinds carry a name and an FTN address; the empty values in the other rows are not
    // compared.
    if (c.kind == destFTN || c.kind == destFTNUser || c.kind == destNetHold) {
      EXPECT_EQ(d.Name, c.name);
      EXPECT_EQ(FtnAddressToText(d.FtnAddress), FtnAddressToText(c.ftn));
    }
    const uint16_t links[] = {0, uucp_, smtp_, ftnLink_};
    // Link 0 stands for "not checked" and makes no claim about the record number left in the
    // entry.
    if (c.link != 0) {
      EXPECT_EQ(d.UserRecNr, links[c.link]);
    }
  }
  EXPECT_TRUE(LogHas("Found e-mail for newsfix from carl@outside.example"));
  EXPECT_TRUE(LogHas("Deleting message"));
}

TEST_F(EmailDeliveryTest, RoutedBangPathsGoOnInTheirRewrittenForm) {
  // Routing can drop our own first hop only when it knows our UUCP name; without this "gate" would
  // be an ordinary foreign system.
  SysCfg.SystemUucpName = "gate";
  struct Case {
    const char* address;
    int link;  // 1 uucp, 2 smtp (smart host)
    const char* routed;
  };
  const Case cases[] = {
      // Our own first hop is dropped: the link must not get it and send the mail back.
      {"gate!host.uu.example!joe", 1, "joe@host.uu.example"},
      // The link's own name is not handed to the link.
      {"uuhub!site!ann", 1, "ann@site"},
      {"ann@host.uu.example", 1, "ann@host.uu.example"},
      {"gate!nowhere.example!joe", 2, "joe@nowhere.example"},
  };
  const uint16_t links[] = {0, uucp_, smtp_};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    Mail({});
    DestRecord d;
    d.Kind = destRFC;
    d.RfcAddress = c.address;
    EXPECT_FALSE(GetRfcRoute(d));
    EXPECT_EQ(d.Kind, destRFCUser);
    EXPECT_EQ(d.UserRecNr, links[c.link]);
    EXPECT_EQ(d.RfcAddress, c.routed);
    // The smart host here is the SMTP link, whose jobs do not pass through the recorder, so only
    // the UUCP rows can be followed into an envelope.
    if (c.link != 1) continue;
    recorded.clear();
    // The entry routed above was never part of the message, so the mail is built again with the
    // address as a real recipient. This shows that the rewritten form, not the original path,
    // reaches the envelope.
    Mail({c.address});
    Deliver();
    ASSERT_EQ(recorded.size(), 1u) << LogText();
    EXPECT_EQ(recorded[0].recipients, std::vector<std::string>{c.routed});
  }
}

TEST_F(EmailDeliveryTest, WithoutASmartHostForeignMailIsParkedInThePrimaryNetmailBase) {
  // No link serves nowhere.example, so without a smart host there is no route left.
  SmartHost(NILRecordNr, "");
  Mail({"ann@nowhere.example"});
  Deliver();
  std::vector<StoredNetmail> parked = Primary();
  ASSERT_EQ(parked.size(), 1u) << LogText();
  EXPECT_EQ(parked[0].toName, "Ann");
  EXPECT_NE(parked[0].text.find("The question itself."), std::string::npos);
  EXPECT_TRUE(LogHas("ERROR: Smart Host not configured"));
}

// ---- the envelopes -------------------------------------------------------------------------------

TEST_F(EmailDeliveryTest, SmallRmailEnvelopesSplitTheRecipientsAndATooLongOneIsBouncedOnce) {
  SysCfg.MaximumRmailLength = 30;  // two of " a@host.uu.example" (18) do not fit
  SmartHost(uucp_, "uuhub");  // so that the bounce is recorded too
  // This address has 38 characters, 39 with its blank, so it does not fit even an empty envelope
  // of 30. Splitting cannot help, and it is bounced to the sender.
  const std::string tooLong = "a.very.long.local.part@host.uu.example";
  Mail({"a@host.uu.example", "b@host.uu.example", tooLong});
  Deliver();
  // One bounce plus one job each for a and b.
  ASSERT_EQ(recorded.size(), 3u) << LogText();
  std::vector<std::vector<std::string>> envelopes;
  for (const RecordedJob& r : recorded) {
    EXPECT_EQ(r.kind, "uucp");
    envelopes.push_back(r.recipients);
    EXPECT_EQ(r.text.rfind("From ", 0), 0u) << r.text;
    EXPECT_EQ(r.text.find('\r'), std::string::npos) << "UUCP jobs have LF line ends";
  }
  // The bounce goes out (and is recorded) before the first job is made.
  EXPECT_EQ(envelopes[0], std::vector<std::string>{"carl@outside.example"});
  EXPECT_NE(recorded[0].text.find(tooLong), std::string::npos);
  EXPECT_EQ(envelopes[1], std::vector<std::string>{"a@host.uu.example"});
  EXPECT_EQ(envelopes[2], std::vector<std::string>{"b@host.uu.example"});
  EXPECT_NE(recorded[1].text.find("\n\nThe question itself.\n"), std::string::npos) << recorded[1].text;
  EXPECT_TRUE(LogHas("UUCP envelope is full"));
}

TEST_F(EmailDeliveryTest, UucpJobsCarryTheRecipientsThatFitAndARefusedOneIsParked) {
  // Puts the real UUCP creators back, so this test checks spool files instead of recorded jobs.
  SetMailJobHooks(DefaultMailJobHooks());
  SysCfg.MaximumRmailLength = 30;  // " a@uu.example" twice, not three times
  SysCfg.SpoolDirectory = inst_->dir() + "spool/";
  const std::string spool = SysCfg.SpoolDirectory + "UUHUB/";
  ASSERT_TRUE(std::filesystem::create_directories(spool));
  // The third address begins with a dash, which a command line could take for an option. It must
  // be refused without stopping c, which comes after it.
  Mail({"a@uu.example", "b@uu.example", "-rf@uu.example", "c@uu.example"});
  Deliver();
  std::vector<std::string> rmail, data;
  for (const std::string& name : testutil::FileNamesIn(spool)) {
    const std::string text = ReadFileBytes(spool + name);
    // Only the command line at the end of the execution file is compared; what stands before it is
    // cut off. A file without "C rmail" makes substr throw, which fails the test.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".XQT") rmail.push_back(text.substr(text.find("C rmail")));
    if (name.size() > 4 && name.substr(name.size() - 4) == ".DAT") data.push_back(text);
  }
  EXPECT_EQ(rmail, (std::vector<std::string>{"C rmail a@uu.example b@uu.example\n", "C rmail c@uu.example\n"}))
      << LogText();
  ASSERT_EQ(data.size(), 2u);
  for (const std::string& d : data) {
    EXPECT_EQ(d.rfind("From carl@outside.example ", 0), 0u) << d;
    EXPECT_NE(d.find("\n\nThe question itself.\n"), std::string::npos) << d;
    EXPECT_EQ(d.find('\r'), std::string::npos);
  }
  std::vector<StoredNetmail> parked = Primary();
  ASSERT_EQ(parked.size(), 1u) << LogText();
  // The parked copy must name the refused address, since the header of the mail does not contain
  // it.
  EXPECT_NE(parked[0].text.find("-rf@uu.example"), std::string::npos) << parked[0].text;
}

TEST_F(EmailDeliveryTest, SoupJobsGetATextToLineFromTheirRecipients) {
  SmartHost(soup_, "souper");
  for (bool withTo : {false, true}) {
    SCOPED_TRACE(withTo ? "with a To line" : "without a To line");
    recorded.clear();
    Mail({"a@nowhere.example", "b@nowhere.example"}, withTo);
    Deliver();
    ASSERT_EQ(recorded.size(), 1u) << LogText();
    const std::string& text = recorded[0].text;
    EXPECT_EQ(recorded[0].kind, "soup");
    // Built from the job's recipients, not from the header. SoupToLines ends its lines with CR,
    // but the job's text has LF.
    const std::string to = "To: a@nowhere.example, b@nowhere.example\n";
    ASSERT_NE(text.find(to), std::string::npos) << text;
    EXPECT_EQ(text.find("someone@gate.example"), std::string::npos) << text;
    // Without a To line of its own the built one follows the other header lines.
    if (!withTo) {
      EXPECT_NE(text.find("Message-ID: <q1@outside.example>\n" + to + "\n"), std::string::npos) << text;
    }
  }
}

TEST_F(EmailDeliveryTest, SoupJobsReplaceTheWholeFoldedToField) {
  SmartHost(soup_, "souper");
  // Over 300 characters, so that the field's first line is itself stored in pieces; all of them
  // have to go, not just the one that starts with "To: ".
  const std::string longLine = "To: " + std::string(300, 'x') + "@elsewhere.example,";
  struct Case {
    const char* shape;
    std::vector<std::string> to;
  };
  const Case cases[] = {
      {"folded with a tab", {"To: first@elsewhere.example,", "\tsecond@elsewhere.example"}},
      {"folded with blanks", {"To: first@elsewhere.example,", "   second@elsewhere.example,", " third@elsewhere.example"}},
      {"a first line in pieces", {longLine, " second@elsewhere.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    recorded.clear();
    // Built without the usual To line, so that the lines of the case form the only To field.
    Mail({"a@nowhere.example"}, false);
    for (const std::string& l : c.to) MsgsAddLine(LineRfcHeader, l);
    // A field right behind the folded one shows where the replacement must stop: Cc has to
    // survive, directly after the new To line.
    MsgsAddLine(LineRfcHeader, "Cc: kept@elsewhere.example");
    Deliver();
    ASSERT_EQ(recorded.size(), 1u) << LogText();
    const std::string& text = recorded[0].text;
    EXPECT_NE(text.find("\nTo: a@nowhere.example\nCc: kept@elsewhere.example\n"), std::string::npos) << text;
    for (const char* gone : {"first@", "second@", "third@", "xxxx"}) EXPECT_EQ(text.find(gone), std::string::npos) << text;
  }
}

TEST_F(EmailDeliveryTest, ASoupRecipientRefusedForTheEnvelopeIsParkedNotLost) {
  SmartHost(soup_, "souper");
  // The line feed makes the recorder's AddSoupRecipient refuse the second address. The first still
  // gets its job, and the refused one is parked with the message text.
  Mail({"a@nowhere.example", "b\n@nowhere.example"});
  Deliver();
  ASSERT_EQ(recorded.size(), 1u) << LogText();
  EXPECT_NE(recorded[0].text.find("To: a@nowhere.example\n"), std::string::npos) << recorded[0].text;
  std::vector<StoredNetmail> parked = Primary();
  ASSERT_EQ(parked.size(), 1u) << LogText();
  EXPECT_NE(parked[0].text.find("The question itself."), std::string::npos) << parked[0].text;
}

TEST_F(EmailDeliveryTest, SoupToLinesBreakAfterHundredCharacters) {
  std::vector<std::string> recipients = {"*SENDER*carl@outside.example"};
  // Each address has 30 characters. Three with their separators reach 100 with "To: ", which is
  // not longer than 100, so a fourth is still added and the break follows it. The last two go on
  // the second line.
  for (int i = 0; i < 6; ++i) recipients.push_back("recipient.number." + std::to_string(i) + "@example.com");
  std::vector<std::string> lines = SoupToLines(recipients);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("To: recipient.number.0@example.com, ", 0), 0u) << lines[0];
  // A broken line keeps its comma but not the blank after it, and the next line starts with blanks
  // so that it reads as a continuation of the field.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), ",\r");
  EXPECT_GT(lines[0].size(), 100u);
  EXPECT_EQ(lines[1].rfind("       recipient.number.", 0), 0u) << lines[1];
  EXPECT_EQ(lines[1].back(), '\r');
  EXPECT_EQ(SoupToLines({"x@y.example"}), std::vector<std::string>{"To: x@y.example\r"});
}

TEST_F(EmailDeliveryTest, SmtpEnvelopesRefuseAddressesTheMailerCouldMisread) {
  const std::string out = inst_->dir() + "smtpout/";
  struct Case {
    const char* why;
    const char* sender;
    std::vector<std::string> recipients;
    std::vector<std::string> envelope;  // the .WRK lines; empty: no job
    size_t parked;
  };
  // The expected lines are the host, the sender, then the recipients. A refused recipient costs
  // only itself and is parked, while a refused sender leaves no envelope at all, so both
  // recipients of the last row are parked.
  const Case cases[] = {
      {"plain", "carl@outside.example", {"a@nowhere.example"}, {"nowhere.example", "carl@outside.example", "a@nowhere.example"}, 0},
      {"a recipient that reads as an option", "carl@outside.example", {"-oQ/tmp/x@nowhere.example", "a@nowhere.example"},
       {"nowhere.example", "carl@outside.example", "a@nowhere.example"}, 1},
      {"a line break in a recipient", "carl@outside.example", {"b\r\nevil@nowhere.example", "a@nowhere.example"},
       {"nowhere.example", "carl@outside.example", "a@nowhere.example"}, 1},
      {"a sender that reads as an option", "-f@outside.example", {"a@nowhere.example", "b@nowhere.example"}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Output files and parked netmail of the previous row are removed, because the checks below
    // count everything in both directories.
    for (const std::string& name : testutil::FileNamesIn(out)) ASSERT_EQ(::unlink((out + name).c_str()), 0);
    std::filesystem::remove_all(inst_->dir() + "netmail/");
    ASSERT_TRUE(std::filesystem::create_directories(inst_->dir() + "netmail/"));
    Mail(c.recipients);
    // Must follow Mail, which sets the field itself. Only the field changes, not the From line in
    // the header, so the envelope sender is seen to come from the field.
    Msg.FromUser_U = std::string("From: ") + c.sender;
    Deliver();
    std::vector<std::string> envelope;
    for (const std::string& name : testutil::FileNamesIn(out)) {
      if (name.size() < 4 || name.substr(name.size() - 4) != ".WRK") continue;
      const std::string text = ReadFileBytes(out + name);
      // Splits at CR LF; text after the last line end is not collected.
      for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        envelope.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(envelope, c.envelope) << LogText();
    EXPECT_EQ(Primary().size(), c.parked) << LogText();
  }
  EXPECT_TRUE(LogHas("Not putting \"-oQ/tmp/x@nowhere.example\" into an SMTP envelope; not delivered by SMTP"));
  EXPECT_TRUE(LogHas("Not putting the sender \"-f@outside.example\" into an SMTP envelope"));
  // The refused address with CR LF in it is among the rows above, so logging it unfiltered would
  // show up here.
  EXPECT_FALSE(LogHas("\r")) << "log lines show no control bytes";
}

TEST_F(EmailDeliveryTest, RecipientsOfAJobThatCannotBeWrittenAreParkedNotDropped) {
  UserRecord smtp;
  ASSERT_TRUE(ReadUserRecord(smtp_, smtp));
  // The directory is never created, so the real SMTP creator cannot write its job there.
  smtp.Smtp.OutPath = inst_->dir() + "missing/";
  ASSERT_TRUE(WriteUserRecord(smtp_, smtp));
  Mail({"ann@nowhere.example"});
  // The count runs on over the life of the process, so it is taken before delivery and only
  // compared for change.
  const unsigned failures = MsgBase_StoreFailures();
  Deliver();
  std::vector<StoredNetmail> parked = Primary();
  ASSERT_EQ(parked.size(), 1u) << LogText();
  EXPECT_EQ(parked[0].toName, "Ann");
  // The parked copy is stored, so whoever read the mail may delete its input: no second copy later.
  EXPECT_EQ(MsgBase_StoreFailures(), failures);
  EXPECT_FALSE(LogHas("Not delivering to")) << LogText();
  EXPECT_FALSE(LogHas("Not delivered to")) << LogText();
}

}  // namespace
}  // namespace crv
