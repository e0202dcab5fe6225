// Recording deposits and withdrawals, with the interest they credit.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unjournalled_writers.hpp"
#include "support/unreadable_file.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::FixedDate;
using testing::ledger_entries;
using testing::master_records;
using testing::read_bytes;
using testing::TempDir;

// Each test feeds keystrokes to the transaction screen through run(), then checks the screens it
// kept, the bells, and the records in the master and ledger files. The two opened accounts leave
// two ledger entries behind, so the first transaction saved is entries[2], and a refused one
// leaves the count at 2.
class Transaction : public ::testing::Test {
 protected:
  // Accounts 1 and 2 opened on 1/1/1997 with 500 and 800.
  void SetUp() override { ASSERT_TRUE(testing::open_two_accounts(folder())); }
  // A fresh book in place of the one the test began on.
  void start_afresh() {
    // The new folder is built before the old one is destroyed, so a reference taken earlier from
    // folder() must not be used after this call.
    here = std::make_unique<testing::BookFolder>();
    SetUp();
  }
  const Folder& folder() const { return here->folder; }
  std::string file(const char* name) const { return here->dir.file(name); }
  // Plays one visit to the screen on a console of its own. keys_left and bells describe the latest
  // run only, while shown keeps growing and first_message keeps its value until a test clears
  // them.
  void run(const std::string& keys) {
    TestConsole tc;
    tc.feed(keys);
    tc.sink().on_wait = [this](const Screen& s) {
      // The screen goes on changing after this callback, so a copy is kept for each wait;
      // shown.back() is what stood there at the last one.
      shown.push_back(s);
      if (s.bells() > 0 && !first_message) first_message = s;
    };
    transaction_screen(tc.console(), here->book);
    // The console is local to this call, so whatever a test needs from it is copied out before it
    // goes.
    keys_left = tc.keys_left();
    bells = tc.screen().bells();
  }

  std::unique_ptr<testing::BookFolder> here = std::make_unique<testing::BookFolder>();
  FixedDate date{1, 1, 1997};
  std::vector<Screen> shown;
  std::optional<Screen> first_message;  // the screen at the first ringing message
  std::size_t keys_left = 0;
  int bells = 0;
};

TEST_F(Transaction, ShowsTheAccountBeforeAskingAnything) {
  run("1\r0");
  const Screen& s = shown.back();  // at the deposit-or-withdraw question
  EXPECT_EQ(s.row_text(3).substr(28, 22), "TRANSACTION IN ACCOUNT");
  EXPECT_EQ(s.row_text(6).substr(4, 14), "DATE: 1/1/1997");
  EXPECT_EQ(s.row_text(8).substr(4, 14), "ACCOUNT NO. #1");
  EXPECT_EQ(s.at(25, 10).ch, 218);
  EXPECT_EQ(s.at(75, 13).ch, 217);
  EXPECT_EQ(s.row_text(11).substr(26, 11), "NAME  :ASHA");
  EXPECT_EQ(s.row_text(12).substr(26, 21), "ADDRESS:  1 MAIN ROAD");
  EXPECT_EQ(s.row_text(15).substr(4, 22), "LAST BALANCE  : RS.500");
  // The question is 27 characters long from offset 4, so it ends at offset 30 and the cursor has
  // to wait beyond it.
  EXPECT_EQ(s.row_text(18).substr(4, 27), "DEPOSIT OR WITHDRAW (D/W) :");
  EXPECT_EQ(s.cursor_column(), 32);
}

