// Fills the tables through which the FTN units reach this layer (ftn/gatewayentries.h) with the
// routines of central delivery, the rescan export, the run driver and the rule file. The gateway
// calls it at start-up, before any job runs; so do the tests and benchmarks that toss or scan.
#pragma once

namespace crv {

void FillFtnEntries();

}  // namespace crv
