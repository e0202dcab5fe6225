/*
 * Turns argv into a filled Invocation, a request for help or the version, or a usage error, and
 * builds the usage and help texts. Parser and texts read the same constant table, where each row
 * gives a command's arguments, its options and its wording. parse_command_line deals with the
 * words that stand in place of a command, finds the row and hands the rest to an ArgumentReader.
 * The reader checks options as it meets them and keeps the other arguments until the loop is over,
 * then gives them out in the row's order. The first problem found ends the reading.
 */
#include "command_line.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include "book/book_name.hpp"
#include "book/pg_password.hpp"

namespace kastero::back_office {

namespace {

// The rows below fill this by position, so a field put in the middle shifts the values after it,
// and bools would shift without a compile error. The last three have defaults, so that rows which
// don't need them can stop at the summary.
struct CommandInfo {
  Command command;
  const char* name;
  const char* usage;      // after the program name
  // The words are more than help text: take() compares them to choose how an argument is checked
  // and where it is stored. An empty {} leaves both null; a row with two words has no null after
  // them, so the array's size is the end.
  const char* needed[2];  // the arguments it needs, in order; nullptr past the last
  const char* optional;   // the one it may take after them (BOOK, DIR), or nullptr
  bool takes_format;
  bool takes_range;
  bool takes_replace;
  const char* summary;
  bool takes_account = false;      // --account N
  bool takes_by_operator = false;  // --by-operator
  bool takes_digest = false;       // --digest LINE
};

// The order here is the order of the usage lines and of the help. --progress is not a column:
// takes_progress lists its commands.
constexpr CommandInfo commands[] = {
    {Command::check,
     "check",
     "check [BOOK]",
     {},
     "BOOK",
     false,
     false,
     false,
     "Reads both data files and lists, one line each, everything that is not as the\n"
     "  counter writes it, then a summary line; says nothing when all is well. In a\n"
     "  folder it also reads FRAGMENTS.DAT (anything kept there is a finding) and\n"
     "  the journal (a save cut short is one). A folder with only the counter's lock\n"
     "  file or journal is a book without an account yet."},
    {Command::accounts,
     "accounts",
     "accounts [BOOK] [--format csv|json|table]",
     {},
     "BOOK",
     true,
     false,
     false,
     "The list of accounts: number, name, address, balance. If check would find\n"
     "  anything, it is listed on stderr after the list, and the status is 1."},
    {Command::statement,
     "statement",
     "statement N [BOOK] [--format csv|json|table] [--from D/M/Y] [--to D/M/Y]",
     {"N"},
     "BOOK",
     true,
     true,
     false,
     "The entries of account N in file order, from and to the dates given\n"
     "  (both included). If check would find anything, it is listed on stderr after\n"
     "  the statement, and the status is 1."},
    {Command::day,
     "day",
     "day D/M/Y [BOOK] [--by-operator]",
     {"D/M/Y"},
     "BOOK",
     false,
     false,
     false,
     "The day's totals, to the cent: deposits and withdrawals by cash and by\n"
     "  cheque, interest credited, accounts opened, and accounts closed with the\n"
     "  balances paid out. From the audit trail where the book has one, so that\n"
     "  accounts closed since still count on the day they were used; with\n"
     "  --by-operator, each operator's totals too (the operator the book\n"
     "  authenticated), to balance each till. Last, the digest of the trail as the\n"
     "  book stands now (see digest), to keep with the day's till sheet.",
     false,
     true},
    {Command::backup,
     "backup",
     "backup DEST [BOOK] [--replace]",
     {"DEST"},
     "BOOK",
     false,
     false,
     true,
     "Copies both data files into the folder DEST (made when missing) as one\n"
     "  consistent pair, with the audit trail that explains them (KASTERO.LOG and\n"
     "  the stock-taking's KASTERO.STK), puts them on disk and reads them back to\n"
     "  compare, and last writes KASTERO.BKP, the mark that makes DEST a backup.\n"
     "  DEST must be new or empty, or with --replace an earlier backup whose files\n"
     "  are still as its mark records; never a live book (a counter has started\n"
     "  there: KASTERO.LCK), a book not made as a backup or a folder of other files.\n"
     "  A book that check finds damaged is copied all the same (a copy of it is still\n"
     "  worth having), its findings listed on stderr, and the status is 1."},
    {Command::copy,
     "copy",
     "copy FROM TO [--replace]",
     {"FROM", "TO"},
     nullptr,
     false,
     false,
     true,
     "Copies the book FROM into the book TO, each a folder or a database, byte for\n"
     "  byte and in order: into a database in one transaction, into a folder under\n"
     "  its data lock as new files put in place whole. Refuses a FROM that check\n"
     "  finds damaged, and a TO that holds accounts or entries unless --replace,\n"
     "  which replaces them all. FROM's audit trail goes with the book when it\n"
     "  explains it and TO has no trail of its own; a trail is never replaced, and\n"
     "  one not copied is said on stderr with status 1."},
    {Command::fragments,
     "fragments",
     "fragments [DIR] [--format csv|json|table]",
     {},
     "DIR",
     true,
     false,
     false,
     "The fragments the counter kept aside in the folder's FRAGMENTS.DAT before a\n"
     "  save cut them off a data file: file, offset, time (UTC), length, bytes."},
    {Command::history,
     "history",
     "history [BOOK] [--account N] [--from D/M/Y] [--to D/M/Y] [--format table|csv|json]",
     {},
     "BOOK",
     true,
     true,
     false,
     "The changes on record in the book's audit trail, in order: who made each,\n"
     "  when, whose account it was (the record of its opening) and what it\n"
     "  changed; of one account, between two of the counter's dates (both\n"
     "  included). json gives one array of the records, whole, the holder first.",
     true,
     false},
    {Command::audit,
     "audit",
     "audit [BOOK] [--digest LINE]",
     {},
     "BOOK",
     false,
     false,
     false,
     "Verifies the audit trail: every record whole and linked to the one before,\n"
     "  its sums done again by the counter's rules (balances, amount, interest),\n"
     "  the book exactly what the records, replayed from the first, leave (each\n"
     "  account's entries in their order; how accounts interleave is on record\n"
     "  nowhere), and a database's head row at the trail's end. With --digest, a\n"
     "  line that digest printed, also that the trail up to its record is the one\n"
     "  it was taken of. Says nothing when all agrees; else one finding a line,\n"
     "  with its record's number.",
     false,
     false,
     true},
    {Command::digest,
     "digest",
     "digest [BOOK]",
     {},
     "BOOK",
     false,
     false,
     false,
     "One line that names the audit trail's last record and its hash, to write on\n"
     "  the till sheet and give back to audit --digest:\n"
     "  TRAIL1 RECORD FIRST LAST CHECK. On a database, the last sealed record\n"
     "  (records still waiting to be sealed are said on stderr)."},
    {Command::init,
     "init",
     "init [BOOK]",
     {},
     "BOOK",
     false,
     false,
     false,
     "Makes the book in the database BOOK, or upgrades an older one in place with\n"
     "  every row and its audit trail kept: the tables, the saves in the server's\n"
     "  own code, and the roles kastero_counter (tellers: they read the accounts and\n"
     "  save through the server's rules, and write no table) and kastero_office\n"
     "  (the back office: it reads everything and writes nothing). Run by a role\n"
     "  that owns the database and may create roles; run again, it changes no row."},
};

// Exact match, case included. The pointer is into the constant table and stays good for the whole
// run; nullptr means no such command.
const CommandInfo* find_command(std::string_view name) {
  for (const CommandInfo& i : commands)
    if (name == i.name) return &i;
  return nullptr;
}

bool is_help(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

// An argument repeated in a message: it may be an address with a password,
// given in the wrong place.
std::string quoted(std::string_view arg) {
  // Built in place: GCC 12 at -O3 takes a literal added to a string rvalue
  // for an overlap.
  std::string text(1, '\'');
  text += shown_address(arg);
  text += '\'';
  return text;
}

// A whole number from 1 to 2147483647, with nothing around it. "007" gives 7; "12x" is refused
// because reading stops at the x, before the end of the text; "2147483648" comes back as out of
// range; "0" and "-5" fail the lower limit.
std::optional<int32_t> account_number(std::string_view text) {
  int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1)
    return std::nullopt;
  return value;
}

// Names are matched in lower case only: "CSV" gives nothing, and option() then reports an unknown
// format.
std::optional<Format> format_named(std::string_view name) {
  if (name == "table") return Format::table;
  if (name == "csv") return Format::csv;
  if (name == "json") return Format::json;
  return std::nullopt;
}

// Reads the arguments after the command name.
class ArgumentReader {
 public:
  // Both are kept as references, so the table row and the Invocation must outlive the reader.
  ArgumentReader(const CommandInfo& command, Invocation& into) : command_(command), into_(into) {}

