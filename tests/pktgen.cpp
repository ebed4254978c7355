/*
 * Builds packets as byte strings: a header, the packed messages one after another and a zero word
 * that ends them. The text of an echomail is made separately and put into a message's text field.
 * As a second source, crashwrite can write the packet in a scratch directory, from which it is
 * moved to its target. The layout matches what ParsePacket of the road fixture reads.
 */
#include "tests/pktgen.h"

#include <cstdio>

#include "foundation/bytes.h"
#include "platform/files.h"
#include "tests/msgbase_testutil.h"

namespace crv::testutil {

std::string MakePktHeader(const FtnAddress& orig, const FtnAddress& dest, const std::string& password) {
  // Starts as zeros, so fields not set below are 0 and a short password is padded with NULs. A
  // longer one is cut at 8 characters.
  uint8_t h[58] = {};
  PutU16(h + 0, orig.node);
  PutU16(h + 2, dest.node);
  PutU16(h + 4, 2026);
  // Months count from 0 in this header, so 11 is December and the date is 26 December 2026.
  PutU16(h + 6, 11);
  PutU16(h + 8, 26);
  PutU16(h + 18, 2);
  PutU16(h + 20, orig.net);
  PutU16(h + 22, dest.net);
  for (size_t i = 0; i < 8 && i < password.size(); ++i) h[26 + i] = static_cast<uint8_t>(password[i]);
  PutU16(h + 34, orig.zone);
  PutU16(h + 36, dest.zone);
  PutU16(h + 40, 0x0100);  // capability word 0x0001, byte-swapped
  PutU16(h + 44, 0x0001);
  PutU16(h + 46, orig.zone);
  PutU16(h + 48, dest.zone);
  PutU16(h + 50, orig.point);
  PutU16(h + 52, dest.point);
  // The length is given because the header holds zero bytes, at which a plain C string would end.
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

std::string MakePktMessage(const PktMessage& m) {
  uint8_t f[14];
  PutU16(f + 0, 2);
  PutU16(f + 2, m.from.node);
  PutU16(f + 4, m.to.node);
  PutU16(f + 6, m.from.net);
  PutU16(f + 8, m.to.net);
  PutU16(f + 10, m.attribute);
  PutU16(f + 12, m.cost);
  std::string s(reinterpret_cast<const char*>(f), sizeof f);
  // The order is part of the format: date, addressee, sender, subject, each ended by its own NUL.
  // A NUL inside one of them would shift those after it.
  for (const std::string* t : {&m.date, &m.toName, &m.fromName, &m.subject}) {
    s += *t;
    s += '\0';
  }
  s += m.text;
  s += '\0';
  return s;
}

std::string MakePacket(const FtnAddress& orig, const FtnAddress& dest, const std::string& password,
                       const std::vector<PktMessage>& messages) {
  std::string p = MakePktHeader(orig, dest, password);
  for (const PktMessage& m : messages) p += MakePktMessage(m);
  // Built by count, since appending the literal "\0\0" would add nothing.
  p += std::string(2, '\0');
  return p;
}

std::string EchoText(const std::string& area, const FtnAddress& from, const std::string& msgIdSerial,
                     const std::vector<std::string>& body, const std::string& seenBy, const std::string& path) {
  std::string t = "AREA:" + area + "\r";
  t += "\x01MSGID: " + FtnAddressToText(from) + " " + msgIdSerial + "\r";
  for (const std::string& l : body) t += l + "\r";
  t += "--- pktgen\r";
  t += " * Origin: Test system (" + FtnAddressToText(from) + ")\r";
  if (!seenBy.empty()) t += "SEEN-BY: " + seenBy + "\r";
  if (!path.empty()) t += "\x01PATH: " + path + "\r";
  return t;
}

std::string CrashWritePacket(const std::string& dir, const std::string& name, const std::vector<std::string>& options,
                             const std::string& body) {
  // A directory of its own lets the packet be found by its ending, whatever name crashwrite chose.
  ScratchDir work("crashwrite");
  const std::string textFile = work.path() + "body.txt";
  if (!WriteFileBytes(textFile, body)) return "";
  std::vector<std::string> argv = {"crashwrite", "DIR", work.path()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("TEXT");
  argv.push_back(textFile);
  std::string out;
  if (RunProgram(argv, &out) != 0) return "";
  std::vector<std::string> names;
  if (platform::ListDirectory(work.path(), names) != 0) return "";
  for (const std::string& n : names) {
    if (n.size() < 4 || n.substr(n.size() - 4) != ".pkt") continue;
    const std::string target = dir + name;
    // A rename works only within one file system, so Dir must be on the same one as the temporary
    // directory; otherwise the result is empty.
    if (std::rename((work.path() + n).c_str(), target.c_str()) != 0) return "";
    return target;
  }
  return "";
}

}  // namespace crv::testutil
