/*
 * Rewrites the one current message, the global Msg, from one of its forms into another without
 * making a second message. The directions out of FTN forms first fill the RFC fields of Msg (date,
 * sender, subject), then build the RFC header line by line in its final order, and convert the
 * body last. Header lines typed at the top of the body are merged midway, so that they can still
 * replace the subject or organization. The directions between mail and news, and between netmail
 * and echomail, mostly filter and complete existing header or footer lines. Higher layers take
 * part through a table of hooks, set once for the whole process.
 */
#include "internet/translate.h"

#include <vector>

#include "foundation/databases.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/records.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "foundation/version.h"
#include "internet/addresses.h"
#include "internet/fileinbody.h"
#include "internet/mime.h"
#include "internet/rfcheaders.h"
#include "internet/rfcreceive.h"
#include "internet/rfcreplies.h"

namespace crv {

namespace {

// Shared by all directions. Hooks called from here are tested for null first; a missing
// GatewayTearLine gives "---", a missing CopyBodyHeaders gives MoveBodyHeadersToRfc.
TranslateActions actions;

constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrFileAttach = 0x0010;
constexpr uint16_t kAttrLocal = 0x0100;
constexpr size_t kRecipientLineWidth = 200;
constexpr size_t kNewsgroupsPieceWidth = 250;

void Trace(const char* direction) {
  if (SysCfg.Debug != 0) WriteLog(6, std::string("Translating ") + direction);
}


bool StartsNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && EqualNoCase(line.substr(0, prefix.size()), prefix);
}

// Skips an empty string, so callers can pass optional fields such as In-Reply-To without a test.
// An empty line would end the header early.
void AddHeader(const std::string& line) {
  if (!line.empty()) MsgsAddLine(LineRfcHeader, line);
}

// The lines of a list, handed out and the list emptied; Keep decides which come back in order.
template <typename Keep>
void FilterList(LineList*& list, Keep&& keep) {
  // The texts are copied out before the list is freed, then the kept ones are appended again. Keep
  // runs once for each line in list order, so a predicate may also collect flags on the way.
  std::vector<std::string> lines;
  MFE(list, [&lines](std::string& line) {
    lines.push_back(line);
    return false;
  });
  FreeLineList(list);
  for (std::string& l : lines)
    if (keep(l)) {
      LineNode* n = AppendLineNode(list, static_cast<int64_t>(l.size()));
      n->Text = std::move(l);
    }
}

std::string StripCr(std::string s) {
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

// A field name of printable characters other than ":".
bool IsFieldName(std::string_view name) {
  // Space is 32 and falls below the range, so a name with a blank in it is refused, as are control
  // characters and bytes above 126.
  if (name.empty()) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 33 || static_cast<unsigned char>(c) > 126 || c == ':') return false;
  return true;
}

// Expects the name already in upper case. These fields either are written by the translation
// itself or would let body text steer the article or its MIME form, as Control and Content-Type
// do.
bool IsSystemHeader(const std::string& upper) {
  static const char* const kNames[] = {"MESSAGE-ID", "FROM", "PATH", "DATE", "CC", "BCC", "CONTROL",
                                       "APPROVED", "SUPERSEDES", "SENDER", "RECEIVED"};
  for (const char* n : kNames)
    if (upper == n) return true;
  return upper.rfind("CONTENT-", 0) == 0;
}

std::string ToLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only fills FromUser_U and Organisation_U; the caller places the lines. An unknown organization
// leaves the field empty, which AddHeader then skips.
void AddFtnSenderHeaders(std::string& path, std::string& organization) {
  std::string address;
  TranslateFtnSenderToRfc(address, path, organization);
  Msg.FromUser_U = AddRfcFromLine(address, Msg.FromUser_F, Msg.Charset_F);
  Msg.Organisation_U = organization.empty() ? std::string() : "Organization: " + organization;
}

void BodyToMime() {
  TranslateFtnBodyToMime();
  AddMimeBodyHeaders();
}

}  // namespace

