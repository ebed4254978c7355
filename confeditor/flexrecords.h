// The editor's routines over config.tdb: the archiver tables of the four platforms, and one family
// per record kind for the AreaFix and NewsFix forward systems, the filters and the mailing lists
// (new with defaults and written at once, re-read, update, delete). Every write is checked: a
// failure is logged, shown in a box and returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/flexconfig.h"

namespace crv {

// A platform's table, or its defaults with position -1 (written, and so appended, on the first
// write back).
int32_t ReadDosArchivers(ArchiverRecord& rec);
int32_t ReadOs2Archivers(ArchiverRecord& rec);
int32_t ReadLinuxArchivers(ArchiverRecord& rec);
int32_t ReadWin32Archivers(ArchiverRecord& rec);
bool WriteDosArchivers(const ArchiverRecord& rec, int32_t& position);
bool WriteOs2Archivers(const ArchiverRecord& rec, int32_t& position);
bool WriteLinuxArchivers(const ArchiverRecord& rec, int32_t& position);
bool WriteWin32Archivers(const ArchiverRecord& rec, int32_t& position);

// New records get their defaults and are appended at once; Position tells where.
bool NewAreaFixForward(int32_t& position, AreaFixForwardRecord& rec);
bool ReReadAreaFixForward(int32_t position, AreaFixForwardRecord& rec);
bool UpdateAreaFixForward(int32_t position, const AreaFixForwardRecord& rec);
bool DeleteAreaFixForward(int32_t position);

bool NewNewsFixForward(int32_t& position, NewsFixForwardRecord& rec);
bool ReReadNewsFixForward(int32_t position, NewsFixForwardRecord& rec);
bool UpdateNewsFixForward(int32_t position, const NewsFixForwardRecord& rec);
bool DeleteNewsFixForward(int32_t position);

bool NewFilter(int32_t& position, FilterRecord& rec);
bool UpdateFilter(int32_t position, const FilterRecord& rec);
bool DeleteFilter(int32_t position);

bool NewMailingList(int32_t& position, MailingListRecord& rec);
bool DeleteMailingList(int32_t position);

// An identifier no mailing list carries: a few random draws, then the first free one in order;
// kNoListId (after an error box) when all are taken.
inline constexpr uint16_t kNoListId = 65535;
uint16_t NewMailingListId();

// The Archivers settings screen and the command table of one platform.
void EditArchiversSettings();
void EditArchivers(ArchiverRecord& rec, std::string_view platformName);

}  // namespace crv
