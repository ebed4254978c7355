#include "ftn/tosser.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "delivery/deliver.h"
#include "foundation/areaindex.h"
#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/globals.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/users.h"
#include "foundation/undojournal.h"
#include "ftn/inbound.h"
#include "ftn/jam.h"
#include "ftn/squish.h"
#include "ftn/kludges.h"
#include "ftn/msgbaseio.h"
#include "platform/console.h"
#include "tests/jamcheck.h"
#include "tests/msgbase_testutil.h"
#include "tests/pktgen.h"
#include "tests/tossfixture.h"

namespace crv {
namespace {

using testutil::CrashWritePacket;
using testutil::DeliveredMsg;
using testutil::EchoText;
using testutil::MakePacket;
using testutil::PktMessage;
using testutil::RecordedDeliveries;
using testutil::WriteFileBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TosserTest : public testutil::TossFixture {
 protected:
  // A generated echomail packet from the link with N messages in Area.
  // Serial: the first seven digits of the messages' MSGID serials, also in their subjects, so that
  // messages of different serials are no duplicates of each other.
  std::string EchoPacket(const std::string& area, int count, const std::string& password = "",
                         const std::string& path = "200/300", const std::string& serial = "1234567") {
    std::vector<PktMessage> msgs;
    for (int i = 0; i < count; ++i) {
      PktMessage m;
      m.from = linkAddr_;
      m.to = ourAka_;
      m.subject = "Message " + serial + std::to_string(i + 1);
      m.text = EchoText(area, linkAddr_, serial + std::to_string(i), {"Line of message " + std::to_string(i + 1)},
                        "200/300 100/1", path);
      msgs.push_back(m);
    }
    return MakePacket(linkAddr_, ourAka_, password, msgs);
  }
  std::string Put(const std::string& name, const std::string& data) {
    std::string path = inbound() + name;
    EXPECT_TRUE(WriteFileBytes(path, data));
    return path;
  }
};

TEST_F(TosserTest, CrashwritePacketsAreTossedAndDeleted) {
  ASSERT_FALSE(CrashWritePacket(inbound(), "00000001.pkt",
                                {"FROMNAME", "Joe Sender", "FROMADDR", "2:200/300", "TONAME", "All", "TOADDR", "2:100/1",
                                 "SUBJECT", "Echo test", "AREA", "TEST.AREA"},
                                "Hello echo\nSecond line\n")
                   .empty());
  ASSERT_FALSE(CrashWritePacket(inbound(), "00000002.PKT",
                                {"FROMNAME", "Joe Sender", "FROMADDR", "2:200/300", "TONAME", "Sysop", "TOADDR", "2:100/1",
                                 "SUBJECT", "Net test"},
                                "Hello netmail\n")
                   .empty());
  TossFtnInbound();

  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u);
  const DeliveredMsg& echo = got[0];
  EXPECT_EQ(echo.action, "echomail");
  EXPECT_EQ(echo.readyF, ReadyF_Echomail);
  EXPECT_EQ(echo.area, "TEST.AREA");
  EXPECT_EQ(echo.areaSlots, std::vector<uint16_t>{area_});
  EXPECT_EQ(echo.fromUser, "Joe Sender");
  EXPECT_EQ(echo.subject, "Echo test");
  EXPECT_EQ(echo.senderUserRecNr, link_);
  EXPECT_TRUE(Contains(echo.body, "Hello echo\rSecond line\r")) << echo.body;
  EXPECT_FALSE(Contains(echo.body, "AREA:"));
  EXPECT_TRUE(Contains(echo.kludges, "\x01MSGID: 2:200/300")) << echo.kludges;
  EXPECT_EQ(echo.destinations, "Echo 2:100/1 All;");
  EXPECT_EQ(echo.date.size(), 19u);

  const DeliveredMsg& net = got[1];
  EXPECT_EQ(net.action, "netmail");
  EXPECT_EQ(net.readyF, ReadyF_Netmail);
  EXPECT_EQ(net.toUser, "Sysop");
  EXPECT_EQ(FtnAddressToText(net.toAddr), "2:100/1");
  EXPECT_EQ(FtnAddressToText(net.fromAddr), "2:200/300");
  EXPECT_EQ(net.destinations, "FTN 2:100/1 Sysop;");

  EXPECT_TRUE(InboundFiles().empty());
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "Processing (secure) " + inbound() + "00000001.ppp (")) << log;
  EXPECT_TRUE(Contains(log, "Sender 2:200/300 for 2:100/1")) << log;
  EXPECT_TRUE(Contains(log, " Netmail")) << log;
}

