/*
 * Carries an account record or a ledger entry into a statement's parameters and back out of a
 * result's row. The order of the calls that add and the offsets from `c` that read both follow the
 * header's column lists, so a change of columns must be made in all three places. Names and other
 * byte fields travel at their full fixed size.
 */
#include "book/database_rows.hpp"

namespace kastero::db {

void add_params(pg::Params& p, const AccountRecord& a) {
  p.int4(a.account_no)
      .bytes(a.holder_name, sizeof a.holder_name)
      .bytes(a.holder_address, sizeof a.holder_address)
      .bytes(a.alignment, sizeof a.alignment)
      .float4(a.balance);
}

void add_params(pg::Params& p, const LedgerEntry& e) {
  p.int4(e.account_no)
      .bytes(e.particular, sizeof e.particular)
      .int4(e.day)
      .int4(e.month)
      .int4(e.year)
      .bytes(&e.kind, 1)
      .bytes(e.alignment, sizeof e.alignment)
      .float4(e.interest)
      .float4(e.amount)
      .float4(e.balance);
}

bool read_account(const pg::Result& r, int row, int c, AccountRecord& into) {
  // Filled apart and copied last, so a row that fails half way leaves `into` as it was.
  AccountRecord a;
  if (!r.int4(row, c, a.account_no) || !r.bytes(row, c + 1, a.holder_name, sizeof a.holder_name) ||
      !r.bytes(row, c + 2, a.holder_address, sizeof a.holder_address) ||
      !r.bytes(row, c + 3, a.alignment, sizeof a.alignment) || !r.float4(row, c + 4, a.balance))
    return false;
  into = a;
  return true;
}

bool read_entry(const pg::Result& r, int row, int c, LedgerEntry& into) {
  LedgerEntry e;
  if (!r.int4(row, c, e.account_no) || !r.bytes(row, c + 1, e.particular, sizeof e.particular) ||
      !r.int4(row, c + 2, e.day) || !r.int4(row, c + 3, e.month) || !r.int4(row, c + 4, e.year) ||
      !r.bytes(row, c + 5, &e.kind, 1) || !r.bytes(row, c + 6, e.alignment, sizeof e.alignment) ||
      !r.float4(row, c + 7, e.interest) || !r.float4(row, c + 8, e.amount) ||
      !r.float4(row, c + 9, e.balance))
    return false;
  into = e;
  return true;
}

// Blanks before the first other character are dropped and a run of them becomes one space: "\tno
// such\nhost\n" gives "no such host".
std::string one_line(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace kastero::db
