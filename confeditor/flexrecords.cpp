/*
 * Creates, reads, rewrites and deletes the editor's records in config.tdb and runs the archiver
 * command screens. AreaFix, NewsFix and filter records share one path: a FlexKind constant names
 * the coding, WriteRec and ReadRec move the record through a buffer of its fixed size, and Checked
 * reports a failure. A new record is written at once with its defaults, and the position that
 * comes back is the handle for later updates and deletes. Archiver tables and mailing lists go
 * through the foundation's own writers but report failures the same way.
 */
#include "confeditor/flexrecords.h"

#include <array>
#include <bitset>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "confeditor/support.h"
#include "foundation/log.h"
#include "foundation/shortstring.h"
#include "foundation/systemconfig.h"
#include "ui/desktop.h"
#include "ui/fieldeditor.h"
#include "ui/form.h"

namespace crv {

namespace {

// A failed write or read of config.tdb: the foundation has logged the cause; the user sees it too.
bool Checked(bool ok, const char* what) {
  // What completes the sentence, so it has to be a verb phrase: "write a filter" gives "Could not
  // write a filter in" and the file name. The result is handed on unchanged, which lets callers
  // return it directly.
  if (!ok) {
    WriteLog(1, std::string("Could not ") + what + " in " + FlexFileName());
    ShowError(std::string("Could not ") + what + " in " + FlexFileName());
  }
  return ok;
}

// How one kind of record is kept in config.tdb: its kind, its coding and the words of a failed write.
template <typename Rec, size_t Size>
struct FlexKind {
  uint16_t kind;
  // Size is part of the type: the coder gets a buffer of exactly Size bytes and must stay within
  // it.
  void (*encode)(const Rec&, uint8_t*);
  Rec (*decode)(const uint8_t*);
  const char* writeWhat;
};

constexpr FlexKind<AreaFixForwardRecord, kAreaFixForwardRecordSize> kAreaFixForwards{
    FlexAreaFixForward, EncodeAreaFixForwardRecord, DecodeAreaFixForwardRecord, "write an AreaFix forward"};
constexpr FlexKind<NewsFixForwardRecord, kNewsFixForwardRecordSize> kNewsFixForwards{
    FlexNewsFixForward, EncodeNewsFixForwardRecord, DecodeNewsFixForwardRecord, "write a NewsFix forward"};
constexpr FlexKind<FilterRecord, kFilterRecordSize> kFilters{FlexFilter, EncodeFilterRecord, DecodeFilterRecord,
                                                             "write a filter"};

// Position works both ways: with FlexNone the record is appended and its place is stored there,
// otherwise the record at that place is overwritten. The update functions pass their own by-value
// parameter, so their callers' position stays as it was.
template <typename Rec, size_t Size>
bool WriteRec(const FlexKind<Rec, Size>& k, int32_t& position, const Rec& rec) {
  // Zeroed first, so that bytes the coder does not set go to the file as zeros instead of stray
  // memory.
  std::array<uint8_t, Size> buf{};
  k.encode(rec, buf.data());
  return Checked(WriteFlexRecord(k.kind, static_cast<uint16_t>(Size), position, buf.data()), k.writeWhat);
}

// Size and position go to the file but not the kind, so the position must be that of a record of
// this type. Rec is assigned after a successful read; on failure it keeps its old contents.
template <typename Rec, size_t Size>
bool ReadRec(const FlexKind<Rec, Size>& k, int32_t position, Rec& rec) {
  std::array<uint8_t, Size> buf{};
  if (!Checked(ReadFlexAt(static_cast<uint16_t>(Size), position, buf.data()), "read a record")) return false;
  rec = k.decode(buf.data());
  return true;
}

// Works for the different kinds alike, as the position is enough. The record stays in the file at
// its old length and becomes kind 0, so the positions of the records behind it remain valid.
bool DeleteRec(int32_t position) { return Checked(DeleteFlexRecord(position), "delete a record"); }

// A new record: appended, Position where it went; -1 when it was not written.
template <typename Write>
bool Append(int32_t& position, Write write) {
  // Starting from FlexNone asks for an append, whatever the caller's position held before.
  int32_t at = FlexNone;
  if (!write(at)) {
    position = FlexNone;
    return false;
  }
  position = at;
  return true;
}

template <typename Rec, size_t Size>
bool AppendRec(const FlexKind<Rec, Size>& k, int32_t& position, const Rec& rec) {
  return Append(position, [&](int32_t& at) { return WriteRec(k, at, rec); });
}

bool WriteArchivers(uint16_t kind, const ArchiverRecord& rec, int32_t& position) {
  return Checked(WriteArchiverTable(kind, rec, position), "write the archiver table");
}

}  // namespace

int32_t ReadDosArchivers(ArchiverRecord& rec) { return ReadArchiverTable(FlexDosArchivers, rec); }
int32_t ReadOs2Archivers(ArchiverRecord& rec) { return ReadArchiverTable(FlexOs2Archivers, rec); }
int32_t ReadLinuxArchivers(ArchiverRecord& rec) { return ReadArchiverTable(FlexLinuxArchivers, rec); }
int32_t ReadWin32Archivers(ArchiverRecord& rec) { return ReadArchiverTable(FlexWin32Archivers, rec); }
bool WriteDosArchivers(const ArchiverRecord& rec, int32_t& position) {
  return WriteArchivers(FlexDosArchivers, rec, position);
}
bool WriteOs2Archivers(const ArchiverRecord& rec, int32_t& position) {
  return WriteArchivers(FlexOs2Archivers, rec, position);
}
bool WriteLinuxArchivers(const ArchiverRecord& rec, int32_t& position) {
  return WriteArchivers(FlexLinuxArchivers, rec, position);
}
bool WriteWin32Archivers(const ArchiverRecord& rec, int32_t& position) {
  return WriteArchivers(FlexWin32Archivers, rec, position);
}

bool NewAreaFixForward(int32_t& position, AreaFixForwardRecord& rec) {
  // A full reset keeps values from an earlier edit, such as a password, out of the new record.
  rec = AreaFixForwardRecord{};
  rec.AreaListType = 1;  // name-list
  rec.ManagerName = "Areafix";
  // Groups and export AKAs count from 1; a zero here would be out of range for the edit form.
  rec.Group = 1;
  rec.ExportAka = 1;
  return AppendRec(kAreaFixForwards, position, rec);
}

bool ReReadAreaFixForward(int32_t position, AreaFixForwardRecord& rec) {
  return ReadRec(kAreaFixForwards, position, rec);
}

bool UpdateAreaFixForward(int32_t position, const AreaFixForwardRecord& rec) {
  return WriteRec(kAreaFixForwards, position, rec);
}

bool DeleteAreaFixForward(int32_t position) { return DeleteRec(position); }

bool NewNewsFixForward(int32_t& position, NewsFixForwardRecord& rec) {
  // The fields are set one by one here, so a field added to the record needs its default in this
  // list too.
  rec.SystemName.clear();
  rec.AreasFile.clear();
  rec.Group = 1;
  return AppendRec(kNewsFixForwards, position, rec);
}

bool ReReadNewsFixForward(int32_t position, NewsFixForwardRecord& rec) {
  return ReadRec(kNewsFixForwards, position, rec);
}

bool UpdateNewsFixForward(int32_t position, const NewsFixForwardRecord& rec) {
  return WriteRec(kNewsFixForwards, position, rec);
}

bool DeleteNewsFixForward(int32_t position) { return DeleteRec(position); }

bool NewFilter(int32_t& position, FilterRecord& rec) {
  rec = FilterRecord{};
  rec.Direction = 3;
  rec.AddNote = 1;
  return AppendRec(kFilters, position, rec);
}

bool UpdateFilter(int32_t position, const FilterRecord& rec) {
  return WriteRec(kFilters, position, rec);
}

bool DeleteFilter(int32_t position) { return DeleteRec(position); }

bool NewMailingList(int32_t& position, MailingListRecord& rec) {
  rec = MailingListRecord{};
  // Set before the identifier is sought, so the early return also leaves FlexNone.
  // NewMailingListId has shown the error by then.
  position = FlexNone;
  rec.ListID = NewMailingListId();
  if (rec.ListID == kNoListId) return false;
  rec.NameInSubject = 1;
  rec.Aka = 1;
  rec.ListAddress = 1;  // higher
  rec.Domain = 1;
  rec.DefaultAccess = 0;  // full
  return Append(position, [&](int32_t& at) { return Checked(WriteMailingList(at, rec), "write a mailing list"); });
}

bool DeleteMailingList(int32_t position) { return DeleteRec(position); }

// Collects the identifiers in use from the file and then draws against them. The result is not
// reserved: it counts as used once a list carrying it is written, so write that list before asking
// for another.
uint16_t NewMailingListId() {
  // The 65535 bits take about 8 KB, kept on the heap instead of the stack. They stand for 0 to
  // 65534; the loop leaves out 65535, which is kNoListId, because bitset::set throws for an index
  // outside the set.
  auto used = std::make_unique<std::bitset<65535>>();
  MailingListRecord rec;
  int32_t position = FlexNone;
  for (bool ok = ReadFirstMailingList(rec, position); ok; ok = ReadNextMailingList(rec, position))
    if (rec.ListID < 65535) used->set(rec.ListID);
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 65534);
  // With half of the identifiers used, all 64 draws miss about once in 2 to the 64th tries. Misses
  // become likely when nearly all are taken, and then the scan in order settles whether one is
  // free.
  for (int i = 0; i < 64; ++i) {
    int id = draw(random);
    if (!used->test(static_cast<size_t>(id))) return static_cast<uint16_t>(id);
  }
  for (size_t id = 0; id < 65535; ++id)
    if (!used->test(id)) return static_cast<uint16_t>(id);
  WriteLog(1, "No free mailing list identifier is left");
  ShowError("No free mailing list identifier is left");
  return kNoListId;
}

