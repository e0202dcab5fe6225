// check, last passes: each account against its ledger entries, and the
// ends of both files.

#include <cmath>

#include "check.hpp"
#include "money_text.hpp"

namespace kastero::back_office {

void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings) {
  for (const MasterAccount& a : master.accounts) {
    const AccountState* state = index.find(a.account);
    if (state == nullptr) continue;
    if (state->start == AccountState::no_entry) {
      findings.add(DataFile::master, a.record,
                   "account " + std::to_string(a.account) + " has no ledger entry");
    } else if (std::isfinite(a.balance) && a.balance != state->last_balance) {
      findings.add(DataFile::master, a.record,
                   "balance " + exact_money(a.balance) + " of account " +
                       std::to_string(a.account) + " is not the " +
                       exact_money(state->last_balance) + " of its last entry, KASTERO.DAT entry " +
                       std::to_string(state->last_entry));
    }
  }
}

void check_file_end(DataFile file, const FileScan& scan, std::size_t fragment_bytes,
                    Findings& findings) {
  const std::string after =
      std::string(file == DataFile::master ? " after record " : " after entry ") +
      std::to_string(scan.records);
  if (!scan.present)
    findings.add(file, 0, "does not exist");
  else if (!scan.readable)
    findings.add_at_end(file, "cannot be read" + after);
  else if (fragment_bytes > 0)
    findings.add_at_end(
        file, "a trailing fragment of " + std::to_string(fragment_bytes) + " bytes" + after);
}

}  // namespace kastero::back_office
