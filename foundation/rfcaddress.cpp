#include "foundation/rfcaddress.h"

namespace crv {

int SplitPositions(std::string_view text, char sep, std::vector<int>& positions) {
  positions.clear();
  positions.push_back(1);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == sep) positions.push_back(static_cast<int>(i) + 2);
  }
  return static_cast<int>(positions.size());
}

namespace {

// Nested source routes recurse on a shorter text; the bound only guards against
// a crafted address that keeps rebuilding itself.
constexpr int kMaxDepth = 32;

uint8_t Split(const std::string& address, std::string& host, std::string& user, int depth) {
  host.clear();
  user.clear();
  std::string s = address;
  if (depth > kMaxDepth) {
    user = address;
    return kSplitNoHost;
  }

  // Mixed notation: a bang path behind the "@" wins; else the domain goes in front.
  size_t at = s.find('@');
  if (at != std::string::npos && s.find('!') != std::string::npos) {
    if (s.find('!', at + 1) != std::string::npos) {
      s.erase(at);
    } else {
      s = s.substr(at + 1) + "!" + s.substr(0, at);
    }
  }

  // Source route: @relay,@relay:user@host becomes relay!relay!host!user.
  if (!s.empty() && s[0] == '@') {
    s.erase(0, 1);
    size_t colon = s.find(':');
    if (colon == std::string::npos) {
      user = address;
      return kSplitNoHost;
    }
    std::string route;
    for (size_t i = 0; i < colon; ++i) {
      if (s[i] == ',') continue;
      route += s[i] == '@' ? '!' : s[i];
    }
    std::string subHost, subUser;
    uint8_t sub = Split(s.substr(colon + 1), subHost, subUser, depth + 1);
    if (sub != kSplitNoHost) route += "!" + subHost;
    route += "!" + subUser;
    return Split(route, host, user, depth + 1);
  }

  // Domain form, with a percent hack in the user part.
  size_t lastAt = s.rfind('@');
  if (lastAt != std::string::npos) {
    host = s.substr(lastAt + 1);
    user = s.substr(0, lastAt);
    size_t pct = user.find('%');
    if (pct != std::string::npos) {
      host = user.substr(pct + 1) + "." + host;
      user.erase(pct);
    }
    return kSplitHost;
  }

  // Bang path: the last hop before the user is the host.
  size_t lastBang = s.rfind('!');
  if (lastBang != std::string::npos) {
    user = s.substr(lastBang + 1);
    size_t prev = lastBang == 0 ? std::string::npos : s.rfind('!', lastBang - 1);
    size_t start = prev == std::string::npos ? 0 : prev + 1;
    host = s.substr(start, lastBang - start);
    return host.find('.') == std::string::npos ? kSplitUucpSite : kSplitHost;
  }

  size_t lastPct = s.rfind('%');
  if (lastPct != std::string::npos) {
    host = s.substr(lastPct + 1);
    user = s.substr(0, lastPct);
    return kSplitHost;
  }

  user = s;
  return kSplitNoHost;
}

}  // namespace

uint8_t RFC_SplitAddress(std::string_view address, std::string& host, std::string& user) {
  return Split(std::string(address), host, user, 0);
}

}  // namespace crv
