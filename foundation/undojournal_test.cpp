#include "foundation/undojournal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/shortstring.h"
#include "platform/files.h"

namespace crv {
namespace {

namespace fs = std::filesystem;

// The files of a directory with their bytes.
using Tree = std::map<std::string, std::string>;

Tree ReadTree(const std::string& dir) {
  Tree t;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() == ".jnl") continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(static_cast<size_t>(fs::file_size(e.path())), '\0');
    EXPECT_EQ(platform::ReadUpToAt(fd, bytes.data(), bytes.size(), 0), static_cast<int64_t>(bytes.size()));
    ::close(fd);
    t[e.path().filename().string()] = bytes;
  }
  return t;
}

void WriteTree(const std::string& dir, const Tree& t) {
  for (const auto& e : fs::directory_iterator(dir)) fs::remove(e.path());
  for (const auto& [name, bytes] : t) {
    int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::WriteFully(fd, bytes), 0);
    ::close(fd);
  }
}

int PutWhole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const int rc = platform::WriteFully(fd, bytes);
  ::close(fd);
  return rc;
}

UndoMark MarkOf(uint8_t v) {
  UndoMark m{};
  m.fill(v);
  return m;
}

// One change of a group as a writer makes it: the announcement, then the change itself. A stop
// may come before, between or after the two.
struct Change {
  std::function<bool()> announce;
  std::function<void()> apply;
};

class UndoJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/crv-undo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
    journal_ = dir_ + "group.jnl";
  }
  void TearDown() override {
    UndoJournal_Stop();
    for (int fd : fds_) ::close(fd);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  int Open(const std::string& name) {
    int fd = ::open((dir_ + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    fds_.push_back(fd);
    return fd;
  }
  void CloseAll() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

  // Writes at Pos (-1: at the end) after announcing it.
  Change Write(const std::string& name, int64_t pos, std::string bytes) {
    auto fd = std::make_shared<int>(-1);
    return {[=, this] {
              *fd = Open(name);
              return UndoJournal_BeforeWrite(*fd, pos, bytes.size());
            },
            [=] {
              const off_t at = pos >= 0 ? pos : ::lseek(*fd, 0, SEEK_END);
              ASSERT_TRUE(platform::WriteFullyAt(*fd, bytes.data(), bytes.size(), at));
            }};
  }
  Change Truncate(const std::string& name, int64_t length) {
    auto fd = std::make_shared<int>(-1);
    return {[=, this] {
              *fd = Open(name);
              return UndoJournal_BeforeTruncate(*fd, length);
            },
            [=] { ASSERT_EQ(::ftruncate(*fd, length), 0); }};
  }
  // An exclusive create, announced once the file exists (empty), then its first bytes.
  Change CreateEmpty(const std::string& name, std::string bytes) {
    return {[=, this] {
              int fd = ::open((dir_ + name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              fds_.push_back(fd);
              return fd >= 0 && UndoJournal_Created(dir_ + name) && UndoJournal_BeforeWrite(fd, 0, bytes.size());
            },
            [=, this] { ASSERT_TRUE(platform::WriteFullyAt(fds_.back(), bytes.data(), bytes.size(), 0)); }};
  }
  // A file made whole and given its name at once, announced with its size and check value.
  Change CreateWhole(const std::string& name, std::string bytes) {
    return {[=, this] {
              return UndoJournal_BeforeCreate(dir_ + name, static_cast<uint32_t>(bytes.size()),
                                              UpdateCrc32(0xFFFFFFFFu, bytes.data(), bytes.size()));
            },
            [=, this] { ASSERT_EQ(PutWhole(dir_ + name, bytes), 0); }};
  }

  // Runs the group from Before: for every step at which it may stop (before the first change,
  // between announcement and change, after every change, before the commit), a new run puts
  // back exactly Before; once committed, the files stay as the group left them.
  void CheckEveryStop(const Tree& before, const std::vector<Change>& group) {
    const size_t steps = 2 * group.size();
    Tree after;
    for (size_t stop = 0; stop <= steps + 1; ++stop) {
      SCOPED_TRACE("stopped after step " + std::to_string(stop));
      CloseAll();
      WriteTree(dir_, before);
      ::unlink(journal_.c_str());
      ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(1)));
      for (size_t s = 0; s < std::min(stop, steps); ++s) {
        const Change& c = group[s / 2];
        if (s % 2 == 0)
          ASSERT_TRUE(c.announce());
        else
          c.apply();
      }
      if (stop > steps) {
        ASSERT_TRUE(UndoJournal_Commit(MarkOf(2)));
        after = ReadTree(dir_);
      }
      UndoJournal_Stop();  // the process ends here
      CloseAll();
      UndoMark mark{};
      const UndoRecovery r = UndoJournal_Recover(journal_, mark);
      if (stop > steps) {
        EXPECT_EQ(r, UndoRecovery::Clean);
        EXPECT_EQ(mark, MarkOf(2));
        EXPECT_EQ(ReadTree(dir_), after);
        EXPECT_NE(after, before);
      } else {
        EXPECT_EQ(r, stop == 0 ? UndoRecovery::Clean : UndoRecovery::Undone);
        EXPECT_EQ(mark, MarkOf(1));
        EXPECT_EQ(ReadTree(dir_), before);
        // Undone once: writes made after the undo are never undone by a later look.
        if (!before.empty()) {
          const std::string name = before.begin()->first;
          int fd = Open(name);
          ASSERT_TRUE(platform::WriteFullyAt(fd, "later", 5, 0));
          Tree later = ReadTree(dir_);
          EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Clean);
          EXPECT_EQ(mark, MarkOf(1));
          EXPECT_EQ(ReadTree(dir_), later);
        }
      }
    }
  }

  std::string dir_, journal_;
  std::vector<int> fds_;
};

// Appends: the length of each file before the group.
TEST_F(UndoJournalTest, AppendsAreCutBack) {
  CheckEveryStop({{"base.jdt", "old text"}, {"base.jdx", std::string(8, 'x')}},
                 {Write("base.jdt", -1, "first message"), Write("base.jdx", -1, std::string(8, 'a')),
                  Write("base.jdt", -1, "second message"), Write("base.jdx", -1, std::string(8, 'b'))});
}

// In-place overwrites: the bytes before the group, taken once however often they are written,
// also where a write reaches from old bytes into new ones.
TEST_F(UndoJournalTest, OverwrittenBytesComeBack) {
  const std::string header(64, 'H');
  CheckEveryStop({{"base.jhr", header + "frames"}},
                 {Write("base.jhr", 0, std::string(64, '1')), Write("base.jhr", -1, "new frame"),
                  Write("base.jhr", 0, std::string(64, '2')), Write("base.jhr", 66, "links reaching past the end"),
                  Write("base.jhr", 10, "x")});
}

// A cut tail (an open packet's end word, cut before messages are appended) comes back.
TEST_F(UndoJournalTest, CutTailComesBack) {
  CheckEveryStop({{"out.pkt", std::string(58, 'P') + std::string(2, '\0')}},
                 {Truncate("out.pkt", 58), Write("out.pkt", -1, "message"), Write("out.pkt", -1, std::string(2, '\0'))});
}

// Files the group created are removed; an exclusive create of a name taken is never announced.
TEST_F(UndoJournalTest, CreatedFilesGo) {
  CheckEveryStop({{"1.msg", "older message"}},
                 {CreateEmpty("0001.pkt", std::string(58, 'P')), Write("0001.pkt", -1, "message"),
                  CreateWhole("2.msg", "whole message"), CreateWhole("3.msg", "another")});
}

// Files named in one record and then created one after the other: a stop before any, between
// two, or while one is written (still empty, or whole pages of it written) leaves none of them.
TEST_F(UndoJournalTest, ListedFilesGoAlsoWhenCutShort) {
  const std::string small = "small message", big(10000, 'b');
  auto append = [this](const std::string& name, std::string bytes) {
    return Change{[] { return true; },
                  [=, this] {
                    int fd = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
                    ASSERT_GE(fd, 0);
                    ASSERT_EQ(platform::WriteFully(fd, bytes), 0);
                    ::close(fd);
                  }};
  };
  CheckEveryStop({{"1.msg", "older"}},
                 {{[=, this] { return UndoJournal_BeforeCreateFiles(dir_, 1, {{"2.msg", small}, {"3.msg", big}}); },
                   [=, this] { ASSERT_EQ(PutWhole(dir_ + "2.msg", small), 0); }},
                  append("3.msg", ""), append("3.msg", big.substr(0, 8192)), append("3.msg", big.substr(8192))});
}

// Names listed for files another program then took: a batch listed anew after a name was found
// taken, and a name behind the file a stop cut short. Their files stay, empty ones too.
TEST_F(UndoJournalTest, OthersFilesUnderListedNamesStay) {
  WriteTree(dir_, {});
  const std::string ours = "ours";
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(1)));
  ASSERT_TRUE(UndoJournal_BeforeCreateFiles(dir_, 7, {{"2.msg", ours}, {"3.msg", ours}, {"4.msg", ours}}));
  ASSERT_EQ(PutWhole(dir_ + "2.msg", ""), 0);  // theirs, still empty: taken
  ASSERT_TRUE(UndoJournal_BeforeCreateFiles(dir_, 7, {{"3.msg", ours}, {"4.msg", ours}, {"5.msg", ours}}));
  ASSERT_EQ(PutWhole(dir_ + "3.msg", ours), 0);
  UndoJournal_Stop();  // stopped before 4.msg; then the other program writes on
  ASSERT_EQ(PutWhole(dir_ + "5.msg", ""), 0);
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(ReadTree(dir_), (Tree{{"2.msg", ""}, {"5.msg", ""}}));
}

