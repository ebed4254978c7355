// Feeding Internet text to the RFC receiver as the readers do: LF becomes the line end CR, CR bytes
// go, and a line longer than 255 characters arrives in pieces of 255 of which only the last has CR.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crv {
struct LineList;
}

namespace crv::fixtures {

// The lines and pieces a reader hands over for Bytes.
std::vector<std::string> ReaderPieces(const std::string& bytes);

// One message the reader starts itself (batch mode 0) with the given Ready_U; no hand-over.
void FeedSingleRfcMessage(const std::string& bytes, uint8_t readyU);
// A whole input in the batch mode, then the reader's closing hand-over.
void FeedRfcInput(const std::string& bytes, uint8_t batchMode, uint8_t readyU);

// The lines of a list joined, CR turned into LF.
std::string LfLines(LineList* list);
// The current message as a job writes it: its RFC header lines, an empty line, the body, LF ends.
std::string RfcJobText();

// Three news articles for Newsgroup (with a To: line, to be mailed as well) that try to write
// FTN lines of their own: a MSGID of the carried-ID marker alone, a Message-ID and a reference
// whose MSGID would hold CRs and INTL, FLAGS and FMPT kludges, and a quoted-printable body that
// decodes to lone CRs before INTL and TOPT kludges.
std::vector<std::string> HostileArticles(const std::string& newsgroup);

// Reads a whole file (empty when it cannot be read).
std::string ReadWholeFile(const std::string& path);
bool WriteWholeFile(const std::string& path, const std::string& data);

}  // namespace crv::fixtures
