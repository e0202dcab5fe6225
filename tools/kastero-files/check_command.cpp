// kastero-files check: both data files against the way the counter writes them.

#include <algorithm>
#include <thread>

#include "check.hpp"
#include "commands.hpp"
#include "run.hpp"

namespace kastero::back_office {

namespace {

// More threads check no faster.
constexpr unsigned max_threads = 16;

std::string plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

CheckResult check_folder(const DataFolder& folder, unsigned threads) {
  CheckResult r;
  MasterScan master = check_master_file(folder.master_path(), r.findings);
  r.master = master.file;
  AccountIndex index(master.records);
  // Against a master file read only in part, every later entry would pass
  // for one of a missing account.
  AccountIndex* known = r.master.failed ? nullptr : &index;
  r.ledger = check_ledger_file(folder.ledger_path(), known, r.findings, threads);
  if (!r.master.failed && !r.ledger.failed) check_accounts(master, index, r.findings);
  return r;
}

int check_command(const DataFolder& folder, std::ostream& out, std::ostream& err) {
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, max_threads);
  const CheckResult r =
      read_consistently(folder, err, [&] { return check_folder(folder, threads); });
  if (r.findings.count() == 0) return exit_ok;
  r.findings.write(out);
  out << plural(r.findings.count(), "finding", "findings") << " in " << folder.dir() << ": "
      << r.findings.count(DataFile::master) << " in INITIAL.DAT ("
      << plural(static_cast<std::size_t>(r.master.records), "record", "records") << "), "
      << r.findings.count(DataFile::ledger) << " in KASTERO.DAT ("
      << plural(static_cast<std::size_t>(r.ledger.records), "entry", "entries") << ")\n";
  return exit_problems;
}

}  // namespace kastero::back_office
