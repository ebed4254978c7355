/*
 * Turns the current message from its RFC form in the _U fields of Msg into the FTN form in the _F
 * fields: mail becomes netmail, news becomes echomail. Both ways empty the FTN line lists first,
 * write the kludges, and choose the character sets before converting the body, because the CHRS
 * kludge and the conversion must rest on the same choice. Ready_F and Ready_U change last and pass
 * the message to the FTN side. An article without a real Message-ID leaves early and is marked as
 * dropped.
 */
#include "internet/rfctoftn.h"

#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/seenby.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "internet/addresses.h"
#include "internet/charsets.h"
#include "internet/gwmarkers.h"
#include "internet/mime.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"
#include "internet/translate.h"

namespace crv {

namespace {

// An FTN name field has 36 bytes including the closing zero, which leaves 35 characters.
constexpr size_t kFtnNameLength = 35;
constexpr size_t kMaxLine = 255;

void Trace(const char* direction) {
  if (SysCfg.Debug != 0) WriteLog(6, std::string("Translating ") + direction);
}

// The \x01 byte in front marks the line as a kludge, which FTN software treats as control data and
// not as text.
void Kludge(const std::string& text) { MsgsAddLine(LineFtnHeader, "\x01" + text); }

// The version is cut at its first blank, so the TID ends in a single word.
std::string TidText() {
  std::string v = kVersion;
  size_t blank = v.find(' ');
  if (blank != std::string::npos) v.erase(blank);
  return "TID: Carvelink " + v;
}

// The index counts from 1. A setting of 0 or above kAkaCount falls back to 1, so subtracting 1 for
// the array never goes below its start.
uint8_t GatewayAkaIndex() {
  return SysCfg.GatewayAka >= 1 && SysCfg.GatewayAka <= kAkaCount ? SysCfg.GatewayAka : 1;
}
FtnAddress GatewayAka() { return SysCfg.Aka[GatewayAkaIndex() - 1]; }

// Has to run before the first kludge is added, or lines of an earlier translation would stay in
// front of the new ones.
void ClearFtnLists() {
  FreeLineList(Msg.HeaderTop_F);
  FreeLineList(Msg.FooterTop_F);
  FreeLineList(Msg.CopiedHeadersTop_F);
}

// A name from an address: 35 characters or more become 32 and "..." (a cut sender's whole
// address goes to the top of the body: AddSenderNote).
std::string NameFromAddress(const std::string& address) {
  // An address of 34 characters stays whole; one of 35 is already cut, and 32 characters plus
  // three dots make 35 again.
  if (address.size() < kFtnNameLength) return address;
  return address.substr(0, 32) + "...";
}

// The FTN sender name; SenderNote is set when the name had to be cut from the address.
std::string SenderName(const std::string& address, bool& senderNote) {
  // With FtnFrom 1 the name comes from the From line and not from the address parameter, so there
  // is no cut address to note.
  senderNote = SysCfg.FtnFrom != 1 && address.size() >= kFtnNameLength;
  std::string name = SysCfg.FtnFrom == 1 ? RfcAddressToFtnName(Msg.FromUser_U, 5).substr(0, kFtnNameLength)
                                         : NameFromAddress(address);
  return name.empty() ? std::string("Unknown") : name;
}

// The whole address of a cut sender name at the top of the converted body. Put there after the
// conversion, and in a multipart body after the header of the first part the writers write: in
// front of the first boundary the lines would turn the first part into a preamble, which the
// writers leave out, and the message would lose its text.
void AddSenderNote(const std::string& address) {
  const std::string note[] = {"\r", "Message sender: " + address + "\r", "\r"};
  int part = 0;
  if (Msg.IsMime && !Msg.Boundary_U.empty()) {
    std::string first;
    // Returning true ends the walk, so only the first line is fetched; the callbacks that return
    // false see the whole list.
    if (Msg.Body[1] != nullptr) MFE(Msg.Body[1], [&first](std::string& line) {
        first = line;
        return true;
      });
    // If Body[1] opens with the boundary line, it is the first part itself. Otherwise it is a
    // preamble, and the first part is in Body[2].
    part = first == "--" + Msg.Boundary_U + "\r" ? 1 : 2;
  }
  if (part == 0 || Msg.Body[part] == nullptr) {
    // Each insertion goes to the top, so the lines are put in from last to first to come out in
    // order.
    for (int i = 2; i >= 0; --i) MsgsInsertText(LineBody, note[i]);
    return;
  }
  std::vector<std::string> lines;
  MFE(Msg.Body[part], [&lines](std::string& line) {
    lines.push_back(line);
    return false;
  });
  // Kind and text belong to the list that is freed below, so they are saved here and set again on
  // the rebuilt one.
  const uint8_t kind = Msg.Body[part]->PartKind;
  const std::string text = Msg.Body[part]->PartText;
  FreeLineList(Msg.Body[part]);
  auto add = [part](const std::string& line) {
    const bool ended = !line.empty() && line.back() == '\r';
    // The stored length leaves out the closing carriage return, while Text keeps it.
    LineNode* n = AppendLineNode(Msg.Body[part], static_cast<int64_t>(line.size()) - (ended ? 1 : 0));
    n->Text = line;
  };
  bool placed = false;
  for (const std::string& line : lines) {
    add(line);
    // The first empty line ends the part's header. The flag keeps later empty lines of the text
    // from getting the note again.
    if (!placed && line == "\r") {
      for (const std::string& n : note) add(n);
      placed = true;
    }
  }
  // A part without any empty line gets the note at its end, so the address is not lost.
  if (!placed)
    for (const std::string& n : note) add(n);
  Msg.Body[part]->PartKind = kind;
  Msg.Body[part]->PartText = text;
}

void ConvertBody(uint8_t in, uint8_t out) {
  if (Msg.IsMime)
    DELMIME(in, out);
  else
    TranslateRfcBodyToFtn(in, out);
}

bool StartsNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && EqualNoCase(line.substr(0, prefix.size()), prefix);
}

}  // namespace

