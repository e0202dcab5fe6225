// The line that tells how far long work has come: its words, that it is
// cleared before any message, and, through the real program, that it is
// drawn on a terminal and cleared at the end, nowhere else unless asked
// for, and never when refused.

#include "progress.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "generated_book.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

using kastero::testing::TempDir;
using kastero::testing::WorkingDir;
using Unit = Progress::Unit;

TEST(ProgressLine, SaysWhatIsDoneOfTheTotalTheRateAndTheTimeLeft) {
  const struct {
    const char* what;
    uint64_t done, total;
    Unit unit;
    double seconds;
    std::size_t width;
    const char* line;
  } cases[] = {
      // Too soon for a rate.
      {"check", 0, 540'000'000, Unit::bytes, 0.0, 80, "check: 0 B of 540.0 MB, 0%"},
      {"check", 270'000'000, 540'000'000, Unit::bytes, 0.25, 80,
       "check: 270.0 MB of 540.0 MB, 50%, 1.1 GB/s, 0:00 left"},
      {"check", 999, 1'500, Unit::bytes, 1.0, 80,
       "check: 999 B of 1.5 kB, 66%, 999 B/s, 0:01 left"},
      {"copy", 1'234'567, 11'000'000, Unit::rows, 28.5, 80,
       "copy: 1234567 of 11000000 rows, 11%, 43318 rows/s, 3:45 left"},
      // At most 99:59:59.
      {"copy", 10, 11'000'000, Unit::rows, 10.0, 80,
       "copy: 10 of 11000000 rows, 0%, 1 rows/s, 99:59:59 left"},
      // Nothing left; and a total not known.
      {"copy", 500, 500, Unit::rows, 2.0, 80, "copy: 500 of 500 rows, 100%, 250 rows/s"},
      {"copy", 500, 0, Unit::rows, 2.0, 80, "copy: 500 rows, 250 rows/s"},
      // Never the last column of the terminal.
      {"check", 270'000'000, 540'000'000, Unit::bytes, 0.25, 20, "check: 270.0 MB of "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Progress::line(c.what, c.done, c.total, c.unit, c.seconds, c.width), c.line)
        << c.line;
  EXPECT_EQ(Progress::waiting_line("audit: replaying 2001 records", 63.4, 80),
            "audit: replaying 2001 records, 1:03");
}

// Whatever is read from the descriptor until it closes.
std::string drain(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;  // a terminal whose other side is gone says EIO
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Writes straight to a descriptor, as stderr does.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    const char ch = traits_type::to_char_type(c);
    return ::write(fd_, &ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return ::write(fd_, s, static_cast<std::size_t>(n));
  }

 private:
  int fd_;
};

constexpr const char* cleared = "\r\x1b[K";

TEST(Progress, AMessageOnStderrComesOnALineOfItsOwn) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  {
    Progress progress(ends[1], true);
    DescriptorBuffer stderr_buffer(ends[1]);
    ClearingProgress clearing(&stderr_buffer, progress);
    std::ostream err(&clearing);
    progress.start("check", 100);
    err << "kastero-files: warning: one\n";
    progress.update(50);  // drawn again: it was cleared
    err << "kastero-files: warning: two\n";
    progress.finish();
    err << "done\n";
  }
  close(ends[1]);
  const std::string got = drain(ends[0]);
  close(ends[0]);
  EXPECT_EQ(got, std::string("\rcheck: 0 B of 100 B, 0%\x1b[K") + cleared +
                     "kastero-files: warning: one\n" + "\rcheck: 50 B of 100 B, 50%\x1b[K" +
                     cleared + "kastero-files: warning: two\ndone\n");
}

// What the real program writes to stderr, to a terminal or a pipe; on a
// terminal, stdout goes there too.
struct Ran {
  int status = -1;
  std::string err;
};

