// The screens on either book: a folder and a database on a real server the
// test starts. The same keys give the same screens and leave the same
// accounts and entries; what another counter did meanwhile is told alike.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book/database_book.hpp"
#include "book/folder_book.hpp"
#include "screens/screens.hpp"
#include "support/pg_server.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

enum class Kind { folder, database };

const Date january{.day = 1, .month = 1, .year = 1997};

class BothBooks : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::folder) {
      book = std::make_unique<FolderBook>(dir->folder());
      other = std::make_unique<FolderBook>(dir->folder());
      return;
    }
    std::string address, error;
    try {
      address = testing::PgServer::shared().fresh_book();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    book = open_database_book(address, error);
    ASSERT_NE(book, nullptr) << error;
    other = open_database_book(address, error);
    ASSERT_NE(other, nullptr) << error;
  }

  void open(const char* name, float deposit, Date on = january) {
    ASSERT_EQ(
        book->open_account(
                {.name = name, .address = "ROAD", .verifier = "V", .deposit = deposit, .date = on})
            .outcome,
        Saved::done);
  }
  AccountRecord record(int32_t account) {
    AccountRecord r;
    EXPECT_EQ(book->find_account(account, r), Lookup::found) << account;
    return r;
  }
  std::vector<LedgerEntry> entries(int32_t account) {
    std::vector<LedgerEntry> all;
    EXPECT_TRUE(book->each_entry(account, [&](const LedgerEntry& e) { all.push_back(e); }));
    return all;
  }
  std::vector<int32_t> accounts() {
    std::vector<int32_t> numbers;
    EXPECT_TRUE(
        book->each_account([&](const AccountRecord& r) { numbers.push_back(r.account_no); }));
    return numbers;
  }
  // The screen on the keys; `meanwhile` runs once, the first time row
  // `row` shows `when`. The screens at every key wait are kept.
  void run(void (*screen)(Console&, Book&), const std::string& keys,
           std::function<void(Book&)> meanwhile = {}, int row = 0, const char* when = "") {
    TestConsole tc;
    tc.feed(keys);
    shown.clear();
    bool done = !meanwhile;
    tc.sink().on_wait = [&](const Screen& s) {
      shown.push_back(s);
      if (!done && s.row_text(row).find(when) != std::string::npos) {
        done = true;
        meanwhile(*other);
      }
    };
    screen(tc.console(), *book);
    EXPECT_TRUE(done) << "the other counter never came in";
    EXPECT_EQ(tc.keys_left(), 0u);
  }
  // The row's text from column 5 on, at the screen's last key wait.
  std::string last_row(int row) const { return shown.back().row_text(row).substr(4); }

  std::unique_ptr<testing::TempDir> dir = std::make_unique<testing::TempDir>();
  testing::FixedDate date{2, 3, 1997};
  std::unique_ptr<Book> book;
  std::unique_ptr<Book> other;  // a second counter on the same book
  std::vector<Screen> shown;
};

TEST_P(BothBooks, AnOpeningTakesTheNextNumberAndItsEntry) {
  open("FIRST", 500);
  run(open_account_screen, "asha rao\r12 mg road\rverifier\r650.5\rY");
  EXPECT_EQ(shown.front().row_text(8).substr(4, 16), "ACCOUNT NO. # :2");
  const AccountRecord r = record(2);
  EXPECT_EQ(r.name(), "ASHA RAO");
  EXPECT_EQ(r.address(), "12 MG ROAD");
  EXPECT_EQ(r.balance, 650.5f);
  const std::vector<LedgerEntry> e = entries(2);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].particular_text(), "INITIAL");
  EXPECT_EQ(e[0].date(), (Date{.day = 2, .month = 3, .year = 1997}));
  EXPECT_EQ(accounts(), (std::vector<int32_t>{1, 2}));
}

TEST_P(BothBooks, ATransactionCreditsInterestFromTheOpening) {
  open("ASHA", 500);
  // Sixty days on: two periods of 2% on the last balance.
  run(transaction_screen, "1\rDCASH\r100\rY");
  EXPECT_EQ(record(1).balance, 620);
  const std::vector<LedgerEntry> e = entries(1);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].interest, 20);
  EXPECT_EQ(e[1].amount, 100);
  EXPECT_EQ(e[1].kind, 'D');
  run(transaction_screen, "1\rWCHEQUE\r621\r#0\r");  // more than the balance: refused
  EXPECT_EQ(entries(1).size(), 2u);
}

