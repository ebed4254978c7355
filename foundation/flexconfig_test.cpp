/*
 * Tests the flex configuration file through its public functions, comparing what they return with
 * the raw bytes on disk, the console text and the log. Each test builds an Installation, which
 * leaves config.tdb open; tests that need other contents close it, write their own bytes and open
 * it again. Records go through an encoder and WriteFlexRecord, then come back through the first
 * and next readers, with a position variable carrying the place in the file from call to call. The
 * open file, its held size and the database program setting outlive a single call, so the order of
 * steps inside a test matters. The archiver defaults are also run as real programs, which must be
 * installed along with python3.
 */
#include "foundation/flexconfig.h"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/bytes.h"
#include "foundation/databases.h"
#include "foundation/systemconfig.h"
#include "tests/installation.h"

namespace crv {
namespace {

using testutil::ConsoleCapture;
using testutil::Installation;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

// The file name is joined on without a slash, so dir() has to end in one.
std::string FlexPath(const Installation& inst) { return inst.dir() + "config.tdb"; }

// A raw record: length word, kind word, Size data bytes of Fill.
std::string RawRecord(uint16_t kind, uint16_t size, char fill = 'x') {
  std::string r(4, '\0');
  uint8_t head[4];
  // The length word counts its own four head bytes: 304 data bytes are stored as 308.
  PutU16(head, static_cast<uint16_t>(size + 4));
  PutU16(head + 2, kind);
  r.assign(reinterpret_cast<char*>(head), 4);
  return r + std::string(size, fill);
}

// Splits at white space and knows no quoting, so an argument cannot contain a space; an empty
// command gives an empty list.
std::vector<std::string> Words(const std::string& command) {
  std::istringstream in(command);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

TEST(FlexConfig, NewFileHasOnlyItsHeadAndTheDefaults) {
  Installation inst("flexnew");
  ASSERT_TRUE(FlexFileIsOpen());
  EXPECT_EQ(FlexFileName(), FlexPath(inst));
  EXPECT_EQ(ReadFileBytes(FlexPath(inst)), std::string("Carvelink Flex Config v01\x1A"));
  struct stat st {};
  ASSERT_EQ(stat(FlexPath(inst).c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ArchiverRecord lnx;
  // FlexNone as the result tells that no table is stored and the record was filled from the
  // defaults. Index 4 is ZIP, 1 is ARJ and 7 is OP1, which has no default command.
  EXPECT_EQ(ReadArchiverCommands(lnx), FlexNone);
  EXPECT_EQ(lnx.Pack[4], "zip -j -q");
  EXPECT_EQ(lnx.Unpack[4], "unzip -o -j -qq");
  EXPECT_EQ(lnx.Pack[1], "arj a -e");
  EXPECT_EQ(lnx.Unpack[1], "arj e -n");
  EXPECT_EQ(lnx.Pack[7], "");
  EXPECT_EQ(lnx.Gus, "");
  ArchiverRecord os2;
  EXPECT_EQ(ReadArchiverTable(FlexOs2Archivers, os2), FlexNone);
  EXPECT_EQ(os2.Pack[4], "zip -a");
  EXPECT_EQ(os2.Unpack[4], "pkunzip -o");
  EXPECT_EQ(os2.Pack[0], "pkpak -oct a");
  EXPECT_EQ(os2.Unpack[3], "pak e /wn");
  // lnx still holds the zip command from the read above, so the empty string below shows that the
  // record was cleared and not just left alone. The program setting is put back afterwards because
  // it lasts beyond this call.
  SetDatabaseProgram(DbProgram::RouteTest);
  EXPECT_EQ(ReadArchiverCommands(lnx), FlexNone);
  EXPECT_EQ(lnx.Pack[4], "");
  SetDatabaseProgram(DbProgram::Gateway);
  // Nothing is written for a missing table.
  EXPECT_EQ(ReadFileBytes(FlexPath(inst)).size(), 26u);
}

TEST(FlexConfig, OpenRefusesOtherVersionsAndNeverReplacesAFile) {
  Installation inst("flexopen");
  CloseFlexFile();
  // Differs from the accepted head in one digit and has the same 26 bytes, so the refusal must
  // come from comparing the text, not from the length. The valid filter behind it makes sure there
  // is something to lose if the file were replaced.
  std::string v02 = std::string("Carvelink Flex Config v02\x1A") + RawRecord(FlexFilter, 304);
  ASSERT_TRUE(WriteFileBytes(FlexPath(inst), v02));
  {
    // The inner block ends this capture before the second one starts further down.
    ConsoleCapture cap;
    EXPECT_FALSE(OpenFlexFile());
    EXPECT_EQ(cap.Text(), "\xFE Incompatible database type for config.tdb\n");
  }
  EXPECT_FALSE(FlexFileIsOpen());
  EXPECT_EQ(ReadFileBytes(FlexPath(inst)), v02);

  std::filesystem::remove(FlexPath(inst));
  // A directory under the file's name exists but cannot be opened as a file, which separates a
  // failed open from a missing file: nothing may be created in its place.
  std::filesystem::create_directory(FlexPath(inst));
  std::string cwd = std::filesystem::current_path();
  // OpenFlexFile falls back to the current directory, so the test moves to the parent of the
  // installation, where a config.tdb lying in the directory the tests were started from cannot be
  // picked up.
  std::filesystem::current_path(inst.dir() + "..");
  ConsoleCapture cap;
  bool ok = OpenFlexFile();
  std::string text = cap.Text();
  // The working directory belongs to the whole process, so it is restored before the results are
  // checked.
  std::filesystem::current_path(cwd);
  EXPECT_FALSE(ok);
  EXPECT_EQ(text, "\xFE Cannot open " + FlexPath(inst) + "\n");
  EXPECT_TRUE(std::filesystem::is_directory(FlexPath(inst)));
}

TEST(FlexConfig, RecordsOfEveryKindAreWrittenReadIteratedAndDeleted) {
  Installation inst("flexkinds");
  ArchiverRecord arc = DefaultArchiverCommands(FlexLinuxArchivers);
  // Index 7 is OP1, empty in the defaults, so reading this text back proves that the table came
  // from the file.
  arc.Pack[8 - 1] = "op1 pack";
  arc.Gus = "gus x";
  int32_t arcPos = FlexNone;
  ASSERT_TRUE(WriteArchiverTable(FlexLinuxArchivers, arc, arcPos));
  // The first record starts directly behind the 26-byte head. With 1360 data bytes and 4 of head
  // it ends at 1390, where the DOS table follows.
  EXPECT_EQ(arcPos, 26);
  int32_t dosPos = FlexNone;
  ArchiverRecord dos = DefaultArchiverCommands(FlexDosArchivers);
  dos.Pack[0] = "arc a";
  ASSERT_TRUE(WriteArchiverTable(FlexDosArchivers, dos, dosPos));

  FilterRecord f1;
  f1.Kinds = 2;
  f1.Direction = 3;
  f1.SearchText = "spam";
  f1.Action = 4;
  f1.Address = FtnAddress{2, 200, 300, 1, "fidonet"};
  f1.Email = "a@b.c";
  f1.Argument = "BADAREA";
  // The copies differ from f1 in the search text alone, which is how the iteration below tells
  // them apart.
  FilterRecord f2 = f1;
  f2.SearchText = "second";
  FilterRecord f3 = f1;
  f3.SearchText = "third";
  uint8_t buf[kFilterRecordSize];
  // Each position starts negative, so each write appends and hands back the offset it used. The
  // filters land at 2754, 3178 and 3552, with the AreaFix record (116 bytes in all) and the
  // NewsFix record (66) between them, so a reader must step by each record's own length.
  int32_t p1 = FlexNone, p2 = FlexNone, p3 = FlexNone;
  EncodeFilterRecord(f1, buf);
  ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, p1, buf));
  AreaFixForwardRecord af;
  af.Uplink = FtnAddress{2, 1, 2, 0, ""};
  af.AreaListPath = "/lists/areas.bbs";
  af.ManagerName = "Areafix";
  af.Password = "pw";
  af.Group = 5;
  af.ExportAka = 1;
  uint8_t afBuf[kAreaFixForwardRecordSize];
  EncodeAreaFixForwardRecord(af, afBuf);
  int32_t afPos = FlexNone;
  ASSERT_TRUE(WriteFlexRecord(FlexAreaFixForward, kAreaFixForwardRecordSize, afPos, afBuf));
  EncodeFilterRecord(f2, buf);
  ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, p2, buf));
  NewsFixForwardRecord nf;
  nf.SystemName = "uplink";
  nf.AreasFile = "/lists/newsgroups";
  nf.Group = 9;
  uint8_t nfBuf[kNewsFixForwardRecordSize];
  EncodeNewsFixForwardRecord(nf, nfBuf);
  int32_t nfPos = FlexNone;
  ASSERT_TRUE(WriteFlexRecord(FlexNewsFixForward, kNewsFixForwardRecordSize, nfPos, nfBuf));
  EncodeFilterRecord(f3, buf);
  ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, p3, buf));
  MailingListRecord ml;
  ml.ListID = 1234;
  ml.Name = "crv-users";
  ml.AreaName = "CRV.USERS";
  ml.LastMsgNumber = 17;
  int32_t mlPos = FlexNone;
  ASSERT_TRUE(WriteMailingList(mlPos, ml));

  // Archiver tables by platform.
  ArchiverRecord got;
  EXPECT_EQ(ReadArchiverCommands(got), arcPos);
  EXPECT_EQ(got.Pack[7], "op1 pack");
  EXPECT_EQ(got.Gus, "gus x");
  EXPECT_EQ(ReadArchiverTable(FlexDosArchivers, got), dosPos);
  EXPECT_EQ(got.Pack[0], "arc a");
  // No kind 7 record was written; the tables of the other platforms must not be taken for it.
  EXPECT_EQ(ReadArchiverTable(FlexWin32Archivers, got), FlexNone);

  // Filters in stored order, across records of other kinds.
  std::vector<std::string> texts;
  std::vector<int32_t> positions;
  FilterRecord f;
  int32_t pos = FlexNone;
  // pos is input and output of ReadNextFilter: it goes in as the current record and comes out as
  // the next one, or as FlexNone at the end, which the check after the loop relies on.
  for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) {
    texts.push_back(f.SearchText);
    positions.push_back(pos);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"spam", "second", "third"}));
  EXPECT_EQ(positions, (std::vector<int32_t>{p1, p2, p3}));
  EXPECT_EQ(pos, FlexNone);
  ASSERT_TRUE(ReReadFilter(p2, f));
  EXPECT_EQ(f.SearchText, "second");
  EXPECT_EQ(f.Address.domain, "fidonet");
  EXPECT_EQ(f.Argument, "BADAREA");

  AreaFixForwardRecord afGot;
  ASSERT_TRUE(ReadFirstAreaFixForward(afGot, pos));
  EXPECT_EQ(pos, afPos);
  EXPECT_EQ(afGot.AreaListPath, "/lists/areas.bbs");
  EXPECT_EQ(afGot.Group, 5);
  EXPECT_FALSE(ReadNextAreaFixForward(afGot, pos));
  NewsFixForwardRecord nfGot;
  ASSERT_TRUE(ReadFirstNewsFixForward(nfGot, pos));
  EXPECT_EQ(nfGot.SystemName, "uplink");
  EXPECT_EQ(nfGot.Group, 9);
  MailingListRecord mlGot;
  ASSERT_TRUE(ReadFirstMailingList(mlGot, pos));
  EXPECT_EQ(pos, mlPos);
  EXPECT_EQ(mlGot.ListID, 1234);
  EXPECT_EQ(mlGot.LastMsgNumber, 17u);

  // The gateway rewrites a list in place; position -1 appends.
  size_t size = ReadFileBytes(FlexPath(inst)).size();
  mlGot.LastMsgNumber = 18;
  // pos still names the list found by ReadFirstMailingList, so this replaces the 324 bytes there
  // and the file keeps its size.
  ASSERT_TRUE(WriteMailingList(pos, mlGot));
  EXPECT_EQ(pos, mlPos);
  EXPECT_EQ(ReadFileBytes(FlexPath(inst)).size(), size);
  ASSERT_TRUE(ReReadMailingList(mlPos, mlGot));
  EXPECT_EQ(mlGot.LastMsgNumber, 18u);
  int32_t appended = FlexNone;
  ASSERT_TRUE(WriteMailingList(appended, ml));
  // An appended record begins at the former end of the file, so its position equals the size
  // measured before.
  EXPECT_EQ(appended, static_cast<int32_t>(size));
  // A record of another size is never written over a record.
  EXPECT_FALSE(WriteFlexRecord(FlexFilter, kFilterRecordSize, afPos, buf));

  // Deleting leaves a kind-0 record of the same length that every reader skips.
  ASSERT_TRUE(DeleteFlexRecord(p2));
  texts.clear();
  for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) texts.push_back(f.SearchText);
  EXPECT_EQ(texts, (std::vector<std::string>{"spam", "third"}));
  std::string bytes = ReadFileBytes(FlexPath(inst));
  // Points into bytes, which must stay alive and unchanged while rec is used.
  const uint8_t* rec = reinterpret_cast<const uint8_t*>(bytes.data()) + p2;
  EXPECT_EQ(GetU16(rec), kFilterRecordSize + 4);
  EXPECT_EQ(GetU16(rec + 2), FlexDeleted);
  ASSERT_TRUE(DeleteFlexRecord(afPos));
  EXPECT_FALSE(ReadFirstAreaFixForward(afGot, pos));
  EXPECT_EQ(pos, FlexNone);

  // The independent reader sees the same records.
  std::string out;
  // The script reads the file from another process while it is still open here, so the writes must
  // already be visible outside this program. It prints the total length, head included: 308 for a
  // filter, 324 for a list, 1364 for an archiver table.
  ASSERT_EQ(testutil::RunProgram({"python3", std::string(CRV_SOURCE_DIR) + "/tests/read_databases.py",
                                  inst.dir()},
                                 &out),
            0);
  // The deleted filter is still listed, with kind 0 and its full length, because the length is
  // what leads to the record after it.
  EXPECT_NE(out.find("flexrec\tpos=" + std::to_string(p2) + "\tkind=0000\tlen=308"), std::string::npos)
      << out;
  EXPECT_NE(out.find("flexrec\tpos=" + std::to_string(mlPos) + "\tkind=0201\tlen=324"),
            std::string::npos);
  EXPECT_NE(out.find("flexrec\tpos=26\tkind=0006\tlen=1364"), std::string::npos);
}

