// The TOSS installation with netmail delivery in place: an outbound and a *.MSG primary netmail
// base, the language file, an empty route.tdb (or the rules a test gives), the default delivery
// actions and netmail routing installed; and a builder of received netmail.
#pragma once

#include <string>

#include "foundation/ftnaddress.h"
#include "tests/tossfixture.h"

namespace crv::testutil {

class NetmailFixture : public TossFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new current message: netmail (received, or scanned from our base) from FromName at From to
  // ToName at To with the subject, a MSGID and the LF-separated body lines; no destination.
  void NewNetmail(const std::string& fromName, const FtnAddress& from, const std::string& toName, const FtnAddress& to,
                  const std::string& subject, const std::string& body, bool scanned = false);
};

}  // namespace crv::testutil
