// The two directions that make FTN messages of RFC ones: mail becomes netmail and news echomail,
// with kludges from the RFC header, configured headers carried along, the character sets chosen
// and the body converted; what only the area writer knows is left as gateway markers.
#pragma once

#include <string>

namespace crv {

void TranslateMailToNetmail();
void TranslateNewsToEchomail();

// The header lines the copy table names, as kludges (mode 1) or text (mode 2).
void CopyHeadersToFtn();
// REPLYALSO kludges for the Reply-To, Sender and From addresses other than the reply address.
void AddReplyAlsoKludges(const std::string& replyAddress);

}  // namespace crv
