// The book on a primary and its synchronous standby against the same book
// on the primary alone, in one run, on servers of the program's own that
// flush every commit (tests/support/pg_pair):
//
// - saves a second with 1 and 32 counters, each a thread with a book and
//   a connection of its own and an account of its own, depositing in a loop
//   for a fixed window after a warm-up; "one server" is the same primary
//   with its standby stopped and its commits waiting for nothing;
// - the time from the primary's stop (pg_ctl stop -m immediate) to the
//   first save told done on the promoted standby, for a counter saving in a
//   loop on an address that names both; the standby is promoted as soon as
//   the stop returns, as a watchdog would.
//
// Every figure is the min, median and max of three runs, the pair's and
// the one server's taken in turn; the ratio is of the medians.
//   pair_bench [--window SECONDS]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "book/database_book.hpp"
#include "support/pg_pair.hpp"

namespace kastero::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PgPair;

constexpr Date new_year_1997{.day = 1, .month = 1, .year = 1997};
constexpr int repeats = 3;
constexpr int counters[] = {1, 32};
constexpr auto warmup = std::chrono::milliseconds(500);

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

Posting deposit(int32_t account) {
  return {.account = account,
          .kind = 'D',
          .particular = "CASH",
          .amount = 1,
          .date = new_year_1997,
          .interest_date = new_year_1997};
}

// A failover's counter waits as long as it takes.
class Patient final : public Patience {
 public:
  bool keep_waiting(std::string_view, std::chrono::milliseconds waited) override {
    return waited < std::chrono::minutes(1);
  }
};

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

// Saves a second of `n` counters, each on its own account (1..n), in the
// window after the warm-up.
double saves_per_second(const std::string& address, int n, double window) {
  std::vector<std::unique_ptr<DatabaseBook>> books;
  for (int i = 0; i < n; ++i) {
    books.push_back(std::make_unique<DatabaseBook>(address));
    std::string error;
    if (!books.back()->connect(error)) throw std::runtime_error("a counter: " + error);
  }
  const auto begin = Clock::now() + std::chrono::milliseconds(200);
  const auto from = begin + warmup;
  const auto to =
      from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(window));
  std::atomic<long> in_window{0}, failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      std::this_thread::sleep_until(begin);
      for (;;) {
        const Saved saved = books[static_cast<std::size_t>(i)]->post(deposit(i + 1));
        const auto now = Clock::now();
        if (now >= to) break;
        if (saved != Saved::done) ++failed;
        if (saved == Saved::done && now >= from) ++in_window;
      }
    });
  for (std::thread& t : threads) t.join();
  if (failed > 0) throw std::runtime_error(std::to_string(failed.load()) + " saves failed");
  return static_cast<double>(in_window) / window;
}

struct Failover {
  double to_first_save = 0;  // from the stop issued
  double stop = 0, promote = 0;
};

