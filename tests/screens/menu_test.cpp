// The help page and the main menu, driven on the test console.
#include <gtest/gtest.h>

#include <vector>

#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/test_console.hpp"

namespace kastero {
namespace {

// Every screen the operator is shown, at each key wait.
struct Pages {
  explicit Pages(TestConsole& tc) {
    tc.sink().on_wait = [this](const Screen& s) { shown.push_back(s); };
  }
  std::vector<Screen> shown;
};

bool is_help_page(const Screen& s) {
  return s.row_text(3).substr(26, 31) == "WELCOME TO THE PROJECT KASTERO ";
}
bool is_main_menu(const Screen& s) {
  return s.row_text(7).substr(31, 15) == " K A S T E R O ";
}

bool blank(const Screen& s) {
  for (int r = 1; r <= 25; ++r)
    if (s.row_text(r) != std::string(80, ' ')) return false;
  return true;
}

TEST(HelpScreen, PageAsDrawnAtStartUp) {
  TestConsole tc;
  Pages pages(tc);
  tc.feed("x");
  help_screen(tc.console());
  ASSERT_EQ(pages.shown.size(), 1u);
  const Screen& s = pages.shown[0];
  // Frames in the terminal's own colours.
  EXPECT_EQ(s.at(2, 1).ch, 218);
  EXPECT_EQ(s.at(2, 1).fg, default_colour);
  EXPECT_EQ(s.at(79, 25).ch, 217);
  // The headline replaces the solid box's right edge on row 3.
  EXPECT_EQ(s.at(25, 3).ch, 219);
  EXPECT_EQ(s.at(26, 3).ch, ' ');
  EXPECT_EQ(s.row_text(3).substr(26, 31), "WELCOME TO THE PROJECT KASTERO ");
  EXPECT_EQ(s.at(54, 3).ch, 'E');
  EXPECT_EQ(s.at(54, 3).fg, 137);
  EXPECT_EQ(s.at(54, 2).ch, 219);
  EXPECT_EQ(s.at(10, 6).fg, 9);
  EXPECT_EQ(s.row_text(6).substr(9, 53), "IN THIS PROJECT YOU CAN KEEP RECORD OF DAILY KASTERO ");
  EXPECT_EQ(s.row_text(24).substr(9, 40), "# AND LAST OPTION IS QUIT (EXIT TO DOS).");
  EXPECT_EQ(s.row_text(7).substr(9, 17), " TRANSACTIONS.   ");
  // The closing prompt over the bottom edge, blinking light blue on black.
  EXPECT_EQ(s.row_text(25).substr(25, 27), " PRESS ANY KEY TO CONTINUE ");
  EXPECT_EQ(s.at(26, 25).fg, 137);
  EXPECT_EQ(s.at(26, 25).bg, 0);
  EXPECT_EQ(s.at(53, 25).ch, 196);
  // The key is awaited at the solid box's corner.
  EXPECT_EQ(s.cursor_column(), 25);
  EXPECT_EQ(s.cursor_row(), 2);
  // Afterwards the screen is blank, colour 9 on black, cursor home.
  EXPECT_TRUE(blank(tc.screen()));
  EXPECT_EQ(tc.screen().text_colour(), 9);
  EXPECT_EQ(tc.screen().at(1, 1).bg, 0);
  EXPECT_EQ(tc.screen().cursor_column(), 1);
  EXPECT_EQ(tc.screen().cursor_row(), 1);
}

TEST(HelpScreen, AnyKeyEndsThePageWithoutQuitting) {
  for (int key : {int{key_escape}, int{'0'}, int{key_other}, int{'\r'}}) {
    TestConsole tc;
    tc.feed_key(key);
    tc.feed("0");
    help_screen(tc.console());
    EXPECT_EQ(tc.keys_left(), 1u) << key;
  }
}

TEST(MainMenu, FramesTitleAndOptions) {
  TestConsole tc;
  Pages pages(tc);
  tc.feed("0");
  testing::BookFolder here;
  main_menu(tc.console(), here.book);
  ASSERT_EQ(pages.shown.size(), 1u);
  const Screen& s = pages.shown[0];
  EXPECT_EQ(s.at(10, 5).ch, 219);
  EXPECT_EQ(s.at(71, 21).ch, 219);
  EXPECT_EQ(s.at(9, 4).ch, 218);
  EXPECT_EQ(s.at(72, 22).ch, 217);
  EXPECT_EQ(s.row_text(7).substr(31, 15), " K A S T E R O ");
  EXPECT_EQ(s.at(33, 7).fg, 137);
  EXPECT_EQ(s.row_text(9).substr(34, 9), " OPTIONS ");
  const char* options[] = {"1: SEE ACCOUNT ",   "2: LIST OF ACCOUNTS ",
                           "3: TRANSACTIONS ",  "4: OPEN NEW ACCOUNT ",
                           "5: EDIT ACCOUNTS ", "6: HELP ",
                           "0: QUIT "};
  for (int i = 0; i < 7; ++i) {
    std::string text = options[i];
    EXPECT_EQ(s.row_text(11 + i).substr(29, text.size()), text);
    EXPECT_EQ(s.at(30, 11 + i).fg, 9);
  }
  EXPECT_EQ(s.row_text(19).substr(29, 19), " ENTER YOUR CHOICE:");
  EXPECT_EQ(s.cursor_column(), 49);
  EXPECT_EQ(s.cursor_row(), 19);
}

TEST(MainMenu, QuitKeysLeaveABlankScreenOtherKeysRedraw) {
  struct Case {
    std::vector<int> keys;
    std::size_t menus_shown;
  };
  const Case cases[] = {
      {{'0'}, 1},
      {{key_escape}, 1},
      {{'7', '0'}, 2},
      {{'a', ' ', '\r', '9', key_escape}, 5},
      {{key_other, '8', '0'}, 3},
  };
  for (const Case& c : cases) {
    TestConsole tc;
    Pages pages(tc);
    for (int k : c.keys) tc.feed_key(k);
    tc.feed("Z");  // must never be read
    testing::BookFolder here;
    main_menu(tc.console(), here.book);
    EXPECT_EQ(pages.shown.size(), c.menus_shown);
    for (const Screen& s : pages.shown) EXPECT_TRUE(is_main_menu(s));
    EXPECT_EQ(tc.keys_left(), 1u);
    EXPECT_TRUE(blank(tc.screen()));
  }
}

TEST(MainMenu, IgnoredKeyIsEchoedThenTheMenuIsDrawnAgain) {
  TestConsole tc;
  tc.feed("x0");
  testing::BookFolder here;
  main_menu(tc.console(), here.book);
  // The echo sits at (49, 19) only until the redraw; the second menu has none.
  EXPECT_EQ(tc.sink().waits, 2);
}

TEST(MainMenu, SixShowsHelpThenTheMenuAfresh) {
  TestConsole tc;
  Pages pages(tc);
  tc.feed("6x0");
  testing::BookFolder here;
  main_menu(tc.console(), here.book);
  ASSERT_EQ(pages.shown.size(), 3u);
  EXPECT_TRUE(is_main_menu(pages.shown[0]));
  EXPECT_TRUE(is_help_page(pages.shown[1]));
  EXPECT_TRUE(is_main_menu(pages.shown[2]));
  // Help from the menu draws its frames in colour 9 on black.
  EXPECT_EQ(pages.shown[1].at(2, 1).fg, 9);
  EXPECT_EQ(pages.shown[1].at(2, 1).bg, 0);
}

TEST(MainMenu, EndOfInputQuits) {
  TestConsole tc;
  testing::BookFolder here;
  main_menu(tc.console(), here.book);
  EXPECT_TRUE(blank(tc.screen()));
  EXPECT_EQ(tc.sink().waits, 1);
}

}  // namespace
}  // namespace kastero
