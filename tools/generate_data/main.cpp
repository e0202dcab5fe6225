// kastero-generate FOLDER ACCOUNTS ENTRIES
//
// Writes FOLDER/INITIAL.DAT and FOLDER/KASTERO.DAT: a book of ACCOUNTS
// accounts and ENTRIES ledger entries as the counter would have left it
// (generated_book.hpp), for the benchmarks run from the shell.

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "generated_book.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: kastero-generate FOLDER ACCOUNTS ENTRIES\n");
    return 2;
  }
  const long accounts = std::atol(argv[2]);
  const long long entries = std::atoll(argv[3]);
  if (accounts < 1 || accounts > 2'000'000'000 || entries < 0) {
    std::fprintf(stderr, "kastero-generate: ACCOUNTS must be 1 or more, ENTRIES 0 or more\n");
    return 2;
  }
  try {
    kastero::write_generated_book(argv[1], static_cast<int32_t>(accounts), entries);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "kastero-generate: %s\n", e.what());
    return 1;
  }
  return 0;
}