// Tells the reader of the FTN message which other addresses the sender gave. The list starts with
// the address already in REPLYADDR and compares without regard to case: with r@x used there,
// Sender s@x and From S@x add only REPLYALSO s@x.
void AddReplyAlsoKludges(const std::string& replyAddress) {
  std::vector<std::string> written{replyAddress};
  for (const std::string* field : {&Msg.ReplyTo_U, &Msg.Sender_U, &Msg.FromUser_U}) {
    if (field->empty()) continue;
    std::string a = UseGetAddress(HeaderLineValue(*field));
    if (a.empty()) continue;
    bool seen = false;
    for (const std::string& w : written) seen = seen || EqualNoCase(w, a);
    if (seen) continue;
    Kludge("REPLYALSO " + a);
    written.push_back(a);
  }
}

// Copies the configured header fields in two passes, so that those of mode 1, written as kludges,
// come before those of mode 2, written as visible text. Within a pass they follow the order of the
// settings, not of the message.
void CopyHeadersToFtn() {
  if (!Msg.HeaderTop_U || !Msg.HeaderTop_U->First) return;
  bool news = Msg.Ready_U == ReadyU_News;
  bool textCopied = false;
  for (uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    for (size_t i = 0; i < kCopyHeaderCount; ++i) {
      const std::string name = TrimRight(SysCfg.HeaderName[i]);
      if (SysCfg.CopyWhereto[i] != mode || name.empty()) continue;
      // With this setting the news translation already puts the organization into the origin line,
      // so it is not copied a second time.
      if (news && SysCfg.OrganizationToOrigin == 2 && EqualNoCase(name, "Organization:")) continue;
      // A field is copied whole: its continuation lines (and the pieces of a line over 255
      // characters) are unfolded into it.
      std::string l;
      bool in = false, previousComplete = true;
      // Writes out the field collected so far, if there is one. It runs whenever a line starts a
      // new field, and clears the flag so that no field is written twice.
      auto copy = [&]() {
        if (!in) return;
        in = false;
        // Removes one blank per round until a single one follows the colon: three blanks take two
        // rounds. It applies to the whole line, not only to the field name.
        for (size_t p; (p = l.find(":  ")) != std::string::npos;) l.erase(p + 2, 1);
        if (mode == 1) l = "\x01" + l;
        // The limit includes the \x01 of a kludge, so at most 254 characters are kept.
        if (l.size() >= kMaxLine) l.resize(kMaxLine - 1);
        MsgsAddLine(LineCopiedHeader, l);
        textCopied = textCopied || mode == 2;
      };
      MFE(Msg.HeaderTop_U, [&](std::string& line) {
        const bool ended = !line.empty() && line.back() == '\r';
        const std::string_view text(line.data(), ended ? line.size() - 1 : line.size());
        // A line continues the field if the piece before it had no carriage return, or if it
        // starts with a blank or tab.
        const bool continues = !previousComplete || (!text.empty() && (text[0] == ' ' || text[0] == '\t'));
        previousComplete = ended;
        if (in && continues) {
          // Collecting stops once the limit is reached; the last piece may overshoot it, and the
          // copy step cuts the rest.
          if (l.size() < kMaxLine) l += text;
          return false;
        }
        copy();
        // The configured name must bring its own colon, as in "Organization:". Continuation lines
        // are not tested, so folded text that looks like a field name starts nothing.
        if (!continues && StartsNoCase(line, name + " ")) {
          l.assign(text);
          in = true;
        }
        return false;
      });
      // The last field of the header has no line after it that would write it out.
      copy();
    }
  }
  // An empty line sets the visible fields apart from the text; kludges alone need none.
  if (textCopied) MsgsAddLine(LineCopiedHeader, "");
}

