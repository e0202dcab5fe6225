#pragma once

#include <cstddef>

namespace kastero {

// Adds one record at the end of the file, creating it if missing, and puts
// it on stable storage. A trailing fragment (the remains of a torn write) is
// kept in the side file and cut first, so the new record lands on a record
// boundary and is read back as written. False, with the file's whole records as they were, when the
// record could not be added.
[[nodiscard]] bool append_whole_record(const char* file_name, const unsigned char* record,
                                       std::size_t record_size);

}  // namespace kastero
