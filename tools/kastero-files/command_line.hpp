#pragma once
// What the command line asks for, read and checked before any file is.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "book/trail_digest.hpp"
#include "calendar.hpp"

namespace kastero::back_office {

enum class Command {
  check,
  accounts,
  statement,
  day,
  backup,
  copy,
  fragments,
  history,
  audit,
  digest,
  init,
};
enum class Format { table, csv, json };

struct Invocation {
  Command command = Command::check;
  // BOOK (DIR for fragments) as given; nothing: KASTERO_BOOK, else the
  // current folder.
  std::optional<std::string> book;
  Format format = Format::table;
  int32_t account = 0;                // statement
  std::optional<Date> from;           // statement
  std::optional<Date> to;             // statement
  Date day;                           // day
  std::string dest;                   // backup
  std::string source;                 // copy: FROM
  std::string target;                 // copy: TO
  bool replace = false;               // backup, copy
  std::optional<int32_t> of_account;  // history: --account N
  bool by_operator = false;           // day: --by-operator
  std::optional<TrailDigest> digest;  // audit: --digest LINE
  // check, audit, backup, copy: --progress (true) or --no-progress
  // (false), the last one given; nothing: as stderr is a terminal or not.
  std::optional<bool> progress;
};

// The commands that can show how far they are.
bool takes_progress(Command command);

// --help, or help for one command.
struct HelpRequest {
  std::optional<Command> command;
};

// --version: the program's name and version.
struct VersionRequest {};

// What is wrong, for the message before the usage lines.
struct UsageError {
  std::string message;
  std::optional<Command> command;
};

using ParsedCommandLine = std::variant<Invocation, HelpRequest, VersionRequest, UsageError>;

ParsedCommandLine parse_command_line(int argc, const char* const* argv);

// The usage lines of one command, or of all.
std::string usage_text(std::optional<Command> command);
// The full help: usage, what each command does, the exit statuses.
std::string help_text(std::optional<Command> command);

}  // namespace kastero::back_office
