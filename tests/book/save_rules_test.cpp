// The saves' rules on a book held in memory: each save's change or refusal,
// and the order of its questions, so that a refusal read early answers
// before anything a later question would have found.
#include "book/save_rules.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kastero {
namespace {

// The two dates lie 60 days apart, 31 for January, 28 for February and one more, which makes two
// interest periods of 30 days. Moving either date changes the balances expected below: 500 earns
// 10 in a period, so the 620 after a deposit of 100 is 500 + 100 + 20.
const Date opened{.day = 1, .month = 1, .year = 1997};
const Date sixty_days_on{.day = 2, .month = 3, .year = 1997};

// A book in memory that answers what it holds, records the questions
// asked, and fails the reads it is told to.
struct Held final : OnFile {
  // Kept in rising order of number, because last_account_number reads the back of the list and
  // does not search for the largest.
  std::vector<AccountRecord> accounts = {make_account(1, "ASHA", "1 MAIN ROAD", 500),
                                         make_account(2, "BIMAL", "2 HILL LANE", 800)};
  // An account's first entry here stands as its opening, since opening_entry stops at the first
  // match. Account 1 also has a later entry of amount zero, so the closing test has two entries to
  // keep in order while the balance stays at 500.
  std::vector<LedgerEntry> entries = {make_entry(1, opened, 'D', "INITIAL", 0, 500, 500),
                                      make_entry(2, opened, 'D', "INITIAL", 0, 800, 800),
                                      make_entry(1, opened, 'W', "CASH", 0, 0, 500)};
  // One flag fails both reads of its file: master_unreadable stops account and
  // last_account_number, ledger_unreadable stops opening_entry and entries_of.
  bool master_unreadable = false, ledger_unreadable = false, trail_unreadable = false;
  bool closed_since_read = false;
  std::vector<std::string> asked;

