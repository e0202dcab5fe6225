// The list of accounts, page by page, on the test console.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/master_records.hpp"
#include "support/raw_records.hpp"
#include "support/records.hpp"
#include "support/screen_run.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unreadable_file.hpp"

namespace kastero {
namespace {

using testing::framed_row;

using testing::Bytes;
using testing::master_record;

// Expected on row 24 both after a full page and after the last one, so a page's prompt alone does
// not tell whether more accounts follow.
const std::string page_prompt = "PRESS ANY KEY TO CONTINUE...";

// Accounts 1..n, each named after its number.
Bytes accounts(int n) {
  // Records are appended in number order, with balances of 100 times the number, so the file's
  // order is also the order in which listed() should find them.
  Bytes file;
  for (int i = 1; i <= n; ++i) {
    const std::string name = "HOLDER " + std::to_string(i);
    const Bytes r = master_record(i, name.c_str(), "SOMEWHERE", 100.0f * static_cast<float>(i));
    file.insert(file.end(), r.begin(), r.end());
  }
  return file;
}

// The account numbers standing on the rows of a page, up to the first empty
// row; every row after that must be empty too.
std::vector<int> listed(const Screen& s) {
  // Rows 6 to 22 are the seventeen account rows. substr(2, 76) takes columns 3 to 78, leaving out
  // the frame in columns 2 and 79, so a row with nothing but blanks between its borders counts as
  // empty.
  std::vector<int> out;
  bool ended = false;
  for (int row = 6; row <= 22; ++row) {
    const std::string inside = s.row_text(row).substr(2, 76);
    if (inside == std::string(76, ' ')) {
      ended = true;
      continue;
    }
    EXPECT_FALSE(ended) << "an account after an empty row, on row " << row;
    // Offset 4 inside the frame is column 7, where the number starts; stoi stops at the blank
    // after it, so the name is not parsed.
    out.push_back(std::stoi(inside.substr(4)));
  }
  return out;
}

// What one run of the list leaves behind, kept after its console is gone.
struct Shown {
  std::vector<Screen> pages;  // the screen at each key wait
  std::size_t keys_taken = 0;
  int bells = 0;
};

Shown show_list(Book& book) {
  TestConsole tc;
  // Six keys are more than any case here needs, so the count of keys left over shows how many were
  // taken: two pages leave four, and 6 - 4 = 2.
  tc.feed("abcdef");
  Shown shown;
  // Set before the list runs, because each page has to be copied while it waits for its key;
  // afterwards the console holds only the last screen.
  tc.sink().on_wait = [&](const Screen& s) { shown.pages.push_back(s); };
  show_account_list(tc.console(), book);
  shown.keys_taken = 6 - tc.keys_left();
  shown.bells = tc.screen().bells();
  return shown;
}

class AccountList : public ::testing::Test {
 protected:
  // The qualification is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the free function.
  Shown show_list() { return kastero::show_list(here.book); }
  std::string master_file() const { return here.dir.file(master_file_name); }
  testing::BookFolder here;
  // Pins the date that the page header is expected to show, so the tests do not depend on the day
  // they run.
  testing::FixedDate date{7, 3, 1997};
};

TEST_F(AccountList, PagesOfSeventeenAccounts) {
  struct Case {
    int accounts;
    std::vector<std::vector<int>> pages;
  };
  auto from_to = [](int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
  };
  // Even with no accounts one page is expected, holding an empty list. Seventeen fill rows 6 to 22
  // exactly, and an eighteenth moves to row 6 of a second page.
  const Case cases[] = {
      {0, {{}}},
      // The full page's prompt, then a bare page with the closing prompt.
      {17, {from_to(1, 17), {}}},
      {18, {from_to(1, 17), {18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.accounts) + " accounts");
    // Clears the previous case's records; for zero accounts nothing is written back, so that case
    // runs with no master file at all.
    std::filesystem::remove(master_file());
    if (c.accounts > 0) testing::write_bytes(master_file(), accounts(c.accounts));
    const Shown shown = show_list();
    // Stops the test on a mismatch, since the loop below indexes shown.pages by the expected
    // count.
    ASSERT_EQ(shown.pages.size(), c.pages.size());
    EXPECT_EQ(shown.keys_taken, c.pages.size());
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      const Screen& s = shown.pages[p];
      EXPECT_EQ(listed(s), c.pages[p]);
      EXPECT_EQ(s.row_text(24), framed_row({{4, page_prompt}}));
      EXPECT_EQ(s.row_text(2).substr(3, 14), "DATE: 7/3/1997");
    }
    EXPECT_EQ(shown.bells, 0);
  }
}

TEST_F(AccountList, Rows) {
  Bytes file = master_record(1, "ASHA RAO", "NOT LISTED", 500);
  const Bytes million = master_record(2, "A MILLION", "X", 1000000);
  const Bytes more = master_record(12345, "MORE", "X", 1500000.0f);
  // A name of thirty bytes with no NUL stops at the field's end.
  const Bytes full =
      testing::raw_master_record(4, std::string(30, 'N'), "ADDRESS", testing::five_hundred_bits);
  // The numbers run 1, 2, 12345, 4, so the rows checked below prove that the list keeps file order
  // and does not sort.
  for (const Bytes* r : {&million, &more, &full}) file.insert(file.end(), r->begin(), r->end());
  testing::write_bytes(master_file(), file);
  const Screen s = show_list().pages.at(0);
  // Whole rows are compared, so the address "NOT LISTED" would fail the check if it appeared.
  EXPECT_EQ(s.row_text(6), framed_row({{7, "1"}, {25, "ASHA RAO"}, {57, "500"}}));
  EXPECT_EQ(s.row_text(7), framed_row({{7, "2"}, {25, "A MILLION"}, {57, "1e+06"}}));
  EXPECT_EQ(s.row_text(8), framed_row({{7, "12345"}, {25, "MORE"}, {57, "1.5e+06"}}));
  EXPECT_EQ(s.row_text(9), framed_row({{7, "4"}, {25, std::string(30, 'N')}, {57, "500"}}));
}

TEST_F(AccountList, Header) {
  // No records are written first: the frame and headings must appear for an empty list too.
  const Screen s = show_list().pages.at(0);
  EXPECT_EQ(s.at(2, 1).ch, 218);
  EXPECT_EQ(s.at(79, 1).ch, 191);
  EXPECT_EQ(s.at(2, 25).ch, 192);
  EXPECT_EQ(s.at(79, 25).ch, 217);
  // One blank, a border, 76 line cells, a border and one blank make the full 80 columns.
  const std::string rule = std::string(" ") + static_cast<char>(179) +
                           std::string(76, static_cast<char>(196)) + static_cast<char>(179) + " ";
  for (int row : {3, 5, 23}) EXPECT_EQ(s.row_text(row), rule) << "row " << row;
  // Each tab, in the band and in the heading, takes one blank cell.
  EXPECT_EQ(s.row_text(4), framed_row({{4, "ACCOUNT NO.        NAME OF PERSON        BALANCE"}}));
  for (int column = 3; column <= 78; ++column) EXPECT_EQ(s.at(column, 4).bg, 0) << column;
  EXPECT_EQ(s.at(4, 4).fg, 9);
  EXPECT_EQ(s.row_text(2), framed_row({{4, "DATE: 7/3/1997"}}));
}

// An INITIAL.DAT that is there but cannot be read is said so, in place of
// the closing prompt: the list must not look complete.
TEST_F(AccountList, FileThatCannotBeRead) {
  const std::string error_line = "FILE ERROR: LIST INCOMPLETE. PRESS ANY KEY TO CONTINUE...";
  struct Case {
    const char* what;
    int good_opens, good_reads;
    std::vector<std::size_t> rows_per_page;
  };
  // An open that fails at once gives one page without rows. In the other case the first read
  // delivers all 18 records, so the failure shows only on the second page, below account 18.
  const Case cases[] = {
      {"does not open", 0, -1, {0}},
      {"read fails after its records", -1, 1, {17, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written for both cases, so the empty page in the first comes from the failed open and not
    // from an absent file.
    testing::write_bytes(master_file(), accounts(18));
    testing::UnreadableFile fs(master_file_name);
    fs.opens_after(c.good_opens).reads_after(c.good_reads);
    FolderBook book(here.dir.folder(fs));
    const Shown shown = kastero::show_list(book);
    ASSERT_EQ(shown.pages.size(), c.rows_per_page.size());
    EXPECT_EQ(shown.keys_taken, c.rows_per_page.size());
    for (std::size_t p = 0; p < shown.pages.size(); ++p)
      EXPECT_EQ(listed(shown.pages[p]).size(), c.rows_per_page[p]);
    // Only the last page carries the error line, with a single bell; a list read to its end rings
    // none.
    EXPECT_EQ(shown.pages.back().row_text(24), framed_row({{4, error_line}}));
    EXPECT_EQ(shown.bells, 1);
  }
}

}  // namespace
}  // namespace kastero
