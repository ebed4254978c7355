// Writes the seed corpora of the fuzz targets into DIR/NAME/ (fuzz/corpus is what it wrote once):
// packets from the tests' packet builder and from crashwrite, the base files and start-up files
// of the scratch installation as our own code writes them, texts of every parser, unpack
// directories with hostile members, and Internet mail and news batches.
//
//   fuzz_make_corpus DIR
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/filetools.h"
#include "foundation/records.h"
#include "fuzz/fuzzsupport.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/rfcfeed.h"

using namespace crv;
using testutil::PktMessage;
using namespace std::string_literals;

namespace {

// Ends in a slash, so that a target's name can be appended directly.
std::string g_out;
int g_count = 0;

// A seed of the same name in the same target is overwritten but still counted, so names must
// differ within a target.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  MakeDirTree(g_out + target);
  fuzz::Require(fuzz::PutFile(g_out + target + "/" + name, bytes), "seed written");
  ++g_count;
}

// One byte as a string, used for selectors and length bytes. Values above 255 would lose their
// upper bits.
std::string Byte(size_t n) { return std::string(1, static_cast<char>(n)); }

// These must match the addresses Gateway::Make uses: the first AKA, the link with passwords and
// the link without. With other addresses the seeds would come from unknown senders.
const FtnAddress kUs{2, 100, 1, 0, ""};
const FtnAddress kLink{2, 200, 300, 0, ""};
const FtnAddress kOther{2, 200, 301, 0, ""};

// An echomail message to us with a fixed three-line body. The serial goes into both the subject
// and the text, so that messages with different serials differ.
PktMessage Echo(const FtnAddress& from, const std::string& area, const std::string& serial) {
  PktMessage m;
  m.from = from;
  m.to = kUs;
  m.subject = "Echo " + serial;
  m.text = testutil::EchoText(area, from, serial, {"Hello all", "> quoted line", ""}, "200/300 301 100/1",
                              "200/300");
  return m;
}

// Packets that each lead the tosser down another path: accepted with and without a password, wrong
// password, unknown sender, new area, duplicate, circular, netmail. Those from kLink need its
// packet password, except the one that is meant to be wrong.
void TossSeeds(const std::string& scratch) {
  const std::string pw = fuzz::Gateway::kPacketPassword;
  Seed("toss", "echo-with-password",
       testutil::MakePacket(kLink, kUs, pw, {Echo(kLink, "FUZZ.JAM", "00000001"), Echo(kLink, "FUZZ.SQUISH", "00000002")}));
  Seed("toss", "echo-without-password", testutil::MakePacket(kOther, kUs, "", {Echo(kOther, "FUZZ.MSG", "00000003")}));
  Seed("toss", "wrong-password", testutil::MakePacket(kLink, kUs, "WRONG", {Echo(kLink, "FUZZ.JAM", "00000004")}));
  Seed("toss", "unknown-sender",
       testutil::MakePacket(FtnAddress{3, 1, 1, 0, ""}, kUs, "", {Echo(FtnAddress{3, 1, 1, 0, ""}, "FUZZ.JAM", "5")}));
  // NEW.AREA is not among the installation's areas. It is sent by kLink because that link has the
  // right to create areas.
  Seed("toss", "new-area", testutil::MakePacket(kLink, kUs, pw, {Echo(kLink, "NEW.AREA", "00000006")}));
  PktMessage dupe = Echo(kLink, "FUZZ.JAM", "00000007");
  PktMessage circular = Echo(kLink, "FUZZ.JAM", "00000008");
  // The PATH already names 100/1, our own address, so the message has been here before. The
  // duplicate is made differently, by putting the same message into the packet twice.
  circular.text = testutil::EchoText("FUZZ.JAM", kLink, "00000008", {"Been here"}, "200/300", "200/300 100/1");
  Seed("toss", "dupe-and-circular", testutil::MakePacket(kLink, kUs, pw, {dupe, dupe, circular}));
  // Kludges of the gateway markers alone, which the area writers complete.
  PktMessage markers = Echo(kLink, "FUZZ.JAM", "0000000a");
  markers.text = testutil::EchoText("FUZZ.JAM", kLink, "0000000a",
                                    {"\x01MSGID: *ZAZEVAV*", "\x01REPLY: *ZAZEVAV*", "\x01REPLY: *FTN*", "Markers"},
                                    "200/300 301 100/1", "200/300");
  Seed("toss", "markers-alone", testutil::MakePacket(kLink, kUs, pw, {markers}));
  PktMessage net;
  // Both ends are points, 7 and 5; the packet itself still runs between the nodes, so the point
  // numbers are repeated in the FMPT and TOPT lines.
  net.from = FtnAddress{2, 200, 300, 7, ""};
  net.to = FtnAddress{2, 100, 1, 5, ""};
  net.toName = "Fuzz Sysop";
  net.subject = "AreaFix password here";
  // The literals are split before FMPT and FLAGS because F would be taken as a further digit of
  // the \x01 escape.
  net.text = "\x01INTL 2:100/1 2:200/300\r\x01" "FMPT 7\r\x01TOPT 5\r\x01MSGID: 2:200/300.7 00000009\r"
             "\x01" "FLAGS DIR\rText of the netmail\r--- Editor\r";
  Seed("toss", "netmail", testutil::MakePacket(kLink, kUs, pw, {net}));
  const std::string crash = testutil::CrashWritePacket(
      scratch, "crashwrite.pkt",
      {"FROMNAME", "Joe Sender", "FROMADDR", "2:200/300", "TONAME", "All", "TOADDR", "2:100/1", "SUBJECT",
       "From crashwrite", "AREA", "FUZZ.JAM", "PASSWORD", pw},
      "Written by crashwrite\n");
  // Without a packet from crashwrite this seed is left out and the rest of the corpus is still
  // written.
  if (!crash.empty()) Seed("toss", "crashwrite", testutil::ReadFileBytes(crash));
}

