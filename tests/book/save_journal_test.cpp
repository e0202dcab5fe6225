// The save log: a save that stood when the machine or the disk gave out is
// finished, one that was being taken back is taken back, the saves since
// the last checkpoint made again change nothing, and a record that was
// never whole changes nothing.
#include "book/save_journal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "files/data_lock.hpp"
#include "files/little_endian.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

// A disk that dies the moment the journal is on it: every later operation
// fails, so a save stands in its journal with its data not yet written.
class DiesAfterTheJournal final : public ForwardingFileSystem {
 public:
  int open(const char* name, OpenMode mode) override {
    if (dead_) return fail(open_failed);
    const int handle = ForwardingFileSystem::open(name, mode);
    if (std::string_view(name).ends_with(journal_file_name) && mode != OpenMode::read)
      journal_ = handle;
    return handle;
  }
  bool sync(int file) override {
    if (dead_) return fail(false);
    const bool synced = ForwardingFileSystem::sync(file);
    dead_ = synced && file == journal_;
    return synced;
  }
  std::ptrdiff_t read(int f, void* b, std::size_t n) override {
    return dead_ ? fail(-1) : ForwardingFileSystem::read(f, b, n);
  }
  bool write(int f, const void* d, std::size_t n) override {
    return dead_ ? fail(false) : ForwardingFileSystem::write(f, d, n);
  }
  bool seek(int f, std::uint64_t o) override {
    return dead_ ? fail(false) : ForwardingFileSystem::seek(f, o);
  }
  bool truncate(int f, std::uint64_t l) override {
    return dead_ ? fail(false) : ForwardingFileSystem::truncate(f, l);
  }
  bool rename(const char* a, const char* b) override {
    return dead_ ? fail(false) : ForwardingFileSystem::rename(a, b);
  }

 private:
  template <typename T>
  T fail(T result) {
    errno = EIO;
    return result;
  }
  int journal_ = open_failed;
  bool dead_ = false;
};

class SaveJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::open_two_accounts(folder));
    // The trail begins with the stock these accounts make, before any test.
    ASSERT_EQ(FolderBook(folder).change_name_address(1, "", "", today()), Saved::done);
    master = read_bytes(dir.file("INITIAL.DAT"));
    ledger = read_bytes(dir.file("KASTERO.DAT"));
  }
  // The save as the disk died under it; what it answered.
  template <typename Save>
  Saved on_a_dying_disk(Save save) {
    DiesAfterTheJournal dying;
    FolderBook book(dir.folder(dying));
    return save(book);
  }
  // Both files as a clean run of the save leaves them, then put back.
  template <typename Save>
  std::pair<Bytes, Bytes> clean_result(Save save) {
    FolderBook book(folder);
    EXPECT_EQ(save(book), Saved::done);
    std::pair<Bytes, Bytes> after{read_bytes(dir.file("INITIAL.DAT")),
                                  read_bytes(dir.file("KASTERO.DAT"))};
    write_bytes(dir.file("INITIAL.DAT"), master);
    write_bytes(dir.file("KASTERO.DAT"), ledger);
    return after;
  }

  const Date january{.day = 1, .month = 1, .year = 1997};
  TempDir dir;
  const Folder folder = dir.folder();
  Bytes master, ledger;
};

Saved deposit(Book& book) {
  return book.post(Posting{.account = 2,
                           .kind = 'D',
                           .particular = "CASH",
                           .amount = 100,
                           .date = {.day = 2, .month = 3, .year = 1997},
                           .interest_date = {.day = 2, .month = 3, .year = 1997}});
}
Saved opening(Book& book) {
  return book
      .open_account(Opening{.name = "C",
                            .address = "D",
                            .verifier = "E",
                            .deposit = 600,
                            .date = {.day = 2, .month = 3, .year = 1997}})
      .outcome;
}
Saved renaming(Book& book) {
  return book.change_name_address(1, "RAVI", "", today());
}
Saved closing(Book& book) {
  return book.close_account(1, today());
}

TEST_F(SaveJournal, ASaveThatStoodIsFinishedByTheNextStart) {
  struct Case {
    const char* what;
    Saved (*save)(Book&);
  };
  for (const Case& c : {Case{"deposit", deposit}, Case{"opening", opening},
                        Case{"renaming", renaming}, Case{"closing", closing}}) {
    SCOPED_TRACE(c.what);
    const auto [master_after, ledger_after] = clean_result(c.save);
    EXPECT_EQ(on_a_dying_disk(c.save), Saved::uncertain) << "told as not finished";
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master) << "nothing written yet";
    EXPECT_TRUE(recover_interrupted_save(folder));
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master_after);
    EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger_after);
    // Finished once: a second start finds nothing to do.
    EXPECT_EQ(journal_state(folder), JournalState::none);
    EXPECT_TRUE(recover_interrupted_save(folder));
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master_after);
    write_bytes(dir.file("INITIAL.DAT"), master);
    write_bytes(dir.file("KASTERO.DAT"), ledger);
  }
}

