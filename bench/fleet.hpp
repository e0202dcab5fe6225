#pragma once
// Counters in processes of their own, started the same way for a book and
// for a baseline: forked once the data is made, each makes itself ready
// (opens its book, its connection, its database), all are let go together
// on a barrier, and each saves in a loop until the end of a fixed window;
// what finishes in the warm-up before the window is not counted. The
// figures: saves a second in the window, and the latencies of its saves.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kastero::bench {

struct Timing {
  double warmup = 0.5;  // seconds let go before the window
  double window = 2.0;  // seconds measured
};

// One save of a counter: whether it was made.
using Save = std::function<bool()>;

// The figures of one run of a fleet (or of pgbench's clients).
struct RunFigures {
  bool ok = false;
  std::string error;
  long in_window = 0;  // saves finished within the window
  long total = 0;      // saves made, warm-up and window
  long failed = 0;     // saves refused or failed
  double saves_per_s = 0;
  double p50_ms = 0, p99_ms = 0;
  std::optional<double> wal_syncs;  // the server's WAL flushes over the run, when known
};

// The latencies (seconds) of the saves of a window into its figures.
RunFigures figures_of(std::vector<float>& latencies, double window);

// `setup(index)` runs in the counter's process after the fork and gives
// the save it repeats, or an empty Save when it cannot make itself ready.
RunFigures run_fleet(int counters, const Timing& timing, const std::function<Save(int)>& setup);

// Nearest-rank percentile (0 < q <= 1) of sorted values.
double percentile(const std::vector<float>& sorted, double q);

}  // namespace kastero::bench
