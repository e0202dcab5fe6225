#pragma once
// The console operations every screen uses, acting on the screen model.
// Start-up makes the terminal's, a test its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/keys.hpp"
#include "console/screen.hpp"

namespace kastero {

// Brings some display up to date with the model; called before each key wait.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void present(Screen& screen) = 0;
};

// Delivers decoded keys: 0..255, key_other, or key_end when input is over.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual int next_key() = 0;
  // A key typed already, or key_end once input is over; nothing when no
  // key is there, without waiting for one.
  virtual std::optional<int> key_if_any() { return std::nullopt; }
};

class Console {
 public:
  Console(Sink& sink, KeySource& keys) : sink_(&sink), keys_(&keys) {}

  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  void clear_screen() { screen_.clear(); }
  void move_to(int column, int row) { screen_.move(column, row); }
  void set_text_colour(int colour) { screen_.set_text_colour(colour); }
  void set_background(int colour) { screen_.set_background(colour); }
  void clear_to_end_of_line() { screen_.clear_to_end_of_line(); }

  // At the cursor, in the current colours.
  void write(std::string_view text) { screen_.write(text); }
  void write(char ch) { screen_.put(static_cast<uint8_t>(ch)); }
  // A text read from a file (a name, an address): whatever bytes a damaged
  // file holds, none of them reaches the terminal as a control code.
  void write_stored(std::string_view text) { screen_.write_stored(text); }
  void write(int32_t number);
  void write_money(float money);

  // Key waits. Once input has ended (or a signal asked the program to end)
  // every key wait answers "0" and every line "0", so each screen leaves by
  // its own way out and nothing half-done is written; no screen is sent on
  // the way.
  int key_without_echo();
  int key_with_echo();
  // Reads a line with echo and editing: at most buffer_size - 1 characters,
  // more are refused with the bell. Backspace deletes, Ctrl-U clears.
  std::string read_line(std::size_t buffer_size);

  bool ending() const { return ending_; }

  // Shows the screen as it stands, and whether the operator pressed a key
  // meanwhile (taken, not echoed) or the input ended: for a wait that the
  // operator may give up.
  bool interrupted();

 private:
  int wait_key();

  Screen screen_;
  Sink* sink_;
  KeySource* keys_;
  bool ending_ = false;
};

}  // namespace kastero
