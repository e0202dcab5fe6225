// Day counting on the 365-day calendar and the interest it earns.
#include "ledger/interest.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ledger/interest_rule.hpp"
#include "ledger/ledger_file.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"
#include "support/unjournalled_writers.hpp"

namespace kastero {
namespace {

using testing::TempDir;

TEST(DaysBetween, CountsTheWalksSteps) {
  struct Case {
    Date from, to;
    int32_t days;
  };
  const Case cases[] = {
      {{1, 1, 1997}, {31, 1, 1997}, 30},
      {{1, 1, 1997}, {2, 3, 1997}, 60},
      {{31, 12, 1996}, {1, 1, 1997}, 1},
      {{1, 1, 1997}, {1, 1, 1998}, 365},
      {{7, 3, 1997}, {7, 3, 1997}, 0},
      {{28, 2, 2023}, {1, 3, 2023}, 1},
      {{28, 2, 2024}, {1, 3, 2024}, 1},  // no leap day on this calendar
      {{29, 2, 2024}, {1, 3, 2024}, 1},  // a leap-day start steps to 1 March
      {{29, 2, 2024}, {29, 2, 2024}, 0},
      {{31, 4, 2020}, {1, 5, 2020}, 1},  // a day past its month's end steps on
      {{1, 1, 1900}, {1, 1, 2000}, 36500},
      // Today on 29 February: counted to the day after 28 February.
      {{1, 2, 2024}, {29, 2, 2024}, 28},
      {{28, 2, 2024}, {29, 2, 2024}, 1},
      {{30, 1, 2024}, {29, 2, 2024}, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(days_between(c.from, c.to), c.days)
        << c.from.day << "/" << c.from.month << "/" << c.from.year << " to " << c.to.day << "/"
        << c.to.month << "/" << c.to.year;
}

TEST(DaysBetween, NoCountForDatesTheWalkCannotTake) {
  EXPECT_EQ(days_between({0, 1, 1997}, {1, 2, 1997}), -1);
  EXPECT_EQ(days_between({32, 1, 1997}, {1, 2, 1997}), -1);
  EXPECT_EQ(days_between({1, 0, 1997}, {1, 2, 1997}), -1);
  EXPECT_EQ(days_between({1, 13, 1997}, {1, 2, 1997}), -1);
  EXPECT_EQ(days_between({-5, -7, 1997}, {1, 2, 1997}), -1);
  EXPECT_EQ(days_between({2, 1, 1997}, {1, 1, 1997}), -1);  // start after the end
}

TEST(DaysBetween, ExtremeYearsEndAndDoNotOverflow) {
  const int32_t lo = std::numeric_limits<int32_t>::min();
  const int32_t hi = std::numeric_limits<int32_t>::max();
  EXPECT_EQ(days_between({1, 1, lo}, {1, 1, hi}), hi);
  EXPECT_EQ(days_between({1, 1, hi}, {1, 1, lo}), -1);
}

class InterestDue : public ::testing::Test {
 protected:
  void open_account(int32_t account, Date opened, float balance) {
    ASSERT_TRUE(append_ledger_entry(
        folder, make_entry(account, opened, 'D', "INITIAL", 0, balance, balance)));
  }
  float interest_on(int32_t account, float balance, Date today) {
    return interest_on_ledger(folder, account, balance, today).value();
  }
  TempDir dir;
  const Folder folder = dir.folder();
};

TEST_F(InterestDue, TwoPerCentForEveryWholeThirtyDays) {
  open_account(1, {1, 1, 1997}, 500);
  struct Case {
    Date today;
    float interest;
  };
  const Case cases[] = {
      {{1, 1, 1997}, 0},  {{30, 1, 1997}, 0},  {{31, 1, 1997}, 10}, {{1, 3, 1997}, 10},
      {{2, 3, 1997}, 20}, {{31, 3, 1997}, 20}, {{1, 4, 1997}, 30},
  };
  for (const Case& c : cases)
    EXPECT_EQ(interest_on(1, 500, c.today), c.interest)
        << c.today.day << "/" << c.today.month << "/" << c.today.year;
}

TEST_F(InterestDue, ExtendedProductRoundedOnceToTheNearestSingle) {
  open_account(1, {1, 1, 1997}, 500);
  EXPECT_EQ(interest_on(1, 620, {2, 3, 1997}), 24.8f);
  // The constant lies below one hundredth: the product is formed with it.
  const float odd = 123.456f;
  long double expected = static_cast<long double>(odd) * 2.0L * 0.01L * 12;  // 365 days
  EXPECT_EQ(interest_on(1, odd, {1, 1, 1998}), static_cast<float>(expected));
}

TEST_F(InterestDue, StartsAtTheAccountsFirstEntryOnly) {
  open_account(3, {1, 1, 1990}, 500);
  open_account(1, {1, 1, 1997}, 500);
  ASSERT_TRUE(append_ledger_entry(
      folder, make_entry(1, Date{.day = 1, .month = 6, .year = 1997}, 'D', "CASH", 0, 5, 505)));
  EXPECT_EQ(interest_on(1, 500, {2, 3, 1997}), 20);
}

TEST_F(InterestDue, NothingWithoutACountableStart) {
  open_account(1, {1, 1, 1997}, 500);
  EXPECT_EQ(interest_on(1, 500, {31, 12, 1996}), 0);  // clock set back
  EXPECT_EQ(interest_on(2, 500, {1, 1, 2000}), 0);    // no entry of the account
  ASSERT_TRUE(append_ledger_entry(folder, make_entry(4, Date{.day = 1, .month = 13, .year = 1997},
                                                     'D', "INITIAL", 0, 500, 500)));
  EXPECT_EQ(interest_on(4, 500, {1, 1, 2000}), 0);  // corrupt start month
  ASSERT_TRUE(append_ledger_entry(folder, make_entry(5, Date{.day = 40, .month = 1, .year = 1997},
                                                     'D', "INITIAL", 0, 500, 500)));
  EXPECT_EQ(interest_on(5, 500, {1, 1, 2000}), 0);  // corrupt start day
}

TEST_F(InterestDue, LeapDayAsStartAndAsToday) {
  open_account(1, {29, 2, 2024}, 500);
  open_account(2, {30, 1, 2024}, 500);
  EXPECT_EQ(interest_on(1, 500, {29, 2, 2024}), 0);
  EXPECT_EQ(interest_on(1, 500, {30, 3, 2024}), 10);  // 29/2 -> 1/3 is one step
  EXPECT_EQ(interest_on(2, 500, {29, 2, 2024}), 10);  // 30 days to the day after 28/2
}

// The back office counts with day numbers instead of the walk; on every
// countable start and end of three years, leap day and days past their
// month's end among them, both give the same periods.
TEST(InterestPeriods, DayNumbersCountAsTheWalkDoes) {
  long pairs = 0;
  for (int32_t sy = 2023; sy <= 2024; ++sy)
    for (int32_t sm = 1; sm <= 12; ++sm)
      for (int32_t sd = 1; sd <= 31; ++sd) {
        const int64_t start = start_day_number(sd, sm, sy);
        for (int32_t ey = 2023; ey <= 2025; ++ey)
          for (int32_t em = 1; em <= 12; ++em)
            for (int32_t ed = 1; ed <= 31; ed += (ey == sy ? 1 : 5)) {
              ++pairs;
              ASSERT_EQ(periods_between_day_numbers(start, end_day_number(ed, em, ey)),
                        interest_periods(Date{.day = sd, .month = sm, .year = sy},
                                         Date{.day = ed, .month = em, .year = ey}))
                  << sd << "/" << sm << "/" << sy << " to " << ed << "/" << em << "/" << ey;
            }
      }
  EXPECT_GT(pairs, 400'000);
}

}  // namespace
}  // namespace kastero
