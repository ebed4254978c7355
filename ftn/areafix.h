// The area manager ("AreaFix"): links manage their echo areas and settings by netmail. A request
// is checked (sender a link, its password), every body line goes through the command executor
// (ftn/areafixcmds.h) and is echoed with its answer in one reply netmail, and the query, list,
// help and rules messages follow. NewsFix requests by e-mail are consumed without a reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/records.h"

namespace crv {

// The request being handled.
struct AreaFixStateRecord {
  uint16_t LinkRecNr = NILRecordNr;
  UserRecord Link;  // written back by every command that changes it
  bool WantQuery = false;
  bool WantList = false;
  bool WantHelp = false;
  bool RescanOn = false;
  uint16_t RescanDays = 0;
  uint16_t RescanMsgs = 0;
  std::vector<uint16_t> RulesAreas;  // areas connected by this request that have a rules file
  std::string NotifyTarget;          // the argument of the NOTIFY job
};
extern AreaFixStateRecord AreaFixState;

// What the request handler and the NOTIFY job need of the netmail side: the reply builders (a reply
// to the current message, which is saved on the message stack first; the quoted header block of
// the saved message) and a new netmail of the system's own. Delivery goes through the delivery
// entries. The defaults are the FTN reply builders; the gateway adds the administrator's address.
// While an entry is empty no reply can be built: the request is logged and left alone.
struct AreaFixReplyEntries {
  void (*NewFtnReply)(const std::string& subject, uint8_t akaNr, const std::string& fromName) = nullptr;
  void (*QuoteFtnHeader)() = nullptr;
  // A new netmail of the system's own (the NOTIFY job); the caller adds destination and text.
  void (*NewFtnNetmail)(const FtnAddress& fromAddress, const std::string& fromName, const std::string& subject) = nullptr;
  // Adds the administrator as a destination of the current message.
  void (*AddAdminDest)() = nullptr;
  // A new e-mail of the system's own to To (the NOTIFY job of UUCP and SOUP links), its recipient
  // added; the caller adds the text.
  void (*NewRfcMessage)(const std::string& to, const std::string& fromAddress, const std::string& fromName,
                        const std::string& subject) = nullptr;
};
AreaFixReplyEntries DefaultAreaFixReplyEntries();
void SetAreaFixReplyEntries(const AreaFixReplyEntries& entries);
const AreaFixReplyEntries& CurrentAreaFixReplyEntries();

// The robot name: the first AreaFix name ("Areafix" when empty).
std::string AreaFixRobotName();

// Handles the current message (a received FTN netmail to one of our AKAs and an AreaFix name) as
// a request; the current message is as it was afterwards.
void ProcessAreaFixRequest();
// A NewsFix request by e-mail: consumed, no reply.
void AreaMgrNoOp();
void AreaFix_Init();

}  // namespace crv
