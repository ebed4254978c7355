// What the RFC side does with a received body: the receiver's hand-over in every batch mode, the
// MIME conversion to FTN text, the encoded-word decoder and the attachment decoder writing into
// a scratch directory (no decoded file may land outside it).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/message.h"
#include "internet/attachments.h"
#include "internet/charsets.h"
#include "internet/mime.h"
#include "internet/rfcreceive.h"
#include "fuzz/fuzzsupport.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

namespace {

long delivered = 0;
void CountDelivery() { ++delivered; }

// The reader's pieces: LF ends a line (stored as CR), CR bytes go, 255 characters at most.
void Feed(const std::string& bytes, uint8_t mode) {
  RfcBatchMode = mode;
  bool complete = false;
  if (mode == kRfcBatchNone) StartRfcMessage(ReadyU_Mail, complete);
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    if (line.size() == 255) {
      FeedRfcBatchLine(line, complete);
      line.clear();
    }
    if (c == '\n') {
      line += '\r';
      FeedRfcBatchLine(line, complete);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) FeedRfcBatchLine(line, complete);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  fuzz::Gateway& g = fuzz::Gateway::Get();
  g.Open();
  RfcReceiveActions actions;
  actions.DeliverNow = CountDelivery;
  SetRfcReceiveActions(actions);
  const uint8_t choice = in.Byte();
  switch (choice % 4) {
    case 0: {
      const long before = delivered;
      Feed(in.Rest(), static_cast<uint8_t>(choice / 4 % 3));
      RFC_GoProcess();
      Require(delivered - before <= static_cast<long>(size) + 1, "a message is handed over once");
      break;
    }
    case 1:
      Feed(in.Rest(), kRfcBatchNone);
      RFC_GoProcess();  // the end of the body closes the multipart walk
      DELMIME(CharSets_DefaultSet(CharSetMime, CharSetIn), CharSets_DefaultSet(CharSetFtn, CharSetOut));
      break;
    case 2: {
      const std::string decoded = DecodeHeaderWords(in.Rest());
      Require(decoded.find('\r') == std::string::npos || input.find('\r') != std::string_view::npos,
              "decoded header words carry no line end");
      break;
    }
    default: {
      const std::string dir = g.dir() + "decode/";
      ::mkdir(dir.c_str(), 0755);
      Feed(in.Rest(), kRfcBatchNone);
      RFC_GoProcess();
      DecodeBodyAttachments(dir, [&dir](const std::string& path, const std::string&) {
        Require(path.compare(0, dir.size(), dir) == 0 && path.find('/', dir.size()) == std::string::npos,
                "a decoded file stays in the attach directory");
      });
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      break;
    }
  }
  SetRfcReceiveActions(RfcReceiveActions{});
  MsgsNew();
  g.Close(input);
  return 0;
}
