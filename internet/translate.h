// The translation directions between the four forms of the current message (netmail, echomail,
// mail, news): each rewrites the message in place from its source form and sets the ready states.
// The two that build FTN messages from RFC ones live in internet/rfctoftn.
#pragma once

#include <string>

namespace crv {

// Routines of higher layers the directions call; empty entries do nothing.
struct TranslateActions {
  void (*AddListHeaders)() = nullptr;  // a mailing list's copy
  void (*AddSignature)() = nullptr;    // SIGNATURE rules
  std::string (*GatewayTearLine)() = nullptr;
  // The refused message to the RFC bad directory; false when it could not be written.
  bool (*WriteRfcBadDump)(const std::string& reason) = nullptr;
  // Moves the header lines at the top of an FTN body into the RFC header; empty: MoveBodyHeadersToRfc.
  void (*CopyBodyHeaders)() = nullptr;
};
const TranslateActions& GetTranslateActions();
void SetTranslateActions(const TranslateActions& actions);

void TranslateNetmailToMail();
void TranslateNewsToMail();
void TranslateMailToNews();
void TranslateEchomailToNews();
void TranslateEchomailToNetmail();
void TranslateNetmailToEchomail();

// Header lines at the top of an FTN body become RFC headers ("Allow headers" on).
void MoveBodyHeadersToRfc();
// The Newsgroups header (pieces of at most 250 characters) from the message's area slots.
void BuildNewsgroupsLine();
// Every word of the subject not in "[" "]" uuencoded into the body as a file.
void AttachFilesFromSubject(const std::string& subject);
// "To: " or "Cc: " lines of the RFC destinations of that recipient kind, folded after 200 characters.
void AddRecipientLines(const std::string& name, bool cc);

}  // namespace crv
