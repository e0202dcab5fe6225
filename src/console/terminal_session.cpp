#include "console/terminal_session.hpp"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>

namespace kastero {

namespace {

// How long a lone Escape waits for the rest of a cursor key's bytes.
constexpr std::chrono::milliseconds escape_delay{100};

bool names_utf8(const char* codeset) {
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

}  // namespace

Charset charset_of_locale() {
  // Only the character type is asked, and put back at once: upper-casing
  // and number formats stay the plain C ones the screens rely on.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = current != nullptr ? current : "C";
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = names_utf8(nl_langinfo(CODESET));
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8 ? Charset::utf8 : Charset::dec_graphics;
}

TerminalSession::TerminalSession()
    : TerminalSession(STDIN_FILENO, STDOUT_FILENO, charset_of_locale()) {}

TerminalSession::TerminalSession(int in_fd, int out_fd, Charset charset)
    : in_fd_(in_fd), out_fd_(out_fd), renderer_(charset), decoder_(charset == Charset::utf8) {
  is_tty_ = isatty(in_fd_) == 1 && tcgetattr(in_fd_, &saved_) == 0;
  SignalWatch::set_emergency_restore(is_tty_ ? in_fd_ : -1, is_tty_ ? &saved_ : nullptr, out_fd_,
                                     TerminalRenderer::restore_sequence);
  enter_raw();
  // After the signal watch is up, so no resize from here on goes unseen.
  repaint();
}

TerminalSession::~TerminalSession() {
  restore();
}

void TerminalSession::enter_raw() {
  if (!is_tty_) return;
  termios raw = saved_;
  // Keys one at a time, unechoed, bytes as typed. ISIG stays: Ctrl-C and
  // Ctrl-Z raise their signals. Output processing is left alone; nothing
  // written here ends a line.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | ISTRIP | IXON | PARMRK);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_ = tcsetattr(in_fd_, TCSADRAIN, &raw) == 0;
}

void TerminalSession::leave_raw() {
  if (raw_) {
    // The shell may already have taken the terminal back (a stopped job of
    // several processes); SIGTTOU blocked, the settings are put back anyway
    // instead of this process being stopped halfway.
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &previous);
    tcsetattr(in_fd_, TCSADRAIN, &saved_);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  raw_ = false;
}

void TerminalSession::restore() {
  if (restored_) return;
  restored_ = true;
  send(std::string(TerminalRenderer::restore_sequence));
  leave_raw();
  SignalWatch::set_emergency_restore(-1, nullptr, -1, {});
}

void TerminalSession::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size() && !output_dead_) {
    const ssize_t n = write(out_fd_, bytes.data() + done, bytes.size() - done);
    ++stats_.writes;
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      stats_.bytes += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{out_fd_, POLLOUT, 0};
      poll(&p, 1, -1);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      output_dead_ = true;  // hung up or gone: the screen is lost, keys may still come
    }
  }
}

std::optional<TerminalSize> TerminalSession::terminal_size() const {
  winsize ws{};
  if (ioctl(out_fd_, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  // Zero is what a terminal that was never given a size reports.
  if (ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return TerminalSize{ws.ws_col, ws.ws_row};
}

void TerminalSession::present(Screen& screen) {
  last_screen_ = &screen;
  // A resize during the work before this is met now, not a frame later.
  if (signals_.take_resized()) {
    repaint();
  } else {
    draw();
  }
}

void TerminalSession::draw() {
  if (too_small_ || last_screen_ == nullptr) return;  // the notice stays
  std::string bytes;
  renderer_.render(*last_screen_, bytes);
  if (!bytes.empty()) send(bytes);
}

void TerminalSession::repaint() {
  renderer_.invalidate();
  const std::optional<TerminalSize> size = terminal_size();
  too_small_ = !screen_fits(size);
  if (too_small_) {
    send(too_small_notice(*size));
  } else {
    draw();
  }
}

void TerminalSession::suspend() {
  send(std::string(TerminalRenderer::restore_sequence));
  leave_raw();
  signals_.stop_here();
  enter_raw();
  repaint();
}

int TerminalSession::next_key() {
  for (;;) {
    if (signals_.end_requested()) return key_end;
    if (signals_.take_suspend()) suspend();
    if (signals_.take_continued()) {
      enter_raw();  // whoever stopped us may have reset the terminal
      repaint();
    }
    if (signals_.take_resized()) repaint();
    if (decoder_.has_key()) {
      const int key = decoder_.take_key();
      if (key != key_refused && !too_small_) return key;
      send("\a");
      continue;
    }
    if (input_over_) return key_end;
    if (!wait_and_read()) {
      decoder_.finish();
      input_over_ = true;
    }
  }
}

std::optional<int> TerminalSession::key_if_any() {
  if (signals_.end_requested() || input_over_) return key_end;
  if (!decoder_.has_key() && !wait_and_read(0)) {
    decoder_.finish();
    input_over_ = true;
  }
  while (decoder_.has_key()) {
    const int key = decoder_.take_key();
    if (key != key_refused && !too_small_) return key;
  }
  if (signals_.end_requested() || input_over_) return key_end;
  return std::nullopt;
}

bool TerminalSession::wait_and_read(int longest_ms) {
  int timeout_ms = longest_ms;
  if (decoder_.escape_pending()) {
    const auto waited = std::chrono::steady_clock::now() - escape_since_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(escape_delay - waited);
    const int escape_ms =
        static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    timeout_ms = timeout_ms < 0 ? escape_ms : std::min(timeout_ms, escape_ms);
  }
  pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signals_.wake_fd(), POLLIN, 0}};
  const int ready = poll(fds, signals_.wake_fd() >= 0 ? 2 : 1, timeout_ms);
  if (ready < 0) return errno == EINTR || errno == EAGAIN;
  if (ready == 0) {
    decoder_.timeout();
    return true;
  }
  if (fds[1].revents != 0) signals_.drain();
  if (fds[0].revents == 0) return true;

  unsigned char buf[256];
  const ssize_t n = read(in_fd_, buf, sizeof buf);
  if (n < 0) return errno == EINTR || errno == EAGAIN;  // EIO: the terminal hung up
  if (n == 0) return false;
  for (ssize_t i = 0; i < n; ++i) decoder_.feed(buf[i]);
  if (decoder_.escape_pending()) escape_since_ = std::chrono::steady_clock::now();
  return true;
}

}  // namespace kastero
