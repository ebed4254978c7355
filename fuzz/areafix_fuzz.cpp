// The robots' readers of outside text: an AreaFix request (subject and body lines from a link or a
// stranger), the FIDOREQ.LST queue other programs may write, and the uplinks' area lists.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"
#include "foundation/message.h"
#include "ftn/areafix.h"
#include "ftn/forwardreq.h"
#include "fuzz/fuzzsupport.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

// The first byte modulo 3 picks the reader. Rest comes last in each branch because it takes all
// the bytes that are left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  fuzz::Gateway& g = fuzz::Gateway::Get();
  g.Open();
  switch (in.Byte() % 3) {
    case 0: {
      MsgsNew();
      const uint8_t who = in.Byte();
      // 0 is the link with an AreaFix password, 1 the link without one, 2 an address that belongs
      // to no link of the installation.
      Msg.FromAddr_F = who % 3 == 0   ? FtnAddress{2, 200, 300, 0, ""}
                       : who % 3 == 1 ? FtnAddress{2, 200, 301, 0, ""}
                                      : FtnAddress{2, 999, 9, 0, ""};
      Msg.FromUser_F = in.Text(35);
      Msg.ToUser_F = "AreaFix";
      Msg.ToAddr_F = FtnAddress{2, 100, 1, 0, ""};
      Msg.Subj_F = in.Text(71);
      fuzz::AddCrBodyLines(in.Rest());
      ProcessAreaFixRequest();
      Require(Msg.PrevMsg == nullptr, "every reply is taken off the message stack again");
      break;
    }
    case 1:
      // Close deletes this file again, since it is not among those the installation was made with.
      Require(fuzz::PutFile(g.dir() + "FIDOREQ.LST", in.Rest()), "queue written");
      ProcessFidoReqList();
      break;
    default: {
      const std::string tag = in.Text(60);
      Require(fuzz::PutFile(g.dir() + "uplink.lst", in.Rest()), "list written");
      SearchAreasBBS(g.dir() + "uplink.lst", tag);
      SearchNamesList(g.dir() + "uplink.lst", tag);
      Require(ForwardAreaDescription.size() <= 60, "a description fits its field");
      break;
    }
  }
  // The whole input goes along, so that a password it carries itself may stand in the log without
  // ending the process.
  g.Close(input);
  return 0;
}
