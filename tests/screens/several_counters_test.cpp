// Another counter saves while this one's screen waits for its operator: the
// save is formed from the book as it is at the save, and what cannot be
// done any more is refused and said.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "book/folder_book.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::ledger_entries;
using testing::master_records;

const Date opened{.day = 1, .month = 1, .year = 1997};

class SeveralCounters : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int32_t n = 1; n <= accounts; ++n) {
      ASSERT_TRUE(append_master_record(
          folder(), make_account(n, "HOLDER " + std::to_string(n), "ROAD", 500)));
      ASSERT_TRUE(
          append_ledger_entry(folder(), make_entry(n, opened, 'D', "INITIAL", 0, 500, 500)));
    }
  }
  const Folder& folder() const { return folder_; }
  // Runs the screen on the keys; the first time `row` shows `when` (the
  // last question before the save), the other counter does its save, once. The screen as it
  // stood at its last key wait is kept.
  void run(void (*screen)(Console&, Book&), const std::string& keys, int row, const char* when,
           const std::function<void(Book&)>& other) {
    TestConsole tc;
    tc.feed(keys);
    FolderBook mine(folder());
    FolderBook theirs(folder());
    bool done = false;
    tc.sink().on_wait = [&](const Screen& s) {
      if (!done && s.row_text(row).find(when) != std::string::npos) {
        done = true;
        other(theirs);
      }
      last = s;
      told = s.row_text(23).substr(4);
    };
    screen(tc.console(), mine);
    EXPECT_TRUE(done) << "the other counter never came in";
    EXPECT_EQ(tc.keys_left(), 0u);
  }

  int32_t accounts = 2;
  std::unique_ptr<testing::TempDir> dir = std::make_unique<testing::TempDir>();
  Folder folder_ = dir->folder();
  testing::FixedDate date{1, 1, 1997};
  Screen last;
  std::string told;
};

Posting posting(int32_t account, char kind, float amount) {
  return Posting{.account = account,
                 .kind = kind,
                 .particular = "CASH",
                 .amount = amount,
                 .date = opened,
                 .interest_date = opened};
}

TEST_F(SeveralCounters, ADepositOnAStaleScreenAddsToTheBalanceOnFile) {
  run(transaction_screen, "1\rDCASH\r100\rY", 20, "SAVE TRANSACTION",
      [](Book& b) { ASSERT_EQ(b.post(posting(1, 'D', 50)), Saved::done); });
  EXPECT_EQ(master_records(folder())[0].balance, 650);
  const auto entries = ledger_entries(folder());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[2].balance, 550);
  EXPECT_EQ(entries[3].balance, 650);
  EXPECT_EQ(entries[3].amount, 100);
}

TEST_F(SeveralCounters, AWithdrawalNoLongerCoveredIsRefused) {
  run(transaction_screen, "1\rWCASH\r400\rY#", 20, "SAVE TRANSACTION",
      [](Book& b) { ASSERT_EQ(b.post(posting(1, 'W', 300)), Saved::done); });
  EXPECT_EQ(told.substr(0, 38), "BALANCE CHANGED: TRANSACTION NOT SAVED");
  EXPECT_EQ(master_records(folder())[0].balance, 200);
  EXPECT_EQ(ledger_entries(folder()).size(), 3u);
}

