/*
 * Turns FTN address text into its parts and back, and scores the system's own AKAs against a
 * destination. Parsing cuts the separators off one by one and notes unusable numbers in a shared
 * flag, so a caller can be strict, as NormalizeFtnAddressText is, or live with zeros, as the
 * kludge parsers do. The AKA choice reads SysCfg on each call, so the configuration has to be
 * loaded before it. Its result is both a number counted from 1 and a copy of that slot.
 */
#include "foundation/ftnaddress.h"

#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"

namespace crv {
namespace {

constexpr size_t kMaxAddressText = 48;

bool HasDomain(const std::string& domain) { return !domain.empty() && domain != kNoDomainMarker; }

// A decimal word with leading blanks allowed; anything else (or a value above 65535) gives 0.
uint16_t ParseWordPart(std::string_view s, bool& ok) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  uint16_t v = 0;
  if (!Str2Word(s.substr(i), v)) {
    // ok is cleared here but not set again, so one flag collects the failures of several parts.
    ok = false;
    return 0;
  }
  return v;
}

}  // namespace

std::string FtnAddressToText3D(const FtnAddress& a) {
  std::string r;
  if (a.zone > 0) r += Word2Str(a.zone) + ":";
  // Zone 2, net 0, node 45 prints as 2:45, and TextToFtnAddress reads that back the same way.
  if (a.net > 0) r += Word2Str(a.net) + "/";
  r += Word2Str(a.node);
  return r;
}

std::string FtnAddressToText(const FtnAddress& a) {
  std::string r = FtnAddressToText3D(a);
  if (a.point > 0) r += "." + Word2Str(a.point);
  if (HasDomain(a.domain)) r += "@" + a.domain;
  return CutShort(std::move(r), kMaxAddressText);
}

bool TextToFtnAddress(std::string_view text, FtnAddress& a) {
  std::string s = TrimRight(text.substr(0, kMaxAddressText));
  bool ok = true;
  // Parts missing from the text must come out as 0, not as what the caller had in a.
  a = FtnAddress{};
  size_t p = s.find(':');
  if (p != std::string::npos) {
    a.zone = ParseWordPart(std::string_view(s).substr(0, p), ok);
    s.erase(0, p + 1);
  }
  p = s.find('@');
  if (p != std::string::npos) {
    a.domain = s.substr(p + 1, 25);
    s.erase(p);
  }
  p = s.find('.');
  if (p != std::string::npos) {
    a.point = ParseWordPart(std::string_view(s).substr(p + 1), ok);
    s.erase(p);
  }
  p = s.find('/');
  if (p != std::string::npos) {
    a.net = ParseWordPart(std::string_view(s).substr(0, p), ok);
    s.erase(0, p + 1);
  }
  a.node = ParseWordPart(s, ok);
  return ok;
}

bool SameFtnAddress(const FtnAddress& a, const FtnAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

bool IsEmptyFtnAddress(const FtnAddress& a) {
  return a.zone == 0 && a.net == 0 && a.node == 0 && a.point == 0;
}

// A slot scores 1 to 5 by depth, or 6 to 11 when the domain matches as well. With no score above
// 0, best stays 0 and AKA 1 is the answer.
uint8_t FindBestAka(const FtnAddress& dest, FtnAddress& aka) {
  int bestScore = 0;
  size_t best = 0;
  auto consider = [&](size_t i, int score) {
    // Strictly greater: on a tie the lower slot stays.
    if (score > bestScore) {
      bestScore = score;
      best = i;
    }
  };
  // The score of zone, point net, net, node and point matches, on top of Base.
  auto depth = [&](const FtnAddress& a, uint16_t pointNet, int base) {
    if (!(a.zone == dest.zone || dest.zone == 0)) return 0;
    int score = base + 1;
    if (dest.net != 0 && dest.net == pointNet) score = base + 2;
    if (a.net == dest.net) {
      score = base + 3;
      if (a.node == dest.node) {
        score = base + 4;
        if (a.point == dest.point) score = base + 5;
      }
    }
    return score;
  };

  // Unused (all-zero) slots would match a destination of zeros best of all: they are never chosen.
  if (HasDomain(dest.domain)) {
    for (size_t i = 0; i < kAkaCount; ++i) {
      const FtnAddress& a = SysCfg.Aka[i];
      if (IsEmptyFtnAddress(a) || !EqualNoCase(a.domain, dest.domain)) continue;
      int score = depth(a, SysCfg.PointNet[i], 6);
      // Depth 0 means another zone. The shared domain still counts 6, more than the 5 an AKA can
      // reach without it.
      consider(i, score == 0 ? 6 : score);
    }
  }
  for (size_t i = 0; i < kAkaCount; ++i) {
    const FtnAddress& a = SysCfg.Aka[i];
    if (IsEmptyFtnAddress(a)) continue;
    consider(i, depth(a, SysCfg.PointNet[i], 0));
  }
  aka = SysCfg.Aka[best];
  return static_cast<uint8_t>(best + 1);
}

FtnAddress GetBestAka(const FtnAddress& destination) {
  FtnAddress aka;
  FindBestAka(destination, aka);
  return aka;
}

void GetBestAka(const FtnAddress& destination, FtnAddress& aka) { FindBestAka(destination, aka); }

uint8_t GetBestAkaIndex(const FtnAddress& destination) {
  FtnAddress aka;
  return FindBestAka(destination, aka);
}

std::string GetZoneDomain(uint16_t zone) {
  for (const FtnAddress& a : SysCfg.Aka)
    if (!IsEmptyFtnAddress(a) && a.zone == zone) return a.domain;
  return std::string();
}

void ParseIntlKludge(std::string_view text, FtnAddress& destination, FtnAddress& origin) {
  size_t p = text.find(' ');
  if (p != std::string_view::npos) text.remove_prefix(p + 1);
  p = text.find(' ');
  std::string_view dest = text.substr(0, p);
  // Without a second address the origin is parsed from empty text and becomes all zeros.
  std::string_view orig = p == std::string_view::npos ? std::string_view() : text.substr(p + 1);
  TextToFtnAddress(dest, destination);
  TextToFtnAddress(orig, origin);
}

void ParsePointKludge(std::string_view text, uint16_t& point) {
  size_t p = text.find(' ');
  if (p != std::string_view::npos) text.remove_prefix(p + 1);
  bool ok = true;
  point = ParseWordPart(TrimRight(text), ok);
}

bool NormalizeFtnAddressText(std::string_view text, std::string& canonical) {
  FtnAddress a;
  // canonical keeps its old value on failure.
  if (!TextToFtnAddress(text, a) || IsEmptyFtnAddress(a)) return false;
  canonical = FtnAddressToText(a);
  return true;
}

}  // namespace crv
