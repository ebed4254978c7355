// Services that forms attach to fields holding directories, files and FTN addresses: the path check
// that offers to create a missing directory (or to stop checking for the rest of the run), the
// dialog that creates one sub-directory, the file manager that walks directories and picks a path,
// and the check procedure of FTN address fields.
#pragma once

#include <string>
#include <string_view>

#include "ui/form.h"

namespace crv {

// Set by "Work off-line (disable path checking)"; nothing clears it before the program ends.
extern bool PathCheckingOff;

// True when the directory of Path exists or was created (StripName: without the file name part).
bool CheckPath(std::string& path, bool stripName);
// Asks for the name of a new sub-directory of Base (ending in "/") and creates it; the name, or
// empty when nothing was created.
std::string CreateDirDialog(const std::string& base);
// Kind names what is picked (title and marked files); an empty mask picks a directory. F3 or F10
// give the chosen path (a directory with a trailing "/"), Esc the start path.
std::string FileManager(const std::string& startPath, std::string_view kind, std::string_view mask);

// The check procedure of FTN address fields: the text in its canonical form padded to 48; text
// that is no address is refused with an error box; an empty field and "0" (the zero address) are
// accepted.
bool NormalizeAddressField(FormWindow& form, std::string& data);
// The parser behind it lives above the window library: the program fills this in at start.
// False when Text is no address; else Canonical holds its text form.
using AddressTextNormalizer = bool (*)(std::string_view text, std::string& canonical);
void SetAddressTextNormalizer(AddressTextNormalizer normalizer);

}  // namespace crv
