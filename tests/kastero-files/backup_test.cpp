// backup: the pair copied, on disk, compared; taken between two saves;
// never a half-written file in the destination; only into a new or empty
// folder or an earlier backup, never into a live book.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "book/save_journal.hpp"
#include "files/data_lock.hpp"
#include "files/folder.hpp"
#include "files/fragments.hpp"
#include "files/posix_file_system.hpp"
#include "files/record_removal.hpp"
#include "fixtures/book.hpp"
#include "fixtures/child.hpp"
#include "run.hpp"
#include "support/fault_steps.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::read_bytes;
using kastero::testing::WorkingDir;
using kastero::testing::write_bytes;
namespace fs = std::filesystem;

// The backups' times: 1 March 1997, 09:00 UTC, and an hour later.
constexpr std::time_t nine = 857206800;
constexpr std::time_t ten = nine + 3600;

class BackupClock {
 public:
  explicit BackupClock(std::time_t at) { set(at); }
  ~BackupClock() { set_audit_clock({}); }
  void set(std::time_t at) {
    set_audit_clock([at] { return at; });
  }
};

const kastero::Date march{.day = 2, .month = 3, .year = 1997};

// A counter that works in `folder`: started there, one deposit.
void counter_saves_in(const char* folder) {
  FolderBook book(Folder(posix_file_system(), folder));
  EXPECT_EQ(book.start(), FolderBook::Start::ready);
  EXPECT_EQ(book.post({.account = 1,
                       .kind = 'D',
                       .particular = "CASH",
                       .amount = 5,
                       .date = march,
                       .interest_date = march}),
            Saved::done);
}

// The data lock of the folder "dest", as a counter holds it while it saves.
struct DestLock {
  DataLock lock{Folder(posix_file_system(), "dest")};
  bool held() const { return lock.held(); }
};

// The folder "dest" itself locked, as a backup that writes into it holds it.
struct DestFolderLock {
  int folder = open("dest", O_RDONLY | O_DIRECTORY);
  bool locked = folder >= 0 && flock(folder, LOCK_EX | LOCK_NB) == 0;
  ~DestFolderLock() {
    if (folder >= 0) close(folder);
  }
  bool held() const { return locked; }
};

// A second process that holds the lock until the object goes.
template <class Lock>
class HeldLock {
 public:
  HeldLock() {
    if (pipe(release_) != 0) return;
    const int wait_on = release_[0], release = release_[1];
    holder_.emplace(LockHolder::start<Lock>([wait_on, release] {
      close(release);
      char c;
      (void)!read(wait_on, &c, 1);
    }));
    close(release_[0]);
  }
  ~HeldLock() {
    close(release_[1]);
    if (holder_) {
      EXPECT_EQ(holder_->wait(), 0);
    }
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool holding() const { return holder_ && holder_->holding(); }

 private:
  int release_[2] = {-1, -1};
  std::optional<LockHolder> holder_;
};

// Every file in a folder and its bytes; nothing for a folder not there.
std::map<std::string, Bytes> files_in(const std::string& folder) {
  std::map<std::string, Bytes> files;
  if (!fs::exists(folder)) return files;
  for (const auto& f : fs::directory_iterator(folder))
    files[f.path().filename().string()] = read_bytes(f.path().string());
  return files;
}

std::string absolute(const char* folder) {
  return (fs::current_path() / folder).string();
}

TEST(Backup, CopiesBothFilesByteForByte) {
  WorkingDir dir;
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
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files_in("copy")) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"INITIAL.DAT", "KASTERO.BKP", "KASTERO.DAT"}))
      << "nothing else is left in the copy's folder";
}