TEST_F(TosserTest, PacketPasswordIsCheckedIgnoringCaseAndTrailingBlanks) {
  SetLinkPassword("Secret");
  struct Case {
    const char* packetPassword;
    bool tossed;
  } cases[] = {{"SECRET", true}, {"secret  ", true}, {"Wrong", false}, {"", false}};
  int n = 0;
  for (const Case& c : cases) {
    RecordedDeliveries().clear();
    std::string name = "0000000" + std::to_string(++n) + ".pkt";
    Put(name, EchoPacket("TEST.AREA", 1, c.packetPassword, "", "100000" + std::to_string(n)));
    TossPacket(inbound() + name, 0, NILRecordNr);
    SCOPED_TRACE(c.packetPassword);
    if (c.tossed) {
      EXPECT_EQ(RecordedDeliveries().size(), 1u);
      EXPECT_FALSE(testutil::FileExistsAt(inbound() + name));
    } else {
      EXPECT_TRUE(RecordedDeliveries().empty());
      std::string pwd = inbound() + "0000000" + std::to_string(n) + ".pwd";
      EXPECT_TRUE(testutil::FileExistsAt(pwd));
      EXPECT_TRUE(Contains(LogText(), "Password failure for " + inbound() + "0000000" + std::to_string(n) +
                                          ".ppp from 2:200/300"));
      EXPECT_TRUE(Contains(LogText(), "Renaming to " + pwd));
    }
  }
}

TEST_F(TosserTest, UnknownSenderEchomailIsRefusedWhileItsNetmailIsTossed) {
  const FtnAddress stranger{2, 999, 1, 0, ""};
  PktMessage echo;
  echo.from = stranger;
  echo.to = ourAka_;
  echo.text = EchoText("TEST.AREA", stranger, "00000001", {"Hi"}, "", "");
  PktMessage net;
  net.from = stranger;
  net.to = ourAka_;
  net.toName = "Sysop";
  net.text = "Plain netmail\r";

  Put("00000001.pkt", MakePacket(stranger, ourAka_, "", {net, echo}));
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  EXPECT_TRUE(RecordedDeliveries().empty());
  EXPECT_TRUE(testutil::FileExistsAt(inbound() + "00000001.unk"));
  EXPECT_TRUE(Contains(LogText(), "System 2:999/1 is not defined in the user base!"));
  EXPECT_TRUE(Contains(LogText(), "Renamed PKT to " + inbound() + "00000001.unk"));

  Put("00000002.pkt", MakePacket(stranger, ourAka_, "", {net}));
  TossPacket(inbound() + "00000002.pkt", 0, NILRecordNr);
  ASSERT_EQ(RecordedDeliveries().size(), 1u);
  EXPECT_EQ(RecordedDeliveries()[0].action, "netmail");
  EXPECT_EQ(RecordedDeliveries()[0].senderUserRecNr, NILRecordNr);
  EXPECT_TRUE(Contains(LogText(), "Processing (insecure, netmail only) "));

  // With the inbound's security off the echomail is tossed as well.
  RecordedDeliveries().clear();
  Put("00000003.pkt", MakePacket(stranger, ourAka_, "", {echo}));
  TossPacket(inbound() + "00000003.pkt", 1, NILRecordNr);
  ASSERT_EQ(RecordedDeliveries().size(), 1u);
  EXPECT_EQ(RecordedDeliveries()[0].action, "echomail");
  EXPECT_TRUE(Contains(LogText(), "Processing (normal) "));
}

TEST_F(TosserTest, NetmailOnlyCheckReadsAcrossTheBufferEnd) {
  // An unknown sender's netmail followed by an echomail whose "AREA:" starts two bytes before
  // the end of the first buffer fill: the packet must be seen to hold echomail.
  const FtnAddress stranger{2, 999, 1, 0, ""};
  PktMessage first;
  first.from = stranger;
  first.to = ourAka_;
  first.toName = "Sysop";
  PktMessage second = first;
  second.text = EchoText("TEST.AREA", stranger, "00000001", {"Hi"}, "", "");
  const size_t secondHeader = testutil::MakePktMessage(second).size() - second.text.size() - 1;
  const size_t firstFrame = testutil::MakePktMessage(first).size();  // everything but the text
  first.text = std::string(kPktBufferSize - 2 - secondHeader - firstFrame - kPktHeaderSize - 1, 'x') + "\r";
  const std::string packet = MakePacket(stranger, ourAka_, "", {first, second});
  ASSERT_EQ(packet.find("AREA:TEST.AREA"), kPktBufferSize - 2);
  Put("00000001.pkt", packet);
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  EXPECT_TRUE(RecordedDeliveries().empty());
  EXPECT_TRUE(testutil::FileExistsAt(inbound() + "00000001.unk"));
}

