// The counter's command line: one BOOK, or --help or --version alone.
// Anything else is the usage on stderr and status 2, naming no book, as
// which one was meant is not known.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_run.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {
namespace {

constexpr const char* usage_begins = "Usage: kastero [BOOK]\n       kastero --help | --version\n";

TEST(CounterCommandLine, AnythingElseIsTheUsageOnStderrAndStatus2) {
  WorkingDir dir;
  const std::vector<std::string> refused[] = {
      {"--help", "x"}, {"x", "--help"}, {"-h", "x"},  {"--version", "x"},      {"a", "b"},
      {"a", "b", "c"}, {"-x"},          {"--book=a"}, {"--help", "--version"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    const ProgramRun ran = run_program(counter_program, args);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind(usage_begins, 0), 0u) << ran.err;
    EXPECT_EQ(ran.err.find("The book it opens"), std::string::npos) << ran.err;
  }
}

TEST(CounterCommandLine, HelpNamesTheBookItWouldOpen) {
  WorkingDir dir;
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::string book;  // the last line of the help
  };
  const Case cases[] = {
      {{"--help"}, {}, "The book it opens: the folder " + here},
      {{"-h"}, {{"KASTERO_BOOK", "/srv/kastero"}}, "The book it opens: the folder /srv/kastero"},
      {{"--help"},
       {{"KASTERO_BOOK", "postgresql://anil:Pass-w0rd@bankhost/kastero"}},
       "The book it opens: the database postgresql://anil:***@bankhost/kastero"},
      {{"--help"},
       {{"KASTERO_BOOK", "host=bankhost password=Pass-w0rd"}},
       "The book it opens: the folder host=bankhost password=***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.book);
    const ProgramRun ran = run_program(counter_program, c.args, c.environment);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.err, "");
    EXPECT_EQ(ran.out.rfind(usage_begins, 0), 0u) << ran.out;
    const std::vector<std::string> lines = lines_of(ran.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.book);
  }
  const ProgramRun version = run_program(counter_program, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("kastero ", 0), 0u) << version.out;
  EXPECT_EQ(lines_of(version.out).size(), 1u);
}

}  // namespace
}  // namespace kastero::testing
