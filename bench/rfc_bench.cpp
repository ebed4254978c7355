// The RFC side's speed: an rnews batch of python-made articles (one in ten multipart with a base64
// part) through the receiver into a counting delivery, in articles per second; and a base64 and a
// uuencoded attachment of the given size decoded into files, in MB/s, against uudeview decoding the
// same inputs in the same run. With "nested" every article is the shape of today's mail programs,
// a multipart/mixed holding a multipart/alternative of its text and its HTML form (one in ten with
// a base64 file beside it). With "convert" every MIME article is also converted to FTN text (the
// multipart layout and the part decoding) as it is handed over.
//
//   rfc_bench [articles [MB [nested|plain [convert]]]]     (100000 and 100 by default)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/fbuffer.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/systemconfig.h"
#include "internet/attachments.h"
#include "internet/charsets.h"
#include "internet/mime.h"
#include "internet/rfcreceive.h"

// Two measurements share one temporary folder and one process. The first writes the Python script
// out, runs it to make the batch, and times FeedFile followed by RFC_GoProcess, with CountDelivery
// as the delivery action. The second fills a file with random bytes, has mpack and uuencode wrap
// it, and for each form times FeedFile plus DecodeBodyAttachments against a uudeview process. The
// current message and the batch mode are global state, so main finishes its setup calls before any
// feeding, and MsgsReset separates the decoding runs.
extern char** environ;

using namespace crv;