void SetTranslateActions(const TranslateActions& a) { actions = a; }

namespace {
// A hook replaces the default completely, including its test of AllowHeaders.
void CopyBodyHeaders() {
  if (actions.CopyBodyHeaders != nullptr)
    actions.CopyBodyHeaders();
  else
    MoveBodyHeadersToRfc();
}
}  // namespace
const TranslateActions& GetTranslateActions() { return actions; }

// The flag cc selects the recipients, while name is only the text in front of them. Kinds 0 and 1
// count as To and 2 as Cc; other kinds appear in neither, which keeps blind recipients out of the
// header.
void AddRecipientLines(const std::string& name, bool cc) {
  std::string line = name;
  bool any = false;
  for (DestRecord* d = Msg.FirstDest; d; d = d->Next) {
    if (d->Kind != destRFC && d->Kind != destRFCUser) continue;
    bool isCc = d->RecipientKind == 2;
    bool isTo = d->RecipientKind == 0 || d->RecipientKind == 1;
    if (cc ? !isCc : !isTo) continue;
    std::string piece = d->RfcAddress + ",";
    // The comma counts towards the width. With "To: " and addresses of 19 characters, nine give 4
    // + 9 * 20 = 184; the tenth would make 204, so it starts a new line. A single address that is
    // too long still goes out whole.
    if (any && line.size() + piece.size() > kRecipientLineWidth) {
      MsgsAddLine(LineRfcHeader, line);
      // The leading tab marks the line as a continuation of the same header field.
      line = "\t";
    }
    line += piece;
    any = true;
  }
  // With no matching recipient no line is written at all. Otherwise only the very last comma goes;
  // folded lines keep theirs as the separator.
  if (!any) return;
  line.pop_back();
  MsgsAddLine(LineRfcHeader, line);
}

// Takes one row at a time from the top of the body. Each turn either deletes that row or returns,
// so the loop ends at the latest when the body is empty.
void MoveBodyHeadersToRfc() {
  if (SysCfg.AllowHeaders == 0) return;
  // The header lines end at the first empty line (which goes) or the first line that is not a
  // header: a mail quoted after an empty line stays text.
  for (;;) {
    bool any = false;
    for (int p = 1; p <= MAX_BODY_PARTS && !any; ++p) any = Msg.Body[p] && Msg.Body[p]->First;
    if (!any) return;
    std::string line;
    MsgsGetFirstRowInBody(line);
    bool hadCr = !line.empty() && line.back() == '\r';
    line = StripCr(line);
    if (line.empty()) {
      DeleteFirstRowFromBody();
      return;
    }
    size_t sep = line.find(": ");
    // Demands a capital first letter and a name of two or more characters without a space before
    // ": ". "Dear Bo: hello" therefore stays text, and so does "x-lower: 1".
    if (line.size() < 5 || line[0] < 'A' || line[0] > 'Z' || sep == std::string::npos || sep < 2 ||
        line.substr(0, sep).find(' ') != std::string::npos)
      return;
    if (!IsFieldName(line.substr(0, sep))) return;
    // Shrinks the spaces after a colon to one, a space per turn: "X-A:   spaced" becomes "X-A:
    // spaced". The erased character lies behind the first ": ", so sep stays valid.
    for (size_t p; (p = line.find(":  ")) != std::string::npos;) line.erase(p + 2, 1);
    std::string name = line.substr(0, sep);
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A refused header is deleted from the body as well, and reading goes on with the next row.
    if (IsSystemHeader(upper)) {
      if (LogSwitch(8)) WriteLog(4, "Not copying system header: \"" + line + "\"");
      DeleteFirstRowFromBody();
      continue;
    }
    std::string value = HeaderLineValue(line);
    line = name + ": " + EncodeHeaderWord(Msg.Charset_F, value);
    // Organization and Subject only replace the field in Msg. The caller adds those fields after
    // this step, so the header gets one line of each.
    if (upper == "ORGANIZATION") {
      Msg.Organisation_U = line;
    } else if (upper == "SUBJECT") {
      Msg.Subj_U = line;
    } else if (upper == "NEWSGROUPS") {
      // Without a CR the line loses everything from its last comma on: "Newsgroups: a.b,c.d"
      // becomes "Newsgroups: a.b". With no comma it stays whole.
      if (!hadCr) {
        size_t comma = line.rfind(',');
        std::string corrected = comma == std::string::npos ? line : line.substr(0, comma);
        WriteLog(4, "Correcting: \"" + line + "\"");
        WriteLog(4, "-> \"" + corrected + "\"");
        line = corrected;
      }
      Msg.Newsgroups_U = line + "\r";
    } else if (upper == "TO" || upper == "GW-CC" || upper == "GW-BCC") {
      // the gateway's address lines, already read by the routing
    } else {
      MsgsAddLine(LineRfcHeader, line);
    }
    if (LogSwitch(7)) WriteLog(4, "Copying header: \"" + line + "\"");
    DeleteFirstRowFromBody();
  }
}

