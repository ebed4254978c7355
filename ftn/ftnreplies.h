// Netmail of the gateway's own: a new netmail, a reply to the message in hand (saved on the
// message stack), the quoted header block of that message, and the two bounce forms.
//
// Delivery and the destination chain live above this unit: it reaches them through the delivery
// entries (ftn/gatewayentries.h), and the character set of its kludge through FtnReplyHooks.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv {

// The sender name of the bounces the gateway writes itself.
inline constexpr char kGatewaySenderName[] = "Carvelink";

struct FtnReplyHooks {
  // The CHRS kludge of the default outgoing FTN character set (without CR); empty entry: none.
  std::string (*DefaultChrsKludge)() = nullptr;
};
void SetFtnReplyHooks(const FtnReplyHooks& hooks);

// A new message of the system's own from Name at Address; the caller adds destination and text.
void NewFtnNetmail(const FtnAddress& fromAddress, const std::string& fromName, const std::string& subject);
// Saves the current message and starts a reply to it, its destination added. AkaNr 0 chooses the
// best AKA. The caller delivers and calls MsgPopState.
void NewFtnReply(const std::string& subject, uint8_t akaNr, const std::string& fromName);
// The quoted header block and text of the saved message, appended to the body.
void QuoteFtnHeader();
// Bounces the current message back to its sender, or to the given address (through the remote
// gateway at Name and Address when ViaGateway).
void BounceFtnMessage(const std::string& reason, const std::string& fromName, const std::string& wasAddressedTo);
void BounceFtnMessageTo(const std::string& reason, const std::string& fromName, const std::string& wasAddressedTo,
                        bool viaGateway, const std::string& name, const FtnAddress& address,
                        const std::string& rfcAddress);

}  // namespace crv
