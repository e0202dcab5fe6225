// Closing an account: its master record and then its ledger entries go,
// and a closing that fails half-way leaves nothing an open account needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "book/save_journal.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/fault_steps.hpp"
#include "support/faulty_file_system.hpp"
#include "support/master_records.hpp"
#include "support/records.hpp"
#include "support/screen_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::join;
using testing::master_record;
using testing::read_bytes;

Bytes entry(int32_t account, char kind, float amount, float balance) {
  LedgerEntry e;
  e.account_no = account;
  std::strcpy(e.particular, kind == 'D' && amount == balance ? "INITIAL" : "CASH");
  e.day = 1;
  e.month = 2;
  e.year = 2024;
  e.kind = kind;
  e.amount = amount;
  e.balance = balance;
  Bytes bytes(LedgerEntry::size);
  encode(e, bytes.data());
  return bytes;
}

const Bytes one = master_record(1, "ASHA RAO", "1 HILL ROAD", 450, 0xA5);
const Bytes two = master_record(2, "VIJAY SINGH", "22 LAKE VIEW", 1500.5f, 0xA5);
const Bytes three = master_record(3, "MEENA DAS", "3 FORT LANE", 9000, 0xA5);
const Bytes old_master = join({one, two, three});

const Bytes one_a = entry(1, 'D', 500, 500), one_b = entry(1, 'W', 50, 450);
const Bytes two_a = entry(2, 'D', 1000, 1000), two_b = entry(2, 'D', 600, 1600),
            two_c = entry(2, 'W', 99.5f, 1500.5f);
const Bytes three_a = entry(3, 'D', 8000, 8000), three_b = entry(3, 'D', 1000, 9000);
// The accounts' entries interleaved, in the order they were made.
const Bytes old_ledger = join({one_a, two_a, three_a, two_b, one_b, three_b, two_c});

using CloseRun = testing::ScreenRun;

CloseRun run_close(Book& book, const std::string& keys) {
  return testing::run_screen(book, keys, close_account_screen);
}

std::string text(const Screen& s, int column, int row, int length) {
  return testing::text_at(s, column, row, length);
}

// What the screen said last: its closing message, or what the account-number
// prompt said (not found, or the master file not read).
std::string last_words(const CloseRun& r) {
  const Screen& s = r.shown.back();
  if (text(s, 5, 5, 17) == "ACCOUNT NOT FOUND") return "ACCOUNT NOT FOUND";
  if (text(s, 5, 5, 28) == "FILE ERROR: ACCOUNT NOT READ") return "FILE ERROR: ACCOUNT NOT READ";
  std::string said = text(s, 5, 20, 40);
  return said.substr(0, said.find_last_not_of(' ') + 1);
}

class CloseAccount : public ::testing::Test {
 protected:
  void SetUp() override { prepare(); }
  void prepare() {
    for (const char* f : {"temp.dat", "INITIAL.DAT.new", "KASTERO.DAT.new", "KASTERO.JNL",
                          "KASTERO.LOG", "KASTERO.TRM"})
      std::filesystem::remove(file(f));
    testing::write_bytes(file("INITIAL.DAT"), old_master);
    testing::write_bytes(file("KASTERO.DAT"), old_ledger);
  }
  CloseRun run_close(const std::string& keys) { return kastero::run_close(here.book, keys); }
  std::string file(const char* name) const { return here.dir.file(name); }
  void expect_next_opening_is_a_fresh_three(const Bytes& ledger_before);
  void expect_consistent();

  testing::BookFolder here;
  testing::FixedDate date{22, 12, 2026};
};

// Opens the next account as the operator would, and checks that it is
// number 3 again and that the ledger holds the entries before it and its
// opening entry, nothing of the closed account 3.
void CloseAccount::expect_next_opening_is_a_fresh_three(const Bytes& ledger_before) {
  {
    TestConsole tc;
    tc.feed("NEW HOLDER\rNEW ADDRESS\rVERIFIER\r600\rY");
    open_account_screen(tc.console(), here.book);
  }
  auto records = testing::master_records(here.folder);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].account_no, 3);
  EXPECT_EQ(testing::name_text(records[2]), "NEW HOLDER");
  Bytes ledger = read_bytes(file("KASTERO.DAT"));
  ASSERT_EQ(ledger.size(), ledger_before.size() + LedgerEntry::size);
  EXPECT_TRUE(std::equal(ledger_before.begin(), ledger_before.end(), ledger.begin()));
  const LedgerEntry opening = testing::ledger_entries(here.folder).back();
  EXPECT_EQ(opening.account_no, 3);
  EXPECT_EQ(opening.amount, 600.0f);
  EXPECT_EQ(opening.day, 22);
}