void BuildNewsgroupsLine() {
  Msg.Newsgroups_U.clear();
  std::string text = "Newsgroups: ";
  bool first = true;
  bool any = false;
  for (int slot = 1; slot <= kMsgAreaSlots; ++slot) {
    uint16_t rec = Msg.AreaRecNrs[static_cast<size_t>(slot)];
    if (rec == kMsgNoRecord) continue;
    AreaRecord area;
    // An area that cannot be read is left out and the remaining slots still count.
    if (!ReadAreaRecord(rec, area)) continue;
    std::string name = ToLower(TrimRight(area.AreaName_U)) + ",";
    // The pieces go in through MsgsAddText without a CR, so together they form one header line;
    // only the last piece carries the CR. Newsgroups_U keeps just the first piece.
    if (any && text.size() + name.size() > kNewsgroupsPieceWidth) {
      MsgsAddText(LineRfcHeader, text);
      if (first) Msg.Newsgroups_U = text;
      first = false;
      text = " ";
    }
    text += name;
    any = true;
  }
  if (!any) return;
  // Overwrites the last comma with the CR that ends the header line.
  text.back() = '\r';
  MsgsAddText(LineRfcHeader, text);
  if (first) Msg.Newsgroups_U = text;
}

void AttachFilesFromSubject(const std::string& subject) {
  // Depends on Ready_F, so this has to run before a direction clears that state.
  AttachSource source = Msg.Ready_F == ReadyF_ScannedNet ? AttachSource::Local : AttachSource::Foreign;
  std::string s = Trim(subject);
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find(' ', start);
    if (end == std::string::npos) end = s.size();
    std::string word = s.substr(start, end - start);
    start = end + 1;
    // Doubled spaces produce empty words, which are skipped together with remarks such as
    // "[note]".
    if (word.empty() || (word.front() == '[' && word.back() == ']')) continue;
    AddFileToBody(word, false, false, true, source);
  }
  MsgsAddLine(LineBody, "");
}

