// Opening accounts: first-run steps, field rules, the save and its order.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::FixedDate;
using testing::ledger_entries;
using testing::master_records;
using testing::read_bytes;

// Each test gets its own book in its own folder and the same fixed date. run() plays a script of
// keys through the screen and leaves what it saw in the fields below, for the test to check beside
// the files on disk.
class OpenAccount : public ::testing::Test {
 protected:
  // Runs the screen on the keys; each rejected entry's message is answered
  // by the key that follows it in the script.
  void run(const std::string& keys) {
    // The console lives for one run only, so keys_left and bells describe the latest run, while
    // last_screen and first_message outlast it.
    TestConsole tc;
    tc.feed(keys);
    tc.sink().on_wait = [this](const Screen& s) {
      last_screen = s;
      // The bell count does not fall back after a message, so later waits pass the first test too;
      // the second keeps the earliest screen. A test that runs several scripts must reset
      // first_message between them.
      if (s.bells() > 0 && !first_message) first_message = s;
    };
    open_account_screen(tc.console(), book());
    keys_left = tc.keys_left();
    bells = tc.screen().bells();
  }
  void open(const char* name, const char* deposit) {
    // open("dora", "900") types dora, SOMEWHERE, VERIFIER and 900, each ended by Enter, then Y to
    // save. Nothing here checks that the save took place; the caller looks at the files.
    run(std::string(name) + "\rSOMEWHERE\rVERIFIER\r" + deposit + "\rY");
  }

  // A fresh book in place of the one the test began on.
  void start_afresh() { here = std::make_unique<testing::BookFolder>(); }
  // The reference goes into the current folder object, so one taken before start_afresh() must not
  // be used after it.
  Book& book() { return here->book; }
  const Folder& folder() const { return here->folder; }
  std::string file(const char* name) const { return here->dir.file(name); }

  // Held by pointer so that start_afresh() can swap in a new folder in the middle of a test.
  std::unique_ptr<testing::BookFolder> here = std::make_unique<testing::BookFolder>();
  // The tests look for this day on the screen and in the opening entry, so changing it means
  // changing those expectations.
  FixedDate date{22, 12, 2026};
  Screen last_screen;
  std::optional<Screen> first_message;  // the screen at the first ringing message
  std::size_t keys_left = 0;
  int bells = 0;
};

TEST_F(OpenAccount, FirstAccountInAnEmptyFolder) {
  TestConsole tc;
  std::vector<std::size_t> sizes;
  bool files_exist = false;
  tc.sink().on_wait = [&](const Screen& s) {
    // Only the first wait is examined: once the three sizes are in, the vector is no longer empty.
    // At that point no key has been taken, so the files must have been made before the name is
    // asked.
    if (sizes.empty()) {
      files_exist = testing::file_exists(file("INITIAL.DAT")) &&
                    testing::file_exists(file("KASTERO.DAT")) &&
                    testing::file_exists(file("temp.dat"));
      for (const char* f : {"INITIAL.DAT", "KASTERO.DAT", "temp.dat"})
        sizes.push_back(read_bytes(file(f)).size());
      // row_text() is indexed from 0 while at() and the cursor count columns from 1, so substr(4,
      // ...) begins at column 5, and index 31 below is the same cell as column 32.
      EXPECT_EQ(s.row_text(8).substr(4, 16), "ACCOUNT NO. # :1");
      EXPECT_EQ(s.row_text(6).substr(4, 15), "DATE:22/12/2026");
      EXPECT_EQ(s.row_text(3).substr(31, 16), "OPEN NEW ACCOUNT");
      EXPECT_EQ(s.at(32, 3).fg, 137);
      EXPECT_EQ(s.row_text(23).substr(4, 24), "ENTER NAME OF THE PERSON");
      EXPECT_EQ(s.cursor_column(), 15);
      EXPECT_EQ(s.cursor_row(), 10);
    }
  };
  tc.feed("a\rb\rc\r500\rY");
  open_account_screen(tc.console(), book());
  EXPECT_TRUE(files_exist);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 0, 0}));

  Bytes master = read_bytes(file("INITIAL.DAT"));
  // One master record is 100 bytes, so this also shows that nothing but the new account was
  // written.
  ASSERT_EQ(master.size(), 100u);
  auto records = master_records(folder());
  EXPECT_EQ(records[0].account_no, 1);
  EXPECT_EQ(testing::name_text(records[0]), "A");
  EXPECT_EQ(testing::address_text(records[0]), "B");
  EXPECT_EQ(records[0].balance, 500.0f);
  ASSERT_EQ(read_bytes(file("KASTERO.DAT")).size(), 44u);
  // Opening an account writes a ledger entry as well: a deposit named INITIAL whose amount and
  // balance are both the 500 typed in.
  LedgerEntry e = ledger_entries(folder())[0];
  EXPECT_EQ(e.account_no, 1);
  EXPECT_EQ(testing::particular_text(e), "INITIAL");
  EXPECT_EQ(e.day, 22);
  EXPECT_EQ(e.month, 12);
  EXPECT_EQ(e.year, 2026);
  EXPECT_EQ(e.kind, 'D');
  EXPECT_EQ(e.interest, 0.0f);
  EXPECT_EQ(e.amount, 500.0f);
  EXPECT_EQ(e.balance, 500.0f);
}

