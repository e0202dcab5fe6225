#pragma once
// The signals a terminal session answers. Handlers only note what came and
// wake the key wait through a pipe; the session acts on the notes between
// keys, never in the middle of other work.

#include <termios.h>

#include <string_view>

namespace kastero {

class SignalWatch {
 public:
  SignalWatch();   // installs the handlers
  ~SignalWatch();  // puts back what was there before
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  // Readable whenever a signal has come; drain() empties it.
  int wake_fd() const { return wake_read_; }
  void drain() const;

  // SIGINT, SIGTERM or SIGHUP: the program should end at this key wait.
  bool end_requested() const;
  bool take_suspend();    // SIGTSTP: Ctrl-Z
  bool take_continued();  // SIGCONT
  bool take_resized();    // SIGWINCH

  // Stops the process as Ctrl-Z would have, returning once it continues.
  void stop_here();

  // What a fatal signal (a crash, abort, Ctrl-\) must undo before the
  // process dies: the terminal settings on tty_fd (when have_settings) and
  // the bytes to send to out_fd. The strings must outlive the watch.
  static void set_emergency_restore(int tty_fd, const termios* settings, int out_fd,
                                    std::string_view bytes);

 private:
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace kastero
