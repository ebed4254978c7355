// The translation of outside text between the two sides: the address and name routines on header
// values and FTN names, mail and news from the Internet made into netmail and echomail, and
// netmail and echomail from a link (names, subject, body header lines) made into mail and news.
// No translated header line or kludge may hold a line end of its own: the outside must not be
// able to add a header or a kludge. The markers a translation to FTN leaves are completed as the
// writers complete them for an area, and the body of such a translation holds no line that
// begins with ^A.
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/databases.h"
#include "foundation/message.h"
#include "fuzz/fuzzsupport.h"
#include "internet/addresses.h"
#include "internet/gwmarkers.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "internet/rfctoftn.h"
#include "internet/translate.h"
#include "tests/rfcfeed.h"

using namespace crv;
using crv::fuzz::Require;

namespace {

bool OneLine(std::string_view line) {
  const size_t cr = line.find('\r');
  return line.find('\n') == std::string_view::npos && (cr == std::string_view::npos || cr + 1 == line.size());
}

void RequireOneLineEach(LineList* list, const char* what) {
  MFE(list, [what](std::string& line) {
    Require(OneLine(line), std::string(what) + " lines hold no line end of their own");
    return false;
  });
}

// The kludges, origin line and body of a message translated to FTN as a writer stores them in
// the installation's JAM area: every completed kludge is still one line, none of them is one
// that reroutes netmail (the translation writes none: such a line came from outside), and no
// body line begins with ^A.
void CheckFtnForm() {
  RequireOneLineEach(Msg.HeaderTop_F, "kludge");
  AreaRecord area;
  Require(ReadAreaRecord(fuzz::Gateway::Get().areaJam, area), "the JAM area is read");
  gwmarkers::SetOriginForArea("0000abcd", area);
  MFE(Msg.HeaderTop_F, [](std::string& line) {
    const std::string fixed = gwmarkers::TransFix_HeaderLine(line);
    Require(OneLine(fixed), "a completed kludge is one line");
    for (const char* k : {"\x01INTL", "\x01" "FMPT", "\x01TOPT", "\x01" "FLAGS"})
      Require(fixed.rfind(k, 0) != 0, "no routing kludge comes from outside");
    return false;
  });
  MFE(Msg.FooterTop_F, [](std::string& line) {
    Require(OneLine(gwmarkers::FixOriginLine(line)), "a completed origin line is one line");
    return false;
  });
  gwmarkers::ResetOriginContext();
  bool atLineStart = true;
  for (LineList* part : Msg.Body)
    MFE(part, [&atLineStart](std::string& line) {
      Require(!atLineStart || line.empty() || line[0] != '\x01', "no body line begins with ^A");
      Require(line.find('\n') == std::string::npos, "a body line holds no LF");
      const size_t cr = line.find('\r');
      Require(cr == std::string::npos || cr + 1 == line.size(), "a body line holds no CR of its own");
      atLineStart = cr != std::string::npos;
      return false;
    });
}

// No blank, control, "!" or special of RFC 5322 (8-bit bytes pass on an 8-bit transport).
bool AtomText(std::string_view s) {
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 127 || std::string_view("!()<>[]:;@\\,\"").find(c) != std::string_view::npos) return false;
  }
  return true;
}

void Addresses(fuzz::Input& in) {
  const uint8_t length = in.Byte();
  const std::string text = in.Rest();
  Require(AtomText(FtnNameToRfcLocalPart(text, true)), "a local part made from an FTN name holds only atom characters");
  FtnNameToRfcLocalPart(text, false);
  RfcAddressToFtnName(text, length % 16);
  RfcLocalPartToFtnName(text);
  HeaderLineValue(text);
  const std::string comment = RfcCommentText(text);
  for (size_t i = 0; i < comment.size(); ++i) {
    if (comment[i] == '\\') {
      ++i;
      continue;
    }
    Require(comment[i] != '(' && comment[i] != ')', "a comment's parentheses are escaped");
  }
  FtnAddress a;
  RFC_Domain2FTN(text, a);
  std::string address;
  TranslateFtnToRfcAddress(text, FtnAddress{2, 100, 1, 0, ""}, address);
  Require(OneLine(address) && address.find('\r') == std::string::npos, "an RFC address is one line");
}