namespace {

// The article maker: python's email package writes the articles.
const char kMakeArticles[] = R"PY(#!/usr/bin/env python3
"""Writes an rnews batch of N news articles made by Python's email package; one in ten is
multipart with a base64 attachment; with "nested" each is mixed(alternative(plain, html)), one in ten
with the attachment too.   make_articles.py N FILE [nested]"""
import random
import sys
from email import policy
from email.message import EmailMessage


def main():
    n, path = int(sys.argv[1]), sys.argv[2]
    nested = len(sys.argv) > 3 and sys.argv[3] == "nested"
    rnd = random.Random(1)
    words = "alpha beta gamma delta gateway fidonet usenet message reader writer".split()
    # A few templates are made by python; each article differs in its Message-ID and subject.
    templates = []
    for t in range(20):
        m = EmailMessage(policy=policy.default)
        m["Path"] = "news.example.com!not-for-mail"
        m["From"] = "Poster %d <poster%d@example.com>" % (t, t)
        m["Newsgroups"] = "comp.test"
        m["Subject"] = "Subject SSSSS"
        m["Date"] = "Tue, 03 Jun 1997 09:05:07 +0200"
        m["Message-ID"] = "<idQQQQQ@example.com>"
        body = "\n".join(" ".join(rnd.choice(words) for _ in range(10)) for _ in range(20)) + "\n"
        m.set_content(body)
        if nested:
            m.add_alternative("<html><body><p>%s</p></body></html>\n" % body.replace("\n", "<br>\n"), subtype="html")
            m.make_mixed()
        if t % 10 == 0:
            m.add_attachment(bytes(rnd.randrange(256) for _ in range(3000)), maintype="application",
                             subtype="octet-stream", filename="a%d.bin" % t)
        templates.append(m.as_bytes())
    with open(path, "wb") as f:
        for i in range(n):
            t = (i // 10) % 2 * 10 if i % 10 == 0 else 1 + i % 9
            a = templates[t].replace(b"QQQQQ", b"%d" % i).replace(b"SSSSS", b"%d" % i)
            f.write(b"#! rnews %d\n" % len(a))
            f.write(a)


if __name__ == "__main__":
    main()
)PY";

long g_delivered = 0;
bool g_convert = false;
// Called by the receiver inside the timed span, so with conversion on its cost is part of the
// articles per second.
void CountDelivery() {
  ++g_delivered;
  if (g_convert && Msg.IsMime)
    DELMIME(CharSets_DefaultSet(CharSetMime, CharSetIn), CharSets_DefaultSet(CharSetFtn, CharSetOut));
}

// The steady clock is not moved by changes to the system time, so a difference cannot go negative.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Gives the child's exit code, or -1 when it could not be spawned or was ended by a signal. The
// arguments are taken by value because the pointer array needs writable strings that outlive the
// spawn call.
int Run(std::vector<std::string> argv, const std::string& outFile = "") {
  std::vector<char*> c;
  for (auto& a : argv) c.push_back(a.data());
  c.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // For programs that write their result to standard output; without outFile the child shares
  // ours.
  if (!outFile.empty()) posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, c.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  // Waiting here makes a time taken around Run cover the child's whole life, its start included.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Feeds a file as the text readers do, line by line through the buffered reader.
bool FeedFile(const std::string& path, uint8_t mode) {
  FBufferRecord fb;
  if (!FBufferOpen(fb, path, kFBufferMaxSize, 0)) return false;
  // The mode must be set before the first line is fed, as FeedRfcBatchLine gets no mode of its
  // own.
  RfcBatchMode = mode;
  bool complete = false;
  // A plain mail file has no batch line in front of it, so its message is started by hand.
  if (mode == kRfcBatchNone) StartRfcMessage(ReadyU_Mail, complete);
  std::string line;
  while (FBTextLineRead(fb, line)) FeedRfcBatchLine(line, complete);
  FBufferClose(fb);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 100000;
  const long mb = argc > 2 ? std::atol(argv[2]) : 100;
  const bool nested = argc > 3 && std::string(argv[3]) == "nested";
  // The words are positional: conversion without nesting needs a third argument such as "plain" in
  // front of it.
  g_convert = argc > 4 && std::string(argv[4]) == "convert";
  // mkdtemp replaces the X's in place, hence a writable array and not a literal.
  char templ[] = "/tmp/crv-rfc-bench-XXXXXX";
  if (!mkdtemp(templ)) return 1;
  // Later paths are made by plain concatenation, so the folder keeps its slash at the end.
  const std::string dir = std::string(templ) + "/";
  // The defaults come first; set later they would overwrite the paths below.
  SetSystemConfigDefaults();
  SysCfg.SystemPath = dir;
  SysCfg.LogFilePath = dir + "crvlink.log";
  SysCfg.SystemDomains[0] = "gate.example";
  Lang_Init();
  Lang_Load(dir);
  if (g_convert) {
    // The build folder lies in the source tree: build-x/bin/ -> data/charsets.tdb.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    std::error_code ec;
    // Cutting after the last slash leaves the program's folder: /src/build-x/bin/rfc_bench gives
    // /src/build-x/bin/../../data/charsets.tdb. A failed copy is reported in ec, tested below,
    // instead of thrown.
    std::filesystem::copy_file(self.substr(0, self.rfind('/') + 1) + "../../data/charsets.tdb", dir + "charsets.tdb", ec);
    CharSets_Init();
    if (ec || !LoadCharsetsTdb()) return 1;
    ResolveDefaultCharsets();
  }
  Msgs_Init();
  RfcReceiveActions actions;
  actions.DeliverNow = CountDelivery;
  SetRfcReceiveActions(actions);

  const std::string batch = dir + "batch.rnews";
  const std::string maker = dir + "make_articles.py";
  {
    // The block closes the stream, so the script is complete on disk before python3 reads it.
    std::ofstream f(maker);
    f << kMakeArticles;
  }
  std::vector<std::string> make = {"python3", maker, std::to_string(count), batch};
  if (nested) make.push_back("nested");
  if (Run(make) != 0) {
    std::fprintf(stderr, "python3 could not write the articles\n");
    return 1;
  }
  auto t0 = std::chrono::steady_clock::now();
  if (!FeedFile(batch, kRfcBatchNews)) {
    std::fprintf(stderr, "cannot read %s\n", batch.c_str());
    return 1;
  }
  // Kept inside the timed span, so that work left over after the last line counts too.
  RFC_GoProcess();
  const double feed = Seconds(t0);
  // The rate is worked out from the articles asked for; the delivered count beside it shows any
  // shortfall.
  std::printf("receiver%s%s: %ld articles in %.2f s: %.0f articles/s (%ld delivered)\n", nested ? " (nested MIME)" : "",
              g_convert ? " and conversion" : "",
              count, feed, count / feed, g_delivered);

  // The attachments.
  const std::string data = dir + "data.bin";
  {
    // The fixed seed gives the same bytes in every run, which keeps runs comparable.
    std::mt19937 gen(9);
    std::ofstream f(data, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (long i = 0; i < mb; ++i) {
      for (char& ch : block) ch = static_cast<char>(gen() & 0xFF);
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  struct Input {
    const char* what;
    std::string file;
  } inputs[] = {{"base64 (mpack)", dir + "b64.eml"}, {"uuencode", dir + "uu.eml"}};
  if (Run({"mpack", "-s", "bench", "-o", inputs[0].file, data}) != 0) {
    std::fprintf(stderr, "mpack failed\n");
    return 1;
  }
  {
    const std::string uu = dir + "uu.txt";
    // The second argument is the name put into the encoded text; the check for data.bin below
    // depends on it.
    if (Run({"uuencode", data, "data.bin"}, uu) != 0) {
      std::fprintf(stderr, "uuencode failed\n");
      return 1;
    }
    std::ofstream f(inputs[1].file, std::ios::binary);
    // The empty line ends the header, which makes the uuencoded text the body of a mail.
    f << "From: a@example.com\nTo: b@example.org\nSubject: bench\n\n";
    std::ifstream in(uu, std::ios::binary);
    f << in.rdbuf();
  }
  for (const Input& in : inputs) {
    const std::string ours = dir + "ours/";
    const std::string theirs = dir + "theirs/";
    // Both inputs decode to the same file name, so a file left by the first would hide a failure
    // of the second.
    std::filesystem::remove_all(ours);
    std::filesystem::remove_all(theirs);
    std::filesystem::create_directories(ours);
    std::filesystem::create_directories(theirs);
    MsgsReset(false);
    t0 = std::chrono::steady_clock::now();
    FeedFile(in.file, kRfcBatchNone);
    const bool made = DecodeBodyAttachments(ours, nullptr);
    const double t = Seconds(t0);
    // Done between the two timings, so clearing the message is charged to neither side.
    MsgsReset(false);
    t0 = std::chrono::steady_clock::now();
    Run({"uudeview", "-i", "-o", "-q", "-p", theirs, in.file});
    const double u = Seconds(t0);
    // Compares the size only, not the contents: for 100 MB, 100 << 20 is 104857600 bytes.
    const bool same = std::filesystem::exists(ours + "data.bin") &&
                      std::filesystem::file_size(ours + "data.bin") == static_cast<uintmax_t>(mb) << 20;
    // The ratio is uudeview's time over ours, so above 1 means ours was quicker: 2.0 s against 0.5
    // s prints 4.00. The MB are those of the decoded file, not of the longer encoded text.
    std::printf("%s: %ld MB in %.2f s: %.1f MB/s%s; uudeview %.2f s: %.1f MB/s; ratio %.2f\n", in.what, mb, t,
                mb / t, made && same ? "" : " (FILE MISSING)", u, mb / u, u / t);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
