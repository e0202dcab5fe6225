#pragma once
// How far a folder's audit trail reached at its last save, kept beside it
// (book/folder_guard.hpp), so that a trail removed or cut short is told,
// never begun again without a word.

#include <cstdint>

namespace kastero {

struct TrailMark {
  uint64_t records = 0;
  uint64_t length = 0;  // to the newline of its last record
};

// Whether a trail of this reach is short of the mark.
inline bool short_of(const TrailMark& mark, uint64_t records, uint64_t length) {
  return records < mark.records || length < mark.length;
}

}  // namespace kastero
