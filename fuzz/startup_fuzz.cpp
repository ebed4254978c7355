// The files the gateway loads at start-up, one of them replaced by the fuzzer's bytes: the
// configuration record, the character sets, config.tdb, the language file, route.tdb and the
// file it includes, the five databases, the statistics file, the duplicate base and the BBS-user
// and nodelist indexes. They are loaded in the main block's order and the start-up checks run;
// the indexes are then searched as delivery searches them.
//
// A damaged crvcfg.tdb is only loaded and checked: its paths could name any directory of this
// machine, and the rest of a start-up would write there.
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "delivery/gateway.h"
#include "foundation/indexreaders.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "fuzz/fuzzsupport.h"

using namespace crv;

// The first byte picks the file, the rest is its content.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::Input in(data, size);
  const std::string name = fuzz::kStartupFiles[in.Byte() % std::size(fuzz::kStartupFiles)];
  fuzz::Require(fuzz::PutFile(g.dir() + name, in.Rest()), "file written");
  if (name == "crvcfg.tdb") {
    if (LoadSystemConfig(ConfigProgram::Gateway)) CheckStartupConfiguration();
    fuzz::Require(fuzz::PutFile(g.dir() + name, g.Made(name)) && LoadSystemConfig(ConfigProgram::Gateway),
                  "the configuration record is back");
    return 0;
  }
  if (g.Load()) {
    CheckStartupConfiguration();
    BbsUsers_Find("Fuzz User");
    BbsUsers_Find("Nobody Known");
    Nodelist_FindNode(2, 200, 301);
    Nodelist_FindNode(1, 1, 1);
    MsgsNew();
    Nodelist_AddFileNames();
  }
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
