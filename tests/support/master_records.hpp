#pragma once
// Master records for fixtures, built with the codec that the golden test
// pins down, and joined into file contents.

#include <cstring>
#include <initializer_list>

#include "master/master_file.hpp"
#include "support/temp_dir.hpp"

namespace kastero::testing {

inline Bytes master_record(int32_t account, const char* name, const char* address, float balance,
                           unsigned char filler = 0) {
  AccountRecord m;
  m.account_no = account;
  std::memset(m.holder_name, filler, sizeof m.holder_name);
  std::memset(m.holder_address, filler, sizeof m.holder_address);
  std::memset(m.alignment, filler, sizeof m.alignment);
  std::strcpy(m.holder_name, name);
  std::strcpy(m.holder_address, address);
  m.balance = balance;
  Bytes bytes(AccountRecord::size);
  encode(m, bytes.data());
  return bytes;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace kastero::testing
