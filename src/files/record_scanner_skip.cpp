#include "files/little_endian.hpp"
#include "files/record_scanner.hpp"

namespace kastero {

const unsigned char* RecordScanner::next_of_account(std::int32_t account) {
  for (;;) {
    // In locals, the skip keeps its pointer in a register: a record's bytes
    // could alias the members, so the members would be stored every step.
    const unsigned char* p = cursor_;
    const unsigned char* const end = end_;
    const std::size_t size = record_size_;
    while (p != end && record_account(p) != account) p += size;
    if (p != end) {
      cursor_ = p + size;
      return p;
    }
    cursor_ = p;
    const unsigned char* first = next_block();
    if (first == nullptr || record_account(first) == account) return first;
  }
}

}  // namespace kastero
