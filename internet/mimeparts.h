// The body of a multipart message on its way to FTN text: the tree of its parts (multiparts inside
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

// Lays the body of the current multipart message (IsMime set, Boundary_U known), as reception
// split it at its boundary lines, out again as one row of leaf parts. A message whose boundary
// never comes is made a single-part message (Boundary_U cleared) whose body is its whole text.
// Reception leaves the body as it came, so that what goes on to the Internet keeps its parts;
// the conversion to FTN text lays it out first.
void MimeParts_Relayout();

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