TEST_F(OpenAccount, AbandonedOnFirstUseLeavesThreeEmptyFiles) {
  // A lone 0 at the name entry leaves the screen; the files were already made by then and are not
  // taken away again.
  run("0\r");
  for (const char* f : {"INITIAL.DAT", "KASTERO.DAT", "temp.dat"}) {
    EXPECT_TRUE(testing::file_exists(file(f))) << f;
    EXPECT_EQ(read_bytes(file(f)).size(), 0u) << f;
  }
}

// With no master file the next number is 1, so old entries under that number would pass to the new
// holder. They go as the screen starts, even though the operator then leaves without opening
// anything.
TEST_F(OpenAccount, FirstRunDropsEntriesOfAccountOneAndKeepsTheRest) {
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(2, Date{.day = 1, .month = 1, .year = 2000},
                                                       'D', "INITIAL", 0, 700, 700)));
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(1, Date{.day = 1, .month = 1, .year = 2000},
                                                       'D', "INITIAL", 0, 600, 600)));
  ASSERT_TRUE(append_ledger_entry(
      folder(), make_entry(2, Date{.day = 2, .month = 1, .year = 2000}, 'W', "CASH", 0, 50, 650)));
  run("0\r");
  auto entries = ledger_entries(folder());
  // Of the entries 700, 600 and 50, only the 600 belonged to account 1; the other two keep their
  // order.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].amount, 700.0f);
  EXPECT_EQ(entries[1].amount, 50.0f);
  EXPECT_EQ(read_bytes(file("temp.dat")), read_bytes(file("KASTERO.DAT")));
  EXPECT_EQ(last_screen.row_text(8).substr(4, 16), "ACCOUNT NO. # :1");
}

TEST_F(OpenAccount, NumbersOneAboveTheLastRecord) {
  for (int32_t n : {1, 2, 3})
    ASSERT_TRUE(append_master_record(folder(), make_account(n, "X", "Y", 500)));
  open("dora", "900");
  auto records = master_records(folder());
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].account_no, 4);
  EXPECT_EQ(testing::name_text(records[3]), "DORA");
  EXPECT_EQ(ledger_entries(folder()).back().account_no, 4);
}

