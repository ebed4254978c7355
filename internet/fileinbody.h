// Files put into the body of the current message: a text file line by line, any other file
// uuencoded, with a head line naming the gateway; a file that cannot be found or read leaves a
// failure note in the body instead.
#pragma once

#include <cstdint>
#include <string>

namespace crv {

// Where a file name may point. Mail from another system names bare file names, looked up in the
// configured inbounds only; paths are honoured for this system's own bases and its rule file.
enum class AttachSource : uint8_t { Foreign = 0, Local = 1 };

inline constexpr uint8_t kEncodeText = 0;
inline constexpr uint8_t kEncodeBinary = 1;
inline constexpr uint8_t kEncodeNotFound = 2;

// Finds the file and adds it to the current body part as text (with or without the head lines)
// or uuencoded; ForceText and ForceBinary skip the look at the content.
void AddFileToBody(const std::string& fileName, bool plainText, bool forceText, bool forceBinary,
                   AttachSource source);

// Splits Name into directory (ending in "/") and file name and finds the file; false after the
// failure note and the log lines.
bool FindAttachedFile(std::string& directory, std::string& fileName, AttachSource source);
uint8_t DecideFileEncoding(const std::string& directory, const std::string& fileName, bool forceText,
                           bool forceBinary);
void IncludeFileToBody(const std::string& directory, const std::string& fileName, bool plainText);
void EncodeFileIntoBody(const std::string& directory, const std::string& fileName);

// "*** " + the failure text for the file.
std::string AttachFailureNote(const std::string& fileName);

}  // namespace crv
