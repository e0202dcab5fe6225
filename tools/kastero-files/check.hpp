#pragma once
// The passes of check: the master file, the ledger against it, and each
// account against its entries. Each adds what it finds.

#include <string>
#include <vector>

#include "account_index.hpp"
#include "block_pipeline.hpp"
#include "findings.hpp"

namespace kastero::back_office {

struct MasterScan {
  BlockScan file;
  std::vector<MasterAccount> records;  // record n at n - 1
};

MasterScan check_master_file(const std::string& path, Findings& findings);
// index: nullptr when the master file could not be read, so that no entry
// is taken for one of an account that is not there.
BlockScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings);
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings);

// Says a missing or unreadable file, and a trailing fragment.
void check_file_end(DataFile file, const BlockScan& scan, Findings& findings);

}  // namespace kastero::back_office
