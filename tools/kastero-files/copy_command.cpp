// kastero-files copy: a whole book from a folder or a database into a
// folder or a database.

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/database_images.hpp"
#include "book/save_journal.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "file_run.hpp"
#include "files/data_lock.hpp"
#include "files/open_file.hpp"
#include "folder_pair.hpp"
#include "run.hpp"
#include "side_files.hpp"
#include "trail_source.hpp"

namespace kastero::back_office {

namespace {

// The book to copy as the files hold it, and what check finds in it, with
// its audit trail.
struct Source {
  FileImages images;
  CheckResult check;
  Problem problem;
  TrailImages trail;  // its lines and its stock-taking's snapshot; `book` unused
};

// A folder's trail and snapshot, read with its files.
Problem take_folder_trail(const DataFolder& folder, TrailImages& trail) {
  std::optional<ReplayedBook> stock;
  if (std::optional<std::string> path = read_folder_trail(folder, trail.lines, stock))
    return "cannot read " + *path;
  if (stock) {
    trail.stock.master = std::move(stock->master);
    trail.stock.ledger = std::move(stock->ledger);
  }
  return std::nullopt;
}

// A folder's files are taken into memory between two saves and checked
// there: what is copied is exactly what was checked.
Problem take_folder(const DataFolder& folder, const std::string& shown, Source& s,
                    Progress& progress) {
  bool master_missing = false, ledger_missing = false;
  if (Problem p = read_whole_file(folder.master_path(), s.images.master, master_missing)) return p;
  if (Problem p = read_whole_file(folder.ledger_path(), s.images.ledger, ledger_missing)) return p;
  const BookFiles files{RecordFile::image(folder.master_path(), s.images.master, master_missing),
                        RecordFile::image(folder.ledger_path(), s.images.ledger, ledger_missing),
                        &folder, shown};
  s.check = check_book(files, check_threads(), &progress);
  return take_folder_trail(folder, s.trail);
}

std::optional<Source> read_source(const BookSource& from, std::ostream& err, Progress& progress) {
  Source s;
  if (from.is_database()) {
    std::string reason;
    if (!read_trail_images(from.name(), s.trail, reason)) {
      tell_unreadable_database(from, reason, err);
      return std::nullopt;
    }
    s.images = std::move(s.trail.book);
    const BookFiles files{RecordFile::image(master_file_name, s.images.master),
                          RecordFile::image(ledger_file_name, s.images.ledger), nullptr,
                          from.shown()};
    s.check = check_book(files, check_threads(), &progress);
    return s;
  }
  const DataFolder& folder = from.folder();
  if (!folder.usable(err)) return std::nullopt;
  s.problem = read_consistently(folder, err,
                                [&] { return take_folder(folder, from.shown(), s, progress); });
  if (s.problem) {
    err << "kastero-files: " << *s.problem << '\n';
    return std::nullopt;
  }
  return s;
}

std::string held_words(int64_t accounts, int64_t entries) {
  return std::to_string(accounts) + (accounts == 1 ? " account and " : " accounts and ") +
         std::to_string(entries) + (entries == 1 ? " entry" : " entries");
}

void tell_not_empty(const BookSource& to, int64_t accounts, int64_t entries, std::ostream& err) {
  err << "kastero-files: " << to.shown() << " already holds " << held_words(accounts, entries)
      << "; --replace replaces them\n";
}

// How the trail went: carried into TO, or not because TO keeps its own.
struct Written {
  int status = exit_problems;
  bool trail_carried = false, own_trail = false;
};

Written write_database(const BookSource& to, const FileImages& images, bool replace,
                       const TrailImages* trail, std::ostream& err) {
  std::string reason;
  const ImportResult r = write_file_images(to.name(), images, replace, reason, trail);
  switch (r.outcome) {
    case Imported::done:
      return {exit_ok, r.trail_carried, r.own_trail > 0};
    case Imported::not_empty:
      tell_not_empty(to, r.accounts, r.entries, err);
      return {};
    case Imported::failed:
      break;
  }
  err << "kastero-files: cannot write the book " << to.shown() << ": " << reason << '\n';
  return {};
}

// The length of a file, 0 for one that is not there.
std::optional<int64_t> length_of(const std::string& path) {
  OpenFile file(path.c_str(), OpenMode::read);
  if (file.missing()) return 0;
  const int64_t length = file.ok() ? file_system().size(file.handle()) : -1;
  if (length < 0) return std::nullopt;
  return length;
}

Written write_folder(const BookSource& to, const FileImages& images, bool replace,
                     const TrailImages* trail, std::ostream& err) {
  const DataFolder& folder = to.folder();
  if (Problem p = make_folder(folder.dir())) {
    err << "kastero-files: " << *p << '\n';
    return {};
  }
  if (!folder.usable(err)) return {};
  // No counter saves there while the pair is replaced.
  const DataLock lock(folder.lock_path().c_str());
  if (!lock.held()) {
    err << "kastero-files: cannot take the data lock " << folder.lock_path() << ": "
        << std::strerror(errno) << '\n';
    return {};
  }
  // The counter would finish that save over the new files.
  switch (journal_state(folder)) {
    case JournalState::none:
      break;
    case JournalState::pending:
      err << "kastero-files: " << to.shown()
          << " has a save cut short in its journal; start the counter there once to put it "
             "right\n";
      return {};
    case JournalState::unreadable:
      err << "kastero-files: cannot read the journal " << folder.path(journal_file_name) << '\n';
      return {};
  }
  const std::optional<int64_t> master = length_of(folder.master_path());
  const std::optional<int64_t> ledger = length_of(folder.ledger_path());
  if (!master || !ledger) {
    err << "kastero-files: cannot read " << (master ? folder.ledger_path() : folder.master_path())
        << ": " << std::strerror(errno) << '\n';
    return {};
  }
  if (!replace && (*master > 0 || *ledger > 0)) {
    // Whole records; a fragment counts as one more.
    const auto records = [](int64_t length, std::size_t size) {
      return (length + static_cast<int64_t>(size) - 1) / static_cast<int64_t>(size);
    };
    tell_not_empty(to, records(*master, AccountRecord::size), records(*ledger, LedgerEntry::size),
                   err);
    return {};
  }
  // The trail a folder has is never replaced; one only comes in where
  // there is none.
  Written w{exit_ok};
  const bool given = trail != nullptr && !trail->lines.empty();
  if (given) {
    const std::optional<int64_t> own = length_of(folder.path(trail_file_name));
    if (!own) {
      err << "kastero-files: cannot read " << folder.path(trail_file_name) << ": "
          << std::strerror(errno) << '\n';
      return {};
    }
    w.own_trail = *own > 0;
  }
  Problem p = write_pair_parts(folder, images.master, images.ledger);
  if (!p && given && !w.own_trail) {
    TrailParts parts;
    p = write_trail_parts(folder, trail->lines, trail->stock.master, trail->stock.ledger, parts);
    if (!p) p = install_backup_parts(folder, parts);
    w.trail_carried = !p;
  } else if (!p) {
    p = install_pair_parts(folder);
  }
  if (p) {
    err << "kastero-files: cannot write the book " << to.shown() << ": " << *p << '\n';
    return {};
  }
  return w;
}

// A folder that has no trail goes into a database as its files are read,
// in bounded memory: checked, then sent, both under the folder's shared
// lock, so what is sent is what was checked. Nothing when the folder has a
// trail, which goes with the book only once audited, in memory.
std::optional<int> stream_into_database(const BookSource& from, const BookSource& to, bool replace,
                                        std::ostream& out, std::ostream& err, Progress& progress) {
  const DataFolder& folder = from.folder();
  const std::optional<int64_t> trail = length_of(folder.path(trail_file_name));
  if (!trail || *trail > 0) return std::nullopt;
  if (!folder.usable(err)) return exit_problems;
  return read_consistently(folder, err, [&]() -> int {
    const BookFiles files{RecordFile::at(folder.master_path()),
                          RecordFile::at(folder.ledger_path()), &folder, from.shown()};
    const CheckResult check = check_book(files, check_threads(), &progress);
    if (check.findings.count() > 0) {
      err << "kastero-files: " << from.shown()
          << " is not as the counter writes it; nothing is copied:\n";
      write_check_report(check, from.shown(), err);
      return exit_problems;
    }
    FileRun master(folder.master_path().c_str(), AccountRecord::size);
    FileRun ledger(folder.ledger_path().c_str(), LedgerEntry::size);
    const auto records = static_cast<uint64_t>(check.master.records + check.ledger.records);
    progress.start("copy", records, Progress::Unit::rows);
    std::string reason;
    const ImportResult r = import_book(to.name(), {&master, &ledger}, replace, reason, nullptr,
                                       [&](uint64_t sent) { progress.update(sent); });
    progress.finish();
    switch (r.outcome) {
      case Imported::done:
        out << "copied " << held_words(check.master.records, check.ledger.records) << " from "
            << from.shown() << " to " << to.shown() << '\n';
        return exit_ok;
      case Imported::not_empty:
        tell_not_empty(to, r.accounts, r.entries, err);
        return exit_problems;
      case Imported::failed:
        break;
    }
    err << "kastero-files: cannot write the book " << to.shown() << ": " << reason << '\n';
    return exit_problems;
  });
}

bool same_book(const BookSource& a, const BookSource& b) {
  if (a.is_database() != b.is_database()) return false;
  if (a.is_database()) return a.name() == b.name();
  std::error_code ec;
  return std::filesystem::equivalent(a.folder().dir(), b.folder().dir(), ec);
}

}  // namespace

int copy_command(const Invocation& args, std::ostream& out, std::ostream& err, Progress& progress) {
  const BookSource from(args.source), to(args.target);
  if (same_book(from, to)) {
    err << "kastero-files: " << from.shown() << " and " << to.shown() << " are the same book\n";
    return exit_problems;
  }
  if (!from.is_database() && to.is_database()) {
    if (const std::optional<int> status =
            stream_into_database(from, to, args.replace, out, err, progress))
      return *status;
  }
  const std::optional<Source> s = read_source(from, err, progress);
  if (!s) return exit_problems;
  if (s->check.findings.count() > 0) {
    err << "kastero-files: " << from.shown()
        << " is not as the counter writes it; nothing is copied:\n";
    write_check_report(s->check, from.shown(), err);
    return exit_problems;
  }
  // The trail goes with the book only when it explains it.
  const TrailImages* trail = nullptr;
  bool trail_left = false;
  if (!s->trail.lines.empty()) {
    const ReplayedBook stock{s->trail.stock.master, s->trail.stock.ledger};
    const bool whole =
        audit_book(s->trail.lines, s->images.master, s->images.ledger, &stock).empty();
    if (whole) trail = &s->trail;
    trail_left = !whole;
  }
  const Written w = to.is_database() ? write_database(to, s->images, args.replace, trail, err)
                                     : write_folder(to, s->images, args.replace, trail, err);
  if (w.status != exit_ok) return w.status;
  out << "copied " << held_words(s->check.master.records, s->check.ledger.records) << " from "
      << from.shown() << " to " << to.shown() << '\n';
  if (w.trail_carried) {
    const std::size_t n = s->trail.lines.size();
    out << "copied the audit trail, " << n << (n == 1 ? " record" : " records") << ", from "
        << from.shown() << " to " << to.shown() << '\n';
    return exit_ok;
  }
  if (trail_left) {
    err << "kastero-files: warning: the audit trail of " << from.shown()
        << " does not explain its book (audit tells why); it is not copied\n";
    return exit_problems;
  }
  if (w.own_trail) {
    err << "kastero-files: warning: " << to.shown()
        << " keeps its own audit trail, which a copy never replaces; the trail of " << from.shown()
        << " is not copied\n";
    return exit_problems;
  }
  return exit_ok;
}

}  // namespace kastero::back_office