TEST_F(Transaction, DepositAndWithdrawalWithInterestOnTheLastBalance) {
  struct Case {
    const char* keys;
    char kind;
    const char* particular;
    float balance;
  };
  // Two periods on 500 credit 20, which is 2 percent a period. The balances follow: 500 + 100 + 20
  // = 620, 500 - 100 + 20 = 420, and 500 - 500 + 20 = 20. Lower-case answers and words must work
  // like capitals, and the particular is stored in capitals.
  const Case cases[] = {
      {"1\rdcash\r100\rY", 'D', "CASH", 620.0f},
      {"1\rWCHEQUE\r100\ry", 'W', "CHEQUE", 420.0f},
      {"1\rwcheque\r500\rY", 'W', "CHEQUE", 20.0f},  // all of it: interest remains
  };
  for (const Case& c : cases) {
    start_afresh();
    date.set(2, 3, 1997);  // 60 days: two periods
    run(c.keys);
    EXPECT_EQ(master_records(folder())[0].balance, c.balance) << c.keys;
    // The other account's balance must come through the rewrite of its neighbour untouched.
    EXPECT_EQ(master_records(folder())[1].balance, 800.0f) << c.keys;
    auto entries = ledger_entries(folder());
    // Fatal, because entries[2] is read next: two opening entries and the new one.
    ASSERT_EQ(entries.size(), 3u) << c.keys;
    const LedgerEntry& e = entries[2];
    EXPECT_EQ(e.account_no, 1);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(testing::particular_text(e), c.particular);
    EXPECT_EQ(e.interest, 20.0f);
    EXPECT_EQ(e.balance, c.balance);
    EXPECT_EQ(e.day, 2);
    EXPECT_EQ(e.month, 3);
    EXPECT_EQ(e.year, 1997);
  }
}

// The first deposit does not restart the count of periods. The second one, made the same day,
// again earns two periods, now on the new balance: 620 * 0.02 * 2 = 24.8.
TEST_F(Transaction, SecondTransactionTheSameDayGetsThePeriodsAgain) {
  date.set(2, 3, 1997);
  run("1\rDCASH\r100\rY");
  run("1\rDCASH\r100\rY");
  auto entries = ledger_entries(folder());
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[3].interest, 24.8f);
  // The sum is made in double from the interest as stored in a float, and rounded to float once,
  // so that the exact comparison holds.
  EXPECT_EQ(entries[3].balance, static_cast<float>(620.0 + 100.0 + double{24.8f}));
}

TEST_F(Transaction, WithoutInterestDue) {
  // The date is still the opening day, so no period has passed and the balance is simply 500 +
  // 250.
  run("1\rDCASH\r250\rY");
  EXPECT_EQ(master_records(folder())[0].balance, 750.0f);
  EXPECT_EQ(ledger_entries(folder())[2].interest, 0.0f);
}

TEST_F(Transaction, AmountRules) {
  struct Case {
    const char* kind;
    const char* entry;
    bool saved;  // else rejected once, then left with 0
  };
  // The edges are 1 as the least amount shown to pass, and the whole balance of 500 for a
  // withdrawal, since no interest is due on the opening day. 1e39 does not fit a float but 3e38
  // does. Spaces around a number are accepted; spaces, commas or letters within it are not.
  const Case cases[] = {
      {"D", "1", true},      {"D", ".5", false},    {"D", "-100", false},   {"D", "ABC", false},
      {"W", "500", true},    {"W", "501", false},   {"W", "500.01", false}, {"D", "nan", false},
      {"D", "inf", false},   {"D", "1e39", false},  {"D", "3e38", true},    {"D", "12abc", false},
      {"D", "5,000", false}, {"D", "5 000", false}, {"D", "1.2.3", false},  {"D", " 12 ", true},
  };
  for (const Case& c : cases) {
    start_afresh();
    // Only the first message is ever kept, so without this reset a later case would be checked
    // against an earlier case's screen.
    first_message.reset();
    // A good amount is followed by Y to save. After a bad one, # answers the message and 0 with
    // Enter leaves at the repeated question; a single bell shows that # was not taken as part of a
    // new entry.
    run(std::string("1\r") + c.kind + "CASH\r" + c.entry + (c.saved ? "\rY" : "\r#0\r"));
    EXPECT_EQ(ledger_entries(folder()).size(), c.saved ? 3u : 2u) << c.kind << " " << c.entry;
    EXPECT_EQ(bells, c.saved ? 0 : 1) << c.kind << " " << c.entry;
    if (!c.saved) {
      ASSERT_TRUE(first_message) << c.entry;
      // The trailing spaces are part of the check: the message has to blank the rest of its field
      // as well.
      EXPECT_EQ(first_message->row_text(23).substr(4, 33), "INVALID DATA ENTERED             ")
          << c.entry;
    }
  }
}

