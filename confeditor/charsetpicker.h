// The pick list of character-set names for the area form's "FTN charset" and "RFC charset" fields,
// read from the set definitions in charsets.tdb of the system directory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace crv {

// Lets the operator choose a MIME set (Rfc) or an FTN set; Name gets it (at most 30 characters).
// Esc, a missing file or a file without names leave Name trimmed of blanks.
void PickCharsetName(std::string& name, bool rfc);

// The set names that open the blocks of Keyword ("MIME-SET" or "FTN-SET") in the file's text.
std::vector<std::string> CharsetNamesIn(std::string_view text, std::string_view keyword);

}  // namespace crv
