#pragma once
// The passes of check: the master file, the ledger against it, and each
// account against its entries. Each adds what it finds.

#include <cstddef>
#include <string>
#include <vector>

#include "account_index.hpp"
#include "data_folder.hpp"
#include "files/record_scanner.hpp"
#include "findings.hpp"

namespace kastero::back_office {

struct FileScan {
  long records = 0;  // whole records read from the start without a gap
  bool missing = false;
  bool failed = false;       // exists but could not be opened or read to its end
  std::size_t fragment = 0;  // bytes after the last whole record
};

// Shows each whole record of the file to each(record, number), numbered
// from 1, up to the end, a trailing fragment or a read error.
template <class Each>
FileScan scan_records(const std::string& path, std::size_t record_size, Each each) {
  FileScan scan;
  RecordScanner scanner(path.c_str(), record_size);
  while (const unsigned char* record = scanner.next()) each(record, ++scan.records);
  scan.missing = scanner.missing();
  scan.failed = scanner.failed();
  scan.fragment = scanner.fragment_bytes();
  return scan;
}

struct MasterScan {
  FileScan file;
  std::vector<MasterAccount> records;  // record n at n - 1
};

MasterScan check_master_file(const std::string& path, Findings& findings);
// index: nullptr when the master file could not be read, so that no entry
// is taken for one of an account that is not there. threads: at most this
// many read and check a large ledger at once.
FileScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings,
                           unsigned threads);
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings);

struct CheckResult {
  Findings findings;
  FileScan master, ledger;
};
// Both files of the folder; the same findings for any count of threads.
CheckResult check_folder(const DataFolder& folder, unsigned threads);

// Says a missing or unreadable file, and a trailing fragment.
void check_file_end(DataFile file, const FileScan& scan, Findings& findings);

}  // namespace kastero::back_office
