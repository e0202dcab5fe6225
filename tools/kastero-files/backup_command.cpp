// kastero-files backup: both data files into another folder, as one pair,
// with the audit trail that explains them.

#include <filesystem>

#include "book/audit_trail.hpp"
#include "book/database_book.hpp"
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
  TrailParts trail;
  CheckResult check;  // of what was copied
};

// Within one consistent state of the book: checks it, and copies it into
// the .part files, with the trail of a database read in the same snapshot.
Copied copy_book(const BookFiles& files, const DataFolder& to, const TrailImages* trail,
                 Progress& progress) {
  Copied c;
  c.check = check_book(files, check_threads(), &progress);
  if (files.master.in_memory()) {
    c.sizes = {files.master.bytes().size(), files.ledger.bytes().size()};
    c.problem = write_pair_parts(to, files.master.bytes(), files.ledger.bytes());
    if (!c.problem && trail != nullptr)
      c.problem =
          write_trail_parts(to, trail->lines, trail->stock.master, trail->stock.ledger, c.trail);
  } else {
    c.problem = copy_pair_parts(*files.folder, to, c.sizes);
    if (!c.problem) c.problem = copy_trail_parts(*files.folder, to, c.trail);
  }
  return c;
}

// A database's tables and trail, read in one snapshot.
std::optional<Copied> copy_database(const BookSource& book, const DataFolder& to, std::ostream& err,
                                    Progress& progress) {
  TrailImages images;
  std::string reason;
  if (!read_trail_images(book.name(), images, reason)) {
    tell_unreadable_database(book, reason, err);
    return std::nullopt;
  }
  const BookFiles files{RecordFile::image(std::string(master_file_name), images.book.master),
                        RecordFile::image(std::string(ledger_file_name), images.book.ledger),
                        nullptr, book.shown()};
  return copy_book(files, to, &images, progress);
}

bool same_folder(const DataFolder& a, const DataFolder& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a.dir(), b.dir(), ec);
}

}  // namespace

int backup_command(const BookSource& book, const Invocation& args, std::ostream& out,
                   std::ostream& err, Progress& progress) {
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
  std::optional<Copied> c = book.is_database()
                                ? copy_database(book, target, err, progress)
                                : read_book(book, err, [&](const BookFiles& files) {
                                    return copy_book(files, target, nullptr, progress);
                                  });
  if (!c) return exit_problems;
  if (!c->problem) c->problem = install_backup_parts(target, c->trail);
  if (c->problem) {
    err << "kastero-files: backup failed: " << *c->problem << '\n';
    return exit_problems;
  }
  out << "copied " << master_file_name << " (" << c->sizes.master << " bytes) and "
      << ledger_file_name << " (" << c->sizes.ledger << " bytes) to " << dest << '\n';
  if (c->trail.trail) {
    out << "copied " << trail_file_name << " (" << c->trail.trail_bytes << " bytes)";
    if (c->trail.stock)
      out << " and " << stock_file_name << " (" << c->trail.stock_bytes << " bytes)";
    out << " to " << dest << '\n';
  }
  return warn_of_findings(c->check, book.shown(), err, "it is copied as it is");
}

}  // namespace kastero::back_office