  Lookup account(int32_t number, AccountRecord& into) override {
    // The question goes on the list before the flag is looked at, here and in the other reads, so
    // a read that fails still shows in asked.
    asked.push_back("account");
    if (master_unreadable) return Lookup::unreadable;
    for (const AccountRecord& a : accounts) {
      if (a.account_no != number) continue;
      into = a;
      return Lookup::found;
    }
    return Lookup::absent;
  }
  std::optional<bool> closed_since(const Holder&, int32_t) override {
    asked.push_back("closed since");
    // An empty answer means the trail could not tell, which the rules must keep apart from false:
    // the one refuses the save as failed, the other lets it go on. The holder and the number are
    // ignored; the flags alone decide.
    if (trail_unreadable) return std::nullopt;
    return closed_since_read;
  }
  Lookup opening_entry(int32_t number, LedgerEntry& into) override {
    asked.push_back("opening");
    if (ledger_unreadable) return Lookup::unreadable;
    for (const LedgerEntry& e : entries) {
      if (e.account_no != number) continue;
      into = e;
      return Lookup::found;
    }
    return Lookup::absent;
  }
  bool entries_of(int32_t number, std::vector<LedgerEntry>& into) override {
    asked.push_back("entries");
    if (ledger_unreadable) return false;
    for (const LedgerEntry& e : entries)
      if (e.account_no == number) into.push_back(e);
    return true;
  }
  std::optional<int32_t> last_account_number() override {
    asked.push_back("last number");
    if (master_unreadable) return std::nullopt;
    return accounts.empty() ? 0 : accounts.back().account_no;
  }
};

// Without a holder the saves do not ask whether the account was closed since, so the cases that
// leave it out expect no "closed since" among their questions.
Posting posting(int32_t account, char kind, float amount, std::optional<Holder> holder = {}) {
  return Posting{.account = account,
                 .holder = holder,
                 .kind = kind,
                 .particular = "CASH",
                 .amount = amount,
                 .date = sixty_days_on,
                 .interest_date = sixty_days_on};
}

const Opening an_opening{
    .name = "N", .address = "A", .verifier = "V", .deposit = 500, .date = opened};

TEST(SaveRules, EachSaveRefusedAtItsFirstQuestionThatFails) {
  const Holder shown{.mark = 4, .place = 100};
  // book prepares a fresh Held, save runs one rule on it, and asked is the complete list of
  // questions expected, so a question too many fails the case as surely as a missing one.
  struct Case {
    const char* what;
    std::function<void(Held&)> book;
    std::function<Ruling(Held&)> save;
    Saved refusal;
    std::vector<std::string> asked;
  };
  const auto post = [](Posting p) { return [p](Held& h) { return posting_ruling(p, h); }; };
  // The amounts sit at the limits: 500.5 is over the 500 on file and is refused before the ledger
  // is read, while 500 is not and goes on to the ledger; 3e38 on top of 3e38 passes the largest
  // float, near 3.4e38.
  const Case cases[] = {
      {"a posting on an account not on file",
       [](Held&) {},
       post(posting(9, 'D', 10)),
       Saved::account_closed,
       {"account"}},
      {"a posting on an unreadable master file",
       [](Held& h) { h.master_unreadable = true; },
       post(posting(1, 'D', 10)),
       Saved::failed,
       {"account"}},
      {"a posting for a holder whose account was closed since",
       [](Held& h) { h.closed_since_read = true; },
       post(posting(1, 'D', 10, shown)),
       Saved::account_closed,
       {"account", "closed since"}},
      {"a posting when the trail cannot tell",
       [](Held& h) { h.trail_unreadable = true; },
       post(posting(1, 'D', 10, shown)),
       Saved::failed,
       {"account", "closed since"}},
      // Over the balance before the ledger is read: an unreadable ledger
      // does not hide that the money is not there.
      {"a withdrawal over the balance",
       [](Held& h) { h.ledger_unreadable = true; },
       post(posting(1, 'W', 500.5f)),
       Saved::balance_changed,
       {"account"}},
      {"a posting whose interest cannot be read",
       [](Held& h) { h.ledger_unreadable = true; },
       post(posting(1, 'W', 500)),
       Saved::failed,
       {"account", "opening"}},
      {"a deposit past the largest balance",
       [](Held& h) { h.accounts[0].balance = 3e38f; },
       post(posting(1, 'D', 3e38f)),
       Saved::failed,
       {"account", "opening"}},
      {"a renaming of an account not on file",
       [](Held&) {},
       [](Held& h) { return renaming_ruling(9, "X", "", sixty_days_on, std::nullopt, h); },
       Saved::account_closed,
       {"account"}},
      {"a renaming for a holder whose account was closed since",
       [](Held& h) { h.closed_since_read = true; },
       [&](Held& h) { return renaming_ruling(1, "X", "", sixty_days_on, shown, h); },
       Saved::account_closed,
       {"account", "closed since"}},
      {"a closing whose entries cannot be read",
       [](Held& h) { h.ledger_unreadable = true; },
       [](Held& h) { return closing_ruling(1, sixty_days_on, std::nullopt, h); },
       Saved::failed,
       {"account", "entries"}},
      {"an opening on an unreadable master file",
       [](Held& h) { h.master_unreadable = true; },
       [](Held& h) { return opening_ruling(an_opening, h); },
       Saved::failed,
       {"last number"}},
      {"an opening when the last number is taken",
       [](Held& h) { h.accounts.back().account_no = 2147483647; },
       [](Held& h) { return opening_ruling(an_opening, h); },
       Saved::no_number_left,
       {"last number"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Held held;
    c.book(held);
    const Ruling ruling = c.save(held);
    EXPECT_EQ(ruling.refusal, c.refusal);
    EXPECT_EQ(held.asked, c.asked);
  }
}

TEST(SaveRules, APostingCreditsTheInterestSinceTheOpeningAndRecordsItsEntry) {
  // The rulings describe a change and leave the book as it was: the withdrawal below still starts
  // from 500, not from the 620 of the deposit, and so leaves 500 + 20 - 500 = 20.
  Held held;
  const Ruling deposit = posting_ruling(posting(1, 'D', 100), held);
  ASSERT_FALSE(deposit.refusal);
  const AuditEvent& e = deposit.change;
  EXPECT_EQ(e.change, Change::transaction);
  EXPECT_EQ(e.date, sixty_days_on);
  ASSERT_TRUE(e.before && e.after);
  EXPECT_EQ(e.before->balance, 500);
  EXPECT_EQ(e.after->balance, 620);  // two periods of 2% on 500
  EXPECT_EQ(e.after->name(), "ASHA");
  ASSERT_EQ(e.entries.size(), 1u);
  EXPECT_EQ(e.entries[0].interest, 20);
  EXPECT_EQ(e.entries[0].balance, 620);
  EXPECT_EQ(e.entries[0].particular_text(), "CASH");
  // All of the balance may go; the interest stays.
  EXPECT_EQ(posting_ruling(posting(1, 'W', 500), held).change.after->balance, 20);
  // An account without entries earns none.
  held.entries.clear();
  // With its opening entry still on file, account 2 would have earned 32 on its 800 and ended at
  // 833.
  EXPECT_EQ(posting_ruling(posting(2, 'D', 1), held).change.after->balance, 801);
}

TEST(SaveRules, TheOtherSavesRecordWhatTheyWrite) {
  Held held;
  const Ruling opening = opening_ruling(
      Opening{
          .name = "CHITRA", .address = "3 LAKE", .verifier = "V", .deposit = 650, .date = opened},
      held);
  ASSERT_FALSE(opening.refusal);
  EXPECT_EQ(opening.change.account, 3);
  EXPECT_FALSE(opening.change.before);
  ASSERT_TRUE(opening.change.after);
  EXPECT_EQ(opening.change.after->name(), "CHITRA");
  ASSERT_EQ(opening.change.entries.size(), 1u);
  EXPECT_EQ(opening.change.entries[0].particular_text(), "INITIAL");
  EXPECT_EQ(opening.change.entries[0].balance, 650);
  EXPECT_EQ(opening.change.verifier, "V");

  // An empty text keeps the one on file.
  const Ruling renaming = renaming_ruling(2, "", "9 NEW ROAD", sixty_days_on, std::nullopt, held);
  ASSERT_FALSE(renaming.refusal);
  EXPECT_EQ(renaming.change.after->name(), "BIMAL");
  EXPECT_EQ(renaming.change.after->address(), "9 NEW ROAD");
  // A renaming credits no interest although its date is 60 days after the opening; otherwise 32
  // would have been added.
  EXPECT_EQ(renaming.change.after->balance, 800);
  EXPECT_TRUE(renaming.change.entries.empty());

  // A closing keeps every entry it removes, in their order.
  const Ruling closing = closing_ruling(1, sixty_days_on, std::nullopt, held);
  ASSERT_FALSE(closing.refusal);
  EXPECT_EQ(closing.change.change, Change::close);
  EXPECT_FALSE(closing.change.after);
  // Account 1 has two of the three entries on file; the one of account 2 must not be among them. A
  // balance of 500 does not stop the closing.
  ASSERT_EQ(closing.change.entries.size(), 2u);
  EXPECT_EQ(closing.change.entries[1].kind, 'W');
}

}  // namespace
}  // namespace kastero