TEST_F(Transaction, ParticularRules) {
  struct Case {
    const char* entry;
    const char* stored;  // nullptr: rejected, then left with 0
  };
  // Only the two words pass, in either case. Unlike an amount, a particular may not have a space
  // before or after it.
  const Case cases[] = {
      {"CASH", "CASH"},   {"cash", "CASH"},   {"CHEQUE", "CHEQUE"}, {"Cheque", "CHEQUE"},
      {" CASH", nullptr}, {"CASH ", nullptr}, {"CHECK", nullptr},   {"", nullptr},
  };
  for (const Case& c : cases) {
    start_afresh();
    first_message.reset();
    // Accepted words go on to an amount of 10 and Y, while refused ones use the same # and 0 way
    // out as bad amounts.
    run(std::string("1\rD") + c.entry + (c.stored ? "\r10\rY" : "\r#0\r"));
    if (c.stored) {
      EXPECT_EQ(bells, 0) << c.entry;
      EXPECT_EQ(testing::particular_text(ledger_entries(folder()).back()), c.stored) << c.entry;
    } else {
      EXPECT_EQ(bells, 1) << c.entry;
      ASSERT_TRUE(first_message) << c.entry;
      EXPECT_EQ(first_message->row_text(23).substr(4, 30), "ENTER CORRECTLY               ");
      EXPECT_EQ(ledger_entries(folder()).size(), 2u);
    }
  }
}

TEST_F(Transaction, EveryWayOutLeavesTheFilesAsTheyWere) {
  const Bytes master = read_bytes(file("INITIAL.DAT")), ledger = read_bytes(file("KASTERO.DAT"));
  // The keys leave at each question in turn: account, kind, particular, amount and the final
  // confirmation, some with a stray key such as x or q first. The last two run out of keys, one at
  // once and one in the middle of a word. The book is not renewed between rounds, so a change made
  // by one would show in those after it.
  for (const char* keys :
       {"0\r", "\r", "ABC\r", "1\r0", "1\rD0\r", "1\rDCASH\r0.5\r", "1\rDCASH\r10\rN",
        "1\rDCASH\r10\r0", "1\rDCASH\r10\rq0", "1\rxDCASH\r10\rn", "", "1\rDCA"}) {
    run(keys);
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), master) << keys;
    EXPECT_EQ(read_bytes(file("KASTERO.DAT")), ledger) << keys;
  }
}

TEST_F(Transaction, AccountThatIsNotOnFile) {
  // The last number is beyond the range of a 32-bit account number (2147483647 at most) and must
  // be reported as not found rather than wrapped round to some other account.
  for (const char* typed : {"9\r", "-1\r", "99999999999\r"}) {
    // The k answers the message; no keys left over means that the screen waited for it before
    // returning.
    run(typed + std::string("k"));
    EXPECT_EQ(shown.back().row_text(5).substr(4, 17), "ACCOUNT NOT FOUND") << typed;
    EXPECT_EQ(shown.back().row_text(3), std::string(80, ' '));
    EXPECT_EQ(keys_left, 0u);
    shown.clear();
  }
}

