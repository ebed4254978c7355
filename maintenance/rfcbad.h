// "RFC bad manager": the list of the rejected RFC messages (*.TXT in the "RFC bad path"), each
// shown on Enter and deleted on request.
#pragma once

#include <string>

namespace crv {

void RfcBadManager();

// Shows one dump and asks whether to delete it; true when it was deleted.
bool ViewRfcBadFile(const std::string& fileName);

}  // namespace crv