namespace {

// The MSGID or REPLY value of a netmail made from a Message-ID. A Message-ID made from an FTN
// MSGID gives that MSGID back as it was: a serial added after it would make it another MSGID,
// and replies and duplicate checks would no longer find the message.
std::string NetmailIdOf(const std::string& messageId) {
  const std::string id = MessageIdToFtnId(messageId);
  const size_t lt = messageId.find('<');
  const std::string from = lt == std::string::npos ? std::string() : messageId.substr(lt);
  // These two prefixes mark Message-IDs made from an FTN MSGID. Even then the result is used
  // unchanged only if it is neither empty nor just a marker.
  const bool madeFromMsgId = from.rfind("<MSGID_", 0) == 0 || from.rfind("<clcid$", 0) == 0;
  if (madeFromMsgId && !id.empty() && id != kFtnMarker && id.find("*ZAZEVAV*") == std::string::npos)
    return id;
  return gwmarkers::CompleteFtnId(id, GatewayAkaIndex());
}

}  // namespace

// Sender and reply address come from Reply-To, Sender or From, but the FTN sender address is the
// gateway's own, so that answers return through the gateway.
void TranslateMailToNetmail() {
  Trace("Mail -> Netmail");
  ClearFtnLists();
  Msg.Subj_F = RfcSubjectToFtn(Msg.Subj_U);
  Msg.Date_F = Rfc2FtnDate(Msg.Date_U);
  std::string replyAddress = GetRfcReplyAddress();
  bool senderNote = false;
  Msg.FromUser_F = SenderName(replyAddress, senderNote);
  Msg.FromAddr_F = GatewayAka();
  Msg.Attr_F = 0x0101;
  Msg.MsgId_F = NetmailIdOf(HeaderLineValue(Msg.MessageId_U));
  Kludge("MSGID: " + Msg.MsgId_F);
  std::string inReplyTo = HeaderLineValue(Msg.InReplyTo_U);
  if (!Msg.InReplyTo_U.empty() && IsRealMessageId(inReplyTo)) {
    Msg.ReplyId_F = NetmailIdOf(inReplyTo);
    Kludge("REPLY: " + Msg.ReplyId_F);
  } else {
    // Cleared so that the reply id of an earlier message does not stay in the field.
    Msg.ReplyId_F.clear();
  }
  if (SysCfg.Fsc35Kludges != 0) {
    Kludge("REPLYTO " + FtnAddressToText(GatewayAka()) + " " + SysCfg.GatewayUser);
    Kludge("REPLYADDR " + replyAddress);
    AddReplyAlsoKludges(replyAddress);
  }
  Kludge(TidText());
  uint8_t in = 0, out = 0;
  std::string outName = ChooseRfcToFtnCharsets(false, in, out);
  MsgsAddLine(LineFtnHeader, MakeChrsKludge(outName));
  ConvertBody(in, out);
  if (senderNote) AddSenderNote(replyAddress);
  CopyHeadersToFtn();
  Msg.Ready_F = ReadyF_Netmail;
  Msg.Ready_U = ReadyU_None;
  Msg.FromEmail = true;
}

