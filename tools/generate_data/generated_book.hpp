#pragma once
// A book of the counter's making, as large as asked: accounts opened one
// after another, deposits and withdrawals on the open ones, each with the
// interest and balance the counter would have written. The one source of
// generated data files for the benchmarks and the tests.

#include <cstdint>
#include <string>

namespace kastero {

// Writes INITIAL.DAT and KASTERO.DAT into the folder: `entries` entries,
// among them the opening entries of `accounts` accounts (of as many as
// there are entries, if fewer). Throws std::runtime_error if a file cannot
// be written.
void write_generated_book(const std::string& dir, int32_t accounts, int64_t entries);

}  // namespace kastero
