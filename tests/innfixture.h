// INN's innd on one machine: a private inn.conf (given through INNCONF) with its own spool,
// history, active file and logs in a scratch directory owned by news, listening on 127.0.0.1 on
// a socket the fixture bound to a port the kernel chose (handed over the way systemd's socket
// activation does, so no port is guessed). Each feed site gets a file feed ("Tf,Wnb"), batched
// by inn's batcher with a pipeline as send-uucp builds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/msgbase_testutil.h"

namespace crv::testutil {

class InnServer {
 public:
  explicit InnServer(const std::string& tag);
  ~InnServer();  // stops innd
  InnServer(const InnServer&) = delete;
  InnServer& operator=(const InnServer&) = delete;

  // Writes the configuration with Groups in the active file and a file feed for each of Sites
  // (all groups), and starts innd. False (with what innd said in Log()) when it does not answer.
  bool Start(const std::vector<std::string>& groups, const std::vector<std::string>& sites);
  void Stop();
  int port() const { return port_; }
  const std::string& dir() const { return dir_->path(); }
  std::string InnConf() const { return dir() + "etc/inn.conf"; }
  std::string Log() const;

  // Offers Article (LF- or CR LF-ended lines, no dot-stuffing needed) by IHAVE; true when innd
  // took it ("235").
  bool Ihave(const std::string& messageId, const std::string& article);
  // Flushes Site's feed file and hands its articles to inn's batcher with Pipeline (a shell
  // command reading the batch on its standard input; %s is the site's name).
  bool Batch(const std::string& site, const std::string& pipeline, std::string* out = nullptr);
  // The pipelines of send-uucp for no compression, gzip and compress, into Uux (the uux command
  // with its options, e.g. "uux -I CONFIG") for the system %s.
  static std::string PlainPipeline(const std::string& uux);
  static std::string GzipPipeline(const std::string& uux);
  static std::string CompressPipeline(const std::string& uux);

 private:
  bool Ctlinnd(const std::vector<std::string>& args, std::string* out = nullptr);

  std::unique_ptr<ScratchDir> dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace crv::testutil
