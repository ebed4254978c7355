// Internet mail and news as the readers hand it to the RFC receiver: one message, or a batch of
// "#! rnews" (and "#! rmail") parts, header and body split, the message handed to delivery in the
// scratch installation. Header texts also go through the encoded-word decoder and the date
// conversion, as the translation to FTN takes them.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "fuzz/fuzzsupport.h"
#include "internet/mime.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "tests/rfcfeed.h"

using namespace crv;

// The first byte: the batch mode (modulo 3), mail or news (0x80), and with 0x40 foreign
// Message-IDs carried into MSGID kludges, so that the base writers complete them for the area;
// the rest is the input as read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte();
  const std::string bytes = in.Rest();
  g.Open();
  SysCfg.MessageIdToMsgid = (pick & 0x40) ? 1 : 0;
  fixtures::FeedRfcInput(bytes, pick % 3, (pick & 0x80) ? ReadyU_News : ReadyU_Mail);
  const size_t end = bytes.find('\n');
  const std::string first = bytes.substr(0, end);
  DecodeHeaderWords(first);
  Rfc2FtnDate(first);
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