// DEST is made when it is missing; under no umask at all, nothing it makes
// is open to others.
TEST(Backup, MakesDestAndGivesOthersNoAccess) {
  WorkingDir dir;
  good_book().write();
  const mode_t umask_before = umask(0);
  const Ran r = run_files({"backup", "copy/"});
  umask(umask_before);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  for (const char* path : {"copy", "copy/INITIAL.DAT", "copy/KASTERO.DAT", "copy/KASTERO.BKP"}) {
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
      {"a folder without a ledger",
       {"backup", "copy", "half"},
       "kastero-files: backup failed: half/KASTERO.DAT does not exist\n"},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    fs::create_directory("data");
    fs::create_directory("copy");
    fs::create_directory("half");
    good_book().write();
    good_book().write("data");
    good_book().write("half");
    fs::remove("half/KASTERO.DAT");
    const Ran r = run_files(c.args);
    EXPECT_EQ(r.status, exit_problems) << c.what;
    EXPECT_EQ(r.err, c.error) << c.what;
    for (const auto& [name, bytes] : files_in("copy"))
      EXPECT_TRUE(name.ends_with(".part")) << c.what << ": " << name;
  }
}

// A counter saving while the backup starts: the backup waits for the save
// to end and copies the pair as the save left it.
TEST(Backup, WaitsForASaveUnderWayAndCopiesWhatItLeft) {
  WorkingDir dir;
  fs::create_directory("copy");
  good_book().write();
  Book saved = good_book();
  saved.accounts.push_back(account(4, "LATE", "SAVE", 900));
  saved.entries.push_back(entry(4, 3, 3, 1997, "INITIAL", 'D', 0, 900, 900));
  LockHolder counter = LockHolder::start<DataLock>(
      [&] {
        // Long enough that a backup that did not wait would have copied the
        // files as they were before.
        usleep(300'000);
        saved.write();
      },
      Folder(posix_file_system(), ""));
  ASSERT_TRUE(counter.holding());
  const Ran r = run_files({"backup", "copy"});
  EXPECT_EQ(counter.wait(), 0);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(read_bytes("copy/INITIAL.DAT").size(), 4 * AccountRecord::size);
  EXPECT_EQ(read_bytes("copy/INITIAL.DAT"), read_bytes("INITIAL.DAT"));
  EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), read_bytes("KASTERO.DAT"));
}