TEST_F(OpenAccount, DepositRules) {
  struct Case {
    const char* entry;
    // A rejected case also needs a key to answer the message before the 0 that leaves.
    bool saved;  // else rejected once, then the screen is left with 0
    float stored;
  };
  // The bound itself is accepted and 499.99 is not. Text must be a number to its end, with spaces
  // around it allowed: 5,000 is refused, not read as 5. 3e38 fits a float and 1e39 does not. nan
  // needs refusing on its own account, since a plain "less than 500" test is false for it.
  const Case cases[] = {
      {"500", true, 500.0f},     {"499.99", false, 0},    {"6e2", true, 600.0f},
      {"750ABC", false, 0},      {"ABC", false, 0},       {"-600", false, 0},
      {"nan", false, 0},         {"inf", false, 0},       {"1e39", false, 0},
      {"500.25", true, 500.25f}, {" 600 ", true, 600.0f}, {"3e38", true, 3e38f},
      {"5,000", false, 0},       {"5 000", false, 0},     {"1.2.3", false, 0},
      {"+6E+2", true, 600.0f},   {"600.", true, 600.0f},  {"6e", false, 0},
  };
  for (const Case& c : cases) {
    start_afresh();
    // Without this, a message kept from an earlier case would satisfy the check in a later one.
    first_message.reset();
    run(std::string("N\rA\rV\r") + c.entry + (c.saved ? "\rY" : "\r#0\r"));
    auto records = master_records(folder());
    if (c.saved) {
      ASSERT_EQ(records.size(), 1u) << c.entry;
      EXPECT_EQ(records[0].balance, c.stored) << c.entry;
      EXPECT_EQ(ledger_entries(folder()).at(0).amount, c.stored) << c.entry;
      EXPECT_EQ(bells, 0) << c.entry;
    } else {
      EXPECT_TRUE(records.empty()) << c.entry;
      EXPECT_EQ(bells, 1) << c.entry;
      ASSERT_TRUE(first_message) << c.entry;
      EXPECT_EQ(first_message->row_text(23).substr(4, 28), "SHOULD NOT LESS THAN 500    ")
          << c.entry;
    }
  }
}

TEST_F(OpenAccount, ARefusedDepositLeavesNothingOfItBehind) {
  // The deposit has no value area: the next try is typed over the refused
  // one, and what it saves is what the screen shows.
  std::vector<Screen> at_message;
  // Overwritten at each wait that shows the question, so it ends as the last such screen.
  std::optional<Screen> at_question;
  TestConsole tc;
  tc.feed("N\rA\rV\r499.99\r#600\rY");
  tc.sink().on_wait = [&](const Screen& s) {
    if (s.row_text(23).substr(4, 24) == "SHOULD NOT LESS THAN 500") at_message.push_back(s);
    if (s.row_text(21).find("DO YOU WANT TO SAVE") != std::string::npos) at_question = s;
  };
  open_account_screen(tc.console(), book());
  // One entry means the message was seen only at the wait for its answer, and was gone before the
  // retyping began.
  ASSERT_EQ(at_message.size(), 1u);
  ASSERT_TRUE(at_question);
  EXPECT_EQ(at_message[0].row_text(14).substr(22, 7), "499.99 ");
  // The blanks matter: 600 typed over 499.99 without clearing would read 600.99 on the screen.
  EXPECT_EQ(at_question->row_text(14).substr(22, 7), "600    ");
  // Every cell but the retyped ones as it was, colours included, down to
  // the rows the question itself clears.
  for (int column = 23; column <= 28; ++column)
    EXPECT_EQ(at_question->at(column, 14).bg, at_message[0].at(column, 14).bg) << column;
  for (int row = 1; row <= 16; ++row) {
    if (row == 14) continue;
    EXPECT_EQ(at_question->row_text(row), at_message[0].row_text(row)) << row;
  }
  ASSERT_EQ(master_records(folder()).size(), 1u);
  EXPECT_EQ(master_records(folder())[0].balance, 600);
}

