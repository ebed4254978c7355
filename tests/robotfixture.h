// Fixture of the AreaFix tests: an installation with the built-in language texts, AKA 1 2:100/1,
// the robot named "AreaFix", a fresh current message and AreaFix state; and the reply body read
// back with LF line ends.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/installation.h"

namespace crv::testutil {

class RobotTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Builds the area index after the test's areas were added.
  void IndexAreas();

  Installation inst_{"robots"};
};

// Every body line of the current message, each ended by LF.
std::string BodyLines();

}  // namespace crv::testutil