TEST(FlexConfig, DamagedFilesEndTheScanWithALogLine) {
  struct Case {
    const char* what;
    std::string records;
    std::string log;
  };
  std::string tooShort(4, '\0');
  // A total length of 2 is less than the 4 bytes of the head itself, so no record can have it.
  PutU16(reinterpret_cast<uint8_t*>(tooShort.data()), 2);
  PutU16(reinterpret_cast<uint8_t*>(tooShort.data()) + 2, 7);
  // In two cases a sound filter follows the damaged record, and the scan must still fail: once a
  // length is wrong, the start of the next record is unknown. A zero length would keep a scan on
  // the same spot forever. The cut-off table claims 1364 bytes where 600 are left.
  const Case cases[] = {
      {"filter of 300 bytes", RawRecord(FlexFilter, 300),
       "[ReadFirst] Wrong flex length at 26, type 0101, len 304, db len 300"},
      {"length below the head", tooShort + RawRecord(FlexFilter, 304),
       "[ReadFirst] Damaged flex record at 26, len 2"},
      {"length past the end", RawRecord(FlexOs2Archivers, 1360).substr(0, 600),
       "[ReadFirst] Damaged flex record at 26, len 1364"},
      {"zero length", std::string(8, '\0') + RawRecord(FlexFilter, 304),
       "[ReadFirst] Damaged flex record at 26, len 0"},
  };
  for (const Case& c : cases) {
    Installation inst("flexdamage");
    CloseFlexFile();
    ASSERT_TRUE(WriteFileBytes(FlexPath(inst), std::string(kFlexHead) + c.records));
    ASSERT_TRUE(OpenFlexFile());
    FilterRecord f;
    int32_t pos = 0;
    EXPECT_FALSE(ReadFirstFilter(f, pos)) << c.what;
    inst.Close();
    EXPECT_NE(inst.LogText().find(c.log), std::string::npos) << c.what << "\n" << inst.LogText();
  }
  // A second filter of another length ends the iteration after the first.
  Installation inst("flexnext");
  CloseFlexFile();
  // The first filter takes 308 bytes, so the second starts at 26 + 308 = 334, the position named
  // in the log line. That line gives the first record's total length, 308, while the second has
  // 204.
  ASSERT_TRUE(WriteFileBytes(FlexPath(inst), std::string(kFlexHead) + RawRecord(FlexFilter, 304) +
                                                 RawRecord(FlexFilter, 200)));
  ASSERT_TRUE(OpenFlexFile());
  FilterRecord f;
  int32_t pos = 0;
  ASSERT_TRUE(ReadFirstFilter(f, pos));
  EXPECT_FALSE(ReadNextFilter(f, pos));
  // The file is 538 bytes long, so this position lies far behind its end; it must be refused and
  // reset to FlexNone.
  int32_t bad = 99999;
  EXPECT_FALSE(ReadNextFilter(f, bad));
  EXPECT_EQ(bad, FlexNone);
  inst.Close();
  EXPECT_NE(inst.LogText().find("[ReadNext] Wrong flex length at 334, type 0101, 1stlen 308"),
            std::string::npos)
      << inst.LogText();
  EXPECT_NE(inst.LogText().find("[ReadNext] Invalid flex pos on entry"), std::string::npos);
}

