// A packet in the FTN inbound, tossed by the gateway's TOSS job into the scratch installation
// with the real delivery: the areas' JAM, Squish and *.MSG bases, netmail, BAD and DUPE, the
// links' packets and area creation. The packet comes from 2:200/300 (which has a packet
// password), from 2:200/301 (which has none) or from a system nobody knows, as its header says.
#include <cstdint>
#include <filesystem>
#include <string>

#include "delivery/rundriver.h"
#include "fuzz/fuzzsupport.h"
#include "tests/msgbase_testutil.h"

using namespace crv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  const std::string packet(reinterpret_cast<const char*>(data), size);
  const std::string inbound = g.dir() + "inbound/";
  g.Open();
  fuzz::Require(fuzz::PutFile(inbound + "0badf00d.pkt", packet), "packet written");
  RunRequests(ReqToss, false);
  // A packet that was not tossed whole stays for the operator with every byte it had.
  bool left = false, kept = false;
  for (const auto& e : std::filesystem::directory_iterator(inbound)) {
    if (!e.is_regular_file()) continue;
    left = true;
    kept = kept || testutil::ReadFileBytes(e.path().string()) == packet;
  }
  fuzz::Require(!left || kept, "a packet left in the inbound keeps its bytes");
  // The packet's own password field is no text a log line may show.
  std::string logged = packet;
  for (size_t i = 26; i < 34 && i < logged.size(); ++i) logged[i] = '\0';
  g.Close(logged);
  return 0;
}