TEST_P(BothBooks, WhatAnotherCounterDidMeanwhileIsReckonedWith) {
  open("ASHA", 500, {.day = 2, .month = 3, .year = 1997});
  const Posting deposit{.account = 1,
                        .kind = 'D',
                        .particular = "CASH",
                        .amount = 50,
                        .date = {.day = 2, .month = 3, .year = 1997},
                        .interest_date = {.day = 2, .month = 3, .year = 1997}};
  // A deposit on a stale screen adds to the balance on file ...
  run(
      transaction_screen, "1\rDCASH\r100\rY",
      [&](Book& b) { ASSERT_EQ(b.post(deposit), Saved::done); }, 20, "SAVE TRANSACTION");
  EXPECT_EQ(record(1).balance, 650);
  // ... a withdrawal the balance on file no longer covers is refused ...
  Posting withdrawal = deposit;
  withdrawal.kind = 'W';
  withdrawal.amount = 600;
  run(
      transaction_screen, "1\rWCASH\r600\rY#",
      [&](Book& b) { ASSERT_EQ(b.post(withdrawal), Saved::done); }, 20, "SAVE TRANSACTION");
  EXPECT_EQ(last_row(23).substr(0, 38), "BALANCE CHANGED: TRANSACTION NOT SAVED");
  EXPECT_EQ(record(1).balance, 50);
  // ... and an opening that another one raced is given the next number.
  run(
      open_account_screen, "MINE\rHERE\rV\r700\rY#",
      [](Book& b) {
        ASSERT_EQ(b.open_account({.name = "RIVAL",
                                  .address = "X",
                                  .verifier = "V",
                                  .deposit = 600,
                                  .date = january})
                      .outcome,
                  Saved::done);
      },
      21, "DO YOU WANT TO SAVE");
  EXPECT_EQ(last_row(8).substr(0, 16), "ACCOUNT NO. # :3");
  EXPECT_EQ(last_row(23).substr(0, 20), "ACCOUNT NO. CHANGED:");
  EXPECT_EQ(record(3).name(), "MINE");
}

TEST_P(BothBooks, AnAccountClosedMeanwhileIsSaidSo) {
  open("ASHA", 500);
  open("BIMAL", 800);
  run(
      modify_account_screen, "2\rYNEW NAME\r\rY#",
      [](Book& b) { ASSERT_EQ(b.close_account(2, today()), Saved::done); }, 18,
      "DO YOU WANT TO SAVE");
  EXPECT_EQ(last_row(21).substr(0, 35), "ACCOUNT CLOSED: RECORD NOT MODIFIED");
  EXPECT_EQ(accounts(), (std::vector<int32_t>{1}));
}

