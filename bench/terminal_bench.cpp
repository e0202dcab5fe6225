// Bytes and write calls that reach the terminal for the first screens, with
// a naive writer (a cursor move and a write per cell) as the baseline.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "book/folder_book.hpp"
#include "console/console.hpp"
#include "console/terminal_session.hpp"
#include "files/posix_file_system.hpp"
#include "screens/screens.hpp"
#include "text/cp437.hpp"

namespace kastero {
namespace {

struct Figures {
  double bytes = 0;
  double writes = 0;
};

// The three screens: the help page, the first menu, the menu again after
// an ignored key.
constexpr int screens = 3;
constexpr const char* screen_names[screens] = {"help", "menu", "again"};

// Passes presents on to the session and notes what each one sent.
class CountingSink : public Sink {
 public:
  explicit CountingSink(TerminalSession& session) : session_(session) {}
  void present(Screen& screen) override {
    const auto before = session_.output_stats();
    session_.present(screen);
    const auto after = session_.output_stats();
    run.figures.push_back({static_cast<double>(after.bytes - before.bytes),
                           static_cast<double>(after.writes - before.writes)});
    run.models.push_back(screen);
  }
  struct Run {
    std::vector<Figures> figures;  // one per screen
    std::vector<Screen> models;
  } run;

 private:
  TerminalSession& session_;
};

int open_null() {
  const int fd = open("/dev/null", O_WRONLY);
  if (fd < 0) std::abort();
  return fd;
}

// Runs start-up and the menu on a session writing to /dev/null, with the
// keys: any key at the help page, an ignored key at the menu, end of input.
CountingSink::Run run_session(int out_fd) {
  int keys[2];
  if (pipe(keys) != 0 || write(keys[1], "ax", 2) != 2) std::abort();
  close(keys[1]);
  CountingSink::Run run;
  {
    TerminalSession session(keys[0], out_fd, Charset::utf8);
    CountingSink sink(session);
    Console console(sink, session);
    // An ignored key at the menu reads nothing of the book.
    FolderBook book(Folder(posix_file_system(), ""));
    help_screen(console);
    main_menu(console, book);
    session.restore();
    run = std::move(sink.run);
  }
  close(keys[0]);
  return run;
}

// The baseline: remembers nothing, so every screen is a clear and then each
// cell that is not blank, with its own move, colours and write.
Figures naive_write(const Screen& s, int fd) {
  Figures f;
  auto send = [&](const std::string& bytes) {
    f.bytes += static_cast<double>(write(fd, bytes.data(), bytes.size()));
    f.writes += 1;
  };
  send("\x1b[0;40m\x1b[2J");
  int fg = -2;
  int bg = -2;
  constexpr int ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int row = 1; row <= screen_rows; ++row) {
    for (int col = 1; col <= screen_columns; ++col) {
      const Cell& c = s.at(col, row);
      if (c.ch == ' ') continue;
      // Appended piece by piece: g++ 12 warns falsely on "literal" + string.
      std::string out = "\x1b[";
      out += std::to_string(row);
      out += ';';
      out += std::to_string(col);
      out += 'H';
      if (c.fg != fg || c.bg != bg) {
        out += "\x1b[0";
        if (c.fg >= 0) {
          const int p = c.fg & 15;
          out += ';';
          out += std::to_string(p < 8 ? 30 + ansi[p] : 90 + ansi[p - 8]);
          if (c.fg & 0x80) out += ";5";
        }
        if (c.bg >= 0) {
          out += ';';
          out += std::to_string(40 + ansi[c.bg & 7]);
        }
        out += "m";
        fg = c.fg;
        bg = c.bg;
      }
      out += utf8_of(cp437_to_unicode(c.ch));
      send(out);
    }
  }
  return f;
}

void set_counters(benchmark::State& state, const std::vector<Figures>& ours,
                  const std::vector<Figures>& naive) {
  for (int i = 0; i < screens; ++i) {
    const std::string n = screen_names[i];
    state.counters[n + "_bytes"] = ours[static_cast<std::size_t>(i)].bytes;
    state.counters[n + "_writes"] = ours[static_cast<std::size_t>(i)].writes;
    state.counters[n + "_naive_bytes"] = naive[static_cast<std::size_t>(i)].bytes;
    state.counters[n + "_naive_writes"] = naive[static_cast<std::size_t>(i)].writes;
    state.counters[n + "_bytes_ratio"] =
        ours[static_cast<std::size_t>(i)].bytes / naive[static_cast<std::size_t>(i)].bytes;
  }
}

void BM_TerminalSession(benchmark::State& state) {
  const int out = open_null();
  CountingSink::Run run;
  for (auto _ : state) run = run_session(out);
  std::vector<Figures> naive;
  for (const Screen& s : run.models) naive.push_back(naive_write(s, out));
  if (run.figures.size() != screens) {
    state.SkipWithError("the run did not show three screens");
  } else {
    set_counters(state, run.figures, naive);
  }
  close(out);
}
BENCHMARK(BM_TerminalSession)->Unit(benchmark::kMicrosecond);

void BM_NaiveWriter(benchmark::State& state) {
  const int out = open_null();
  const std::vector<Screen> models = run_session(out).models;
  std::vector<Figures> naive;
  for (auto _ : state) {
    naive.clear();
    for (const Screen& s : models) naive.push_back(naive_write(s, out));
  }
  if (naive.size() != screens) {
    state.SkipWithError("the run did not show three screens");
  } else {
    set_counters(state, naive, naive);
  }
  close(out);
}
BENCHMARK(BM_NaiveWriter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kastero

BENCHMARK_MAIN();
