// The edit menu: its frames and texts, and where each key leads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/master_records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

struct MenuRun {
  std::vector<Screen> shown;  // at every key wait
  std::size_t keys_left = 0;
};

MenuRun run_edit_menu(Book& book, const std::vector<int>& keys) {
  MenuRun r;
  TestConsole tc;
  for (int k : keys) tc.feed_key(k);
  tc.sink().on_wait = [&r](const Screen& s) { r.shown.push_back(s); };
  edit_menu(tc.console(), book);
  r.keys_left = tc.keys_left();
  return r;
}

bool is_edit_menu(const Screen& s) {
  return s.row_text(10).substr(33, 10) == " EDIT MENU";
}

TEST(EditMenu, FramesAndTexts) {
  testing::BookFolder here;
  MenuRun r = run_edit_menu(here.book, {'0'});
  ASSERT_EQ(r.shown.size(), 1u);
  const Screen& s = r.shown[0];
  // The solid frame inside the line frame, as on the main menu.
  for (auto [column, row] : {std::pair{10, 5}, {71, 5}, {10, 21}, {71, 21}, {40, 5}, {10, 13}})
    EXPECT_EQ(s.at(column, row).ch, 219) << column << "," << row;
  EXPECT_EQ(s.at(9, 4).ch, 218);
  EXPECT_EQ(s.at(72, 4).ch, 191);
  EXPECT_EQ(s.at(9, 22).ch, 192);
  EXPECT_EQ(s.at(72, 22).ch, 217);
  EXPECT_EQ(s.at(40, 22).ch, 196);
  EXPECT_EQ(s.at(72, 13).ch, 179);
  EXPECT_EQ(s.at(11, 6).ch, ' ');

  EXPECT_TRUE(is_edit_menu(s));
  EXPECT_EQ(s.at(35, 10).fg, 9);
  EXPECT_EQ(s.at(35, 10).bg, 0);
  EXPECT_EQ(s.row_text(12).substr(30, 19), "1: MODIFY ACCOUNT :");
  EXPECT_EQ(s.row_text(13).substr(30, 18), "2: CLOSE ACCOUNT  ");
  EXPECT_EQ(s.row_text(14).substr(30, 9), "0: QUIT  ");
  EXPECT_EQ(s.row_text(16).substr(30, 19), "ENTER YOUR CHOICE: ");
  EXPECT_EQ(s.row_text(15).substr(10, 60), std::string(60, ' '));
  // The choice is typed right after the prompt.
  EXPECT_EQ(s.cursor_column(), 50);
  EXPECT_EQ(s.cursor_row(), 16);
}

TEST(EditMenu, EscapeAndZeroLeaveAtOnce) {
  for (int key : {int{key_escape}, int{'0'}}) {
    testing::BookFolder here;
    MenuRun r = run_edit_menu(here.book, {key, '9'});
    EXPECT_EQ(r.shown.size(), 1u) << key;
    EXPECT_EQ(r.keys_left, 1u) << key;
  }
}

TEST(EditMenu, AnyOtherKeyDrawsTheMenuAgain) {
  for (int key : {int{'3'}, int{'x'}, int{'\r'}, int{' '}, int{key_other}}) {
    testing::BookFolder here;
    MenuRun r = run_edit_menu(here.book, {key, '0', '9'});
    ASSERT_EQ(r.shown.size(), 2u) << key;
    EXPECT_TRUE(is_edit_menu(r.shown[1])) << key;
    // Drawn anew on a cleared screen: the echo of the key is gone.
    EXPECT_EQ(r.shown[1].at(50, 16).ch, ' ') << key;
    EXPECT_EQ(r.keys_left, 1u) << key;
  }
}

TEST(EditMenu, EachChoiceRunsItsScreenOnceAndThenLeaves) {
  struct Case {
    int key;
    const char* title;
  };
  const Case cases[] = {{'1', "MODIFY ACCOUNT SCREEN"}, {'2', "CLOSE ACCOUNT SCREEN "}};
  for (const Case& c : cases) {
    testing::BookFolder here;
    testing::write_bytes(here.dir.file("INITIAL.DAT"),
                         testing::master_record(1, "ASHA", "1 MAIN ROAD", 500));
    // The choice, account 1, N at the screen's question; the last key would
    // be the next menu choice if the edit menu were drawn again.
    MenuRun r = run_edit_menu(here.book, {c.key, '1', '\r', 'N', '9'});
    ASSERT_EQ(r.shown.size(), 4u) << c.key;  // one wait for each key typed
    EXPECT_EQ(r.shown[1].row_text(5).substr(4, 21), "ENTER THE ACCOUNT NO.") << c.key;
    EXPECT_EQ(r.shown[3].row_text(3).substr(29, 21), c.title) << c.key;
    EXPECT_EQ(r.keys_left, 1u) << c.key;
    EXPECT_EQ(testing::read_bytes(here.dir.file("INITIAL.DAT")).size(), 100u) << c.key;
  }
}

}  // namespace
}  // namespace kastero
