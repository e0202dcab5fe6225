/*
 * Forks one process per counter, lets them all save in the same time span, and merges their
 * latencies into one set of figures. Each child reports ready with a byte on a shared pipe and
 * then blocks on a second pipe, which ends when the parent closes it; the start time, stored in
 * shared memory just before, gives all children the same window. Results come back on one pipe per
 * child, and the parent empties those before it waits for the children, since a child may block
 * until its pipe is read.
 */
#include "fleet.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

namespace kastero::bench {

namespace {

using Clock = std::chrono::steady_clock;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// False also when the pipe ends early, as when a counter dies midway; a size of 0 is true without
// a read.
bool read_all(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// What a counter's process sends back at its end.
struct Report {
  long total = 0;
  long failed = 0;
  long in_window = 0;  // latencies that follow
};

// The counter's process: ready, the barrier, the loop, the report.
[[noreturn]] void counter(int index, const Timing& timing, const std::function<Save(int)>& setup,
                          int ready, int go, int results, const std::atomic<int64_t>* start) {
  Save save;
  // An exception must not escape: in the forked child it would unwind into the parent's code.
  try {
    save = setup(index);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "counter %d cannot make itself ready: %s\n", index, e.what());
    save = nullptr;
  }
  const char state = save ? 'R' : 'F';
  if (!write_all(ready, &state, 1) || !save) _exit(2);
  char byte;
  // Gives 0 only once no process holds the write end, which is why each child closes its own copy
  // after the fork.
  if (::read(go, &byte, 1) != 0) _exit(3);  // the end of the pipe is the start
  const int64_t t0 = start->load();
  // With a warm-up of 0.5 and a window of 2.0 the window runs from t0 + 500,000,000 to t0 +
  // 2,500,000,000 ns.
  const auto window_start = t0 + static_cast<int64_t>(timing.warmup * 1e9);
  const auto end = window_start + static_cast<int64_t>(timing.window * 1e9);
  Report report;
  std::vector<float> latencies;
  latencies.reserve(4096);
  for (;;) {
    const int64_t began = now_ns();
    if (began >= end) break;
    const bool made = save();
    const int64_t done = now_ns();
    if (!made) {
      ++report.failed;
      continue;
    }
    ++report.total;
    // A save begun in the warm-up counts if it ends in the window; the last one, begun before the
    // end but done after it, adds to total alone.
    if (done >= window_start && done <= end)
      latencies.push_back(static_cast<float>(static_cast<double>(done - began) * 1e-9));
  }
  save = nullptr;  // the book closes its connection before the report
  report.in_window = static_cast<long>(latencies.size());
  const bool sent = write_all(results, &report, sizeof report) &&
                    write_all(results, latencies.data(), latencies.size() * sizeof(float));
  // _exit keeps the child from running exit handlers and flushing stdio buffers copied from the
  // parent.
  _exit(sent ? 0 : 4);
}

}  // namespace

double percentile(const std::vector<float>& sorted, double q) {
  if (sorted.empty()) return std::nan("");
  // Of 10 values, q 0.50 gives rank 5 and index 4; q 0.99 gives 9.9, so rank 10 and index 9. The
  // clamp keeps the index in range.
  const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Sorts the caller's vector in place, as percentile needs; with no latencies both percentiles are
// NaN and ok is false.
RunFigures figures_of(std::vector<float>& latencies, double window) {
  RunFigures f;
  std::sort(latencies.begin(), latencies.end());
  f.in_window = static_cast<long>(latencies.size());
  f.saves_per_s = static_cast<double>(latencies.size()) / window;
  f.p50_ms = percentile(latencies, 0.50) * 1e3;
  f.p99_ms = percentile(latencies, 0.99) * 1e3;
  f.ok = !latencies.empty();
  if (!f.ok) f.error = "no save finished in the window";
  return f;
}

RunFigures run_fleet(int counters, const Timing& timing, const std::function<Save(int)>& setup) {
  RunFigures failed;
  // Shared, because a private page would be copied at the fork and the children would go on
  // reading 0.
  void* shared = mmap(nullptr, sizeof(std::atomic<int64_t>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    failed.error = "mmap failed";
    return failed;
  }
  auto* start = new (shared) std::atomic<int64_t>(0);
  int ready[2], go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) std::terminate();
  std::vector<pid_t> children;
  std::vector<int> results;
  for (int i = 0; i < counters; ++i) {
    int out[2];
    if (pipe(out) != 0) std::terminate();
    const pid_t child = fork();
    if (child < 0) std::terminate();
    if (child == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(out[0]);
      counter(i, timing, setup, ready[1], go[0], out[1], start);
    }
    ::close(out[1]);  // so that the pipe ends with this child
    children.push_back(child);
    results.push_back(out[0]);
  }
  ::close(ready[1]);
  ::close(go[0]);
  // Every counter ready, or one that cannot be: a minute at most.
  int ready_count = 0;
  bool all_ready = true;
  while (ready_count < counters) {
    pollfd p{.fd = ready[0], .events = POLLIN, .revents = 0};
    // The 60 seconds start anew for each byte awaited.
    if (poll(&p, 1, 60'000) <= 0) {
      all_ready = false;
      break;
    }
    char state;
    if (::read(ready[0], &state, 1) != 1 || state != 'R') {
      all_ready = false;
      break;
    }
    ++ready_count;
  }
  if (!all_ready) {
    // Killed before go[1] closes, as that close would start the counters already waiting.
    for (const pid_t child : children) kill(child, SIGKILL);
    for (const pid_t child : children) (void)waitpid(child, nullptr, 0);
    for (const int fd : results) ::close(fd);
    ::close(ready[0]);
    ::close(go[1]);
    munmap(shared, sizeof(std::atomic<int64_t>));
    failed.error = "a counter could not make itself ready";
    return failed;
  }
  start->store(now_ns());
  ::close(go[1]);  // the barrier opens for all at once
  std::vector<float> latencies;
  Report sum;
  bool whole = true;
  for (const int fd : results) {
    Report r;
    if (read_all(fd, &r, sizeof r)) {
      // If the latencies break off, the rest of the span stays 0 and whole marks the figures as
      // not ok.
      const std::size_t at = latencies.size();
      latencies.resize(at + static_cast<std::size_t>(r.in_window));
      if (!read_all(fd, latencies.data() + at,
                    static_cast<std::size_t>(r.in_window) * sizeof(float)))
        whole = false;
      sum.total += r.total;
      sum.failed += r.failed;
    } else {
      whole = false;
    }
    ::close(fd);
  }
  ::close(ready[0]);
  for (const pid_t child : children) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) whole = false;
  }
  munmap(shared, sizeof(std::atomic<int64_t>));
  RunFigures f = figures_of(latencies, timing.window);
  f.total = sum.total;
  f.failed = sum.failed;
  if (!whole) {
    f.ok = false;
    f.error = "a counter's process did not report";
  } else if (f.failed > 0) {
    f.ok = false;
    f.error = std::to_string(f.failed) + " saves failed";
  }
  return f;
}

}  // namespace kastero::bench
