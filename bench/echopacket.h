// The generated echomail packet the toss benchmarks feed the gateway: Count messages from
// 2:200/FromNode to 2:100/1, each with 20 body lines and a full footer, to area BENCH.ECHO or in
// turn to the areas named.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/bytes.h"

namespace crv::bench {

inline void Put16(std::string& s, uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}

// ExtraKludges (each ending in CR) follow the MSGID line of every message.
inline std::string MakeEchoBenchPacket(long count, uint16_t fromNode, const std::string& extraKludges,
                                       const std::vector<std::string>& areas = {"BENCH.ECHO"}) {
  std::string p(58, '\0');
  uint8_t* h = reinterpret_cast<uint8_t*>(p.data());
  PutU16(h + 0, fromNode);
  PutU16(h + 2, 1);
  PutU16(h + 18, 2);
  PutU16(h + 20, 200);
  PutU16(h + 22, 100);
  PutU16(h + 40, 0x0100);
  PutU16(h + 44, 0x0001);
  PutU16(h + 46, 2);
  PutU16(h + 48, 2);
  const std::string from = "2:200/" + std::to_string(fromNode);
  const std::string net = "200/" + std::to_string(fromNode);
  std::string body;
  for (int i = 0; i < 20; ++i)
    body += "Body line " + std::to_string(i) + " of a message that says nothing in particular.\r";
  p.reserve(static_cast<size_t>(count) * (body.size() + 250));
  for (long n = 0; n < count; ++n) {
    Put16(p, 2);
    Put16(p, fromNode);
    Put16(p, 1);
    Put16(p, 200);
    Put16(p, 100);
    Put16(p, 0);
    Put16(p, 0);
    p += std::string("26 Dec 26  00:00:00") + '\0' + "All" + '\0' + "Benchmark Poster" + '\0';
    p += "Subject number " + std::to_string(n) + '\0';
    char serial[24];
    std::snprintf(serial, sizeof serial, "%08lx", n);
    p += "AREA:" + areas[static_cast<size_t>(n) % areas.size()] + "\r\x01MSGID: " + from + " " + std::string(serial) + "\r" + extraKludges;
    p += body;
    p += "--- bench\r * Origin: Benchmark (" + from + ")\rSEEN-BY: " + net + " 100/1\r\x01PATH: " + net + "\r";
    p += '\0';
  }
  Put16(p, 0);
  return p;
}

}  // namespace crv::bench