void TranslateNetmailToMail() {
  Trace("Netmail -> Mail");
  Msg.Date_U = "Date: " + Ftn2RfcDate(Msg.Date_F, MsgTzutcValue());
  Msg.MessageId_U = "Message-ID: " + MsgIdToMessageId(Msg.MsgId_F);
  bool attach = (Msg.Attr_F & kAttrFileAttach) != 0;
  // A subject of its own beside the enclosed files is text, not a file list.
  const bool subjectNamesFiles = attach && Msg.AttachedFiles_F.empty();
  Msg.Subj_U = "Subject: " + EncodeHeaderWord(Msg.Charset_F, StripAttachPaths(subjectNamesFiles, Msg.Subj_F));
  Msg.InReplyTo_U = Msg.ReplyId_F.empty() ? std::string() : "In-Reply-To: " + MsgIdToMessageId(Msg.ReplyId_F);
  std::string path, organization;
  AddFtnSenderHeaders(path, organization);

  // The old header goes only now; from here on the order of the calls is the order of the lines.
  FreeLineList(Msg.HeaderTop_U);
  AddHeader("Received: by " + GetOurHostName() + " (CrvLink/2 " + kVersion + ")");
  AddHeader("          via FTN; " + RfcDateNow());
  AddHeader(Msg.Date_U);
  AddHeader(Msg.MessageId_U);
  AddHeader(Msg.InReplyTo_U);
  AddHeader(Msg.FromUser_U);
  AddRecipientLines("To: ", false);
  AddRecipientLines("Cc: ", true);
  // Has to come before the subject and organization lines, since a body header may replace either
  // field.
  CopyBodyHeaders();
  AddHeader(Msg.Subj_U);
  AddHeader(Msg.Organisation_U);
  if (!Msg.Newsgroups_U.empty()) {
    if (Msg.Newsgroups_U.back() == '\r')
      MsgsAddText(LineRfcHeader, Msg.Newsgroups_U);
    else
      MsgsAddLine(LineRfcHeader, Msg.Newsgroups_U);
  }
  if (attach) {
    // Done while Ready_F still tells where the message came from, and before BodyToMime so that
    // the enclosed files are converted with the text.
    AttachFilesFromSubject(AttachedFileList());
    Msg.Attr_F = static_cast<uint16_t>(Msg.Attr_F & ~kAttrFileAttach);
  }
  Msg.Ready_F = ReadyF_None;
  Msg.Ready_U = ReadyU_Mail;
  // A mailing list copy gets the list's headers in place of a signature.
  if (Msg.IsListCopy) {
    if (actions.AddListHeaders) actions.AddListHeaders();
  } else if (actions.AddSignature) {
    actions.AddSignature();
  }
  BodyToMime();
  Msg.FromEmail = true;
}

void TranslateNewsToMail() {
  Trace("News -> Mail");
  Msg.Ready_U = ReadyU_Mail;
  // A list copy returns early and keeps its Path and Lines headers.
  if (Msg.IsListCopy) {
    if (actions.AddListHeaders) actions.AddListHeaders();
    return;
  }
  FilterList(Msg.HeaderTop_U, [](const std::string& l) { return !StartsNoCase(l, "Path:") && !StartsNoCase(l, "Lines:"); });
}

void TranslateMailToNews() {
  Trace("Mail -> News");
  Msg.Ready_U = ReadyU_News;
  if (Msg.IsListCopy) {
    if (actions.AddListHeaders) actions.AddListHeaders();
  } else {
    // The old list is set aside so that Path and Newsgroups come first; its lines are then added
    // behind them and the list is freed.
    LineList* old = Msg.HeaderTop_U;
    Msg.HeaderTop_U = nullptr;
    const RfcReceiveActions& rfc = GetRfcReceiveActions();
    std::string news = rfc.NewsDomain ? rfc.NewsDomain() : std::string();
    if (news.empty()) news = SysCfg.SystemDomains[0];
    AddHeader("Path: " + news + "!not-for-mail");
    BuildNewsgroupsLine();
    // The UUCP envelope and blind copies stay out of an article.
    MFE(old, [](std::string& l) {
      if (!StartsNoCase(l, "From ") && !StartsNoCase(l, "Bcc:")) MsgsAddText(LineRfcHeader, l);
      return false;
    });
    FreeLineList(old);
  }
  AddHeader("Lines: " + std::to_string(MsgsCountBodyLines()));
}

