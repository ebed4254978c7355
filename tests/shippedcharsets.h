// The character sets of data/charsets.tdb loaded with their defaults, for as long as the object
// lives. The file is read from a scratch copy, so that nothing the code under test writes into
// the system directory lands in the source tree; the system path is put back afterwards.
#pragma once

#include <memory>
#include <string>

#include "tests/msgbase_testutil.h"

namespace crv::fixtures {

class ShippedCharSetsLoaded {
 public:
  ShippedCharSetsLoaded();
  ~ShippedCharSetsLoaded();
  ShippedCharSetsLoaded(const ShippedCharSetsLoaded&) = delete;
  ShippedCharSetsLoaded& operator=(const ShippedCharSetsLoaded&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string oldPath_;
  std::unique_ptr<testutil::ScratchDir> dir_;
  bool ok_ = false;
};

}  // namespace crv::fixtures
