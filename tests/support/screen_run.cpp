#include "support/screen_run.hpp"

#include "console/test_console.hpp"

namespace kastero::testing {

ScreenRun run_screen(const std::string& keys, const std::function<void()>& screen) {
  ScreenRun r;
  TestConsole tc;
  tc.feed(keys);
  tc.sink().on_wait = [&r](const Screen& s) { r.shown.push_back(s); };
  screen();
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
  for (const auto& [column, text] : texts)
    row.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return row;
}

}  // namespace kastero::testing