  // Nothing returned means success, with the result in into_. Otherwise the caller gets the help
  // request or the error, and into_ may be half filled. Reading starts at 2, past the program's
  // name and the command.
  std::optional<ParsedCommandLine> read(int argc, const char* const* argv) {
    bool options_end = false;
    for (int i = 2; i < argc; ++i) {
      std::string_view arg = argv[i];
      // After the first "--" the rest are plain arguments, so a folder called "-old" can be named.
      // A second "--" is then an argument too.
      if (!options_end && arg == "--") {
        options_end = true;
      } else if (!options_end && is_help(arg)) {
        // Help is given at once, before missing arguments are looked for: "statement --help" works
        // without N. An error met earlier still comes first, and a --help that stands as an
        // option's value is taken as that value.
        return HelpRequest{command_.command};
      } else if (!options_end && arg.size() > 1 && arg[0] == '-') {
        std::string_view value;
        std::string_view name = arg;
        bool inline_value = false;
        // Cut at the first '=', so a value may hold more of them. "--account=5" gives the name
        // "--account" and the value "5"; "--account=" gives an empty value, which counts as given.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
          name = arg.substr(0, eq);
          value = arg.substr(eq + 1);
          inline_value = true;
        } else if (i + 1 < argc) {
          // Only a look ahead. The index moves further down, once the option is known to take a
          // value; otherwise "--replace DIR" would swallow DIR.
          value = argv[i + 1];
        }
        // Tested before the value, so that an option the command doesn't take is called unknown
        // even when it comes last with no value.
        if (!known_option(name)) return error("unknown option " + shown_address(arg));
        if (name == "--progress" || name == "--no-progress") {
          if (inline_value) return error(std::string(name) + " takes no value");
          // Not entered in seen_, unlike the other options: either form may be repeated, and the
          // last one counts.
          into_.progress = name == "--progress";
          continue;
        }
        if (name == "--replace" || name == "--by-operator") {
          if (inline_value) return error(std::string(name) + " takes no value");
          if (!seen_.insert_once(name)) return error(std::string(name) + " is given twice");
          (name == "--replace" ? into_.replace : into_.by_operator) = true;
          continue;
        }
        if (!inline_value) {
          if (i + 1 >= argc) return error(std::string(name) + " needs a value");
          // The next argument is used up as the value whatever it looks like, even when it starts
          // with a dash.
          ++i;
        }
        if (auto problem = option(name, value)) return error(*problem);
      } else {
        // A lone "-" also comes here, as the option test wants more than one character.
        positionals_.emplace_back(arg);
      }
    }
    // Done after the loop, so options may stand before, between or after the arguments. It also
    // means that a bad option is reported before a missing argument.
    return positionals();
  }

