#pragma once
// The passes of check: the master file, the ledger against it, and each
// account against its entries; for a folder also its side files. Each adds
// what it finds.

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "account_index.hpp"
#include "book_source.hpp"
#include "findings.hpp"
#include "progress.hpp"
#include "record_file.hpp"

namespace kastero::back_office {

struct MasterScan {
  FileScan file;
  std::vector<MasterAccount> records;  // record n at n - 1
};

// Both files are opened before either is read, so that their sizes are
// known from the start. threads: at most this many read and check a large
// file at once.
MasterScan check_master_file(const OpenedRecordFile& file, Findings& findings, unsigned threads);
// index: nullptr when the master file could not be read, so that no entry
// is taken for one of an account that is not there. progress: told the
// bytes done, `before` and those of the ledger checked so far.
FileScan check_ledger_file(const OpenedRecordFile& file, AccountIndex* index, Findings& findings,
                           unsigned threads, Progress* progress = nullptr, uint64_t before = 0);
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings);

struct CheckResult {
  Findings findings;
  FileScan master, ledger;
};
// Both files of the book, and a folder's side files; the same findings for
// any count of threads. A folder without data files that a counter has
// worked in (its lock file or journal is there) is a book without an
// account yet.
// progress: where it tells how far it is, if anywhere.
CheckResult check_book(const BookFiles& files, unsigned threads, Progress* progress = nullptr);
CheckResult check_folder(const Folder& folder, unsigned threads);
// As many threads as help, at most four.
unsigned check_threads();

// The findings and the summary line, as check prints them; past `listed`
// findings only the count.
void write_check_report(const CheckResult& r, const std::string& shown, std::ostream& out,
                        std::size_t listed = static_cast<std::size_t>(-1));

// Findings of a book that a command reads or copies all the same, on err
// after what it shows: what was shown may be wrong or not the whole book.
// The first `listed` findings and the summary; exit_problems, or exit_ok
// when there are none.
int warn_of_findings(const CheckResult& r, const std::string& shown, std::ostream& err,
                     const char* what_follows, std::size_t listed = 20);

// Says a missing or unreadable file, and a trailing fragment.
void check_file_end(DataFile file, const FileScan& scan, Findings& findings);

}  // namespace kastero::back_office
