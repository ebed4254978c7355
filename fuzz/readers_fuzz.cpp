// What other software leaves for the Internet readers: a UUCP execute file and its data file, a
// BAG file, an SMTP-In work and text file, a POP3 mailbox, a SOUP AREAS file and message file, a
// news batch with a batch header. Every reader runs on its files in a directory of its own;
// names from the input never reach the directory above it (messages themselves go to the bases).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/message.h"
#include "fuzz/fuzzsupport.h"
#include "internet/bagsmtppop.h"
#include "internet/batchheader.h"
#include "internet/rfcreceive.h"
#include "internet/soup.h"
#include "internet/uucpspool.h"

using namespace crv;
namespace fs = std::filesystem;

namespace {

// The entries of Dir itself.
size_t CountEntries(const std::string& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace

// The first byte picks the reader; then one or two files (their texts as the input splits them).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte();
  const std::string first = in.Text(4096);
  const std::string second = in.Rest();
  g.Open();
  const std::string work = g.dir() + "readers/";
  const std::string dir = work + "in/";
  std::error_code ec;
  fs::remove_all(work, ec);
  fs::create_directories(dir, ec);
  switch (pick % 6) {
    case 0:
      fuzz::PutFile(dir + "job.X", first);
      fuzz::PutFile(dir + "x00010.D", second);
      TossUucpSpoolDir(dir, "FUZZ");
      break;
    case 1:
      fuzz::PutFile(dir + "a.bag", first + second);
      RfcBatchMode = kRfcBatchMixed;
      ProcessBagFile(dir + "a.bag", "FUZZ");
      break;
    case 2:
      fuzz::PutFile(dir + "J.WRK", first);
      fuzz::PutFile(dir + "J.TXT", second);
      TossSmtpInDir(dir, "FUZZ");
      break;
    case 3: {
      std::string separator;
      bool star = false;
      PreparePop3Separator(first.substr(0, 15), separator, star);
      fuzz::PutFile(dir + "mbox", second);
      ProcessPop3Mailbox(dir + "mbox", "FUZZ", "", separator, "Delivered-To:", star);
      break;
    }
    case 4:
      fuzz::PutFile(dir + "AREAS", first);
      fuzz::PutFile(dir + "0000001.MSG", second);
      ProcessSoupAreas(dir, "FUZZ", "", "", false);
      break;
    default:
      fuzz::PutFile(dir + "b.D", first + second);
      DelBatchHdr(dir + "b.D");
      break;
  }
  MsgsNewReceived();
  fuzz::Require(CountEntries(work) == 1, "a reader wrote outside its directory");
  fs::remove_all(work, ec);
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