// Every kind of folder DEST may be, with and without --replace: a backup
// goes into a new or empty folder, or with --replace over an earlier
// backup, and never into a live book; a refusal is one line and leaves
// DEST as it was.
TEST(Backup, GoesOnlyIntoANewOrEmptyFolderOrOverAnEarlierBackup) {
  const std::string earlier =
      "kastero-files: dest holds an earlier backup of {older}, made 1997-03-01T09:00:00Z; "
      "--replace replaces it\n";
  const std::string live =
      "kastero-files: dest is a live book: a counter has worked there (dest/KASTERO.LCK); a "
      "backup never replaces it\n";
  struct Case {
    const char* what;
    std::function<void()> make;  // DEST as it is before the backup
    std::string told;            // without --replace; empty: the backup is made
    bool replaced;               // with --replace the backup is made; else the same is told
  };
  std::optional<HeldLock<DestLock>> counter;
  std::optional<HeldLock<DestFolderLock>> other_backup;
  const Case cases[] = {
      {"a new folder", [] {}, "", true},
      {"an empty folder", [] { fs::create_directory("dest"); }, "", true},
      {"an earlier backup",
       [] {
         ASSERT_EQ(run_files({"backup", "dest", "older"}).status, 0);
       },
       earlier, true},
      {"a backup a counter has since worked in",
       [] {
         ASSERT_EQ(run_files({"backup", "dest", "older"}).status, 0);
         counter_saves_in("dest");
       },
       live, false},
      {"a backup an older counter changed, which makes no lock file",
       [] {
         ASSERT_EQ(run_files({"backup", "dest", "older"}).status, 0);
         Book changed = good_book();
         changed.accounts[0].balance += 5;
         changed.write("dest");
       },
       "kastero-files: dest is a live book: dest/INITIAL.DAT has changed since the backup of "
       "{older} made 1997-03-01T09:00:00Z; a backup never replaces it\n",
       false},
      {"a live book whose lock a counter holds",
       [&] {
         fs::create_directory("dest");
         good_book().write("dest");
         counter.emplace();
         ASSERT_TRUE(counter->holding());
       },
       live, false},
      {"a folder another backup is writing into",
       [&] {
         fs::create_directory("dest");
         other_backup.emplace();
         ASSERT_TRUE(other_backup->holding());
       },
       "kastero-files: another backup is being written into dest\n", false},
      {"a book not made as a backup",
       [] {
         fs::create_directory("dest");
         good_book().write("dest");
       },
       "kastero-files: dest holds a book that was not made as a backup (dest/INITIAL.DAT); a "
       "backup never replaces it\n",
       false},
      {"a folder with other files",
       [] {
         fs::create_directory("dest");
         write_bytes("dest/notes.txt", {'h', 'i'});
       },
       "kastero-files: dest holds other files (dest/notes.txt) and no backup; a backup goes into "
       "a new or empty folder\n",
       false},
  };
  for (const Case& c : cases) {
    for (const bool replace : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (replace ? " with --replace" : ""));
      WorkingDir dir;
      BackupClock clock(nine);
      // The earlier backup's book has a trail and a stock-taking; the one
      // backed up now has neither, so nothing of them may stay behind.
      fs::create_directory("data");
      fs::create_directory("older");
      good_book().write("older");
      counter_saves_in("older");
      good_book().write("data");
      c.make();
      clock.set(ten);
      const auto before = files_in("dest");
      std::vector<std::string> args{"backup", "dest", "data"};
      if (replace) args.emplace_back("--replace");
      const Ran r = run_files(args);
      std::string told = replace && c.replaced ? "" : c.told;
      if (const std::size_t at = told.find("{older}"); at != std::string::npos)
        told.replace(at, 7, absolute("older"));
      EXPECT_EQ(r.err, told);
      if (!told.empty()) {
        EXPECT_EQ(r.status, exit_problems);
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(files_in("dest"), before) << "DEST changed";
      } else {
        EXPECT_EQ(r.status, exit_ok);
        for (const char* name : {master_file_name, ledger_file_name, trail_file_name,
                                 stock_file_name, journal_file_name})
          EXPECT_EQ(read_bytes(std::string("dest/") + name),
                    read_bytes(std::string("data/") + name))
              << name;
        // It is a backup in its turn.
        EXPECT_EQ(run_files({"backup", "dest", "older"}).err,
                  "kastero-files: dest holds an earlier backup of " + absolute("data") +
                      ", made 1997-03-01T10:00:00Z; --replace replaces it\n");
      }
      counter.reset();
      other_backup.reset();
    }
  }
}

