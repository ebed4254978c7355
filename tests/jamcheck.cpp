/*
 * Reads a JAM base through two outside programs, so that tests can compare their views with what
 * the gateway wrote. ReadJamListing parses the word-tagged lines of the Python reader and keeps
 * the raw output beside them. JamServed starts jamnntpd on the base, finds the article numbers and
 * fetches them over one connection.
 */
#include "tests/jamcheck.h"

#include <sstream>

#include "tests/msgbase_testutil.h"
#include "tests/nntpclient.h"

namespace crv::testutil {

std::vector<uint32_t> JamListing::Live() const {
  std::vector<uint32_t> v;
  for (const Msg& m : msgs)
    if (!m.deleted) v.push_back(m.num);
  return v;
}

std::map<uint32_t, std::string> JamListing::IdsByNumber() const {
  std::map<uint32_t, std::string> v;
  for (const Msg& m : msgs)
    if (!m.deleted) v[m.num] = m.msgid;
  return v;
}

JamListing ReadJamListing(const std::string& base) {
  JamListing l;
  l.rc = RunProgram({"python3", CRV_SOURCE_DIR "/tests/read_jam.py", "--list", base}, &l.raw);
  std::istringstream in(l.raw);
  std::string tag;
  while (in >> tag) {
    if (tag == "base") {
      in >> l.active >> l.baseNum;
    } else if (tag == "msg") {
      JamListing::Msg m;
      int del;
      in >> m.num >> del >> m.processed;
      // Drops the one space before the id, which runs to the line's end and may hold spaces or be
      // empty. "msg 5 0 1 2:200/300 12ab" gives number 5, not deleted, processed 1 and the id
      // "2:200/300 12ab".
      in.get();
      std::getline(in, m.msgid);
      m.deleted = del != 0;
      l.msgs.push_back(m);
    } else if (tag == "lastread") {
      uint32_t a, b;
      in >> a >> b;
      l.lastRead.emplace_back(a, b);
    }
  }
  return l;
}

std::map<uint32_t, std::string> JamServed(const std::string& dir, const std::string& base, std::string* group,
                                          bool whole) {
  std::map<uint32_t, std::string> out;
  JamnntpdServer nntpd;
  if (!nntpd.Start(dir, "TEST.ECHO A 2:200/1.0 " + base + "\n")) return out;
  NntpClient c;
  if (!c.Connect(nntpd.port())) return out;
  c.Line();
  *group = c.Command("GROUP TEST.ECHO");
  std::istringstream g(*group);
  // An answer "211 3 1 5 TEST.ECHO" means three articles between 1 and 5, so XOVER asks for 1-5
  // and lists the three that exist.
  uint32_t code = 0, count = 0, first = 0, last = 0;
  g >> code >> count >> first >> last;
  // The numbers come from the overview: jamnntpd ends the connection after asking for a gap.
  std::vector<uint32_t> nums;
  if (code == 211 && count > 0) {
    const std::string answer = c.Command("XOVER " + std::to_string(first) + "-" + std::to_string(last));
    if (answer.substr(0, 3) != "224") {
      *group += " | " + answer;
      return out;
    }
    // stoul stops at the tab after the article number, the first field of an overview line.
    for (const std::string& line : c.Block()) nums.push_back(static_cast<uint32_t>(std::stoul(line)));
  }
  // One batch of commands: a round trip per article would take most of the time.
  std::string batch;
  for (uint32_t n : nums) batch += (whole ? "ARTICLE " : "HEAD ") + std::to_string(n) + "\r\n";
  if (!c.Send(batch)) return out;
  // The answers come in the order of the commands, so each belongs to the n of this round.
  for (uint32_t n : nums) {
    const std::string answer = c.Line();
    if (answer.substr(0, 3) != (whole ? "220" : "221")) {
      *group += " | " + answer;
      return out;
    }
    std::string text;
    for (const std::string& line : c.Block()) {
      // 13 is the length of the header's name with its colon and space. An article without this
      // header gets no entry.
      if (!whole && line.rfind("X-JAM-MSGID: ", 0) == 0) out[n] = line.substr(13);
      text += line + "\n";
    }
    if (whole) out[n] = text;
  }
  c.Command("QUIT");
  return out;
}

}  // namespace crv::testutil
