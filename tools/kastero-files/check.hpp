#pragma once
// The passes of check: the master file, the ledger against it, and each
// account against its entries. Each adds what it finds.

#include <cstdint>
#include <string>
#include <vector>

#include "account_index.hpp"
#include "findings.hpp"

namespace kastero::back_office {

// How a pass over one file went.
struct FileScan {
  long records = 0;  // whole records read
  bool present = true;
  bool readable = true;
};

// The first record of each account number, which the counter's lookups use.
struct MasterAccount {
  int32_t account;
  long record;
  float balance;
};

struct MasterScan {
  FileScan file;
  std::vector<MasterAccount> accounts;  // in file order
};

MasterScan check_master_file(const std::string& path, Findings& findings);
// index: nullptr when the master file could not be read, so that no entry
// is taken for one of an account that is not there.
FileScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings);
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings);

// Says a missing or unreadable file, and a trailing fragment.
void check_file_end(DataFile file, const FileScan& scan, std::size_t fragment_bytes,
                    Findings& findings);

}  // namespace kastero::back_office
