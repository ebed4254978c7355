// The text parsers that meet outside text: FTN addresses and the INTL/FMPT kludges, e-mail
// address splitting, FTN dates, and the @NAME@ macros of operator text files filled from the
// fields of a received message.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ftnaddress.h"
#include "foundation/ftndate.h"
#include "foundation/message.h"
#include "foundation/rfcaddress.h"
#include "foundation/systemconfig.h"
#include "foundation/textmacros.h"
#include "ftn/dotmsg.h"
#include "fuzz/fuzzsupport.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  switch (in.Byte() % 4) {
    case 0: {
      const std::string text = in.Rest();
      FtnAddress a, dest, orig;
      TextToFtnAddress(text, a);
      Require(FtnAddressToText(a).size() <= 48, "an address text takes 48 characters at most");
      ParseIntlKludge(text, dest, orig);
      uint16_t point = 0;
      ParsePointKludge(text, point);
      break;
    }
    case 1: {
      std::string host, user;
      RFC_SplitAddress(in.Rest(), host, user);
      break;
    }
    case 2: {
      const std::string text = in.Rest();
      const std::string normal = ParseFtnDate(text);
      Require(normal.size() == 19, "a received date becomes the 19-character form");
      DateTimeRecord dt;
      FtnDateStr2DateTime(text, dt);
      DateTime2Secs(dt);
      uint16_t dateWord = 0, timeWord = 0;
      OpusDateWords(text, dateWord, timeWord);
      break;
    }
    default: {
      fuzz::Gateway& g = fuzz::Gateway::Get();
      g.Open();
      MsgsNew();
      Msg.FromUser_F = in.Text(35);
      Msg.ToUser_F = in.Text(255);
      Msg.Subj_F = in.Text(71);
      Msg.Date_F = in.Text(19);
      TextToFtnAddress(in.Text(60), Msg.FromAddr_F);
      FillMacroValues(in.Byte() & 1);
      const std::string text = in.Rest();
      Require(ReplaceMacros(text).size() <= 255, "a line with its macros replaced is cut at 255");
      Require(fuzz::PutFile(g.dir() + "txts/fuzz.txt", text), "text file written");
      AddTextFileWithMacros("fuzz.txt");
      g.Close(input);
      return 0;
    }
  }
  fuzz::Gateway::Get().EndLog(input);
  return 0;
}
