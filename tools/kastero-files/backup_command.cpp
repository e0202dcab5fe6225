// kastero-files backup: both data files into another folder, as one pair,
// with the audit trail that explains them, and the mark that makes the
// folder a backup (backup_mark.hpp); never into a live book.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "backup_mark.hpp"
#include "book/audit_trail.hpp"
#include "book/database_images.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "files/open_file.hpp"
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
Copied copy_book(const BookFiles& files, const Folder& to, const BookImage* trail,
                 Progress& progress) {
  Copied c;
  c.check = check_book(files, check_threads(), &progress);
  if (files.master.in_memory()) {
    c.sizes = {files.master.bytes().size(), files.ledger.bytes().size()};
    c.problem = write_pair_parts(to, files.master.bytes(), files.ledger.bytes());
    if (!c.problem && trail != nullptr) {
      const FileImages none;
      const FileImages& stock = trail->stock ? *trail->stock : none;
      c.problem = write_trail_parts(to, trail->lines, stock.master, stock.ledger, c.trail);
    }
  } else {
    c.problem = copy_pair_parts(*files.folder, to, c.sizes);
    if (!c.problem) c.problem = copy_trail_parts(*files.folder, to, c.trail);
  }
  return c;
}

// A database's tables and trail, read in one snapshot.
std::optional<Copied> copy_database(const BookSource& book, const Folder& to, std::ostream& err,
                                    Progress& progress) {
  BookImage images;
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

bool same_folder(const Folder& a, const Folder& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a.self(), b.self(), ec);
}

// What the mark says the backup is of: a folder wherever it was run from.
std::string book_backed_up(const BookSource& book) {
  if (book.is_database()) return book.shown();
  const std::string& dir = book.folder().dir();
  std::error_code ec;
  std::filesystem::path whole = std::filesystem::absolute(dir.empty() ? "." : dir, ec);
  if (ec) return book.shown();
  whole = whole.lexically_normal();
  if (!whole.has_filename()) whole = whole.parent_path();  // "/srv/book/"
  return whole.string();
}

std::string now_text() {
  const std::time_t now = audit_now();
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The copied files' .part files are there. Files of the book that the
// backup has not, left by an earlier one, come out empty so that nothing
// of it is replayed or read beside the new pair; the mark comes last, with
// every file the backup holds, and only then is each put in place, the
// mark last of all.
Problem install_backup(const Folder& to, const TrailParts& trail, const std::string& book) {
  std::vector<std::string> finals{master_file_name, ledger_file_name};
  if (trail.trail) finals.emplace_back(trail_file_name);
  if (trail.stock) finals.emplace_back(stock_file_name);
  BackupMark mark{.book = book, .made = now_text(), .files = {}};
  for (const std::string& name : finals) {
    MarkedFile file{.name = name, .bytes = 0, .sha256 = {}};
    if (Problem p = digest_file(to, part_file_name(name), file)) return p;
    mark.files.push_back(std::move(file));
  }
  for (const std::string& name : book_file_names()) {
    if (std::find(finals.begin(), finals.end(), name) != finals.end()) continue;
    const OpenFile left(to, name, OpenMode::read);
    if (left.missing()) continue;
    if (left.ok() && left.size() == 0) continue;
    if (Problem p = write_whole_file(to, part_file_name(name), {})) return p;
    finals.push_back(name);
  }
  const std::string text = mark_text(mark);
  const std::vector<unsigned char> bytes(text.begin(), text.end());
  const std::string mark_part = part_file_name(backup_mark_file_name);
  if (Problem p = write_whole_file(to, mark_part, bytes)) return p;
  if (Problem p = compare_file(to, mark_part, bytes)) return p;
  finals.emplace_back(backup_mark_file_name);
  return install_parts(to, finals);
}

}  // namespace

int backup_command(const BookSource& book, const Invocation& args, std::ostream& out,
                   std::ostream& err, Progress& progress) {
  const std::string& dest = args.dest;
  const Folder target(book.folder().fs(), dest);
  if (Problem p = make_folder(target)) {
    err << "kastero-files: " << *p << '\n';
    return exit_problems;
  }
  if (!usable(target, err)) return exit_problems;
  if (!book.is_database() && same_folder(book.folder(), target)) {
    err << "kastero-files: " << dest << " is the data folder itself\n";
    return exit_problems;
  }
  // One backup at a time into a folder: two would mix their files. The
  // folder's own lock, which no counter takes.
  OpenFile folder(target.fs(), target.self(), OpenMode::directory);
  if (!folder.ok() || !target.fs().lock(folder.handle())) {
    if (folder.ok() && errno == EWOULDBLOCK)
      err << "kastero-files: another backup is being written into " << dest << '\n';
    else
      err << "kastero-files: cannot lock the folder " << dest << ": " << std::strerror(errno)
          << '\n';
    return exit_problems;
  }
  const DestinationVerdict there = look_at_destination(target, dest);
  switch (there.kind) {
    case Destination::fresh:
      break;
    case Destination::refused:
      err << "kastero-files: " << there.refusal << '\n';
      return exit_problems;
    case Destination::backup:
    case Destination::unfinished:
      if (args.replace) break;
      err << "kastero-files: " << dest
          << (there.kind == Destination::backup ? " holds an earlier backup of "
                                                : " holds an unfinished backup of ")
          << there.mark.book << (there.kind == Destination::backup ? ", made " : ", begun ")
          << there.mark.made << "; --replace replaces it\n";
      return exit_problems;
  }
  std::optional<Copied> c = book.is_database()
                                ? copy_database(book, target, err, progress)
                                : read_book(book, err, [&](const BookFiles& files) {
                                    return copy_book(files, target, nullptr, progress);
                                  });
  if (!c) return exit_problems;
  // A counter started there while the files were copied: it is a live book now.
  if (!c->problem && file_exists(target, data_lock_file_name)) {
    err << "kastero-files: " << counter_has_worked_there(target, dest) << '\n';
    return exit_problems;
  }
  if (!c->problem) c->problem = install_backup(target, c->trail, book_backed_up(book));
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