// Where the log's first record begins, after its header.
constexpr std::size_t first_record = 32;

TEST_F(SaveJournal, FinishingASaveAgainChangesNothing) {
  // The data files are not flushed until a checkpoint: after a power cut
  // the saves since then are made again from the log, over files that may
  // hold them already, all or some.
  FolderBook book(folder);
  ASSERT_EQ(deposit(book), Saved::done);
  ASSERT_EQ(renaming(book), Saved::done);
  const Bytes master_after = read_bytes(dir.file("INITIAL.DAT")),
              ledger_after = read_bytes(dir.file("KASTERO.DAT"));
  const Bytes trail_after = read_bytes(dir.file(trail_file_name));
  for (int again = 0; again < 2; ++again) {
    EXPECT_TRUE(replay_save_log(folder));
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master_after);
    EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger_after);
    EXPECT_EQ(read_bytes(dir.file(trail_file_name)), trail_after)
        << "its record twice in the trail";
  }
  // Half of the entry written when the machine stopped, and the files as
  // the checkpoint before left them: written again whole.
  Bytes torn = ledger_after;
  torn.resize(torn.size() - 20);
  write_bytes(dir.file("KASTERO.DAT"), torn);
  EXPECT_TRUE(replay_save_log(folder));
  EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger_after);
  write_bytes(dir.file("INITIAL.DAT"), master);
  write_bytes(dir.file("KASTERO.DAT"), ledger);
  EXPECT_TRUE(replay_save_log(folder));
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master_after);
  EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger_after);
  // Once checkpointed, the log holds none of them.
  ASSERT_TRUE(checkpoint_save_log(folder));
  write_bytes(dir.file("KASTERO.DAT"), ledger);
  EXPECT_TRUE(replay_save_log(folder));
  EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger);
}

TEST_F(SaveJournal, ASaveBeingTakenBackIsTakenBack) {
  struct Case {
    const char* what;
    Saved (*save)(Book&);
  };
  for (const Case& c :
       {Case{"deposit", deposit}, Case{"opening", opening}, Case{"renaming", renaming}}) {
    SCOPED_TRACE(c.what);
    FolderBook book(folder);
    ASSERT_EQ(c.save(book), Saved::done);
    Bytes journal = read_bytes(dir.file(journal_file_name));
    journal.at(first_record + 5) = 'U';  // the state is outside the checksum
    write_bytes(dir.file(journal_file_name), journal);
    // As if the save had never stood: its trail line is taken back, and
    // so is the mark it left.
    std::remove(dir.file("KASTERO.TRM").c_str());
    EXPECT_TRUE(replay_save_log(folder));
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
    EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger);
  }
}

// The journal of an earlier version, one save in place: its record's
// fields without the generation, as that version wrote them.
Bytes earlier_journal(const Bytes& log_record, unsigned char state) {
  const uint32_t line = load_u32(&log_record[292]);
  Bytes j(288 + line + 4, 0);
  std::memcpy(j.data(), "KJN3", 4);
  j[4] = log_record[4];
  j[5] = state;
  std::memcpy(&j[8], &log_record[16], 24);         // account, position, lengths
  std::memcpy(&j[32], &log_record[40], 244 + 12);  // records, entry, trail length, line length
  std::memcpy(&j[288], &log_record[296], line);
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < 288 + line; ++i)
    if (i != 5) h = (h ^ j[i]) * 16777619u;
  for (int b = 0; b < 4; ++b) j[288 + line + b] = static_cast<unsigned char>(h >> (8 * b));
  return j;
}

// A counter of an earlier version that crashed with its save standing in
// its journal: the first start of this one finishes it, or takes it back,
// exactly as that version would, and the log then begins in its place.
TEST_F(SaveJournal, AJournalAnEarlierVersionLeftIsPutRightAtTheFirstStart) {
  const char* names[] = {"INITIAL.DAT", "KASTERO.DAT", "KASTERO.LOG", "KASTERO.TRM"};
  std::vector<Bytes> before, after;
  for (const char* n : names) before.push_back(read_bytes(dir.file(n)));
  {
    FolderBook book(folder);
    ASSERT_EQ(deposit(book), Saved::done);
  }
  for (const char* n : names) after.push_back(read_bytes(dir.file(n)));
  const Bytes log = read_bytes(dir.file(journal_file_name));
  const Bytes record(log.begin() + first_record, log.end());
  for (const unsigned char state : {'R', 'U'}) {
    SCOPED_TRACE(state == 'R' ? "to be finished" : "to be taken back");
    for (std::size_t i = 0; i < std::size(names); ++i) write_bytes(dir.file(names[i]), before[i]);
    write_bytes(dir.file(journal_file_name), earlier_journal(record, state));
    EXPECT_EQ(journal_state(folder), JournalState::pending);
    {
      FolderBook book(folder);
      ASSERT_EQ(book.start(), FolderBook::Start::ready);
    }
    const std::vector<Bytes>& expected = state == 'R' ? after : before;
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(read_bytes(dir.file(names[i])), expected[i]) << names[i];
    EXPECT_EQ(journal_state(folder), JournalState::none);
    FolderBook again(folder);
    EXPECT_EQ(deposit(again), Saved::done);
  }
}

