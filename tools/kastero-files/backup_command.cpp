// kastero-files backup: both data files into another folder, as one pair.

#include <filesystem>

#include "check.hpp"
#include "commands.hpp"
#include "folder_pair.hpp"
#include "ledger/ledger_file.hpp"
#include "master/master_file.hpp"
#include "run.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

namespace {

struct Copied {
  Problem problem;
  PairSizes sizes;
  CheckResult check;  // of what was copied
};

// Within one consistent state of the book: checks it, and copies it into
// the .part files.
Copied copy_book(const BookFiles& files, const DataFolder& to) {
  Copied c;
  c.check = check_book(files, check_threads());
  if (files.master.in_memory()) {
    c.sizes = {files.master.bytes().size(), files.ledger.bytes().size()};
    c.problem = write_pair_parts(to, files.master.bytes(), files.ledger.bytes());
  } else {
    c.problem = copy_pair_parts(*files.folder, to, c.sizes);
  }
  return c;
}

bool same_folder(const DataFolder& a, const DataFolder& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a.dir(), b.dir(), ec);
}

}  // namespace

int backup_command(const BookSource& book, const Invocation& args, std::ostream& out,
                   std::ostream& err) {
  const std::string& dest = args.dest;
  if (Problem p = make_folder(dest)) {
    err << "kastero-files: " << *p << '\n';
    return exit_problems;
  }
  const DataFolder target(dest);
  if (!target.usable(err)) return exit_problems;
  if (!book.is_database() && same_folder(book.folder(), target)) {
    err << "kastero-files: " << dest << " is the data folder itself\n";
    return exit_problems;
  }
  if (!args.replace) {
    for (const std::string& file : {target.master_path(), target.ledger_path()}) {
      if (file_exists(file)) {
        err << "kastero-files: " << dest << " holds an earlier backup (" << file
            << "); --replace replaces it\n";
        return exit_problems;
      }
    }
  }
  std::optional<Copied> c =
      read_book(book, err, [&](const BookFiles& files) { return copy_book(files, target); });
  if (!c) return exit_problems;
  if (!c->problem) c->problem = install_pair_parts(target);
  if (c->problem) {
    err << "kastero-files: backup failed: " << *c->problem << '\n';
    return exit_problems;
  }
  out << "copied " << master_file_name << " (" << c->sizes.master << " bytes) and "
      << ledger_file_name << " (" << c->sizes.ledger << " bytes) to " << dest << '\n';
  return warn_of_findings(c->check, book.shown(), err, "it is copied as it is");
}

}  // namespace kastero::back_office
