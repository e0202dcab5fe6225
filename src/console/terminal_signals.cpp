#include "console/terminal_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <iterator>

namespace kastero {

namespace {

volatile sig_atomic_t end_flag = 0;
volatile sig_atomic_t suspend_flag = 0;
volatile sig_atomic_t continue_flag = 0;
volatile sig_atomic_t resize_flag = 0;
volatile sig_atomic_t wake_fd_for_handlers = -1;

// Read by the fatal handler; set only while no such signal can matter.
int emergency_tty = -1;
const termios* emergency_settings = nullptr;
int emergency_out = -1;
const char* emergency_bytes = nullptr;
std::size_t emergency_length = 0;

constexpr int noted_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int fatal_signals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

struct sigaction previous_noted[std::size(noted_signals)];
struct sigaction previous_fatal[std::size(fatal_signals)];
struct sigaction previous_pipe;

void note(int sig) {
  const int saved_errno = errno;
  switch (sig) {
    case SIGTSTP:
      suspend_flag = 1;
      break;
    case SIGCONT:
      continue_flag = 1;
      break;
    case SIGWINCH:
      resize_flag = 1;
      break;
    default:
      end_flag = 1;
      break;
  }
  const int fd = wake_fd_for_handlers;
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void fatal(int sig) {
  if (emergency_tty >= 0 && emergency_settings != nullptr) {
    tcsetattr(emergency_tty, TCSANOW, emergency_settings);
  }
  if (emergency_out >= 0 && emergency_bytes != nullptr) {
    [[maybe_unused]] ssize_t n = write(emergency_out, emergency_bytes, emergency_length);
  }
  // Hand the signal to whoever had it before (the default, or a sanitizer's
  // report); it is blocked here, so it arrives as this handler returns.
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    if (fatal_signals[i] == sig) sigaction(sig, &previous_fatal[i], nullptr);
  }
  raise(sig);
}

void install(int sig, void (*handler)(int), struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  // The key wait learns of a signal through the pipe, so other calls can
  // simply carry on: file operations never see EINTR on its account.
  sa.sa_flags = SA_RESTART;
  sigaction(sig, &sa, previous);
}

}  // namespace

SignalWatch::SignalWatch() {
  int fds[2];
  if (pipe(fds) == 0) {
    for (int fd : fds) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
  end_flag = 0;
  suspend_flag = 0;
  continue_flag = 0;
  resize_flag = 0;
  wake_fd_for_handlers = wake_write_;
  for (std::size_t i = 0; i < std::size(noted_signals); ++i) {
    install(noted_signals[i], note, &previous_noted[i]);
  }
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    install(fatal_signals[i], fatal, &previous_fatal[i]);
  }
  // A reader that went away loses the screen; it must not kill the program.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &previous_pipe);
}

SignalWatch::~SignalWatch() {
  for (std::size_t i = 0; i < std::size(noted_signals); ++i) {
    sigaction(noted_signals[i], &previous_noted[i], nullptr);
  }
  for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
    sigaction(fatal_signals[i], &previous_fatal[i], nullptr);
  }
  sigaction(SIGPIPE, &previous_pipe, nullptr);
  set_emergency_restore(-1, nullptr, -1, {});
  wake_fd_for_handlers = -1;
  if (wake_read_ >= 0) close(wake_read_);
  if (wake_write_ >= 0) close(wake_write_);
}

void SignalWatch::drain() const {
  char buf[64];
  while (wake_read_ >= 0 && read(wake_read_, buf, sizeof buf) > 0) {
  }
}

bool SignalWatch::end_requested() const {
  return end_flag != 0;
}

namespace {
bool take(volatile sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}
}  // namespace

bool SignalWatch::take_suspend() {
  return take(suspend_flag);
}
bool SignalWatch::take_continued() {
  return take(continue_flag);
}
bool SignalWatch::take_resized() {
  return take(resize_flag);
}

void SignalWatch::stop_here() {
  struct sigaction ours {};
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(SIGTSTP, &dfl, &ours);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &ours, nullptr);
  continue_flag = 0;  // this continuation is the one the caller handles
}

void SignalWatch::set_emergency_restore(int tty_fd, const termios* settings, int out_fd,
                                        std::string_view bytes) {
  emergency_tty = tty_fd;
  emergency_settings = settings;
  emergency_out = out_fd;
  emergency_bytes = bytes.data();
  emergency_length = bytes.size();
}

}  // namespace kastero
