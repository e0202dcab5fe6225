#pragma once
// A data folder of the counter's making, large: accounts opened one after
// another over the years, deposits and withdrawals on the open ones, each
// with the interest and balance the counter would have written.

#include <cstdint>
#include <string>

namespace kastero::back_office {

// Writes INITIAL.DAT and KASTERO.DAT into the folder.
void write_bench_data(const std::string& dir, int32_t accounts, int64_t entries);

}  // namespace kastero::back_office