TEST_F(TosserTest, DamagedPacketsAreKeptAfterTheirGoodMessages) {
  const std::string good = EchoPacket("TEST.AREA", 3);
  // Offsets into the second message: its fixed header, its texts, its body.
  const size_t second = good.find("26 Dec 26", 58 + 20) - 14;
  struct Case {
    const char* what;
    size_t cut;
    size_t delivered;
  } cases[] = {
      {"inside the second fixed header", second + 6, 1},
      {"inside the second message's texts", second + 20, 1},
      {"inside the second message's body", good.find("Line of message 2") + 4, 1},
      {"before the closing word", good.size() - 2, 3},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedDeliveries().clear();
    std::string name = "0000001" + std::to_string(++n) + ".pkt";
    // Different MSGID serials per case keep the duplicate check out of the way.
    Put(name, EchoPacket("TEST.AREA", 3, "", "200/300", "200000" + std::to_string(n)).substr(0, c.cut));
    TossPacket(inbound() + name, 0, NILRecordNr);
    EXPECT_EQ(RecordedDeliveries().size(), c.delivered);
    std::string base = inbound() + "0000001" + std::to_string(n);
    if (c.delivered == 3) {
      // A packet without its closing word is complete: every message was read whole.
      EXPECT_FALSE(testutil::FileExistsAt(base + ".ppp"));
      EXPECT_FALSE(testutil::FileExistsAt(base + ".bad"));
    } else {
      EXPECT_TRUE(testutil::FileExistsAt(base + ".bad"));
      EXPECT_TRUE(Contains(LogText(), "! Damaged packet " + base + ".ppp"));
      EXPECT_TRUE(Contains(LogText(), "; kept as " + base + ".bad"));
    }
  }
  // A file too short for a packet header is left under its tossing name.
  Put("00000020.pkt", good.substr(0, 30));
  TossPacket(inbound() + "00000020.pkt", 0, NILRecordNr);
  EXPECT_TRUE(testutil::FileExistsAt(inbound() + "00000020.ppp"));
  EXPECT_TRUE(Contains(LogText(), "Failed to open " + inbound() + "00000020.ppp"));
}

// A packet left under its working name by a stopped run goes on where its progress mark says; a
// mark that does not belong to the packet as it is (another size or header, torn, short) or that
// stands beside a packet just arrived is ignored, and the whole packet is tossed.
TEST_F(TosserTest, ALeftoverPacketGoesOnWhereAMatchingProgressMarkSays) {
  std::vector<PktMessage> msgs;
  for (int i = 1; i <= 4; ++i) {
    PktMessage m;
    m.from = linkAddr_;
    m.to = ourAka_;
    m.toName = "Sysop";
    m.subject = "Net " + std::to_string(i);
    m.text = "Netmail text " + std::to_string(i) + "\r";
    msgs.push_back(m);
  }
  const std::string packet = MakePacket(linkAddr_, ourAka_, "", msgs);
  // The third message starts where a packet of the first two would have its end word.
  const uint32_t third = static_cast<uint32_t>(
      MakePacket(linkAddr_, ourAka_, "", std::vector<PktMessage>(msgs.begin(), msgs.begin() + 2)).size() - 2);
  // The head of the undo journal beside the packet: the mark, the group number, a check value.
  auto mark = [&](uint32_t size, uint32_t headerCrc, uint32_t next, bool torn) {
    uint8_t rec[20];
    PutU32(rec, size);
    PutU32(rec + 4, headerCrc);
    PutU32(rec + 8, next);
    PutU32(rec + 12, 1);
    PutU32(rec + 16, UpdateCrc32(0xFFFFFFFFu, rec, 16) ^ (torn ? 1u : 0u));
    return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
  };
  const uint32_t size = static_cast<uint32_t>(packet.size());
  const uint32_t headerCrc = UpdateCrc32(0xFFFFFFFFu, packet.data(), 58);
  struct Case {
    const char* what;
    std::string mark;
    bool leftover;  // the packet is under its working name; else it just arrived
    size_t delivered;
  };
  const Case cases[] = {
      {"matching mark", mark(size, headerCrc, third, false), true, 2},
      {"mark at the end", mark(size, headerCrc, size, false), true, 0},
      {"another size", mark(size + 1, headerCrc, third, false), true, 4},
      {"another header", mark(size, headerCrc ^ 1u, third, false), true, 4},
      {"torn mark", mark(size, headerCrc, third, true), true, 4},
      {"short mark", mark(size, headerCrc, third, false).substr(0, 16), true, 4},
      {"offset inside the header", mark(size, headerCrc, 20, false), true, 4},
      {"offset behind the end", mark(size, headerCrc, size + 1, false), true, 4},
      {"packet just arrived", mark(size, headerCrc, third, false), false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedDeliveries().clear();
    Put(c.leftover ? "0000c0de.ppp" : "0000c0de.pkt", packet);
    Put("0000c0de.pp#", c.mark);
    if (c.leftover)
      TossLeftoverPackets(inbound(), "pkt", 0, NILRecordNr);
    else
      TossPacketDir(inbound(), "pkt", 0, NILRecordNr);
    const auto& got = RecordedDeliveries();
    ASSERT_EQ(got.size(), c.delivered);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].subject, "Net " + std::to_string(4 - c.delivered + i + 1));
    EXPECT_TRUE(InboundFiles().empty());
  }
  EXPECT_TRUE(Contains(LogText(), "! Going on with " + inbound() + "0000c0de.ppp at byte " + std::to_string(third)))
      << LogText();

  // A mark whose packet is gone is cleared away.
  Put("0000beef.pp#", mark(size, headerCrc, third, false));
  TossLeftoverPackets(inbound(), "pkt", 0, NILRecordNr);
  EXPECT_TRUE(InboundFiles().empty());
}

