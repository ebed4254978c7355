/*
 * Runs a private innd for a test: it writes a configuration into the scratch directory, hands the
 * server a socket that is already listening, and controls it through ctlinnd. Start comes first,
 * since it makes the files and sets the port and process id that the other calls use. Articles go
 * in through Ihave, innd notes them in the site's feed file, and Batch passes that file to the
 * pipeline. Stop may be called repeatedly, and the destructor calls it too.
 */
#include "tests/innfixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/nntpclient.h"

extern char** environ;

namespace crv::testutil {
namespace {

const std::string kInnBin = "/usr/lib/news/bin/";

}  // namespace

InnServer::InnServer(const std::string& tag) : dir_(std::make_unique<ScratchDir>(tag)) {}

// The members are destroyed after this body, so innd is gone before dir_ removes the tree it
// writes to.
InnServer::~InnServer() { Stop(); }

std::string InnServer::Log() const {
  return ReadFileBytes(dir() + "innd.out") + ReadFileBytes(dir() + "log/news") + ReadFileBytes(dir() + "log/errlog");
}

bool InnServer::Start(const std::vector<std::string>& groups, const std::vector<std::string>& sites) {
  const std::string d = dir();
  if (::chmod(d.c_str(), 0755) != 0) return false;
  for (const char* sub : {"etc", "db", "run", "log", "tmp", "http", "filter", "spool", "spool/articles",
                          "spool/outgoing", "spool/overview", "spool/incoming", "spool/archive"})
    if (::mkdir((d + sub).c_str(), 0755) != 0) return false;
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return false;
  // The port stays 0 here, so bind takes a free one and getsockname reads it back. The socket
  // listens before innd exists, so no other program can take the port in between.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(sock, 16) != 0 ||
      ::getsockname(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ::close(sock);
    return false;
  }
  port_ = ntohs(sa.sin_port);
  std::string conf =
      "mta: \"/bin/true %s\"\norganization: \"Test site\"\novmethod: tradindexed\nhismethod: hisv6\n"
      "pathhost: inn.test.invalid\npathnews: /usr/lib/news\ndomain: test.invalid\nmailcmd: /bin/true\n"
      "bindaddress: 127.0.0.1\nport: " +
      std::to_string(port_) +
      "\nartcutoff: 0\npgpverify: false\ndocancels: none\nenableoverview: true\nwireformat: true\n"
      "doinnwatch: false\ndocnfsstat: false\nhtmlstatus: false\nrunasuser: news\nrunasgroup: news\n"
      // Readers are served whatever the load of the machine the tests share.
      "nnrpdloadlimit: 0\n";
  for (const char* p : {"etc", "db", "run", "log", "tmp", "http", "filter", "spool"})
    conf += std::string("path") + p + ": " + d + p + "\n";
  for (const char* p : {"articles", "overview", "outgoing", "incoming", "archive"})
    conf += std::string("path") + p + ": " + d + "spool/" + p + "\n";
  std::string active = "control 0000000000 0000000001 n\ncontrol.cancel 0000000000 0000000001 n\n"
                       "junk 0000000000 0000000001 n\n";
  for (const std::string& g : groups) active += g + " 0000000000 0000000001 y\n";
  std::string feeds = "ME:*::\n";
  for (const std::string& s : sites) feeds += s + ":*:Tf,Wnb:\n";
  if (!WriteFileBytes(d + "etc/inn.conf", conf) ||
      !WriteFileBytes(d + "etc/storage.conf", "method tradspool {\n    newsgroups: *\n    class: 0\n}\n") ||
      !WriteFileBytes(d + "etc/newsfeeds", feeds) ||
      !WriteFileBytes(d + "etc/incoming.conf", "peer local { hostname: \"127.0.0.1\" }\n") ||
      !WriteFileBytes(d + "etc/readers.conf",
                      "auth all {\n  hosts: \"*\"\n  default: \"<all>\"\n}\n"
                      "access all {\n  users: \"<all>\"\n  newsgroups: \"*\"\n  access: R\n}\n") ||
      !WriteFileBytes(d + "etc/expire.ctl", "/remember/:11\n*:A:1:10:never\n") ||
      !WriteFileBytes(d + "etc/control.ctl", "") || !WriteFileBytes(d + "etc/moderators", "") ||
      !WriteFileBytes(d + "db/active", active) || !WriteFileBytes(d + "db/newsgroups", "") ||
      !WriteFileBytes(d + "db/active.times", "") || !WriteFileBytes(d + "db/history", "") || !ChownTree(d, "news")) {
    ::close(sock);
    return false;
  }
  const std::string innconf = "INNCONF=" + InnConf();
  std::string out;
  // makedbz runs as news so that innd, under the same user, can write the index files. On failure
  // its output goes to innd.out, where Log() finds it.
  if (RunProgramWithInput({"/usr/sbin/runuser", "-u", "news", "--", kInnBin + "makedbz", "-i", "-o", "-f",
                           d + "db/history"},
                          "", &out, {innconf}) != 0) {
    WriteFileBytes(d + "innd.out", out);
    ::close(sock);
    return false;
  }
  // Everything the child needs is made before fork; LISTEN_PID is its own pid, written there.
  std::vector<std::string> envText{innconf, "LISTEN_FDS=1"};
  // LISTEN_ variables inherited from our own environment are left out, so innd sees just the two
  // set here.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("LISTEN_", 0) != 0) envText.emplace_back(*e);
  char listenPid[32] = "LISTEN_PID=";
  std::vector<char*> envp{listenPid};
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string program = kInnBin + "innd", outPath = d + "innd.out";
  char* const argv[] = {const_cast<char*>("innd"), const_cast<char*>("-d"), const_cast<char*>("-N"), nullptr};
  const int outFd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (outFd < 0) {
    ::close(sock);
    return false;
  }
  pid_ = ::fork();
  // Until execve the child allocates nothing and makes only plain system calls, because another
  // thread may have held the heap's lock at the fork.
  if (pid_ == 0) {
    char digits[16];
    int n = 0;
    for (pid_t p = ::getpid(); p > 0; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    // "LISTEN_PID=" is 11 characters long, so the number starts at offset 11. The digits were
    // collected from the right: process 1234 gives 4, 3, 2, 1, and the loop writes them back as
    // 1234.
    char* at = listenPid + 11;
    while (n > 0) *at++ = digits[--n];
    *at = 0;
    const int devNull = ::open("/dev/null", O_RDONLY);
    ::dup2(devNull, 0);
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    // Socket activation expects the first socket at descriptor 3. A dup2 copy has no close-on-exec
    // flag; if the socket already is number 3, the flag is cleared directly instead.
    if (sock != 3) {
      ::dup2(sock, 3);
    } else {
      ::fcntl(3, F_SETFD, 0);
    }
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(outFd);
  ::close(sock);
  if (pid_ < 0) return false;
  // 100 tries, 100 ms apart, give about ten seconds plus ctlinnd's own time. When they run out
  // pid_ stays set, so Stop can still end the process.
  for (int i = 0; i < 100; ++i) {
    if (Ctlinnd({"mode"}, &out) && out.find("Server running") != std::string::npos) return true;
    int status = 0;
    // innd has ended and is reaped here; -1 keeps Stop from signalling an id that may be reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

void InnServer::Stop() {
  if (pid_ <= 0) return;
  Ctlinnd({"shutdown", "test"});
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool InnServer::Ctlinnd(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> argv{kInnBin + "ctlinnd", "-s"};
  // -s silences ctlinnd, so it is dropped when the caller wants to read the answer.
  if (out != nullptr) argv.pop_back();
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgramWithInput(argv, "", out, {"INNCONF=" + InnConf()}) == 0;
}

bool InnServer::Ihave(const std::string& messageId, const std::string& article) {
  NntpClient c;
  bool ok = c.Connect(port_) && c.Line().rfind("200", 0) == 0 && c.Command("IHAVE " + messageId).rfind("335", 0) == 0;
  if (ok) {
    std::string wire;
    // Each line gets CR LF, and a leading dot is doubled so that it cannot end the text early: "a"
    // and ".b" go out as "a" and "..b". A last line without LF is sent as a full line.
    size_t pos = 0;
    while (pos < article.size()) {
      size_t end = article.find('\n', pos);
      if (end == std::string::npos) end = article.size();
      std::string line = article.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '.') line.insert(0, ".");
      wire += line + "\r\n";
    }
    ok = c.Command(wire + ".").rfind("235", 0) == 0;  // the command's line end closes the text
  }
  c.Command("QUIT");
  return ok;
}

bool InnServer::Batch(const std::string& site, const std::string& pipeline, std::string* out) {
  // As send-uucp does: the feed file is renamed first, then innd writes what it holds and
  // closes it.
  const std::string feed = dir() + "spool/outgoing/" + site;
  const std::string work = feed + ".work";
  if (::rename(feed.c_str(), work.c_str()) != 0 || !Ctlinnd({"flush", site})) return false;
  return RunProgramWithInput({kInnBin + "batcher", "-p", pipeline, site, work}, "", out, {"INNCONF=" + InnConf()}) ==
         0;
}

std::string InnServer::PlainPipeline(const std::string& uux) { return uux + " - -z -r -gd %s!rnews"; }

std::string InnServer::GzipPipeline(const std::string& uux) {
  // echo writes the header line uncompressed before gzip takes over the same output, so the
  // receiver can read from it how to unpack the rest.
  return "{ echo '#! gunbatch' ; exec gzip; } | " + uux + " - -z -r -gd %s!rnews";
}

std::string InnServer::CompressPipeline(const std::string& uux) {
  return "{ echo '#! cunbatch' ; exec compress; } | " + uux + " - -z -r -gd %s!rnews";
}

}  // namespace crv::testutil
