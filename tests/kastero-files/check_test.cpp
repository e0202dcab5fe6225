// check: silence on a book as the counter leaves it, one line for each
// thing that is not, with its record number, and the summary.

#include "check.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>

#include "files/little_endian.hpp"
#include "findings.hpp"
#include "fixtures/book.hpp"
#include "fixtures/failing_reads.hpp"
#include "generated_book.hpp"
#include "ledger/interest_rule.hpp"
#include "run.hpp"
#include "support/faulty_file_system.hpp"
#include "support/forwarding_file_system.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::WorkingDir;

// The damage cases start from this same book and list every expected line, so it must give no
// finding of its own.
TEST(Check, SaysNothingOfABookAsTheCounterLeavesIt) {
  WorkingDir dir;
  good_book().write();
  const Ran r = run_files({"check"});
  EXPECT_EQ(r.status, exit_ok);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The change is made to the book in memory before it is written. The findings are compared as a
// complete list, so a knock-on finding in a later entry or in the master record has to be listed
// too.
struct Damage {
  const char* what;
  std::function<void(Book&)> damage;
  std::vector<std::string> findings;  // every line before the summary, in order
};

// Names the damage when a case fails; GoogleTest would otherwise print the bytes of the struct,
// which say nothing of a std::function.
void PrintTo(const Damage& d, std::ostream* os) {
  *os << d.what;
}

// Ordered comparisons with NaN are false, so a test such as balance < 0 lets it pass; it needs
// cases of its own.
const float nan = std::numeric_limits<float>::quiet_NaN();

// The expected numbers follow account 1: it opens with 500 in entry 1, entry 4 adds 100 and 20
// interest to make 620, and entry 6 adds 50 and 24.8 to make 694.8. The interest due in these
// cases is 4 percent of the previous balance.
std::vector<Damage> damages() {
  // Each entry is checked against the stored balance of the one before, not a corrected one, so an
  // error carries over once. With 621 stored in entry 4, entry 6 is due 24.84 and not its 24.8.
  // Its balance is checked with its own stored interest: 621 + 50 + 24.8 is 695.8, not 695.84.
  // Values such as 24.7999992 are the nearest float to 24.8, printed with nine digits.
  return {
      {"master fragment",
       [](Book& b) { b.master_tail = Bytes(37, 'x'); },
       {"INITIAL.DAT: a trailing fragment of 37 bytes after record 3"}},
      {"ledger fragment",
       [](Book& b) { b.ledger_tail = Bytes(43, 0); },
       {"KASTERO.DAT: a trailing fragment of 43 bytes after entry 6"}},
      {"numbers out of order",
       [](Book& b) { std::swap(b.accounts[1], b.accounts[2]); },
       {"INITIAL.DAT record 3: account 2 is not above account 3 of record 2"}},
      {"number twice",
       [](Book& b) { b.accounts.insert(b.accounts.begin() + 2, account(2, "X", "Y", 5)); },
       {"INITIAL.DAT record 3: account 2 again; record 2 has it first"}},
      {"name without NUL",
       [](Book& b) { std::memset(b.accounts[0].holder_name, 'A', 30); },
       {"INITIAL.DAT record 1: name has no NUL within its 30 bytes"}},
      {"name too long",
       [](Book& b) { std::strcpy(b.accounts[1].holder_name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"); },
       {"INITIAL.DAT record 2: name is 26 characters long, more than 25"}},
      {"address without NUL",
       [](Book& b) { std::memset(b.accounts[2].holder_address, 'B', 60); },
       {"INITIAL.DAT record 3: address has no NUL within its 60 bytes"}},
      {"address too long",
       [](Book& b) { std::memset(b.accounts[2].holder_address, 'B', 56); },
       {"INITIAL.DAT record 3: address is 56 characters long, more than 55"}},
      {"master balance not a number",
       [](Book& b) { b.accounts[1].balance = nan; },
       {"INITIAL.DAT record 2: balance is nan"}},
      {"master balance negative and not the ledger's",
       [](Book& b) { b.accounts[2].balance = -5; },
       {"INITIAL.DAT record 3: balance -5 is negative",
        "INITIAL.DAT record 3: balance -5 of account 3 is not the 750 of its last entry, "
        "KASTERO.DAT entry 5"}},
      {"master balance not the last entry's",
       [](Book& b) { b.accounts[1].balance = 700; },
       {"INITIAL.DAT record 2: balance 700 of account 2 is not the 800 of its last entry, "
        "KASTERO.DAT entry 3"}},
      {"account without entries",
       [](Book& b) { b.accounts.push_back(account(4, "NEW", "ROAD", 600)); },
       {"INITIAL.DAT record 4: account 4 has no ledger entry"}},
      {"account number below 1",
       [](Book& b) { b.accounts.insert(b.accounts.begin(), account(0, "Z", "Z", 1)); },
       {"INITIAL.DAT record 1: account number 0 is below 1",
        "INITIAL.DAT record 1: account 0 has no ledger entry"}},
      {"first entry not an opening one",
       [](Book& b) { std::strcpy(b.entries[4].particular, "CASH"); },
       {"KASTERO.DAT entry 5: the first entry of account 3 is not an opening entry (INITIAL, D)"}},
      {"opening withdrawal",
       [](Book& b) { b.entries[4].kind = 'W'; },
       {"KASTERO.DAT entry 5: the first entry of account 3 is not an opening entry (INITIAL, D)",
        "KASTERO.DAT entry 5: balance 750 is not the -750 that the previous balance 0, the amount "
        "and the interest give"}},
      {"second opening entry",
       [](Book& b) { std::strcpy(b.entries[2].particular, "INITIAL"); },
       {"KASTERO.DAT entry 3: a second opening entry of account 2"}},
      {"entry of an account not in the master file",
       [](Book& b) { b.entries.push_back(entry(9, 3, 3, 1997, "CASH", 'D', 0, 10, 10)); },
       {"KASTERO.DAT entry 7: account 9 is not in INITIAL.DAT"}},
      {"no such day",
       [](Book& b) { b.entries[2].day = 31, b.entries[2].month = 2; },
       {"KASTERO.DAT entry 3: date 31/2/1997 is not a valid date"}},
      {"garbage date",
       [](Book& b) { b.entries[2].day = -1, b.entries[2].month = 77, b.entries[2].year = 0; },
       {"KASTERO.DAT entry 3: date -1/77/0 is not a valid date"}},
      {"a date of zeros before any other",
       [](Book& b) { b.entries[0].day = 0, b.entries[0].month = 0, b.entries[0].year = 0; },
       {"KASTERO.DAT entry 1: date 0/0/0 is not a valid date"}},
      {"no leap day in 1997",
       [](Book& b) { b.entries[2].day = 29, b.entries[2].month = 2; },
       {"KASTERO.DAT entry 3: date 29/2/1997 is not a valid date"}},
      {"kind neither D nor W",
       [](Book& b) { b.entries[3].kind = 'X'; },
       {"KASTERO.DAT entry 4: kind \"X\" (0x58) is neither D nor W"}},
      {"kind a control byte",
       [](Book& b) { b.entries[3].kind = 1; },
       {"KASTERO.DAT entry 4: kind \"\u263A\" (0x01) is neither D nor W"}},
      {"unknown particular",
       [](Book& b) { std::strcpy(b.entries[3].particular, "BANK"); },
       {"KASTERO.DAT entry 4: particular \"BANK\" is none of INITIAL, CASH, CHEQUE"}},
      {"particular without NUL",
       [](Book& b) { std::memset(b.entries[3].particular, 'C', 12); },
       {"KASTERO.DAT entry 4: particular \"CCCCCCCCCCCC\" is none of INITIAL, CASH, CHEQUE"}},
      {"ledger balance not a number",
       [](Book& b) { b.entries[2].balance = nan; },
       {"INITIAL.DAT record 2: balance 800 of account 2 is not the nan of its last entry, "
        "KASTERO.DAT entry 3",
        "KASTERO.DAT entry 3: balance is nan"}},
      {"amount infinite",
       [](Book& b) { b.entries[2].amount = INFINITY; },
       {"KASTERO.DAT entry 3: amount is inf"}},
      {"interest negative",
       [](Book& b) { b.entries[3].interest = -20; },
       {"KASTERO.DAT entry 4: interest -20 is negative",
        "KASTERO.DAT entry 4: interest -20 is not the 20 due on the previous balance 500",
        "KASTERO.DAT entry 4: balance 620 is not the 580 that the previous balance 500, the "
        "amount and the interest give"}},
      {"interest not the due",
       [](Book& b) { b.entries[3].interest = 21, b.entries[3].balance = 621; },
       {"KASTERO.DAT entry 4: interest 21 is not the 20 due on the previous balance 500",
        // and the next entry earns on the balance the wrong one left
        "KASTERO.DAT entry 6: interest 24.7999992 is not the 24.8400002 due on the previous "
        "balance 621",
        "KASTERO.DAT entry 6: balance 694.799988 is not the 695.799988 that the previous balance "
        "621, the amount and the interest give"}},
      {"interest on an opening entry",
       [](Book& b) { b.entries[0].interest = 1, b.entries[0].balance = 501; },
       {"KASTERO.DAT entry 1: interest 1 on a first entry",
        "KASTERO.DAT entry 4: interest 20 is not the 20.0400009 due on the previous balance 501",
        "KASTERO.DAT entry 4: balance 620 is not the 621 that the previous balance 501, the amount "
        "and the interest give"}},
      {"a missing entry",
       [](Book& b) { b.entries.erase(b.entries.begin() + 3); },
       {"KASTERO.DAT entry 5: interest 24.7999992 is not the 20 due on the previous balance 500",
        "KASTERO.DAT entry 5: balance 694.799988 is not the 574.799988 that the previous balance "
        "500, the amount and the interest give"}},
  };
}

// Holds no state; each damage runs in its own working folder on a fresh copy of the book.
class CheckFinds : public ::testing::TestWithParam<Damage> {};

TEST_P(CheckFinds, EachDamageWithItsRecordNumber) {
  const Damage& d = GetParam();
  WorkingDir dir;
  Book book = good_book();
  d.damage(book);
  book.write();
  const Ran r = run_files({"check"});
  EXPECT_EQ(r.status, exit_problems);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // The summary is the last line of the output. It is taken off so that the remaining lines can be
  // compared one to one with the expected findings.
  const std::string summary = lines.back();
  lines.pop_back();
  EXPECT_EQ(lines, d.findings);
  // A result of 0 means that the summary starts with this text. It checks the total and the
  // singular form for one finding; the counts of each file have a test of their own.
  EXPECT_EQ(summary.find(std::to_string(d.findings.size()) +
                         (d.findings.size() == 1 ? " finding in .: " : " findings in .: ")),
            0u)
      << summary;
}

// No name function is given, so the cases are numbered from 0 in the order of damages(), and
// inserting one renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Damages, CheckFinds, ::testing::ValuesIn(damages()));

// An account opened on 29 February counts its days from the 28th, on the
// counter's calendar of 28-day Februaries: thirty days on, one period.
TEST(Check, AnAccountOpenedOnALeapDayEarnsFromThe28th) {
  // Taken from the interest rule itself, so the test follows the calendar used there; the second
  // case fixes its value at 10 on a balance of 500.
  const float due = interest_between({.day = 29, .month = 2, .year = 2000},
                                     {.day = 30, .month = 3, .year = 2000}, 500);
  // If the rule gave 0 here, both cases would describe the same book and contradict each other.
  ASSERT_GT(due, 0.0f);
  struct Case {
    float interest;
    std::vector<std::string> out;
  };
  // The second book stores 0 interest and a balance of 600, which agree with each other. Only the
  // interest is therefore told, and no balance finding follows it.
  const Case cases[] = {
      {due, {}},
      {0,
       {"KASTERO.DAT entry 2: interest 0 is not the 10 due on the previous balance 500",
        "1 finding in .: 0 in INITIAL.DAT (1 record), 1 in KASTERO.DAT (2 entries)"}},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    Book book;
    // The 500.0 makes the sum a double that is rounded to float once, at the end. The same value
    // goes into the master record and the last entry, because the two are compared.
    const float balance = static_cast<float>(500.0 + 100.0f + c.interest);
    book.accounts = {account(1, "A", "B", balance)};
    book.entries = {entry(1, 29, 2, 2000, "INITIAL", 'D', 0, 500, 500),
                    entry(1, 30, 3, 2000, "CASH", 'D', c.interest, 100, balance)};
    book.write();
    const Ran r = run_files({"check"});
    EXPECT_EQ(lines_of(r.out), c.out) << c.interest;
  }
}

TEST(Check, SummaryCountsFindingsRecordsAndEntriesOfEachFile) {
  WorkingDir dir;
  Book book = good_book();
  // A fragment counts as a finding but not as a record, so the summary still says 3 records.
  book.master_tail = Bytes(5, 1);
  book.entries[3].kind = 'Q';
  // This and the bad kind above fall in different entries of the same file, and give the 2 of
  // KASTERO.DAT.
  book.entries[2].month = 13;
  book.write();
  const Ran r = run_files({"check", "."});
  EXPECT_EQ(lines_of(r.out).back(),
            "3 findings in .: 1 in INITIAL.DAT (3 records), 2 in KASTERO.DAT (6 entries)");
}

TEST(Check, MissingFilesAreFindings) {
  struct Case {
    const char* remove;
    std::vector<std::string> findings;
  };
  // A missing file is told and then taken as empty, so the checks between the files still run:
  // each entry lacks its account, or each account its entries. Lines come by file, the master file
  // first, which is why the missing ledger is told after the findings of INITIAL.DAT.
  const Case cases[] = {
      {"INITIAL.DAT",
       {"INITIAL.DAT: does not exist", "KASTERO.DAT entry 1: account 1 is not in INITIAL.DAT",
        "KASTERO.DAT entry 2: account 2 is not in INITIAL.DAT",
        "KASTERO.DAT entry 3: account 2 is not in INITIAL.DAT",
        "KASTERO.DAT entry 4: account 1 is not in INITIAL.DAT",
        "KASTERO.DAT entry 5: account 3 is not in INITIAL.DAT",
        "KASTERO.DAT entry 6: account 1 is not in INITIAL.DAT"}},
      {"KASTERO.DAT",
       {"INITIAL.DAT record 1: account 1 has no ledger entry",
        "INITIAL.DAT record 2: account 2 has no ledger entry",
        "INITIAL.DAT record 3: account 3 has no ledger entry", "KASTERO.DAT: does not exist"}},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    good_book().write();
    std::filesystem::remove(c.remove);
    const Ran r = run_files({"check"});
    EXPECT_EQ(r.status, exit_problems) << c.remove;
    std::vector<std::string> lines = lines_of(r.out);
    // Drops the summary, which this test does not compare.
    lines.pop_back();
    EXPECT_EQ(lines, c.findings) << c.remove;
  }
}

// Both data files come with the first account: before it, a folder that
// a counter has worked in holds its lock file (or its journal) and no data
// file, and is a sound book. One that holds nothing of a book is told.
TEST(Check, AFolderWithoutDataFilesIsABookOnlyIfACounterHasBeenThere) {
  // An empty out means a sound book: exit_ok and not even a summary.
  struct Case {
    const char* what;
    std::vector<const char*> files;
    std::vector<std::string> out;
  };
  // The lock file or the journal excuses the absence of both data files, not of one. In the last
  // case an empty INITIAL.DAT is a valid file of 0 records, but the ledger missing beside it is
  // still a finding.
  const Case cases[] = {
      {"the lock file", {"KASTERO.LCK"}, {}},
      {"the journal", {"KASTERO.JNL"}, {}},
      {"nothing",
       {},
       {"INITIAL.DAT: does not exist", "KASTERO.DAT: does not exist",
        "2 findings in .: 1 in INITIAL.DAT (0 records), 1 in KASTERO.DAT (0 entries)"}},
      {"the lock file and one data file",
       {"KASTERO.LCK", "INITIAL.DAT"},
       {"KASTERO.DAT: does not exist",
        "1 finding in .: 0 in INITIAL.DAT (0 records), 1 in KASTERO.DAT (0 entries)"}},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    // The files are made empty: in these cases it is their presence that counts, not what they
    // hold.
    for (const char* f : c.files) kastero::testing::write_bytes(f, {});
    const Ran r = run_files({"check"});
    EXPECT_EQ(r.status, c.out.empty() ? exit_ok : exit_problems) << c.what;
    EXPECT_EQ(lines_of(r.out), c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// Without BOOK the book is KASTERO_BOOK's, else the current folder; a BOOK
// given wins.
TEST(Check, TheBookOfKasteroBookWhenNoneIsGiven) {
  WorkingDir dir;
  std::filesystem::create_directory("env");
  // The one-byte fragment marks this book, so that the output shows which of the two was checked.
  Book damaged = good_book();
  damaged.ledger_tail = Bytes(1, 0);
  damaged.write("env");
  good_book().write();
  // A failing ASSERT returns from the test at once. The destructor removes the variable even then;
  // otherwise later tests in the process that name no book would look for "env".
  struct Restore {
    ~Restore() { unsetenv("KASTERO_BOOK"); }
  } restore;
  ASSERT_EQ(setenv("KASTERO_BOOK", "env", 1), 0);
  const Ran from_environment = run_files({"check"});
  EXPECT_EQ(from_environment.status, exit_problems);
  // The first 18 characters are the count and the folder name, which is all that tells the two
  // books apart here.
  EXPECT_EQ(lines_of(from_environment.out).back().substr(0, 18), "1 finding in env: ");
  // The variable is still set at this point, so exit_ok can only come from the argument having
  // won.
  EXPECT_EQ(run_files({"check", "."}).status, exit_ok);
  ASSERT_EQ(unsetenv("KASTERO_BOOK"), 0);
  // With the variable gone and no argument, the current folder is checked, and its book has no
  // damage.
  EXPECT_EQ(run_files({"check"}).status, exit_ok);
}

// The message goes to the error output and nothing to the normal one, so there is no summary of 0
// records that could pass for the result of a check.
TEST(Check, AFolderThatIsNotThereIsAProblemNotAnEmptyBook) {
  WorkingDir dir;
  const Ran r = run_files({"check", "no-such-folder"});
  EXPECT_EQ(r.status, exit_problems);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kastero-files: cannot open the folder no-such-folder: no such folder\n");
}

// A file that cannot be read to its end is said, and nothing is taken from
// the part that was read for what the rest would have shown.
TEST(Check, AFileThatCannotBeReadIsAFindingAndNoFalseOnes) {
  struct Case {
    const char* file;
    // Ends on a record boundary in both cases: 100 bytes are one account record, 132 bytes are
    // three ledger entries.
    std::size_t good_bytes;
    std::vector<std::string> findings;
  };
  // With only record 1 read, the entries of accounts 2 and 3 must not be told as lacking an
  // account. With three entries read, account 3 must not be told as having none, nor account 1's
  // balance compared with entry 1, which is not its last.
  const Case cases[] = {
      {"INITIAL.DAT", 100, {"INITIAL.DAT: cannot be read after record 1"}},
      {"KASTERO.DAT", 3 * 44, {"KASTERO.DAT: cannot be read after entry 3"}},
  };
  for (const Case& c : cases) {
    WorkingDir dir;
    good_book().write();
    FailingReads fs(c.file, c.good_bytes);
    const Ran r = run_files({"check"}, fs);
    EXPECT_EQ(r.status, exit_problems) << c.file;
    std::vector<std::string> lines = lines_of(r.out);
    lines.pop_back();
    EXPECT_EQ(lines, c.findings) << c.file;
  }
}

// A ledger large enough to be read and checked by several threads: the
// damage in it is found at its place, in file order, whichever thread read
// the entry and whichever checked its account.
TEST(Check, ALargeLedgerCheckedByWorkersTogetherReportsInFileOrder) {
  WorkingDir dir;
  write_generated_book(".", 20'000, 400'000);  // 17.6 MB of entries
  Bytes ledger = kastero::testing::read_bytes(ledger_file_name);
  // Entries are numbered from 1 as in the findings, so entry 7 starts at byte 6 * 44 = 264.
  auto damage = [&](long entry, std::size_t offset, unsigned char byte) {
    ledger[static_cast<std::size_t>(entry - 1) * LedgerEntry::size + offset] = byte;
  };
  const long entries[] = {399'990, 7, 200'003, 123'457};  // in no order
  // A wrong kind gives one finding and none about the balance, so four damaged entries make
  // exactly four lines and the summary.
  for (long e : entries) damage(e, LedgerEntry::kind_offset, 'Z');
  kastero::testing::write_bytes(ledger_file_name, ledger);
  const Ran r = run_files({"check"});
  EXPECT_EQ(r.status, exit_problems);
  std::vector<std::string> lines = lines_of(r.out);
  // Stops the test here if the count is wrong, since the lines are then read by index.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const long sorted[] = {7, 123'457, 200'003, 399'990};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i], "KASTERO.DAT entry " + std::to_string(sorted[i]) +
                            ": kind \"Z\" (0x5A) is neither D nor W");
  EXPECT_EQ(lines[4],
            "4 findings in .: 0 in INITIAL.DAT (20000 records), 4 in KASTERO.DAT "
            "(400000 entries)");
}

// A large book damaged far apart, read and checked by threads together,
// each reading parts of the ledger and checking a share of the accounts:
// each damage is found at its place, and so is what it does to the checks
// of its account's later entries and of its master record, wherever those
// fall among the threads' parts, in file and record order, and nothing
// else, for any count of threads.
TEST(Check, ALargeDamagedBookHasEachFindingAtItsPlaceForAnyCountOfThreads) {
  WorkingDir dir;
  write_generated_book(".", 100'000, 400'000);  // 10 MB of accounts, 17.6 MB of entries
  Bytes ledger = kastero::testing::read_bytes(ledger_file_name);
  // Returns a pointer into the ledger's buffer, to the given byte of an entry counted from 1; the
  // buffer must not be resized while it is in use.
  auto entry = [&](long number, std::size_t offset) {
    return ledger.data() + static_cast<std::size_t>(number - 1) * LedgerEntry::size + offset;
  };
  // Adding 1 is large enough to show as a difference, yet leaves a plausible number, so only the
  // checks of the arithmetic can find it.
  auto bump = [](unsigned char* field) { store_f32(field, load_f32(field) + 1.0f); };
  entry(7, LedgerEntry::kind_offset)[0] = 'Z';
  // The balance goes from 11705 to 11706. The account's next entry, 156406, is then due 468.24
  // where it stores 468.2, and its balance is off by 1 as well: three findings from one change.
  bump(entry(123'457, LedgerEntry::balance_offset));  // and the next entry of its account
  // Interest and balance of this entry no longer agree, which gives two findings. Its stored
  // balance is unchanged, so later entries of the account are not affected.
  bump(entry(200'003, LedgerEntry::interest_offset));
  // The eight bytes include the closing NUL, without which the rest of the old text could follow
  // the word.
  std::memcpy(entry(300'002, LedgerEntry::particular_offset), "INITIAL", 8);
  // Offset 0 is the account number. The entry now belongs to an account that does not exist, and
  // the last one left to account 22539 is entry 143672, whose balance is not the master record's:
  // one finding in each file.
  store_i32(entry(350'000, 0), 2'000'000);  // the last of account 22539's
  store_i32(entry(390'000, LedgerEntry::day_offset), 40);
  // No later entry can carry this error on, but the master record of account 46244 still holds the
  // old balance, so it is told there too.
  bump(entry(400'000, LedgerEntry::balance_offset));  // the last of its account's
  kastero::testing::write_bytes(ledger_file_name, ledger);
  Bytes master = kastero::testing::read_bytes(master_file_name);
  // Index 94999 is record 95000. A balance of -1 gives two findings: it is negative, and it is not
  // that of the last entry.
  store_f32(master.data() + 94'999 * AccountRecord::size + AccountRecord::balance_offset, -1.0f);
  kastero::testing::write_bytes(master_file_name, master);

  // Fourteen lines from eight changes, 4 for the master file and then 10 for the ledger, each part
  // in order of record number. A finding caused by a change elsewhere stands at the record where
  // it shows, not beside its cause.
  const std::vector<std::string> expected = {
      "INITIAL.DAT record 22539: balance 26726.2344 of account 22539 is not the 22010.0234 of its "
      "last entry, KASTERO.DAT entry 143672",
      "INITIAL.DAT record 46244: balance 36540.625 of account 46244 is not the 36541.625 of its "
      "last entry, KASTERO.DAT entry 400000",
      "INITIAL.DAT record 95000: balance -1 is negative",
      "INITIAL.DAT record 95000: balance -1 of account 95000 is not the 11022.25 of its last "
      "entry, KASTERO.DAT entry 379997",
      "KASTERO.DAT entry 7: kind \"Z\" (0x5A) is neither D nor W",
      "KASTERO.DAT entry 123457: balance 11706 is not the 11705 that the previous balance 0, the "
      "amount and the interest give",
      "KASTERO.DAT entry 156406: interest 468.200012 is not the 468.23999 due on the previous "
      "balance 11706",
      "KASTERO.DAT entry 156406: balance 10715.2002 is not the 10716.2002 that the previous "
      "balance 11706, the amount and the interest give",
      "KASTERO.DAT entry 200003: interest 1970.31506 is not the 1969.31506 due on the previous "
      "balance 19693.1504",
      "KASTERO.DAT entry 200003: balance 19528.4648 is not the 19529.4648 that the previous "
      "balance 19693.1504, the amount and the interest give",
      "KASTERO.DAT entry 300002: a second opening entry of account 64304",
      "KASTERO.DAT entry 350000: account 2000000 is not in INITIAL.DAT",
      "KASTERO.DAT entry 390000: date 40/8/1999 is not a valid date",
      "KASTERO.DAT entry 400000: balance 36541.625 is not the 36540.625 that the previous balance "
      "26922.8555, the amount and the interest give",
  };
  const Ran r = run_files({"check"});
  EXPECT_EQ(r.status, exit_problems);
  std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "14 findings in .: 4 in INITIAL.DAT (100000 records), 10 in KASTERO.DAT (400000 "
            "entries)");
  lines.pop_back();
  EXPECT_EQ(lines, expected);

  // The same list must come from one thread and from sixteen, so neither the division of the work
  // nor the order in which threads finish may show in the output. The summary is not part of
  // findings.write, so nothing is taken off here.
  for (unsigned threads : {1u, 2u, 3u, 5u, 8u, 16u}) {
    std::ostringstream out;
    check_folder(Folder(posix_file_system(), "."), threads).findings.write(out);
    EXPECT_EQ(lines_of(out.str()), expected) << threads << " threads";
  }
}

// Reads of one file fail in a stretch of it, through any handle and from
// any thread, as on a bad stretch of disk: before and after it they read.
class BadStretch final : public ForwardingFileSystem {
 public:
  // The stretch is half open: the byte at offset is bad, the one at offset + length reads again.
  BadStretch(std::string name_ends, uint64_t offset, uint64_t length)
      : name_ends_(std::move(name_ends)), offset_(offset), end_(offset + length) {}

  // Only handles of files whose name ends as given are remembered, whatever folder stands before
  // it; other files pass straight through.
  int open(const char* name, OpenMode mode) override {
    const int handle = inner().open(name, mode);
    const std::string n = name;
    if (handle >= 0 && n.ends_with(name_ends_)) {
      const std::lock_guard lock(mutex_);
      bad_.insert(handle);
    }
    return handle;
  }
  // The mark goes before the handle is closed. After the close another thread's open may get the
  // same number, and erasing it then would take away the new file's mark.
  bool close(int file) override {
    {
      const std::lock_guard lock(mutex_);
      bad_.erase(file);
    }
    return inner().close(file);
  }
  // The mutex covers only the lookup and not the read, so the threads can still read at the same
  // time.
  std::ptrdiff_t read(int file, void* buffer, std::size_t size) override {
    bool bad;
    {
      const std::lock_guard lock(mutex_);
      bad = bad_.count(file) > 0;
    }
    if (!bad) return inner().read(file, buffer, size);
    // Asks the system for the handle's position, so the inner file system must hand out real file
    // descriptors.
    const off_t at = lseek(file, 0, SEEK_CUR);
    if (at < 0) return -1;
    const auto from = static_cast<uint64_t>(at);
    if (from >= offset_ && from < end_) {
      errno = EIO;
      return -1;
    }
    // A read that starts before the stretch is cut to end at it. With the stretch at 100, a read
    // of 64 bytes at 90 asks for 10, and the next one, at 100, fails. The good bytes before it are
    // thus delivered.
    return inner().read(file, buffer,
                        from < offset_ ? std::min<uint64_t>(size, offset_ - from) : size);
  }

 private:
  std::string name_ends_;
  // Set once by the constructor, so they are read without the lock.
  uint64_t offset_, end_;
  std::mutex mutex_;
  // The open handles of the bad file, shared by the threads and touched only under mutex_.
  std::set<int> bad_;
};

// A file that cannot be read to its end, read by threads together: what
// lies before the bad place is checked and nothing after it, as on one,
// though the threads read on past it.
TEST(Check, AReadErrorEndsTheCheckOfItsFileAtItsPlaceForAnyCountOfThreads) {
  WorkingDir dir;
  write_generated_book(".", 100'000, 400'000);  // 10 MB of accounts, 17.6 MB of entries
  Bytes ledger = kastero::testing::read_bytes(ledger_file_name);
  // One wrong kind before the bad place of the ledger and one after it: the first must be told and
  // the second not, although a thread can read it.
  for (const long entry : {7L, 250'000L})
    ledger[static_cast<std::size_t>(entry - 1) * LedgerEntry::size + LedgerEntry::kind_offset] =
        'Z';
  kastero::testing::write_bytes(ledger_file_name, ledger);
  const std::string kind_z = ": kind \"Z\" (0x5A) is neither D nor W";
  struct Case {
    const char* file;
    // Ten bytes into entry 200002, or three bytes into record 60001, so the last whole record
    // before it is the one the finding names.
    uint64_t bad_from;
    std::vector<std::string> findings;
  };
  // Short beside the file, so that a thread working on a later part meets no error itself; the
  // check has to discard its results because of the error found earlier in the file.
  constexpr uint64_t bad_length = 4096;
  // When the master file breaks off, the ledger is still read to its end and both wrong kinds are
  // told, but nothing that compares an entry with its account.
  const Case cases[] = {
      // Within entry 200002: its accounts' balances are not compared.
      {"KASTERO.DAT",
       200'001 * LedgerEntry::size + 10,
       {"KASTERO.DAT entry 7" + kind_z, "KASTERO.DAT: cannot be read after entry 200001"}},
      // The entries on their own, as no account can be told from another.
      {"INITIAL.DAT",
       60'000 * AccountRecord::size + 3,
       {"INITIAL.DAT: cannot be read after record 60000", "KASTERO.DAT entry 7" + kind_z,
        "KASTERO.DAT entry 250000" + kind_z}},
  };
  for (const Case& c : cases) {
    BadStretch fs(c.file, c.bad_from, bad_length);
    for (unsigned threads : {1u, 2u, 3u, 5u, 8u}) {
      std::ostringstream out;
      check_folder(Folder(fs, "."), threads).findings.write(out);
      EXPECT_EQ(lines_of(out.str()), c.findings) << c.file << ", " << threads << " threads";
    }
  }
}

TEST(Findings, PastTheLimitTheyAreCountedNotListed) {
  // The limit is on the lines listed, not on the findings counted.
  Findings findings(3);
  findings.add(DataFile::ledger, 9, "nine");
  findings.add(DataFile::master, 2, "two");
  Findings other(3);
  other.add(DataFile::ledger, 4, "four");
  other.add(DataFile::ledger, 1, "one");
  // Has no record number and is written after the numbered findings of its file, before those of
  // the ledger.
  other.add_at_end(DataFile::master, "whole file");
  // Two and three findings meet under a limit of 3. Those kept are the first in the order of
  // output, not of arrival: "nine" was added first and is dropped, with "four".
  findings.merge(std::move(other));
  std::ostringstream out;
  findings.write(out);
  // The two that are not listed still count, so a total taken from here stays right past the
  // limit.
  EXPECT_EQ(findings.count(), 5u);
  EXPECT_EQ(out.str(),
            "INITIAL.DAT record 2: two\n"
            "INITIAL.DAT: whole file\n"
            "KASTERO.DAT entry 1: one\n"
            "(2 further findings not listed)\n");
}

}  // namespace
}  // namespace kastero::back_office::testing