// Edits rec itself through pointers held in the rows, so there is no separate copy to fall back
// on; storing the result is left to the caller.
void EditArchivers(ArchiverRecord& rec, std::string_view platformName) {
  // Label and command of each row: "UN" + a method edits its unpack command; OP1 has none.
  static const char* const kMethods[] = {"ARC", "ARJ", "LZH", "PAK", "ZIP", "ZOO", "RAR"};
  struct Row {
    std::string label;
    std::string* command;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < 7; ++i) {
    rows.push_back({kMethods[i], &rec.Pack[i]});
    rows.push_back({std::string("UN") + kMethods[i], &rec.Unpack[i]});
  }
  rows.push_back({"OP1", &rec.Pack[7]});
  rows.push_back({"GUS", &rec.Gus});
  // Padded to the 79 characters of the field mask; the trimming after the form closes keeps this
  // padding out of the file.
  for (Row& r : rows) *r.command = PadRight(79, *r.command);

  FormWindow form;
  OpenSettingsBox(form, 28, 4, 47, 18);
  form.WriteAt(29, 4, " " + std::string(platformName) + " Archivers ");
  int y = 5;
  for (Row& r : rows) {
    form.WriteAt(30, y, r.label);
    FieldAddLongOne(form, 36, y, 37, *r.command, std::string(79, '$'));
    FieldSetHelp(form, 0, r.label == "GUS" ? 0x005C0002 : 0x005C0001);
    ++y;
  }
  FormRun(form);
  form.Close();
  for (std::string& c : rec.Pack) c = Trim(c);
  for (std::string& c : rec.Unpack) c = Trim(c);
  rec.Gus = Trim(rec.Gus);
}