 private:
  // The command goes along so that the usage shown can be that command's alone.
  UsageError error(std::string message) const {
    return UsageError{std::move(message), command_.command};
  }

  // The gate for option(): a name let through here that takes a value needs its own branch there,
  // or it falls to the end and is read as a date.
  bool known_option(std::string_view name) const {
    return (command_.takes_format && name == "--format") ||
           (command_.takes_range && (name == "--from" || name == "--to")) ||
           (command_.takes_replace && name == "--replace") ||
           (command_.takes_account && name == "--account") ||
           (command_.takes_by_operator && name == "--by-operator") ||
           (command_.takes_digest && name == "--digest") ||
           (takes_progress(command_.command) && (name == "--progress" || name == "--no-progress"));
  }

  // Stores one value; returns what is wrong, or nothing when it was taken.
  std::optional<std::string> option(std::string_view name, std::string_view value) {
    // The name comes without its value, so "--from=1/2/1990 --from 3/2/1990" is caught as a
    // repeat.
    if (!seen_.insert_once(name)) return std::string(name) + " is given twice";
    if (name == "--format") {
      auto f = format_named(value);
      if (!f) return "unknown format " + quoted(value) + " (csv, json or table)";
      into_.format = *f;
      return std::nullopt;
    }
    if (name == "--digest") {
      auto d = read_digest(value);
      // read_digest gives either a text, which is the problem, or the digest itself.
      if (const std::string* problem = std::get_if<std::string>(&d)) return "--digest: " + *problem;
      into_.digest = std::get<TrailDigest>(d);
      return std::nullopt;
    }
    if (name == "--account") {
      auto n = account_number(value);
      if (!n) return "--account needs a whole number from 1, not " + quoted(value);
      into_.of_account = *n;
      return std::nullopt;
    }
    // Only --from and --to are left by now.
    auto d = parse_date(value);
    if (!d) return std::string(name) + " needs a date D/M/Y, not " + quoted(value);
    (name == "--from" ? into_.from : into_.to) = *d;
    return std::nullopt;
  }

