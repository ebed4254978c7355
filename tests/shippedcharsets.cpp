#include "tests/shippedcharsets.h"

#include <stdlib.h>

#include <filesystem>

#include "foundation/systemconfig.h"
#include "internet/charsets.h"

namespace crv::fixtures {

// The sets are read from a copy in a scratch system directory: what the code under test writes
// into the system directory (the MSGID serial, say) must not land in the source tree.
ShippedCharSetsLoaded::ShippedCharSetsLoaded() : oldPath_(SysCfg.SystemPath) {
  char templ[] = "/tmp/crv-charsets-XXXXXX";
  if (::mkdtemp(templ) == nullptr) return;
  dir_ = std::string(templ) + "/";
  std::error_code ec;
  std::filesystem::copy_file(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb", dir_ + "charsets.tdb", ec);
  if (ec) return;
  SysCfg.SystemPath = dir_;
  CharSets_Init();
  ok_ = LoadCharsetsTdb();
  if (ok_) ResolveDefaultCharsets();
}

ShippedCharSetsLoaded::~ShippedCharSetsLoaded() {
  FreeCharsets();
  SysCfg.SystemPath = oldPath_;
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace crv::fixtures