void BaseSeeds() {
  const uint8_t kinds[] = {BaseMsg, BaseSquish, BaseJam};
  for (size_t k = 0; k < 3; ++k) {
    const fuzz::AreaBase base = fuzz::MakeAreaBase(kinds[k]);
    for (size_t f = 0; f < base.files.size(); ++f) {
      const std::string& path = base.files[f].first;
      // The first byte holds the base kind in its remainder by 3 and the file in its quotient: the
      // .sqi file is kind 1, file 1, so 1 + 3 * 1 = 4. The order of kinds and of MakeAreaBase's
      // files therefore fixes the meaning of saved seeds.
      Seed("msgbase", path.substr(path.find_last_of('/') + 1), Byte(k + 3 * f) + base.files[f].second);
    }
  }
}

void StartupSeeds() {
  const fuzz::Gateway& g = fuzz::Gateway::Get();
  // The byte in front is the file's place in kStartupFiles, so a change of that order makes older
  // seeds name another file. The bytes are those kept when the installation was made, whatever ran
  // before.
  for (size_t i = 0; i < std::size(fuzz::kStartupFiles); ++i)
    Seed("startup", fuzz::kStartupFiles[i], Byte(i) + g.Made(fuzz::kStartupFiles[i]));
}

// The first byte of each seed picks the parser: 0 addresses, 1 e-mail addresses, 2 dates, 3
// macros, 4 identities. Valid texts stand beside ones out of range or incomplete, such as
// 99999:1/1 and an empty date.
void TextSeeds() {
  const char* const addresses[] = {"2:200/300.7@fidonet", "1:2/3", "65535:65535/65535.65535", "3/4.5", ".7",
                                   "2:100/1 2:200/300", "99999:1/1"};
  for (size_t i = 0; i < std::size(addresses); ++i) Seed("text", "address" + std::to_string(i), Byte(0) + addresses[i]);
  const char* const emails[] = {"user@host.example", "host!user", "@relay:user@host", "user%host@relay",
                                "a!b!c!user", "\"Joe Q\" <joe@example.org>"};
  for (size_t i = 0; i < std::size(emails); ++i) Seed("text", "email" + std::to_string(i), Byte(1) + emails[i]);
  const char* const dates[] = {"26 Dec 26  10:11:12", "Fri 26 Dec 26 10:11", "1 Jan 80  00:00:00", "", "99 Foo 99"};
  for (size_t i = 0; i < std::size(dates); ++i) Seed("text", "date" + std::to_string(i), Byte(2) + dates[i]);
  const std::string fields = Byte(9) + "Joe Doe" + Byte(3) + "All" + Byte(5) + "Hello" + Byte(19) +
                             "26 Dec 26  10:11:12" + Byte(7) + "2:1/2.3" + Byte(0);
  Seed("text", "macros", Byte(3) + fields + "Dear @FIRSTUSERNAME@ (@USERNAME@), re @SUBJECT@ on @DATE@ @@ @x");
  const char* const identities[] = {
      "\x01MSGID: *ZAZEVAV*\r", "\x01REPLY: *ZAZEVAV*\r", "\x01MSGID: <a@b.example> *ZAZEVAV*\r",
      "\x01MSGID: *FTN*\r", " * Origin:  (*FTN*)\r", "<MSGID_*ZAZEVAV*@uplink.example.net>",
      "<MSGID_2=3A280=2F1_1234abcd=0D=01INTL_1:1/1_2:2/2=0D=01FLAGS_DIR@uplink.example.net>",
      "<clcid$2$g100$h1$j1$0D$01FMPT$j3@example.org>"};
  for (size_t i = 0; i < std::size(identities); ++i)
    Seed("text", "identity" + std::to_string(i), Byte(4) + identities[i]);
}

