#include "internet/readerentries.h"

namespace crv {
namespace {
ReaderEntries entries;
}

void SetReaderEntries(const ReaderEntries& e) { entries = e; }
const ReaderEntries& GetReaderEntries() { return entries; }
bool ReaderDiskSpaceOk() { return entries.CheckLowDiskSpace == nullptr || entries.CheckLowDiskSpace(); }
unsigned ReaderTakeStoreFailures() { return entries.TakeStoreFailures == nullptr ? 0 : entries.TakeStoreFailures(); }

}  // namespace crv
