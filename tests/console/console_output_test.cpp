// The screen model under the console's output operations.
#include <gtest/gtest.h>

#include "console/fixed_sequences.hpp"
#include "console/screen_painter.hpp"
#include "ledger/ledger_file.hpp"
#include "screens/screens.hpp"
#include "support/test_console.hpp"
#include "text/number_format.hpp"

namespace kastero {
namespace {

TEST(NumberFormat, MoneyIsGeneralFormatWithSixDigits) {
  struct Case {
    float value;
    const char* shown;
  };
  // Six significant digits are kept, with trailing zeros dropped: 123.4567 rounds to 123.457. The
  // pairs 999999 and 1e6, and 0.0001 and 0.00001, stand on either side of the change to an
  // exponent.
  const Case cases[] = {
      {500.0f, "500"},     {123.5f, "123.5"},     {0.25f, "0.25"},     {123.4567f, "123.457"},
      {1e6f, "1e+06"},     {1.25e6f, "1.25e+06"}, {1.5e6f, "1.5e+06"}, {2.5f, "2.5"},
      {0.1f, "0.1"},       {999.5f, "999.5"},     {0.0f, "0"},         {999999.0f, "999999"},
      {0.0001f, "0.0001"}, {0.00001f, "1e-05"},   {-420.0f, "-420"},   {24.8f, "24.8"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_money(c.value), c.shown) << c.value;
}

TEST(NumberFormat, IntegersPlainDecimal) {
  EXPECT_EQ(format_integer(0), "0");
  EXPECT_EQ(format_integer(-17), "-17");
  EXPECT_EQ(format_integer(2147483647), "2147483647");
}

TEST(ScreenModel, BellRingsWithoutTakingACell) {
  TestConsole tc;
  tc.console().move_to(5, 23);
  tc.console().write("\aACCOUNT NOT FOUND");
  EXPECT_EQ(tc.text_at(5, 23, 17), "ACCOUNT NOT FOUND");
  EXPECT_EQ(tc.screen().bells(), 1);
  // The 17 letters fill columns 5 to 21, so the cursor rests at 22; a bell that took a cell would
  // leave it at 23.
  EXPECT_EQ(tc.screen().cursor_column(), 22);
}

TEST(ScreenModel, TabTakesOneBlankCell) {
  TestConsole tc;
  tc.console().move_to(1, 1);
  tc.console().write("A\tB");
  // The tab moves on one column, not to a tab stop, which puts B in column 3.
  EXPECT_EQ(tc.text_at(1, 1, 3), "A B");
}

TEST(ScreenModel, WritesPastTheRightEdgeAreCutNotWrapped) {
  TestConsole tc;
  tc.console().move_to(78, 3);
  tc.console().write("WXYZ");
  // Columns 78 to 80 take W, X and Y. The Z is dropped, so row 4 stays blank and the cursor stays
  // in row 3.
  EXPECT_EQ(tc.text_at(78, 3, 3), "WXY");
  EXPECT_EQ(tc.text_at(1, 4, 1), " ");
  EXPECT_EQ(tc.screen().cursor_row(), 3);
}

TEST(ScreenModel, ClearUsesTheCurrentColours) {
  TestConsole tc;
  EXPECT_EQ(tc.screen().at(1, 1).bg, default_colour);
  tc.console().set_text_colour(9);
  tc.console().set_background(0);
  tc.console().clear_screen();
  // The far corner is checked because clearing must colour all 80 columns and 25 rows, not just
  // the cells written to.
  EXPECT_EQ(tc.screen().at(80, 25).bg, 0);
  EXPECT_EQ(tc.screen().at(80, 25).fg, 9);
}

TEST(ScreenModel, WritesCarryTheCurrentColours) {
  TestConsole tc;
  tc.console().set_text_colour(137);
  tc.console().set_background(0);
  tc.console().move_to(10, 10);
  tc.console().write("T");
  tc.console().set_text_colour(9);
  tc.console().write("u");
  // A cell keeps the colour in force when it was written: the later change to 9 leaves the T at
  // 137.
  EXPECT_EQ(tc.screen().at(10, 10).fg, 137);
  EXPECT_EQ(tc.screen().at(11, 10).fg, 9);
}

TEST(ScreenPainter, LineBoxUsesTheSixLineCharacters) {
  TestConsole tc;
  // The last argument is the top left corner's character and also picks the style: 218 brings the
  // matching corners and edges, while 219 draws every side with itself.
  ScreenPainter(tc.console()).draw_box(2, 2, 79, 24, 218);
  EXPECT_EQ(tc.screen().at(2, 2).ch, 218);
  EXPECT_EQ(tc.screen().at(79, 2).ch, 191);
  EXPECT_EQ(tc.screen().at(2, 24).ch, 192);
  EXPECT_EQ(tc.screen().at(79, 24).ch, 217);
  for (int c = 3; c <= 78; ++c) {
    EXPECT_EQ(tc.screen().at(c, 2).ch, 196);
    EXPECT_EQ(tc.screen().at(c, 24).ch, 196);
  }
  for (int r = 3; r <= 23; ++r) {
    EXPECT_EQ(tc.screen().at(2, r).ch, 179);
    EXPECT_EQ(tc.screen().at(79, r).ch, 179);
  }
  EXPECT_EQ(tc.screen().at(40, 12).ch, ' ');  // the inside is not touched
}

TEST(ScreenPainter, SolidBoxIsBlocksAllRound) {
  TestConsole tc;
  ScreenPainter(tc.console()).draw_box(8, 7, 73, 11, 219);
  // These loops include the corners, unlike those of the line box, since here corners and sides
  // share one character.
  for (int c = 8; c <= 73; ++c) {
    EXPECT_EQ(tc.screen().at(c, 7).ch, 219);
    EXPECT_EQ(tc.screen().at(c, 11).ch, 219);
  }
  for (int r = 7; r <= 11; ++r) {
    EXPECT_EQ(tc.screen().at(8, r).ch, 219);
    EXPECT_EQ(tc.screen().at(73, r).ch, 219);
  }
  EXPECT_EQ(tc.screen().at(9, 8).ch, ' ');
}

TEST(ScreenPainter, HorizontalLineCountsItsCells) {
  TestConsole tc;
  ScreenPainter(tc.console()).draw_hline(3, 78, 4, 196);
  ScreenPainter(tc.console()).draw_hline(5, 4, 6, 196);  // from after to: nothing
  int cells = 0;
  // Both ends are drawn, so 3 to 78 gives 78 - 3 + 1 = 76 cells. Counting across the whole row
  // also catches cells drawn outside that range.
  for (int c = 1; c <= 80; ++c) cells += tc.screen().at(c, 4).ch == 196;
  EXPECT_EQ(cells, 76);
  EXPECT_EQ(tc.screen().row_text(6), std::string(80, ' '));
}

TEST(EraseRow, BlanksToTheRightEdgeAndStaysInItsRow) {
  // Each column gets a fresh console, so no earlier erasure can hide a fault in the next.
  for (int column : {5, 15, 40, 78}) {
    TestConsole tc;
    for (int r = 22; r <= 24; ++r) {
      tc.console().move_to(1, r);
      tc.console().write(std::string(80, 'X'));
    }
    erase_row(tc.console(), column, 23);
    // The given column is itself blanked: for column 5, four X remain and 81 - 5 = 76 blanks
    // follow. The full rows above and below would show any spill.
    EXPECT_EQ(tc.screen().row_text(23), std::string(static_cast<std::size_t>(column - 1), 'X') +
                                            std::string(static_cast<std::size_t>(81 - column), ' '))
        << column;
    EXPECT_EQ(tc.screen().row_text(22), std::string(80, 'X'));
    EXPECT_EQ(tc.screen().row_text(24), std::string(80, 'X'));
  }
}

TEST(DateLine, LabelThenDayMonthYearWithoutPadding) {
  TestConsole tc;
  date_line(tc.console(), "DATE: ", 4, 2, Date{.day = 7, .month = 3, .year = 1997});
  // The text takes 14 cells and the other two must be blank. The space after the colon belongs to
  // the label, as the second call shows by leaving it out.
  EXPECT_EQ(tc.text_at(4, 2, 16), "DATE: 7/3/1997  ");
  date_line(tc.console(), "DATE:", 5, 6, Date{.day = 22, .month = 12, .year = 2026});
  EXPECT_EQ(tc.text_at(5, 6, 15), "DATE:22/12/2026");
}

TEST(SweepScreen, LeavesEverythingBlankAndTheCursorHome) {
  TestConsole tc;
  tc.console().move_to(1, 1);
  tc.console().write("TOP");
  tc.console().move_to(70, 25);
  tc.console().write("BOTTOM");
  tc.console().set_text_colour(9);
  tc.console().set_background(0);
  sweep_screen(tc.console());
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(tc.screen().row_text(r), std::string(80, ' '));
  // Column 75 held the M of "BOTTOM", written before the background was set, so a 0 here shows
  // that the sweep rewrote the cell in the current colours.
  EXPECT_EQ(tc.screen().at(75, 25).bg, 0);
  EXPECT_EQ(tc.screen().cursor_column(), 1);
  EXPECT_EQ(tc.screen().cursor_row(), 1);
}

}  // namespace
}  // namespace kastero
