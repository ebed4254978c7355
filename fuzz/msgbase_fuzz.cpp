// A *.MSG, a Squish or a JAM base of an area of the scratch installation, as our own import
// writes it, with one of its files replaced by the fuzzer's bytes, scanned (SCAN) and rescanned
// for a link, as the gateway does it.
#include <cstdint>
#include <string>
#include <string_view>

#include "delivery/rundriver.h"
#include "foundation/records.h"
#include "ftn/rescan.h"
#include "fuzz/fuzzsupport.h"

// The first input byte picks the base (modulo 3: *.MSG, Squish, JAM) and the file (the rest of
// it divided by 3: the header, index, text and last-read files of the kind); the rest of the
// input is that file's content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace crv;
  using namespace crv::fuzz;
  static const AreaBase bases[] = {MakeAreaBase(BaseMsg), MakeAreaBase(BaseSquish), MakeAreaBase(BaseJam)};
  Gateway& g = Gateway::Get();
  Input in(data, size);
  const uint8_t pick = in.Byte();
  const AreaBase& base = bases[pick % 3];
  const size_t replaced = (pick / 3) % base.files.size();
  const std::string content = in.Rest();
  g.Open();
  for (size_t i = 0; i < base.files.size(); ++i)
    Require(PutFile(base.files[i].first, i == replaced ? content : base.files[i].second), "base file written");
  RunRequests(ReqScan, false);
  RescanArea(base.areaRecNr, g.link, 30000, kRescanNoLimit);
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
