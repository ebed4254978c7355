// What the fuzz targets share: a reader of the fuzzer's bytes, the check that ends the process
// when a property does not hold, and one scratch installation of the gateway per process in
// which every target runs the routine the gateway itself runs. The library defines
// LLVMFuzzerInitialize (it makes the installation): a target defines only LLVMFuzzerTestOneInput.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/records.h"

namespace crv::fuzz {

// The fuzzer's input, read front to back; past its end bytes read as 0 and texts as empty.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), n_(size) {}
  uint8_t Byte();
  // Up to Max bytes, as many as the next byte says (so that inputs can hold several texts).
  std::string Text(size_t max);
  std::string Rest();
  bool empty() const { return n_ == 0; }

 private:
  const uint8_t* p_;
  size_t n_;
};

// Reports What and aborts when Holds is false: the fuzzer keeps the input as a crash.
void Require(bool holds, const std::string& what);

// The CR-separated lines of Body as body lines of the current message.
void AddCrBodyLines(const std::string& body);

// Writes Data to Path (created or truncated); false on any error.
bool PutFile(const std::string& path, const std::string& data);

// The headless console with the standard palette and a desktop, made once for the process: the
// targets that run screens type their keys into it.
void OpenHeadlessDesktopOnce();

// The scratch installation: our AKAs 2:100/1 and 2:100/1.5, an inbound, an outbound, a *.MSG
// netmail directory, JAM BAD and DUPE areas, two FTN links (2:200/300 with a packet password and
// an AreaFix password and the right to create areas, 2:200/301 without), the echo areas
// FUZZ.JAM, FUZZ.SQUISH and FUZZ.MSG of the three base kinds subscribed by both, config.tdb with
// the archivers, route.tdb with an INCLUDE, crvlink.lng and charsets.tdb. Debug logging and every
// log switch are on, so that every log line a run can write is written.
class Gateway {
 public:
  // The process's installation, made at the first call; the gateway's units are started then.
  static Gateway& Get();

  const std::string& dir() const { return dir_; }
  // Loads what the main block loads before its run (configuration, language, character sets,
  // databases, indexes, rules, statistics, duplicate base), as an in-process run would have it.
  void Open();
  // The same without the check: false at the first file that does not load (the rest is not
  // loaded then). Close must follow in either case.
  bool Load();
  // Ends the run: closes the bases, the outbound jobs, the duplicate base, the databases and the
  // log; checks the log (no password in it, unless Input, what the outside wrote where it may be
  // logged, holds that password itself); empties the working directories; puts every file of the
  // system directory back as it was made. Open must follow before the next run.
  void Close(std::string_view input = {});
  // The log part of Close alone, for a target that changes nothing else.
  void EndLog(std::string_view input);
  // The bytes of a system-directory file as made.
  const std::string& Made(const std::string& name) const;
  // The texts that must never appear in the log.
  static constexpr const char* kPacketPassword = "Pk7wQz3x";
  static constexpr const char* kAreaFixPassword = "Afx9Secret";

  uint16_t link = 0, otherLink = 0;
  uint16_t areaJam = 0, areaSquish = 0, areaMsg = 0;

 private:
  Gateway() = default;
  void Make();

  std::string dir_;
  std::map<std::string, std::string> made_;
};

// The base of one area of the installation (BaseMsg, BaseSquish or BaseJam) as our own import
// writes it: a local message not yet sent, so that SCAN exports it, and one received from a link.
// Its files, the header, index, text and last-read files of the kind, with their bytes.
struct AreaBase {
  uint16_t areaRecNr = 0;
  AreaRecord area;
  std::vector<std::pair<std::string, std::string>> files;
};
AreaBase MakeAreaBase(uint8_t baseType);

// The files the gateway loads at start-up, in the order the start-up target numbers them.
inline constexpr const char* kStartupFiles[] = {
    "crvcfg.tdb",   "charsets.tdb", "config.tdb",   "crvlink.lng",  "route.tdb",
    "rules.inc",    "areabase.tdb", "userbase.tdb", "subscrip.tdb", "grpdescr.tdb",
    "listuser.tdb", "crvlink.stx",  "dupebase.tdb", "bbsusers.tdb", "nodelist.tdb"};

}  // namespace crv::fuzz
