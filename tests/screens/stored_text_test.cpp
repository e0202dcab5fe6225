// Names and addresses from a damaged file: every byte shows as its own
// cell, and none of them rings, moves or otherwise acts on the terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "console/test_console.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"
#include "support/records.hpp"
#include "support/temp_dir.hpp"

namespace kastero {
namespace {

using testing::FixedDate;
using testing::TempDir;

constexpr char name[] = "BELL\aTAB\tESC\x1b[2J";
constexpr char address[] = "CR\rLF\nBS\bDEL\x7f";

class StoredText : public ::testing::Test {
 protected:
  void SetUp() override {
    AccountMaster m;
    ASSERT_TRUE(m.append_record(1, name, address, 500));
    LedgerEntry e;
    ASSERT_TRUE(e.append_entry(1, 1, 1, 1997, 'D', "INITIAL", 0, 500, 500));
  }
  TempDir dir;
  FixedDate date{1, 1, 1997};
};

void expect_bytes_at(const Screen& s, int column, int row, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(s.at(column + static_cast<int>(i), row).ch, static_cast<uint8_t>(text[i]))
        << "byte " << i << " of \"" << text << "\"";
  }
}

TEST_F(StoredText, ShowsAsPicturesAndNeverRings) {
  struct Case {
    const char* where;
    std::function<void()> show;
    int name_column, name_row, address_column, address_row;
  };
  const Case cases[] = {
      {"account display box", [] { AccountMaster().display_account_box(1); }, 24, 8, 24, 9},
      {"transaction screen", [] { LedgerEntry().transaction_screen(); }, 34, 11, 37, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TestConsole tc;
    tc.feed("1\r");               // the account number, where a screen asks for it
    std::optional<Screen> shown;  // at the last key wait, if there was one
    tc.sink().on_wait = [&](const Screen& s) { shown = s; };
    c.show();
    if (!shown) shown = tc.screen();
    EXPECT_EQ(tc.screen().bells(), 0);
    expect_bytes_at(*shown, c.name_column, c.name_row, name);
    expect_bytes_at(*shown, c.address_column, c.address_row, address);
  }
}

}  // namespace
}  // namespace kastero
