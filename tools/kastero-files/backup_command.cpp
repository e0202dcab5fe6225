// kastero-files backup: both data files into another folder, as one pair.

#include <filesystem>

#include "commands.hpp"
#include "file_copy.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "run.hpp"

namespace kastero::back_office {

namespace {

struct Copied {
  Problem problem;
  std::uint64_t master_bytes = 0;
  std::uint64_t ledger_bytes = 0;
};

// The new copies stand beside the old ones until both are whole and checked.
std::string part_name(const std::string& path) {
  return path + ".part";
}

// Under the data lock: copies both and compares each with its original,
// which cannot change meanwhile.
Copied copy_pair(const DataFolder& from, const DataFolder& to) {
  Copied c;
  const std::string files[2][2] = {{from.master_path(), to.master_path()},
                                   {from.ledger_path(), to.ledger_path()}};
  std::uint64_t* sizes[2] = {&c.master_bytes, &c.ledger_bytes};
  for (int i = 0; i < 2 && !c.problem; ++i) {
    c.problem = copy_file(files[i][0], part_name(files[i][1]), *sizes[i]);
    if (!c.problem) c.problem = compare_files(files[i][0], part_name(files[i][1]));
  }
  return c;
}

// After the lock: on disk first, then in place, then the names on disk.
Problem install_pair(const DataFolder& to) {
  const std::string finals[2] = {to.master_path(), to.ledger_path()};
  for (const std::string& f : finals)
    if (Problem p = sync_file(part_name(f))) return p;
  for (const std::string& f : finals)
    if (Problem p = rename_file(part_name(f), f)) return p;
  return sync_folder(to.dir());
}

bool same_folder(const DataFolder& a, const DataFolder& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a.dir(), b.dir(), ec);
}

}  // namespace

int backup_command(const DataFolder& folder, const std::string& dest, std::ostream& out,
                   std::ostream& err) {
  const DataFolder target(dest);
  if (!target.usable(err)) return exit_problems;
  if (same_folder(folder, target)) {
    err << "kastero-files: " << dest << " is the data folder itself\n";
    return exit_problems;
  }
  Copied c = read_consistently(folder, err, [&] { return copy_pair(folder, target); });
  if (!c.problem) c.problem = install_pair(target);
  if (c.problem) {
    err << "kastero-files: backup failed: " << *c.problem << '\n';
    return exit_problems;
  }
  out << "copied " << master_file_name << " (" << c.master_bytes << " bytes) and "
      << ledger_file_name << " (" << c.ledger_bytes << " bytes) to " << dest << '\n';
  return exit_ok;
}

}  // namespace kastero::back_office