// The two base kinds a toss holds groups for: open, store one message, the group calls, and what
// the independent reader of the format lists.
struct BaseKind {
  const char* name;
  std::vector<std::string> exts;
  std::function<bool(const std::string&)> open;
  std::function<bool(const std::string&)> store;  // one message with that subject
  std::function<void()> beginGroups;
  std::function<bool()> commitBases;
  std::function<void()> discard, close;
  std::function<std::string(const std::string&)> read;  // what the independent reader lists
};
const std::vector<BaseKind>& BaseKinds() {
  static const std::vector<BaseKind> kinds = {
    {"JAM", {".jhr", ".jdt", ".jdx"},
     [](const std::string& base) { return JamOpenBase(false, "AREA", base); },
     [](const std::string& subject) {
       if (!JamLock()) return false;
       JamClearSubfields();
       JamAddSubfield(JamSenderName, "Sender");
       JamAddSubfield(JamReceiverName, "All");
       JamAddSubfield(JamSubject, subject);
       JamAddSubfield(JamMsgId, "2:200/1 " + subject);
       JamMsgHeaderRecord h;
       h.Attr = kJamLocal | kJamTypeEcho;
       const bool ok = JamStoreMessage(h, "Text of " + subject + "\r", "All");
       JamUnlock();
       return ok;
     },
     [] { JamBeginGroups(); }, [] { return JamCommitGroup(); }, [] { JamDiscardGroup(); }, [] { JamCloseBase(); },
     [](const std::string& base) {
       const testutil::JamListing l = testutil::ReadJamListing(base);
       std::string ids = "rc " + std::to_string(l.rc) + ":";
       for (const auto& [num, id] : l.IdsByNumber()) ids += " " + id.substr(id.find(' ') + 1);
       return ids;
     }},
    {"Squish", {".sqd", ".sqi"},
     [](const std::string& base) { return SquishOpenPath(base, "AREA", true); },
     [](const std::string& subject) {
       if (!SquishLock()) return false;
       SquishMsgRecord m;
       m.Attr = 0x0100;
       m.From = "Sender";
       m.To = "All";
       m.Subject = subject;
       m.Orig = {2, 200, 1, 0};
       m.FtsDate = "01 Jan 26  00:00:00";
       const bool ok = SquishWriteMessage(m, std::string("\x01MSGID: 2:200/1 ") + subject + '\0',
                                          "Text of " + subject + "\r" + '\0');
       SquishUnlock();
       return ok;
     },
     [] { SquishBeginGroups(); }, [] { return SquishCommitGroup(); }, [] { SquishDiscardGroup(); },
     [] { SquishCloseBase(); },
     [](const std::string& base) {
       std::string out;
       const int rc = testutil::RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_squish.py", base}, &out);
       std::string subjects = "rc " + std::to_string(rc) + ":";
       for (size_t at = 0; (at = out.find("\"subject\": \"", at)) != std::string::npos;) {
         at += 12;
         subjects += " " + out.substr(at, out.find('"', at) - at);
       }
       return subjects;
     }},
  };
  return kinds;
}

