/*
 * Draws one status line over itself on a terminal. start or start_waiting sets up a piece of work,
 * update and advance move it on, and finish wipes the line. The state of the line is shared with
 * the ticker thread under mutex_, which draw expects its caller to hold. When a write fails,
 * shown_ drops to false and the public calls return at once from then on. ClearingProgress wipes
 * the line before other text passes through to the stream behind it.
 */
#include "progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace kastero::back_office {

namespace {

// At most this often: more would be more than anyone reads.
constexpr auto draw_every = std::chrono::milliseconds(200);
// Before this much time and work, a rate would be a guess.
constexpr double least_seconds_for_rate = 0.1;

// A count of bytes in decimal units, as disks are sold: "512 B", "123.4 MB".
std::string size_text(double bytes) {
  static const char* const units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
  std::size_t u = 0;
  // Stops at the last unit, so a huge count stays in PB; 123400000 is divided twice and gives
  // "123.4 MB".
  while (bytes >= 1000 && u + 1 < std::size(units)) {
    bytes /= 1000;
    ++u;
  }
  char buf[32];
  if (u == 0)
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes, units[u]);
  else
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, units[u]);
  return buf;
}

// "0:07", "12:05", "1:02:03".
std::string duration_text(double seconds) {
  // Capped at 99:59:59 so that a tiny rate cannot overflow the cast, and rounded to the nearest
  // second; 3723 gives "1:02:03".
  const auto s = static_cast<uint64_t>(std::min(seconds, 359999.0) + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", static_cast<unsigned>(s / 3600),
                  static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
  else
    std::snprintf(buf, sizeof buf, "%u:%02u", static_cast<unsigned>(s / 60),
                  static_cast<unsigned>(s % 60));
  return buf;
}

// Asked anew at each draw, so the line follows a resized window; 80 when the descriptor has no
// width to tell.
std::size_t terminal_width(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

bool Progress::wanted(std::optional<bool> choice, int fd) {
  if (choice) return *choice;
  return fd >= 0 && isatty(fd) == 1;
}

// Parts that cannot be known are left out: the total and percentage when total is 0, the rate when
// it is too early. For "check" with 50 MB of 200 MB done in 2 seconds it gives "check: 50.0 MB of
// 200.0 MB, 25%, 25.0 MB/s, 0:06 left".
std::string Progress::line(const std::string& what, uint64_t done, uint64_t total, Unit unit,
                           double seconds, std::size_t width) {
  const bool bytes = unit == Unit::bytes;
  const auto amount = [&](uint64_t n) {
    return bytes ? size_text(static_cast<double>(n)) : std::to_string(n);
  };
  // Appended piece by piece: GCC 12 at -O3 takes a literal added to a
  // string rvalue for an overlap.
  std::string text = what;
  text += ": ";
  text += amount(done);
  if (total > 0) {
    text += " of ";
    text += amount(total);
  }
  if (!bytes) text += " rows";
  if (total > 0) {
    text += ", ";
    // Held at 100 for work that outgrows the total given at the start.
    text += std::to_string(std::min<uint64_t>(100, done * 100 / total));
    text += '%';
  }
  // With done above 0 the rate is above 0 too, so the time left never divides by zero.
  if (seconds >= least_seconds_for_rate && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    text += ", ";
    if (bytes) {
      text += size_text(rate);
    } else {
      text += std::to_string(static_cast<uint64_t>(std::llround(rate)));
      text += " rows";
    }
    text += "/s";
    if (total > done) {
      text += ", ";
      text += duration_text(static_cast<double>(total - done) / rate);
      text += " left";
    }
  }
  // Never the last column: a terminal may wrap there, and the line must
  // stay one line to be drawn over.
  if (width > 0 && text.size() >= width) text.resize(width - 1);
  return text;
}

std::string Progress::waiting_line(const std::string& what, double seconds, std::size_t width) {
  std::string text = what;
  text += ", ";
  text += duration_text(seconds);
  if (width > 0 && text.size() >= width) text.resize(width - 1);
  return text;
}

void Progress::start(std::string what, uint64_t total, Unit unit) {
  if (!shown()) return;
  // Before the lock is taken: the ticker needs mutex_ to wake up and end, so joining it with the
  // lock held would deadlock.
  stop_ticking();
  const std::lock_guard lock(mutex_);
  what_ = std::move(what);
  total_ = total;
  unit_ = unit;
  done_ = 0;
  working_ = true;
  started_ = Clock::now();
  draw(started_);
}

void Progress::update(uint64_t done) {
  if (!shown()) return;
  const std::lock_guard lock(mutex_);
  // Ignored outside a piece of work, and during a waiting one, whose line shows only the time.
  if (!working_ || waiting_) return;
  done_ = done;
  const Clock::time_point now = Clock::now();
  // After clear() drawn_ is false, so the next update draws at once, however recent the last
  // drawing.
  if (!drawn_ || now - last_drawn_ >= draw_every) draw(now);
}

void Progress::advance(uint64_t more) {
  if (!shown()) return;
  uint64_t done;
  {
    // The lock is let go before update, which takes the same non-recursive mutex.
    const std::lock_guard lock(mutex_);
    done = done_ + more;
  }
  update(done);
}

void Progress::start_waiting(std::string what) {
  if (!shown()) return;
  stop_ticking();
  {
    const std::lock_guard lock(mutex_);
    what_ = std::move(what);
    working_ = waiting_ = true;
    started_ = Clock::now();
    draw(started_);
  }
  // wait_for gives up the mutex while it sleeps. It returns false after each 200 ms, which draws
  // the line again, and true as soon as a stop is requested, which ends the thread.
  ticker_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!tick_.wait_for(lock, stop, draw_every, [&] { return stop.stop_requested(); }))
      if (shown()) draw(Clock::now());
  });
}

