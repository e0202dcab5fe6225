#pragma once

#include <cstddef>
#include <cstdint>

namespace kastero {

// Replaces record number index (from 0) of an existing file with
// new_record, in place, and puts it on stable storage. On failure it writes
// old_record back, so the record is the old one whole, and gives false.
[[nodiscard]] bool rewrite_whole_record(const char* file_name, std::uint64_t index,
                                        const unsigned char* new_record,
                                        const unsigned char* old_record, std::size_t record_size);

}  // namespace kastero
