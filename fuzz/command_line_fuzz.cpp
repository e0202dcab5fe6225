// The back office's command line on arbitrary argument vectors: the parse
// ends, reads nothing past an argument's NUL or past argv[argc], and comes
// to the same answer twice. An Invocation holds only what some argument
// said and only what its command takes, its dates are valid and read back
// from their text, and the command line written out again from it parses
// to the same Invocation.
//
// Input: the arguments, argv[0] first, one after another with a NUL
// between two (so a NUL at the end makes a last empty argument); an empty
// input is argc 0.

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "calendar.hpp"
#include "command_line.hpp"
#include "fuzz_support.hpp"

namespace kastero::fuzzing {
namespace {

using back_office::Command;
using back_office::Date;
using back_office::Format;
using back_office::HelpRequest;
using back_office::Invocation;
using back_office::ParsedCommandLine;
using back_office::UsageError;
using back_office::VersionRequest;

// Each argument in a block of its own, exactly as long as it and its NUL,
// and argv as long as argc + 1, so that AddressSanitizer sees any read past
// either.
class ArgumentVector {
 public:
  // An empty list still gets one slot in argv, so argc 0 comes with argv[0] null. argv_ starts
  // uninitialized; the loop and the closing null fill every slot.
  explicit ArgumentVector(const std::vector<std::string>& args)
      : count_(static_cast<int>(args.size())), argv_(new const char*[args.size() + 1]) {
    for (const std::string& a : args) {
      auto block = std::make_unique<char[]>(a.size() + 1);
      std::copy(a.begin(), a.end(), block.get());
      block[a.size()] = '\0';
      // The count of blocks so far is this argument's index, so the pointer must be stored before
      // the push_back. The block itself stays where it is when the unique_ptr moves.
      argv_[blocks_.size()] = block.get();
      blocks_.push_back(std::move(block));
    }
    argv_[args.size()] = nullptr;
  }
  int argc() const { return count_; }
  const char* const* argv() const { return argv_.get(); }

