// The member names of a ZIP mail archive, read from its central directory before unpacking:
// every length in it is outside input.
#include <cstdint>
#include <string>
#include <string_view>

#include "ftn/zipnames.h"
#include "fuzz/fuzzsupport.h"

using namespace crv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string bad;
  const ZipNames got = CheckZipMemberNames(bytes, bad);
  fuzz::Require(got == ZipNames::Unsafe || bad.empty(), "a bad name only with an unsafe member");
  fuzz::Require(bad.size() <= size, "a bad name comes from the input");
  return 0;
}
