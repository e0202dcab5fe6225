/*
 * Runs a screen on scripted keys, keeps a copy of the display at each key wait, and checks such
 * copies by text position. Columns count from 1 as on the screen, so the helpers take one off to
 * index a row's string.
 */
#include "support/screen_run.hpp"

#include <gtest/gtest.h>

#include "support/test_console.hpp"

namespace kastero::testing {

ScreenRun run_screen(Book& book, const std::string& keys,
                     const std::function<void(Console&, Book&)>& screen) {
  ScreenRun r;
  TestConsole tc;
  tc.feed(keys);
  // Set before the screen runs, or the first waits would be missed; each push copies the display,
  // which later drawing changes.
  tc.sink().on_wait = [&r](const Screen& s) { r.shown.push_back(s); };
  screen(tc.console(), book);
  r.keys_left = tc.keys_left();
  return r;
}

std::string text_at(const Screen& s, int column, int row, int length) {
  return s.row_text(row).substr(static_cast<std::size_t>(column - 1),
                                static_cast<std::size_t>(length));
}

std::string framed_row(std::initializer_list<std::pair<int, std::string>> texts) {
  std::string row(80, ' ');
  row[1] = static_cast<char>(179);
  row[78] = static_cast<char>(179);
  // Replacing as many cells as the text has keeps the row at 80, provided the text ends by column
  // 80.
  for (const auto& [column, text] : texts)
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row;
}

void expect_account_box(const Screen& s, int account, const std::string& name,
                        const std::string& address, const std::string& balance) {
  const std::string number = "ACCOUNT NO. " + std::to_string(account);
  EXPECT_EQ(text_at(s, 8, 5, static_cast<int>(number.size())), number);
  EXPECT_EQ(s.at(8, 7).ch, 219);
  EXPECT_EQ(s.at(73, 11).ch, 219);
  const std::string lines[] = {"NAME         :" + name, "ADDRERSS     :" + address,
                               "BALANCE     :" + balance};
  // Rows 8 to 10, each compared only over the expected text's length.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(text_at(s, 10, 8 + i, static_cast<int>(lines[i].size())), lines[i]);
}

}  // namespace kastero::testing