// Unlike netmail, echomail takes the sender name from From alone, gets a tear line and an origin
// line, and carries markers in place of a gateway address.
void TranslateNewsToEchomail() {
  Trace("News -> Echomail");
  ClearFtnLists();
  std::string messageId = HeaderLineValue(Msg.MessageId_U);
  if (Msg.MessageId_U.empty() || !IsRealMessageId(messageId)) {
    WriteLog(1, "Article stopped because of Message-ID");
    WriteLogCont(Msg.MessageId_U);
    const TranslateActions& a = GetTranslateActions();
    if (a.WriteRfcBadDump) a.WriteRfcBadDump("News article has an invalid Message-ID");
    Msg.Ready_F = ReadyF_None;
    Msg.Ready_U = ReadyU_Dropped;
    return;
  }
  Kludge("MSGID: " + MessageIdToFtnId(messageId));
  std::string replyId;
  std::string inReplyTo = HeaderLineValue(Msg.InReplyTo_U);
  if (!Msg.InReplyTo_U.empty() && IsRealMessageId(inReplyTo)) {
    replyId = MessageIdToFtnId(inReplyTo);
  } else {
    // Without a usable In-Reply-To, the last entry of References is taken as the article being
    // answered.
    std::string last = GetLastReference();
    if (IsRealMessageId(last)) replyId = MessageIdToFtnId(last);
  }
  if (replyId == kFtnMarker && SysCfg.MessageIdToMsgid == 0) replyId.clear();
  if (!replyId.empty()) Kludge("REPLY: " + replyId);
  std::string replyAddress = GetRfcReplyAddress();
  if (SysCfg.Fsc35Kludges != 0) {
    Kludge(std::string("REPLYTO ") + kFtnMarker);
    Kludge("REPLYADDR " + replyAddress);
    AddReplyAlsoKludges(replyAddress);
  }
  std::string from = Msg.FromUser_U.empty() ? std::string() : UseGetAddress(HeaderLineValue(Msg.FromUser_U));
  bool senderNote = false;
  Msg.FromUser_F = SenderName(from, senderNote);
  Kludge(TidText());
  uint8_t in = 0, out = 0;
  std::string outName = ChooseRfcToFtnCharsets(true, in, out);
  MsgsAddLine(LineFtnHeader, MakeChrsKludge(outName));
  CopyHeadersToFtn();
  std::string to;
  // Without a recipient, and for list copies in any case, the name becomes "All".
  if (!Msg.IsListCopy) {
    if (SysCfg.FtnFrom == 1)
      to = RfcAddressToFtnName(Msg.ToUser_U, 3).substr(0, kFtnNameLength);
    else if (!Msg.ToUser_U.empty())
      to = NameFromAddress(UseGetAddress(HeaderLineValue(Msg.ToUser_U)));
  }
  Msg.OrigToUser_F = to.empty() ? std::string("All") : to;
  // An FTN subject field has 72 bytes including the closing zero, so 71 characters fit.
  Msg.Subj_F = RfcSubjectToFtn(Msg.Subj_U).substr(0, 71);
  Msg.Date_F = Rfc2FtnDate(Msg.Date_U);
  Msg.FromAddr_F = FtnAddress{};
  Msg.Attr_F = 0;
  const TranslateActions& a = GetTranslateActions();
  MsgsAddLine(LineFtnFooter, a.GatewayTearLine ? a.GatewayTearLine() : std::string("---"));
  std::string originText;
  if (SysCfg.OrganizationToOrigin != 0 && !Msg.Organisation_U.empty()) {
    // Trimmed again after decoding, since encoded words can bring blanks of their own; if nothing
    // is left, the origin line goes without a text.
    std::string org = Trim(DecodeRfcHeaderText(Trim(HeaderLineValue(Msg.Organisation_U))));
    if (!org.empty()) originText = Lang_Get1(105, org);
  }
  MsgsAddLine(LineFtnFooter, " * Origin: " + originText + kOriginMarker);
  ConvertBody(in, out);
  if (senderNote) AddSenderNote(from);
  FreeSeenByAndPath();
  Msg.Ready_F = ReadyF_Echomail;
  Msg.Ready_U = ReadyU_None;
}

}  // namespace crv
