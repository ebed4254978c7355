// The area lists the editor imports from other software: a Squish-style area configuration, a
// NEWSGROUPS list and a FIDONET.NA list, any of them damaged or hostile. The input is the import
// to run, a few keys and the file; the import must end (an empty key queue answers Esc) and leave
// every area it made with a tag of its own: a tag read twice finds the area of the first line.
#include <cstdint>
#include <set>
#include <string>

#include "confeditor/importexport.h"
#include "foundation/areaindex.h"
#include "foundation/databases.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "fuzz/fuzzsupport.h"
#include "platform/console.h"
#include "ui/screen.h"

using namespace crv;
using crv::fuzz::Input;
using crv::fuzz::Require;

namespace {

// Keys as a terminal sends them: Enter, Down, Esc, a letter. Ins and Del are left out: they could
// take the last group out of the group choice, which then asks again until a key chooses one.
const char* const kKeys[] = {"\r", "\x1b[B", "\x1b", "a"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  fuzz::Gateway& g = fuzz::Gateway::Get();
  fuzz::OpenHeadlessDesktopOnce();
  g.Open();
  SetDatabaseProgram(DbProgram::Editor);
  ClearGroupSet(SysCfg.FtnUserGroups);
  AddToGroupSet(SysCfg.FtnUserGroups, 1);
  SysCfg.UucpBagUserGroups = SysCfg.FtnUserGroups;
  const int kind = in.Byte() % 3;
  const int keys = in.Byte() % 12;
  std::string typed;
  for (int i = 0; i < keys; ++i) typed += kKeys[in.Byte() % (sizeof kKeys / sizeof kKeys[0])];
  const std::string rest = in.Rest();
  ImportExportFileName = g.dir() + "import.txt";
  Require(fuzz::PutFile(ImportExportFileName, rest), "the import file is written");
  const uint16_t before = GetAreaCount();
  platform::TypeKeys(typed);
  if (kind == 0) ImportSquishConfig();
  else if (kind == 1) ImportNewsgroups();
  else ImportAreaDescriptions();
  std::set<std::string> tags;
  AreaRecord a;
  for (uint16_t n = 1; n <= GetAreaCount(); ++n) {
    Require(ReadAreaRecord(n, a), "every area record reads back");
    if (a.Deleted != 0) continue;
    const std::string tag = UpCaseStr(TrimRight(a.AreaName_F));
    if (n > before) Require(!tag.empty(), "a new area has a tag");
    Require(tag.empty() || tags.insert(tag).second, "no area is made twice: " + tag);
  }
  while (platform::PendingKeys() > 0) ReadKey();
  SetDatabaseProgram(DbProgram::Gateway);
  g.Close(rest);
  return 0;
}