// A group stopped by a kill is undone only in bases nobody else wrote to since: one another
// program (here our own writer, outside any journal) added a message to keeps it, the group's
// messages then stay in it beside it (and may come again), and a level-1 line says so; a base
// nobody touched is put back byte for byte. The stop comes before the group's base headers are
// written or after they are, before the journal's commit.
TEST_F(TosserTest, AStoppedGroupIsUndoneOnlyInBasesNobodyElseWroteTo) {
  // Stopped before its base headers, the group leaves a base its headers do not count whole;
  // another writer then stores into that as it is, and the reader finds it inconsistent: there
  // the foreign text is only looked for in the data file.
  struct Stop {
    const char* what;
    bool headersWritten;
    bool foreign;
    const char* listed;  // by the reader after the undo; nullptr: not consistent
  };
  const Stop stops[] = {
      {"before the base headers", false, false, "old"},
      {"after the base headers", true, false, "old"},
      {"before the base headers, another writer after", false, true, nullptr},
      {"after the base headers, another writer after", true, true, "old g1 g2 foreign"},
  };
  testutil::ScratchDir dir("undo-foreign");
  int n = 0;
  for (const BaseKind& k : BaseKinds()) {
    for (const Stop& s : stops) {
      SCOPED_TRACE(std::string(k.name) + ", stopped " + s.what);
      const std::string base = dir.path() + "area" + std::to_string(++n);
      const std::string journal = dir.path() + "group" + std::to_string(n) + ".pp#";
      ASSERT_TRUE(k.open(base));
      ASSERT_TRUE(k.store("old"));
      k.close();
      std::vector<std::string> before;
      for (const std::string& ext : k.exts) before.push_back(testutil::ReadFileBytes(base + ext));

      // The run that is stopped: a group of two messages, never committed.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        bool ok = UndoJournal_Start(journal, UndoMark{}) && k.open(base);
        k.beginGroups();
        ok = ok && k.store("g1") && k.store("g2");
        if (s.headersWritten) k.commitBases();
        ::_exit(ok ? 0 : 1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

      if (s.foreign) {
        ASSERT_TRUE(k.open(base));
        ASSERT_TRUE(k.store("foreign"));
        k.close();
      }
      UndoMark mark{};
      EXPECT_EQ(UndoJournal_Recover(journal, mark), UndoRecovery::Undone);
      const std::string line = "Not undoing the interrupted toss in " + base + k.exts[0];
      EXPECT_EQ(Contains(LogText(), line), s.foreign) << LogText();
      if (s.listed != nullptr)
        EXPECT_EQ(k.read(base), std::string("rc 0: ") + s.listed);
      else
        EXPECT_TRUE(Contains(testutil::ReadFileBytes(base + k.exts[k.exts.size() == 3 ? 1 : 0]), "Text of foreign"));
      if (!s.foreign) {
        for (size_t i = 0; i < k.exts.size(); ++i) EXPECT_EQ(testutil::ReadFileBytes(base + k.exts[i]), before[i]) << k.exts[i];
      }
      // The group is closed: a second look changes nothing.
      EXPECT_EQ(UndoJournal_Recover(journal, mark), UndoRecovery::Clean);
    }
  }
}

// Within a toss's group the writes of a base are held: its files do not grow until the commit,
// which writes each file's appends with one write (the link of a Squish frame to the next one,
// both stored in the group, changed in memory) and then the header. A group dropped instead
// leaves the files as they were, and so does a commit whose write fails once the group is
// undone; the base then takes new messages as before.
TEST_F(TosserTest, AGroupsBaseWritesWaitForItsCommitAndAFailedGroupIsUndone) {
  enum class End { Commit, Discard, CommitFails };
  struct Case {
    const char* what;
    End end;
    const char* listed;  // by the reader once the group ended
  };
  const Case cases[] = {
      {"committed", End::Commit, "old g1 g2 g3"},
      {"discarded", End::Discard, "old"},
      {"a base write failing at the commit", End::CommitFails, "old"},
  };
  testutil::ScratchDir dir("held-writes");
  int n = 0;
  for (const BaseKind& k : BaseKinds()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.name) + ", " + c.what);
      const std::string base = dir.path() + "area" + std::to_string(++n);
      auto files = [&] {
        std::vector<std::string> bytes;
        for (const std::string& ext : k.exts) bytes.push_back(testutil::ReadFileBytes(base + ext));
        return bytes;
      };
      ASSERT_TRUE(k.open(base));
      ASSERT_TRUE(k.store("old"));
      k.close();
      const std::vector<std::string> before = files();
      size_t largest = 0;
      for (const std::string& b : before) largest = std::max(largest, b.size());

      ASSERT_TRUE(UndoJournal_Start(dir.path() + "group" + std::to_string(n) + ".pp#", UndoMark{}));
      MsgBaseHoldBegin();
      k.beginGroups();
      ASSERT_TRUE(k.open(base));
      for (const char* subject : {"g1", "g2", "g3"}) ASSERT_TRUE(k.store(subject));
      // Nothing is appended before the commit (only the link in Squish's last frame from before
      // the group goes out at once, taken by the journal).
      for (size_t i = 0; i < k.exts.size(); ++i) EXPECT_EQ(files()[i].size(), before[i].size()) << k.exts[i];
      if (c.end == End::Commit) {
        EXPECT_TRUE(k.commitBases());
      } else if (c.end == End::CommitFails) {
        // The largest file may grow no further: its appends cannot be written.
        testutil::FileSizeLimit limit(largest);
        ASSERT_TRUE(limit.ok());
        EXPECT_FALSE(k.commitBases());
        EXPECT_TRUE(UndoJournal_GroupBroken());
      }
      if (c.end != End::Commit) {
        k.discard();
        EXPECT_TRUE(UndoJournal_UndoGroup());
        EXPECT_EQ(files(), before);
      }
      JamEndGroups();
      SquishEndGroups();
      MsgBaseHoldEnd();
      k.close();
      UndoJournal_Remove();
      EXPECT_EQ(k.read(base), std::string("rc 0: ") + c.listed);
      if (c.end == End::Commit) continue;
      ASSERT_TRUE(k.open(base));
      ASSERT_TRUE(k.store("later"));
      k.close();
      EXPECT_EQ(k.read(base), "rc 0: old later");
    }
  }
}

