// The help file F1 shows: any installation's CRVLINK.HLP may be damaged or come from elsewhere.
// The input is a few keys, a topic and the file's bytes; the viewer opens the topic, follows
// links, pages and searches as the keys say, and must end (an empty key queue answers Esc).
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/helpviewer.h"
#include "ui/screen.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

namespace {

// Keys as a terminal sends them: Tab, Shift+Tab, Enter, Down, PgDn, End, Ctrl+F, a letter, Esc.
const char* const kKeys[] = {"\t", "\x1b[Z", "\r", "\x1b[B", "\x1b[6~", "\x1b[F", "\x06", "a", "\x1b"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::OpenHeadlessDesktopOnce();
  const int keys = in.Byte() % 16;
  std::string typed;
  for (int i = 0; i < keys; ++i) typed += kKeys[in.Byte() % (sizeof kKeys / sizeof kKeys[0])];
  const uint32_t screen = (static_cast<uint32_t>(in.Byte()) << 8) | in.Byte();
  const std::string path = g.dir() + "CRVLINK.HLP";
  Require(platform::ReplaceFileAtomically(path, in.Rest()) == 0, "the help file is written");
  SetHelpFile(path, kHelpProgramId);
  platform::TypeKeys(typed);
  ShowHelp(screen << 16);
  return 0;
}
