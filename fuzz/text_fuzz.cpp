// The text parsers that meet outside text: FTN addresses and the INTL/FMPT kludges, e-mail
// address splitting, FTN dates, the @NAME@ macros of operator text files filled from the
// fields of a received message, and the identities: a kludge line completed by the gateway
// markers for an area, a Message-ID made into a MSGID and back.
#include <algorithm>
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
#include "internet/gwmarkers.h"
#include "internet/rfcheaders.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Input in(data, size);
  switch (in.Byte() % 5) {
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
    case 4: {
      // The rest as a kludge line (its CR added when the input has none) and as a Message-ID.
      std::string text = in.Rest();
      AreaRecord area;
      area.AreaName_F = "FUZZ.JAM";
      area.OriginAka = 2;
      gwmarkers::SetOriginForArea("0000abcd", area);
      const std::string line = !text.empty() && text.back() == '\r' ? text : text + '\r';
      const std::string fixed = gwmarkers::TransFix_HeaderLine(line);
      const bool oneLine = line.find_first_of("\r\n") + 1 == line.size();
      Require(!oneLine || fixed.find_first_of("\r\n") + 1 == fixed.size() || fixed.empty(),
              "a completed kludge line stays one line");
      gwmarkers::FixOriginLine(line);
      const std::string id = MessageIdToFtnId(text);
      auto control = [](char c) { return static_cast<uint8_t>(c) < 32 || c == '\x7f'; };
      Require(std::any_of(text.begin(), text.end(), control) || std::none_of(id.begin(), id.end(), control),
              "a MSGID taken from a Message-ID holds no control the Message-ID did not");
      Msg.FromAddr_F = FtnAddress{2, 100, 1, 0, ""};
      if (!id.empty()) MsgIdToMessageId(id + " 00000000");
      gwmarkers::ResetOriginContext();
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
