// The maintenance commands of the real crvutil on bases that the real tossers wrote: JAM and Squish
// bases of `crvlink TOSS` from crashwrite packets, a *.MSG echo area of crashmail; read back by
// jamnntpd, crashmail and the independent readers of tests/.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/ftndate.h"
#include "foundation/records.h"
#include "ftn/dotmsg.h"
#include "ftn/squish.h"
#include "platform/files.h"
#include "tests/jamcheck.h"
#include "tests/roadfixture.h"
#include "tests/run_python.h"
#include "tests/utilrun.h"

namespace crv {
namespace {

using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

constexpr int64_t kDay = 86400;

uint32_t U32At(const std::string& s, size_t at) { return GetU32(reinterpret_cast<const uint8_t*>(s.data()) + at); }
void PutU32At(std::string& s, size_t at, uint32_t v) { PutU32(reinterpret_cast<uint8_t*>(s.data()) + at, v); }
std::string U32(uint32_t v) {
  std::string s(4, '\0');
  PutU32At(s, 0, v);
  return s;
}

int64_t SizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// "JAM    Old: ... New: ..." with the sizes as the log shows them.
std::string SizeLine(const std::string& kind, int64_t oldSize, int64_t newSize) {
  auto pad = [](int64_t v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 8 ? 8 - s.size() : 0, ' ') + s;
  };
  return kind + " Old: " + pad(oldSize) + "b New: " + pad(newSize) + "b Saves: ";
}

class MaintRoad : public testutil::RoadFixture {
 protected:
  // N echomails in Area from From to To, written by crashwrite into Work (so that each gets its own
  // packet name and MSGID; subjects "Subject FIRST" on); the paths of the new packets in the order
  // written. Packets left in Work keep later names and MSGIDs apart from theirs.
  static std::vector<std::string> EchoPackets(const std::string& work, const std::string& area, const std::string& from,
                                              const std::string& to, int first, int n) {
    const std::string body = work + "body.txt";
    std::vector<std::string> before;
    if (platform::ListDirectory(work, before) != 0) return {};
    for (int i = first; i < first + n; ++i) {
      std::string out;
      if (!WriteFileBytes(body, "Text of message " + std::to_string(i) + "\nSecond line " +
                                    std::to_string(i * 7) + "\n") ||
          testutil::RunProgram({"crashwrite", "DIR", work, "FROMNAME", "Sender " + std::to_string(i), "FROMADDR",
                                from, "TONAME", i % 3 == 0 ? "All" : "Reader", "TOADDR", to, "SUBJECT",
                                "Subject " + std::to_string(i), "AREA", area, "ORIGIN", "Origin line",
                                "PKTFROMADDR", from, "PKTTOADDR", to, "TEXT", body},
                               &out) != 0)
        return {};
    }
    std::vector<std::string> names, paths;
    if (platform::ListDirectory(work, names) != 0) return {};
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
      if (name.size() > 4 && name.substr(name.size() - 4) == ".pkt" &&
          std::find(before.begin(), before.end(), name) == before.end())
        paths.push_back(work + name);
    return paths;
  }
  // N echomails of link A for us in Area, put into the inbound.
  void EchoPackets(const std::string& area, int first, int n) {
    testutil::ScratchDir work("maintroad-cw");
    const std::vector<std::string> packets = EchoPackets(work.path(), area, "2:200/1", "2:100/1", first, n);
    ASSERT_EQ(packets.size(), static_cast<size_t>(n));
    for (const std::string& p : packets)
      ASSERT_EQ(std::rename(p.c_str(), (dir_ + "inbound/" + p.substr(p.rfind('/') + 1)).c_str()), 0);
  }

