/*
 * Builds nodelist.tdb from the nodelists that NodelistFileList names, so that list must be filled
 * before BuildNodelistIndex is called. For each entry the newest matching file is picked and read
 * line by line into a block of its own: Zone, Host and Region lines open records, and the other
 * accepted lines add node numbers. BlockWriter holds one net back until the next begins and fills
 * in a zone's length once its record is complete. Finished blocks collect in memory, and the file
 * on disk is replaced in one step at the end.
 */
#include "maintenance/nodelistindex.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "delivery/routetdb.h"
#include "foundation/indexreaders.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "platform/files.h"

namespace crv {

namespace {

constexpr size_t kMaxZoneLen = 0xFFFF;

void PutU16At(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

void AppendU16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

// A field of a nodelist line as a node, net or zone number; false for anything but 0..65535.
bool NodelistNumber(std::string_view text, uint16_t& value) {
  const std::string digits = Trim(text);
  if (digits.empty()) return false;
  uint32_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit so that v cannot overflow, however long the field is: it is at most
    // 65535 before a step and 655359 after it. 70000 is refused at its fifth digit.
    if (v > 0xFFFF) return false;
  }
  value = static_cast<uint16_t>(v);
  return true;
}

// The block of one nodelist file while it is read: the open zone record and the pending net.
class BlockWriter {
 public:
  explicit BlockWriter(std::string& block) : block_(block) {}

  // FlushNet comes before CloseZone because the pending net still belongs to the old zone and has
  // to count in its length. The length word is written as 0 and filled in by CloseZone. A Zone
  // line also opens the net of the same number, so Zone 2 starts net 2.
  void OpenZone(uint16_t zone) {
    FlushNet();
    CloseZone();
    zone_ = zone;
    zoneAt_ = block_.size();
    AppendU16(block_, zone);
    AppendU16(block_, 0);
    zoneOpen_ = true;
    StartNet(zone);
  }

  // Writes the pending net and starts the net with the number.
  void OpenNet(uint16_t net) {
    FlushNet();
    StartNet(net);
  }

  void AddNode(uint16_t node) {
    const bool small = node < 256;
    const size_t held = small ? small_.size() : large_.size();
    // A net record counts each list in one byte, so a full list is written out and the net goes on
    // in another record with the same number.
    if (held >= kNodelistMaxNodesPerList) FlushNet();
    if (small) {
      small_.push_back(static_cast<uint8_t>(node));
    } else {
      large_.push_back(node);
    }
  }

  void Finish() {
    FlushNet();
    CloseZone();
  }

 private:
  void StartNet(uint16_t net) {
    net_ = net;
    small_.clear();
    large_.clear();
  }

  // The pending net record; a zone whose length word cannot take it goes on in a new record of
  // the same zone.
  void FlushNet() {
    if (!zoneOpen_) return;
    const size_t size = kNodelistNetHeadSize + small_.size() + 2 * large_.size();
    // The left side is the zone's length with this record added. With 65530 bytes held, a record
    // of 10 would make 65540, which 16 bits cannot hold.
    if (block_.size() - zoneAt_ - kNodelistZoneHeadSize + size > kMaxZoneLen) {
      CloseZone();
      zoneAt_ = block_.size();
      AppendU16(block_, zone_);
      AppendU16(block_, 0);
      zoneOpen_ = true;
    }
    AppendU16(block_, net_);
    block_.push_back(static_cast<char>(small_.size()));
    block_.push_back(static_cast<char>(large_.size()));
    block_.append(small_.begin(), small_.end());
    for (uint16_t n : large_) AppendU16(block_, n);
    small_.clear();
    large_.clear();
  }

  void CloseZone() {
    if (!zoneOpen_) return;
    PutU16At(block_, zoneAt_ + 2, static_cast<uint16_t>(block_.size() - zoneAt_ - kNodelistZoneHeadSize));
    zoneOpen_ = false;
  }