// One failover of a counter saving in a loop.
Failover failover(PgPair& pair, const std::string& database) {
  DatabaseBook book(pair.address(database));
  Patient patience;
  book.set_patience(&patience);
  std::string error;
  if (!book.connect(error)) throw std::runtime_error("the failover's counter: " + error);
  std::atomic<bool> end{false};
  std::atomic<long> done{0};
  std::atomic<Clock::rep> stopped{0}, first_after{0};
  std::thread counter([&] {
    while (!end) {
      const Saved saved = book.post(deposit(1));
      const Clock::rep now = Clock::now().time_since_epoch().count();
      if (saved != Saved::done) continue;
      ++done;
      // Done after the old primary was gone: on the new one.
      if (stopped != 0 && now > stopped && first_after == 0) first_after = now;
    }
  });
  while (done < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const PgPair::Machine lost = pair.primary();
  Failover f;
  const auto issued = Clock::now();
  pair.stop(lost);
  const auto gone = Clock::now();
  stopped = gone.time_since_epoch().count();
  pair.promote();
  f.promote = seconds(Clock::now() - gone);
  f.stop = seconds(gone - issued);
  while (first_after == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  end = true;
  counter.join();
  f.to_first_save = seconds(Clock::duration(first_after.load()) - issued.time_since_epoch());
  pair.rejoin(lost);
  return f;
}

void print(const char* figure, const Spread& s, const char* unit) {
  std::printf("%-44s %10.3f %10.3f %10.3f  %s\n", figure, s.min, s.median, s.max, unit);
}

int run(double window) {
  std::fprintf(stderr, "making a primary and its synchronous standby, commits flushed...\n");
  PgPair pair(true);
  const std::string database = pair.fresh_book();
  {
    DatabaseBook opener(pair.address(database));
    for (int i = 0; i < counters[std::size(counters) - 1]; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "C%d", i + 1);
      const Opened o = opener.open_account({.name = name,
                                            .address = "ROAD",
                                            .verifier = "V",
                                            .deposit = 500,
                                            .date = new_year_1997});
      if (o.outcome != Saved::done) throw std::runtime_error("the accounts could not be opened");
    }
  }
  pair.wait_for_standby();
  const std::string on_pair = pair.address(database);
  const std::string on_one = pair.address_of(pair.primary(), database);
  std::vector<double> pair_rates[std::size(counters)], one_rates[std::size(counters)];
  for (int r = 0; r < repeats; ++r) {
    for (std::size_t c = 0; c < std::size(counters); ++c) {
      const int n = counters[c];
      std::fprintf(stderr, "run %d, %d counters: the pair...\n", r + 1, n);
      pair_rates[c].push_back(saves_per_second(on_pair, n, window));
      // The same primary alone: its standby stopped, no commit waits for it.
      pair.set_synchronous(false);
      pair.stop(pair.standby(), "fast");
      std::fprintf(stderr, "run %d, %d counters: one server...\n", r + 1, n);
      one_rates[c].push_back(saves_per_second(on_one, n, window));
      pair.start(pair.standby());
      pair.set_synchronous(true);
      pair.wait_for_standby();
    }
  }
  std::vector<double> to_first, stops, promotes;
  for (int r = 0; r < repeats; ++r) {
    std::fprintf(stderr, "failover %d...\n", r + 1);
    const Failover f = failover(pair, database);
    to_first.push_back(f.to_first_save);
    stops.push_back(f.stop);
    promotes.push_back(f.promote);
  }

  std::printf("%-44s %10s %10s %10s\n", "figure (3 runs)", "min", "median", "max");
  // Figures named with snprintf: GCC 12 at -O3 takes the string sums for
  // overlapping copies.
  char figure[64];
  for (std::size_t c = 0; c < std::size(counters); ++c) {
    const int n = counters[c];
    const Spread on_pair_rate = spread(pair_rates[c]), alone = spread(one_rates[c]);
    std::snprintf(figure, sizeof figure, "pair, %d counters", n);
    print(figure, on_pair_rate, "saves/s");
    std::snprintf(figure, sizeof figure, "one server, %d counters", n);
    print(figure, alone, "saves/s");
    std::vector<double> ratios;
    for (int r = 0; r < repeats; ++r) ratios.push_back(pair_rates[c][r] / one_rates[c][r]);
    std::snprintf(figure, sizeof figure, "pair / one server, %d counters, each run", n);
    print(figure, spread(ratios), "");
    std::snprintf(figure, sizeof figure, "pair / one server, %d counters, of medians", n);
    std::printf("%-44s %10.3f\n", figure, on_pair_rate.median / alone.median);
  }
  print("primary stopped to first save done", spread(to_first), "s");
  print("  of which pg_ctl stop -m immediate", spread(stops), "s");
  print("  of which pg_ctl promote", spread(promotes), "s");
  return 0;
}

}  // namespace
}  // namespace kastero::bench

int main(int argc, char** argv) {
  double window = 3.0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      window = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: pair_bench [--window SECONDS]\n");
      return 2;
    }
  }
  try {
    return kastero::bench::run(window);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pair_bench: %s\n", e.what());
    return 1;
  }
}
