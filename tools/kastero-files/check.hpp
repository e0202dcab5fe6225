#pragma once
// The passes of check: the master file, the ledger against it, and each
// account against its entries. Each adds what it finds.

#include <string>
#include <vector>

#include "account_index.hpp"
#include "data_folder.hpp"
#include "findings.hpp"
#include "range_reader.hpp"

namespace kastero::back_office {

struct MasterScan {
  BlockScan file;
  std::vector<MasterAccount> records;  // record n at n - 1
};

// threads: at most this many read a large file at once.
MasterScan check_master_file(const std::string& path, Findings& findings, unsigned threads);
// index: nullptr when the master file could not be read, so that no entry
// is taken for one of an account that is not there.
BlockScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings,
                            unsigned threads);
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings);

struct CheckResult {
  Findings findings;
  BlockScan master, ledger;
};
// Both files of the folder, by at most `threads` threads at once; the same
// findings for any count.
CheckResult check_folder(const DataFolder& folder, unsigned threads);

// Says a missing or unreadable file, and a trailing fragment.
void check_file_end(DataFile file, const BlockScan& scan, Findings& findings);

}  // namespace kastero::back_office
