// The body of a multipart message as it is received: the tree of its parts (multiparts inside
// multiparts, forwarded messages with parts of their own) laid out as one row of leaf parts, each
// a body part that begins with the message's own boundary line and its part header, so that
// everything after reception sees a single-level multipart. Of an alternative only the plain text
// (else the first) representation is kept; a multipart whose boundary never comes keeps its text.
#pragma once

#include <string>
#include <vector>

namespace crv {

// The deepest nesting of multiparts that is walked; deeper ones stay text.
inline constexpr size_t kMimeMaxDepth = 16;

// Starts the walk for the current message (IsMime set, Boundary_U known), the message's own
// Content-Type value (unfolded) giving its subtype.
void MimeParts_Start(const std::string& contentType);
bool MimeParts_Active();
// One body line or piece (only the last piece of a long line ends with CR); stores what is kept.
void MimeParts_Line(const std::string& line);
// The end of the message's body: closes what is open; a message whose boundary never came is
// made a single-part message (Boundary_U cleared) whose body is its whole text.
void MimeParts_Finish();
// Forgets the walk without touching the message (a new message starts).
void MimeParts_Reset();

// Whether Line (with its CR) is the boundary line "--" + Boundary (Closing: "--" + Boundary +
// "--"); blanks and TABs may follow it.
bool IsMimeBoundaryLine(const std::string& line, const std::string& boundary, bool& closing);

// The value of the first field Name of the header lines (continuation lines unfolded, CR
// removed); empty when there is none.
std::string HeaderFieldValue(const std::vector<std::string>& lines, const std::string& name);
// The parameter Name of a MIME header value ("type/sub; name=value; ..."), quotes removed;
// empty when it is missing.
std::string MimeParameter(const std::string& value, const std::string& name);
// The media type of a Content-Type value in lower case ("text/plain" when it has none).
std::string MimeMediaType(const std::string& value);

}  // namespace crv
