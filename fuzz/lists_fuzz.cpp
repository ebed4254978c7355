// The mailing lists' readers of outside text: requests to the list server and posts to a list,
// by netmail (from a member link or a stranger) and by e-mail, then the confirmation walk.
#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/listdistrib.h"
#include "delivery/listserver.h"
#include "foundation/databases.h"
#include "foundation/flexconfig.h"
#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "fuzz/fuzzsupport.h"
#include "tests/rfcfeed.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

namespace {

// TestList (confirmations every 9 days, numbered, linked to FUZZ.JAM both ways) with the link as
// an FTN member and one RFC member; Closed ("Only known", receive-only by default).
int32_t MakeLists() {
  MailingListRecord l;
  l.ListID = 1;
  l.Name = "TestList";
  l.NameInSubject = 1;
  l.ConfirmDays = 9;
  l.UseMsgNumbers = 1;
  l.AreaName = "FUZZ.JAM";
  l.AreaToList = l.ListToArea = 1;
  int32_t pos = -1;
  Require(WriteMailingList(pos, l), "list written");
  MailingListRecord closed;
  closed.ListID = 2;
  closed.Name = "Closed";
  closed.OnlyKnown = 1;
  closed.DefaultAccess = 1;
  int32_t other = -1;
  Require(WriteMailingList(other, closed), "list written");
  ListUserRecord m;
  m.Kind = 1;
  m.ListID = 1;
  m.Name = "Sysop";
  m.Address = FtnAddress{2, 200, 300, 0, ""};
  m.ConfirmState = 1;
  Require(AppendListUserRecord(m) != 0, "member added");
  m.Kind = 2;
  m.Name.clear();
  m.Address = FtnAddress{};
  m.Email = "ann@example.org";
  Require(AppendListUserRecord(m) != 0, "member added");
  LoadMailingListIndex();
  return pos;
}

void NetmailFrom(Input& in, const std::string& to) {
  MsgsNew();
  Msg.Ready_F = ReadyF_Netmail;
  const uint8_t who = in.Byte();
  Msg.FromAddr_F = who % 2 == 0 ? FtnAddress{2, 200, 300, 0, ""} : FtnAddress{2, 999, 9, 0, ""};
  Msg.FromUser_F = in.Text(35);
  Msg.ToUser_F = to;
  Msg.ToAddr_F = FtnAddress{2, 100, 1, 0, ""};
  Msg.Subj_F = in.Text(71);
  fuzz::AddCrBodyLines(in.Rest());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  fuzz::Gateway& g = fuzz::Gateway::Get();
  g.Open();
  InstallMailingLists();
  const int32_t listPos = MakeLists();
  DestRecord dest;
  dest.Kind = destRFCRaw;
  switch (in.Byte() % 4) {
    case 0:
      NetmailFrom(in, "LISTSERV");
      ListServer_ProcessFtn();
      break;
    case 1:
      NetmailFrom(in, "TestList");
      PostNetmailToList(listPos, "\"TestList\" at 2:100/1");
      break;
    case 2:
      MsgsReset(false);
      fixtures::FeedSingleRfcMessage(in.Rest(), ReadyU_Mail);
      dest.RfcAddress = "listserv@gate.example";
      ListServer_ProcessRfc(dest);
      break;
    default:
      MsgsReset(false);
      fixtures::FeedSingleRfcMessage(in.Rest(), ReadyU_Mail);
      dest.RfcAddress = "testlist@gate.example";
      PostRfcToList(listPos, dest);
      break;
  }
  Require(Msg.PrevMsg == nullptr, "every reply and copy is taken off the message stack again");
  MsgsReset(false);
  CheckListReconfirmations();
  for (uint16_t nr = 1; nr <= GetListUserCount(); ++nr) {
    ListUserRecord m;
    Require(ReadListUserRecord(nr, m), "member read back");
    // A code of 0 stands for "none asked": whoever was asked has a code.
    Require(m.Kind == 0 || m.ConfirmAsked == 0 || m.LastCode != 0, "an asked member has a code");
  }
  FreeMailingListIndex();
  g.Close(input);
  return 0;
}