// The operator's Esc (typed here while the first message is delivered) ends the toss at the next
// message boundary; the packet keeps the rest, and the next run delivers it, each message once.
void (*g_recordEchomail)() = nullptr;
void RecordEchomailThenTypeEsc() {
  g_recordEchomail();
  if (RecordedDeliveries().size() == 1) platform::TypeKeys("\x1b");
}

TEST_F(TosserTest, EscStopsTheTossBetweenMessagesAndThePacketKeepsTheRest) {
  platform::UseHeadlessConsole();
  DeliveryActions actions = CurrentDeliveryActions();
  g_recordEchomail = actions.DeliverEchomail;
  actions.DeliverEchomail = RecordEchomailThenTypeEsc;
  SetDeliveryActions(actions);
  RecordedDeliveries().clear();
  Put("0000e5c0.pkt", EchoPacket("TEST.AREA", 5));
  Put("0000e5c1.pkt", EchoPacket("TEST.AREA", 2, "", "200/300", "7654321"));
  TossPacketDir(inbound(), "pkt", 0, NILRecordNr);
  const bool stopped = AbortFlag;
  AbortFlag = false;
  EXPECT_TRUE(stopped);
  EXPECT_EQ(RecordedDeliveries().size(), 1u);
  // The packet under its working name with its mark, the next packet untouched.
  EXPECT_EQ(InboundFiles(), (std::vector<std::string>{"0000e5c0.pp#", "0000e5c0.ppp", "0000e5c1.pkt"}));
  EXPECT_TRUE(Contains(LogText(), "Stopped in " + inbound() + "0000e5c0.ppp at byte ")) << LogText();

  TossLeftoverPackets(inbound(), "pkt", 0, NILRecordNr);
  TossPacketDir(inbound(), "pkt", 0, NILRecordNr);
  std::vector<std::string> subjects;
  for (const DeliveredMsg& m : RecordedDeliveries()) subjects.push_back(m.subject);
  EXPECT_EQ(subjects, (std::vector<std::string>{"Message 12345671", "Message 12345672", "Message 12345673",
                                                "Message 12345674", "Message 12345675", "Message 76543211",
                                                "Message 76543212"}));
  EXPECT_TRUE(InboundFiles().empty());
  testutil::InstallRecordingDelivery();
  platform::UseHeadlessConsole();
}

TEST_F(TosserTest, DuplicatesAndCircularPathsGoToTheDupeArea) {
  const std::string packet = EchoPacket("TEST.AREA", 1);
  Put("00000001.pkt", packet);
  Put("00000002.pkt", packet);
  TossPacketDir(inbound(), "pkt", 0, NILRecordNr);
  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action, "echomail");
  EXPECT_EQ(got[1].action, "dupe");
  EXPECT_EQ(got[1].readyF, ReadyF_Dupe);
  EXPECT_TRUE(Contains(LogText(), "Echomail message is a duplicate"));

  got.clear();
  // Our AKA in one PATH line, other systems in the next.
  Put("00000003.pkt", EchoPacket("TEST.AREA", 1, "", "200/300 100/1\r\x01PATH: 200/400", "7654321"));
  TossPacket(inbound() + "00000003.pkt", 0, NILRecordNr);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].action, "dupe");
  EXPECT_TRUE(Contains(LogText(), "Echomail message is a duplicate (circular PATH)"));
  EXPECT_TRUE(InboundFiles().empty());
}

