/*
 * Redirects the system path to a scratch directory, copies the shipped table there and loads it;
 * the destructor frees the sets before restoring the path.
 */
#include "tests/shippedcharsets.h"

#include "foundation/systemconfig.h"
#include "internet/charsets.h"

namespace crv::fixtures {

ShippedCharSetsLoaded::ShippedCharSetsLoaded()
    : oldPath_(SysCfg.SystemPath), dir_(std::make_unique<testutil::ScratchDir>("charsets")) {
  SysCfg.SystemPath = dir_->path();
  CharSets_Init();
  ok_ = testutil::WriteFileBytes(dir_->path() + "charsets.tdb",
                                 testutil::ReadFileBytes(std::string(CRV_SOURCE_DIR) + "/data/charsets.tdb")) &&
        LoadCharsetsTdb();
  // Defaults are resolved only when both copy and load succeeded.
  if (ok_) ResolveDefaultCharsets();
}

ShippedCharSetsLoaded::~ShippedCharSetsLoaded() {
  FreeCharsets();
  SysCfg.SystemPath = oldPath_;
}

}  // namespace crv::fixtures
