#pragma once
// The rows of the book's tables as the records of the files: one list of
// columns for each table, and the one way a record goes into a statement's
// parameters and comes out of a result.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "book/pg_connection.hpp"
#include "ledger/ledger_entry.hpp"
#include "master/account_record.hpp"

namespace kastero::db {

// The columns that hold an account record and a ledger entry, in the
// order of the record's fields.
inline constexpr char account_columns[] =
    "account_no, holder_name, holder_address, alignment, balance";
inline constexpr char entry_columns[] =
    "account_no, particular, entry_day, entry_month, entry_year, kind, alignment,"
    " interest, amount, balance";
inline constexpr int account_column_count = 5;
inline constexpr int entry_column_count = 10;

// A statement's text joined from its pieces when the program is built, so
// that every statement names a table's columns by the list above:
//   constexpr auto sql = db::joined("SELECT ", db::account_columns, " FROM accounts");
// and sql.data() is the text.
template <std::size_t... N>
constexpr std::array<char, (N + ...) - sizeof...(N) + 1> joined(const char (&... pieces)[N]) {
  std::array<char, (N + ...) - sizeof...(N) + 1> text{};
  std::size_t at = 0;
  const auto add = [&](const char* piece, std::size_t size) {
    for (std::size_t i = 0; i + 1 < size; ++i) text[at++] = piece[i];
  };
  (add(pieces, N), ...);
  return text;
}

// The record's columns, added to the parameters of a statement.
void add_params(pg::Params& p, const AccountRecord& a);
void add_params(pg::Params& p, const LedgerEntry& e);

// The record in the row's columns from `c` on, in the order above. False
// for a row that does not hold a whole record.
bool read_account(const pg::Result& r, int row, int c, AccountRecord& into);
bool read_entry(const pg::Result& r, int row, int c, LedgerEntry& into);

// libpq's messages run over lines and tabs; a program shows one line.
std::string one_line(std::string_view text);

}  // namespace kastero::db