TEST_F(Transaction, DepositMustLeaveABalanceThatCanBeStored) {
  // The rich account is written straight into both files, which brings the ledger to three entries
  // before the screen runs.
  ASSERT_TRUE(append_master_record(folder(), make_account(3, "RICH", "TOP", 3e38f)));
  ASSERT_TRUE(append_ledger_entry(folder(), make_entry(3, Date{.day = 1, .month = 1, .year = 1997},
                                                       'D', "INITIAL", 0, 3e38f, 3e38f)));
  // 3e38 + 1e38 is 4e38, above the largest float of about 3.4e38, so the amount is refused
  // although it would fit by itself.
  run("3\rDCASH\r1e38\r#0\r");
  EXPECT_EQ(bells, 1);
  EXPECT_EQ(ledger_entries(folder()).size(), 3u);
  // 1e30 is less than the gap between neighbouring floats near 3e38 (about 2e31), so the balance
  // may not move at all; the deposit is still accepted and entered.
  run("3\rDCASH\r1e30\rY");
  EXPECT_EQ(ledger_entries(folder()).size(), 4u);
}

TEST_F(Transaction, AccountNumberWithLeadingZerosIsTheNumber) {
  run("0002\rDCASH\r10\rY");
  EXPECT_EQ(master_records(folder())[1].balance, 810.0f);
}

// The date source moves on after its first call, as if midnight passed while the screen was open.
// The entry must keep the first date, 31 January, and not ask again when it is saved.
TEST_F(Transaction, EntryCarriesTheDateShownWithTheFrame) {
  int calls = 0;
  set_date_source([&calls] {
    ++calls;
    return calls == 1 ? Date{.day = 31, .month = 1, .year = 1997}
                      : Date{.day = 2, .month = 2, .year = 1997};
  });
  run("1\rDCASH\r10\rY");
  LedgerEntry e = ledger_entries(folder()).back();
  EXPECT_EQ(e.day, 31);
  EXPECT_EQ(e.month, 1);
}

}  // namespace
}  // namespace kastero

namespace kastero {
namespace {

// A master file that exists but cannot be read is not taken for one without
// the account, nor for an empty one.
TEST(UnreadableMasterFile, IsToldAndNothingIsWritten) {
  TempDir dir;
  FixedDate date{1, 1, 1997};
  ASSERT_TRUE(append_master_record(dir.folder(), make_account(1, "ASHA", "1 MAIN ROAD", 500)));
  ASSERT_TRUE(append_ledger_entry(
      dir.folder(),
      make_entry(1, Date{.day = 1, .month = 1, .year = 1997}, 'D', "INITIAL", 0, 500, 500)));
  // Both files are written and read back through the ordinary file system; only the book under
  // test is given the unreadable one.
  const Bytes master = read_bytes(dir.file("INITIAL.DAT"));
  const Bytes ledger = read_bytes(dir.file("KASTERO.DAT"));
  testing::UnreadableFile unreadable("INITIAL.DAT");
  unreadable.opens_after(0);
  FolderBook book(dir.folder(unreadable));
  struct Case {
    void (*screen)(Console&, Book&);
    const char* keys;
    int row;
    const char* told;
  };
  // The transaction screen needs an account number before it reads the master file. Opening an
  // account gets nothing but the key that answers the message, so it must give up before asking
  // for any details.
  const Case cases[] = {
      {transaction_screen, "1\rk", 5, "FILE ERROR: ACCOUNT NOT READ"},
      {open_account_screen, "k", 23, "FILE ERROR: ACCOUNT NOT OPENED"},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    std::string shown;
    // Each wait overwrites the row, so the text checked is the one standing at the last wait.
    tc.sink().on_wait = [&](const Screen& s) { shown = s.row_text(c.row); };
    tc.feed(c.keys);
    c.screen(tc.console(), book);
    EXPECT_EQ(shown.substr(4, std::string(c.told).size()), c.told) << c.keys;
    EXPECT_EQ(tc.keys_left(), 0u);
  }
  EXPECT_EQ(read_bytes(dir.file("INITIAL.DAT")), master);
  EXPECT_EQ(read_bytes(dir.file("KASTERO.DAT")), ledger);
}

}  // namespace
}  // namespace kastero