Ran run_program(bool on_terminal, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string program = KASTERO_FILES_PROGRAM;
  argv.push_back(program.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  Ran r;
  int from = -1;
  pid_t child = -1;
  if (on_terminal) {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    child = forkpty(&from, nullptr, nullptr, &size);
  } else {
    int ends[2];
    if (pipe(ends) != 0) return r;
    child = fork();
    if (child == 0) {
      dup2(ends[1], STDERR_FILENO);
      close(ends[0]);
      close(ends[1]);
    } else {
      close(ends[1]);
      from = ends[0];
    }
  }
  if (child == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (child < 0) return r;
  r.err = drain(from);
  close(from);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

// A book that takes a while: a few hundred milliseconds to check without
// the optimiser, less with it.
class ProgressOfTheProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    book_ = new TempDir;
    std::filesystem::create_directory(book());
    write_generated_book(book(), 200'000, 4'000'000);
  }
  static void TearDownTestSuite() {
    delete book_;
    book_ = nullptr;
  }
  static std::string book() { return (book_->path() / "book").string(); }

 private:
  static TempDir* book_;
};
TempDir* ProgressOfTheProgram::book_ = nullptr;

// The line drawn, perhaps again and again, then cleared, with nothing of
// it after the clearing but what else the program says.
void expect_drawn_then_cleared(const std::string& got, const std::string& label,
                               const std::string& after, const std::string& what) {
  const std::string drawn = "\r" + label + ": ";
  ASSERT_EQ(got.rfind(drawn, 0), 0u) << what << ": " << got;
  const std::size_t end = got.rfind(cleared);
  ASSERT_NE(end, std::string::npos) << what << ": " << got;
  EXPECT_EQ(got.substr(end + std::string(cleared).size()), after) << what;
  // Every drawing over the one before ends clearing the rest of the line.
  std::size_t at = 0, drawings = 0;
  while ((at = got.find(drawn, at)) != std::string::npos && at < end) {
    const std::size_t next = got.find('\r', at + 1);
    ASSERT_NE(next, std::string::npos) << what;
    EXPECT_EQ(got.substr(next - 3, 3), "\x1b[K") << what;
    ++drawings;
    at = next;
  }
  EXPECT_GE(drawings, 1u) << what;
}

TEST_F(ProgressOfTheProgram, OnATerminalUnlessRefusedAndElsewhereOnlyWhenAskedFor) {
  const struct {
    const char* what;
    bool on_terminal;
    std::vector<std::string> args;
    bool drawn;
  } cases[] = {
      {"terminal", true, {"check", book()}, true},
      {"terminal, refused", true, {"check", book(), "--no-progress"}, false},
      {"pipe", false, {"check", book()}, false},
      {"pipe, asked for", false, {"check", "--progress", book()}, true},
      {"the last of the two", false, {"check", "--progress", "--no-progress", book()}, false},
      {"the last of the two, again", false, {"check", "--no-progress", book(), "--progress"}, true},
  };
  for (const auto& c : cases) {
    const Ran r = run_program(c.on_terminal, c.args);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    if (c.drawn)
      expect_drawn_then_cleared(r.err, "check", "", c.what);
    else
      EXPECT_EQ(r.err, "") << c.what;
  }
}

TEST_F(ProgressOfTheProgram, OfACopyAndAnAuditOnATerminal) {
  WorkingDir dir;
  const Ran copy = run_program(true, {"copy", book(), "copy"});
  EXPECT_EQ(copy.status, 0) << copy.err;
  // The copy's report follows on the same terminal, on a line of its own.
  const std::string report = "copied ";
  const std::size_t end = copy.err.rfind(cleared);
  ASSERT_NE(end, std::string::npos) << copy.err;
  EXPECT_EQ(copy.err.substr(end + 4, report.size()), report) << copy.err;
  expect_drawn_then_cleared(copy.err.substr(0, end + 4), "check", "", "copy");

  const Ran audit = run_program(true, {"audit", book()});
  // A book that no counter has saved in has no trail yet: a finding.
  ASSERT_EQ(audit.status, 1) << audit.err;
  const std::size_t audited = audit.err.rfind(cleared);
  ASSERT_NE(audited, std::string::npos) << audit.err;
  expect_drawn_then_cleared(audit.err.substr(0, audited + 4), "audit", "", "audit");
  EXPECT_EQ(audit.err.substr(audited + 4, 29), "KASTERO.LOG: no trail yet; th");
}

}  // namespace
}  // namespace kastero::back_office::testing