  // Needed arguments first, then the optional one, then nothing may be left. "statement 7 books"
  // gives 7 to N and "books" to BOOK; "check a b" takes a as BOOK and stops at b.
  std::optional<ParsedCommandLine> positionals() {
    std::size_t next = 0;
    for (const char* needed : command_.needed) {
      if (needed == nullptr) break;
      if (next >= positionals_.size()) return error(std::string(needed) + " is missing");
      if (auto problem = take(needed, positionals_[next++])) return error(*problem);
    }
    if (command_.optional != nullptr && next < positionals_.size()) {
      // An empty argument, as a quoted shell variable without a value gives, is refused: a BOOK
      // left out means the default book, and the two must not be confused.
      if (positionals_[next].empty())
        return error(std::string(command_.optional) + " must not be empty");
      if (auto problem = settings_for_a_folder(command_.optional, positionals_[next]))
        return error(*problem);
      // DIR of fragments is stored here as well.
      into_.book = positionals_[next++];
    }
    if (next < positionals_.size())
      return error("too many arguments: " + quoted(positionals_[next]));
    // Checked last, since the two options may come in either order. Equal dates pass and mean a
    // single day.
    if (into_.from && into_.to && date_order(*into_.from) > date_order(*into_.to))
      return error("--from is after --to");
    return std::nullopt;
  }

  // One needed argument; what is wrong with it.
  std::optional<std::string> take(std::string_view what, const std::string& arg) {
    if (what == "N") {
      auto n = account_number(arg);
      if (!n) return "account number must be a whole number from 1, not " + quoted(arg);
      into_.account = *n;
    } else if (what == "D/M/Y") {
      auto d = parse_date(arg);
      if (!d) return "the day must be a date D/M/Y, not " + quoted(arg);
      into_.day = *d;
    } else {
      // The words left are DEST, FROM and TO. The assignment below sends whatever is neither DEST
      // nor FROM to target, so a new word in the table needs its own case.
      if (arg.empty()) return std::string(what) + " must not be empty";
      // Not repeated: the address may carry a password.
      if (what == "DEST" && (names_a_database(arg) || sets_a_password(arg)))
        return std::string("DEST must be a folder; copy puts a book into a database");
      // In effect for FROM and TO: a DEST with such settings was refused just above.
      if (auto problem = settings_for_a_folder(what, arg)) return problem;
      (what == "DEST" ? into_.dest : what == "FROM" ? into_.source : into_.target) = arg;
    }
    return std::nullopt;
  }

  // libpq's key=value settings where a book goes would be taken for a
  // folder's name, and a folder made of them; not repeated, as they carry
  // a password.
  static std::optional<std::string> settings_for_a_folder(std::string_view what,
                                                          const std::string& arg) {
    if (!sets_a_password(arg)) return std::nullopt;
    return std::string(what) +
           " is database settings, not a folder: a database book is named by its postgresql:// "
           "address";
  }

