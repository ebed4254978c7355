/*
 * Puts a recorder in the place of delivery. The installed actions collect the recipients of the
 * message being received, and its delivery turns them and the fields of Msg into an entry of seen.
 * This state is static because the callbacks get no fixture object, so SetUp clears it for each
 * test. TearDown installs empty actions again.
 */
#include "tests/readerfixture.h"

#include <algorithm>

#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/readerentries.h"
#include "internet/rfcreceive.h"
#include "platform/files.h"

namespace crv::fixtures {

std::vector<SeenMessage> ReaderTest::seen;
unsigned ReaderTest::storeFailures = 0;
bool ReaderTest::diskOk = true;

namespace {
// Recipients accepted for the current message; Record empties it so that the next message does not
// inherit them.
std::vector<std::string> pending;

void Record() {
  SeenMessage s;
  s.readyU = Msg.Ready_U;
  s.recipients = pending;
  s.from_ = Msg.UUCP_From_;
  s.subject = Msg.Subj_U;
  MFE(Msg.HeaderTop_U, [&](std::string& l) {
    s.headers.push_back(l);
    return false;
  });
  pending.clear();
  FreeDestinations(true);
  ReaderTest::seen.push_back(s);
}
}  // namespace

void ReaderTest::SetUp() {
  ASSERT_TRUE(inst.ok());
  SysCfg.SystemDomains[0] = "gate.example";
  Msgs_Init();
  RfcReceiveActions a;
  // As delivery does: an address with a blank or "@@" is refused, any other one becomes a destination.
  a.AddRfcRecipient = [](const std::string& r, uint8_t kind, bool, uint8_t) {
    // A refused address reaches neither the record nor the message's destination list.
    if (r.find(' ') != std::string::npos || r.find("@@") != std::string::npos) return;
    pending.push_back(r);
    // Starts at the address of the head pointer, so an empty list needs no case of its own and new
    // destinations keep their order.
    DestRecord** tail = &Msg.FirstDest;
    while (*tail != nullptr) tail = &(*tail)->Next;
    *tail = new DestRecord;
    (*tail)->Kind = destRFCRaw;
    (*tail)->RfcAddress = r;
    (*tail)->RecipientKind = kind;
  };
  a.DeliverNow = Record;
  SetRfcReceiveActions(a);
  ReaderEntries e;
  e.CheckLowDiskSpace = [] { return diskOk; };
  e.TakeStoreFailures = [] {
    // Reading also resets the count, so a failure is reported to one check only.
    const unsigned n = storeFailures;
    storeFailures = 0;
    return n;
  };
  SetReaderEntries(e);
  seen.clear();
  pending.clear();
  diskOk = true;
  storeFailures = 0;
}

void ReaderTest::TearDown() {
  SetRfcReceiveActions(RfcReceiveActions{});
  SetReaderEntries(ReaderEntries{});
  MsgsReset(false);
  SysCfg.SystemDomains[0].clear();
}

std::vector<std::string> ReaderTest::Files(const std::string& dir) {
  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  std::sort(names.begin(), names.end());
  return names;
}

void ReaderTest::MakeDir(const std::string& dir) { ASSERT_EQ(platform::MakeDirTree(dir), 0); }

void ReaderTest::FailStores() {
  // Works on a copy of the installed actions, so only the delivery changes and recipients are
  // still collected. It must follow SetUp, which would replace it.
  RfcReceiveActions a = GetRfcReceiveActions();
  a.DeliverNow = [] {
    Record();
    // Set, not added: two deliveries between checks still report 1.
    storeFailures = 1;
  };
  SetRfcReceiveActions(a);
}

}  // namespace crv::fixtures
