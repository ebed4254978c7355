// Three more Internet inputs left as files by other mail software in directories of the link
// records: BAG files (rnews/rmail batches), SMTP-In jobs (a .WRK file of envelope recipients, the
// message in .TXT, a .LCK while it is written) and POP3 mailbox files, whose envelope recipient is
// found in the headers (HeaderSearch, shared with the SOUP reader).
#pragma once

#include <string>

namespace crv {

void TossBag();
void TossSmtp();
void TossPop3();

bool ProcessBagFile(const std::string& fileName, const std::string& systemName);
void TossSmtpInDir(const std::string& dir, const std::string& systemName);
// Separator of a POP3 link as configured: "*" in front means anywhere in a body.
void PreparePop3Separator(const std::string& configured, std::string& separator, bool& starMode);
// Reads the mailbox FileName under a private name of this run; LeftName instead names the private
// file a stopped run left of it, which is read on behind what that run delivered.
void ProcessPop3Mailbox(const std::string& fileName, const std::string& systemName, std::string singleRecipient,
                        const std::string& separator, const std::string& envelopeHeader, bool starMode,
                        const std::string& leftName = std::string());

void HeaderSearch_SetEnvelopeHeader(const std::string& name);
void HeaderSearch(const std::string& line);
void HeaderSearch_DeliverToDefault(const std::string& defaultRecipient);
// "postmaster@" + the first system domain.
std::string DefaultPostmaster();

}  // namespace crv
