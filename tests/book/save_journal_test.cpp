// The save journal: what a save left under way is put right, and a journal
// that was never whole changes nothing.
#include "book/save_journal.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "book/folder_book.hpp"
#include "files/data_lock.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "support/faulty_file_system.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;

class SaveJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(append_account(make_account(1, "ASHA", "1 MAIN ROAD", 500)));
    ASSERT_TRUE(append_account(make_account(2, "BIMAL", "2 HILL LANE", 800)));
    ASSERT_TRUE(append_entry(
        make_entry(1, Date{.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 500, 500)));
    ASSERT_TRUE(append_entry(
        make_entry(2, Date{.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 800, 800)));
    master = read_bytes("INITIAL.DAT");
    ledger = read_bytes("KASTERO.DAT");
  }
  // Leaves a save under way, as a machine that stopped would: a child
  // process begins it, makes the change and dies on the spot.
  template <typename Change>
  void abandon(SaveKind kind, int32_t account, int32_t position, Change change) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SaveScope save(kind, account, position);
      if (!save.begun()) _exit(2);
      change();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  TempDir dir;
  Bytes master, ledger;
};

TEST_F(SaveJournal, InterruptedTransactionIsUndone) {
  abandon(SaveKind::transaction, 2, 2, [] {
    (void)testing::rewrite_balance(2, 900);
    (void)append_entry(make_entry(2, Date{.day = 2, .month = 3, .year = 1997}, 'D', "CASH", 0, 100, 900));
  });
  EXPECT_NE(read_bytes("INITIAL.DAT"), master);
  EXPECT_TRUE(recover_interrupted_save());
  EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
  EXPECT_EQ(read_bytes("KASTERO.DAT"), ledger);
  EXPECT_NE(read_bytes("KASTERO.JNL").at(0), 'K');  // spoilt: no save under way
  EXPECT_TRUE(recover_interrupted_save());          // nothing left to do
  EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
}

TEST_F(SaveJournal, InterruptedOpeningIsUndone) {
  abandon(SaveKind::open_account, 3, 0, [] { (void)append_account(make_account(3, "C", "D", 600)); });
  EXPECT_TRUE(recover_interrupted_save());
  EXPECT_EQ(read_bytes("INITIAL.DAT"), master);
  EXPECT_EQ(read_bytes("KASTERO.DAT"), ledger);
}

TEST_F(SaveJournal, InterruptedClosingIsFinished) {
  abandon(SaveKind::close, 1, 0, [] { (void)remove_account(1); });
  EXPECT_TRUE(recover_interrupted_save());
  auto entries = testing::ledger_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].account_no, 2);
  // A closing stopped before its master record went leaves everything.
  abandon(SaveKind::close, 2, 0, [] {});
  EXPECT_TRUE(recover_interrupted_save());
  EXPECT_EQ(testing::ledger_entries().size(), 1u);
  EXPECT_EQ(testing::master_records().size(), 1u);
}

TEST_F(SaveJournal, JournalThatWasNeverWholeChangesNothing) {
  abandon(SaveKind::open_account, 3, 0, [] {});
  Bytes journal = read_bytes("KASTERO.JNL");
  ASSERT_EQ(journal.size(), 136u);
  ASSERT_TRUE(append_account(make_account(3, "C", "D", 600)));  // made after: must stay
  const Bytes with_three = read_bytes("INITIAL.DAT");
  for (std::size_t cut : {std::size_t{0}, std::size_t{4}, std::size_t{135}}) {
    write_bytes("KASTERO.JNL", Bytes(journal.begin(), journal.begin() + static_cast<long>(cut)));
    EXPECT_TRUE(recover_interrupted_save());
    EXPECT_EQ(read_bytes("INITIAL.DAT"), with_three) << cut;
  }
  journal[20] ^= 1;  // a damaged journal is no journal
  write_bytes("KASTERO.JNL", journal);
  EXPECT_TRUE(recover_interrupted_save());
  EXPECT_EQ(read_bytes("INITIAL.DAT"), with_three);
}

TEST_F(SaveJournal, NoSaveBeginsWhileAnEarlierOneCannotBePutRight) {
  abandon(SaveKind::transaction, 2, 2, [] { testing::rewrite_balance(2, 900); });
  FaultyFileSystem faulty;
  ScopedFileSystem bound(faulty);
  faulty.fail_at(1, EIO, true);
  SaveScope save(SaveKind::modify, 1, 1);
  EXPECT_FALSE(save.begun());
}

}  // namespace
}  // namespace kastero

namespace kastero {
namespace {

// A reader holding the data lock keeps a save from starting until it is done.
TEST(FolderBookDataLock, SaveWaitsForAReader) {
  TempDir dir;
  int to_child[2], from_child[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(from_child), 0);
  { DataLock create_it; }  // a reader needs the file there to lock it
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SharedDataLock reading;
    char c = reading.held() ? 'r' : 'x';
    if (write(from_child[1], &c, 1) != 1) _exit(3);
    if (read(to_child[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(from_child[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  ASSERT_TRUE(append_account(make_account(1, "ASHA", "1 MAIN ROAD", 500)));
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    FolderBook book;
    saved = book.change_name_address(1, "RAVI", "") == Saved::done;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(saved);  // still waiting for the reader
  EXPECT_EQ(testing::name_of(1), "ASHA");
  c = 'g';
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  saver.join();
  EXPECT_TRUE(saved);
  EXPECT_EQ(testing::name_of(1), "RAVI");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kastero
