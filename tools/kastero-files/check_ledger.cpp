// check, second pass: every entry of KASTERO.DAT, by several workers at once.

#include <vector>

#include "check.hpp"
#include "entry_checker.hpp"

namespace kastero::back_office {

BlockScan check_ledger_file(const std::string& path, AccountIndex* index, Findings& findings) {
  const unsigned workers = worker_count(8);
  // Each worker checks the entries of its own accounts, all of them, in
  // file order; so every account's entries are seen in order by one worker.
  std::vector<Findings> found(workers);
  std::vector<EntryChecker> checkers;
  for (unsigned w = 0; w < workers; ++w) checkers.emplace_back(index, found[w]);
  const BlockScan scan = scan_blocks(
      path.c_str(), LedgerEntry::record_size, workers,
      [&](unsigned worker, const unsigned char* records, std::size_t count, long first) {
        checkers[worker].check_block(records, count, first, worker, workers);
      });
  for (Findings& f : found) findings.merge(std::move(f));
  check_file_end(DataFile::ledger, scan, findings);
  return scan;
}

}  // namespace kastero::back_office
