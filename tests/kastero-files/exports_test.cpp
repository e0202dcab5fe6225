// accounts, statement and day: what they show, read back as other programs
// would read it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "fixtures/book.hpp"
#include "fixtures/readers.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::WorkingDir;

// The good book and an account whose texts and balance test the formats:
// control bytes and 127 (pictures in CP437), a balance of a million and a
// half, and one that is no number. Check would find both (no entries, a
// balance that is no number): the list is shown all the same, with a
// warning.
Book formats_book() {
  // good_book() brings accounts 1 to 3, so these two become records 4 and 5, the order that names
  // and addresses below follow. Neither gets a ledger entry, which is why the tests using this
  // book expect exit_problems.
  Book b = good_book();
  b.accounts.push_back(account(4, "\x01X\x7F", "TAB\tHERE", 1.5e6f));
  b.accounts.push_back(account(5, "NAN", "NOWHERE", std::numeric_limits<float>::quiet_NaN()));
  return b;
}

// Reads a printed number back to the nearest float, so that an exact comparison with the record
// fails when the output drops a digit the float needs. The text must be used up to its end:
// "12.5x" stops at the x and fails the check here.
float as_float(const std::string& text) {
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  EXPECT_EQ(*end, '\0') << text;
  return value;
}

// Table cells: split at runs of two or more blanks.
std::vector<std::string> cells(const std::string& line) {
  // Example: "1  ASHA RAO  694.80" gives three cells, the single blank staying inside the name. An
  // empty cell leaves no trace, as it merges into the gap, and the cells after it move one to the
  // left. A blank line gives no cells.
  std::vector<std::string> out;
  std::size_t at = line.find_first_not_of(' ');
  while (at != std::string::npos) {
    std::size_t gap = line.find("  ", at);
    // Without a further gap, substr gets npos and takes the rest of the line, and at becomes npos,
    // which ends the loop.
    out.push_back(line.substr(at, gap == std::string::npos ? gap : gap - at));
    at = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
  }
  return out;
}

// The texts expected for the five records of formats_book(), by index. Control bytes come out as
// their CP437 pictures: 0x01 as U+263A and 0x7F as U+2302. The quotes in the second name must
// survive the quoting of both CSV and JSON.
const char* const names[] = {"ASHA RAO", "B. \"BABU\" MEHTA", "\u00C7AF\u00C9 KUMAR",
                             "\u263AX\u2302", "NAN"};
// The commas would split a CSV field that is not quoted, and the blank before the 7 belongs to the
// address and must not be trimmed. The tab, 0x09, becomes U+25CB.
const char* const addresses[] = {"12 MARKET ROAD, PUNE", "FLAT 4, SUNRISE, MUMBAI", " 7 LAKE VIEW",
                                 "TAB\u25CBHERE", "NOWHERE"};

TEST(Accounts, CsvReadsBackToTheRecords) {
  WorkingDir dir;
  const Book book = formats_book();
  book.write();
  const Ran r = run_files({"accounts", "--format", "csv"});
  EXPECT_EQ(r.status, exit_problems);
  const auto rows = read_csv(r.out);
  // The heading and five records; ASSERT, because the loop indexes rows by this count.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"account", "name", "address", "balance"}));
  for (std::size_t i = 0; i < 5; ++i) {
    const AccountRecord& a = book.accounts[i];
    ASSERT_EQ(rows[i + 1].size(), 4u);
    EXPECT_EQ(rows[i + 1][0], std::to_string(a.account_no));
    EXPECT_EQ(rows[i + 1][1], names[i]);
    EXPECT_EQ(rows[i + 1][2], addresses[i]);
    // A NaN is unequal even to itself, so it is checked as text and not through as_float().
    if (std::isnan(a.balance))
      EXPECT_EQ(rows[i + 1][3], "nan");
    else
      EXPECT_EQ(as_float(rows[i + 1][3]), a.balance) << "every digit the float needs";
  }
}

