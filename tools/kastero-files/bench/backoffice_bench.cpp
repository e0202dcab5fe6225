// kastero-files check and statement on a book of a million accounts and ten
// million entries, against `cat INITIAL.DAT KASTERO.DAT > /dev/null` of the
// same files in the same run: each figure's wall time as a ratio to cat's.
//
// Every run is a process of its own, as the program is: the real program
// where it decides itself (check on as many threads as it takes, the
// statements), a forked one for check on 1, 2 and all threads. The page
// cache is warm for all: both files are read whole before the first round.
// The rounds take every run once, in an order that turns each round, so
// that a slow spell of the machine falls on all alike; each figure is the
// minimum, median and maximum of the rounds.
//
//   backoffice_bench [ROUNDS]   (5 unless given; at least 3)
//
// The data is made in a fresh folder under /tmp and removed at the end.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "check.hpp"
#include "files/folder.hpp"
#include "files/posix_file_system.hpp"
#include "generated_book.hpp"

namespace kastero::back_office {
namespace {

constexpr int32_t accounts = 1'000'000;
constexpr int64_t entries = 10'000'000;

struct Sample {
  double wall_ms = 0;
  double cpu_ms = 0;  // user and system time of the process
};

using Clock = std::chrono::steady_clock;

// Waits for the child; its wall time from `began` and its CPU time, or
// nothing when it failed.
bool reap(pid_t child, Clock::time_point began, Sample& s) {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  s.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  s.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A program, its output to /dev/null.
bool run_program(const std::vector<std::string>& args, Sample& s) {
  std::vector<char*> argv;
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const Clock::time_point began = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return child > 0 && reap(child, began, s);
}

// A function in a forked process: fresh memory to fault in, as the program's.
bool run_forked(const std::function<bool()>& work, Sample& s) {
  const Clock::time_point began = Clock::now();
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  return child > 0 && reap(child, began, s);
}

struct Figure {
  Figure(std::string n, std::function<bool(Sample&)> r, bool check = false)
      : name(std::move(n)), run(std::move(r)), per_record(check) {}

  std::string name;
  std::function<bool(Sample&)> run;
  bool per_record;  // a check: its CPU time per record is told too
  std::vector<Sample> samples;

  double wall(double fraction) const {
    std::vector<double> w;
    for (const Sample& s : samples) w.push_back(s.wall_ms);
    std::sort(w.begin(), w.end());
    return w[static_cast<std::size_t>(fraction * static_cast<double>(w.size() - 1) + 0.5)];
  }
  double median_cpu() const {
    std::vector<double> c;
    for (const Sample& s : samples) c.push_back(s.cpu_ms);
    std::sort(c.begin(), c.end());
    return c[c.size() / 2];
  }
};

int bench(int rounds) {
  std::string dir = (std::filesystem::temp_directory_path() / "kastero-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  write_generated_book(dir, accounts, entries);
  const Folder folder(posix_file_system(), dir);
  const uint64_t bytes = std::filesystem::file_size(folder.path(master_file_name)) +
                         std::filesystem::file_size(folder.path(ledger_file_name));
  const std::string program = KASTERO_FILES_PROGRAM;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

  std::vector<Figure> figures;
  figures.emplace_back("cat INITIAL.DAT KASTERO.DAT", [&](Sample& s) {
    return run_program({"sh", "-c", "cat \"$0\"/INITIAL.DAT \"$0\"/KASTERO.DAT >/dev/null", dir},
                       s);
  });
  figures.emplace_back(
      "kastero-files check (" + std::to_string(check_threads()) + " threads)",
      [&](Sample& s) {
        return run_program({program, "check", dir}, s);
      },
      true);
  std::vector<unsigned> counts = {1, 2};
  if (check_threads() > 2) counts.push_back(check_threads());
  if (cores > check_threads()) counts.push_back(cores);
  for (const unsigned n : counts)
    figures.emplace_back(
        "check on " + std::to_string(n) + (n == 1 ? " thread" : " threads"),
        [&, n](Sample& s) {
          return run_forked([&] { return check_folder(folder, n).findings.count() == 0; }, s);
        },
        true);
  for (const int32_t account : {1000, accounts})
    figures.emplace_back(
        "kastero-files statement " + std::to_string(account), [&, account](Sample& s) {
          return run_program({program, "statement", std::to_string(account), dir}, s);
        });

  // The page cache warm, and the program's own pages.
  for (Figure& f : figures) {
    Sample warm;
    if (!f.run(warm)) {
      std::fprintf(stderr, "backoffice_bench: %s failed\n", f.name.c_str());
      return 1;
    }
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < figures.size(); ++i) {
      Figure& f = figures[(i + static_cast<std::size_t>(r)) % figures.size()];
      Sample s;
      if (!f.run(s)) {
        std::fprintf(stderr, "backoffice_bench: %s failed\n", f.name.c_str());
        return 1;
      }
      f.samples.push_back(s);
    }
  }
  std::filesystem::remove_all(dir);

  const Figure& cat = figures[0];
  std::printf(
      "%d accounts, %ld entries: %.1f MB in both files; %u cores; page cache warm (both files\n"
      "read whole before the first round); %d rounds, every run a process of its own.\n"
      "Baseline: cat of both files to /dev/null (GNU cat: reads of 128 KiB, one core).\n\n",
      accounts, static_cast<long>(entries), static_cast<double>(bytes) / 1e6, cores, rounds);
  std::printf("%-38s %9s %9s %9s %7s %7s %9s %8s\n", "", "min ms", "median", "max", "÷ cat",
              "min÷min", "CPU ms", "ns/rec");
  for (const Figure& f : figures) {
    std::printf("%-38s %9.1f %9.1f %9.1f %7.2f %7.2f %9.1f", f.name.c_str(), f.wall(0), f.wall(0.5),
                f.wall(1), f.wall(0.5) / cat.wall(0.5), f.wall(0) / cat.wall(0), f.median_cpu());
    if (f.per_record)
      std::printf(" %8.1f", f.median_cpu() * 1e6 / static_cast<double>(accounts + entries));
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace kastero::back_office

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 5;
  return kastero::back_office::bench(rounds);
}
