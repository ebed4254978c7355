/*
 * Builds the RFC messages the program writes itself (new mails, replies and bounces) and works out
 * reply addresses, FTN addresses from domains and UUCP job names. The work happens on the global
 * Msg. A reply reads its address from the current message, pushes that message aside and starts a
 * new one; the old one stays reachable through Msg.PrevMsg, from which a bounce quotes it. A
 * bounce is then delivered and the old state popped, so a push without its pop would leave the
 * caller on the wrong message.
 */
#include "internet/rfcreplies.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "foundation/ftndate.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/shortstring.h"
#include "foundation/swapfile.h"
#include "foundation/systemconfig.h"
#include "internet/addresses.h"
#include "internet/mime.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"

namespace crv {

// RFC_Init gives it its start value; CheckUucpGrade raises it before each use, so the start value
// itself is not used for a name.
int32_t UucpJobSerial = 0;

namespace {

const std::string kDashes(70, '-');

std::string FirstDomain() { return SysCfg.SystemDomains[0]; }

// The address of a whole header line field; empty for an empty field.
std::string AddressOfField(const std::string& field) {
  if (field.empty()) return std::string();
  return UseGetAddress(HeaderLineValue(field));
}

// Stores the line in the message header and, where a field is given, in the parsed copy, so both
// agree. The copy keeps the field name, which is why readers pass it through HeaderLineValue.
void AddHeader(std::string* field, const std::string& line) {
  MsgsAddLine(LineRfcHeader, line);
  if (field) *field = line;
}

std::string LocalPartOf(const std::string& address) {
  size_t at = address.find('@');
  return at == std::string::npos ? address : address.substr(0, at);
}

// True for the null path "<>" and for a mailer daemon at any host. The second comparison covers an
// address that still has its opening bracket: "<MAILER-DAEMON@host" is cut at the "@" to
// "<MAILER-DAEMON".
bool IsNullOrDaemon(const std::string& value) {
  std::string v = Trim(value);
  if (v == "<>") return true;
  std::string address = UseGetAddress(v);
  return EqualNoCase(LocalPartOf(address), "MAILER-DAEMON") || EqualNoCase(LocalPartOf(address), "<MAILER-DAEMON");
}

}  // namespace

// Continues from the number in CLSETNR.TST in the working directory. When that cannot be read, the
// start value is made from the local month, day and time.
void RFC_Init() {
  std::ifstream f("CLSETNR.TST");
  long value = 0;
  if (f && (f >> value)) {
    UucpJobSerial = static_cast<int32_t>(value);
    return;
  }
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  // Time of day in units of 18.2 per second: noon is 43200 * 182 / 10 = 786240. The largest value,
  // 1572461, fits the 22-bit mask and, shifted by 2, stays below bit 23 where the day begins.
  uint32_t ticks = static_cast<uint32_t>((tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) * 182 / 10);
  uint32_t seed = ((ticks & 0x3FFFFF) << 2) | (static_cast<uint32_t>(tm.tm_mday) << 23) |
                  (static_cast<uint32_t>(tm.tm_mon + 1) << 28);
  // From August on the month sets the top bit, so the signed value is negative and has to be
  // turned round.
  int32_t s = static_cast<int32_t>(seed);
  UucpJobSerial = s < 0 ? -s : s;  // the day of month (1..31) keeps it from INT32_MIN
}

// Takes the first field that yields an address, so a Reply-To without a usable one falls through
// to Sender and then From. Empty when none does; StartRfcBounce refuses such an address.
std::string GetRfcReplyAddress() {
  for (const std::string* field : {&Msg.ReplyTo_U, &Msg.Sender_U, &Msg.FromUser_U}) {
    std::string a = AddressOfField(*field);
    if (!a.empty()) return a;
  }
  WriteLog(1, "Could not find RFC reply address (1)");
  return std::string();
}

// Searches in the opposite order to the reply address, because the name of the writer is wanted. A
// value without a blank is a bare address with no name in it and is passed over; if none has a
// name, the reply address is converted instead.
std::string GetRfcSenderName() {
  for (const std::string* field : {&Msg.FromUser_U, &Msg.Sender_U, &Msg.ReplyTo_U}) {
    if (field->empty()) continue;
    std::string value = HeaderLineValue(*field);
    if (value.find(' ') != std::string::npos) return RfcAddressToFtnName(value, 0);
  }
  return RfcAddressToFtnName(GetRfcReplyAddress(), 0);
}

std::string GetOurHostName() { return SysCfg.WorldRegistered != 0 ? SysCfg.SystemUucpName : FirstDomain(); }

bool IsRfcBounceMessage() {
  if (Msg.IsBounce) return true;
  for (const std::string* field : {&Msg.FromUser_U, &Msg.Sender_U})
    if (!field->empty() && IsNullOrDaemon(HeaderLineValue(*field))) return true;
  if (!Msg.UUCP_From_.empty()) {
    // Cuts the sender out of the envelope line: "From MAILER-DAEMON Mon ..." loses its first 5
    // characters and ends at the next blank or CR.
    std::string v = Msg.UUCP_From_.substr(Msg.UUCP_From_.rfind("From ", 0) == 0 ? 5 : 0);
    size_t blank = v.find_first_of(" \r");
    if (IsNullOrDaemon(v.substr(0, blank))) return true;
  }
  bool nullPath = false;
  // Return-Path is looked up in the stored header lines. The first null path ends the walk; one
  // with an address lets it go on.
  MFE(Msg.HeaderTop_U, [&nullPath](std::string& line) {
    if (line.size() >= 12 && EqualNoCase(line.substr(0, 12), "Return-Path:")) {
      std::string v = HeaderLineValue(line);
      while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
      nullPath = v == "<>";
    }
    return nullPath;
  });
  return nullPath;
}

std::string AddRfcFromLine(const std::string& address, const std::string& name, const std::string& ftnCharset) {
  if (name.empty() || name == address) return "From: " + address;
  return "From: " + address + " (" + RfcCommentText(EncodeHeaderWord(ftnCharset, name)) + ")";
}

// Writes into the current message, so MsgsNew has to come first. A name without "!" or "@" is
// taken as local: "postmaster" becomes "postmaster@" plus the first system domain.
void AddOwnRfcHeaders(const std::string& fromName, const std::string& fromAddress, const std::string& subject) {
  std::string address = fromAddress;
  if (address.find_first_of("!@") == std::string::npos) address += "@" + FirstDomain();
  AddHeader(&Msg.Date_U, "Date: " + RfcDateNow());
  AddHeader(&Msg.FromUser_U, AddRfcFromLine(address, fromName));
  AddHeader(&Msg.MessageId_U, "Message-ID: <" + NextMsgIdSerial() + "@" + FirstDomain() + ">");
  AddHeader(&Msg.Subj_U, "Subject: " + EncodeHeaderWord("", subject));
  if (!SysCfg.Organization.empty()) AddHeader(&Msg.Organisation_U, "Organization: " + SysCfg.Organization);
}

// Does not save the current message, unlike NewRfcReply; a caller that still needs it must push
// the state itself.
void NewRfcMessage(const std::string& to, const std::string& fromAddress, const std::string& fromName,
                   const std::string& subject) {
  MsgsNew();
  AddOwnRfcHeaders(fromName, fromAddress, subject);
  AddHeader(&Msg.ToUser_U, "To: " + to);
  Msg.Ready_U = ReadyU_Mail;
  if (auto add = GetRfcReceiveActions().AddRfcRecipient) add(to, 1, false, gwtNothing);
}

void NewRfcReply(const std::string& subject, const std::string& fromName, const std::string& fromAddress) {
  // Has to be read before MsgsNew, which replaces the fields it comes from. The state pushed next
  // stays pushed: the caller pops it once the reply is delivered.
  std::string replyTo = GetRfcReplyAddress();
  MsgPushState();
  MsgsNew();
  AddOwnRfcHeaders(fromName, fromAddress, subject);
  AddHeader(&Msg.ToUser_U, "To: " + replyTo);
  const MsgRecord* saved = Msg.PrevMsg;
  std::string id = saved ? saved->MessageId_U : std::string();
  // "Message-ID:" has 11 characters, so a longer line has something behind the name that can be
  // referred to.
  if (id.size() > 11 && EqualNoCase(id.substr(0, 11), "Message-ID:"))
    AddHeader(&Msg.InReplyTo_U, "In-Reply-To: " + HeaderLineValue(id));
  else
    Msg.InReplyTo_U.clear();
  Msg.Ready_U = ReadyU_Mail;
  if (auto add = GetRfcReceiveActions().AddRfcRecipient) add(replyTo, 1, false, gwtNothing);
}

void AddReturnedMessage() {
  MsgRecord* saved = Msg.PrevMsg;
  bool small = SysCfg.BounceSmall != 0;
  MsgsAddLine(LineBody, kDashes);
  MsgsAddLine(LineBody, Lang_Get(small ? 120 : 122));
  MsgsAddLine(LineBody, kDashes);
  MsgsAddLine(LineBody, "");
  if (!saved) return;
  // Stored lines end with CR, while lines passed to MsgsAddLine here carry none, so it is taken
  // off. The line is copied first, which leaves the saved message unchanged.
  auto copy = [](std::string& line) {
    std::string l = line;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    MsgsAddLine(LineBody, l);
  };
  MFE(saved->HeaderTop_U, [&copy](std::string& line) {
    copy(line);
    return false;
  });
  MsgsAddLine(LineBody, "");
  // Counts across all parts, header lines excluded. In the small form the 21st body line sets the
  // flag and stops the copying, so a body of exactly 20 lines is quoted whole and gets no note
  // about being cut.
  int copied = 0;
  bool truncated = false;
  for (int p = 1; p <= MAX_BODY_PARTS && !truncated; ++p) {
    MFE(saved->Body[p], [&](std::string& line) {
      if (small && copied == 20) {
        truncated = true;
        return true;
      }
      copy(line);
      ++copied;
      return false;
    });
  }
  if (truncated) {
    MsgsAddLine(LineBody, "");
    MsgsAddLine(LineBody, Lang_Get(121));
  }
}

namespace {
// Logs the bounce and starts it as a reply to the current message, unless the sender is a mailer
// daemon or the bounced recipient itself: false then, and nothing was started.
bool StartRfcBounce(const std::string& headline, const std::string& reason, const std::string& wasAddressedTo,
                    const std::string& backTo) {
  WriteLog(4, headline);
  WriteLogCont("Was addressed to: " + wasAddressedTo);
  WriteLogCont("Reason: " + reason);
  WriteLogCont("Back to: " + backTo);
  // These tests read the message to be bounced and must run before NewRfcReply replaces it. They
  // come after the logging, so a refused bounce still leaves its reason in the log.
  if (IsRfcBounceMessage()) {
    WriteLog(4, "Message is a bounce or from the mailer daemon; not bouncing it");
    return false;
  }
  if (backTo.empty()) {
    WriteLog(1, "No address to bounce the message to; not bouncing it");
    return false;
  }
  if (EqualNoCase(backTo, wasAddressedTo)) {
    WriteLog(1, "Sender is recipient; avoiding bounce loop");
    return false;
  }
  NewRfcReply(Lang_Get1(123, wasAddressedTo), "", "postmaster");
  // Set on the new message, hence after NewRfcReply. It makes IsRfcBounceMessage true for the
  // bounce, so a failure to deliver it does not produce another bounce.
  Msg.IsBounce = true;
  MsgsAddLine(LineBody, Lang_Get2(124, GetOurHostName(), backTo));
  MsgsAddLine(LineBody, "");
  return true;
}

// The returned message at the end, delivered; back to the bounced message.
void FinishRfcBounce() {
  // The order matters: quoting needs PrevMsg and delivery needs the new message as the current
  // one, so the pop comes last.
  AddReturnedMessage();
  if (auto deliver = GetRfcReceiveActions().DeliverNow) deliver();
  MsgPopState();
}
}  // namespace

bool BounceRfcMessage(const std::string& reason, const std::string& wasAddressedTo, const std::string& backTo) {
  // False means that nothing was pushed, so FinishRfcBounce must not run, or it would pop a state
  // this bounce did not save.
  if (!StartRfcBounce("Bouncing RFC message", reason, wasAddressedTo, backTo)) return false;
  MsgsAddLine(LineBody, Lang_Get1(100, reason));
  MsgsAddLine(LineBody, "");
  FinishRfcBounce();
  return true;
}

bool BounceRfcToSender(const std::string& reason, const std::string& wasAddressedTo) {
  return BounceRfcMessage(reason, wasAddressedTo, GetRfcReplyAddress());
}

bool BounceRfcNodelist(const std::string& wasAddressedTo, const FtnAddress& address) {
  if (!StartRfcBounce("Bouncing RFC message (nodelist)", "Node not in nodelist", wasAddressedTo,
                      GetRfcReplyAddress()))
    return false;
  std::string text = "Your message to " + wasAddressedTo +
                     " could not be delivered because the matching FTN address " + std::to_string(address.zone) +
                     ":" + std::to_string(address.net) + "/" + std::to_string(address.node) +
                     " was not found in the nodelists.";
  constexpr size_t kWidth = 70;
  while (text.size() > kWidth) {
    // Breaks at the last blank at index 70 or before, so a line has at most 70 characters, and
    // drops that blank. Without a usable blank the text is cut hard at 70. Either way the text
    // gets shorter, so the loop ends.
    const size_t blank = text.rfind(' ', kWidth);
    if (blank == std::string::npos || blank == 0) {
      MsgsAddLine(LineBody, text.substr(0, kWidth));
      text.erase(0, kWidth);
    } else {
      MsgsAddLine(LineBody, text.substr(0, blank));
      text.erase(0, blank + 1);
    }
  }
  MsgsAddLine(LineBody, text);
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, "Please contact postmaster@" + FirstDomain() + " for more information.");
  MsgsAddLine(LineBody, "");
  MsgsAddLine(LineBody, "The following nodelists were consulted:");
  Nodelist_AddFileNames();
  MsgsAddLine(LineBody, "");
  FinishRfcBounce();
  return true;
}

