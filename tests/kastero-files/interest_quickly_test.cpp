// check's interest in double: always the float that the counter's rule in
// extended precision gives, to the bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "entry_checker.hpp"
#include "ledger/interest_rule.hpp"

namespace kastero::back_office::testing {
namespace {

void expect_same(float balance, int32_t periods) {
  EXPECT_EQ(std::bit_cast<uint32_t>(interest_for_periods_quickly(balance, periods)),
            std::bit_cast<uint32_t>(interest_for_periods(balance, periods)))
      << std::hexfloat << balance << " for " << periods << " periods";
}

// Where the product in double lies so near the middle of two floats that
// it rounds to the other one: only the extended product tells.
TEST(InterestQuickly, NearTheMiddleOfTwoFloatsItIsTheExtendedOne) {
  const struct {
    float balance;
    int32_t periods;
    float due;
  } cases[] = {
      {2621458.75f, 45, 2359312.75f},  // in double alone, 2359313
      {2646483.75f, 45, 2381835.25f},  // 2381835.5
      {52429460.0f, 35, 0x1.1800e6p+25f},       {-0x1.a2160ap-31f, 45, -0x1.784708p-31f},
      {0x1.d36f8ep+107f, 45, 0x1.a4b132p+107f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interest_for_periods_quickly(c.balance, c.periods), c.due)
        << std::hexfloat << c.balance << " for " << c.periods << " periods";
    expect_same(c.balance, c.periods);
  }
}

TEST(InterestQuickly, AtTheEdgesOfTheFloats) {
  const float edges[] = {0.0f,
                         -0.0f,
                         std::numeric_limits<float>::denorm_min(),
                         std::numeric_limits<float>::min(),
                         1.0f,
                         0.25f,
                         -1.0f,
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max()};
  const int32_t periods[] = {0, 1, 2, 49, 50, 1000, std::numeric_limits<int32_t>::max()};
  for (const float b : edges)
    for (const int32_t p : periods) expect_same(b, p);
}

// Balances as the book holds them (quarters, up to the size where interest
// outgrows them) and floats of any bits, for periods few and many.
TEST(InterestQuickly, OnMillionsOfBalancesAndPeriods) {
  std::mt19937_64 random(24);
  for (int i = 0; i < 3'000'000; ++i) {
    const uint64_t r = random();
    float balance = static_cast<float>(r % 400'000'000) / 4;
    if (i % 3 == 0) balance = std::bit_cast<float>(static_cast<uint32_t>(r));
    if (!std::isfinite(balance)) continue;
    const auto periods = static_cast<int32_t>(
        i % 5 == 0 ? (r >> 33) & 0x7FFFFFFF : 1 + static_cast<int32_t>((r >> 40) % 60));
    expect_same(balance, periods);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace kastero::back_office::testing