TEST_F(CloseAccount, ScreenAsTheOperatorSeesIt) {
  CloseRun r = run_close("2\rY#");
  ASSERT_EQ(r.shown.size(), 4u);  // one wait for each key typed
  EXPECT_EQ(r.keys_left, 0u);

  const Screen& q = r.shown[2];  // at the question
  EXPECT_EQ(text(q, 71, 1, 8), "<0>=EXIT");
  EXPECT_EQ(q.at(2, 2).ch, 218);
  EXPECT_EQ(q.at(79, 24).ch, 217);
  EXPECT_EQ(q.at(40, 22).ch, 196);
  EXPECT_EQ(q.at(2, 3).ch, 179);
  EXPECT_EQ(q.at(3, 3).bg, 0);  // the blank band
  EXPECT_EQ(q.at(78, 3).bg, 0);
  EXPECT_EQ(text(q, 30, 3, 20), "CLOSE ACCOUNT SCREEN");
  EXPECT_EQ(q.at(30, 3).fg, 130);
  EXPECT_EQ(q.at(49, 3).fg, 130);
  EXPECT_EQ(text(q, 62, 5, 17), "DATE:  22/12/2026");
  EXPECT_EQ(q.at(62, 5).fg, 9);
  testing::expect_account_box(q, 2, "VIJAY SINGH", "22 LAKE VIEW", "1500.5");
  EXPECT_EQ(text(q, 5, 15, 24), "CLOSE THIS ACCOUNT(Y/N):");
  EXPECT_EQ(q.cursor_column(), 29);
  EXPECT_EQ(q.cursor_row(), 15);

  const Screen& done = r.shown[3];
  EXPECT_EQ(text(done, 5, 20, 15), "RECORD DELETED ");
  EXPECT_EQ(text(done, 5, 23, 28), "PRESS ANY KEY TO CONTINUE...");
  EXPECT_EQ(done.bells(), 1);
}

TEST_F(CloseAccount, ClosingTheMiddleAccountKeepsEveryOtherRecordByteForByte) {
  CloseRun r = run_close("2\ry#");
  EXPECT_EQ(last_words(r), "RECORD DELETED");
  EXPECT_EQ(read_bytes(file("INITIAL.DAT")), join({one, three}));
  const Bytes kept = join({one_a, three_a, one_b, three_b});
  EXPECT_EQ(read_bytes(file("KASTERO.DAT")), kept);
  // The ledger removal ran last: the scratch file holds what it kept.
  EXPECT_EQ(read_bytes(file("temp.dat")), kept);
}

TEST_F(CloseAccount, TheHighestNumberIsGivenAgainWithAnEmptyHistory) {
  run_close("3\rY#");
  expect_next_opening_is_a_fresh_three(join({one_a, two_a, two_b, one_b, two_c}));
}

TEST_F(CloseAccount, EveryWayOutLeavesBothFilesAsTheyWere) {
  struct Case {
    const char* keys;
    std::size_t left;  // of the trailing '#': taken only by the not-found message
  };
  const Case cases[] = {{"0\r#", 1},  {"\r#", 1},   {"x\r#", 1},  {"9\r#", 0},
                        {"2\rN#", 1}, {"2\rn#", 1}, {"2\r0#", 1}, {"2\rx\r q0#", 1}};
  for (const Case& c : cases) {
    CloseRun r = run_close(c.keys);
    EXPECT_EQ(r.keys_left, c.left) << c.keys;
    EXPECT_EQ(read_bytes(file("INITIAL.DAT")), old_master) << c.keys;
    EXPECT_EQ(read_bytes(file("KASTERO.DAT")), old_ledger) << c.keys;
    EXPECT_FALSE(testing::file_exists(file("temp.dat"))) << c.keys;
  }
}

