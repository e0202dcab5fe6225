// The box that shows one account over a form.
#include <gtest/gtest.h>

#include <string>

#include "console/screen_painter.hpp"
#include "master/master_file.hpp"
#include "screens/screens.hpp"
#include "support/book_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/master_records.hpp"
#include "support/raw_records.hpp"
#include "support/temp_dir.hpp"
#include "support/test_console.hpp"
#include "support/unreadable_file.hpp"

namespace kastero {
namespace {

using testing::Bytes;
using testing::join;
using testing::master_record;
using testing::raw_master_record;

// The screen as the caller left it, with text and colours the box must keep.
void caller_screen(Console& con) {
  con.set_text_colour(9);
  con.set_background(0);
  for (int row = 1; row <= 25; ++row) {
    con.move_to(1, row);
    con.write(std::string(80, '.'));
  }
  con.set_text_colour(12);
}

// The caller's screen with only the box drawn over it.
Screen box_only() {
  TestConsole tc;
  caller_screen(tc.console());
  ScreenPainter(tc.console()).draw_box(8, 7, 73, 11, 219);
  return tc.screen();
}

Screen box_for(Book& book, int32_t account) {
  TestConsole tc;
  caller_screen(tc.console());
  display_account_box(tc.console(), book, account);
  EXPECT_EQ(tc.screen().text_colour(), 12);
  EXPECT_EQ(tc.screen().background(), 0);
  return tc.screen();
}

// Row of box_only() with the text placed from the column.
std::string row_with(int row, int column, const std::string& text) {
  std::string r = box_only().row_text(row);
  r.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return r;
}

class DisplayBox : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_bytes(here.dir.file(master_file_name),
                         join({master_record(1, "ASHA RAO", "1 HILL ROAD", 500),
                               master_record(2, "VIJAY SINGH", "22 LAKE VIEW, PUNE", 1000000),
                               master_record(3, "MEENA DAS", "3 FORT LANE", 2.5f)}));
  }
  Screen box_for(int32_t account) { return kastero::box_for(here.book, account); }
  testing::BookFolder here;
};

TEST_F(DisplayBox, AccountOnFile) {
  const Screen s = box_for(2);
  const Screen plain = box_only();
  EXPECT_EQ(s.at(8, 7).ch, 219);
  EXPECT_EQ(s.at(73, 11).ch, 219);
  EXPECT_EQ(s.row_text(5), row_with(5, 8, "ACCOUNT NO. 2"));
  EXPECT_EQ(s.row_text(8), row_with(8, 10, "NAME         :VIJAY SINGH"));
  EXPECT_EQ(s.row_text(9), row_with(9, 10, "ADDRERSS     :22 LAKE VIEW, PUNE"));
  EXPECT_EQ(s.row_text(10), row_with(10, 10, "BALANCE     :1e+06"));
  for (int row : {1, 2, 3, 4, 6, 7, 11, 12, 25}) EXPECT_EQ(s.row_text(row), plain.row_text(row));
  EXPECT_EQ(s.at(10, 8).fg, 12);  // written in the caller's colours
}

TEST_F(DisplayBox, AccountNotOnFileGivesTheEmptyBox) {
  for (int32_t account : {0, 4, -1}) {
    const Screen s = box_for(account);
    const Screen plain = box_only();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(s.row_text(row), plain.row_text(row)) << row;
    EXPECT_EQ(s.bells(), 0);
  }
}

// Bytes the screens never store, written into the file by hand, stand in
// their cells as they are: no line break, no cursor move, nothing outside
// the row, and the field ends at its width when there is no NUL.
TEST_F(DisplayBox, NamesOfControlBytes) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"line breaks and escapes", std::string("A\nB\rC\x1b[2JD\x08\x7f\x01Z", 13),
       std::string("A\nB\rC\x1b[2JD\x08\x7f\x01Z", 13)},
      {"no NUL in thirty bytes", std::string(29, 'N') + '\x1b', std::string(29, 'N') + '\x1b'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_bytes(here.dir.file(master_file_name),
                         raw_master_record(7, c.name, "ADDRESS", testing::one_million_bits));
    const Screen s = box_for(7);
    const Screen plain = box_only();
    EXPECT_EQ(s.row_text(8), row_with(8, 10, "NAME         :" + c.shown));
    EXPECT_EQ(s.row_text(9), row_with(9, 10, "ADDRERSS     :ADDRESS"));
    EXPECT_EQ(s.row_text(10), row_with(10, 10, "BALANCE     :1e+06"));
    for (int row : {1, 2, 3, 4, 6, 7, 11, 12, 25}) EXPECT_EQ(s.row_text(row), plain.row_text(row));
    EXPECT_EQ(s.bells(), 0);
  }
}

TEST_F(DisplayBox, FileThatCannotBeReadIsSaid) {
  testing::UnreadableFile fs(master_file_name);
  fs.reads_after(0);
  FolderBook book(here.dir.folder(fs));
  const Screen s = kastero::box_for(book, 2);
  EXPECT_EQ(s.row_text(8), row_with(8, 10, "FILE ERROR: ACCOUNT NOT READ"));
  EXPECT_EQ(s.bells(), 1);
  EXPECT_EQ(s.row_text(5), box_only().row_text(5));
}

}  // namespace
}  // namespace kastero