// Any change to what the backup left, or a file a counter leaves appearing,
// and it is a backup no more; the first file that differs is named. A mark
// that is not whole marks nothing.
TEST(Backup, AnyChangeSinceMakesTheBackupALiveBook) {
  const auto flip_last_byte = [](const char* name) {
    const std::string path = std::string("dest/") + name;
    Bytes bytes = read_bytes(path);
    bytes.back() ^= 1;
    write_bytes(path, bytes);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* named;  // the file told; nullptr: the folder is not a backup at all
  };
  const Case cases[] = {
      {"nothing", [] {}, ""},
      {"a byte of the master file", [&] { flip_last_byte(master_file_name); }, master_file_name},
      {"a byte of the ledger", [&] { flip_last_byte(ledger_file_name); }, ledger_file_name},
      {"a byte of the trail", [&] { flip_last_byte(trail_file_name); }, trail_file_name},
      {"a byte of the stock-taking", [&] { flip_last_byte(stock_file_name); }, stock_file_name},
      {"the ledger cut", [] { fs::resize_file("dest/KASTERO.DAT", 44); }, ledger_file_name},
      {"the trail removed", [] { fs::remove("dest/KASTERO.LOG"); }, trail_file_name},
      {"a journal", [] { write_bytes("dest/KASTERO.JNL", Bytes(9, 1)); }, journal_file_name},
      {"kept fragments", [] { write_bytes("dest/FRAGMENTS.DAT", Bytes(9, 1)); },
       fragments_file_name},
      {"a removal's scratch file", [] { write_bytes("dest/temp.dat", Bytes(44, 1)); },
       scratch_file_name},
      {"the mark cut short", [] { fs::resize_file("dest/KASTERO.BKP", 30); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkingDir dir;
    BackupClock clock(nine);
    good_book().write();
    counter_saves_in(".");  // a trail and its stock-taking
    ASSERT_EQ(run_files({"backup", "dest"}).status, exit_ok);
    c.change();
    const auto before = files_in("dest");
    const Ran r = run_files({"backup", "dest", "--replace"});
    if (c.named == nullptr) {
      EXPECT_EQ(r.err,
                "kastero-files: dest holds a book that was not made as a backup "
                "(dest/INITIAL.DAT); a backup never replaces it\n");
    } else if (*c.named == '\0') {
      EXPECT_EQ(r.status, exit_ok) << r.err;
      continue;
    } else {
      EXPECT_EQ(r.err, "kastero-files: dest is a live book: dest/" + std::string(c.named) +
                           " has changed since the backup of " + fs::current_path().string() +
                           " made 1997-03-01T09:00:00Z; a backup never replaces it\n");
    }
    EXPECT_EQ(r.status, exit_problems);
    EXPECT_EQ(files_in("dest"), before);
  }
}

// Whatever step fails or wherever the program stops, each file in the
// copy's folder is whole: the earlier copy or the new one, never a part;
// and it is still a backup, which the next backup replaces.
TEST(Backup, NoStepLeavesAPartialFileOrALiveBookInTheCopy) {
  WorkingDir dir;
  BackupClock clock(nine);
  good_book().write();
  ASSERT_EQ(run_files({"backup", "copy"}).status, exit_ok);
  const auto earlier = files_in("copy");
  const Bytes old_master = read_bytes("copy/INITIAL.DAT"),
              old_ledger = read_bytes("copy/KASTERO.DAT");
  Book grown = good_book();
  grown.accounts.push_back(account(4, "LATE", "SAVE", 900));
  grown.entries.push_back(entry(4, 3, 3, 1997, "INITIAL", 'D', 0, 900, 900));
  grown.write();
  const Bytes new_master = read_bytes("INITIAL.DAT"), new_ledger = read_bytes("KASTERO.DAT");
  auto prepare = [&] {
    fs::remove_all("copy");
    fs::create_directory("copy");
    for (const auto& [name, bytes] : earlier) write_bytes("copy/" + name, bytes);
  };
  auto backup = [](const Folder& folder) {
    return run_files({"backup", "copy", "--replace"}, folder.fs()).status == exit_ok;
  };
  auto whole_and_replaced_next = [&] {
    const Bytes master = read_bytes("copy/INITIAL.DAT"), ledger = read_bytes("copy/KASTERO.DAT");
    EXPECT_TRUE(master == old_master || master == new_master);
    EXPECT_TRUE(ledger == old_ledger || ledger == new_ledger);
    const Ran again = run_files({"backup", "copy", "--replace"});
    EXPECT_EQ(again.status, exit_ok) << again.err;
    EXPECT_EQ(read_bytes("copy/INITIAL.DAT"), new_master);
    EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), new_ledger);
  };
  kastero::testing::for_each_failing_step(dir, prepare, backup,
                                          [&](const kastero::testing::FailedStep& s) {
                                            if (s.result) {
                                              EXPECT_EQ(read_bytes("copy/INITIAL.DAT"), new_master);
                                              EXPECT_EQ(read_bytes("copy/KASTERO.DAT"), new_ledger);
                                            }
                                            whole_and_replaced_next();
                                          });
  kastero::testing::for_each_stopping_step(dir, prepare, backup,
                                           [&](long) { whole_and_replaced_next(); });
}

}  // namespace
}  // namespace kastero::back_office::testing
