// The Internet readers with a recording delivery: every message handed over is kept with its
// kind, envelope recipients, From_ line and header lines; the store failures and the disk-space
// check are the test's to set.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/installation.h"

namespace crv::fixtures {

struct SeenMessage {
  uint8_t readyU = 0;
  std::vector<std::string> recipients;
  std::string from_;
  std::vector<std::string> headers;
  std::string subject;
};

class ReaderTest : public ::testing::Test {
 public:
  static std::vector<SeenMessage> seen;
  static unsigned storeFailures;  // taken by the reader's next check
  static bool diskOk;

 protected:
  testutil::Installation inst{"reader"};

  void SetUp() override;
  void TearDown() override;
  // The names in Dir, sorted (hidden names too).
  static std::vector<std::string> Files(const std::string& dir);
  static void MakeDir(const std::string& dir);
  // Deliveries note a failed store from now on.
  static void FailStores();
};

}  // namespace crv::fixtures
