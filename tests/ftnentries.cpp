// Every test program starts as the gateway does: the FTN side's tables into delivery filled.
// A test that substitutes an entry puts the table back with FillFtnEntries.
#include <gtest/gtest.h>

#include "delivery/ftnentries.h"

namespace {

class FtnEntriesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { crv::FillFtnEntries(); }
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new FtnEntriesEnvironment);

}  // namespace