// CRC-16 of LHA headers (reflected polynomial 0xA001, start 0).
uint16_t Crc16(const std::string& data) {
  uint16_t crc = 0;
  for (unsigned char c : data) {
    crc ^= c;
    // Works from the low bit up, applying the polynomial whenever a 1 is shifted out. The single
    // byte 0x01 ends as 0xC0C1.
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// A level-0 LHA archive holding Name stored (-lh0-), as an FTN uplink might send it.
std::string StoredLhaArchive(const std::string& name, const std::string& content) {
  // h leaves out the first two bytes of the header, its size and its checksum, because neither
  // counts itself and both can be worked out only when the rest is complete.
  std::string h = "-lh0-";
  uint8_t b[4];
  PutU32(b, static_cast<uint32_t>(content.size()));
  // The packed and the unpacked size are the same number, since the content is stored without
  // compression.
  h.append(reinterpret_cast<char*>(b), 4);
  h.append(reinterpret_cast<char*>(b), 4);
  PutU32(b, 0x5A210000);  // a DOS date and time
  h.append(reinterpret_cast<char*>(b), 4);
  // Attribute byte, then header level 0, then the length of the name in a single byte.
  h += '\x20';
  h += '\0';
  h += static_cast<char>(name.size());
  h += name;
  PutU16(b, Crc16(content));
  h.append(reinterpret_cast<char*>(b), 2);
  uint8_t sum = 0;
  // The checksum is the sum of the header bytes modulo 256.
  for (unsigned char c : h) sum = static_cast<uint8_t>(sum + c);
  // The size byte holds 22 plus the name length, 34 for a 12-character name, so a name may have at
  // most 233 characters. The zero byte at the end marks the end of the archive.
  return std::string(1, static_cast<char>(h.size())) + static_cast<char>(sum) + h + content +
         std::string(1, '\0');
}

// The Linux defaults pack a packet without its directory and unpack it into the directory the
// unpacker runs in, with Debian's archivers (lhasa only unpacks).
TEST(FlexConfig, LinuxArchiverDefaultsWorkWithDebiansArchivers) {
  Installation inst("flexarc");
  ArchiverRecord arc;
  ReadArchiverCommands(arc);
  // The length is passed because the text contains a zero byte, at which a plain literal would be
  // cut after four characters.
  std::string content("PKT\x02\x00 data", 10);
  struct Case {
    int method;
    const char* magic;
  };
  for (Case c : {Case{4, "PK\x03\x04"}, Case{1, "\x60\xEA"}}) {
    SCOPED_TRACE(arc.Pack[c.method]);
    std::string base = inst.dir() + "m" + std::to_string(c.method) + "/";
    // The packet lies one directory below the archive, so a packer that stored paths would be
    // noticed when the archive is unpacked.
    std::filesystem::create_directories(base + "out/sub");
    std::filesystem::create_directories(base + "in");
    std::string packet = base + "out/sub/0000ffff.pkt";
    ASSERT_TRUE(WriteFileBytes(packet, content));
    std::string archive = base + "out/0000ffff.mo0";

    // The command supplies the program and its options; the archive and then the packet are added
    // as separate arguments, so their paths are not split at spaces.
    std::vector<std::string> pack = Words(arc.Pack[c.method]);
    pack.push_back(archive);
    pack.push_back(packet);
    std::string out;
    ASSERT_EQ(testutil::RunProgram(pack, &out), 0) << out;
    std::string bytes = ReadFileBytes(archive);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, std::string(c.magic).size()), c.magic);

    std::vector<std::string> unpack = Words(arc.Unpack[c.method]);
    unpack.push_back(archive);
    // The last argument is the directory the unpacker runs in; the archive is given by its path in
    // out.
    ASSERT_EQ(testutil::RunProgram(unpack, &out, base + "in"), 0) << out;
    EXPECT_EQ(ReadFileBytes(base + "in/0000ffff.pkt"), content);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(base + "in"))
      names.push_back(e.path().filename());
    // The listing does not descend, so a lone packet name means that no subdirectory was unpacked.
    EXPECT_EQ(names, (std::vector<std::string>{"0000ffff.pkt"}));
  }
  // Unpacking a zip again overwrites without asking.
  std::vector<std::string> unzip = Words(arc.Unpack[4]);
  unzip.push_back(inst.dir() + "m4/out/0000ffff.mo0");
  std::string out;
  // The packet from the loop is still in this directory. Without -o unzip would ask before
  // replacing it, and with -qq it has nothing to print.
  ASSERT_EQ(testutil::RunProgram(unzip, &out, inst.dir() + "m4/in"), 0) << out;
  EXPECT_EQ(out, "");

  std::filesystem::create_directories(inst.dir() + "lzh");
  // The archive is built by hand because lhasa cannot create one.
  ASSERT_TRUE(WriteFileBytes(inst.dir() + "0000ffff.lzh", StoredLhaArchive("0000ffff.pkt", content)));
  std::vector<std::string> unlha = Words(arc.Unpack[2]);
  unlha.push_back(inst.dir() + "0000ffff.lzh");
  ASSERT_EQ(testutil::RunProgram(unlha, &out, inst.dir() + "lzh"), 0) << out;
  EXPECT_EQ(ReadFileBytes(inst.dir() + "lzh/0000ffff.pkt"), content);
}

}  // namespace
}  // namespace crv

