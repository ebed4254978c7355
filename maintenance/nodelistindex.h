// NODELIST: nodelist.tdb, the index of every zone, net and node listed in the nodelist files the
// NODELIST statements of route.tdb name (one block per file, in the order of the statements). The
// index is built in a temporary file beside the old one and takes its place only when at least
// one nodelist went into it.
#pragma once

#include <string>

namespace crv {

// True when the index was built and put in place. With no statement the old index is removed;
// when nothing could be indexed the old one stays. Both end false.
bool BuildNodelistIndex();

// The file to index for one statement (a directory and a base name): of the plain files NAME.nnn
// (any case, an extension beginning with up to three digits) the newest by last-write time.
// Empty after logging "Nothing found matching ".
std::string PickNodelistFile(const std::string& path);

// Appends the block of one nodelist file to Index; false (Index unchanged) when it cannot be read.
bool AddNodelistFile(const std::string& fileName, std::string& index);

}  // namespace crv