void EditArchiversSettings() {
  struct Platform {
    const char* label;
    const char* name;
    int32_t (*read)(ArchiverRecord&);
    bool (*write)(const ArchiverRecord&, int32_t&);
  };
  // This is also the order of the rows on the screen.
  static const Platform kPlatforms[] = {
      {"DOS Archivers", "DOS", ReadDosArchivers, WriteDosArchivers},
      {"OS/2 Archivers", "OS/2", ReadOs2Archivers, WriteOs2Archivers},
      {"Win32 Archivers", "Win32", ReadWin32Archivers, WriteWin32Archivers},
      {"Linux Archivers", "Linux", ReadLinuxArchivers, WriteLinuxArchivers},
  };
  static std::string dots = "...";
  FormWindow form;
  OpenSettingsBox(form, 6, 7, 72, 6);
  int y = 8;
  for (const Platform& p : kPlatforms) {
    form.WriteAt(8, y, p.label);
    // p refers to an element of the static table, so the reference stays valid as long as the form
    // runs.
    FieldAddList(form, 27, y, dots, [&p](FormWindow&) {
      ArchiverRecord rec;
      // The read gives -1 when the platform has no table yet, and the write then appends one;
      // otherwise the table is rewritten where it was found. Reading anew on each visit lets a
      // second visit find what the first one added.
      int32_t position = p.read(rec);
      EditArchivers(rec, p.name);
      // Leaving the screen writes the table, so that the defaults shown are the ones in force.
      p.write(rec, position);
    });
    ++y;
  }
  FormRun(form);
  form.Close();
}

}  // namespace crv
