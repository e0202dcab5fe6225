#pragma once
// How far a long piece of work has come, on one line of the terminal that
// stderr goes to: what is done of the total, the rate and the time left,
// drawn over itself a few times a second and cleared at the end, and
// before anything else is written to stderr, so that it never mixes with
// a message. Nothing when stderr is not a terminal, unless asked for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>

namespace kastero::back_office {

class Progress {
 public:
  enum class Unit { bytes, rows };
  using Clock = std::chrono::steady_clock;

  // One that shows nothing.
  Progress() = default;
  // Draws to the descriptor when `shown`.
  Progress(int fd, bool shown) : fd_(fd), shown_(shown && fd >= 0) {}
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Whether to show it on fd: as `choice` says (--progress or
  // --no-progress) when there is one, else when fd is a terminal.
  static bool wanted(std::optional<bool> choice, int fd);

  // A piece of work begins: what it is ("check"), how much there is of it
  // (0 when that is not known) and in what. Drawn at once.
  void start(std::string what, uint64_t total, Unit unit = Unit::bytes);
  // How much of it is done so far; drawn when a fifth of a second has
  // passed since the line was drawn last.
  void update(uint64_t done);
  void advance(uint64_t more);
  // A piece of work whose progress cannot be told: what it is, and the
  // time since it began, drawn by a thread of its own until the next
  // start or the finish.
  void start_waiting(std::string what);
  // The work is over: the line is cleared.
  void finish();
  // The line cleared now, drawn again at the next update: before
  // anything else is written where it is.
  void clear();

  bool shown() const { return shown_.load(std::memory_order_relaxed); }

  // The line for what is done of the total after `seconds`, at most
  // `width` columns.
  static std::string line(const std::string& what, uint64_t done, uint64_t total, Unit unit,
                          double seconds, std::size_t width);
  // The same for work whose progress cannot be told.
  static std::string waiting_line(const std::string& what, double seconds, std::size_t width);

 private:
  void stop_ticking();
  void draw(Clock::time_point now);
  void write(const std::string& text);

  int fd_ = -1;
  std::atomic<bool> shown_{false};  // dropped when the descriptor takes no more
  std::mutex mutex_;
  std::string what_;
  uint64_t done_ = 0, total_ = 0;
  Unit unit_ = Unit::bytes;
  bool working_ = false;
  bool waiting_ = false;     // work whose progress cannot be told
  bool drawn_ = false;       // the line is on the terminal now
  std::string on_terminal_;  // as it was drawn last
  Clock::time_point started_, last_drawn_;
  std::condition_variable_any tick_;
  std::jthread ticker_;  // draws a waiting line again and again
};

// A stream buffer in front of another (stderr's) that clears the progress
// line before anything goes through: what goes through, goes through at once.
class ClearingProgress : public std::streambuf {
 public:
  ClearingProgress(std::streambuf* to, Progress& progress) : to_(to), progress_(progress) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  std::streambuf* to_;
  Progress& progress_;
};

}  // namespace kastero::back_office