void UnpackSeeds() {
  // Each member is a byte from 0 to 4, a name and a NUL. The s suffix is needed because the texts
  // hold NULs, at which a plain literal would end. The last entry is a name of 300 letters without
  // its closing NUL.
  const std::string entries[] = {
      "\0a.pkt\0\0b.pkt\0"s,
      "\0../x.pkt\0\0/abs/y.pkt\0"s,
      "\2passwd.pkt\0\3fifo.pkt\0\4hard.pkt\0\0good.pkt\0"s,
      "\1dir\0\0dir/deep.pkt\0\0ctl\x01\x1b[2J.pkt\0"s,
      "\0"s + std::string(300, 'n'),
  };
  for (size_t i = 0; i < std::size(entries); ++i) Seed("unpack", "members" + std::to_string(i), entries[i]);
}

void RfcSeeds() {
  const std::string mail =
      "From: \"Joe Q. Public\" <joe@example.org>\nTo: Fuzz Sysop <Fuzz_Sysop@f1.n100.z2.fidonet.org>\n"
      "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?= and =?UTF-8?B?w6TDtsO8?=\nDate: Fri, 26 Dec 2026 10:11:12 +0100\n"
      "Message-ID: <1234@example.org>\nMIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
      "Gr=FC=DFe, a soft=\nbreak\n--XYZ\nContent-Type: application/octet-stream; name=\"a.bin\"\n"
      "Content-Transfer-Encoding: base64\n\nAAECAwQFBgc=\n--XYZ--\n";
  Seed("rfc", "mail", Byte(0) + mail);
  const std::string article =
      "Path: news.example!not-for-mail\nFrom: ann@example.net\nNewsgroups: fuzz.jam\nSubject: Re: News\n"
      "References: <1@example.net> <2@example.net>\nDate: 26 Dec 2026 10:11:12 GMT\n\nBody line\n";
  // The size in front of an article must be its exact byte count, as the next batch line is looked
  // for right behind it. The second entry is as long as it says, 5 bytes, but is no article.
  Seed("rfc", "news-batch", Byte(1 | 0x80) + "#! rnews " + std::to_string(article.size()) + "\n" + article +
                                "#! rnews 5\nshort");
  // Mail and news in one batch, so that the reader has to change from one kind to the other.
  Seed("rfc", "mixed-batch", Byte(2) + "#! rmail fuzz_sysop\n" + mail + "#! rnews " +
                                 std::to_string(article.size()) + "\n" + article);
  Seed("rfc", "long-line", Byte(0) + "Subject: " + std::string(600, 'x') + "\n\n" + std::string(700, 'y') + "\n");
  // Articles for the JAM area whose identities and bodies try to write FTN lines, with foreign
  // Message-IDs carried into MSGID kludges (0x40).
  std::string hostile;
  for (const std::string& article : fixtures::HostileArticles("fuzz.jam"))
    hostile += "#! rnews " + std::to_string(article.size()) + "\n" + article;
  // The flags are joined to the selector: 1, 0x40 and 0x80 give 0xC1.
  Seed("rfc", "hostile-news", Byte(1 | 0x40 | 0x80) + hostile);
  // Takes the second article alone as a mail, so HostileArticles must return at least two.
  Seed("rfc", "hostile-mail", Byte(0x40) + fixtures::HostileArticles("fuzz.jam")[1]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_corpus DIR\n");
    return 2;
  }
  // Absolute: the installation is the current directory from here on.
  g_out = std::filesystem::absolute(argv[1]).string() + "/";
  // This program has its own main, so the installation is made by this call. It changes the
  // current directory, hence the absolute output path above.
  fuzz::Gateway::Get();
  testutil::ScratchDir scratch("fuzz-corpus");
  TossSeeds(scratch.path());
  BaseSeeds();
  StartupSeeds();
  TextSeeds();
  UnpackSeeds();
  RfcSeeds();
  std::printf("%d seeds written\n", g_count);
  return 0;
}
