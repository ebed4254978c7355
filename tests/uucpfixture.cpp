/*
 * Writes two Taylor UUCP setups into one scratch directory and runs the real programs on them. A
 * job is queued with Uux, carried over by Call and executed by Uuxqt on the receiving side. Each
 * of these picks its side through the configuration file, so the order of the three calls is up to
 * the test.
 */
#include "tests/uucpfixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace crv::testutil {
namespace {

const char* const kUux = "/usr/bin/uux";
const char* const kUucico = "/usr/sbin/uucico";
const char* const kUuxqt = "/usr/sbin/uuxqt";

}  // namespace

// Each early return leaves ok_ false, so a test has to check ok() before using the pair.
TaylorUucpPair::TaylorUucpPair(const std::string& tag, const std::string& name0, const std::string& name1,
                               const std::string& extra0, const std::string& extra1)
    : dir_(std::make_unique<ScratchDir>(tag)), names_{name0, name1} {
  if (::chmod(dir().c_str(), 0755) != 0) return;
  const std::string extra[2] = {extra0, extra1};
  for (int side = 0; side < 2; ++side) {
    const std::string d = dir() + "side" + std::to_string(side) + "/";
    // The empty name comes first and makes the side's own directory, which the other three need as
    // parent.
    for (const char* sub : {"", "spool", "pub", "lock"})
      if (::mkdir((d + sub).c_str(), 0755) != 0) return;
    const int other = 1 - side;
    const std::string config = "nodename " + names_[side] + "\nspool " + d + "spool\npubdir " + d + "pub\nlockdir " + d +
                               "lock\nlogfile " + d + "Log\nstatfile " + d + "Stats\ndebugfile " + d +
                               "Debug\nsysfile " + d + "sys\nportfile " + d + "port\n";
    // The slave side of a call is the other system's uucico, logged in as this system.
    const std::string port = "port pipe\ntype pipe\ncommand " + std::string(kUucico) + " -I " + dir() + "side" +
                             std::to_string(other) + "/config -q -u " + names_[side] + "\n";
    // The called-login has to match the -u of the other side's port command: side 1 logs in with
    // its own name, and side 0 expects that name in its entry for side 1.
    const std::string sys = "system " + names_[other] + "\ntime any\nport pipe\nchat \"\"\ncalled-login " +
                            names_[other] + "\nprotocol t\n" + extra[side] + (extra[side].empty() ? "" : "\n");
    if (!WriteFileBytes(d + "config", config) || !WriteFileBytes(d + "port", port) || !WriteFileBytes(d + "sys", sys))
      return;
  }
  // Comes after the last file is written, so that the whole tree is handed over.
  ok_ = ChownTree(dir(), "uucp");
}

TaylorUucpPair::~TaylorUucpPair() = default;

std::string TaylorUucpPair::Config(int side) const { return dir() + "side" + std::to_string(side) + "/config"; }

std::string TaylorUucpPair::ReceivedDir(int side) const {
  return dir() + "side" + std::to_string(side) + "/spool/" + names_[1 - side] + "/";
}

std::string TaylorUucpPair::Log(int side) const { return ReadFileBytes(dir() + "side" + std::to_string(side) + "/Log"); }

bool TaylorUucpPair::Uux(int side, const std::vector<std::string>& command, const std::string& input,
                         std::string* out) {
  if (command.empty()) return false;
  const std::string in = dir() + "uux-input";
  if (!WriteFileBytes(in, input)) return false;
  // With sides a and b, Uux(0, {"rmail", "joe"}) runs uux with "b!rmail" and "joe". The -r only
  // queues the job, and -p takes the input from standard input.
  std::vector<std::string> argv{kUux, "-I", Config(side), "-r", "-z", "-p", names_[1 - side] + "!" + command[0]};
  argv.insert(argv.end(), command.begin() + 1, command.end());
  const int rc = RunProgramWithInput(argv, in, out);
  ::unlink(in.c_str());
  return rc == 0;
}

bool TaylorUucpPair::Call(int side, std::string* out) {
  // -S calls even if a retry wait is pending, -D keeps uucico in the foreground so the call is
  // over on return, and -q keeps it from starting uuxqt.
  return RunProgramWithInput({kUucico, "-I", Config(side), "-S", names_[1 - side], "-D", "-q"}, "", out) == 0;
}

bool TaylorUucpPair::Uuxqt(int side, std::string* out) {
  return RunProgramWithInput({kUuxqt, "-I", Config(side)}, "", out) == 0;
}

}  // namespace crv::testutil