TEST(Accounts, JsonReadsBackToTheRecords) {
  WorkingDir dir;
  const Book book = formats_book();
  book.write();
  // Here the folder is named and the format joined with "=", while the CSV test leaves the folder
  // out and gives the format as a separate argument: both spellings must work.
  const Ran r = run_files({"accounts", ".", "--format=json"});
  EXPECT_EQ(r.status, exit_problems);
  const Json list = read_json(r.out);
  ASSERT_EQ(list.kind, Json::Kind::array);
  ASSERT_EQ(list.items.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const AccountRecord& a = book.accounts[i];
    EXPECT_EQ(list[i]["account"].text, std::to_string(a.account_no));
    EXPECT_EQ(list[i]["name"].text, names[i]);
    EXPECT_EQ(list[i]["address"].text, addresses[i]);
    // JSON has no number for a NaN, so the balance is null where CSV and the table say nan.
    if (std::isnan(a.balance))
      EXPECT_TRUE(list[i]["balance"].is_null());
    else
      EXPECT_EQ(as_float(list[i]["balance"].text), a.balance);
  }
}

TEST(Accounts, TableShowsMoneyWithTwoDecimals) {
  WorkingDir dir;
  Book book = formats_book();
  // 0.125 is exact in binary and so a true tie between 0.12 and 0.13: the result shows the
  // rounding rule, not an error in the float.
  book.accounts[1].balance = 0.125f;  // a half cent rounds to even
  book.accounts[2].balance = -0.0f;   // no sign on a zero
  book.write();
  const Ran r = run_files({"accounts"});
  EXPECT_EQ(r.status, exit_problems);
  const auto lines = lines_of(r.out);
  // Heading, rule and five records, so account n stands on lines[n + 1].
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(cells(lines[0]),
            (std::vector<std::string>{"ACCOUNT NO.", "NAME", "BALANCE", "ADDRESS"}));
  EXPECT_EQ(cells(lines[2]),
            (std::vector<std::string>{"1", "ASHA RAO", "694.80", "12 MARKET ROAD, PUNE"}));
  EXPECT_EQ(cells(lines[3])[2], "0.12");
  EXPECT_EQ(cells(lines[4])[2], "0.00");
  // A million and a half is written out in full, without an exponent or grouped digits.
  EXPECT_EQ(cells(lines[5]),
            (std::vector<std::string>{"4", "\u263AX\u2302", "1500000.00", "TAB\u25CBHERE"}));
  EXPECT_EQ(cells(lines[6]), (std::vector<std::string>{"5", "NAN", "nan", "NOWHERE"}));
}

// A book that is not as the counter writes it is listed all the same,
// every record, and what check would find follows on stderr, so that a
// partial book is not taken for a whole one.
TEST(Accounts, AndStatementWarnOfWhatCheckWouldFind) {
  WorkingDir dir;
  Book book = good_book();
  // Goes in as record 3, behind the first account 2, and pushes account 3 to record 4. Hence the
  // four records in the warning, and six lines of list once heading and rule are added.
  book.accounts.insert(book.accounts.begin() + 2, account(2, "AGAIN", "TWICE", 800));
  book.ledger_tail = Bytes(3, 0);
  book.write();
  const std::vector<std::string> warning = {
      "INITIAL.DAT record 3: account 2 again; record 2 has it first",
      "KASTERO.DAT: a trailing fragment of 3 bytes after entry 6",
      "2 findings in .: 1 in INITIAL.DAT (4 records), 1 in KASTERO.DAT (6 entries)"};
  struct Case {
    std::vector<std::string> args;
    const char* what_follows;
    std::size_t out_lines;
  };
  // The statement keeps the eight lines it has for the good book: three on the holder, a blank
  // one, heading, rule and two entries. The second account 2 adds nothing to it.
  const Case cases[] = {
      {{"accounts"}, "the list may be wrong or not all of it", 6},
      {{"statement", "2"}, "the statement may be wrong or not all of it", 8},
  };
  for (const Case& c : cases) {
    const Ran r = run_files(c.args);
    EXPECT_EQ(r.status, exit_problems) << c.args[0];
    EXPECT_EQ(lines_of(r.out).size(), c.out_lines) << r.out;
    std::vector<std::string> expected = warning;
    // The command's own sentence comes first on stderr and the findings after it; it goes into a
    // copy, as warning serves both cases.
    expected.insert(expected.begin(), std::string("kastero-files: warning: . is not as the counter "
                                                  "writes it; ") +
                                          c.what_follows + ":");
    EXPECT_EQ(lines_of(r.err), expected) << c.args[0];
  }
}