void TranslateEchomailToNews() {
  Trace("Echomail -> News");
  FreeLineList(Msg.HeaderTop_U);
  std::string path, organization;
  std::string address;
  TranslateFtnSenderToRfc(address, path, organization);
  AddHeader("Path: " + path);
  Msg.Organisation_U = organization.empty() ? std::string() : "Organization: " + organization;
  Msg.Subj_U = "Subject: " + EncodeHeaderWord(Msg.Charset_F, Msg.Subj_F);
  // Cleared so that a value found after CopyBodyHeaders can only come from the body. The hook then
  // gets its chance to add areas before BuildNewsgroupsLine reads the slots.
  Msg.Newsgroups_U.clear();
  Msg.FromUser_U = AddRfcFromLine(address, Msg.FromUser_F, Msg.Charset_F);
  AddHeader(Msg.FromUser_U);
  Msg.MessageId_U = "Message-ID: " + MsgIdToMessageId(Msg.MsgId_F);
  CopyBodyHeaders();
  if (!Msg.Newsgroups_U.empty()) {
    if (auto add = GetRfcReceiveActions().AddNewsgroupAreas) add();
  }
  BuildNewsgroupsLine();
  AddHeader(Msg.MessageId_U);
  if (!Msg.ReplyId_F.empty()) AddHeader("References: " + MsgIdToMessageId(Msg.ReplyId_F));
  Msg.Date_U = "Date: " + Ftn2RfcDate(Msg.Date_F, MsgTzutcValue());
  AddHeader(Msg.Date_U);
  AddHeader(Msg.Subj_U);
  AddHeader(Msg.Organisation_U);
  if (actions.AddSignature) actions.AddSignature();
  // The line count is known only after the conversion, which is why Lines is the last header.
  int32_t lines = TranslateFtnBodyToMime();
  AddMimeBodyHeaders();
  AddHeader("Lines: " + std::to_string(lines));
  Msg.Ready_F = ReadyF_None;
  Msg.Ready_U = ReadyU_News;
}

void TranslateEchomailToNetmail() {
  Trace("Echomail -> Netmail");
  // SEEN-BY, PATH and origin lines belong to echomail distribution and go; a tear line stays.
  FilterList(Msg.FooterTop_F, [](const std::string& l) {
    return !StartsNoCase(l, " * Origin") && !StartsNoCase(l, "SEEN-BY:") && !StartsNoCase(l, "\x01PATH:");
  });
  // GatewayAka counts from 1. A value out of range leaves the sender's address as it was.
  if (SysCfg.GatewayAka >= 1 && SysCfg.GatewayAka <= kAkaCount) Msg.FromAddr_F = SysCfg.Aka[SysCfg.GatewayAka - 1];
  Msg.Attr_F = kAttrPrivate | kAttrLocal;
  Msg.Ready_F = ReadyF_Netmail;
  Msg.Ready_U = ReadyU_None;
}

void TranslateNetmailToEchomail() {
  Trace("Netmail -> Echomail");
  auto notVia = [](const std::string& l) { return !StartsNoCase(l, "\x01VIA"); };
  FilterList(Msg.HeaderTop_F, notVia);
  bool origin = false, tear = false;
  // Drops the Via lines and notes on the way whether an origin or a tear line is present.
  FilterList(Msg.FooterTop_F, [&](const std::string& l) {
    if (!notVia(l)) return false;
    origin = origin || StartsNoCase(l, " * Origin:");
    tear = tear || StartsNoCase(l, "---");
    return true;
  });
  // The tear line must stand before the origin. With a tear line the origin is appended behind it;
  // without one the origin is inserted first and the new tear line then goes in front of it.
  if (!origin) {
    if (tear)
      MsgsAddLine(LineFtnFooter, " * Origin:  (*FTN*)");
    else
      MsgsInsertLine(LineFtnFooter, " * Origin:  (*FTN*)");
  }
  if (!tear) {
    std::string t = actions.GatewayTearLine ? actions.GatewayTearLine() : std::string("---");
    MsgsInsertLine(LineFtnFooter, t);
  }
  // Clears the private and local bits and keeps the rest: 0x0111 becomes 0x0010.
  Msg.Attr_F = static_cast<uint16_t>(Msg.Attr_F & 0xFEFE);
  Msg.Ready_F = ReadyF_Echomail;
  Msg.Ready_U = ReadyU_None;
}

}  // namespace crv