// 2147483647 is the largest 32-bit signed number, so adding one for the next account would
// overflow.
TEST_F(OpenAccount, NoNumberPastTheLargestIsGiven) {
  ASSERT_TRUE(append_master_record(folder(), make_account(2147483647, "LAST", "ONE", 500)));
  ASSERT_TRUE(append_ledger_entry(
      folder(),
      make_entry(2147483647, {.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 500, 500)));
  const Bytes master = read_bytes(file("INITIAL.DAT")), ledger = read_bytes(file("KASTERO.DAT"));
  // The message comes at the first wait and the one key answers it; no field is ever asked.
  run("#");
  ASSERT_TRUE(first_message);
  EXPECT_EQ(first_message->row_text(23).substr(4, 42),
            "NO ACCOUNT NUMBER LEFT: ACCOUNT NOT OPENED");
  EXPECT_EQ(keys_left, 0u);
  // Nor at the save, should another counter have taken the largest meanwhile.
  EXPECT_EQ(book()
                .open_account({.name = "N",
                               .address = "A",
                               .verifier = "V",
                               .deposit = 600,
                               .date = {.day = 1, .month = 1, .year = 1997}})
                .outcome,
            Saved::no_number_left);
  // Compared after both refusals, the screen's and the save's, so neither may have touched a file.
  EXPECT_EQ(read_bytes(file("INITIAL.DAT")), master);
  EXPECT_EQ(read_bytes(file("KASTERO.DAT")), ledger);
}

TEST_F(OpenAccount, TextFieldRules) {
  // Each pair stands on either side of a limit: 25 and 55 characters are accepted, 26 and 56
  // refused.
  const std::string n25(25, 'N'), n26(26, 'N'), a55(55, 'A'), a56(56, 'A');
  struct Case {
    std::string keys;  // name, address, verifier; rejected entries answered by '#'
    int rejected;
    const char* message;  // of the last rejection
  };
  // After a rejection the same field is asked again, and fields already accepted are kept. A name
  // of three spaces passes: only an empty entry counts as blank.
  const Case cases[] = {
      {n25 + "\rA\rV\r", 0, ""},
      {n26 + "\r#" + n25 + "\rA\rV\r", 1, "NAME SHOULD NOT BLANK OR GREATER THAN 25"},
      {"\r#N\rA\rV\r", 1, "NAME SHOULD NOT BLANK OR GREATER THAN 25"},
      {"   \rA\rV\r", 0, ""},
      {"N\r" + a55 + "\rV\r", 0, ""},
      {"N\r" + a56 + "\r#A\rV\r", 1, "SHOULD NOT BLANK OR GREATER THAN 55"},
      {"N\r\r#A\rV\r", 1, "SHOULD NOT BLANK OR GREATER THAN 55"},
      {"N\rA\r" + n26 + "\r#V\r", 1, "SHOULD NOT BLANK OR GREATER THAN 25"},
      {"N\rA\r\r#V\r", 1, "SHOULD NOT BLANK OR GREATER THAN 25"},
  };
  for (const Case& c : cases) {
    start_afresh();
    std::string message_row;
    {
      TestConsole tc;
      tc.sink().on_wait = [&](const Screen& s) {
        if (s.bells() > 0 && message_row.empty()) message_row = s.row_text(23);
      };
      // A valid deposit and Y follow in each case, so every script ends in one saved account,
      // whether or not an entry was refused on the way.
      tc.feed(c.keys + "500\rY");
      open_account_screen(tc.console(), book());
      EXPECT_EQ(tc.screen().bells(), c.rejected) << c.keys;
      // No key left over shows that each message took exactly one key and no field was asked more
      // often than the script expects.
      EXPECT_EQ(tc.keys_left(), 0u) << c.keys;
    }
    EXPECT_EQ(master_records(folder()).size(), 1u) << c.keys;
    if (c.rejected) {
      EXPECT_EQ(message_row.substr(4, std::string(c.message).size()), c.message);
    }
  }
}

TEST_F(OpenAccount, EntriesAreStoredInUpperCaseAndTheVerifierNowhere) {
  run("mary ann\r12 high st.\rpeter quill\r1000\ry");
  auto records = master_records(folder());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(testing::name_text(records[0]), "MARY ANN");
  EXPECT_EQ(testing::address_text(records[0]), "12 HIGH ST.");
  for (const char* f : {"INITIAL.DAT", "KASTERO.DAT"}) {
    Bytes b = read_bytes(file(f));
    // Built from the whole byte range, so the search does not stop at the first NUL. Upper case is
    // looked for because entries are stored that way.
    EXPECT_EQ(std::string(b.begin(), b.end()).find("PETER"), std::string::npos) << f;
  }
}

TEST_F(OpenAccount, EveryWayOutLeavesTheFilesAsTheyWere) {
  // With a master record present the first-run steps do not happen, which is why temp.dat must not
  // appear below.
  ASSERT_TRUE(append_master_record(folder(), make_account(1, "X", "Y", 500)));
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(1, Date{.day = 1, .month = 1, .year = 2000},
                                                       'D', "INITIAL", 0, 500, 500)));
  const Bytes master = read_bytes(file("INITIAL.DAT")), ledger = read_bytes(file("KASTERO.DAT"));
  // The scripts leave at each field and at the save question. A deposit beginning with 0 leaves
  // too, so 0600 is not taken as 600. The last two simply run out of input, which must also leave
  // without saving.
  for (const char* keys : {"0\r", "N\r0\r", "N\rA\r0\r", "N\rA\rV\r0600\r", "N\rA\rV\r500\rN",
                           "N\rA\rV\r500\r0", "N\rA\rV\r500\rx0", "", "N\rA"}) {
    run(keys);
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), master) << keys;
    EXPECT_EQ(read_bytes(file("KASTERO.DAT")), ledger) << keys;
    EXPECT_FALSE(testing::file_exists(file("temp.dat"))) << keys;
  }
}

