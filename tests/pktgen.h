// Packets for the tosser's tests and benchmark: type 2+ packets built byte by byte, and packets
// written by the Debian crashwrite program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"

namespace crv::testutil {

// One packed message; Text is the raw message text (lines end in CR), without its NUL.
struct PktMessage {
  FtnAddress from, to;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date = "26 Dec 26  00:00:00";
  std::string toName = "All";
  std::string fromName = "Sender";
  std::string subject = "Subject";
  std::string text;
};

// The 58-byte type 2+ header from Orig to Dest with a password of at most 8 characters.
std::string MakePktHeader(const FtnAddress& orig, const FtnAddress& dest, const std::string& password);
// One packed message (fixed part, four texts, the text and its NUL).
std::string MakePktMessage(const PktMessage& m);
// A whole packet: header, messages and the closing zero word.
std::string MakePacket(const FtnAddress& orig, const FtnAddress& dest, const std::string& password,
                       const std::vector<PktMessage>& messages);
// The text of an echomail: AREA line, MSGID, body lines, tear, origin, SEEN-BY and PATH (empty
// SEEN-BY or PATH leave that line out).
std::string EchoText(const std::string& area, const FtnAddress& from, const std::string& msgIdSerial,
                     const std::vector<std::string>& body, const std::string& seenBy, const std::string& path);

// Runs crashwrite (one message) and moves the packet it wrote to Dir + Name. Options are crashwrite's
// keywords and values (FROMNAME, FROMADDR, TONAME, TOADDR, SUBJECT, AREA, PASSWORD, ...); Body is the
// message text. Returns the path, or empty when crashwrite failed.
std::string CrashWritePacket(const std::string& dir, const std::string& name, const std::vector<std::string>& options,
                             const std::string& body);

}  // namespace crv::testutil
