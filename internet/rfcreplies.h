// RFC messages of the gateway's own: its header lines, new messages and replies to the current
// message, bounces with the returned message, and the small look-ups around them (the address to
// reply to, the sender's FTN name, the own host name, FTN addresses of p.f.n.z host names, the
// grade and serial part of UUCP job names).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv {

// Running serial of UUCP job names, seeded by RFC_Init.
extern int32_t UucpJobSerial;
// Seeds UucpJobSerial from the first number of CLSETNR.TST in the current directory, else the clock.
void RFC_Init();

// The bare address of Reply-To, else Sender, else From; empty (and logged) when none gives one.
std::string GetRfcReplyAddress();
std::string GetRfcSenderName();
std::string GetOurHostName();

// True when the current message must never be answered: a bounce of ours, or mail from
// MAILER-DAEMON or the null sender "<>".
bool IsRfcBounceMessage();

void AddOwnRfcHeaders(const std::string& fromName, const std::string& fromAddress, const std::string& subject);
void NewRfcMessage(const std::string& to, const std::string& fromAddress, const std::string& fromName,
                   const std::string& subject);
void NewRfcReply(const std::string& subject, const std::string& fromName, const std::string& fromAddress);
void AddReturnedMessage();
// True when a bounce was handed to delivery; the log says why not otherwise.
bool BounceRfcMessage(const std::string& reason, const std::string& wasAddressedTo, const std::string& backTo);
bool BounceRfcToSender(const std::string& reason, const std::string& wasAddressedTo);
// The bounce of mail for a node of our domains that the nodelists do not list.
bool BounceRfcNodelist(const std::string& wasAddressedTo, const FtnAddress& address);

// The FTN address of the labels of a host name part ("p1.f2.n3.z4"); fields no label sets keep
// the caller's values. False on a bad label or an all-zero address.
bool RFC_Domain2FTN(const std::string& domain, FtnAddress& address);
std::string AddRfcFromLine(const std::string& address, const std::string& name, const std::string& ftnCharset = "");
// The grade (a letter or digit, else "A") and the next serial in base 36, least significant first.
std::string CheckUucpGrade(char grade);

}  // namespace crv