const Bytes closed_master = join({one, two});
const Bytes closed_ledger = join({one_a, two_a, two_b, one_b, two_c});

// After any interruption: an account still on file has all its entries.
// A closed one may have left its entries behind; they are gone after the
// next start, and the next opening of its number, with or without a start
// before it, never inherits them.
void CloseAccount::expect_consistent() {
  const Bytes master = read_bytes(file("INITIAL.DAT")), ledger = read_bytes(file("KASTERO.DAT"));
  ASSERT_TRUE(master == old_master || master == closed_master) << master.size();
  ASSERT_TRUE(ledger == old_ledger || ledger == closed_ledger) << ledger.size();
  if (master == old_master) {
    EXPECT_EQ(ledger, old_ledger) << "an open account lost its entries";
  }
  const bool journal = testing::file_exists(file("KASTERO.JNL"));
  const Bytes journal_bytes = read_bytes(file("KASTERO.JNL"));
  const Bytes trail = read_bytes(file("KASTERO.LOG"));
  const bool marked = testing::file_exists(file("KASTERO.TRM"));
  const Bytes mark = read_bytes(file("KASTERO.TRM"));

  if (master == closed_master) expect_next_opening_is_a_fresh_three(closed_ledger);

  testing::write_bytes(file("INITIAL.DAT"), master);
  testing::write_bytes(file("KASTERO.DAT"), ledger);
  testing::write_bytes(file("KASTERO.LOG"), trail);
  std::remove(file("KASTERO.TRM").c_str());
  if (marked) testing::write_bytes(file("KASTERO.TRM"), mark);
  std::remove(file("KASTERO.JNL").c_str());
  if (journal) testing::write_bytes(file("KASTERO.JNL"), journal_bytes);
  // A journal that got in finishes the closing; one that did not leaves
  // the files as they are.
  EXPECT_TRUE(recover_interrupted_save(here.folder));
  const Bytes next_start = read_bytes(file("INITIAL.DAT"));
  EXPECT_TRUE(next_start == master || (journal && next_start == closed_master));
  EXPECT_EQ(read_bytes(file("KASTERO.DAT")), next_start == old_master ? old_ledger : closed_ledger);
}

TEST_F(CloseAccount, AFailingStepIsToldAndLeavesConsistentFiles) {
  struct Fault {
    const char* what;
    int error;
    bool sticky;
  };
  const Fault faults[] = {{"one error", EIO, false}, {"full disk from there on", ENOSPC, true}};
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    std::string said;
    testing::for_each_failing_step(
        here.dir, [&] { prepare(); },
        [&](const Folder& folder) {
          FolderBook book(folder);
          said = last_words(kastero::run_close(book, "3\rY#"));
          return said == "RECORD DELETED";
        },
        [&](const testing::FailedStep& step) {
          if (said.starts_with("FILE ERROR: SAVE NOT FINISHED")) {
            // Only a disk that refused even to end the journal leaves the
            // closing standing; the next start finishes it.
            EXPECT_TRUE(f.sticky);
            EXPECT_TRUE(recover_interrupted_save(here.folder));
            EXPECT_EQ(read_bytes(file("INITIAL.DAT")), closed_master);
            EXPECT_EQ(read_bytes(file("KASTERO.DAT")), closed_ledger);
            return;
          }
          const bool closed = read_bytes(file("INITIAL.DAT")) == closed_master &&
                              read_bytes(file("KASTERO.DAT")) == closed_ledger;
          // Told as done exactly when it was done.
          EXPECT_EQ(step.result, closed) << said;
          if (!closed) {
            EXPECT_TRUE(said == "FILE ERROR: RECORD NOT DELETED" ||
                        said == "FILE ERROR: ACCOUNT NOT READ")
                << said;
          }
          expect_consistent();
        },
        f.error, f.sticky);
  }
}

TEST_F(CloseAccount, StoppedAtAnyStepLeavesConsistentFiles) {
  testing::for_each_stopping_step(
      here.dir, [&] { prepare(); },
      [](const Folder& folder) {
        FolderBook book(folder);
        return last_words(kastero::run_close(book, "3\rY#")) == "RECORD DELETED";
      },
      [&](long) { expect_consistent(); });
}

}  // namespace
}  // namespace kastero