  std::string& block_;
  bool zoneOpen_ = false;
  uint16_t zone_ = 0;
  // An offset and not a pointer, because block_ may move its storage as it grows.
  size_t zoneAt_ = 0;
  uint16_t net_ = 0xFFFF;
  std::vector<uint8_t> small_;
  std::vector<uint16_t> large_;
};

bool DigitsOnly(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::string PickNodelistFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = path.substr(0, slash + 1);
  std::string base = path.substr(slash + 1);
  const size_t wild = base.find(".*");
  if (wild != std::string::npos) base.resize(wild);

  std::vector<std::string> names;
  platform::ListDirectory(dir, names);
  std::string chosen;
  struct timespec chosenTime = {0, 0};
  for (const std::string& name : names) {
    const size_t dot = name.find('.');
    // A name without a dot gives npos here and is dropped before the substr call. An extension
    // such as Z07 fails the digit check that follows, while 123a passes, as just its first three
    // characters are tested.
    if (dot != base.size() || !EqualNoCase(std::string_view(name).substr(0, dot), base)) continue;
    if (!DigitsOnly(std::string_view(name).substr(dot + 1, 3))) continue;
    struct stat st;
    if (::stat((dir + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Equal times down to the nanosecond are settled by the greater name, so the choice does not
    // depend on the directory order: NODELIST.359 wins over NODELIST.352.
    const bool newer = chosen.empty() || st.st_mtim.tv_sec > chosenTime.tv_sec ||
                       (st.st_mtim.tv_sec == chosenTime.tv_sec &&
                        (st.st_mtim.tv_nsec > chosenTime.tv_nsec ||
                         (st.st_mtim.tv_nsec == chosenTime.tv_nsec && name > chosen)));
    if (newer) {
      chosen = name;
      chosenTime = st.st_mtim;
    }
  }
  if (chosen.empty()) {
    WriteLog(1, "Nothing found matching " + path + ".*");
    return "";
  }
  return dir + chosen;
}

bool AddNodelistFile(const std::string& fileName, std::string& index) {
  FILE* in = std::fopen(fileName.c_str(), "rb");
  if (in == nullptr) {
    WriteLogIoError(IoErrorCode(errno), "Error opening " + fileName);
    return false;
  }
  WriteLog(6, "Adding " + fileName);
  const size_t slash = fileName.rfind('/');
  std::string block(kNodelistBlockHeadSize, '\0');
  NodelistFileBlock head;
  head.FileName = fileName.substr(slash == std::string::npos ? 0 : slash + 1);
  BlockWriter writer(block);
  bool zoneSeen = false;
  bool skippedBeforeZone = false;
  char* raw = nullptr;
  size_t cap = 0;
  ssize_t got;
  while ((got = ::getline(&raw, &cap, in)) >= 0) {
    std::string_view line(raw, static_cast<size_t>(got));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == '\x1a')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line[0] == ';') continue;
    const size_t comma = line.find(',');
    // An ordinary node line starts with its comma and so has an empty keyword. A line without any
    // comma gets an empty field, which NodelistNumber refuses, so it is logged and skipped.
    const std::string_view keyword = comma == std::string_view::npos ? std::string_view() : line.substr(0, comma);
    if (keyword == "Down" || keyword == "Hold" || keyword == "Point") continue;
    std::string_view field = comma == std::string_view::npos ? std::string_view() : line.substr(comma + 1);
    field = field.substr(0, field.find(','));
    uint16_t number = 0;
    if (!NodelistNumber(field, number)) {
      WriteLog(2, "Error in " + std::string(line));
      continue;
    }
    if (keyword == "Zone") {
      writer.OpenZone(number);
      zoneSeen = true;
      // The Zone or Host itself is node 0 of the net just opened, so Host 500 adds node 0 to net
      // 500 below.
      number = 0;
    } else if (!zoneSeen) {
      if (!skippedBeforeZone) WriteLog(2, "Skipping the lines before the first Zone line of " + fileName);
      skippedBeforeZone = true;
      continue;
    } else if (keyword == "Host" || keyword == "Region") {
      writer.OpenNet(number);
      number = 0;
    }
    writer.AddNode(number);
  }
  std::free(raw);
  const bool readError = std::ferror(in) != 0;
  const int err = errno;
  std::fclose(in);
  if (readError) {
    WriteLogIoError(IoErrorCode(err), "Error reading " + fileName);
    return false;
  }
  writer.Finish();
  head.BlockLen = static_cast<int32_t>(block.size() - kNodelistBlockHeadSize);
  PutNodelistBlockHead(reinterpret_cast<uint8_t*>(block.data()), head);
  index += block;
  return true;
}

bool BuildNodelistIndex() {
  const std::string path = SysCfg.SystemPath + kNodelistIndexFileName;
  WriteLog(6, "Building " + path);
  if (NodelistFileList.Count() == 0) {
    WriteLog(1, "No NODELIST statements in ROUTE.TDB found!!");
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      WriteLogIoError(IoErrorCode(errno), "Error deleting " + path);
    }
    return false;
  }
  std::string index;
  int indexed = 0;
  for (std::string* statement = NodelistFileList.First(); statement != nullptr;
       statement = NodelistFileList.Next()) {
    const std::string file = PickNodelistFile(*statement);
    // A list that cannot be found or read is passed over; one good list is enough for a new index.
    if (!file.empty() && AddNodelistFile(file, index)) ++indexed;
  }
  if (indexed == 0) {
    WriteLog(1, "No nodelist could be indexed, " + path + " left as it was");
    return false;
  }
  const int rc = platform::ReplaceFileAtomically(path, index);
  if (rc != 0) {
    WriteLogIoError(IoErrorCode(rc), "Error creating " + path);
    return false;
  }
  WriteLog(6, "Completed building " + path);
  return true;
}

}  // namespace crv