TEST_F(SeveralCounters, AnAccountClosedMeanwhileIsSaidSoByEveryScreen) {
  struct Case {
    const char* screen;
    void (*run)(Console&, Book&);
    const char* keys;
    int row;
    const char* when;
    int told_row;
    const char* told;
  };
  const Case cases[] = {
      {"transaction", transaction_screen, "2\rDCASH\r100\rY#", 20, "SAVE TRANSACTION", 23,
       "ACCOUNT CLOSED: TRANSACTION NOT SAVED"},
      {"modify", modify_account_screen, "2\rYNEW NAME\r\rY#", 18, "DO YOU WANT TO SAVE", 21,
       "ACCOUNT CLOSED: RECORD NOT MODIFIED"},
      {"close", close_account_screen, "2\rY#", 15, "CLOSE THIS ACCOUNT", 20,
       "ACCOUNT CLOSED: RECORD NOT DELETED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    run(c.run, c.keys, c.row, c.when,
        [](Book& b) { ASSERT_EQ(b.close_account(2, today()), Saved::done); });
    EXPECT_EQ(last.row_text(c.told_row).substr(4, std::string(c.told).size()), c.told);
    ASSERT_EQ(master_records(folder()).size(), 1u);
    EXPECT_EQ(ledger_entries(folder()).size(), 1u);
    // Both accounts again, for the next screen.
    std::remove(dir->file(master_file_name).c_str());
    std::remove(dir->file(ledger_file_name).c_str());
    SetUp();
  }
}

TEST_F(SeveralCounters, AnOpeningThatRacedAnotherShowsTheNumberGiven) {
  struct Case {
    const char* what;
    int32_t accounts;
    std::function<void(Book&)> other;
    const char* number_shown;  // at (20, 8) after the save
    int32_t given;
  };
  const Case cases[] = {
      {"the number shown was taken", 2,
       [](Book& b) {
         ASSERT_EQ(b.open_account({.name = "RIVAL",
                                   .address = "X",
                                   .verifier = "V",
                                   .deposit = 600,
                                   .date = opened})
                       .outcome,
                   Saved::done);
       },
       "4 ", 4},
      {"the highest account was closed", 9,
       [](Book& b) { ASSERT_EQ(b.close_account(9, today()), Saved::done); }, "9 ", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir = std::make_unique<testing::TempDir>();
    folder_ = dir->folder();
    accounts = c.accounts;
    SetUp();
    run(open_account_screen, "MINE\rHERE\rVERIFIER\r700\rY#", 21, "DO YOU WANT TO SAVE", c.other);
    EXPECT_EQ(last.row_text(8).substr(4, 17), std::string("ACCOUNT NO. # :") + c.number_shown);
    EXPECT_EQ(told.substr(0, 20), "ACCOUNT NO. CHANGED:");
    const auto records = master_records(folder());
    EXPECT_EQ(records.back().account_no, c.given);
    EXPECT_EQ(records.back().name(), "MINE");
    EXPECT_EQ(ledger_entries(folder()).back().account_no, c.given);
  }
}

TEST_F(SeveralCounters, AStatementBeingPagedReadsTheLedgerItBeganOnWhole) {
  // Account 1's entries between account 2's: closing 2 moves every one of
  // them, and a deposit adds one, while the statement waits at its first
  // page. The second page is the rest of the ledger the statement began on.
  for (int n = 1; n <= 17; ++n) {
    ASSERT_TRUE(append_ledger_entry(
        folder(), make_entry(1, opened, 'D', "CASH", 0, static_cast<float>(n), 500)));
    ASSERT_TRUE(append_ledger_entry(folder(), make_entry(2, opened, 'D', "CASH", 0, 1, 500)));
  }
  TestConsole tc;
  tc.feed("1\rxx");
  std::vector<Screen> pages;
  FolderBook mine(folder()), theirs(folder());
  tc.sink().on_wait = [&](const Screen& s) {
    if (s.row_text(24).find("PRESS ANY KEY") == std::string::npos) return;
    pages.push_back(s);
    if (pages.size() == 1) {
      ASSERT_EQ(theirs.close_account(2, today()), Saved::done);
      ASSERT_EQ(theirs.post(posting(1, 'D', 999)), Saved::done);
    }
  };
  statement_screen(tc.console(), mine);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].row_text(7).substr(29, 2), "16");
  EXPECT_EQ(pages[1].row_text(8).substr(29, 2), "17");
  EXPECT_EQ(pages[1].row_text(9).substr(3, 10), std::string(10, ' ')) << "nothing after them";
  // The next statement reads the ledger as it is now.
  EXPECT_EQ(ledger_entries(folder()).back().amount, 999);
}

}  // namespace
}  // namespace kastero
