// kastero-files check: both data files against the way the counter writes them.

#include <algorithm>
#include <thread>

#include "book/save_journal.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "files/folder.hpp"
#include "run.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

namespace {

// With four, a large book is checked about as fast as both files can be
// read (bench/ of this tool); more would take cores from other work and
// gain little.
constexpr unsigned max_threads = 4;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The side files of a folder: something kept aside is for the back office
// to look at, and a save cut short leaves the pair as it stood mid-save.
void check_side_files(const Folder& folder, Findings& findings) {
  const KeptFragments fragments = read_kept_fragments(folder);
  if (!fragments.whole)
    findings.add_at_end(DataFile::fragments,
                        "cannot be read, or holds what is no kept fragment, after " +
                            plural(fragments.kept.size(), "fragment", "fragments"));
  else if (fragments.present)
    findings.add(DataFile::fragments, 0,
                 plural(fragments.kept.size(), "fragment", "fragments") +
                     " kept aside by the counter, to look at (kastero-files fragments)");
  switch (journal_state(folder)) {
    case JournalState::none:
      break;
    case JournalState::pending:
      findings.add(DataFile::journal, 0,
                   "a save was cut short; the counter puts it right when it next starts here");
      break;
    case JournalState::unreadable:
      findings.add(DataFile::journal, 0, "cannot be read");
      break;
  }
}

}  // namespace

unsigned check_threads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
}

CheckResult check_book(const BookFiles& files, unsigned threads, Progress* progress) {
  CheckResult r;
  const Folder* folder = files.folder;
  // Both files come with the first account; until then the counter's lock
  // file or journal are all there is of its book.
  const auto absent = [](const RecordFile& f) {
    return f.in_memory() ? f.missing_image() : !file_exists(f.folder(), f.file_name());
  };
  const bool no_account_yet = folder != nullptr && absent(files.master) && absent(files.ledger) &&
                              counter_has_been_here(*folder);
  if (!no_account_yet) {
    const OpenedRecordFile master_file(files.master), ledger_file(files.ledger);
    const auto size = [](const OpenedRecordFile& f) {
      return static_cast<uint64_t>(std::max<int64_t>(f.length(), 0));
    };
    if (progress != nullptr) progress->start("check", size(master_file) + size(ledger_file));
    MasterScan master = check_master_file(master_file, r.findings, threads);
    r.master = master.file;
    AccountIndex index(master.records);
    // Against a master file read only in part, every later entry would pass
    // for one of a missing account.
    AccountIndex* known = r.master.failed ? nullptr : &index;
    r.ledger =
        check_ledger_file(ledger_file, known, r.findings, threads, progress, size(master_file));
    if (progress != nullptr) progress->finish();
    if (!r.master.failed && !r.ledger.failed) check_accounts(master, index, r.findings);
  }
  if (folder != nullptr) check_side_files(*folder, r.findings);
  return r;
}

CheckResult check_folder(const Folder& folder, unsigned threads) {
  const BookFiles files{RecordFile::at(folder, master_file_name),
                        RecordFile::at(folder, ledger_file_name), &folder, folder.dir()};
  return check_book(files, threads);
}

void write_check_report(const CheckResult& r, const std::string& shown, std::ostream& out,
                        std::size_t listed) {
  r.findings.write(out, listed);
  out << plural(r.findings.count(), "finding", "findings") << " in " << shown << ": "
      << r.findings.count(DataFile::master) << " in " << master_file_name << " ("
      << plural(static_cast<std::size_t>(r.master.records), "record", "records") << "), "
      << r.findings.count(DataFile::ledger) << " in " << ledger_file_name << " ("
      << plural(static_cast<std::size_t>(r.ledger.records), "entry", "entries") << ")";
  for (const DataFile side : {DataFile::fragments, DataFile::journal})
    if (r.findings.count(side) > 0)
      out << ", " << r.findings.count(side) << " in " << file_name_of(side);
  out << '\n';
}

int warn_of_findings(const CheckResult& r, const std::string& shown, std::ostream& err,
                     const char* what_follows, std::size_t listed) {
  if (r.findings.count() == 0) return exit_ok;
  err << "kastero-files: warning: " << shown << " is not as the counter writes it; " << what_follows
      << ":\n";
  write_check_report(r, shown, err, listed);
  return exit_problems;
}

int check_command(const BookSource& book, std::ostream& out, std::ostream& err,
                  Progress& progress) {
  const unsigned threads = check_threads();
  // A database's snapshot comes whole, without telling how far it is.
  if (book.is_database()) progress.start_waiting("check: reading the book");
  const std::optional<CheckResult> r = read_book(
      book, err, [&](const BookFiles& files) { return check_book(files, threads, &progress); });
  if (!r) return exit_problems;
  if (r->findings.count() == 0) return exit_ok;
  write_check_report(*r, book.shown(), out);
  return exit_problems;
}

}  // namespace kastero::back_office
