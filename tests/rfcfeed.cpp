/*
 * Cuts Internet text into the pieces a text reader would give and passes them to the RFC receiver,
 * which builds the message in the global Msg. One feeder leaves the message there for the test to
 * look at, while the other closes with the hand-over. The remaining helpers turn lists back into
 * text with LF ends, supply awkward articles and read or write whole files.
 */
#include "tests/rfcfeed.h"

#include <fstream>
#include <sstream>

#include "foundation/message.h"
#include "internet/rfcreceive.h"

namespace crv::fixtures {

std::vector<std::string> ReaderPieces(const std::string& bytes) {
  // As the text line reader: at most 255 characters a piece; the LF that follows a full piece
  // comes as a piece of its own.
  std::vector<std::string> out;
  std::string line;
  for (char c : bytes) {
    if (c == '\r') continue;
    // Tested before the character is added, so a full piece goes out only when another character
    // follows. 255 letters and LF give the letters and then "\r" alone; 300 letters and LF give
    // 255, then 45 with the CR.
    if (line.size() == 255) {
      out.push_back(line);
      line.clear();
    }
    if (c == '\n') {
      out.push_back(line + '\r');
      line.clear();
    } else {
      line += c;
    }
  }
  // Input without a final LF ends in a piece without CR.
  if (!line.empty()) out.push_back(line);
  return out;
}

void FeedSingleRfcMessage(const std::string& bytes, uint8_t readyU) {
  RfcBatchMode = kRfcBatchNone;
  bool complete = false;
  StartRfcMessage(readyU, complete);
  // The pieces are bound by non-const reference as the receiver's parameter; the temporary vector
  // lives until the loop ends. The same flag goes through the start and all lines.
  for (std::string& piece : ReaderPieces(bytes)) FeedRfcBatchLine(piece, complete);
}

void FeedRfcInput(const std::string& bytes, uint8_t batchMode, uint8_t readyU) {
  RfcBatchMode = batchMode;
  bool complete = false;
  // In the other batch modes no message is started here; the lines fed below have to bring that
  // about.
  if (batchMode == kRfcBatchNone) StartRfcMessage(readyU, complete);
  for (std::string& piece : ReaderPieces(bytes)) FeedRfcBatchLine(piece, complete);
  RFC_GoProcess();
}

std::string LfLines(LineList* list) {
  std::string out;
  MFE(list, [&out](std::string& line) {
    out += line;
    return false;
  });
  for (char& c : out)
    if (c == '\r') c = '\n';
  return out;
}

std::string RfcJobText() {
  std::string text = LfLines(Msg.HeaderTop_U) + "\n";
  for (int p = 1; p <= MAX_BODY_PARTS; ++p) text += LfLines(Msg.Body[p]);
  return text;
}

std::vector<std::string> HostileArticles(const std::string& newsgroup) {
  // The shared head stops after its Date line, so each article can add headers before its own
  // empty line.
  const std::string head = "Path: uplink.example.net!not-for-mail\nFrom: Mallory <mallory@uplink.example.net>\n"
                           "To: Fuzz Sysop <Fuzz_Sysop@f1.n100.z2.fidonet.org>\nNewsgroups: " + newsgroup +
                           "\nDate: Sat, 26 Dec 2026 10:00:00 +0000\n";
  // The sequences stay encoded in the article: =0D stands for CR and =01 for the byte that opens a
  // kludge line. They matter only once the receiver decodes them.
  const std::string smuggler =
      "<MSGID_2=3A280=2F1_1234abcd=0D=01INTL_1:1/1_2:2/2=0D=01FLAGS_DIR=0D=01FMPT_7@uplink.example.net>";
  return {
      head + "Subject: Marker alone\nMessage-ID: <MSGID_*ZAZEVAV*@uplink.example.net>\n\nA marker alone.\n",
      head + "Subject: Smuggled kludges\nMessage-ID: " + smuggler + "\nReferences: " + smuggler +
          "\n\nKludges in the identities.\n",
      head + "Subject: Lone CR\nMessage-ID: <lone-cr@uplink.example.net>\nMIME-Version: 1.0\n"
             "Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: quoted-printable\n\n"
             "Text=0D=01INTL 1:1/1 2:2/2=0D=01TOPT 5\nMore text\n",
  };
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(f);
}

}  // namespace crv::fixtures
