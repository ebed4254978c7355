// SHRINKLOG and SHRINKSTA: the log file and the statistics file lose their lines older than
// HistoryDays days. The log's dated lines are its run start lines ("Starting ... on Www DD Mon
// YYYY"); every statistics line begins with its time stamp YYYYMMDDhhmmss. Everything from the
// first recent dated line on is kept; a file with nothing to drop is not touched.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// True when the work was done (also when there was nothing to drop); false after a failure,
// which from the menu is shown in a box.
bool ShrinkLogFile(bool fromCommandLine);
bool ShrinkStatisticsFile(bool fromCommandLine);

// The date of a dated line as days since 1970-01-01; false for a line without a date.
bool LogLineDay(const std::string& line, int64_t& day);
bool StatsLineDay(const std::string& line, int64_t& day);
// Days since 1970-01-01 of a calendar date; false for a date that does not exist.
bool CivilDay(int year, int month, int day, int64_t& result);

}  // namespace crv