 private:
  int count_;
  std::unique_ptr<const char*[]> argv_;
  // Owns the bytes argv_ points into. Growth of the vector moves only the owning pointers, so the
  // addresses already in argv_ stay good.
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// No argument returned here can contain a NUL, so the C strings made from them lose nothing. The
// bytes "a", NUL, "b" give two arguments, and a single NUL gives two empty ones.
std::vector<std::string> split(const uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size == 0) return args;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  for (;;) {
    const std::size_t nul = all.find('\0', from);
    // With no NUL left the length is npos, which substr cuts to the end of the input. After a
    // closing NUL, from equals the size, which substr still allows, giving the last empty
    // argument.
    args.emplace_back(all.substr(from, nul == std::string_view::npos ? nul : nul - from));
    if (nul == std::string_view::npos) return args;
    from = nul + 1;
  }
}

// The argument blocks are freed on return, so the result must own its text: a view or pointer into
// argv kept in it would dangle in every later check.
ParsedCommandLine parse(const std::vector<std::string>& args) {
  const ArgumentVector v(args);
  return back_office::parse_command_line(v.argc(), v.argv());
}

// Serves both ways: check_invocation compares the name with args[1], and written_out puts it back
// there. A new command needs its case here, or its round trip is written with an empty name.
const char* command_name(Command c) {
  switch (c) {
    case Command::check:
      return "check";
    case Command::accounts:
      return "accounts";
    case Command::statement:
      return "statement";
    case Command::day:
      return "day";
    case Command::backup:
      return "backup";
    case Command::copy:
      return "copy";
    case Command::fragments:
      return "fragments";
    case Command::history:
      return "history";
    case Command::init:
      return "init";
    case Command::audit:
      return "audit";
    case Command::digest:
      return "digest";
  }
  return "";
}

const char* format_name(Format f) {
  switch (f) {
    case Format::table:
      return "table";
    case Format::csv:
      return "csv";
    case Format::json:
      return "json";
  }
  return "";
}

// Two absent dates are equal, and an absent one differs from any present one. Since presence is
// compared first, b holds a date whenever a does by the time both are read.
bool same_date(const std::optional<Date>& a, const std::optional<Date>& b) {
  return a.has_value() == b.has_value() && (!a || back_office::same_date(*a, *b));
}

// Both the repeated parse and the round trip rest on this comparison, so a field added to
// Invocation goes unchecked by either until it is compared here.
bool same(const Invocation& a, const Invocation& b) {
  return a.command == b.command && a.book == b.book && a.format == b.format &&
         a.account == b.account && same_date(a.from, b.from) && same_date(a.to, b.to) &&
         back_office::same_date(a.day, b.day) && a.dest == b.dest && a.source == b.source &&
         a.target == b.target && a.replace == b.replace && a.of_account == b.of_account &&
         a.by_operator == b.by_operator && a.progress == b.progress &&
         a.digest.has_value() == b.digest.has_value() &&
         (!a.digest || (a.digest->record == b.digest->record &&
                        a.digest->first == b.digest->first && a.digest->last == b.digest->last));
}

bool same(const ParsedCommandLine& a, const ParsedCommandLine& b) {
  // Once the indexes agree, each std::get on b below names the alternative b holds and cannot
  // throw.
  if (a.index() != b.index()) return false;
  if (const auto* i = std::get_if<Invocation>(&a)) return same(*i, std::get<Invocation>(b));
  if (const auto* h = std::get_if<HelpRequest>(&a))
    return h->command == std::get<HelpRequest>(b).command;
  if (std::holds_alternative<VersionRequest>(a)) return true;
  const auto& e = std::get<UsageError>(a);
  const auto& f = std::get<UsageError>(b);
  return e.message == f.message && e.command == f.command;
}

// A valid date that its own text gives back.
void check_date(const Date& d) {
  FUZZ_CHECK(back_office::is_valid_date(d));
  const std::optional<Date> again = back_office::parse_date(back_office::date_text(d));
  FUZZ_CHECK(again && back_office::same_date(*again, d));
}

// Some argument after the command, alone or after "name=", that reads as
// the value.
template <class Reads>
bool said(const std::vector<std::string>& args, Reads reads) {
  // Arguments 0 and 1 are the program and the command, so a value found there does not count.
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (reads(a)) return true;
    // The whole argument is tried first, so a path such as "a=b" matches as it stands. Only the
    // first '=' splits: "--format=csv" offers "csv", and "x=a=b" offers "a=b". Which option
    // carried the value is not looked at.
    if (const auto eq = a.find('='); eq != std::string_view::npos && reads(a.substr(eq + 1)))
      return true;
  }
  return false;
}

// Compares dates rather than spellings, so an argument "01/02/1990" counts as saying 1/2/1990.
bool said_date(const std::vector<std::string>& args, const Date& d) {
  return said(args, [&](std::string_view a) {
    const std::optional<Date> p = back_office::parse_date(a);
    return p && back_office::same_date(*p, d);
  });
}

bool said_text(const std::vector<std::string>& args, const std::string& text) {
  return said(args, [&](std::string_view a) { return a == text; });
}

bool said_account(const std::vector<std::string>& args, int32_t account) {
  return said(args, [&](std::string_view a) {
    int32_t n = 0;
    const auto [end, error] = std::from_chars(a.data(), a.data() + a.size(), n);
    // from_chars stops at the first character that is no digit, so the end must be reached: "12x"
    // is refused although it reads 12. "007" says account 7, and a number beyond int32 sets the
    // error.
    return !a.empty() && error == std::errc() && end == a.data() + a.size() && n == account;
  });
}

// The command line that asks for exactly this, options first and every
// positional argument after "--", whatever it begins with.
std::vector<std::string> written_out(const Invocation& inv) {
  std::vector<std::string> args{"kastero-files", command_name(inv.command)};
  // The table format is left unsaid, because commands that take no format hold it too.
  if (inv.format != Format::table)
    args.push_back(std::string("--format=") + format_name(inv.format));
  if (inv.from) args.insert(args.end(), {"--from", back_office::date_text(*inv.from)});
  if (inv.to) args.insert(args.end(), {"--to", back_office::date_text(*inv.to)});
  if (inv.replace) args.emplace_back("--replace");
  if (inv.by_operator) args.emplace_back("--by-operator");
  // Three states: absent writes neither option, true and false write one each, so an unsaid choice
  // stays distinct from a stated one.
  if (inv.progress) args.emplace_back(*inv.progress ? "--progress" : "--no-progress");
  if (inv.of_account) args.insert(args.end(), {"--account", std::to_string(*inv.of_account)});
  if (inv.digest) args.insert(args.end(), {"--digest", kastero::digest_line(*inv.digest)});
  args.emplace_back("--");
  // The command's own positional arguments come first and the book last; commands under default
  // have only the book.
  switch (inv.command) {
    case Command::statement:
      args.push_back(std::to_string(inv.account));
      break;
    case Command::day:
      args.push_back(back_office::date_text(inv.day));
      break;
    case Command::backup:
      args.push_back(inv.dest);
      break;
    case Command::copy:
      args.push_back(inv.source);
      args.push_back(inv.target);
      break;
    default:
      break;
  }
  // An absent book is left out rather than written as an empty argument. For copy it is always
  // absent, as check_invocation has required before this is called.
  if (inv.book) args.push_back(*inv.book);
  return args;
}

// Works in two steps: each field is held against the command and the arguments, then the
// Invocation is written out and parsed again. Fields the command does not take must still have
// their default values.
void check_invocation(const std::vector<std::string>& args, const Invocation& inv) {
  FUZZ_CHECK(args.size() >= 2 && args[1] == command_name(inv.command));
  const bool statement = inv.command == Command::statement;
  const bool history = inv.command == Command::history;
  const bool takes_format =
      statement || history || inv.command == Command::accounts || inv.command == Command::fragments;

  FUZZ_CHECK(!inv.book || (!inv.book->empty() && said_text(args, *inv.book)));
  FUZZ_CHECK(inv.command != Command::copy || !inv.book);
  FUZZ_CHECK(takes_format || inv.format == Format::table);
  FUZZ_CHECK(!inv.replace || inv.command == Command::backup || inv.command == Command::copy);
  FUZZ_CHECK(!inv.by_operator || inv.command == Command::day);
  FUZZ_CHECK(!inv.digest || inv.command == Command::audit);
  FUZZ_CHECK(!inv.of_account ||
             (history && *inv.of_account >= 1 && said_account(args, *inv.of_account)));
  // Only a format other than table must have been said, since table is also what an Invocation has
  // when no argument names one.
  if (inv.format != Format::table) FUZZ_CHECK(said_text(args, format_name(inv.format)));

  // Account numbers start at 1, so 0 marks a command other than statement; the account that
  // history filters by is of_account, not this field.
  FUZZ_CHECK(statement ? inv.account >= 1 && said_account(args, inv.account) : inv.account == 0);
  FUZZ_CHECK(statement || history || (!inv.from && !inv.to));
  if (inv.from) {
    check_date(*inv.from);
    FUZZ_CHECK(said_date(args, *inv.from));
  }
  if (inv.to) {
    check_date(*inv.to);
    FUZZ_CHECK(said_date(args, *inv.to));
  }
  // Equal ends are allowed and make a range of one day.
  if (inv.from && inv.to)
    FUZZ_CHECK(back_office::date_order(*inv.from) <= back_office::date_order(*inv.to));

  if (inv.command == Command::day) {
    check_date(inv.day);
    FUZZ_CHECK(said_date(args, inv.day));
  } else {
    FUZZ_CHECK(back_office::same_date(inv.day, Date{}));
  }
  if (inv.command == Command::backup) {
    FUZZ_CHECK(!inv.dest.empty() && said_text(args, inv.dest));
  } else {
    FUZZ_CHECK(inv.dest.empty());
  }
  if (inv.command == Command::copy) {
    FUZZ_CHECK(!inv.source.empty() && said_text(args, inv.source));
    FUZZ_CHECK(!inv.target.empty() && said_text(args, inv.target));
  } else {
    FUZZ_CHECK(inv.source.empty() && inv.target.empty());
  }

  // The new arguments may differ from the original ones in order and spelling; only the Invocation
  // must match. This also catches what said_text cannot, such as source and target exchanged: "A
  // B" read as B, A would be written "B A" and read as A, B.
  const ParsedCommandLine again = parse(written_out(inv));
  const Invocation* same_again = std::get_if<Invocation>(&again);
  FUZZ_CHECK(same_again != nullptr && same(*same_again, inv));
}

void run(const uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = split(data, size);
  const ParsedCommandLine parsed = parse(args);
  // The second parse gets freshly allocated blocks, so an answer that depends on addresses or on
  // state left by the first can show up as a difference.
  FUZZ_CHECK(same(parsed, parse(args)));

  if (const auto* inv = std::get_if<Invocation>(&parsed)) {
    check_invocation(args, *inv);
  } else if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    FUZZ_CHECK(args.size() >= 2);
    // The command may be a later argument or args[1] itself, and said_text starts after args[1],
    // so both places are tried. Without a command the help text must still not be empty.
    if (help->command)
      FUZZ_CHECK(said_text(args, command_name(*help->command)) ||
                 args[1] == command_name(*help->command));
    FUZZ_CHECK(!back_office::help_text(help->command).empty());
  } else if (std::holds_alternative<VersionRequest>(parsed)) {
    FUZZ_CHECK(args.size() >= 2 && args[1] == "--version");
  } else {
    // Fewer than two arguments must end here, since each of the other three outcomes requires
    // args[1].
    const auto& error = std::get<UsageError>(parsed);
    FUZZ_CHECK(!error.message.empty());
    if (error.command) FUZZ_CHECK(args.size() >= 2 && args[1] == command_name(*error.command));
    // rfind from position 0 tests only the start of the text, so this is a prefix check, made with
    // or without a known command.
    FUZZ_CHECK(back_office::usage_text(error.command).rfind("usage: kastero-files ", 0) == 0);
  }
}

}  // namespace
}  // namespace kastero::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  kastero::fuzzing::run(data, size);
  return 0;
}
