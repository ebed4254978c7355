// Taylor UUCP on one machine: two systems, each with a private configuration file (given with -I)
// and its own spool, lock, public and log directories, all owned by uucp (uux, uucico and uuxqt
// run as uucp). Each system calls the other through a pipe port whose command is the other's
// uucico as slave, so a call needs no network and no listener. The slave never starts uuxqt by
// itself: a test runs it when it wants the received jobs executed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/msgbase_testutil.h"

namespace crv::testutil {

class TaylorUucpPair {
 public:
  // Side 0 and side 1 with their UUCP names. Extra0 is added to side 0's entry of side 1 (what
  // side 0 lets side 1 do, e.g. "commands rmail rnews" and "command-path DIR"), Extra1 alike.
  TaylorUucpPair(const std::string& tag, const std::string& name0, const std::string& name1,
                 const std::string& extra0 = "", const std::string& extra1 = "");
  ~TaylorUucpPair();
  TaylorUucpPair(const TaylorUucpPair&) = delete;
  TaylorUucpPair& operator=(const TaylorUucpPair&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_->path(); }  // the scratch directory, ends in '/'
  const std::string& name(int side) const { return names_[side]; }
  std::string Config(int side) const;  // the file given with -I
  // Where side keeps what it received from the other (Taylor's SYSTEM/ with X./ and D./).
  std::string ReceivedDir(int side) const;
  std::string Log(int side) const;  // Taylor's own log

  // Queues "uux -r -z" of Command (its words as uux's arguments, the first one prefixed
  // "OTHER!") on Side with Input as its standard input. Output in Out.
  bool Uux(int side, const std::vector<std::string>& command, const std::string& input, std::string* out = nullptr);
  // Side calls the other and hands over what is queued; true when the call completed.
  bool Call(int side, std::string* out = nullptr);
  // Runs uuxqt on Side over what it received.
  bool Uuxqt(int side, std::string* out = nullptr);
  // The uux, uucico and uuxqt options that select Side's configuration.
  std::vector<std::string> ConfigOption(int side) const { return {"-I", Config(side)}; }

 private:
  std::unique_ptr<ScratchDir> dir_;
  std::string names_[2];
  bool ok_ = false;
};

}  // namespace crv::testutil
