// SOUP reply jobs: mail and news for a SOUP link go into message files in its "SOUP-Out path",
// each message a 4-byte length (most significant byte first) followed by the message, and every
// message file is listed by one line of the REPLIES index ("00000001\tmail\tbn", "...\tnews\tBn").
// The SOUP program learns of a message file only through its REPLIES line, which is appended once
// the file is closed: until then it may carry its final name.
//
// Normally all mail of a run for a link goes into one message file and all news into another,
// listed at the end of the run (the pool's finish). A link "Using CLSOUP" gets one message file per
// message, for mail an envelope file (NNNNNNNN.ENV, one recipient per line) beside it, and its
// REPLIES line as the message ends.
//
// Calling order for mail: create, start message, recipients, envelope, data
// (Outbound_AddSoupData), end message. For news: create, start message, data, end message.
#pragma once

#include <cstdint>
#include <string>

#include "delivery/outjobs.h"

namespace crv {

// The link's SOUP job of that kind (continued or new); none after a level-1 line.
OutFileRecord* Outbound_CreateSoupJob(bool news, uint16_t userRecNr);
// Reserves the length of a new message; false (the job then failed) when it cannot be written.
bool Outbound_StartSoupMsg(OutFileRecord* job);
// Adds a recipient of the current mail message; false for an address that holds a line end (it
// would become a line of its own in the envelope file).
bool Outbound_AddSoupRecipient(OutFileRecord* job, const std::string& address);
// Writes the envelope file of a CLSOUP link (the recipients are then used up); without CLSOUP
// the recipients stay for the message's To lines. False when the file could not be written.
bool Outbound_WriteSoupEnvelope(OutFileRecord* job);
// Fills in the message's length; a CLSOUP link's job is finished (do not use it afterwards).
void Outbound_EndSoupMsg(OutFileRecord* job);
// Appends the REPLIES line, writes the statistics line and releases the job.
void Outbound_FinishSoupJob(OutFileRecord* job);

// Directory followed by the first free NNNNNNNN.MSG name; empty when none is free or the
// directory cannot be searched.
std::string GetFreeSoupMsgName(const std::string& directory);

// News delivery's entry: the link's SOUP news job with a new article started in it, or none.
OutFileRecord* Outbound_NewSoupNewsArticle(uint16_t userRecNr);

}  // namespace crv
