/*
 * Converts an account record to its 100-byte file image and back, and fills its two text fields.
 * Both directions copy the text fields and the alignment bytes whole, so a record that is decoded,
 * changed and encoded again keeps bytes that name() and address() do not show. make_account hands
 * its texts to set_name_address, so new and changed records are cut by the same widths.
 */
#include "master/account_record.hpp"

#include <cstring>

#include "files/little_endian.hpp"
#include "files/record_text.hpp"

namespace kastero {

using A = AccountRecord;
// The offsets must chain without gap or overlap: 4 + 30 = 34, 34 + 60 = 94, 94 + 2 = 96, 96 + 4 =
// 100. A changed width stops the build here until the later offsets follow it.
static_assert(A::name_offset == 4 && A::name_offset + A::name_width == A::address_offset);
static_assert(A::address_offset + A::address_width == A::alignment_offset);
static_assert(A::alignment_offset + sizeof(A::alignment) == A::balance_offset);
static_assert(A::balance_offset + 4 == A::size && A::size == 100);
static_assert(sizeof(A::holder_name) == A::name_width);
static_assert(sizeof(A::holder_address) == A::address_width);
static_assert(sizeof(float) == 4 && sizeof(int32_t) == 4);

std::string AccountRecord::name() const {
  return load_text(holder_name, name_width);
}

std::string AccountRecord::address() const {
  return load_text(holder_address, address_width);
}

void encode(const AccountRecord& r, unsigned char out[A::size]) {
  store_i32(out, r.account_no);
  std::memcpy(out + A::name_offset, r.holder_name, A::name_width);
  std::memcpy(out + A::address_offset, r.holder_address, A::address_width);
  std::memcpy(out + A::alignment_offset, r.alignment, sizeof r.alignment);
  store_f32(out + A::balance_offset, r.balance);
}

AccountRecord decode_account(const unsigned char in[A::size]) {
  AccountRecord r;
  r.account_no = load_i32(in);
  std::memcpy(r.holder_name, in + A::name_offset, A::name_width);
  std::memcpy(r.holder_address, in + A::address_offset, A::address_width);
  std::memcpy(r.alignment, in + A::alignment_offset, sizeof r.alignment);
  r.balance = load_f32(in + A::balance_offset);
  return r;
}

AccountRecord make_account(int32_t account, std::string_view name, std::string_view address,
                           float balance) {
  AccountRecord r;
  r.account_no = account;
  // The member initialisers have just zeroed both fields, which is what leaves zeros behind the
  // new texts.
  set_name_address(r, name, address);
  r.balance = balance;
  return r;
}

void set_name_address(AccountRecord& r, std::string_view name, std::string_view address) {
  store_text(r.holder_name, A::name_width, name);
  store_text(r.holder_address, A::address_width, address);
}

}  // namespace kastero