// A file named in the journal as created whole, which holds other bytes, is another program's:
// undo leaves it.
TEST_F(UndoJournalTest, OthersFileUnderAnnouncedNameStays) {
  WriteTree(dir_, {});
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(1)));
  ASSERT_TRUE(UndoJournal_BeforeCreate(dir_ + "2.msg", 5, UpdateCrc32(0xFFFFFFFFu, "ours!", 5)));
  ASSERT_EQ(PutWhole(dir_ + "2.msg", "theirs"), 0);
  UndoJournal_Stop();
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(ReadTree(dir_), (Tree{{"2.msg", "theirs"}}));
}

// A handle closed and its number given to another file within the group: each file is put
// back by its own record.
TEST_F(UndoJournalTest, ReusedHandleNamesTheNewFile) {
  const Tree before{{"a.sqd", std::string(32, 'a')}, {"b.sqd", std::string(32, 'b')}};
  WriteTree(dir_, before);
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(1)));
  for (const char* name : {"a.sqd", "b.sqd"}) {
    int fd = ::open((dir_ + name).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_TRUE(UndoJournal_BeforeWrite(fd, 4, 8));
    ASSERT_TRUE(platform::WriteFullyAt(fd, "12345678", 8, 4));
    ASSERT_TRUE(UndoJournal_BeforeWrite(fd, -1, 3));
    ASSERT_TRUE(platform::WriteFullyAt(fd, "end", 3, 32));
    UndoJournal_Closed(fd);
    ::close(fd);
  }
  UndoJournal_Stop();
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(ReadTree(dir_), before);
}

// No journal, or a head that does not match: nothing to undo and no mark; a journal taken over
// keeps its mark until the new head is written.
TEST_F(UndoJournalTest, HeadOfTheJournal) {
  UndoMark mark = MarkOf(9);
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::None);
  ASSERT_EQ(PutWhole(journal_, std::string(16, '\x01')), 0);
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::None);
  EXPECT_EQ(mark, MarkOf(9));
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(3)));
  ASSERT_TRUE(UndoJournal_Commit(MarkOf(4)));
  UndoJournal_Stop();
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(4)));
  UndoJournal_Stop();
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Clean);
  EXPECT_EQ(mark, MarkOf(4));
  EXPECT_FALSE(UndoJournal_GroupTouched());
}

// A failed journal write ends the group: no later change is let through, and it is not
// committed; the next run undoes what went before the failure.
TEST_F(UndoJournalTest, FailedJournalWriteRefusesTheRest) {
  const Tree before{{"a.jdt", "x"}, {"b.jdt", "z"}};
  WriteTree(dir_, before);
  ASSERT_TRUE(UndoJournal_Start(journal_, MarkOf(1)));
  int fd = Open("a.jdt");
  ASSERT_TRUE(UndoJournal_BeforeWrite(fd, 0, 1));
  ASSERT_TRUE(platform::WriteFullyAt(fd, "y", 1, 0));
  // Files may grow no further: the next record cannot be written.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = static_cast<rlim_t>(fs::file_size(journal_));
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  const bool second = UndoJournal_BeforeWrite(Open("b.jdt"), -1, 1);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_FALSE(second);
  EXPECT_FALSE(UndoJournal_BeforeWrite(fd, 0, 1));
  EXPECT_FALSE(UndoJournal_Commit(MarkOf(2)));
  UndoJournal_Stop();
  UndoMark mark{};
  EXPECT_EQ(UndoJournal_Recover(journal_, mark), UndoRecovery::Undone);
  EXPECT_EQ(mark, MarkOf(1));
  EXPECT_EQ(ReadTree(dir_), before);
}

}  // namespace
}  // namespace crv