// The highest number is given again once its account is closed: a save
// whose screen showed the holder before must not land on the one after.
TEST_P(BothBooks, ASaveRestsOnTheHolderItsScreenShowedNotOnTheNumber) {
  const struct {
    const char* what;
    void (*screen)(Console&, Book&);
    const char* keys;
    int row;
    const char* when;
    int told_row;
    const char* told;
  } cases[] = {
      {"withdrawal", transaction_screen, "2\rWCASH\r400\rY#", 20, "SAVE TRANSACTION", 23,
       "ACCOUNT CLOSED: TRANSACTION NOT SAVED"},
      {"deposit", transaction_screen, "2\rDCHEQUE\r75\rY#", 20, "SAVE TRANSACTION", 23,
       "ACCOUNT CLOSED: TRANSACTION NOT SAVED"},
      {"modification", modify_account_screen, "2\rYWRONG\r\rY#", 18, "DO YOU WANT TO SAVE", 21,
       "ACCOUNT CLOSED: RECORD NOT MODIFIED"},
      {"closing", close_account_screen, "2\rY#", 15, "CLOSE THIS ACCOUNT", 20,
       "ACCOUNT CLOSED: RECORD NOT DELETED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir = std::make_unique<testing::TempDir>();  // a book of its own for each case
    SetUp();
    open("ASHA", 500);
    open("BIMAL", 800);
    run(
        c.screen, c.keys,
        [](Book& b) {
          ASSERT_EQ(b.close_account(2, today()), Saved::done);
          ASSERT_EQ(b.open_account({.name = "NEW CUSTOMER",
                                    .address = "ELSEWHERE",
                                    .verifier = "V",
                                    .deposit = 900,
                                    .date = january})
                        .outcome,
                    Saved::done);
        },
        c.row, c.when);
    EXPECT_EQ(last_row(c.told_row).substr(0, std::string(c.told).size()), c.told);
    const AccountRecord now = record(2);
    EXPECT_EQ(now.name(), "NEW CUSTOMER");
    EXPECT_EQ(now.balance, 900);
    EXPECT_EQ(entries(2).size(), 1u);
    // The new holder's own save goes through as ever.
    run(transaction_screen, "2\rDCASH\r100\rY");
    EXPECT_EQ(record(2).balance, 1036);  // 900, 100 and two periods of 2%
  }
}

TEST_P(BothBooks, AChangeOfNameKeepsTheRestAndAClosingFreesTheHighestNumber) {
  open("KRISHNAMURTHY IYER", 500);
  open("BIMAL", 800);
  const AccountRecord before = record(1);
  run(modify_account_screen, "1\rYravi\r\rY#");
  const AccountRecord after = record(1);
  EXPECT_EQ(after.name(), "RAVI");
  EXPECT_EQ(after.address(), "ROAD");
  EXPECT_EQ(after.balance, before.balance);
  // The bytes after the new name's NUL are the old name's.
  EXPECT_EQ(std::string(after.holder_name + 5, 13), std::string(before.holder_name + 5, 13));
  run(close_account_screen, "2\rY#");
  EXPECT_EQ(accounts(), (std::vector<int32_t>{1}));
  EXPECT_TRUE(entries(2).empty());
  open("NEW HOLDER", 900);
  EXPECT_EQ(accounts(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(entries(2).size(), 1u) << "the new holder inherits nothing";
}

TEST_P(BothBooks, TheStatementAndTheListPageThroughInOrder) {
  open("ASHA", 500);
  for (int n = 1; n <= 17; ++n) {
    ASSERT_EQ(book->post({.account = 1,
                          .kind = 'D',
                          .particular = "CASH",
                          .amount = static_cast<float>(n),
                          .date = january,
                          .interest_date = january}),
              Saved::done);
  }
  for (int n = 2; n <= 19; ++n) open("HOLDER", 500);
  // 18 entries: 16 on the first page, 2 on the second.
  run(statement_screen, "1\rxx");
  ASSERT_EQ(shown.size(), 4u);  // the number's two keys, then two pages
  EXPECT_EQ(shown[2].row_text(7).substr(15, 7), "INITIAL");
  EXPECT_EQ(shown[2].row_text(22).substr(29, 2), "15");
  EXPECT_EQ(shown[3].row_text(7).substr(29, 2), "16");
  EXPECT_EQ(shown[3].row_text(8).substr(29, 2), "17");
  // 19 accounts: 17 on the first page, 2 on the second.
  run(show_account_list, "xx");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].row_text(6).substr(6, 1), "1");
  EXPECT_EQ(shown[0].row_text(22).substr(6, 2), "17");
  EXPECT_EQ(shown[1].row_text(7).substr(6, 2), "19");
}

// Another counter closes the account while the first page waits for its
// key: the second page shows the holder the statement began with and the
// rest of its entries, as they stood when it began.
TEST_P(BothBooks, AStatementShowsTheHolderItBeganWithOnEveryPage) {
  open("ASHA", 500);
  for (int n = 1; n <= 17; ++n) {
    ASSERT_EQ(book->post({.account = 1,
                          .kind = 'D',
                          .particular = "CASH",
                          .amount = static_cast<float>(n),
                          .date = january,
                          .interest_date = january}),
              Saved::done);
  }
  run(
      statement_screen, "1\rxx",
      [](Book& b) { ASSERT_EQ(b.close_account(1, today()), Saved::done); }, 24, "PRESS ANY KEY");
  ASSERT_EQ(shown.size(), 4u);
  const Screen& second = shown[3];
  EXPECT_EQ(second.row_text(2).substr(24, 5), "ASHA ");
  EXPECT_EQ(second.row_text(3).substr(24, 5), "ROAD ");
  EXPECT_EQ(second.row_text(7).substr(29, 2), "16");
  EXPECT_EQ(second.row_text(8).substr(29, 2), "17");
  EXPECT_EQ(second.row_text(24).substr(3, 30), "PRESS ANY KEY TO CONTINUE.....");
  EXPECT_EQ(second.bells(), 0);
  EXPECT_TRUE(accounts().empty());
}

// The server stopped while the first page waits: a page whose entries were
// read before shows them under the holder, with nothing amiss; the read
// that fails is told on the page where it fails, and no earlier.
TEST_P(BothBooks, AStatementTellsTheServerGoneOnThePageWhereItsReadFails) {
  if (GetParam() == Kind::folder) GTEST_SKIP() << "a folder has no server";
  struct StartedAgain {
    ~StartedAgain() { EXPECT_NO_THROW(testing::PgServer::shared().start()); }
  };
  open("ASHA", 500);
  // 1017 entries: more than the book reads from the server at once (1000),
  // so the last ones are read only when the statement comes to them, on its
  // 63rd page.
  for (int n = 1; n <= 1016; ++n) {
    ASSERT_EQ(book->post({.account = 1,
                          .kind = 'D',
                          .particular = "CASH",
                          .amount = static_cast<float>(n),
                          .date = january,
                          .interest_date = january}),
              Saved::done);
  }
  const auto stop = [](Book&) { ASSERT_NO_THROW(testing::PgServer::shared().stop_immediate()); };
  for (const bool many : {false, true}) {
    SCOPED_TRACE(many ? "1017 entries" : "18 entries");
    if (!many) {
      open("BIMAL", 800);
      for (int n = 1; n <= 17; ++n) {
        ASSERT_EQ(book->post({.account = 2,
                              .kind = 'D',
                              .particular = "CASH",
                              .amount = static_cast<float>(n),
                              .date = january,
                              .interest_date = january}),
                  Saved::done);
      }
    }
    const StartedAgain after;
    const std::size_t pages = many ? 63 : 2;
    run(statement_screen, std::string(many ? "1\r" : "2\r") + std::string(pages, 'x'), stop, 24,
        "PRESS ANY KEY");
    ASSERT_EQ(shown.size(), 2 + pages);
    for (std::size_t p = 0; p + 1 < pages; ++p) {
      const Screen& page = shown[2 + p];
      EXPECT_EQ(page.row_text(2).substr(24, 5), many ? "ASHA " : "BIMAL") << "page " << p + 1;
      EXPECT_EQ(page.row_text(24).substr(3, 31), " PRESS ANY KEY TO CONTINUE.... ")
          << "page " << p + 1;
    }
    const Screen& last = shown.back();
    EXPECT_EQ(last.row_text(2).substr(24, 5), many ? "ASHA " : "BIMAL");
    if (many) {
      // Entries 993 to 1000, then the fault.
      EXPECT_EQ(last.row_text(7).substr(29, 3), "992");
      EXPECT_EQ(last.row_text(14).substr(29, 3), "999");
      EXPECT_EQ(last.row_text(15).substr(3, 10), std::string(10, ' '));
      EXPECT_EQ(last.row_text(24).substr(3, 64),
                "FILE ERROR: STATEMENT INCOMPLETE. PRESS ANY KEY TO CONTINUE.....");
      EXPECT_EQ(last.bells(), 1);
    } else {
      EXPECT_EQ(last.row_text(7).substr(29, 2), "16");
      EXPECT_EQ(last.row_text(8).substr(29, 2), "17");
      EXPECT_EQ(last.row_text(24).substr(3, 30), "PRESS ANY KEY TO CONTINUE.....");
      EXPECT_EQ(last.bells(), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Books, BothBooks, ::testing::Values(Kind::folder, Kind::database),
                         [](const ::testing::TestParamInfo<Kind>& param) {
                           return param.param == Kind::folder ? "folder" : "database";
                         });

}  // namespace
}  // namespace kastero