  uint16_t AddEchoArea(const std::string& name, uint8_t type, const std::string& path, int16_t keepDays,
                       int16_t maxMsg) {
    AreaRecord a = testutil::EchoArea(name, path);
    a.MsgBaseType = type;
    a.Keep_Days = keepDays;
    a.Max_Msg = maxMsg;
    a.DupeWeeks = 0;
    const uint16_t nr = inst_->AddArea(a);
    if (linkNr_ == 0) linkNr_ = AddLink(linkA_);
    inst_->Subscribe(nr, linkNr_);
    return nr;
  }

  fixtures::UtilRun Util(const std::vector<std::string>& args) {
    inst_->Close();
    return fixtures::RunUtil(dir_, args);
  }

  uint16_t linkNr_ = 0;
};

// The offsets of the message headers of a .jhr in file order.
std::vector<size_t> JamHeaders(const std::string& jhr) {
  std::vector<size_t> at;
  for (size_t p = 1024; p + 76 <= jhr.size(); p += 76 + U32At(jhr, p + 8)) {
    if (jhr.compare(p, 4, std::string("JAM\0", 4)) != 0) break;
    at.push_back(p);
  }
  return at;
}

// jamnntpd's article without the lines that carry the article number.
std::string WithoutNumbers(const std::string& article) {
  std::string out;
  for (const std::string& line : testutil::SplitText(article, '\n'))
    if (line.rfind("Xref:", 0) != 0 && line.rfind("Message-ID:", 0) != 0) out += line + "\n";
  return out;
}

TEST_F(MaintRoad, JamBaseOfTheTosserPurgedRenumberedAndReindexed) {
  const std::string base = dir_ + "bases/roadjam";
  AddEchoArea("ROAD.JAM", BaseJam, base, 30, 300);
  SysCfg.DupeChecking = 0;
  ASSERT_TRUE(SaveSystemConfig());
  EchoPackets("ROAD.JAM", 0, 1000);
  ASSERT_EQ(RunToss(), 0) << out_;
  const testutil::JamListing tossed = testutil::ReadJamListing(base);
  ASSERT_EQ(tossed.rc, 0) << tossed.raw;
  ASSERT_EQ(tossed.Live().size(), 1000u) << Log();

  // Every tenth marked deleted, every fifth processed 61 to 110 days ago, one without a date; the
  // rest processed minutes apart, the later messages the younger.
  std::string jhr = ReadFileBytes(base + ".jhr");
  const std::vector<size_t> headers = JamHeaders(jhr);
  ASSERT_EQ(headers.size(), 1000u);
  const uint32_t now = static_cast<uint32_t>(NowSecs());
  struct Expect {
    uint32_t num, processed;
    bool deleted;
  };
  std::vector<Expect> msgs;
  uint32_t active = 0;
  for (size_t i = 0; i < headers.size(); ++i) {
    const size_t h = headers[i];
    Expect e{U32At(jhr, h + 48), 0, i % 10 == 3};
    if (i == 500) {
      e.processed = 0;
    } else if (i % 5 == 1) {
      e.processed = now - static_cast<uint32_t>((61 + i % 50) * kDay);
    } else {
      e.processed = now - static_cast<uint32_t>((1000 - i) * 60);
    }
    PutU32At(jhr, h + 44, e.processed);
    if (e.deleted) PutU32At(jhr, h + 52, U32At(jhr, h + 52) | 0x80000000u);
    else ++active;
    msgs.push_back(e);
  }
  PutU32At(jhr, 12, active);
  ASSERT_TRUE(WriteFileBytes(base + ".jhr", jhr));
  const testutil::JamListing before = testutil::ReadJamListing(base);
  ASSERT_EQ(before.rc, 0) << before.raw;
  std::string group;
  const auto articles = testutil::JamServed(dir_, base, &group, true);
  ASSERT_EQ(articles.size(), active) << group;

  // Kept: not deleted, within 30 days (date 0: no date), and of them the 300 latest.
  std::vector<Expect> young;
  for (const Expect& e : msgs)
    if (!e.deleted && (e.processed == 0 || e.processed >= now - 30 * kDay)) young.push_back(e);
  ASSERT_GT(young.size(), 300u);
  std::stable_sort(young.begin(), young.end(), [](const Expect& a, const Expect& b) { return a.processed < b.processed; });
  std::set<uint32_t> kept;
  for (size_t i = young.size() - 300; i < young.size(); ++i) kept.insert(young[i].num);

  int64_t oldSize = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) oldSize += SizeOf(base + ext);
  const fixtures::UtilRun purge = Util({"PURGE"});
  ASSERT_EQ(purge.exitCode, 0) << purge.out << Log();
  int64_t newSize = 0;
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) newSize += SizeOf(base + ext);
  EXPECT_NE(Log().find(SizeLine("JAM   ", oldSize, newSize)), std::string::npos) << Log();
  const testutil::JamListing purged = testutil::ReadJamListing(base);
  ASSERT_EQ(purged.rc, 0) << purged.raw;
  const std::vector<uint32_t> live = purged.Live();
  EXPECT_EQ(std::set<uint32_t>(live.begin(), live.end()), kept);
  EXPECT_EQ(purged.active, 300u);
  EXPECT_EQ(purged.baseNum, *kept.begin());
  const auto oldIds = before.IdsByNumber();
  for (const auto& [num, id] : purged.IdsByNumber()) EXPECT_EQ(id, oldIds.at(num)) << num;
  // jamnntpd serves the survivors under their old numbers, header and text unchanged.
  const auto served = testutil::JamServed(dir_, base, &group, true);
  EXPECT_EQ(served.size(), 300u) << group;
  for (const auto& [num, article] : served) {
    ASSERT_TRUE(kept.count(num)) << num;
    EXPECT_EQ(article, articles.at(num)) << num;
  }

  // RENUMJAM: 1..300 in the old order, the last-read records following their messages.
  const std::vector<uint32_t> order(kept.begin(), kept.end());
  std::string jlr;
  const uint32_t deletedNum = msgs[3].num;  // gone with the purge: the record keeps its value
  const std::vector<std::pair<uint32_t, uint32_t>> users = {
      {order[0], order[299]}, {order[150], order[151]}, {deletedNum, order[10]}, {order[299], order[299] + 40}};
  for (const auto& [last, high] : users) jlr += U32(0x5151) + U32(0x77) + U32(last) + U32(high);
  ASSERT_TRUE(WriteFileBytes(base + ".jlr", jlr));
  const fixtures::UtilRun renum = Util({"RENUMJAM"});
  ASSERT_EQ(renum.exitCode, 0) << renum.out << Log();
  const testutil::JamListing renumbered = testutil::ReadJamListing(base);
  ASSERT_EQ(renumbered.rc, 0) << renumbered.raw;
  EXPECT_EQ(renumbered.baseNum, 1u);
  std::vector<uint32_t> oneToN(300);
  for (uint32_t i = 0; i < 300; ++i) oneToN[i] = i + 1;
  EXPECT_EQ(renumbered.Live(), oneToN);
  const auto renumServed = testutil::JamServed(dir_, base, &group, true);
  ASSERT_EQ(renumServed.size(), 300u) << group;
  for (uint32_t i = 0; i < 300; ++i) {
    EXPECT_EQ(renumbered.IdsByNumber().at(i + 1), oldIds.at(order[i])) << i;
    EXPECT_EQ(WithoutNumbers(renumServed.at(i + 1)), WithoutNumbers(articles.at(order[i]))) << i;
  }
  const std::vector<std::pair<uint32_t, uint32_t>> wantLastRead = {{1, 300}, {151, 152}, {deletedNum, 11}, {300, 1}};
  EXPECT_EQ(renumbered.lastRead, wantLastRead) << Log();
  EXPECT_NE(Log().find("[RenumJAM] Bad HIGHread in JLR @48:" + std::to_string(order[299] + 40) +
                       "), resetting to 1 (" + base + ")"),
            std::string::npos)
      << Log();

  // INDEX after the index lost its second half: jamnntpd serves every message again.
  const std::string jdx = ReadFileBytes(base + ".jdx");
  ASSERT_TRUE(WriteFileBytes(base + ".jdx", jdx.substr(0, jdx.size() / 2)));
  const fixtures::UtilRun index = Util({"INDEX"});
  ASSERT_EQ(index.exitCode, 0) << index.out << Log();
  EXPECT_EQ(ReadFileBytes(base + ".jdx"), jdx);
  EXPECT_EQ(testutil::JamServed(dir_, base, &group).size(), 300u) << group;
}

