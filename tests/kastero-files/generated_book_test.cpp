// The benchmarks' generated books are what the counter could have left:
// check finds nothing in them, whatever their shape.

#include "generated_book.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "fixtures/book.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "run.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::WorkingDir;

TEST(GeneratedBook, PassesCheckWithNoFinding) {
  struct Shape {
    const char* what;
    int32_t accounts;
    int64_t entries;
    std::uintmax_t records;  // of INITIAL.DAT
  };
  const Shape shapes[] = {
      // A hundred transactions an account over the years: interest from the
      // opening once grew balances past any float.
      {"many entries an account", 10'000, 1'000'000, 10'000},
      {"fewer entries than accounts", 100, 50, 50},
      {"one account", 1, 1'000, 1},
      {"nothing", 0, 0, 0},
  };
  for (const Shape& s : shapes) {
    WorkingDir dir;
    write_generated_book(".", s.accounts, s.entries);
    EXPECT_EQ(std::filesystem::file_size(master_file_name), s.records * AccountRecord::size)
        << s.what;
    EXPECT_EQ(std::filesystem::file_size(ledger_file_name),
              static_cast<std::uintmax_t>(s.entries) * LedgerEntry::size)
        << s.what;
    const Ran r = run_files({"check"});
    EXPECT_EQ(r.status, exit_ok) << s.what;
    EXPECT_EQ(r.out, "") << s.what;
  }
}

}  // namespace
}  // namespace kastero::back_office::testing
