// backup: the pair copied, on disk, compared; taken between two saves;
// never a half-written file in the destination.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "files/data_lock.hpp"
#include "fixtures/book.hpp"
#include "fixtures/child.hpp"
#include "run.hpp"
#include "support/fault_steps.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::read_bytes;
using kastero::testing::TempDir;
namespace fs = std::filesystem;

TEST(Backup, CopiesBothFilesByteForByte) {
  TempDir dir;
  fs::create_directory("data");
  fs::create_directory("copy");
  Book book = good_book();
  // A fragment is copied as it stands: a backup of a damaged book is still
  // worth having, and the damage is told.
  book.ledger_tail = Bytes(7, 0xEE);
  book.write("data");
  const Ran r = run_files({"backup", "copy", "data"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(r.out, "copied INITIAL.DAT (300 bytes) and KASTERO.DAT (271 bytes) to copy\n");
  EXPECT_EQ(lines_of(r.err),
            (std::vector<std::string>{
                "kastero-files: warning: data is not as the counter writes it; it is copied as it "
                "is:",
                "KASTERO.DAT: a trailing fragment of 7 bytes after entry 6",
                "1 finding in data: 0 in INITIAL.DAT (3 records), 1 in KASTERO.DAT (6 entries)"}));
  for (const char* name : {master_file_name, ledger_file_name})
    EXPECT_EQ(read_bytes(std::string("copy/") + name), read_bytes(std::string("data/") + name))
        << name;
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("copy"), {}).size(), 2u)
      << "nothing else is left in the copy's folder";
}

// DEST is made when it is missing; under no umask at all, nothing it makes
// is open to others.
TEST(Backup, MakesDestAndGivesOthersNoAccess) {
  TempDir dir;
  good_book().write();
  const mode_t umask_before = umask(0);
  const Ran r = run_files({"backup", "copy/"});
  umask(umask_before);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  for (const char* path : {"copy", "copy/INITIAL.DAT", "copy/KASTERO.DAT"}) {
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0007, 0u) << path << " mode " << std::oct << st.st_mode;
  }
  EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), read_bytes("KASTERO.DAT"));
}

TEST(Backup, RefusesWhatCannotMakeACopy) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"into the data folder", {"backup", "."}, "kastero-files: . is the data folder itself\n"},
      {"into the data folder by another name",
       {"backup", "data/../data", "data"},
       "kastero-files: data/../data is the data folder itself\n"},
      {"into a folder whose parent is not there",
       {"backup", "nowhere/copy"},
       "kastero-files: cannot make the folder nowhere/copy: No such file or directory\n"},
      {"over an earlier backup",
       {"backup", "old", "data"},
       "kastero-files: old holds an earlier backup (old/KASTERO.DAT); --replace replaces it\n"},
      {"a folder without a ledger",
       {"backup", "copy", "half"},
       "kastero-files: backup failed: half/KASTERO.DAT does not exist\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory("data");
    fs::create_directory("copy");
    fs::create_directory("half");
    fs::create_directory("old");
    kastero::testing::write_bytes("old/KASTERO.DAT", Bytes(44, 1));
    good_book().write();
    good_book().write("data");
    good_book().write("half");
    fs::remove("half/KASTERO.DAT");
    const Ran r = run_files(c.args);
    EXPECT_EQ(r.status, exit_problems) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
    EXPECT_FALSE(fs::exists("copy/INITIAL.DAT")) << c.what;
    EXPECT_FALSE(fs::exists("old/INITIAL.DAT")) << c.what;
    EXPECT_EQ(read_bytes("old/KASTERO.DAT"), Bytes(44, 1)) << c.what;
  }
}

// A counter saving while the backup starts: the backup waits for the save
// to end and copies the pair as the save left it.
TEST(Backup, WaitsForASaveUnderWayAndCopiesWhatItLeft) {
  TempDir dir;
  fs::create_directory("copy");
  good_book().write();
  Book saved = good_book();
  saved.accounts.push_back(account(4, "LATE", "SAVE", 900));
  saved.entries.push_back(entry(4, 3, 3, 1997, "INITIAL", 'D', 0, 900, 900));
  LockHolder counter = LockHolder::start<DataLock>([&] {
    // Long enough that a backup that did not wait would have copied the
    // files as they were before.
    usleep(300'000);
    saved.write();
  });
  ASSERT_TRUE(counter.holding());
  const Ran r = run_files({"backup", "copy"});
  EXPECT_EQ(counter.wait(), 0);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(read_bytes("copy/INITIAL.DAT").size(), 4 * AccountRecord::size);
  EXPECT_EQ(read_bytes("copy/INITIAL.DAT"), read_bytes("INITIAL.DAT"));
  EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), read_bytes("KASTERO.DAT"));
}

// Whatever step fails or wherever the program stops, each file in the
// copy's folder is whole: the earlier copy or the new one, never a part.
TEST(Backup, NoStepLeavesAPartialFileInTheCopy) {
  TempDir dir;
  fs::create_directory("copy");
  Book old_book = good_book();
  old_book.entries.resize(5);
  old_book.write("copy");
  const Bytes old_master = read_bytes("copy/INITIAL.DAT"),
              old_ledger = read_bytes("copy/KASTERO.DAT");
  good_book().write();
  const Bytes new_master = read_bytes("INITIAL.DAT"), new_ledger = read_bytes("KASTERO.DAT");
  auto prepare = [&] {
    kastero::testing::write_bytes("copy/INITIAL.DAT", old_master);
    kastero::testing::write_bytes("copy/KASTERO.DAT", old_ledger);
  };
  auto backup = [] { return run_files({"backup", "copy", "--replace"}).status == exit_ok; };
  auto whole = [&] {
    const Bytes master = read_bytes("copy/INITIAL.DAT"), ledger = read_bytes("copy/KASTERO.DAT");
    EXPECT_TRUE(master == old_master || master == new_master);
    EXPECT_TRUE(ledger == old_ledger || ledger == new_ledger);
  };
  kastero::testing::for_each_failing_step(prepare, backup,
                                          [&](const kastero::testing::FailedStep& s) {
                                            whole();
                                            if (s.result) {
                                              EXPECT_EQ(read_bytes("copy/INITIAL.DAT"), new_master);
                                              EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), new_ledger);
                                            }
                                          });
  kastero::testing::for_each_stopping_step(prepare, backup, [&](long) { whole(); });
}

}  // namespace
}  // namespace kastero::back_office::testing