void Progress::stop_ticking() {
  if (!ticker_.joinable()) return;
  ticker_.request_stop();
  ticker_.join();
  // waiting_ is cleared only after the join, when no ticker is left to draw.
  const std::lock_guard lock(mutex_);
  waiting_ = false;
}

// Also run by the destructor. If shown_ has dropped meanwhile, it returns early and the jthread's
// own destructor stops and joins the ticker.
void Progress::finish() {
  if (!shown()) return;
  stop_ticking();
  const std::lock_guard lock(mutex_);
  working_ = false;
  if (drawn_) write("\r\x1b[K");
  drawn_ = false;
}

void Progress::clear() {
  if (!shown()) return;
  const std::lock_guard lock(mutex_);
  if (drawn_) write("\r\x1b[K");
  drawn_ = false;
}

void Progress::draw(Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - started_).count();
  // Back to the start of the line, the line, and away with what is left
  // of a longer one before.
  const std::size_t width = terminal_width(fd_);
  std::string text = "\r";
  text += waiting_ ? waiting_line(what_, seconds, width)
                   : line(what_, done_, total_, unit_, seconds, width);
  text += "\x1b[K";
  // Set even when the same text is not written again, so that update keeps its pace.
  last_drawn_ = now;
  if (drawn_ && text == on_terminal_) return;
  write(text);
  drawn_ = true;
  on_terminal_ = std::move(text);
}

void Progress::write(const std::string& text) {
  std::size_t at = 0;
  // A terminal may take only part of the text, so the rest is offered again; a call interrupted by
  // a signal is repeated.
  while (at < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal that takes nothing more is no place for the line.
      shown_.store(false, std::memory_order_relaxed);
      return;
    }
    at += static_cast<std::size_t>(n);
  }
}

// No buffer is ever set, so single characters arrive here one by one. An eof carries no character
// and is answered with success.
ClearingProgress::int_type ClearingProgress::overflow(int_type c) {
  progress_.clear();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  return to_->sputc(traits_type::to_char_type(c));
}

std::streamsize ClearingProgress::xsputn(const char* s, std::streamsize n) {
  progress_.clear();
  return to_->sputn(s, n);
}

// Nothing is held back here, so a flush is only passed on.
int ClearingProgress::sync() {
  return to_->pubsync();
}

}  // namespace kastero::back_office
