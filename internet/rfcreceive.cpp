#include "internet/rfcreceive.h"

#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {

bool IsOurDomain(const std::string& host) {
  if (host.empty()) WriteLog(0, "Unexpected situation in OurDomain check.");
  const std::string h = TrimRight(host);
  if (EqualNoCase(h, SysCfg.SystemUucpName)) return true;
  for (const std::string& domain : SysCfg.SystemDomains)
    if (EqualNoCase(h, domain)) return true;
  return false;
}

}  // namespace crv
