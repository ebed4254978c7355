// The FTN road as one program: an installation made by our own routines with the gateway at
// 2:100/1, an inbound, an outbound and a *.MSG primary netmail base, the real crvlink run on it,
// and readers of what it wrote (packets in the outbound, crashmail tossing them as a link).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"

namespace crv::testutil {

// Every regular file below Dir (paths), sorted.
void ListTree(const std::string& dir, std::vector<std::string>& out);

// A type 2+ packet: the header's addresses and its messages.
struct ParsedPktMsg {
  uint16_t origNode = 0, destNode = 0, origNet = 0, destNet = 0, attr = 0;
  std::string date, toName, fromName, subject, text;
};
struct ParsedPkt {
  FtnAddress orig, dest;
  std::vector<std::string> texts;
  std::vector<ParsedPktMsg> msgs;
};
bool ParsePacket(const std::string& bytes, ParsedPkt& p);
// The packets below Outbound addressed to Dest (zone, net, node).
std::vector<ParsedPkt> PacketsFor(const std::string& outbound, const FtnAddress& dest,
                                  std::vector<std::string>* paths);
// The CR-ended lines of a message text, without their CRs.
std::vector<std::string> CrLines(const std::string& text);
// The first CR-ended line of Text that begins with Head (without its CR), or empty.
std::string LineStarting(const std::string& text, const std::string& head);

// One message of a *.MSG directory.
struct StoredNetmail {
  std::string path, fromName, toName, subject, text;
  uint16_t attr = 0;
};
std::vector<StoredNetmail> ReadMsgDirectory(const std::string& dir);

// crashmail set up as the link at Aka (with our 2:100/1 as its node) in a scratch directory:
// NETMAIL area of type MSG, BAD area, and the extra configuration lines given; NodeLines follow
// our NODE line (its AREAFIXINFO, for instance).
class CrashmailPeer {
 public:
  CrashmailPeer(const std::string& tag, const std::string& aka, const std::string& extra = "",
                const std::string& nodeLines = "");
  // Copies the packets into its inbound and tosses them; false (with the log in Log) on failure.
  bool Toss(const std::vector<std::string>& packets);
  std::vector<StoredNetmail> Netmail() const { return ReadMsgDirectory(dir() + "msg/"); }
  std::vector<StoredNetmail> Bad() const { return ReadMsgDirectory(dir() + "bad/"); }
  std::string Log() const;
  std::string Prefs() const;  // its configuration file as it is now
  const std::string& dir() const { return dir_->path(); }
  std::string out;

 private:
  std::unique_ptr<ScratchDir> dir_;
};

// The pieces of Text between the separators (none after a trailing one).
std::vector<std::string> SplitText(const std::string& text, char sep);

// One published job of an SMTP-Out directory as tests/read_smtpjobs.py (python3's email package)
// reads it; Body is the text body with its lines joined by "|".
struct SmtpJob {
  std::string name, host, sender, to, cc, from, subject, body;
  std::vector<std::string> recipients;
};
std::vector<SmtpJob> ReadSmtpJobs(const std::string& dir);

class RoadFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // An FTN link without compression (loose packets).
  uint16_t AddLink(const FtnAddress& address, uint8_t sendFormat = 0);
  // crvlink TOSS -NOFULLSCREEN (and the other commands given) in the installation; Prefix runs
  // it under another program.
  int RunCrvlink(const std::vector<std::string>& commands, const std::vector<std::string>& prefix = {});
  int RunToss(const std::vector<std::string>& prefix = {}) { return RunCrvlink({"TOSS"}, prefix); }
  std::string Log() const;
  // Removes every file of the outbound.
  void ClearOutbound();
  // A netmail from FromName at From (also the packet's origin) to ToName at To, in a packet for
  // 2:100/1 that crashwrite writes into the inbound, named by the count of such packets; Extra:
  // more crashwrite keywords. The packet's path, or empty when crashwrite failed.
  std::string NetmailFrom(const std::string& fromName, const std::string& from, const std::string& toName,
                          const std::string& to, const std::string& subject, const std::string& body,
                          const std::vector<std::string>& extra = {});
  // An echomail of link A in Area, written by crashwrite into the inbound; the packet's path, or
  // empty when crashwrite failed.
  std::string EchoFromLinkA(const std::string& packetName, const std::string& fromName, const std::string& area,
                            const std::string& subject, const std::string& body);
  // An SMTP link "mailhub" (SMTP-Out smtpout/, SMTP-In smtpin/) as the smart host, for the
  // system domain gate.example; the configuration is saved.
  uint16_t AddSmartHost();
  std::vector<SmtpJob> SmtpJobs() const { return ReadSmtpJobs(dir_ + "smtpout/"); }
  // A job in the smart host's SMTP-In directory: the message Text for the recipients.
  void MailIn(const std::vector<std::string>& recipients, const std::string& text);

  std::unique_ptr<Installation> inst_;
  SystemConfig saved_;
  std::string dir_, out_;
  const FtnAddress ours_{2, 100, 1, 0, ""};
  const FtnAddress linkA_{2, 200, 1, 0, ""};
  const FtnAddress linkB_{2, 200, 2, 0, ""};
  int mails_ = 0;    // SMTP-In jobs written
  int packets_ = 0;  // packets written by NetmailFrom
};

}  // namespace crv::testutil
