// check, last passes: each account against its ledger entries, and the
// ends of both files.

#include <cmath>

#include "check.hpp"
#include "files/folder.hpp"
#include "money_text.hpp"

namespace kastero::back_office {

// Needs the index as the whole ledger pass left it: after a ledger read only in part, accounts
// would wrongly seem to have no entry or an old balance. check_book therefore skips this when
// either file failed.
void check_accounts(const MasterScan& master, AccountIndex& index, Findings& findings) {
  for (std::size_t i = 0; i < master.records.size(); ++i) {
    const MasterAccount& a = master.records[i];
    const long record = static_cast<long>(i) + 1;
    // A repeated record is passed over, as the entries are held against the first record of that
    // number.
    const AccountState* state = a.repeated ? nullptr : index.find(a.account);
    if (state == nullptr) continue;
    if (state->start == AccountState::no_entry) {
      findings.add(DataFile::master, record,
                   "account " + std::to_string(a.account) + " has no ledger entry");
    } else if (std::isfinite(a.balance) && a.balance != state->last_balance) {
      // The balances must match exactly, with no tolerance. One that is not finite was already
      // reported by check_record.
      findings.add(DataFile::master, record,
                   "balance " + exact_money(a.balance) + " of account " +
                       std::to_string(a.account) + " is not the " +
                       exact_money(state->last_balance) + " of its last entry, " +
                       ledger_file_name + " entry " + std::to_string(state->last_entry));
    }
  }
}

void check_file_end(DataFile file, const FileScan& scan, Findings& findings) {
  const std::string after =
      std::string(file == DataFile::master ? " after record " : " after entry ") +
      std::to_string(scan.records);
  // At most one finding comes of this. A failed read hides the fragment, since its leftover bytes
  // may be a record cut by the failure.
  if (scan.missing)
    findings.add(file, 0, "does not exist");
  else if (scan.failed)
    findings.add_at_end(file, "cannot be read" + after);
  else if (scan.fragment > 0)
    findings.add_at_end(
        file, "a trailing fragment of " + std::to_string(scan.fragment) + " bytes" + after);
}

}  // namespace kastero::back_office
