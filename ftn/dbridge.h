// The d'Bridge queue: with that mailer the packer appends one line per archive or packet to the
// queue file of the destination in the configured queue directory ("D'Bridge queue").
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ftnaddress.h"

namespace crv {

// N (0..46655) as three base-36 digits "0-9A-Z", most significant first; larger values are cut to
// their last three digits.
std::string Base36Field(uint32_t n);

// The queue file name of an address: Letter + "-" + zone, net, "." and node as base-36 fields for a
// node; Letter + "-POINT." + the point for a point (all points of one number share the file).
std::string DBridgeQueueName(char letter, uint16_t zone, uint16_t net, uint16_t node, uint16_t point);

// The flavour letter of a send format: N normal, H hold, C crash, N direct, "_" for tunnels.
char DBridgeFlavourLetter(uint8_t sendFormat);

// Appends the queue line of FileName (an archive or packet, without directory) to the queue file of
// Address, unless the file holds an equal line. Dir is the directory that holds the file (with its
// '/'); empty means the configured outbound.
void AddToDBridgeQueue(const std::string& fileName, const FtnAddress& address, uint8_t flavour,
                       const std::string& dir = "");

}  // namespace crv
