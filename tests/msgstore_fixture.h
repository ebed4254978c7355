// Fixture of the message-store tests: a scratch directory holding the log, the swap file and the
// dump directory; a fresh current message; helpers that read a list back as one text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "foundation/message.h"
#include "tests/msgbase_testutil.h"

namespace crv::testutil {

class MsgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The log written so far.
  std::string LogText() const;
  // Opens the swap file in the scratch directory (limit in bytes).
  void StartSwap(int64_t limit = 512LL * 1048576);

  std::unique_ptr<ScratchDir> dir_;
};

// Every line of a list (swapped runs included), joined.
std::string ListText(LineList* list);
// Every body line in part order, joined.
std::string BodyText();
// Number of nodes of a list, and of swapped ones.
int NodeCount(LineList* list, bool swappedOnly = false);

}  // namespace crv::testutil
