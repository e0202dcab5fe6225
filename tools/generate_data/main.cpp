// kastero-generate FOLDER ACCOUNTS ENTRIES
//
// Writes FOLDER/INITIAL.DAT with accounts 1..ACCOUNTS and FOLDER/KASTERO.DAT
// with ENTRIES ledger entries: the opening entry of every account first,
// then transactions going round the accounts, dated one day apart per
// round, as a book that has been kept for a while would look.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/block_writer.hpp"
#include "files/file_system.hpp"
#include "files/open_file.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_master.hpp"

namespace {

using namespace kastero;

bool write_master(const std::string& name, long accounts) {
  OpenFile file(name.c_str(), OpenMode::rewrite);
  if (!file.ok()) return false;
  BlockWriter out(file.handle());
  AccountMaster m;
  for (long a = 1; a <= accounts; ++a) {
    m.account_no = static_cast<int32_t>(a);
    std::snprintf(m.holder_name, sizeof m.holder_name, "HOLDER %ld", a);
    std::snprintf(m.holder_address, sizeof m.holder_address, "%ld MARKET ROAD, PUNE", a);
    m.balance = static_cast<float>(500 + a % 10000);
    unsigned char record[AccountMaster::record_size];
    m.encode(record);
    if (!out.put(record, sizeof record)) return false;
  }
  return out.flush() && file_system().sync(file.handle()) && file.close();
}

bool write_ledger(const std::string& name, long accounts, long entries) {
  OpenFile file(name.c_str(), OpenMode::rewrite);
  if (!file.ok()) return false;
  BlockWriter out(file.handle());
  LedgerEntry e;
  for (long i = 0; i < entries; ++i) {
    long round = i / accounts;
    long days = round;
    e.account_no = static_cast<int32_t>(i % accounts + 1);
    std::memset(e.particular, 0, sizeof e.particular);
    std::strcpy(e.particular, round == 0 ? "INITIAL" : (i % 2 != 0 ? "CASH" : "CHEQUE"));
    e.day = static_cast<int32_t>(days % 28 + 1);
    e.month = static_cast<int32_t>(days / 28 % 12 + 1);
    e.year = static_cast<int32_t>(1997 + days / (28 * 12));
    e.kind = round == 0 || i % 3 != 0 ? 'D' : 'W';
    e.interest = 0;
    e.amount = static_cast<float>(100 + i % 900);
    e.balance = static_cast<float>(500 + i % 10000);
    unsigned char record[LedgerEntry::record_size];
    e.encode(record);
    if (!out.put(record, sizeof record)) return false;
  }
  return out.flush() && file_system().sync(file.handle()) && file.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kastero-generate FOLDER ACCOUNTS ENTRIES\n");
    return 2;
  }
  std::string folder = argv[1];
  long accounts = std::atol(argv[2]);
  long entries = std::atol(argv[3]);
  if (accounts < 1 || entries < 0) {
    std::fprintf(stderr, "kastero-generate: ACCOUNTS must be 1 or more, ENTRIES 0 or more\n");
    return 2;
  }
  if (!write_master(folder + "/" + master_file_name, accounts) ||
      !write_ledger(folder + "/" + ledger_file_name, accounts, entries)) {
    std::perror("kastero-generate");
    return 1;
  }
  return 0;
}