TEST_F(OpenAccount, SaveQuestionRepeatsOnOtherKeys) {
  // x, q and Enter are passed over and the question stands until Y.
  run("N\rA\rV\r500\rxq\rY");
  EXPECT_EQ(master_records(folder()).size(), 1u);
  EXPECT_EQ(keys_left, 0u);
  // The last wait is the one that took Y, so the question is still on this screen: a successful
  // save asks for no closing key.
  EXPECT_EQ(last_screen.row_text(21).substr(6, 36), "DO YOU WANT TO SAVE THE RECORD (Y/N)");
}

TEST_F(OpenAccount, OpeningEntryCarriesTheDateReadAtTheStart) {
  int calls = 0;
  // The first reading gives 31/12/2026 and later ones 1/1/2027, as if midnight passed during the
  // entry. A save that read the date again would store the new year.
  set_date_source([&calls] {
    ++calls;
    return calls == 1 ? Date{.day = 31, .month = 12, .year = 2026}
                      : Date{.day = 1, .month = 1, .year = 2027};
  });
  open("N", "500");
  LedgerEntry e = ledger_entries(folder()).at(0);
  EXPECT_EQ(e.day, 31);
  EXPECT_EQ(e.month, 12);
  EXPECT_EQ(e.year, 2026);
}

TEST_F(OpenAccount, LeftoverEntriesOfTheNewNumberDoNotPassToTheNewHolder) {
  // Account 2 was removed from the master file but its entries stayed.
  ASSERT_TRUE(append_master_record(folder(), make_account(1, "X", "Y", 500)));
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(1, Date{.day = 1, .month = 1, .year = 2000},
                                                       'D', "INITIAL", 0, 500, 500)));
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(2, Date{.day = 1, .month = 1, .year = 2000},
                                                       'D', "INITIAL", 0, 900, 900)));
  ASSERT_TRUE(append_ledger_entry(
      folder(), make_entry(2, Date{.day = 5, .month = 1, .year = 2000}, 'W', "CASH", 0, 100, 800)));
  // The last master record is 1, so the new account gets number 2, the number the leftover entries
  // carry.
  open("NEW", "650");
  auto entries = ledger_entries(folder());
  // Account 1's entry and the new opening entry remain; the 900 and the 100 under number 2 are
  // gone.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].account_no, 1);
  EXPECT_EQ(entries[1].account_no, 2);
  EXPECT_EQ(entries[1].amount, 650.0f);
  // The leftovers were dated the 1st and the 5th, so 22 marks this entry as the one just written.
  EXPECT_EQ(entries[1].day, 22);
}

}  // namespace
}  // namespace kastero
