// crvlink: the gateway. The units start in their fixed order, then the main block runs.
#include <string>
#include <vector>

#include "delivery/deliver.h"
#include "delivery/ftnentries.h"
#include "delivery/gateway.h"
#include "delivery/outjobs.h"
#include "delivery/routetdb.h"
#include "foundation/databases.h"
#include "foundation/dupebase.h"
#include "foundation/fbuffer.h"
#include "foundation/filetools.h"
#include "foundation/globals.h"
#include "foundation/indexreaders.h"
#include "foundation/language.h"
#include "foundation/log.h"
#include "foundation/message.h"
#include "foundation/progress.h"
#include "foundation/stats.h"
#include "foundation/swapfile.h"
#include "foundation/tdb.h"
#include "ftn/areafix.h"
#include "ftn/autocreate.h"
#include "ftn/jam.h"
#include "ftn/origin.h"
#include "ftn/replylink.h"
#include "ftn/squish.h"
#include "internet/charsets.h"
#include "ui/screen.h"

int main(int argc, char** argv) {
  using namespace crv;
  HandleLimit_Init();
  Screen_Init();
  Lang_Init();
  CharSets_Init();
  Stats_Init();
  DupeBase_Init();
  PackBuf_Init();
  Outbound_Init();
  Jam_Init();
  BbsUsers_Init();
  Deliver_Init();
  FillFtnEntries();
  Address_Init();
  Progress_Init();
  Squish_Init();
  AutoCreate_Init();
  Link_Init();
  AreaFix_Init();
  RouteTdb_Init();
  FtnMsg_Init();
  Crash_Init();
  SysUtil_Init();
  SwapFile_Init();
  Msgs_Init();
  Databases_Init();
  Log_Init();
  Tdb_Init();
  std::vector<std::string> params(argv + 1, argv + argc);
  return RunGateway(params, argc > 0 ? argv[0] : "crvlink");
}
