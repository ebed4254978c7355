// The character sets of data/charsets.tdb loaded with their defaults, for as long as the object
// lives; the system path is put back afterwards.
#pragma once

#include <string>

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
  bool ok_ = false;
};

}  // namespace crv::fixtures
