// BBSUSERS and "Re-build BBS users index": bbsusers.tdb, the name keys of the BBS's users, from a
// text file with one name on each line, each optionally preceded by an eight-digit hexadecimal
// user id and a blank. The index is built beside the old one and takes its place when complete.
#pragma once

#include <string>

namespace crv {

// False after a failure (the old index then stays); from the menu an empty name asks for the
// file, and Esc there ends the routine with true.
bool BuildBbsUsersIndex(bool fromCommandLine, std::string fileName);

// The file-name dialog; false when cancelled with Esc. FileName becomes the full path.
bool AskUserListFile(std::string& fileName);
// F3 of the dialog's field: the file manager, its choice replacing the field's text.
void BrowseUserListFile(std::string& field);

// True when the line has the id form: eight hexadecimal digits, a blank and a name.
bool IsUserIdLine(const std::string& line);

}  // namespace crv