  // Names of the options seen so far.
  struct Seen {
    std::vector<std::string> names;
    // True when the name is new, false when it was there already.
    bool insert_once(std::string_view name) {
      for (const auto& n : names)
        if (n == name) return false;
      names.emplace_back(name);
      return true;
    }
  };

  const CommandInfo& command_;
  Invocation& into_;
  // In the order given, without the options and their values.
  std::vector<std::string> positionals_;
  Seen seen_;
};

}  // namespace

// Decides both whether --progress and --no-progress are accepted and whether the help explains
// them. These are the commands whose functions are handed a Progress.
bool takes_progress(Command command) {
  return command == Command::check || command == Command::audit || command == Command::backup ||
         command == Command::copy;
}

ParsedCommandLine parse_command_line(int argc, const char* const* argv) {
  // Must come before argv[1] is read. With no command in the error, the usage can be that of every
  // command.
  if (argc < 2) return UsageError{"no command given", std::nullopt};
  std::string_view first = argv[1];
  if (is_help(first)) return HelpRequest{};
  if (first == "--version") return VersionRequest{};
  if (first == "help") {
    // Makes sure that argv[2] exists for the lookup below.
    if (argc == 2) return HelpRequest{};
    const CommandInfo* c = find_command(argv[2]);
    if (c == nullptr || argc > 3)
      return UsageError{"help takes one command name, not " + quoted(argv[2]), std::nullopt};
    return HelpRequest{c->command};
  }
  const CommandInfo* command = find_command(first);
  if (command == nullptr) return UsageError{"unknown command " + quoted(first), std::nullopt};
  Invocation invocation;
  invocation.command = command->command;
  ArgumentReader reader(*command, invocation);
  // A value here is help or an error and replaces the invocation, which is returned only when the
  // reader had nothing to say.
  if (auto other = reader.read(argc, argv)) return *other;
  return invocation;
}

std::string usage_text(std::optional<Command> command) {
  std::string text;
  for (const CommandInfo& c : commands) {
    if (command && c.command != *command) continue;
    // Only the first line printed gets the heading; the rest get seven spaces, as wide as "usage:
    // ", so the names line up. An empty text marks the first line, which also holds when a single
    // command is asked for.
    text += text.empty() ? "usage: " : "       ";
    text += "kastero-files ";
    text += c.usage;
    text += '\n';
  }
  return text;
}

std::string help_text(std::optional<Command> command) {
  std::string text = usage_text(command);
  // The forms without a command have no row in the table, so they are added by hand, indented to
  // continue the usage lines.
  text += command ? "\n" : "       kastero-files --help | --version | help COMMAND\n\n";
  if (!command)
    text +=
        "Checks, exports, reports, backs up and copies the books of the counter. A\n"
        "BOOK is a folder that holds INITIAL.DAT and KASTERO.DAT, or a PostgreSQL\n"
        "address (postgresql://... or postgres://...); without one, $KASTERO_BOOK, else\n"
        "the current folder. A folder is read while a counter may be working there,\n"
        "between two saves, never during one; a database in one snapshot. Only backup\n"
        "and copy write, and only into DEST and TO.\n\n";
  for (const CommandInfo& c : commands) {
    if (command && c.command != *command) continue;
    text += c.name;
    text += "\n  ";
    // Only the first line is indented here; the summaries carry the indent of their further lines
    // themselves.
    text += c.summary;
    text += '\n';
  }
  text +=
      "\nRecords of INITIAL.DAT and entries of KASTERO.DAT are numbered from 1 in file\n"
      "order; a database book's accounts and entries stand for them, in the order\n"
      "they were inserted. Tables show money with two decimals; csv (RFC 4180) and\n"
      "json give every digit a value needs, texts in UTF-8. Passwords in an address\n"
      "are never shown.\n"
      "Exit status: 0 success, 1 problems found or a book that cannot be read or\n"
      "written, 2 bad usage.\n";
  if (!command || takes_progress(*command))
    text +=
        "check, audit, backup and copy show how far they are on stderr while it is a\n"
        "terminal; --progress shows it wherever stderr goes, --no-progress nowhere.\n";
  return text;
}

}  // namespace kastero::back_office
