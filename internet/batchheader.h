// News batch headers: the first line "#! cunbatch" / "#! gunbatch" that names a compressed
// batch's decompressor, removed before the reader decompresses and added after a batch has been
// compressed for a UUCP link. Both copy the file through a temporary file in its directory.
#pragma once

#include <string>

namespace crv {

// Removes a 12-byte batch header (13 when the line ends in CR LF). The original stays untouched
// and the result is false when anything of the copy fails.
bool DelBatchHdr(const std::string& fileName);
// Puts "#! " + Letter + "unbatch" + LF in front of the file unless it has a header already.
bool AddBatchHdr(const std::string& fileName, char letter);

}  // namespace crv
