// The account master record: the file layout, one encode and one decode.

#include <cstddef>
#include <cstring>

#include "files/little_endian.hpp"
#include "master/account_master.hpp"

namespace kastero {

using M = AccountMaster;
static_assert(M::name_offset == 4 && M::name_offset + M::name_width == M::address_offset);
static_assert(M::address_offset + M::address_width == M::alignment_offset);
static_assert(M::alignment_offset + sizeof(M::alignment) == M::balance_offset);
static_assert(M::balance_offset + 4 == M::record_size && M::record_size == 100);
static_assert(sizeof(M::holder_name) == M::name_width);
static_assert(sizeof(M::holder_address) == M::address_width);
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);
// The object is its own record: the same layout in memory as on disk.
static_assert(offsetof(M, account_no) == 0);  // where the removal looks for it
static_assert(offsetof(M, holder_name) == M::name_offset);
static_assert(offsetof(M, holder_address) == M::address_offset);
static_assert(offsetof(M, alignment) == M::alignment_offset);
static_assert(offsetof(M, balance) == M::balance_offset);
static_assert(sizeof(M) == M::record_size);

void AccountMaster::encode(unsigned char out[record_size]) const {
  store_i32(out, account_no);
  std::memcpy(out + name_offset, holder_name, name_width);
  std::memcpy(out + address_offset, holder_address, address_width);
  std::memcpy(out + alignment_offset, alignment, sizeof alignment);
  store_f32(out + balance_offset, balance);
}

void AccountMaster::decode(const unsigned char in[record_size]) {
  account_no = load_i32(in);
  std::memcpy(holder_name, in + name_offset, name_width);
  std::memcpy(holder_address, in + address_offset, address_width);
  std::memcpy(alignment, in + alignment_offset, sizeof alignment);
  balance = load_f32(in + balance_offset);
}

}  // namespace kastero
