// Mail tunnels, the e-mail half: the finished tunnel archives in the outbound are mailed, each
// encoded into the body of an e-mail of the gateway's own, to their tunnel's address.
//
// An archive is moved into a private directory of the outbound before it is encoded, so a sweep
// never takes it twice; it is deleted only once its e-mail was written whole and put back when not.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// Every TUNNEL-TO rule and every tunnel link with a tunnel e-mail (the packer calls it, unless
// -NOTUNNEL).
void SweepMailTunnels();
// Mails the archives Dir + Base + ".*" (case ignored) to Address; the newest one (modified at
// NewestTime) waits while it is smaller than MinSize bytes.
void SendTunnelFiles(const std::string& dir, const std::string& base, int64_t newestTime, int64_t minSize,
                     const std::string& address, bool isSeat);
// SEAT transfers are announced and not carried out: false, the file stays.
bool SendSeatTunnel(const std::string& fileName, const std::string& address);

}  // namespace crv