// Without data files a folder has no accounts; it is a book without an
// account yet if a counter has been there (its lock file), and otherwise
// said to be no book at all.
TEST(Accounts, AFolderWithoutDataFilesHasNoAccounts) {
  for (bool counter_was_here : {true, false}) {
    // Made anew in each round, so that the lock file of the first round is not there in the
    // second.
    WorkingDir dir;
    if (counter_was_here) kastero::testing::write_bytes("KASTERO.LCK", {});
    // The heading is written even without records, so a reader still finds its columns; the line
    // ends in CR LF.
    EXPECT_EQ(run_files({"accounts", "--format", "csv"}).out, "account,name,address,balance\r\n");
    EXPECT_EQ(read_json(run_files({"accounts", "--format", "json"}).out).items.size(), 0u);
    const Ran table = run_files({"accounts"});
    EXPECT_EQ(lines_of(table.out).size(), 2u) << "headings and rule";
    EXPECT_EQ(table.status, counter_was_here ? exit_ok : exit_problems);
    // Compares two truth values: the message must appear exactly when no counter has been here.
    EXPECT_EQ(table.err.find("INITIAL.DAT: does not exist") != std::string::npos, !counter_was_here)
        << table.err;
  }
}

struct Range {
  std::vector<std::string> options;
  std::vector<long> entries;  // the ledger entries shown, by number
};

TEST(Statement, CsvHasTheAccountsEntriesInTheRangeInFileOrder) {
  WorkingDir dir;
  const Book book = good_book();
  book.write();
  // Account 1 has entry 1 of 1/1/1997 and entries 4 and 6 of 2/3/1997, the day written before the
  // month. Both ends of a range count: --from 2/3/1997 still takes 4 and 6, while --to 1/3/1997
  // stops a day short of them. A range without entries is no error and leaves just the heading.
  const Range ranges[] = {
      {{}, {1, 4, 6}},
      {{"--from", "2/3/1997"}, {4, 6}},
      {{"--to", "1/3/1997"}, {1}},
      {{"--from", "1/1/1997", "--to", "1/1/1997"}, {1}},
      {{"--from", "3/3/1997"}, {}},
  };
  for (const Range& range : ranges) {
    std::vector<std::string> args = {"statement", "1", "--format", "csv"};
    args.insert(args.end(), range.options.begin(), range.options.end());
    const Ran r = run_files(args);
    ASSERT_EQ(r.status, exit_ok) << r.err;
    const auto rows = read_csv(r.out);
    ASSERT_EQ(rows.size(), range.entries.size() + 1);
    EXPECT_EQ(rows[0],
              (std::vector<std::string>{"account", "entry", "day", "month", "year", "particular",
                                        "kind", "interest", "amount", "balance"}));
    for (std::size_t i = 0; i < range.entries.size(); ++i) {
      // Entries are numbered from 1 through the whole ledger, not per account: account 1's second
      // row is entry 4, found at book.entries[3].
      const LedgerEntry& e = book.entries[static_cast<std::size_t>(range.entries[i] - 1)];
      const auto& row = rows[i + 1];
      EXPECT_EQ(row[1], std::to_string(range.entries[i]));
      // Joined into one text, so that a failure shows account, date, particular and kind together.
      // Day and month carry no leading zeros.
      EXPECT_EQ(row[0] + " " + row[2] + "/" + row[3] + "/" + row[4] + " " + row[5] + " " + row[6],
                "1 " + std::to_string(e.day) + "/" + std::to_string(e.month) + "/" +
                    std::to_string(e.year) + " " + e.particular + " " + e.kind);
      EXPECT_EQ(as_float(row[7]), e.interest);
      EXPECT_EQ(as_float(row[8]), e.amount);
      EXPECT_EQ(as_float(row[9]), e.balance);
    }
  }
}

TEST(Statement, JsonHasTheHolderAndTheEntries) {
  WorkingDir dir;
  const Book book = good_book();
  book.write();
  const Ran r = run_files({"statement", "2", ".", "--format", "json"});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  const Json s = read_json(r.out);
  EXPECT_EQ(s["account"].text, "2");
  EXPECT_EQ(s["name"].text, "B. \"BABU\" MEHTA");
  EXPECT_EQ(s["address"].text, "FLAT 4, SUNRISE, MUMBAI");
  EXPECT_EQ(as_float(s["balance"].text), 800.0f);
  const Json& entries = s["entries"];
  ASSERT_EQ(entries.items.size(), 2u);
  // The second entry of account 2 is still number 3, its place in the ledger.
  EXPECT_EQ(entries[1]["entry"].text, "3");
  EXPECT_EQ(entries[1]["day"].text + "/" + entries[1]["month"].text + "/" + entries[1]["year"].text,
            "20/1/1997");
  EXPECT_EQ(entries[1]["particular"].text, "CHEQUE");
  EXPECT_EQ(entries[1]["kind"].text, "W");
  EXPECT_EQ(as_float(entries[1]["interest"].text), 0.0f);
  EXPECT_EQ(as_float(entries[1]["amount"].text), 200.0f);
  EXPECT_EQ(as_float(entries[1]["balance"].text), 800.0f);
}