TEST_F(SaveJournal, JournalThatWasNeverWholeChangesNothing) {
  FolderBook book(folder);
  ASSERT_EQ(opening(book), Saved::done);
  Bytes journal = read_bytes(dir.file(journal_file_name));
  write_bytes(dir.file("INITIAL.DAT"), master);
  write_bytes(dir.file("KASTERO.DAT"), ledger);
  // Its own length: the file may go on with what a longer log left.
  const std::size_t line = first_record + 292;
  const std::size_t whole =
      first_record + 296 + (journal[line] | journal[line + 1] << 8 | journal[line + 2] << 16) + 4;
  ASSERT_LE(whole, journal.size());
  for (std::size_t cut :
       {std::size_t{0}, std::size_t{4}, first_record, first_record + 4, whole - 296, whole - 1}) {
    write_bytes(dir.file(journal_file_name),
                Bytes(journal.begin(), journal.begin() + static_cast<long>(cut)));
    EXPECT_TRUE(replay_save_log(folder));
    EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master) << cut;
    EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger) << cut;
  }
  journal[first_record + 20] ^= 1;  // a damaged record is no record
  write_bytes(dir.file(journal_file_name), journal);
  EXPECT_TRUE(replay_save_log(folder));
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
  // Nor is a whole one of another generation than the header's: a
  // checkpoint has let it go.
  journal[first_record + 20] ^= 1;
  journal[8] ^= 1;
  uint32_t h = 2166136261u;  // the header's FNV-1a, of its first 28 bytes
  for (std::size_t i = 0; i < 28; ++i) h = (h ^ journal[i]) * 16777619u;
  for (std::size_t i = 0; i < 4; ++i) journal[28 + i] = static_cast<unsigned char>(h >> (8 * i));
  write_bytes(dir.file(journal_file_name), journal);
  EXPECT_TRUE(replay_save_log(folder));
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
}

TEST_F(SaveJournal, ACounterThatCannotLockItsFolderDoesNotStartNorSave) {
  // A folder without working locks (a network share, say): several
  // counters there would overwrite each other's saves.
  struct NoLocks final : ForwardingFileSystem {
    bool wait_lock(int, LockMode) override {
      errno = ENOLCK;
      return false;
    }
  } no_locks;
  FolderBook book(dir.folder(no_locks));
  EXPECT_EQ(book.start(), FolderBook::Start::no_lock);
  EXPECT_EQ(renaming(book), Saved::failed);
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
}

TEST_F(SaveJournal, NoSaveBeginsWhileAnEarlierOneCannotBePutRight) {
  ASSERT_EQ(on_a_dying_disk(deposit), Saved::uncertain);
  FaultyFileSystem faulty;
  faulty.fail_at(4, EIO, true);  // once the journal has been found
  FolderBook book(dir.folder(faulty));
  EXPECT_EQ(renaming(book), Saved::failed);
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
}

}  // namespace
}  // namespace kastero

namespace kastero {
namespace {

// A reader holding the data lock keeps a save from starting until it is done.
TEST(FolderBookDataLock, SaveWaitsForAReader) {
  TempDir dir;
  const Folder folder = dir.folder();
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  { DataLock create_it(folder); }  // a reader needs the file there to lock it
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedDataLock reading(folder);
    char c = reading.held() ? 'r' : 'x';
    if (write(from_child[1], &c, 1) != 1) _exit(3);
    if (read(to_child[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(from_child[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  ASSERT_TRUE(append_master_record(folder, make_account(1, "ASHA", "1 MAIN ROAD", 500)));
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    FolderBook book(folder);
    saved = book.change_name_address(1, "RAVI", "", today()) == Saved::done;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(saved);  // still waiting for the reader
  EXPECT_EQ(testing::name_of(folder, 1), "ASHA");
  c = 'g';
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  saver.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(testing::name_of(folder, 1), "RAVI");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kastero