TEST_F(TosserTest, RefusedEchomailGoesToTheBadAreaWithItsReason) {
  // A second link, known but not subscribed to the area and without the right to create areas.
  const FtnAddress other{2, 200, 400, 0, ""};
  uint16_t otherNr = inst_->AddFtnUser("2:200/400");
  ReloadIndexes();
  PktMessage m;
  m.from = other;
  m.to = ourAka_;
  m.text = EchoText("TEST.AREA", other, "00000001", {"Hi"}, "", "");
  PktMessage unknownArea = m;
  unknownArea.text = EchoText("NO.SUCH.AREA", other, "00000002", {"Hi"}, "", "");
  Put("00000001.pkt", MakePacket(other, ourAka_, "", {m, unknownArea}));
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action, "bad");
  EXPECT_EQ(got[0].senderUserRecNr, otherNr);
  EXPECT_EQ(got[0].badReason, "User 2:200/400 is not subscribed to area TEST.AREA");
  EXPECT_EQ(got[1].action, "bad");
  EXPECT_EQ(got[1].badReason, "Sender 2:200/400 is not allowed to create new area \"NO.SUCH.AREA\"");
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "Delivering user 2:200/400 is not subscribed to area TEST.AREA"));
  EXPECT_TRUE(Contains(log, "Echomail sent by 2:200/400 in unknown area NO.SUCH.AREA"));
}

TEST_F(TosserTest, UnknownAreaIsCreatedAndConnectedToTheSendingLink) {
  AllowLinkToCreateAreas();
  Put("00000001.pkt", EchoPacket("NEW.AREA", 2));
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].action, "echomail");
  EXPECT_EQ(got[1].action, "echomail");
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "Auto creating area NEW.AREA sent by 2:200/300")) << log;
  // Once created, the second message of the area finds it.
  EXPECT_EQ(log.find("Auto creating area"), log.rfind("Auto creating area"));
  uint16_t created = GetAreaRecNrByFtnName("NEW.AREA");
  ASSERT_NE(created, NILRecordNr);
  EXPECT_EQ(got[0].areaSlots, std::vector<uint16_t>{created});
  AreaRecord area;
  ASSERT_TRUE(ReadAreaRecord(created, area));
  EXPECT_TRUE(IsUserInAreaSubscr(area.FirstSubscr, link_));
}

TEST_F(TosserTest, OurBadAreaKludgesFromOutsideChangeNothing) {
  uint16_t other = inst_->AddArea("OTHER.AREA");
  ReloadIndexes();
  PktMessage m;
  m.from = linkAddr_;
  m.to = ourAka_;
  m.text = "AREA:TEST.AREA\r\x01" "CRVBAD_AREA: OTHER.AREA\r\x01" "CRVDUPE: 1\rHello\r";
  Put("00000001.pkt", MakePacket(linkAddr_, ourAka_, "", {m}));
  // Even while the TOSSBAD readers' mode is on, a packet from outside is read without it.
  SetKludgeTossBadMode(true);
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  EXPECT_TRUE(KludgeTossBadMode());
  SetKludgeTossBadMode(false);
  ASSERT_EQ(RecordedDeliveries().size(), 1u);
  const DeliveredMsg& got = RecordedDeliveries()[0];
  EXPECT_EQ(got.action, "echomail");
  EXPECT_EQ(got.areaSlots, std::vector<uint16_t>{area_});
  EXPECT_NE(got.areaRecNrF, other);
  EXPECT_FALSE(Contains(got.kludges, "CRVDUPE")) << got.kludges;
}

TEST_F(TosserTest, DebugLogsTheDestinationChain) {
  SysCfg.Debug = 1;
  Put("00000001.pkt", EchoPacket("TEST.AREA", 1));
  TossPacket(inbound() + "00000001.pkt", 0, NILRecordNr);
  std::string log = LogText();
  EXPECT_TRUE(Contains(log, "DeliverNow enter")) << log;
  EXPECT_TRUE(Contains(log, "Sender is UserRecNr " + std::to_string(link_)));
  EXPECT_TRUE(Contains(log, "Dest: Status:Echo/All/2:100/1//UserRecNr:0")) << log;
  EXPECT_TRUE(Contains(log, "Areas:" + std::to_string(area_)));
  EXPECT_TRUE(Contains(log, "DeliverNow exit (0)"));
}

TEST(PacketHeaderTest, OriginAddressFromTheHeaderFields) {
  struct Case {
    uint16_t origNet, auxNet, cwCopy, cw, zone46, zone34;
    const char* expected;
  } cases[] = {
      {65535, 200, 0x0100, 0x0001, 2, 0, "2:200/5.7"},      // valid capability word: auxiliary net
      {65535, 200, 0x0001, 0x0001, 2, 0, "2:65535/5.7"},    // copy not swapped: keeps 65535
      {300, 200, 0x0100, 0x0001, 0, 3, "3:300/5.7"},        // zone from the older position
  };
  for (const Case& c : cases) {
    uint8_t raw[kPktHeaderSize] = {};
    PutU16(raw + 0, 5);
    PutU16(raw + 20, c.origNet);
    PutU16(raw + 34, c.zone34);
    PutU16(raw + 38, c.auxNet);
    PutU16(raw + 40, c.cwCopy);
    PutU16(raw + 44, c.cw);
    PutU16(raw + 46, c.zone46);
    PutU16(raw + 50, 7);
    EXPECT_EQ(FtnAddressToText(PktOriginAddress(DecodePktHeader(raw))), c.expected);
  }
}

