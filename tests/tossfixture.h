// A test installation for the TOSS job: our AKA 2:100/1, an inbound, one FTN link 2:200/300
// subscribed to the echo area TEST.AREA, the duplicate base open, and a recording implementation
// of the delivery actions in place of the real deliverers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ftnaddress.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"

namespace crv::testutil {

// What the recording delivery saw of one message.
struct DeliveredMsg {
  std::string action;  // "echomail", "netmail", "bad", "dupe"
  uint8_t readyF = 0;
  std::string area;    // Area_F
  uint16_t areaRecNrF = 0;  // AreaRecNr_F (set by our own BAD-area kludge only)
  std::vector<uint16_t> areaSlots;
  std::string fromUser, toUser, subject, date;
  FtnAddress fromAddr, toAddr;
  uint16_t senderUserRecNr = 0;
  std::string badReason;
  std::string body;    // body lines joined, each ending in CR
  std::string kludges; // FTN header lines joined
  std::string destinations;  // kinds of the chain served, "FTN 2:100/1 Name;" ...
};

// The messages delivered since the recording was installed.
std::vector<DeliveredMsg>& RecordedDeliveries();
// Installs the recording delivery (and clears the record); RestoreDelivery puts the defaults back.
void InstallRecordingDelivery();
void RestoreDelivery();

class TossFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Gives the link a packet password and the right to create areas.
  void SetLinkPassword(const std::string& password);
  void AllowLinkToCreateAreas();
  // Reads the databases' indexes again after records were added.
  void ReloadIndexes();
  // Replaces route.tdb by Text and loads it (the RFC routing table and the allow and forbid lists
  // are made again with it).
  void LoadRules(const std::string& text);

  std::string inbound() const { return inst_->dir() + "inbound/"; }
  std::string LogText() const { return inst_->LogText(); }
  // The names in the inbound, sorted.
  std::vector<std::string> InboundFiles() const;

  std::unique_ptr<Installation> inst_;
  SystemConfig saved_;
  uint16_t link_ = 0;
  uint16_t area_ = 0;
  const FtnAddress ourAka_{2, 100, 1, 0, ""};
  const FtnAddress linkAddr_{2, 200, 300, 0, ""};
};

}  // namespace crv::testutil
