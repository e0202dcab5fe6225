/*
 * Turns a command line into one exit status. Help, version and usage errors are answered at once;
 * an invocation goes on to the function of its command, with the book it names chosen on the way,
 * except for a copy, which is handed the file system itself. What a command writes to its error
 * stream passes through a buffer tied to the progress line, and the output is flushed and tested
 * last, so that lost results show in the status.
 */
#include "run.hpp"

#include "command_line.hpp"
#include "commands.hpp"
#include "progress.hpp"

namespace kastero::back_office {

namespace {

int dispatch(const Invocation& args, std::ostream& out, std::ostream& err, FileSystem& fs,
             Progress& progress) {
  if (args.command == Command::copy) return copy_command(args, out, err, fs, progress);
  const BookSource book = BookSource::chosen(args.book, fs);
  switch (args.command) {
    case Command::check:
      return check_command(book, out, err, progress);
    case Command::accounts:
      return accounts_command(book, args.format, out, err);
    case Command::statement:
      return statement_command(book, args, out, err);
    case Command::day:
      return day_command(book, args, out, err);
    case Command::history:
      return history_command(book, args, out, err);
    case Command::audit:
      return audit_command(book, args, out, err, progress);
    case Command::digest:
      return digest_command(book, out, err);
    case Command::backup:
      return backup_command(book, args, out, err, progress);
    case Command::fragments:
      return fragments_command(book, args.format, out, err);
    case Command::init:
      return init_command(book, out, err);
    // Returned above, before a book was chosen.
    case Command::copy:
      break;
  }
  return exit_usage;
}

}  // namespace

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, FileSystem& fs,
        int progress_fd) {
  const ParsedCommandLine parsed = parse_command_line(argc, argv);
  if (const auto* help = std::get_if<HelpRequest>(&parsed)) {
    out << help_text(help->command);
    return exit_ok;
  }
  if (std::holds_alternative<VersionRequest>(parsed)) {
    out << "kastero-files " KASTERO_VERSION "\n";
    return exit_ok;
  }
  if (const auto* error = std::get_if<UsageError>(&parsed)) {
    err << "kastero-files: " << error->message << '\n'
        << usage_text(error->command) << "Try 'kastero-files --help'.\n";
    return exit_usage;
  }
  // The other three outcomes have returned by now; std::get would throw on any of them.
  const Invocation& args = std::get<Invocation>(parsed);
  Progress progress(progress_fd,
                    takes_progress(args.command) && Progress::wanted(args.progress, progress_fd));
  // Every message on err clears the line first.
  ClearingProgress clearing(err.rdbuf(), progress);
  // Declared after progress and clearing, so it is destroyed before both of them.
  std::ostream guarded(&clearing);
  const int status = dispatch(args, out, guarded, fs, progress);
  progress.finish();
  // A write error may show only once buffered output goes out, so the flush comes before the test.
  // A failure here replaces the command's own status, even exit_ok.
  out.flush();
  if (!out) {
    err << "kastero-files: cannot write the output\n";
    return exit_problems;
  }
  return status;
}

}  // namespace kastero::back_office