namespace crv {
namespace {

// While the size is held (a packet being tossed), filters this program writes are still found;
// another program's are found once the hold ends.
TEST(FlexConfig, AHeldSizeFollowsOwnWritesAndIsReadAfreshAfterTheHold) {
  testutil::Installation inst("flexhold");
  FilterRecord f;
  int32_t pos = FlexNone;
  HoldFlexFileSize();
  // This read under the hold fixes the size at 26 bytes, so the filter written next is found only
  // if the write moves the held size on to 334.
  EXPECT_FALSE(ReadFirstFilter(f, pos));
  f.SearchText = "ours";
  uint8_t buf[kFilterRecordSize];
  EncodeFilterRecord(f, buf);
  int32_t at = FlexNone;
  ASSERT_TRUE(WriteFlexRecord(FlexFilter, kFilterRecordSize, at, buf));
  ASSERT_TRUE(ReadFirstFilter(f, pos));
  EXPECT_EQ(f.SearchText, "ours");
  // Another program appends a filter.
  f.SearchText = "theirs";
  EncodeFilterRecord(f, buf);
  std::string raw(4, '\0');
  PutU16(reinterpret_cast<uint8_t*>(raw.data()), static_cast<uint16_t>(kFilterRecordSize + 4));
  PutU16(reinterpret_cast<uint8_t*>(raw.data()) + 2, FlexFilter);
  raw.append(reinterpret_cast<const char*>(buf), kFilterRecordSize);
  const std::string file = FlexFileName();
  // Puts the record into the file without WriteFlexRecord, so the held size stays at 334 while the
  // file grows to 642.
  ASSERT_TRUE(testutil::WriteFileBytes(file, testutil::ReadFileBytes(file) + raw));
  auto count = [&] {
    int n = 0;
    for (bool ok = ReadFirstFilter(f, pos); ok; ok = ReadNextFilter(f, pos)) ++n;
    return n;
  };
  // The second filter starts exactly at the held size and so counts as beyond the end until the
  // release.
  EXPECT_EQ(count(), 1);
  ReleaseFlexFileSize();
  EXPECT_EQ(count(), 2);
}

}  // namespace
}  // namespace crv
