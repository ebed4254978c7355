// The TOSS job: the packets of the two FTN inbounds, the mail archives found there (recognised by
// their leading bytes and unpacked by the configured external archiver), then the packet
// directories of the BBS-interface links. Every packet goes to the tosser (ftn/tosser.h).
//
// An archive is unpacked into a fresh private directory inside the inbound; only plain files
// without path parts are taken from there into the inbound, and the archive is deleted only after
// its packets were tossed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/flexconfig.h"

namespace crv {

// CompressionTypes as far as unpacking knows them.
enum CompressionTypes : uint8_t {
  ctArc = 0, ctArj = 1, ctLzh = 2, ctPak = 3, ctZip = 4, ctZoo = 5, ctRar = 6, ctOp1 = 7, ctGus = 8,
  ctNone = 9,
};

// The TOSS job of the run driver.
void TossFtnInbound();
// Undoes the last group of every interrupted toss of the FTN and BBS inbounds; a run does this
// first, and the toss again.
void UndoAllInterruptedTosses();
// Both FTN inbounds (their packets and mail archives).
void ScanFtnInbound();
// The inbounds of the BBS-interface links.
void TossBbsInbounds();

// True when the name's extension begins with a day code (su mo tu we th fr sa, any case).
bool IsMailArchiveName(std::string_view name);
// The method of an archive from its first bytes (up to 6) and its last byte; Start is the method
// when nothing matches (ctGus when a GUS unpack command is set, else ctNone).
uint8_t DetectArchiveMethod(std::string_view head, uint8_t lastByte, uint8_t start);
// Moves the plain files that the archiver left in the private UnpackDir into the inbound (a taken
// name gets a counter) and removes the directory with everything else in it. Nothing else is
// opened, followed or moved. False when a member was not taken: it was no plain file of its own
// (a link, a device, a FIFO, a directory) or could not be moved.
bool TakeUnpackedFiles(const std::string& unpackDir, const std::string& inbound);
// The unpack command of a method ("" for ctNone or an empty entry).
std::string UnpackCommand(const ArchiverRecord& archivers, uint8_t method);

}  // namespace crv
