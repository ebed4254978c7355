#include "tests/shippedcharsets.h"

#include "foundation/systemconfig.h"
#include "internet/charsets.h"

namespace crv::fixtures {

ShippedCharSetsLoaded::ShippedCharSetsLoaded() : oldPath_(SysCfg.SystemPath) {
  SysCfg.SystemPath = std::string(CRV_SOURCE_DIR) + "/data/";
  CharSets_Init();
  ok_ = LoadCharsetsTdb();
  if (ok_) ResolveDefaultCharsets();
}

ShippedCharSetsLoaded::~ShippedCharSetsLoaded() {
  FreeCharsets();
  SysCfg.SystemPath = oldPath_;
}

}  // namespace crv::fixtures
