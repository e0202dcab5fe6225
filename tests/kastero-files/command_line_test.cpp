// The command line: what is asked for, and bad usage said before any file
// is read.

#include "command_line.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "calendar.hpp"
#include "fixtures/book.hpp"
#include "run.hpp"
#include "support/temp_dir.hpp"

namespace kastero::back_office::testing {
namespace {

// Holds the command line to its promises at two levels. What a valid line asks for is read
// straight from parse_command_line, through parsed, which records a usage error as a test failure
// and still returns an Invocation so that the expectations after it run. Refusals, help and the
// version go through run_files instead, where the exit status, the output and the error text are
// compared. The last two tests take the calendar by itself: which dates exist, and which D/M/Y
// texts are read as one.
Invocation parsed(std::vector<std::string> args) {
  args.insert(args.begin(), "kastero-files");
  // These pointers borrow the strings in args, so args must not change between here and the parse.
  // The vector ends without a null pointer; the count passed is the only end the parser is given.
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  const ParsedCommandLine p = parse_command_line(static_cast<int>(argv.size()), argv.data());
  // ADD_FAILURE because the fatal ASSERT macros return without a value and cannot stand in a
  // function that returns one.
  if (const auto* e = std::get_if<UsageError>(&p)) ADD_FAILURE() << e->message;
  // Only a UsageError is reported above. Any other result that is not an Invocation gives a
  // default one, and shows only through the caller's expectations.
  return std::get_if<Invocation>(&p) ? std::get<Invocation>(p) : Invocation{};
}

TEST(CommandLine, ReadsEachCommandsArgumentsAndOptionsInAnyOrder) {
  // Mixes both spellings of a value, --to=V and --format V, and puts options before, between and
  // after the arguments: 42 must still become the account and /data the book.
  const Invocation s = parsed(
      {"statement", "--to=31/12/1999", "42", "--format", "json", "/data", "--from", "1/2/1997"});
  EXPECT_EQ(s.command, Command::statement);
  EXPECT_EQ(s.account, 42);
  EXPECT_EQ(s.book, "/data");
  EXPECT_EQ(s.format, Format::json);
  // Fatal, since the next line dereferences both dates.
  ASSERT_TRUE(s.from && s.to);
  EXPECT_EQ(date_text(*s.from) + " " + date_text(*s.to), "1/2/1997 31/12/1999");

  const Invocation d = parsed({"day", "29/2/2024"});
  EXPECT_FALSE(d.book) << "no BOOK: KASTERO_BOOK or the current folder, told apart later";
  EXPECT_EQ(date_text(d.day), "29/2/2024");
  // After "--" a leading dash no longer makes an option, so -odd-name is taken as BOOK.
  EXPECT_EQ(parsed({"backup", "/mnt/copy", "--", "-odd-name"}).book, "-odd-name");
  EXPECT_EQ(parsed({"accounts"}).format, Format::table);

  // --replace takes no value, so the word after it must stay DEST and not be swallowed by the
  // option.
  const Invocation b = parsed({"backup", "--replace", "/mnt/copy", "postgresql:///book"});
  EXPECT_EQ(b.dest, "/mnt/copy");
  EXPECT_EQ(b.book, "postgresql:///book");
  EXPECT_TRUE(b.replace);
  // copy fills source and target, where backup fills dest and book.
  const Invocation c = parsed({"copy", "data", "postgres://u@h/db", "--replace"});
  EXPECT_EQ(c.command, Command::copy);
  EXPECT_EQ(c.source + " " + c.target, "data postgres://u@h/db");
  EXPECT_TRUE(c.replace);
  EXPECT_FALSE(parsed({"copy", "a", "b"}).replace);
  const Invocation f = parsed({"fragments", "data", "--format=csv"});
  EXPECT_EQ(f.book, "data");
  EXPECT_EQ(f.format, Format::csv);
}

TEST(CommandLine, BadUsageIsStatusTwoWithTheReasonAndTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // Reasons are compared as whole lines, so a password echoed in one fails its case. In
  // 'u:s3@cr@t@h' the password runs to the last @, which leaves 'u:***@h'. 99999999999 is more
  // than 32 bits hold and must be refused, not wrapped to some other account.
  const Case cases[] = {
      {{}, "no command given"},
      {{"list"}, "unknown command 'list'"},
      {{"statement"}, "N is missing"},
      {{"statement", "0"}, "account number must be a whole number from 1, not '0'"},
      {{"statement", "12x"}, "account number must be a whole number from 1, not '12x'"},
      {{"statement", "99999999999"},
       "account number must be a whole number from 1, not '99999999999'"},
      {{"statement", "1", "--from", "32/1/1997"}, "--from needs a date D/M/Y, not '32/1/1997'"},
      {{"statement", "1", "--from", "2/2/1997", "--to", "1/2/1997"}, "--from is after --to"},
      {{"statement", "1", "--to"}, "--to needs a value"},
      {{"accounts", "--format", "xml"}, "unknown format 'xml' (csv, json or table)"},
      {{"accounts", "--format", "csv", "--format", "json"}, "--format is given twice"},
      {{"check", "--format", "csv"}, "unknown option --format"},
      {{"check", "a", "b"}, "too many arguments: 'b'"},
      {{"day", "29/2/2023"}, "the day must be a date D/M/Y, not '29/2/2023'"},
      {{"day", "1/1"}, "the day must be a date D/M/Y, not '1/1'"},
      {{"backup"}, "DEST is missing"},
      {{"backup", "d", "--replace=yes"}, "--replace takes no value"},
      {{"backup", "postgresql://u:secret@/db"},
       "DEST must be a folder; copy puts a book into a database"},
      {{"backup", "d", "--replace", "--replace"}, "--replace is given twice"},
      {{"copy"}, "FROM is missing"},
      {{"copy", "data"}, "TO is missing"},
      {{"copy", "data", ""}, "TO must not be empty"},
      {{"copy", "a", "b", "c"}, "too many arguments: 'c'"},
      {{"check", "--replace"}, "unknown option --replace"},
      {{"fragments", "--from", "1/1/1997"}, "unknown option --from"},
      {{"audit", "--progress=yes"}, "--progress takes no value"},
      {{"accounts", "--no-progress"}, "unknown option --no-progress"},
      {{"help", "nothing"}, "help takes one command name, not 'nothing'"},
      // An address in the wrong place is repeated without its password,
      // and libpq's key=value settings are no folder's name.
      {{"day", "postgresql://u:s3cret@h/db"},
       "the day must be a date D/M/Y, not 'postgresql://u:***@h/db'"},
      {{"check", "a", "postgres:///db?password=s3cret"},
       "too many arguments: 'postgres:///db?password=***'"},
      {{"postgresql://u:s3@cr@t@h/db"}, "unknown command 'postgresql://u:***@h/db'"},
      {{"accounts", "--format=postgresql://u:s3cret@h/db"},
       "unknown format 'postgresql://u:***@h/db' (csv, json or table)"},
      {{"check", "host=h password=s3cret"},
       "BOOK is database settings, not a folder: a database book is named by its "
       "postgresql:// address"},
      {{"copy", "a", "host=h password=s3cret"},
       "TO is database settings, not a folder: a database book is named by its postgresql:// "
       "address"},
      {{"backup", "host=h password = 's3 cret'"},
       "DEST must be a folder; copy puts a book into a database"},
  };
  for (const Case& c : cases) {
    const Ran r = run_files(c.args);
    EXPECT_EQ(r.status, exit_usage) << c.reason;
    // Nothing on the output, so a script reading it cannot take an error for data.
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(r.err);
    // Fatal, since lines are indexed below: at least the reason, the usage and the closing hint. A
    // failure here also ends the cases still to come.
    ASSERT_GE(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines.front(), "kastero-files: " + c.reason);
    // rfind from position 0 can match only at the start, so a result of 0 means "begins with".
    EXPECT_EQ(lines[1].rfind("usage: kastero-files ", 0), 0u) << lines[1];
    EXPECT_EQ(lines.back(), "Try 'kastero-files --help'.");
  }
}

TEST(CommandLine, HelpGoesToTheOutputWithStatusZero) {
  // The first element spells out its type because the bare braces after it give the compiler
  // nothing to deduce one from.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    const Ran r = run_files(args);
    EXPECT_EQ(r.status, exit_ok);
    EXPECT_EQ(r.err, "");
    for (const char* command :
         {"check", "accounts", "statement", "day", "backup", "copy", "fragments"})
      EXPECT_NE(r.out.find(std::string("kastero-files ") + command), std::string::npos) << command;
    EXPECT_NE(r.out.find("Exit status: 0 success, 1 problems found"), std::string::npos);
  }
  // N is absent, yet the answer is help with status zero and not "N is missing".
  const Ran one = run_files({"statement", "--help"});
  EXPECT_EQ(one.status, exit_ok);
  EXPECT_EQ(lines_of(one.out)[0],
            "usage: kastero-files statement N [BOOK] [--format csv|json|table] [--from D/M/Y] "
            "[--to D/M/Y]");
  EXPECT_EQ(one.out.find("backup"), std::string::npos) << "only the command asked about";
  EXPECT_EQ(run_files({"help", "day"}).out, run_files({"day", "-h"}).out);
}

TEST(CommandLine, VersionIsTheNameAndTheProjectsVersionWithStatusZero) {
  const Ran r = run_files({"--version"});
  EXPECT_EQ(r.status, exit_ok);
  EXPECT_EQ(r.err, "");
  // Digits and points on one line; that they are the project's version,
  // exit_status_test.sh holds to CMakeLists.txt.
  ASSERT_EQ(r.out.rfind("kastero-files ", 0), 0u) << r.out;
  const std::string version = r.out.substr(std::string_view("kastero-files ").size());
  // The shortest version is 6 characters, as in "1.2.3" and its newline. Being fatal, this also
  // keeps back() off an empty string.
  ASSERT_GE(version.size(), 6u) << version;
  EXPECT_EQ(version.back(), '\n');
  // The first character that is neither digit nor point must be the last one, the newline; a
  // suffix such as "-rc1" or a second line would be found earlier.
  EXPECT_EQ(version.find_first_not_of("0123456789."), version.size() - 1) << version;
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
  EXPECT_NE(run_files({"--help"}).out.find("kastero-files --help | --version | help COMMAND\n"),
            std::string::npos);
  // After a command it is an option that no command takes.
  const Ran late = run_files({"check", "--version"});
  EXPECT_EQ(late.status, exit_usage);
  EXPECT_EQ(late.out, "");
  EXPECT_EQ(lines_of(late.err)[0], "kastero-files: unknown option --version");
}

TEST(Calendar, ValidDatesOfTheRealCalendar) {
  struct Case {
    int32_t day, month, year;
    bool valid;
  };
  // 2000 divides by 400 and has a 29 February; 1900 divides by 100 only and has none. Years run
  // from 1 to 9999, with 0 and 10000 just outside.
  const Case cases[] = {
      {1, 1, 1997, true},   {31, 12, 9999, true}, {29, 2, 2024, true},  {29, 2, 2000, true},
      {29, 2, 1900, false}, {29, 2, 2023, false}, {31, 4, 2020, false}, {30, 4, 2020, true},
      {0, 1, 1997, false},  {1, 0, 1997, false},  {1, 13, 1997, false}, {32, 1, 1997, false},
      {1, 1, 0, false},     {1, 1, 10000, false}, {-1, -1, -1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_valid_date(c.day, c.month, c.year), c.valid)
        << c.day << "/" << c.month << "/" << c.year;
}

TEST(Calendar, ReadsDayMonthYear) {
  // Leading zeros are accepted on reading and are gone when the date is written back.
  EXPECT_EQ(date_text(*parse_date("05/03/1997")), "5/3/1997");
  // Too few or too many parts, a letter, an empty part, a trailing space and a sign each spoil the
  // form; 31/2/1997 has the right form but is no day of the calendar.
  for (const char* bad :
       {"", "1/2", "1/2/3/4", "a/2/1997", "1//1997", "1/2/1997 ", "+1/2/1997", "31/2/1997"})
    EXPECT_FALSE(parse_date(bad).has_value()) << bad;
}

}  // namespace
}  // namespace kastero::back_office::testing
