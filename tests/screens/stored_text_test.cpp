// Texts from a damaged file (names, addresses, particulars): every byte
// shows as its own cell, and none of them rings, moves or otherwise acts on
// the terminal.
#include <gtest/gtest.h>

#include <functional>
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

using testing::FixedDate;

const std::string name = "BELL\aTAB\tESC\x1b[2J";
const std::string address = "CR\rLF\nBS\bDEL\x7f";
const std::string particular = "CA\aSH\t";

class StoredText : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(append_master_record(here.folder, make_account(1, name, address, 500)));
    ASSERT_TRUE(
        append_ledger_entry(here.folder, make_entry(1, Date{.day = 1, .month = 1, .year = 1997},
                                                    'D', particular.c_str(), 0, 500, 500)));
  }
  testing::BookFolder here;
  FixedDate date{1, 1, 1997};
};

struct Shown {
  int column, row;
  const std::string& text;
};

TEST_F(StoredText, ShowsAsPicturesAndNeverActs) {
  struct Case {
    const char* where;
    std::function<void(Console&, Book&)> show;
    std::vector<Shown> texts;
  };
  const Case cases[] = {
      {"account display box",
       [](Console& con, Book& book) { display_account_box(con, book, 1); },
       {{24, 8, name}, {24, 9, address}}},
      {"transaction screen", transaction_screen, {{34, 11, name}, {37, 12, address}}},
      {"account list", show_account_list, {{25, 6, name}}},
      {"statement", statement_screen, {{25, 2, name}, {25, 3, address}, {16, 7, particular}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TestConsole tc;
    tc.feed("1\r");               // the account number, where a screen asks for it
    std::optional<Screen> first;  // at the first key wait after the number
    tc.sink().on_wait = [&](const Screen& s) {
      if (tc.keys_left() == 0 && !first) first = s;
    };
    c.show(tc.console(), here.book);
    if (!first) first = tc.screen();
    EXPECT_EQ(tc.screen().bells(), 0);
    for (const Shown& t : c.texts) {
      for (std::size_t i = 0; i < t.text.size(); ++i) {
        EXPECT_EQ(first->at(t.column + static_cast<int>(i), t.row).ch,
                  static_cast<uint8_t>(t.text[i]))
            << "byte " << i << " at row " << t.row;
      }
    }
  }
}

}  // namespace
}  // namespace kastero