// The messages of a Squish base as tests/read_squish.py reads it: UMSGID and subject in chain
// order; false when the reader fails.
bool SquishMessages(const std::string& base, std::vector<std::pair<uint32_t, std::string>>& out, std::string& why) {
  out.clear();
  std::string json;
  if (fixtures::RunPythonReader("read_squish.py", {base}, json) != 0) {
    why = json;
    return false;
  }
  std::string lines;
  if (fixtures::RunProgram({"python3", "-c",
                            "import json,sys\nfor m in json.load(sys.stdin)['messages']: "
                            "print('%d\\t%s' % (m['umsgid'], m['subject']))"},
                           lines, "", json) != 0)
    return false;
  for (const std::string& line : testutil::SplitText(lines, '\n')) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    out.emplace_back(static_cast<uint32_t>(std::stoul(line.substr(0, tab))), line.substr(tab + 1));
  }
  return true;
}

TEST_F(MaintRoad, SquishBaseOfTheTosserPurgedByItsHeaderLimits) {
  const std::string base = dir_ + "bases/roadsq";
  AddEchoArea("ROAD.SQ", BaseSquish, base, 0, 0);
  SysCfg.DupeChecking = 0;
  ASSERT_TRUE(SaveSystemConfig());
  EchoPackets("ROAD.SQ", 0, 60);
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<std::pair<uint32_t, std::string>> tossed;
  std::string why;
  ASSERT_TRUE(SquishMessages(base, tossed, why)) << why;
  ASSERT_EQ(tossed.size(), 60u) << Log();

  // Limits of 30 days and 25 messages in the header; messages 0-9, 30, 31 and 50 of the chain
  // written 40 days ago.
  std::string sqd = ReadFileBytes(base + ".sqd");
  PutU32At(sqd, 124, 25);
  sqd[128] = 30;
  sqd[129] = 0;
  const SquishStamp old = SquishStampFromSecs(NowSecs() - 40 * kDay);
  std::set<size_t> aged;
  size_t i = 0;
  for (uint32_t off = U32At(sqd, 104); off != 0; off = U32At(sqd, off + 4), ++i) {
    if (i >= 10 && i != 30 && i != 31 && i != 50) continue;
    aged.insert(i);
    PutU16(reinterpret_cast<uint8_t*>(sqd.data()) + off + 28 + 164, old.Date);
    PutU16(reinterpret_cast<uint8_t*>(sqd.data()) + off + 28 + 166, old.Time);
  }
  ASSERT_EQ(i, 60u);
  ASSERT_TRUE(WriteFileBytes(base + ".sqd", sqd));
  // Kept: the 47 young ones less the 22 first of them.
  std::vector<std::pair<uint32_t, std::string>> want;
  for (size_t k = 0; k < tossed.size(); ++k)
    if (!aged.count(k)) want.push_back(tossed[k]);
  want.erase(want.begin(), want.begin() + 22);
  ASSERT_EQ(want.size(), 25u);
  // Last read: on a survivor (stays), on a purged one after a survivor (moves back to it), on one
  // purged with nothing before it (stays below every message), on none, on an unknown one (0).
  ASSERT_EQ(want[15], tossed[49]);
  const uint32_t onSurvivor = want[3].first, purgedAfter = tossed[50].first, firstPurged = tossed[0].first;
  ASSERT_TRUE(WriteFileBytes(base + ".sql", U32(onSurvivor) + U32(purgedAfter) + U32(firstPurged) + U32(0) +
                                                U32(9999)));

  const fixtures::UtilRun purge = Util({"PURGE"});
  ASSERT_EQ(purge.exitCode, 0) << purge.out << Log();
  std::vector<std::pair<uint32_t, std::string>> purged;
  ASSERT_TRUE(SquishMessages(base, purged, why)) << why;
  EXPECT_EQ(purged, want);
  EXPECT_EQ(ReadFileBytes(base + ".sql"),
            U32(onSurvivor) + U32(tossed[49].first) + U32(firstPurged) + U32(0) + U32(0))
      << Log();
  EXPECT_NE(Log().find("Squish Old: "), std::string::npos) << Log();

  // A later toss appends to the purged base.
  EchoPackets("ROAD.SQ", 100, 3);
  ASSERT_EQ(RunToss(), 0) << out_;
  std::vector<std::pair<uint32_t, std::string>> later;
  ASSERT_TRUE(SquishMessages(base, later, why)) << why;
  ASSERT_GE(later.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(later[later.size() - 3 + k].second, "Subject " + std::to_string(100 + k));
  EXPECT_GT(later[later.size() - 3].first, want.back().first);
}

TEST_F(MaintRoad, MsgAreaOfCrashmailRenumberedAndPurged) {
  testutil::ScratchDir area("maintroad-msg");
  const std::string echo = area.path() + "echo/";
  ASSERT_EQ(::mkdir(echo.c_str(), 0755), 0);
  testutil::CrashmailPeer peer("maintroad-cm", "2:200/2.0",
                               "AREA \"ROAD.MSG\" 2:200/2.0 MSG \"" + echo.substr(0, echo.size() - 1) +
                                   "\"\nEXPORT 2:100/1.0\n");
  testutil::ScratchDir work("maintroad-cw");
  auto toss = [&](int first, int n) {
    const std::vector<std::string> packets = EchoPackets(work.path(), "ROAD.MSG", "2:100/1", "2:200/2", first, n);
    ASSERT_EQ(packets.size(), static_cast<size_t>(n));
    ASSERT_TRUE(peer.Toss(packets)) << peer.Log();
  };
  toss(1, 12);
  ASSERT_EQ(testutil::FileNamesIn(echo).size(), 12u) << peer.Log();
  // crashmail keeps 1.msg free: its messages are 2 to 13.
  ASSERT_TRUE(testutil::FileExistsAt(echo + "13.msg")) << peer.Log();

  // Two messages of the sysop, not sent yet; gaps; the last read at 7 (a second word after it);
  // our scanner has seen every message.
  for (int n : {4, 10}) {
    std::string bytes = ReadFileBytes(echo + std::to_string(n) + ".msg");
    const uint16_t attr = GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + 186);
    PutU16(reinterpret_cast<uint8_t*>(bytes.data()) + 186, static_cast<uint16_t>((attr | kFidoLocal) & ~kFidoSent));
    ASSERT_TRUE(WriteFileBytes(echo + std::to_string(n) + ".msg", bytes));
  }
  for (int n : {2, 5, 6, 9}) ASSERT_EQ(::unlink((echo + std::to_string(n) + ".msg").c_str()), 0);
  const std::vector<int> left = {3, 4, 7, 8, 10, 11, 12, 13};
  ASSERT_TRUE(WriteFileBytes(echo + "LASTREAD", std::string("\x07\x00\x34\x12", 4)));
  std::string index(4 * 14, '\0');
  std::vector<std::string> bytesBefore;
  std::vector<uint32_t> stamps;
  for (int n : left) {
    uint32_t stamp = 0;
    ASSERT_TRUE(FidoMsgStamp(echo + std::to_string(n) + ".msg", stamp));
    PutU32At(index, 4 * static_cast<size_t>(n), stamp);
    stamps.push_back(stamp);
    bytesBefore.push_back(ReadFileBytes(echo + std::to_string(n) + ".msg"));
  }
  ASSERT_TRUE(WriteFileBytes(echo + "msgindex.cl", index));

  // The area in our configuration, with a link that would get whatever our scanner takes as new.
  AreaRecord a = testutil::EchoArea("ROAD.MSG", echo);
  a.MsgBaseType = BaseMsg;
  a.Keep_Days = 10;
  a.Max_Msg = 4;
  const uint16_t nr = inst_->AddArea(a);
  inst_->Subscribe(nr, AddLink(linkB_));

  const fixtures::UtilRun renum = Util({"RENUM"});
  ASSERT_EQ(renum.exitCode, 0) << renum.out << Log();
  std::vector<std::string> names;
  for (size_t k = 1; k <= left.size(); ++k) names.push_back(std::to_string(k) + ".msg");
  for (const char* other : {"LASTREAD", "msgindex.cl"}) names.push_back(other);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(testutil::FileNamesIn(echo), names);
  std::string wantIndex(4, '\0');
  for (size_t k = 0; k < left.size(); ++k) {
    EXPECT_EQ(ReadFileBytes(echo + std::to_string(k + 1) + ".msg"), bytesBefore[k]) << k + 1;
    wantIndex += U32(stamps[k]);
  }
  EXPECT_EQ(ReadFileBytes(echo + "msgindex.cl"), wantIndex);
  EXPECT_EQ(ReadFileBytes(echo + "LASTREAD"), std::string("\x03\x00\x34\x12", 4));

  // Our scanner finds nothing new: no packet for the link, no file changed.
  ASSERT_EQ(RunCrvlink({"SCAN"}), 0) << out_;
  std::vector<std::string> outbound;
  testutil::ListTree(dir_ + "outbound/", outbound);
  EXPECT_TRUE(outbound.empty()) << Log();
  for (size_t k = 0; k < left.size(); ++k)
    EXPECT_EQ(ReadFileBytes(echo + std::to_string(k + 1) + ".msg"), bytesBefore[k]) << k + 1;

  // crashmail exports exactly the two unsent messages, now 2 and 5, and tosses the next one into 9.
  std::string out;
  ASSERT_EQ(testutil::RunProgram({"crashmail", "SETTINGS", peer.dir() + "cm.prefs", "SCAN"}, &out), 0) << out;
  std::vector<std::string> subjects;
  for (const testutil::ParsedPkt& p : testutil::PacketsFor(peer.dir() + "out/", ours_, nullptr))
    for (const auto& m : p.msgs) subjects.push_back(m.subject);
  std::sort(subjects.begin(), subjects.end());
  EXPECT_EQ(subjects, (std::vector<std::string>{"Subject 3", "Subject 9"})) << peer.Log() << out;
  toss(13, 1);
  ASSERT_TRUE(testutil::FileExistsAt(echo + "9.msg")) << peer.Log();
  EXPECT_NE(ReadFileBytes(echo + "9.msg").find("Subject 13"), std::string::npos);

  // PURGE: 2 and 5 are older than ten days; of the rest the four highest numbers stay.
  const time_t old = ::time(nullptr) - 20 * kDay;
  for (const char* f : {"2.msg", "5.msg"}) {
    struct utimbuf times {old, old};
    ASSERT_EQ(::utime((echo + f).c_str(), &times), 0);
  }
  const fixtures::UtilRun purge = Util({"PURGE"});
  ASSERT_EQ(purge.exitCode, 0) << purge.out << Log();
  EXPECT_EQ(testutil::FileNamesIn(echo),
            (std::vector<std::string>{"6.msg", "7.msg", "8.msg", "9.msg", "LASTREAD", "msgindex.cl"}))
      << Log();
  EXPECT_NE(Log().find("*.MSG  Old:    9 msgs New:    4 msgs Saves:  56% in ROAD.MSG"), std::string::npos) << Log();
}

}  // namespace
}  // namespace crv