TEST(Statement, TableIsTheCountersColumns) {
  WorkingDir dir;
  good_book().write();
  const Ran r = run_files({"statement", "2"});
  ASSERT_EQ(r.status, exit_ok) << r.err;
  // Compared whole, since cells() would lose the empty columns: the kind decides whether an amount
  // stands under DEPOSIT or WITHDRAW, and the other is left blank.
  EXPECT_EQ(r.out,
            "ACCOUNT NO. 2  B. \"BABU\" MEHTA\n"
            "ADDRESS: FLAT 4, SUNRISE, MUMBAI\n"
            "BALANCE: 800.00\n"
            "\n"
            "DATE       PARTICULAR  DEPOSIT  WITHDRAW  INTEREST  BALANCE\n"
            "---------  ----------  -------  --------  --------  -------\n"
            "15/1/1997  INITIAL     1000.00                0.00  1000.00\n"
            "20/1/1997  CHEQUE                 200.00      0.00   800.00\n");
}

TEST(Statement, AnAccountNotOnFileIsAProblem) {
  WorkingDir dir;
  good_book().write();
  const Ran r = run_files({"statement", "9"});
  EXPECT_EQ(r.status, exit_problems);
  // Nothing goes to stdout, so that a program reading it cannot take the answer for a statement
  // without entries.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kastero-files: account 9 is not in INITIAL.DAT\n");
}

// Label, entries, amount of each row of the day's table.
std::vector<std::vector<std::string>> day_rows(const std::string& day) {
  const Ran r = run_files({"day", day});
  // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
  // one.
  EXPECT_EQ(r.status, exit_ok) << r.err;
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(r.out)) rows.push_back(cells(line));
  return rows;
}

TEST(Day, TotalsByKindAndWay) {
  WorkingDir dir;
  Book book = good_book();
  // Entries the counter does not write are counted apart.
  book.entries.push_back(entry(3, 20, 1, 1997, "BANK", 'D', 0, 5, 5));
  book.write();
  // Three entries of the day make five counts: two deposits and an opening, with two counted again
  // for the interest they carry. The opening's 750.00 is not added to the deposits. The empty row
  // is the blank line before the digest, from which cells() gets nothing.
  const std::vector<std::vector<std::string>> march = {
      {"TOTALS OF 2/3/1997", "ENTRIES", "AMOUNT"},
      {"------------------", "-------", "------"},
      {"DEPOSITS BY CASH", "1", "100.00"},
      {"DEPOSITS BY CHEQUE", "1", "50.00"},
      {"WITHDRAWALS BY CASH", "0", "0.00"},
      {"WITHDRAWALS BY CHEQUE", "0", "0.00"},
      {"INTEREST CREDITED", "2", "44.80"},
      {"ACCOUNTS OPENED", "1", "750.00"},
      // A book from before its trail: no digest at the foot.
      {},
      {"TRAIL DIGEST: NONE, NO RECORD SEALED ON THE TRAIL YET"},
  };
  auto rows = day_rows("2/3/1997");
  rows[1] = {"------------------", "-------", "------"};  // the rule is as wide as its column
  EXPECT_EQ(rows, march);
  // A month with a leading zero is read as the same month.
  const auto january = day_rows("20/01/1997");
  // One row more than on the other days: OTHER ENTRIES appears when there is something to put in
  // it. The BANK entry lands there although its kind is a deposit. The 2 stands for the blank line
  // and the digest.
  ASSERT_EQ(january.size(), 9u + 2u);
  EXPECT_EQ(january[5], (std::vector<std::string>{"WITHDRAWALS BY CHEQUE", "1", "200.00"}));
  EXPECT_EQ(january[8], (std::vector<std::string>{"OTHER ENTRIES", "1", "5.00"}));
  const auto quiet = day_rows("1/2/1997");
  ASSERT_EQ(quiet.size(), 8u + 2u);
  // From 2, past heading and rule: rows without entries are still printed, with a count of 0.
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(quiet[i][1], "0") << quiet[i][0];
}

}  // namespace
}  // namespace kastero::back_office::testing
