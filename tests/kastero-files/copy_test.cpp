// copy between folders: the same bytes, under the target's data lock;
// a damaged source, a target that holds a book and a save cut short in
// the target refused. (Copies to and from a database: database_test.cpp.)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "book/audit_trail.hpp"
#include "book/folder_book.hpp"
#include "book/save_journal.hpp"
#include "files/data_lock.hpp"
#include "files/folder.hpp"
#include "files/fragments.hpp"
#include "files/posix_file_system.hpp"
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

// What the counter may leave that check accepts: bytes after the NULs of
// the texts, alignment bytes, a zero with its sign.
Book odd_but_sound_book() {
  Book b = good_book();
  b.accounts[0].holder_name[20] = '\x7F';
  b.accounts[1].holder_address[59] = 'Z';
  b.accounts[2].alignment[0] = 0xA5;
  b.entries[1].particular[11] = 'Q';
  b.entries[2].alignment[2] = 0x5A;
  b.entries[4].interest = -0.0f;
  return b;
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& f : fs::directory_iterator(dir)) names.push_back(f.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// No access for others.
void expect_private(const std::string& path) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 0007, 0u) << path << " mode " << std::oct << st.st_mode;
}

TEST(Copy, FolderToANewFolderGivesTheSameBytes) {
  WorkingDir dir;
  fs::create_directory("data");
  odd_but_sound_book().write("data");
  const mode_t umask_before = umask(0);  // only the program's own modes
  const Ran r = run_files({"copy", "data", "to"});
  umask(umask_before);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(r.out, "copied 3 accounts and 6 entries from data to to\n");
  EXPECT_EQ(r.err, "");
  for (const char* name : {master_file_name, ledger_file_name})
    EXPECT_EQ(read_bytes(std::string("to/") + name), read_bytes(std::string("data/") + name))
        << name;
  // The target's lock was taken, and no part is left behind.
  EXPECT_EQ(names_in("to"),
            (std::vector<std::string>{"INITIAL.DAT", "KASTERO.DAT", "KASTERO.LCK"}));
  for (const char* path : {"to", "to/INITIAL.DAT", "to/KASTERO.DAT", "to/KASTERO.LCK"})
    expect_private(path);
}

TEST(Copy, ABookWithoutAnAccountYetIsCopiedAsEmptyFiles) {
  WorkingDir dir;
  fs::create_directory("data");
  write_bytes("data/KASTERO.LCK", {});
  const Ran r = run_files({"copy", "data", "to"});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(r.out, "copied 0 accounts and 0 entries from data to to\n");
  EXPECT_TRUE(kastero::testing::file_exists("to/INITIAL.DAT"));
  EXPECT_EQ(read_bytes("to/INITIAL.DAT").size() + read_bytes("to/KASTERO.DAT").size(), 0u);
}

TEST(Copy, RefusesWhatWouldNotGiveTheSameBook) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> err;
  };
  const Case cases[] = {
      {"a damaged source",
       {"copy", "damaged", "to"},
       {"kastero-files: damaged is not as the counter writes it; nothing is copied:",
        "KASTERO.DAT: a trailing fragment of 5 bytes after entry 6",
        "1 finding in damaged: 0 in INITIAL.DAT (3 records), 1 in KASTERO.DAT (6 entries)"}},
      {"a source with fragments kept aside",
       {"copy", "kept", "to", "--replace"},
       {"kastero-files: kept is not as the counter writes it; nothing is copied:",
        "FRAGMENTS.DAT: 1 fragment kept aside by the counter, to look at (kastero-files "
        "fragments)",
        "1 finding in kept: 0 in INITIAL.DAT (3 records), 0 in KASTERO.DAT (6 entries), 1 in "
        "FRAGMENTS.DAT"}},
      {"a folder that holds nothing of a book",
       {"copy", "empty", "to"},
       {"kastero-files: empty is not as the counter writes it; nothing is copied:",
        "INITIAL.DAT: does not exist", "KASTERO.DAT: does not exist",
        "2 findings in empty: 1 in INITIAL.DAT (0 records), 1 in KASTERO.DAT (0 entries)"}},
      {"no such source",
       {"copy", "nowhere", "to"},
       {"kastero-files: cannot open the folder nowhere: no such folder"}},
      {"a target with accounts",
       {"copy", "data", "full"},
       {"kastero-files: full already holds 1 account and 0 entries; --replace replaces them"}},
      {"a target with entries alone",
       {"copy", "data", "entries"},
       {"kastero-files: entries already holds 0 accounts and 2 entries; --replace replaces them"}},
      {"the same book",
       {"copy", "data", "data/.", "--replace"},
       {"kastero-files: data and data/. are the same book"}},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    for (const char* d : {"data", "damaged", "kept", "empty", "full", "entries"})
      fs::create_directory(d);
    good_book().write("data");
    Book damaged = good_book();
    damaged.ledger_tail = Bytes(5, 0);
    damaged.write("damaged");
    good_book().write("kept");
    {
      // A fragment kept by the counter's own code, in the folder it works in.
      const Bytes ledger = read_bytes("kept/KASTERO.DAT");
      Bytes torn = ledger;
      torn.insert(torn.end(), 3, 0xEE);
      write_bytes("kept/KASTERO.DAT", torn);
      ASSERT_TRUE(keep_trailing_fragment(Folder(posix_file_system(), "kept"), ledger_file_name,
                                         LedgerEntry::size));
      write_bytes("kept/KASTERO.DAT", ledger);
    }
    write_bytes("full/INITIAL.DAT", Bytes(AccountRecord::size, 1));
    write_bytes("entries/KASTERO.DAT", Bytes(2 * LedgerEntry::size, 1));
    const auto before_full = read_bytes("full/INITIAL.DAT");
    const Ran r = run_files(c.args);
    EXPECT_EQ(r.status, exit_problems) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(lines_of(r.err), c.err) << c.what;
    EXPECT_FALSE(fs::exists("to")) << c.what;
    EXPECT_EQ(read_bytes("full/INITIAL.DAT"), before_full) << c.what;
    EXPECT_EQ(read_bytes("entries/KASTERO.DAT").size(), 2 * LedgerEntry::size) << c.what;
  }
}