// The encoded words of a header line we wrote (quoted-printable, and "=" is always escaped in
// them, so every "=?" starts one): none decodes to a line end or NUL.
void RequireNoLineEndInWords(const std::string& line) {
  for (size_t at = line.find("=?"); at != std::string::npos; at = line.find("=?", at + 2)) {
    const size_t q = line.find('?', at + 2);  // after the charset: "Q?" and the text follow
    if (q == std::string::npos || q + 3 > line.size()) break;
    const size_t end = line.find("?=", q + 3);
    const std::string word = line.substr(q + 3, end == std::string::npos ? std::string::npos : end - q - 3);
    for (const char* code : {"=0D", "=0A", "=00"})
      Require(word.find(code) == std::string::npos, "an encoded word never decodes to a line end or NUL");
  }
}

// A netmail or echomail as a link sent it, its texts from the input.
void FtnMessage(fuzz::Input& in, bool echomail) {
  MsgsNew();
  Msg.Ready_F = echomail ? ReadyF_Echomail : ReadyF_Netmail;
  Msg.FromUser_F = in.Text(36);
  Msg.ToUser_F = in.Text(36);
  Msg.Subj_F = in.Text(72);
  Msg.Date_F = "26 Dec 26  10:11:12";
  Msg.FromAddr_F = FtnAddress{2, 200, 300, in.Byte(), ""};
  Msg.ToAddr_F = FtnAddress{2, 100, 1, 0, ""};
  Msg.Attr_F = static_cast<uint16_t>(in.Byte() << 4);  // file attach among others
  Msg.MsgId_F = in.Text(40);
  Msg.ReplyId_F = in.Text(40);
  fuzz::AddCrBodyLines(in.Rest());
  if (echomail) {
    Msg.AreaRecNrs.fill(kMsgNoRecord);
    Msg.AreaRecNrs[1] = fuzz::Gateway::Get().areaJam;
  } else {
    DestRecord* d = new DestRecord;
    d->Kind = destRFC;
    d->RfcAddress = "reader@example.com";
    d->RecipientKind = 1;
    Msg.FirstDest = d;
  }
}

}  // namespace

// The first byte picks the routine (modulo 5); the rest is its input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::Input in(data, size);
  const uint8_t pick = in.Byte();
  g.Open();
  RfcReceiveActions receive;  // the message stays current for the translation
  SetRfcReceiveActions(receive);
  switch (pick % 5) {
    case 0: Addresses(in); break;
    case 1:
    case 2: {
      const bool news = pick % 5 == 2;
      fixtures::FeedSingleRfcMessage(in.Rest(), news ? ReadyU_News : ReadyU_Mail);
      if (news) {
        Msg.AreaRecNrs.fill(kMsgNoRecord);
        Msg.AreaRecNrs[1] = g.areaJam;
        TranslateNewsToEchomail();
      } else {
        TranslateMailToNetmail();
      }
      CheckFtnForm();
      for (const std::string* field : {&Msg.FromUser_F, &Msg.ToUser_F, &Msg.Subj_F})
        Require(field->find_first_of("\r\n") == std::string::npos, "an FTN header field is one line");
      break;
    }
    default: {
      const bool echomail = pick % 5 == 4;
      FtnMessage(in, echomail);
      if (echomail) TranslateEchomailToNews();
      else TranslateNetmailToMail();
      RequireOneLineEach(Msg.HeaderTop_U, "RFC header");
      MFE(Msg.HeaderTop_U, [](std::string& line) { RequireNoLineEndInWords(line); return false; });
      break;
    }
  }
  SetRfcReceiveActions(RfcReceiveActions{});
  MsgsNew();
  g.Close(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
