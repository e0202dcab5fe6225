// The statement of one account, page by page, on the test console.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "book/folder_book.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/records.hpp"
#include "support/screen_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"
#include "support/unreadable_file.hpp"

namespace kastero {
namespace {

using testing::framed_row;

using testing::Bytes;
using testing::FixedDate;

const std::string page_break_prompt = " PRESS ANY KEY TO CONTINUE.... ";
const std::string closing_prompt = "PRESS ANY KEY TO CONTINUE.....";

Bytes entry_bytes(int32_t account, int32_t day, int32_t month, int32_t year, char kind,
                  const char* particular, float interest, float amount, float balance) {
  LedgerEntry e;
  e.account_no = account;
  e.day = day;
  e.month = month;
  e.year = year;
  e.kind = kind;
  std::memcpy(e.particular, particular, strnlen(particular, LedgerEntry::particular_width));
  e.interest = interest;
  e.amount = amount;
  e.balance = balance;
  Bytes bytes(LedgerEntry::size);
  encode(e, bytes.data());
  return bytes;
}

void add(Bytes& file, const Bytes& record) {
  file.insert(file.end(), record.begin(), record.end());
}

// The particular of the i-th entry of account 2 in the ledgers below.
std::string particular_of(int i) {
  return (i < 10 ? "E0" : "E") + std::to_string(i);
}

// n entries of account 2, each with an entry of account 1 before it and
// one of account 3 after it.
Bytes interleaved_ledger(int n) {
  Bytes file;
  for (int i = 1; i <= n; ++i) {
    add(file, entry_bytes(1, 1, 1, 1997, 'D', "OTHER", 0, 1, 1));
    add(file, entry_bytes(2, (i - 1) % 28 + 1, 1 + (i - 1) / 28, 1997, 'D',
                          particular_of(i).c_str(), 0, static_cast<float>(i), 100));
    add(file, entry_bytes(3, 2, 2, 1998, 'W', "OTHER", 0, 1, 1));
  }
  return file;
}

// The particulars standing on the entry rows, up to the first empty row;
// and every row after that must be empty too.
std::vector<std::string> listed(const Screen& s) {
  std::vector<std::string> out;
  bool ended = false;
  for (int row = 7; row <= 22; ++row) {
    const std::string inside = s.row_text(row).substr(2, 76);
    if (inside == std::string(76, ' ')) {
      ended = true;
      continue;
    }
    EXPECT_FALSE(ended) << "an entry after an empty row, on row " << row;
    const std::string text = inside.substr(13);
    out.push_back(text.substr(0, text.find(' ')));
  }
  return out;
}

struct Shown {
  std::vector<Screen> pauses;  // the screen at each wait after the account number
  Screen last;                 // as the screen left it
  std::size_t keys_taken = 0;  // after the account number's line
  int bells = 0;
};

// Types the account number, then as many keys as the screen takes.
Shown run_statement(Book& book, const std::string& account_line = "2\r") {
  TestConsole tc;
  tc.feed(account_line);
  tc.feed("abcdefgh");
  Shown run;
  std::size_t waits = 0;
  tc.sink().on_wait = [&](const Screen& s) {
    if (++waits > account_line.size()) run.pauses.push_back(s);
  };
  statement_screen(tc.console(), book);
  run.last = tc.screen();
  run.keys_taken = 8 - tc.keys_left();
  run.bells = tc.screen().bells();
  return run;
}

class Statement : public ::testing::Test {
 protected:
  void SetUp() override {
    const Folder& folder = here.folder;
    ASSERT_TRUE(append_master_record(folder, make_account(1, "ASHA", "1 MAIN ROAD", 500)));
    ASSERT_TRUE(
        append_master_record(folder, make_account(2, "BIMAL KUMAR", "2 HILL LANE, PUNE", 800)));
    ASSERT_TRUE(append_master_record(folder, make_account(3, "CHITRA", "3 LAKE VIEW", 900)));
  }
  Shown run_statement(const std::string& account_line = "2\r") {
    return kastero::run_statement(here.book, account_line);
  }
  std::string file(const char* name) const { return here.dir.file(name); }
  testing::BookFolder here;
  FixedDate date{7, 3, 1997};
};

TEST_F(Statement, PagesOfSixteenEntries) {
  struct Page {
    int first, count;  // entries of account 2 shown, numbered from 1
    const std::string& prompt;
  };
  struct Case {
    int entries;
    std::vector<Page> pages;
    bool ends_on_an_empty_page;  // the last page break leaves a bare header
  };
  const Case cases[] = {
      {0, {{1, 0, closing_prompt}}, false},
      {1, {{1, 1, closing_prompt}}, false},
      {16, {{1, 16, page_break_prompt}}, true},
      {17, {{1, 16, page_break_prompt}, {17, 1, closing_prompt}}, false},
      {32, {{1, 16, page_break_prompt}, {17, 16, page_break_prompt}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    testing::write_bytes(file(ledger_file_name), interleaved_ledger(c.entries));
    const Shown run = run_statement();
    ASSERT_EQ(run.pauses.size(), c.pages.size());
    EXPECT_EQ(run.keys_taken, c.pages.size());
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const Screen& s = run.pauses[p];
      std::vector<std::string> expected;
      for (int i = 0; i < c.pages[p].count; ++i)
        expected.push_back(particular_of(c.pages[p].first + i));
      EXPECT_EQ(listed(s), expected);
      EXPECT_EQ(s.row_text(24), framed_row({{4, c.pages[p].prompt}}));
      EXPECT_EQ(s.row_text(2).substr(3, 14), "ACCOUNT NO.  2");
    }
    if (c.ends_on_an_empty_page) {
      EXPECT_EQ(run.last.row_text(2).substr(3, 14), "ACCOUNT NO.  2");
      EXPECT_TRUE(listed(run.last).empty());
      EXPECT_EQ(run.last.row_text(24), framed_row({}));
    } else {
      EXPECT_EQ(run.last.row_text(24), run.pauses.back().row_text(24));
    }
    EXPECT_EQ(run.bells, 0);
  }
}

TEST_F(Statement, EntryColumns) {
  Bytes ledger;
  add(ledger, entry_bytes(2, 1, 1, 1997, 'D', "INITIAL", 0, 500, 500));
  add(ledger, entry_bytes(2, 15, 12, 1997, 'W', "CHEQUE", 24.8f, 123.5f, 1000000));
  // Neither deposit nor withdrawal: the withdrawal column.
  add(ledger, entry_bytes(2, 2, 3, 1998, 'X', "CASH\0OLDTEXT", 0.1f, 0.25f, 1250000));
  // A particular that fills its twelve bytes with no NUL.
  add(ledger, entry_bytes(2, 3, 3, 1998, 'D', "ABCDEFGHIJKL", 0, 1, 2));
  testing::write_bytes(file(ledger_file_name), ledger);
  const Screen s = run_statement().pauses.at(0);
  EXPECT_EQ(s.row_text(7),
            framed_row({{4, "1/1/1997"}, {16, "INITIAL"}, {30, "500"}, {56, "0"}, {66, "500"}}));
  EXPECT_EQ(
      s.row_text(8),
      framed_row({{4, "15/12/1997"}, {16, "CHEQUE"}, {42, "123.5"}, {56, "24.8"}, {66, "1e+06"}}));
  EXPECT_EQ(
      s.row_text(9),
      framed_row({{4, "2/3/1998"}, {16, "CASH"}, {42, "0.25"}, {56, "0.1"}, {66, "1.25e+06"}}));
  EXPECT_EQ(s.row_text(10),
            framed_row({{4, "3/3/1998"}, {16, "ABCDEFGHIJKL"}, {30, "1"}, {56, "0"}, {66, "2"}}));
  EXPECT_EQ(s.at(4, 7).fg, 9);
  EXPECT_EQ(s.at(4, 7).bg, 0);
}

TEST_F(Statement, Header) {
  struct Case {
    int day, month;
    std::string date_line;  // from column 63
    uint8_t at_79;
  };
  const Case cases[] = {
      {7, 3, "DATE:  7/3/1997", 179},
      // Ten characters of date run to column 79, over the frame's edge.
      {17, 11, "DATE:  17/11/1997", '7'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date_line);
    date.set(c.day, c.month, 1997);
    const Screen s = run_statement().pauses.at(0);
    EXPECT_EQ(s.row_text(2).substr(62, c.date_line.size()), c.date_line);
    EXPECT_EQ(s.at(79, 2).ch, c.at_79);
    EXPECT_EQ(s.row_text(2).substr(0, 62),
              framed_row({{4, "ACCOUNT NO.  2"}, {25, "BIMAL KUMAR"}}).substr(0, 62));
    EXPECT_EQ(s.row_text(3), framed_row({{25, "2 HILL LANE, PUNE"}}));
  }
  const Screen s = run_statement().pauses.at(0);
  EXPECT_EQ(s.at(2, 1).ch, 218);
  EXPECT_EQ(s.at(79, 1).ch, 191);
  EXPECT_EQ(s.at(2, 25).ch, 192);
  EXPECT_EQ(s.at(79, 25).ch, 217);
  for (int row : {4, 6, 23}) {
    EXPECT_EQ(s.row_text(row), std::string(1, ' ') + static_cast<char>(179) +
                                   std::string(76, static_cast<char>(196)) +
                                   static_cast<char>(179) + ' ')
        << "row " << row;
  }
  // Each tab of the heading takes one blank cell.
  EXPECT_EQ(s.row_text(5), framed_row({{4, "DATE PARTICULAR DEPOSIT  WITHDRAW INTEREST BALANCE"}}));
  for (int column = 3; column <= 78; ++column) {
    EXPECT_EQ(s.at(column, 5).bg, 0) << column;
  }
  EXPECT_EQ(s.at(4, 5).fg, 9);
  EXPECT_EQ(s.at(53, 5).fg, 9);  // the last letter of BALANCE
}

// Whatever another counter does while the first page waits for its key,
// the second shows the holder the statement began with, and the rest of
// the entries of the ledger it began on; the date is today's on each page.
TEST_F(Statement, EveryPageShowsTheHolderItBeganWith) {
  struct Case {
    const char* what;
    std::function<void(Book&)> meanwhile;
  };
  const Case cases[] = {
      {"renamed and moved",
       [](Book& b) {
         ASSERT_EQ(b.change_name_address(2, "BIMAL RAO", "9 NEW ROAD", today()), Saved::done);
       }},
      {"closed", [](Book& b) { ASSERT_EQ(b.close_account(2, today()), Saved::done); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_bytes(file(ledger_file_name), interleaved_ledger(17));
    date.set(7, 3, 1997);
    TestConsole tc;
    tc.feed("2\rxx");
    FolderBook theirs(here.folder);  // another counter on the same folder
    std::vector<Screen> shown;
    tc.sink().on_wait = [&](const Screen& s) {
      shown.push_back(s);
      if (shown.size() == 3) {  // the page break
        c.meanwhile(theirs);
        date.set(8, 3, 1997);
      }
    };
    statement_screen(tc.console(), here.book);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(tc.keys_left(), 0u);
    const Screen& second = shown[3];
    EXPECT_EQ(second.row_text(2).substr(0, 62),
              framed_row({{4, "ACCOUNT NO.  2"}, {25, "BIMAL KUMAR"}}).substr(0, 62));
    EXPECT_EQ(second.row_text(3), framed_row({{25, "2 HILL LANE, PUNE"}}));
    EXPECT_EQ(second.row_text(2).substr(62, 14), "DATE:  8/3/199");
    EXPECT_EQ(listed(second), std::vector<std::string>{particular_of(17)});
    EXPECT_EQ(second.row_text(24), framed_row({{4, closing_prompt}}));
    EXPECT_EQ(second.bells(), 0);
    // Account 2 again, for the next case.
    std::filesystem::remove(file(master_file_name));
    SetUp();
  }
}

TEST_F(Statement, NoAccountNoStatement) {
  testing::write_bytes(file(ledger_file_name), interleaved_ledger(3));
  const Shown absent = run_statement("9\r");
  ASSERT_EQ(absent.pauses.size(), 1u);
  EXPECT_EQ(absent.pauses[0].row_text(5).substr(4, 17), "ACCOUNT NOT FOUND");
  EXPECT_EQ(absent.keys_taken, 1u);
  const Shown left = run_statement("0\r");
  EXPECT_TRUE(left.pauses.empty());
  EXPECT_EQ(left.keys_taken, 0u);
}

// n entries of account 2 in the ledger's first block of reading, then
// enough of account 1 to fill it, then m more of account 2: a read that
// fails after the first block fails after the n-th entry.
Bytes ledger_over_two_blocks(int n, int m) {
  Bytes file;
  for (int i = 1; i <= n + m; ++i) {
    if (i == n + 1) {
      for (int k = 0; k < 6000; ++k) add(file, entry_bytes(1, 1, 1, 1997, 'D', "OTHER", 0, 1, 1));
    }
    add(file, entry_bytes(2, 1, 1, 1997, 'D', particular_of(i).c_str(), 0, 1, 100));
  }
  return file;
}

// A ledger or master file that is there but cannot be read is said so on
// the page where the read failed, in place of its prompt, and the
// statement ends there; every page before it has its page-break prompt
// and the holder's name. A missing ledger is no fault, nor a master file
// that fails only after the first page has read the holder.
TEST_F(Statement, AFailedReadIsToldOnThePageWhereItFailed) {
  const std::string error_line = "FILE ERROR: STATEMENT INCOMPLETE. PRESS ANY KEY TO CONTINUE.....";
  struct Case {
    const char* what;
    std::optional<Bytes> ledger;  // nothing: no ledger file
    const char* file;
    int good_opens, good_reads;
    std::vector<int> rows_per_page;
    std::string last_prompt;
    bool name_shown;
  };
  const Case cases[] = {
      {"no ledger", std::nullopt, ledger_file_name, -1, -1, {0}, closing_prompt, true},
      {"ledger does not open",
       interleaved_ledger(3),
       ledger_file_name,
       0,
       -1,
       {0},
       error_line,
       true},
      {"ledger read fails after its entries",
       interleaved_ledger(3),
       ledger_file_name,
       -1,
       1,
       {3},
       error_line,
       true},
      // The last entry filled its page: the fault is still told, on the bare header.
      {"read fails after a full page",
       interleaved_ledger(16),
       ledger_file_name,
       -1,
       1,
       {16, 0},
       error_line,
       true},
      {"ledger read fails on the second page",
       ledger_over_two_blocks(20, 5),
       ledger_file_name,
       -1,
       1,
       {16, 4},
       error_line,
       true},
      // The account was found, then its name could not be read.
      {"master file unreadable for the header",
       interleaved_ledger(3),
       master_file_name,
       1,
       -1,
       {3},
       error_line,
       false},
      {"master file unreadable for the header of a full page",
       interleaved_ledger(20),
       master_file_name,
       1,
       -1,
       {16},
       error_line,
       false},
      {"master file unreadable after the first page",
       interleaved_ledger(20),
       master_file_name,
       2,
       -1,
       {16, 4},
       closing_prompt,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file(ledger_file_name));
    if (c.ledger) testing::write_bytes(file(ledger_file_name), *c.ledger);
    testing::UnreadableFile fs(c.file);
    fs.opens_after(c.good_opens).reads_after(c.good_reads);
    FolderBook book(here.dir.folder(fs));
    const Shown run = kastero::run_statement(book);
    ASSERT_EQ(run.pauses.size(), c.rows_per_page.size());
    EXPECT_EQ(run.keys_taken, c.rows_per_page.size());
    for (std::size_t p = 0; p < run.pauses.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const Screen& page = run.pauses[p];
      EXPECT_EQ(listed(page).size(), static_cast<std::size_t>(c.rows_per_page[p]));
      const std::string& prompt = p + 1 < run.pauses.size() ? page_break_prompt : c.last_prompt;
      EXPECT_EQ(page.row_text(24).substr(3, prompt.size()), prompt);
      EXPECT_EQ(page.row_text(2).substr(24, 11) == "BIMAL KUMAR", c.name_shown);
    }
    EXPECT_EQ(run.bells, c.last_prompt == error_line ? 1 : 0);
  }
}

}  // namespace
}  // namespace kastero