// Reads labels of a letter and a number from left to right: "p1.f2.n3.z4" sets point 1, node 2,
// net 3 and zone 4. Parts not named keep the values the caller put in, and labels read before a
// failure have already been written. A label of another form, such as "example", makes it fail.
bool RFC_Domain2FTN(const std::string& domain, FtnAddress& address) {
  WriteLog(3, "RFC_Domain2FTN: Domain=\"" + domain + "\"");
  std::string rest = domain;
  while (!rest.empty()) {
    size_t dot = rest.find('.');
    std::string label = rest.substr(0, dot);
    rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    if (label.empty()) continue;
    char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    std::string number = label.substr(1, 20);
    WriteLog(3, std::string("RFC_Domain2FTN: C=") + kind + "; V=\"" + number + "\"; Domain=\"" + rest + "\"");
    char* end = nullptr;
    long v = number.empty() ? -1 : std::strtol(number.c_str(), &end, 10);
    // The empty number is tested first because end is still null then. A number too large for long
    // comes back from strtol as its limit and is refused by the range check.
    if (number.empty() || *end != '\0' || v < 0 || v > 65535) {
      WriteLog(3, "RFC_Domain2FTN: Nop<>0; Bailing out");
      return false;
    }
    uint16_t n = static_cast<uint16_t>(v);
    switch (kind) {
      case 'Z': address.zone = n; break;
      case 'N': address.net = n; break;
      case 'F': address.node = n; break;
      case 'P': address.point = n; break;
      default: WriteLog(3, "RFC_Domain2FTN: Unknown C; bailing out"); return false;
    }
  }
  return !(address.zone == 0 && address.net == 0 && address.node == 0 && address.point == 0);
}

// Returns the grade and the raised serial in base 36, lowest digit first and without padding:
// serial 38 with grade A gives "A21". Digits beyond the 4 or 5 allowed are cut off at the high
// end. Each call uses up a serial, even when the grade had to be replaced.
std::string CheckUucpGrade(char grade) {
  unsigned char g = static_cast<unsigned char>(grade);
  if (!std::isalnum(g) || g >= 128) {
    WriteLog(2, std::string("Invalid grade \"") + grade + "\"; using A instead");
    grade = 'A';
  }
  ++UucpJobSerial;
  static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  size_t maxDigits = SysCfg.UucpFilenames != 0 ? 5 : 4;
  std::string out(1, grade);
  uint32_t v = static_cast<uint32_t>(UucpJobSerial);
  for (size_t i = 0; i < maxDigits && v != 0; ++i, v /= 36) out += kDigits[v % 36];
  return out;
}

}  // namespace crv
