#pragma once
// The real terminal: brings it up to date before each key wait and reads
// its keys. The only code that touches the tty. Standard input that is not
// a terminal is read as bytes all the same, so scripted runs work.
//
// A terminal too small for the screen is told so instead of being drawn on,
// and every key typed meanwhile is refused with the bell, so that nothing
// is done that the operator cannot see. Once it has been made large enough
// the screen comes back whole and the key wait goes on.

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "console/console.hpp"
#include "console/key_decoder.hpp"
#include "console/terminal_renderer.hpp"
#include "console/terminal_signals.hpp"

namespace kastero {

// UTF-8 when the user's locale says so, DEC line drawing otherwise. The
// program's own locale is left as it was.
Charset charset_of_locale();

class TerminalSession : public Sink, public KeySource {
 public:
  // Standard input and output, pictures as the locale allows.
  TerminalSession();
  TerminalSession(int in_fd, int out_fd, Charset charset);
  ~TerminalSession() override;  // restores, if not done yet
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  void present(Screen& screen) override;
  // A key, key_other, or key_end once input is over or a signal asked the
  // program to end.
  int next_key() override;
  std::optional<int> key_if_any() override;

  // The terminal as it was found, the screen left blank. Idempotent.
  void restore();

  struct OutputStats {
    std::size_t bytes = 0;
    std::size_t writes = 0;
  };
  const OutputStats& output_stats() const { return stats_; }

 private:
  // The output terminal's size, when it has one.
  std::optional<TerminalSize> terminal_size() const;
  void enter_raw();
  void leave_raw();
  void suspend();
  void draw();     // what changed on the last screen presented
  void repaint();  // everything, or the notice if the terminal is too small
  void send(const std::string& bytes);
  // Waits for input, a signal or the Escape delay (no longer than
  // `longest_ms` when given); false once input is over.
  bool wait_and_read(int longest_ms = -1);

  int in_fd_;
  int out_fd_;
  bool is_tty_ = false;
  bool raw_ = false;
  bool restored_ = false;
  bool input_over_ = false;
  bool output_dead_ = false;
  bool too_small_ = false;  // the notice is shown, not the screen
  termios saved_{};
  TerminalRenderer renderer_;
  KeyDecoder decoder_;
  SignalWatch signals_;
  Screen* last_screen_ = nullptr;
  std::chrono::steady_clock::time_point escape_since_{};
  OutputStats stats_;
};

}  // namespace kastero