// A type 2.2 header: points at 4 and 6, subversion 2 at 16, zones at 34 and 36, and the domain
// names where a 2+ header keeps its capability word and zones.
std::string Type22Header(const FtnAddress& orig, const FtnAddress& dest, const std::string& domain) {
  uint8_t h[kPktHeaderSize] = {};
  PutU16(h + 0, orig.node);
  PutU16(h + 2, dest.node);
  PutU16(h + 4, orig.point);
  PutU16(h + 6, dest.point);
  PutU16(h + 16, 2);
  PutU16(h + 18, 2);
  PutU16(h + 20, orig.net);
  PutU16(h + 22, dest.net);
  PutU16(h + 34, orig.zone);
  PutU16(h + 36, dest.zone);
  for (size_t i = 0; i < 8 && i < domain.size(); ++i) h[38 + i] = h[46 + i] = static_cast<uint8_t>(domain[i]);
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

TEST(PacketHeaderTest, Type22HeaderGivesZonesAndPointsFromItsOwnOffsets) {
  struct Case {
    const char* domain;
    FtnAddress orig, dest;
  } cases[] = {
      {"fidonet", {2, 200, 300, 7, ""}, {2, 100, 1, 9, ""}},
      {"othernet", {21, 5, 6, 0, ""}, {21, 7, 8, 0, ""}},
      {"", {3, 65535, 4, 0, ""}, {3, 1, 2, 0, ""}},  // no auxiliary net in a 2.2 header
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.domain);
    const std::string raw = Type22Header(c.orig, c.dest, c.domain);
    const PktHeaderRecord h = DecodePktHeader(reinterpret_cast<const uint8_t*>(raw.data()));
    EXPECT_EQ(FtnAddressToText(PktOriginAddress(h)), FtnAddressToText(c.orig));
    EXPECT_EQ(FtnAddressToText(PktDestinationAddress(h)), FtnAddressToText(c.dest));
  }
  // A 2+ header whose baud word happens to be 2 stays a 2+ header.
  std::string plus = testutil::MakePktHeader({2, 200, 300, 7, ""}, {2, 100, 1, 0, ""}, "");
  plus[16] = 2;
  const PktHeaderRecord h = DecodePktHeader(reinterpret_cast<const uint8_t*>(plus.data()));
  EXPECT_EQ(FtnAddressToText(PktOriginAddress(h)), "2:200/300.7");
}

TEST_F(TosserTest, Type22PacketFromAKnownLinkIsTossed) {
  PktMessage echo;
  echo.from = linkAddr_;
  echo.to = ourAka_;
  echo.subject = "Echo in 2.2";
  echo.text = EchoText("TEST.AREA", linkAddr_, "22220001", {"Body"}, "200/300 100/1", "200/300");
  PktMessage net;
  net.from = linkAddr_;
  net.to = ourAka_;
  net.toName = "Sysop";
  net.subject = "Net in 2.2";
  net.text = "Netmail body\r";
  std::string pkt = Type22Header(linkAddr_, ourAka_, "fidonet") + testutil::MakePktMessage(echo) +
                    testutil::MakePktMessage(net) + std::string(2, '\0');
  Put("00000022.pkt", pkt);
  TossPacket(inbound() + "00000022.pkt", 0, NILRecordNr);
  EXPECT_EQ(InboundFiles(), std::vector<std::string>{}) << LogText();
  auto& got = RecordedDeliveries();
  ASSERT_EQ(got.size(), 2u) << LogText();
  EXPECT_EQ(got[0].action, "echomail");
  EXPECT_EQ(got[0].senderUserRecNr, link_);
  EXPECT_EQ(FtnAddressToText(got[0].fromAddr), "2:200/300");
  EXPECT_EQ(got[1].action, "netmail");
  EXPECT_EQ(FtnAddressToText(got[1].fromAddr), "2:200/300");
  EXPECT_EQ(FtnAddressToText(got[1].toAddr), "2:100/1");
  EXPECT_TRUE(Contains(LogText(), "Sender 2:200/300 for 2:100/1")) << LogText();
}

}  // namespace
}  // namespace crv
