// What the Internet readers need of higher layers; delivery fills the table at start-up. Empty
// entries: enough disk space, no failed store.
#pragma once

namespace crv {

struct ReaderEntries {
  bool (*CheckLowDiskSpace)() = nullptr;  // false: too little space, read nothing more
  // Failures of the bases and packets noted since the last call (the count starts again at 0).
  unsigned (*TakeStoreFailures)() = nullptr;
};
void SetReaderEntries(const ReaderEntries& entries);
const ReaderEntries& GetReaderEntries();

// The shortcuts the readers use.
bool ReaderDiskSpaceOk();
unsigned ReaderTakeStoreFailures();

}  // namespace crv
