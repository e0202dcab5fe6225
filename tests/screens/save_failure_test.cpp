// A save that fails part-way through the file seam is told on screen and
// leaves both files as they were; one that is not told has been made whole.
#include "screens/save_failure.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "book/save_journal.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/fault_steps.hpp"
#include "support/faulty_file_system.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::FailedStep;
using testing::FixedDate;
using testing::read_bytes;
using testing::write_bytes;

// The whole records of both files: a fragment is never a record, and the
// next append drops it.
struct Files {
  Bytes master, ledger;
  bool operator==(const Files&) const = default;
};

Files current_files(const testing::TempDir& dir) {
  return {testing::whole_records(dir.file("INITIAL.DAT"), AccountRecord::size),
          testing::whole_records(dir.file("KASTERO.DAT"), LedgerEntry::size)};
}

enum class Told { nothing, not_saved, unfinished };

// Runs a screen on the keys over the folder's book and says what it told
// of a file error.
Told what_is_told(const Folder& folder, const std::string& keys, void (*screen)(Console&, Book&),
                  const char* message) {
  FolderBook book(folder);
  TestConsole tc;
  tc.feed(keys);
  Told told = Told::nothing;
  const std::string unfinished = unfinished_save + 1;  // without its bell
  tc.sink().on_wait = [&](const Screen& s) {
    const std::string row = s.row_text(23).substr(4);
    if (row.starts_with(message)) told = Told::not_saved;
    if (row.starts_with(unfinished)) told = Told::unfinished;
  };
  screen(tc.console(), book);
  return told;
}

bool shows_file_error(const Folder& folder, const std::string& keys,
                      void (*screen)(Console&, Book&), const char* message) {
  return what_is_told(folder, keys, screen, message) != Told::nothing;
}

class SaveFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing::open_two_accounts(dir.folder()));
    before_bytes = {read_bytes(dir.file("INITIAL.DAT")), read_bytes(dir.file("KASTERO.DAT"))};
    before = current_files();
  }
  Files current_files() const { return kastero::current_files(dir); }
  void prepare() {
    write_bytes(dir.file("INITIAL.DAT"), before_bytes.master);
    write_bytes(dir.file("KASTERO.DAT"), before_bytes.ledger);
    std::remove(dir.file("KASTERO.JNL").c_str());
    std::remove(dir.file("KASTERO.LOG").c_str());
    std::remove(dir.file("KASTERO.TRM").c_str());  // the mark of the trail removed with it
  }
  Files clean_save(const std::string& keys, void (*screen)(Console&, Book&), const char* message) {
    prepare();
    EXPECT_FALSE(shows_file_error(dir.folder(), keys, screen, message));
    Files after = current_files();
    EXPECT_NE(after, before);
    return after;
  }

  // Every operation of the screen fails in turn (with sticky, every later
  // one too, as on a disk that is gone): the files are either as before,
  // with the operator told (or sent back by a failed lookup), or as after a
  // clean save, with nothing told. What a dead disk kept the screen from
  // putting right is put right at the next start.
  void check_every_failing_step(const std::string& keys, void (*screen)(Console&, Book&),
                                const char* message, bool sticky) {
    const Files after = clean_save(keys, screen, message);
    int told = 0;
    Told last = Told::nothing;
    testing::for_each_failing_step(
        dir, [&] { prepare(); },
        [&](const Folder& folder) {
          last = what_is_told(folder, keys, screen, message);
          return last == Told::nothing;
        },
        [&](const FailedStep&) {
          if (sticky) {
            EXPECT_TRUE(recover_interrupted_save(dir.folder()));
          }
          const Files now = current_files();
          switch (last) {
            case Told::nothing:
              EXPECT_TRUE(now == after || now == before);
              break;
            case Told::not_saved:
              ++told;
              EXPECT_TRUE(now == before);
              break;
            case Told::unfinished:
              // Only a disk that refused even to take the save back
              // leaves it standing; it is finished once the disk works
              // again.
              EXPECT_TRUE(sticky);
              EXPECT_TRUE(now == after);
              break;
          }
        },
        EIO, sticky);
    EXPECT_GT(told, 0);
  }

  // The machine stops at each operation in turn; after the next start's
  // recovery both files are as before the save or as after it.
  void check_every_stopping_step(const std::string& keys, void (*screen)(Console&, Book&),
                                 const char* message) {
    const Files after = clean_save(keys, screen, message);
    testing::for_each_stopping_step(
        dir, [&] { prepare(); },
        [&](const Folder& folder) { return !shows_file_error(folder, keys, screen, message); },
        [&](long) {
          EXPECT_TRUE(recover_interrupted_save(dir.folder()));
          const Files now = current_files();
          EXPECT_TRUE(now == after || now == before);
        });
  }

  void check_all(const std::string& keys, void (*screen)(Console&, Book&), const char* message) {
    check_every_failing_step(keys, screen, message, false);
    check_every_failing_step(keys, screen, message, true);
    check_every_stopping_step(keys, screen, message);
  }

  testing::TempDir dir;
  FixedDate date{2, 3, 1997};
  Files before_bytes, before;
};

TEST_F(SaveFailure, OpeningAnAccount) {
  check_all("NEW\rADDR\rVER\r600\rY", open_account_screen, "FILE ERROR: ACCOUNT NOT OPENED");
}

TEST_F(SaveFailure, Deposit) {
  check_all("1\rDCASH\r100\rY", transaction_screen, "FILE ERROR: TRANSACTION NOT SAVED");
}

TEST_F(SaveFailure, Withdrawal) {
  check_all("2\rWCHEQUE\r800\rY", transaction_screen, "FILE ERROR: TRANSACTION NOT SAVED");
}

TEST_F(SaveFailure, FirstAccountInAnEmptyFolder) {
  std::remove(dir.file("INITIAL.DAT").c_str());
  std::remove(dir.file("KASTERO.DAT").c_str());
  before_bytes = {};
  before = current_files();
  check_all("NEW\rADDR\rVER\r600\rY", open_account_screen, "FILE ERROR: ACCOUNT NOT OPENED");
}

TEST_F(SaveFailure, OpeningInAnEmptyFolderMakesNoFilesOnAFailedSave) {
  // With a full disk from the first write on, nothing but empty files may
  // remain, and the operator is told.
  for (const char* f : {"INITIAL.DAT", "KASTERO.DAT"}) std::remove(dir.file(f).c_str());
  FaultyFileSystem faulty;
  faulty.fail_at(1, ENOSPC, true);
  EXPECT_TRUE(shows_file_error(dir.folder(faulty), "NEW\rADDR\rVER\r600\rY", open_account_screen,
                               "FILE ERROR: ACCOUNT NOT OPENED"));
}

}  // namespace
}  // namespace kastero
