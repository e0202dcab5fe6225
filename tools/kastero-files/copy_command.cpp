// kastero-files copy: a whole book from a folder or a database into a
// folder or a database.

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "book/audit_check.hpp"
#include "book/audit_trail.hpp"
#include "book/database_images.hpp"
#include "book/folder_trail.hpp"
#include "book/save_journal.hpp"
#include "check.hpp"
#include "commands.hpp"
#include "file_run.hpp"
#include "files/data_lock.hpp"
#include "files/open_file.hpp"
#include "folder_pair.hpp"
#include "run.hpp"
#include "side_files.hpp"

namespace kastero::back_office {

namespace {

// The book to copy, read whole with its audit trail, and what check finds
// in it.
struct Source {
  BookImage image;
  CheckResult check;
};

// A folder's book is taken into memory between two saves and checked
// there: what is copied is exactly what was checked.
Problem take_folder(const Folder& folder, const std::string& shown, Source& s, Progress& progress) {
  FileImages& book = s.image.book;
  bool master_missing = false, ledger_missing = false;
  if (Problem p = read_whole_file(folder, master_file_name, book.master, master_missing)) return p;
  if (Problem p = read_whole_file(folder, ledger_file_name, book.ledger, ledger_missing)) return p;
  const BookFiles files{
      RecordFile::image(folder.path(master_file_name), book.master, master_missing),
      RecordFile::image(folder.path(ledger_file_name), book.ledger, ledger_missing), &folder,
      shown};
  s.check = check_book(files, check_threads(), &progress);
  if (const char* unreadable = read_folder_trail(folder, s.image))
    return "cannot read " + folder.path(unreadable);
  return std::nullopt;
}

std::optional<Source> read_source(const BookSource& from, std::ostream& err, Progress& progress) {
  Source s;
  if (from.is_database()) {
    std::string reason;
    if (!read_trail_images(from.name(), s.image, reason)) {
      tell_unreadable_database(from, reason, err);
      return std::nullopt;
    }
    const BookFiles files{RecordFile::image(master_file_name, s.image.book.master),
                          RecordFile::image(ledger_file_name, s.image.book.ledger), nullptr,
                          from.shown()};
    s.check = check_book(files, check_threads(), &progress);
    return s;
  }
  const Folder& folder = from.folder();
  if (!usable(folder, err)) return std::nullopt;
  const Problem problem = read_consistently(
      folder, err, [&] { return take_folder(folder, from.shown(), s, progress); });
  if (problem) {
    err << "kastero-files: " << *problem << '\n';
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
struct Carried {
  int status = exit_problems;
  bool trail_carried = false, own_trail = false;
};

// What an import into TO came to, told on err where it was not done.
Carried told_import(const BookSource& to, const ImportResult& r, const std::string& reason,
                    std::ostream& err) {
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

Carried write_database(const BookSource& to, const FileImages& images, bool replace,
                       const BookImage* trail, std::ostream& err) {
  std::string reason;
  const ImportResult r = write_file_images(to.name(), images, replace, reason, trail);
  return told_import(to, r, reason, err);
}

// A book with findings is not copied: false, and the report on err.
bool checked_whole(const CheckResult& check, const BookSource& from, std::ostream& err) {
  if (check.findings.count() == 0) return true;
  err << "kastero-files: " << from.shown()
      << " is not as the counter writes it; nothing is copied:\n";
  write_check_report(check, from.shown(), err);
  return false;
}

Carried write_folder(const BookSource& to, const FileImages& images, bool replace,
                     const BookImage* trail, std::ostream& err) {
  const Folder& folder = to.folder();
  if (Problem p = make_folder(folder)) {
    err << "kastero-files: " << *p << '\n';
    return {};
  }
  if (!usable(folder, err)) return {};
  // No counter saves there while the pair is replaced.
  const DataLock lock(folder);
  if (!lock.held()) {
    err << "kastero-files: cannot take the data lock " << folder.path(data_lock_file_name) << ": "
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
  const std::optional<uint64_t> master = length_of(folder, master_file_name);
  const std::optional<uint64_t> ledger = length_of(folder, ledger_file_name);
  if (!master || !ledger) {
    err << "kastero-files: cannot read "
        << folder.path(master ? ledger_file_name : master_file_name) << ": " << std::strerror(errno)
        << '\n';
    return {};
  }
  if (!replace && (*master > 0 || *ledger > 0)) {
    // Whole records; a fragment counts as one more.
    const auto records = [](uint64_t length, std::size_t size) {
      return static_cast<int64_t>((length + size - 1) / size);
    };
    tell_not_empty(to, records(*master, AccountRecord::size), records(*ledger, LedgerEntry::size),
                   err);
    return {};
  }
  // The trail a folder has is never replaced; one only comes in where
  // there is none.
  Carried w{exit_ok};
  const bool given = trail != nullptr && !trail->lines.empty();
  if (given) {
    const std::optional<uint64_t> own = length_of(folder, trail_file_name);
    if (!own) {
      err << "kastero-files: cannot read " << folder.path(trail_file_name) << ": "
          << std::strerror(errno) << '\n';
      return {};
    }
    w.own_trail = *own > 0;
  }
  // The saves the journal holds were made on the old pair: on disk with it
  // and let go, so that no start makes them again on the new one.
  if (!checkpoint_save_log(folder, true)) {
    err << "kastero-files: cannot write the journal " << folder.path(journal_file_name) << ": "
        << std::strerror(errno) << '\n';
    return {};
  }
  Problem p = write_pair_parts(folder, images.master, images.ledger);
  if (!p && given && !w.own_trail) {
    TrailParts parts;
    const FileImages none;
    const FileImages& stock = trail->stock ? *trail->stock : none;
    p = write_trail_parts(folder, trail->lines, stock.master, stock.ledger, parts);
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
  const Folder& folder = from.folder();
  const std::optional<uint64_t> trail = length_of(folder, trail_file_name);
  if (!trail || *trail > 0) return std::nullopt;
  if (!usable(folder, err)) return exit_problems;
  return read_consistently(folder, err, [&]() -> int {
    const BookFiles files{RecordFile::at(folder, master_file_name),
                          RecordFile::at(folder, ledger_file_name), &folder, from.shown()};
    const CheckResult check = check_book(files, check_threads(), &progress);
    if (!checked_whole(check, from, err)) return exit_problems;
    FileRun master(folder, master_file_name, AccountRecord::size);
    FileRun ledger(folder, ledger_file_name, LedgerEntry::size);
    const auto records = static_cast<uint64_t>(check.master.records + check.ledger.records);
    progress.start("copy", records, Progress::Unit::rows);
    std::string reason;
    const ImportResult r = import_book(to.name(), {&master, &ledger}, replace, reason, nullptr,
                                       [&](uint64_t sent) { progress.update(sent); });
    progress.finish();
    const int status = told_import(to, r, reason, err).status;
    if (status == exit_ok)
      out << "copied " << held_words(check.master.records, check.ledger.records) << " from "
          << from.shown() << " to " << to.shown() << '\n';
    return status;
  });
}

bool same_book(const BookSource& a, const BookSource& b) {
  if (a.is_database() != b.is_database()) return false;
  if (a.is_database()) return a.name() == b.name();
  std::error_code ec;
  return std::filesystem::equivalent(a.folder().self(), b.folder().self(), ec);
}

}  // namespace

int copy_command(const Invocation& args, std::ostream& out, std::ostream& err, FileSystem& fs,
                 Progress& progress) {
  const BookSource from(args.source, fs), to(args.target, fs);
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
  if (!checked_whole(s->check, from, err)) return exit_problems;
  // The trail goes with the book only when it explains it.
  const BookImage& image = s->image;
  const BookImage* trail = nullptr;
  bool trail_left = false;
  if (!image.lines.empty()) {
    const FileImages none;
    const bool whole = audit_book(image.lines, image.book.master, image.book.ledger,
                                  image.stock ? &*image.stock : &none)
                           .empty();
    if (whole) trail = &image;
    trail_left = !whole;
  }
  const Carried w = to.is_database() ? write_database(to, image.book, args.replace, trail, err)
                                     : write_folder(to, image.book, args.replace, trail, err);
  if (w.status != exit_ok) return w.status;
  out << "copied " << held_words(s->check.master.records, s->check.ledger.records) << " from "
      << from.shown() << " to " << to.shown() << '\n';
  if (w.trail_carried) {
    const std::size_t n = image.lines.size();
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
