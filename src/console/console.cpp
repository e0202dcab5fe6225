#include "console/console.hpp"

#include "text/number_format.hpp"

namespace kastero {

namespace {
constexpr int key_backspace = 8;
constexpr int key_delete = 127;
constexpr int key_kill_line = 21;  // Ctrl-U
}  // namespace

void Console::write(int32_t number) {
  screen_.write(format_integer(number));
}

void Console::write_money(float money) {
  screen_.write(format_money(money));
}

int Console::wait_key() {
  if (!ending_) {
    sink_->present(screen_);
    int key = keys_->next_key();
    if (key != key_end) return key;
    ending_ = true;
  }
  return '0';
}

bool Console::interrupted() {
  if (ending_) return true;
  sink_->present(screen_);
  const std::optional<int> key = keys_->key_if_any();
  if (!key) return false;
  if (*key == key_end) ending_ = true;
  return true;
}

int Console::key_without_echo() {
  return wait_key();
}

int Console::key_with_echo() {
  int key = wait_key();
  // Only what prints is echoed; Enter, Escape and cursor keys show nothing.
  if (key >= 32 && key <= 255 && key != key_delete) screen_.put(static_cast<uint8_t>(key));
  return key;
}

std::string Console::read_line(std::size_t buffer_size) {
  const std::size_t limit = buffer_size > 0 ? buffer_size - 1 : 0;
  const int start = screen_.cursor_column();
  const int row = screen_.cursor_row();
  std::string line;
  // Blanks the echo from the given length on and puts the cursor there.
  auto rub_out_to = [&](std::size_t length) {
    screen_.move(start + static_cast<int>(length), row);
    for (std::size_t i = length; i < line.size(); ++i) screen_.put(' ');
    screen_.move(start + static_cast<int>(length), row);
    line.resize(length);
  };
  for (;;) {
    int key = wait_key();
    if (ending_) return "0";
    if (key == '\r' || key == '\n') return line;
    if (key == key_backspace || key == key_delete) {
      if (!line.empty()) rub_out_to(line.size() - 1);
    } else if (key == key_kill_line) {
      rub_out_to(0);
    } else if (key >= 32 && key <= 255) {
      if (line.size() < limit) {
        line.push_back(static_cast<char>(key));
        screen_.put(static_cast<uint8_t>(key));
      } else {
        screen_.put('\a');
      }
    }
    // Other control keys and cursor keys have no meaning in a line.
  }
}

}  // namespace kastero
