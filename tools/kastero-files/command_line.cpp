#include "command_line.hpp"

#include <charconv>
#include <string_view>
#include <vector>

namespace kastero::back_office {

namespace {

struct CommandInfo {
  Command command;
  const char* name;
  const char* usage;       // after the program name
  const char* positional;  // the one it needs before DIR, or nullptr
  bool takes_format;
  bool takes_range;
  const char* summary;
};

constexpr CommandInfo commands[] = {
    {Command::check, "check", "check [DIR]", nullptr, false, false,
     "Reads both data files and lists, one line each, everything that is not as the\n"
     "  counter writes it, then a summary line; says nothing when all is well."},
    {Command::accounts, "accounts", "accounts [DIR] [--format csv|json|table]", nullptr, true,
     false, "The list of accounts: number, name, address, balance."},
    {Command::statement, "statement",
     "statement N [DIR] [--format csv|json|table] [--from D/M/Y] [--to D/M/Y]", "N", true, true,
     "The entries of account N in file order, from and to the dates given\n"
     "  (both included)."},
    {Command::day, "day", "day D/M/Y [DIR]", "D/M/Y", false, false,
     "The day's totals: deposits and withdrawals by cash and by cheque, interest\n"
     "  credited, accounts opened."},
    {Command::backup, "backup", "backup DEST [DIR]", "DEST", false, false,
     "Copies both data files into the folder DEST as one consistent pair, puts them\n"
     "  on disk and reads them back to compare."},
};

const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& i : commands)
    if (name == i.name) return &i;
  return nullptr;
}

bool is_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

std::optional<int32_t> account_number(std::string_view text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

std::optional<Format> format_named(std::string_view name) {
  if (name == "table") return Format::table;
  if (name == "csv") return Format::csv;
  if (name == "json") return Format::json;
  return std::nullopt;
}

// Reads the arguments after the command name.
class ArgumentReader {
 public:
  ArgumentReader(const CommandInfo& command, Invocation& into) : command_(command), into_(into) {}

  std::optional<ParsedCommandLine> read(int argc, const char* const* argv) {
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
      std::string_view arg = argv[i];
      if (!options_end && arg == "--") {
        options_end = true;
      } else if (!options_end && is_help(arg)) {
        return HelpRequest{command_.command};
      } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
        std::string_view value;
        std::string_view name = arg;
        bool inline_value = false;
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
          name = arg.substr(0, eq);
          value = arg.substr(eq + 1);
          inline_value = true;
        } else if (i + 1 < argc) {
          value = argv[i + 1];
        }
        if (!known_option(name)) return error("unknown option " + std::string(arg));
        if (!inline_value) {
          if (i + 1 >= argc) return error(std::string(name) + " needs a value");
          ++i;
        }
        if (auto problem = option(name, value)) return error(*problem);
      } else {
        positionals_.emplace_back(arg);
      }
    }
    return positionals();
  }

 private:
  UsageError error(std::string message) const {
    return UsageError{std::move(message), command_.command};
  }

  bool known_option(std::string_view name) const {
    return (command_.takes_format && name == "--format") ||
           (command_.takes_range && (name == "--from" || name == "--to"));
  }

  std::optional<std::string> option(std::string_view name, std::string_view value) {
    if (!seen_.insert_once(name)) return std::string(name) + " is given twice";
    if (name == "--format") {
      auto f = format_named(value);
      if (!f) return "unknown format '" + std::string(value) + "' (csv, json or table)";
      into_.format = *f;
      return std::nullopt;
    }
    auto d = parse_date(value);
    if (!d) return std::string(name) + " needs a date D/M/Y, not '" + std::string(value) + "'";
    (name == "--from" ? into_.from : into_.to) = *d;
    return std::nullopt;
  }

  std::optional<ParsedCommandLine> positionals() {
    std::size_t next = 0;
    if (command_.positional != nullptr) {
      if (positionals_.empty()) return error(std::string(command_.positional) + " is missing");
      const std::string& arg = positionals_[next++];
      switch (command_.command) {
        case Command::statement: {
          auto n = account_number(arg);
          if (!n) return error("account number must be a whole number from 1, not '" + arg + "'");
          into_.account = *n;
          break;
        }
        case Command::day: {
          auto d = parse_date(arg);
          if (!d) return error("the day must be a date D/M/Y, not '" + arg + "'");
          into_.day = *d;
          break;
        }
        default:
          if (arg.empty()) return error("DEST must not be empty");
          into_.dest = arg;
          break;
      }
    }
    if (next < positionals_.size()) {
      if (positionals_[next].empty()) return error("DIR must not be empty");
      into_.dir = positionals_[next++];
    }
    if (next < positionals_.size())
      return error("too many arguments: '" + positionals_[next] + "'");
    if (into_.from && into_.to && date_order(*into_.from) > date_order(*into_.to))
      return error("--from is after --to");
    return std::nullopt;
  }

  // Names of the options seen so far.
  struct Seen {
    std::vector<std::string> names;
    bool insert_once(std::string_view name) {
      for (const auto& n : names)
        if (n == name) return false;
      names.emplace_back(name);
      return true;
    }
  };

  const CommandInfo& command_;
  Invocation& into_;
  std::vector<std::string> positionals_;
  Seen seen_;
};

}  // namespace

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
  if (argc < 2) return UsageError{"no command given", std::nullopt};
  std::string_view first = argv[1];
  if (is_help(first)) return HelpRequest{};
  if (first == "help") {
    if (argc == 2) return HelpRequest{};
    const CommandInfo* c = find_command(argv[2]);
    if (c == nullptr || argc > 3)
      return UsageError{"help takes one command name, not '" + std::string(argv[2]) + "'",
                        std::nullopt};
    return HelpRequest{c->command};
  }
  const CommandInfo* command = find_command(first);
  if (command == nullptr)
    return UsageError{"unknown command '" + std::string(first) + "'", std::nullopt};
  Invocation invocation;
  invocation.command = command->command;
  ArgumentReader reader(*command, invocation);
  if (auto other = reader.read(argc, argv)) return *other;
  return invocation;
}

std::string usage_text(std::optional<Command> command) {
  std::string text;
  for (const CommandInfo& c : commands) {
    if (command && c.command != *command) continue;
    text += text.empty() ? "usage: " : "       ";
    text += "kastero-files ";
    text += c.usage;
    text += '\n';
  }
  return text;
}

std::string help_text(std::optional<Command> command) {
  std::string text = usage_text(command);
  text += command ? "\n" : "       kastero-files --help | help COMMAND\n\n";
  if (!command)
    text +=
        "Checks, exports and reports the data files INITIAL.DAT and KASTERO.DAT of the\n"
        "folder DIR (default: the current folder), read-only, while a counter may be\n"
        "working there: it reads them between two saves, never during one.\n\n";
  for (const CommandInfo& c : commands) {
    if (command && c.command != *command) continue;
    text += c.name;
    text += "\n  ";
    text += c.summary;
    text += '\n';
  }
  text +=
      "\nRecords of INITIAL.DAT and entries of KASTERO.DAT are numbered from 1 in file\n"
      "order. Tables show money as the counter does (6 significant digits); csv\n"
      "(RFC 4180) and json give every digit a value needs, texts in UTF-8.\n"
      "Exit status: 0 success, 1 problems found or files that cannot be read, 2 bad\n"
      "usage.\n";
  return text;
}

}  // namespace kastero::back_office