TEST(Copy, ReplaceReplacesTheTargetsBookWhole) {
  WorkingDir dir;
  fs::create_directory("data");
  fs::create_directory("to");
  Book small = good_book();
  small.accounts.resize(1);
  small.entries = {small.entries[0], small.entries[3], small.entries[5]};
  small.write("data");
  Book larger = good_book();
  larger.ledger_tail = Bytes(9, 0xCC);  // even a damaged one
  larger.write("to");
  const Ran r = run_files({"copy", "data", "to", "--replace"});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(r.out, "copied 1 account and 3 entries from data to to\n");
  EXPECT_EQ(read_bytes("to/INITIAL.DAT"), read_bytes("data/INITIAL.DAT"));
  EXPECT_EQ(read_bytes("to/KASTERO.DAT"), read_bytes("data/KASTERO.DAT"));
}

// A data file that cannot be read is told with the system's reason; the
// trail or its snapshot by its name.
TEST(Copy, AFileOfTheSourceThatCannotBeReadIsTold) {
  WorkingDir dir;
  for (const char* name : {master_file_name, ledger_file_name, trail_file_name}) {
    SCOPED_TRACE(name);
    fs::remove_all("data");
    fs::create_directory("data");
    good_book().write("data");
    fs::remove(std::string("data/") + name);
    // A folder in its place is never opened: it is told before anything is read.
    fs::create_directory(std::string("data/") + name);
    const Ran r = run_files({"copy", "data", "to"});
    EXPECT_EQ(r.status, exit_problems);
    EXPECT_EQ(r.err, std::string("kastero-files: data/") + name +
                         " is not a plain file (a link, FIFO, device or folder); it is never "
                         "opened\n");
    EXPECT_FALSE(fs::exists("to"));
  }
}

// A counter saving in the target while the copy starts: the copy waits for
// the save to end, then replaces what it left.
TEST(Copy, WaitsForASaveUnderWayInTheTarget) {
  WorkingDir dir;
  fs::create_directory("data");
  fs::create_directory("to");
  good_book().write("data");
  Book other = good_book();
  other.accounts.resize(2);
  other.entries.resize(3);
  other.write("to");
  LockHolder counter = LockHolder::start<DataLock>(
      [] {
        usleep(300'000);
        Book saved = good_book();
        saved.accounts.push_back(account(4, "LATE", "SAVE", 900));
        saved.write("to");
      },
      Folder(posix_file_system(), "to"));
  ASSERT_TRUE(counter.holding());
  const Ran r = run_files({"copy", "data", "to", "--replace"});
  EXPECT_EQ(counter.wait(), 0);
  ASSERT_EQ(r.status, exit_ok) << r.err;
  EXPECT_EQ(read_bytes("to/INITIAL.DAT"), read_bytes("data/INITIAL.DAT"));
}

// Stopped at each operation of a deposit, the counter leaves its journal
// pending or not; whether it does is what its next start shows, by putting
// the save right and ending the journal. Check tells a pending one, and copy
// refuses to put a book where the counter would then finish the save over it.
TEST(Copy, AndCheckTellASaveCutShortWhereTheCountersNextStartPutsOneRight) {
  WorkingDir dir;
  const auto prepare = [] {
    fs::remove_all("from");
    fs::remove(journal_file_name);
    fs::remove(trail_file_name);
    fs::remove("KASTERO.TRM");  // the mark of the trail removed with it
    fs::create_directory("from");
    good_book().write();
    good_book().write("from");
  };
  const auto deposit = [](const Folder& folder) {
    FolderBook counter(folder);
    Posting p;
    p.account = 2;
    p.kind = 'D';
    p.particular = "CASH";
    p.amount = 10;
    p.date = p.interest_date = Date{.day = 21, .month = 1, .year = 1997};
    return counter.post(p) == Saved::done;
  };
  int pending_steps = 0;
  kastero::testing::for_each_stopping_step(dir, prepare, deposit, [&](long step) {
    SCOPED_TRACE("stopped at operation " + std::to_string(step));
    const Ran checked = run_files({"check"});
    const bool told = checked.out.find(
                          "KASTERO.JNL: a save was cut short; the counter puts it right when it "
                          "next starts here") != std::string::npos;
    const Bytes master = read_bytes(master_file_name);
    const Ran copied = run_files({"copy", "from", ".", "--replace"});
    const bool refused = copied.status != exit_ok;
    if (refused) {
      EXPECT_EQ(copied.err,
                "kastero-files: . has a save cut short in its journal; start the counter there "
                "once to put it right\n");
      EXPECT_EQ(read_bytes(master_file_name), master) << "the book is left as it was";
    }
    const Bytes journal = read_bytes(journal_file_name);
    FolderBook counter(dir.folder());
    ASSERT_EQ(counter.start(), FolderBook::Start::ready);
    const bool put_right = read_bytes(journal_file_name) != journal;
    EXPECT_EQ(told, put_right);
    EXPECT_EQ(refused, put_right);
    pending_steps += put_right;
  });
  EXPECT_GT(pending_steps, 0) << "some stop leaves a save for the next start";
}

}  // namespace
}  // namespace kastero::back_office::testing
